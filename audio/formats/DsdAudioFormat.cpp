// The DSD entry of the audio format list.
#include "audio/formats/DsdAudioFormat.h"

#include "audio/formats/DsdAudioFormatReader.h"
#include "audio/formats/ReaderAcceptance.h"

// Describes DSD files to JUCE and opens a stream by constructing a reader, which parses the header
// at once, then judging success from the fields it leaves.
DsdAudioFormat::DsdAudioFormat()
    : juce::AudioFormat ("DSD file", juce::StringArray { ".dsf", ".dff" })
{
}

// One-bit stream rates; an opened reader reports its lower PCM or DoP rate instead.
juce::Array<int> DsdAudioFormat::getPossibleSampleRates()
{
    return { 2822400, 5644800 };
}

juce::Array<int> DsdAudioFormat::getPossibleBitDepths()
{
    return { 24, 32, 64 };
}

juce::AudioFormatReader* DsdAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    // Mode 0 rules out DoP, so this path decimates to PCM: a 2822400 Hz file targets 88200 Hz.
    auto reader = std::make_unique<DsdAudioFormatReader> (sourceStream, kDefaultDsdMode, kDefaultPcmRateLimit, kDefaultGainDb);
    // The constructor returns no status; a bad header or a rate below DSD64 leaves sampleRate at
    // 0.
    const bool opened = reader->sampleRate > 0 && reader->numChannels > 0;
    return acceptReader (std::move (reader), opened, deleteStreamIfOpeningFails);
}
