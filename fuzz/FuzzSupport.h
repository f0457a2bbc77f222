// Shared set-up of the fuzz targets: the framework's message manager once per
// process, the program's audio formats, and a bounded read of a whole reader.
#pragma once

#include "app/XmlText.h"
#include "audio/AudioFormatList.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzzsupport
{
// The message manager (parameter values post their notifications through it)
// and the format list, built on the first call and kept for the process. The
// framework is never shut down: its own static lists may already be gone when
// the exit handlers run.
inline void initialiseOnce()
{
    // Targets that load or save the program's own files do it in a home of
    // their own, never in the user's.
    static const bool home = []
    {
        char folder[] = "/tmp/orvane-fuzz-home-XXXXXX";
        if (mkdtemp (folder) == nullptr)
            abort();
        setenv ("HOME", folder, 1);
        setenv ("XDG_CONFIG_HOME", (std::string (folder) + "/.config").c_str(), 1);
        return true;
    }();
    juce::ignoreUnused (home);
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    static const bool formats = (registerAudioFormats(), true);
    juce::ignoreUnused (formats);
}

// Bytes as the program's file readers turn them into text.
inline juce::String textOf (const uint8_t* data, size_t size)
{
    return textFromUtf8Bytes (reinterpret_cast<const char*> (data), size);
}

// Reads every sample a reader offers, in blocks, stopping after `maxFrames`: a
// damaged header may claim any length, and the bound keeps one input from
// running past the target's time limit while still reaching the end of
// every real fixture.
inline void readWhole (juce::AudioFormatReader& reader, juce::int64 maxFrames = 1 << 21)
{
    const int channels = (int) juce::jlimit (1u, 8u, reader.numChannels);
    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer (channels, block);
    const auto total = juce::jmin (reader.lengthInSamples, maxFrames);
    for (juce::int64 pos = 0; pos < total; pos += block)
        reader.read (&buffer, 0, (int) juce::jmin<juce::int64> (block, total - pos), pos, true, channels > 1);
    // A read past the end and a jump back are what the loader does on seeks.
    reader.read (&buffer, 0, block, juce::jmax<juce::int64> (0, total - 10), true, channels > 1);
    reader.read (&buffer, 0, block, 0, true, channels > 1);
}

// Reads a block at positions the input's last bytes choose, anywhere up to
// twice the declared length: what a seek in the player asks of a reader.
inline void readAtChosenPositions (juce::AudioFormatReader& reader, const uint8_t* data, size_t size)
{
    const int channels = (int) juce::jlimit (1u, 8u, reader.numChannels);
    juce::AudioBuffer<float> buffer (channels, 1024);
    const auto span = juce::jmax<juce::int64> (1, reader.lengthInSamples) * 2;
    for (size_t i = 0; i < 6 && 2 * i + 1 < size; ++i)
    {
        const auto fraction = (juce::int64) (data[size - 1 - 2 * i] | (data[size - 2 - 2 * i] << 8));
        reader.read (&buffer, 0, 1024, span / 65536 * fraction + fraction % 1024, true, channels > 1);
    }
}

// Opens the bytes through the format that claims `extension` in the program's
// format list, as the loader does for a local file of that extension; with
// `seeking`, reads at chosen positions afterwards.
inline void readThroughFormat (const char* extension, const uint8_t* data, size_t size, bool seeking = false)
{
    initialiseOnce();
    auto* format = getAudioFormatManager().findFormatForFileExtension (extension);
    if (format == nullptr)
        abort();
    auto* stream = new juce::MemoryInputStream (data, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream, true));
    if (reader == nullptr)
        return;
    readWhole (*reader);
    if (seeking)
        readAtChosenPositions (*reader, data, size);
}
} // namespace fuzzsupport
