// A test format whose files have any length and whose samples say where they
// are: frame p holds ((p mod 2^20) + 1) / 2^21 in channel 0 and
// -((p / 2^20) + 1) / 2^12 in channel 1, exactly representable floats. Hours
// of audio cost nothing to make, and every frame that reaches an output tells
// which frame of the track it was.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace PositionAudio
{
inline float channel0 (juce::int64 p) { return (float) ((p % 1048576) + 1) / 2097152.0f; }
inline float channel1 (juce::int64 p) { return -(float) ((p / 1048576) + 1) / 4096.0f; }

// The frame a pair of samples encodes, or -1 when they encode none.
inline juce::int64 positionOf (float a, float b)
{
    if (a <= 0.0f || b >= 0.0f)
        return -1;
    const auto low = (juce::int64) std::llround (a * 2097152.0) - 1;
    const auto high = (juce::int64) std::llround (-b * 4096.0) - 1;
    const auto p = high * 1048576 + low;
    return channel0 (p) == a && channel1 (p) == b ? p : -1;
}

// Files named "*.pos" whose text is "<rate> <frames>".
class Format : public juce::AudioFormat
{
public:
    Format() : juce::AudioFormat ("Position file", juce::StringArray { ".pos" }) {}

    juce::Array<int> getPossibleSampleRates() override { return { 44100, 48000, 96000, 192000 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return false; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        const auto text = stream->readEntireStreamAsString().trim();
        const auto rate = text.upToFirstOccurrenceOf (" ", false, false).getIntValue();
        const auto frames = text.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();
        if (rate <= 0 || frames <= 0)
        {
            if (deleteStreamIfOpeningFails)
                delete stream;
            return nullptr;
        }
        return new Reader (stream, rate, frames);
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    struct Reader : juce::AudioFormatReader
    {
        Reader (juce::InputStream* s, int rate, juce::int64 frames) : juce::AudioFormatReader (s, "Position file")
        {
            sampleRate = rate;
            lengthInSamples = frames;
            numChannels = 2;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
        {
            for (int ch = 0; ch < juce::jmin (numDest, 2); ++ch)
                if (auto* out = reinterpret_cast<float*> (dest[ch]))
                    for (int i = 0; i < num; ++i)
                    {
                        const auto p = start + i;
                        out[offset + i] = p >= lengthInSamples ? 0.0f : (ch == 0 ? channel0 (p) : channel1 (p));
                    }
            return true;
        }
    };
};

// A ".pos" file of `frames` frames at `rate`.
inline juce::File write (const juce::File& file, int rate, juce::int64 frames)
{
    file.replaceWithText (juce::String (rate) + " " + juce::String (frames));
    return file;
}
} // namespace PositionAudio
