// Helpers shared by the audio format tests.
#include "FormatTestSupport.h"

#include "tests/support/DsfFileBuilder.h"
#include "tests/support/UniqueFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <future>
#include <random>
#include <thread>

namespace FormatTestSupport
{
namespace
{
// Transforms in place, forward and unscaled. The size must be a power of two: with 6 elements, the
// pass for len = 4 would index past the end.
void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Puts the elements in bit-reversed order, which the passes below need as input. j counts with
    // its carry running from the top bit down: for n = 8 it goes 0, 4, 2, 6, 1, 5, 3, 7.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair is met twice, so swapping only when i < j keeps the second visit from undoing
        // the first.
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * M_PI / (double) len;
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Noise transfer function (1 - 1/z)^5 / A(1/z) with Butterworth-placed poles,
// spread so that its gain at half the sampling rate is 1.5: a classic stable
// design for a one-bit quantiser.
std::vector<double> modulatorPoles()
{
    constexpr int order = 5;
    // Returns the whole transfer function's gain at z = -1, not the denominator alone, and hands
    // out A's coefficients when given a vector.
    auto denominatorAtNyquistGain = [] (double wc, std::vector<double>* coefficients)
    {
        std::vector<std::complex<double>> poly { 1.0 };
        std::complex<double> atMinusOne = 1.0;

        for (int k = 0; k < order; ++k)
        {
            // These angles, 0.6 pi to 1.4 pi, lie in the left half plane, so the bilinear map on
            // the next line puts every pole inside the unit circle.
            const auto s = std::polar (wc, M_PI * (2.0 * k + order + 1) / (2.0 * order));
            const auto p = (2.0 + s) / (2.0 - s);
            atMinusOne *= 1.0 + p;

            // Multiplies the polynomial by (1 - p/z), which adds one coefficient per pole: six at
            // the end, the first of them 1.
            std::vector<std::complex<double>> next (poly.size() + 1, 0.0);
            for (size_t i = 0; i < poly.size(); ++i)
            {
                next[i] += poly[i];
                next[i + 1] -= poly[i] * p;
            }
            poly = next;
        }

        if (coefficients != nullptr)
        {
            coefficients->clear();
            // The poles are real or in conjugate pairs, so the imaginary parts are only rounding
            // residue.
            for (const auto& c : poly)
                coefficients->push_back (c.real());
        }

        // At z = -1 the numerator (1 - 1/z)^5 is 2^5 = 32.
        return 32.0 / std::abs (atMinusOne);
    };

    // The gain is near 1 at the low end and about 19 at the high end, so the bisection brackets
    // 1.5. It halves the ratio of the bounds, not their difference.
    double lo = 1e-4, hi = 2.0;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = std::sqrt (lo * hi);
        (denominatorAtNyquistGain (mid, nullptr) < 1.5 ? lo : hi) = mid;
    }

    std::vector<double> a;
    denominatorAtNyquistGain (lo, &a);
    return a;
}
} // namespace

TempFolder::TempFolder()
    : folder (TestFolders::makeUniqueFolder (juce::File::getSpecialLocation (juce::File::tempDirectory), "orvane-format-test-"))
{
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

juce::String quoted (const juce::File& f)
{
    return "'" + f.getFullPathName() + "'";
}

bool run (const juce::String& command)
{
    // The command's own messages are kept and shown only when it fails, with
    // how it ended, so that a failing encoder or reference decoder says why.
    const auto log = juce::File::createTempFile (".log");
    // The redirection is appended to the command, so in a pipeline it covers only the last
    // program. The result is the platform's raw status: on POSIX systems, exit code 1 shows as
    // 256.
    const auto status = std::system ((command + " >'" + log.getFullPathName() + "' 2>&1").toRawUTF8());
    const auto output = log.loadFileAsString();
    log.deleteFile();

    if (status == 0)
        return true;

    const std::string why = status == -1 ? std::string (", ") + std::strerror (errno) : std::string();
    std::cerr << "command failed (status " << status << why << "): " << command << "\n"
              << output.getLastCharacters (4000) << std::endl;
    return false;
}

// The same seed gives the same samples. Each channel has its own tone (220, 457, 694 Hz and so
// on), so swapped channels show up. Peaks stay below 0.61 of full scale, so nothing clips, and the
// values are right-justified.
IntChannels makeSignal (int numChannels, int numFrames, double sampleRate, int bits, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-0.01, 0.01);
    const double fullScale = std::ldexp (1.0, bits - 1) - 1.0;

    IntChannels channels ((size_t) numChannels, std::vector<int> ((size_t) numFrames));
    for (int c = 0; c < numChannels; ++c)
    {
        const double f = 220.0 * (c + 1) + 17.0 * c;
        for (int i = 0; i < numFrames; ++i)
        {
            const double x = 0.6 * std::sin (2.0 * M_PI * f * i / sampleRate) + noise (random);
            channels[(size_t) c][(size_t) i] = (int) std::lrint (x * fullScale);
        }
    }
    return channels;
}

bool writeWav (const juce::File& file, const IntChannels& channels, double sampleRate, int bits)
{
    // JUCE opens an existing file for appending, so an old one has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned) channels.size(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream once it exists; without this release it would be deleted twice.
    // When no writer is made, the unique_ptr still frees it.
    stream.release();

    // The writer takes left-justified 32-bit integers.
    const int numFrames = (int) channels[0].size();
    IntChannels justified = channels;
    std::vector<const int*> pointers;
    for (auto& ch : justified)
    {
        // With 16 bits, 1 becomes 65536. The shift is done unsigned because negative samples are
        // shifted too.
        for (auto& v : ch)
            v = (int) ((uint32_t) v << (32 - bits));
        pointers.push_back (ch.data());
    }
    // The writer finds the end of the channel list by this null.
    pointers.push_back (nullptr);

    return writer->write (pointers.data(), numFrames);
}

std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormat& format, const juce::File& file)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return nullptr;
    // Passing true makes the format delete the stream if it cannot open it, so nothing is left to
    // free here on failure.
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (stream.release(), true));
}

// Reads from frame 0. Integer formats come back left-justified in 32 bits, so 16-bit sources must
// be shifted up by 16 before comparing.
IntChannels readInts (juce::AudioFormatReader& reader, int numFrames, int numChannels)
{
    IntChannels out ((size_t) numChannels, std::vector<int> ((size_t) numFrames));
    std::vector<int*> pointers;
    for (auto& ch : out)
        pointers.push_back (ch.data());

    reader.read (pointers.data(), numChannels, 0, numFrames, false);
    return out;
}

juce::AudioBuffer<float> readFloats (juce::AudioFormatReader& reader, int numFrames, juce::int64 start)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, numFrames);
    // Reads in blocks, so the reader has to continue correctly across calls: 2500 frames arrive as
    // 1024, 1024 and 452.
    for (int pos = 0; pos < numFrames; pos += 1024)
    {
        const int n = std::min (1024, numFrames - pos);
        reader.read (&buffer, pos, n, start + pos, true, true);
    }
    return buffer;
}

void runWithin (double seconds, const std::function<void()>& work)
{
    std::packaged_task<void()> task (work);
    auto done = task.get_future();
    std::thread worker (std::move (task));

    if (done.wait_for (std::chrono::duration<double> (seconds)) != std::future_status::ready)
    {
        std::fprintf (stderr, "Decoding did not finish within %.0f s: treated as a hang\n", seconds);
        std::fflush (stderr);
        // A stuck thread cannot be stopped, and destroying it unjoined would call std::terminate.
        // This ends the process at once without running destructors, so temporary folders stay
        // behind.
        std::_Exit (3);
    }

    worker.join();
    // Rethrows in the caller whatever exception the work threw on its thread.
    done.get();
}

// Phase is relative to x[0]. The frequency must lie strictly between 0 and half the sampling rate,
// and n must be at least 3, or the equations have no unique solution.
Tone measureTone (const float* x, int n, double f, double sampleRate)
{
    // Least squares fit of a sin + b cos + c.
    double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 2.0 * M_PI * f * i / sampleRate;
        const double s = std::sin (w), c = std::cos (w), v = x[i];
        ss += s * s; sc += s * c; s1 += s; cc += c * c; c1 += c;
        xs += v * s; xc += v * c; x1 += v;
    }

    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = { { ss, sc, s1 }, { sc, cc, c1 }, { s1, c1, (double) n } };
    const double r[3] = { xs, xc, x1 };
    auto det = [] (const double a[3][3])
    {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
               + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det (m);
    double coefficient[2];
    // Only the sine and cosine terms are solved for. The constant still takes part in the fit, so
    // a DC offset does not distort them.
    for (int k = 0; k < 2; ++k)
    {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                t[i][j] = j == k ? r[i] : m[i][j];
        coefficient[k] = det (t) / d;
    }

    // A sin(wt + p) = A cos p sin wt + A sin p cos wt, hence the hypotenuse for amplitude and this
    // argument order for phase.
    return { std::hypot (coefficient[0], coefficient[1]), std::atan2 (coefficient[1], coefficient[0]) };
}

// n must be a power of two for fft. Bin k stands for k * sampleRate / n, and 0 dB is a sine of
// amplitude 1 centred on a bin.
std::vector<double> spectrumDb (const float* x, int n)
{
    std::vector<std::complex<double>> a ((size_t) n);
    for (int i = 0; i < n; ++i)
        a[(size_t) i] = x[i] * (0.5 - 0.5 * std::cos (2.0 * M_PI * i / n));

    fft (a);

    std::vector<double> db ((size_t) n / 2);
    // Such a sine gives n/2, halved by the Hann window's mean to n/4. The tiny addend keeps an
    // empty bin finite, at -6000 dB.
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0 * std::log10 (std::abs (a[k]) / (n / 4.0) + 1e-300);
    return db;
}

std::vector<int8_t> sigmaDelta (double amplitude, double frequency, double dsdRate, size_t numBits, double offset)
{
    static const std::vector<double> a = modulatorPoles();
    const double b[6] = { 1, -5, 10, -10, 5, -1 };

    // Error feedback: v = x + w, W = (NTF - 1) E, so Y = X + NTF E.
    double e[6] = {}, w[6] = {};
    std::vector<int8_t> bits (numBits);

    for (size_t n = 0; n < numBits; ++n)
    {
        double wn = 0.0;
        // Both polynomials start with 1, so the k = 0 term cancels and the current error, not yet
        // known, is not needed.
        for (int k = 1; k <= 5; ++k)
            wn += (b[k] - a[(size_t) k]) * e[k] - a[(size_t) k] * w[k];

        const double x = offset + amplitude * std::sin (2.0 * M_PI * frequency * (double) n / dsdRate);
        const double v = x + wn;
        const int8_t y = v >= 0.0 ? 1 : -1;

        // Moves the oldest entries first, so that none is overwritten before it is copied.
        for (int k = 5; k > 1; --k)
        {
            e[k] = e[k - 1];
            w[k] = w[k - 1];
        }
        // The error is output minus quantiser input: v = 0.3 gives y = 1 and an error of 0.7.
        e[1] = y - v;
        w[1] = wn;
        bits[n] = y;
    }

    return bits;
}

juce::MemoryBlock makeDsfFromBytes (const std::vector<std::vector<uint8_t>>& bytes, uint32_t dsdRate,
                                    uint8_t padding, uint64_t bitsPerChannel)
{
    return DsfFileBuilder::makeDsf (bytes, dsdRate, padding, bitsPerChannel);
}

// Packs the first sample into the lowest bit: 1, -1, 1 becomes 0x05. Unused bits of a last partial
// byte stay 0, and the longest channel sets the one bit count passed on for all.
juce::MemoryBlock makeDsf (const std::vector<std::vector<int8_t>>& bits, uint32_t dsdRate, uint8_t padding)
{
    std::vector<std::vector<uint8_t>> bytes;
    size_t longest = 0;
    for (const auto& ch : bits)
    {
        longest = std::max (longest, ch.size());
        std::vector<uint8_t> packed ((ch.size() + 7) / 8, 0);
        for (size_t i = 0; i < ch.size(); ++i)
            if (ch[i] > 0)
                packed[i / 8] |= (uint8_t) (1u << (i % 8));
        bytes.push_back (std::move (packed));
    }
    return makeDsfFromBytes (bytes, dsdRate, padding, (uint64_t) longest);
}

// Writes the lowest byte first, so 0x00100000 is stored as 00 00 10 00. All four bytes must lie
// inside the block, which does not grow.
void poke32 (juce::MemoryBlock& block, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[offset + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

// Same byte order as poke32, over eight bytes.
void poke64 (juce::MemoryBlock& block, size_t offset, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        block[offset + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}
} // namespace FormatTestSupport
