// The DSD entry of the audio format list: DSF files, decoded by
// DsdAudioFormatReader; DFF files are listed but refused by the reader.
// Registered on the message thread; readers are created from any thread.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class DsdAudioFormat : public juce::AudioFormat
{
public:
    // What the list's own reader creation passes; the whole-file loader
    // creates DSF readers itself with the user's choices.
    static constexpr int kDefaultDsdMode = 0;
    static constexpr int kDefaultPcmRateLimit = 96000;
    static constexpr double kDefaultGainDb = 6.0;

    DsdAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return false; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};
