// Helpers shared by the audio format tests: temporary folders, fixtures made
// with JUCE's writers and the ffmpeg / flac command-line tools, DSF files from a
// sigma-delta modulator, whole-file decoding and spectrum measurements.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace FormatTestSupport
{
// A fresh folder under the system's temporary folder, deleted with the object.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

// The file's full path in single quotes, for a shell command.
juce::String quoted (const juce::File&);

// Runs a shell command quietly; true when it exits with 0.
bool run (const juce::String& command);

// Integer PCM, one vector per channel, values in the file's own resolution.
using IntChannels = std::vector<std::vector<int>>;

// Deterministic test signal: a different sine per channel plus low-level noise,
// scaled to `bits`.
IntChannels makeSignal (int numChannels, int numFrames, double sampleRate, int bits, uint32_t seed = 1);

// Writes a WAV file with JUCE's writer.
bool writeWav (const juce::File&, const IntChannels&, double sampleRate, int bits);

// Opens a reader from one format on a file (null when it refuses).
std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormat&, const juce::File&);

// Reads `numFrames` from the start as 32-bit integers (the readers' native form).
IntChannels readInts (juce::AudioFormatReader&, int numFrames, int numChannels);

// Reads `numFrames` from the start as floats, in blocks of 1024 like the loader.
juce::AudioBuffer<float> readFloats (juce::AudioFormatReader&, int numFrames, juce::int64 start = 0);

// Runs `work` on its own thread; aborts the test program when it has not
// finished within `seconds` (a hang must not pass silently).
void runWithin (double seconds, const std::function<void()>& work);

// Level (amplitude) and phase (radians, of a sine) of frequency f in x.
struct Tone
{
    double amplitude;
    double phase;
};
Tone measureTone (const float* x, int n, double f, double sampleRate);

// Magnitude spectrum (Hann window) in dB relative to a full-scale sine; n is a
// power of two. Entry k is the bin at k * sampleRate / n.
std::vector<double> spectrumDb (const float* x, int n);

// One-bit stream of a sine (or a constant when frequency is 0) through a
// fifth-order sigma-delta modulator; one value per bit, +1 or -1.
std::vector<int8_t> sigmaDelta (double amplitude, double frequency, double dsdRate, size_t numBits, double offset = 0.0);

// A DSF file: channels of +1/-1 bits (or raw bytes), block-interleaved,
// earliest bit least significant, padded to whole blocks with `padding` (the
// idle pattern by default; encoders write the zero bytes the format
// prescribes). The fmt chunk counts the bits given.
juce::MemoryBlock makeDsf (const std::vector<std::vector<int8_t>>& bits, uint32_t dsdRate, uint8_t padding = 0x55);
juce::MemoryBlock makeDsfFromBytes (const std::vector<std::vector<uint8_t>>& bytes, uint32_t dsdRate,
                                    uint8_t padding = 0x55, uint64_t bitsPerChannel = 0);

// Rewrites a little-endian integer inside a file image.
void poke32 (juce::MemoryBlock&, size_t offset, uint32_t value);
void poke64 (juce::MemoryBlock&, size_t offset, uint64_t value);
} // namespace FormatTestSupport
