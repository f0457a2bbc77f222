// Reader of DSF files: the one-bit stream is either decimated to PCM or packed
// unchanged into DoP words for a DoP-capable converter. DFF files are
// recognised and refused. A reader is used by one thread at a time.
#pragma once

#include "audio/formats/DsdDecimator.h"

#include <juce_audio_formats/juce_audio_formats.h>

class DsdAudioFormatReader : public juce::AudioFormatReader
{
public:
    // Reads the header at once. DoP is requested unless dsdMode is 0 or 3; it is
    // used when pcmRateLimit reaches the DoP rate (the DSD rate / 16). A reader
    // whose sampleRate stays 0 (or that has no channel) did not open.
    DsdAudioFormatReader (juce::InputStream* sourceStream, int dsdMode, int pcmRateLimit, double gainDb);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    bool isDoP() const noexcept { return dop; }
    juce::int64 getDsdRate() const noexcept { return dsdRate; }

    // Output samples of the filter delay dropped at the start (PCM only).
    int getDelay() const noexcept { return decimator.getDelay(); }
    int getDecimationFactor() const noexcept { return decimator.getDecimationFactor(); }
    double getLinearGain() const noexcept { return decimator.getLinearGain(); }

    static constexpr int kBlockBytes = DsdDecimator::kBlockBytes;
    static constexpr int kMaxChannels = 6;

private:
    bool readHeader();
    // One-bit samples per channel that carry the signal.
    juce::int64 bitsPerChannel() const;
    void chooseModeAndRate (int dsdMode, int pcmRateLimit, double gainDb);
    bool loadBlockGroup (juce::int64 blockIndex);
    void idleAfterSignal (juce::int64 blockIndex);
    void readPcm (float* const* dest, int numDest, juce::int64 start, int count);
    void readDoP (float* const* dest, int numDest, juce::int64 start, int count);
    void restartDecodingAt (juce::int64 blockIndex);
    void decodeNextBlock();

    juce::int64 dsdRate = 0;
    juce::int64 dataStart = 0;
    juce::int64 dataBytes = 0;
    juce::int64 sampleCount = 0;     // per channel, from the fmt chunk
    bool dop = false;

    // One group of blocks as stored: 4096 bytes of each channel in turn.
    std::vector<uint8_t> blockGroup;
    juce::int64 loadedGroup = -1;

    DsdDecimator decimator;
    int outputsPerBlock = 0;
    juce::int64 nextBlock = 0;       // next block index to decimate
    juce::int64 pendingStart = 0;    // decimator output index of pending[0]
    int pendingCount = 0;
    std::vector<float> pending;      // one block's output, per channel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DsdAudioFormatReader)
};
