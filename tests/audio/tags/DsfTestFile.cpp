// DSF files for the tests.
#include "tests/audio/tags/DsfTestFile.h"

namespace DsfTestFile
{
namespace
{
// The value goes out low byte first, as DSF's little-endian fields need: 28 in 8 bytes becomes
// 0x1c and seven zero bytes.
void append (TagLib::ByteVector& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append ((char) ((value >> (8 * i)) & 0xff));
}
} // namespace

TagLib::ByteVector headerBytes (const Header& h, uint64_t fileSize, uint64_t metadataOffset)
{
    // The first chunk takes 4 + 8 + 8 + 8 = 28 bytes and the second 52, which gives the 80 that
    // write() counts on.
    TagLib::ByteVector out;
    out.append (TagLib::ByteVector (h.dsdMagic, 4));
    append (out, h.dsdChunkSize, 8);
    append (out, fileSize, 8);
    append (out, metadataOffset, 8);
    out.append (TagLib::ByteVector (h.fmtMagic, 4));
    append (out, h.fmtChunkSize, 8);
    append (out, h.version, 4);
    append (out, h.formatId, 4);
    append (out, h.channelType, 4);
    append (out, h.channelNum, 4);
    append (out, h.samplingFrequency, 4);
    append (out, h.bitsPerSample, 4);
    append (out, h.sampleCount, 8);
    append (out, h.blockSize, 4);
    append (out, 0, 4);
    return out;
}

juce::File write (const juce::File& file, const Header& header, const TagLib::ByteVector& id3v2)
{
    const uint64_t dataBytes = 4096ull * header.channelNum;
    // With two channels this is 80 + 12 + 8192 = 8284, which is also where a tag starts; without a
    // tag the header's offset is 0.
    const uint64_t audioEnd = 80 + 12 + dataBytes;
    const uint64_t fileSize = audioEnd + id3v2.size();
    const uint64_t metadataOffset = id3v2.isEmpty() ? 0 : audioEnd;

    auto bytes = headerBytes (header, fileSize, metadataOffset);
    bytes.append (TagLib::ByteVector ("data", 4));
    // The size counts the chunk's own 12-byte head: 8204 for two channels.
    append (bytes, 12 + dataBytes, 8);
    bytes.append (TagLib::ByteVector ((unsigned int) dataBytes, (char) 0x69));
    bytes.append (id3v2);

    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}
} // namespace DsfTestFile
