// DSF files for tests, laid out as encoders write them: the DSD and fmt chunks,
// then blocks of 4096 bytes per channel, the last block padded.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace DsfFileBuilder
{
constexpr size_t kBlockBytes = 4096;

// One-bit bytes per channel (all of one length or not: the longest sets the
// sample count unless `bitsPerChannel` gives one); `padding` fills the last
// block (0x00 is what the format prescribes).
inline juce::MemoryBlock makeDsf (const std::vector<std::vector<uint8_t>>& bytes, uint32_t dsdRate, uint8_t padding = 0x00,
                                  uint64_t bitsPerChannel = 0)
{
    const size_t channels = bytes.size();
    size_t longest = 0;
    for (const auto& ch : bytes)
        longest = std::max (longest, ch.size());
    const size_t blocks = (longest + kBlockBytes - 1) / kBlockBytes;
    const uint64_t dataBytes = blocks * kBlockBytes * channels;

    juce::MemoryOutputStream out;
    const auto chunk = [&out] (const char* tag, uint64_t size) {
        out.write (tag, 4);
        out.writeInt64 ((juce::int64) size);
    };

    chunk ("DSD ", 28);
    out.writeInt64 ((juce::int64) (28 + 52 + 12 + dataBytes));
    out.writeInt64 (0);

    chunk ("fmt ", 52);
    out.writeInt (1);                              // format version
    out.writeInt (0);                              // DSD raw
    out.writeInt ((int) channels);                 // channel type (not read)
    out.writeInt ((int) channels);
    out.writeInt ((int) dsdRate);
    out.writeInt (1);                              // bits per sample
    out.writeInt64 ((juce::int64) (bitsPerChannel > 0 ? bitsPerChannel : longest * 8)); // samples per channel
    out.writeInt ((int) kBlockBytes);
    out.writeInt (0);

    chunk ("data", 12 + dataBytes);
    for (size_t b = 0; b < blocks; ++b)
        for (const auto& ch : bytes)
            for (size_t i = b * kBlockBytes; i < (b + 1) * kBlockBytes; ++i)
                out.writeByte ((char) (i < ch.size() ? ch[i] : padding));

    return out.getMemoryBlock();
}
} // namespace DsfFileBuilder
