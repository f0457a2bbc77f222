// Builds small DSF files for the tests: a header whose fields a test may spoil,
// a data chunk and, optionally, an ID3v2 tag at the offset the header names.
#pragma once

#include <juce_core/juce_core.h>
#include <taglib/tbytevector.h>

#include <cstdint>

namespace DsfTestFile
{
struct Header
{
    const char* dsdMagic = "DSD ";
    uint64_t dsdChunkSize = 28;
    const char* fmtMagic = "fmt ";
    uint64_t fmtChunkSize = 52;
    uint32_t version = 1;
    uint32_t formatId = 0;
    uint32_t channelType = 2;
    uint32_t channelNum = 2;
    uint32_t samplingFrequency = 2822400;
    uint32_t bitsPerSample = 1;
    uint64_t sampleCount = 4096 * 8;
    uint32_t blockSize = 4096;
};

// The 80 header bytes; total file size and metadata offset as given.
TagLib::ByteVector headerBytes (const Header& header, uint64_t fileSize, uint64_t metadataOffset);

// A whole file: header, one 4096-byte block of idle DSD pattern per channel and,
// when `id3v2` is not empty, that tag at the end. Returns the file.
juce::File write (const juce::File& file, const Header& header, const TagLib::ByteVector& id3v2 = {});
} // namespace DsfTestFile
