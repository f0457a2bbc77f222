// The formats' common rule for a reader they have just created: keep it when it
// opened, otherwise delete it, and the stream with it only if the caller said so.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

template <typename Reader>
juce::AudioFormatReader* acceptReader (std::unique_ptr<Reader> reader, bool opened, bool deleteStreamIfOpeningFails)
{
    if (opened)
        return reader.release();

    // The reader deletes its input on destruction; the caller keeps the stream.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}
