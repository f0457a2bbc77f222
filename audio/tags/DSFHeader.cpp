// DSF header rules: every field is little-endian; the first failing rule ends the parse.
#include "audio/tags/DSFHeader.h"

#include <cstdio>

// Decodes a DSF file's fixed leading bytes once, in the constructor, into a Private record that
// the accessors then only return. parse() walks the fields in file order and stores each value as
// soon as its own rule passes, so a failed parse can leave earlier fields filled and later ones at
// the defaults below. Callers must therefore test isValid() before they use any other value.
// Copies of a header share one record, which nothing writes after construction.
struct DSFHeader::Private
{
    bool valid = false;
    unsigned int version = 1;
    uint64_t sampleCount = 0;
    unsigned short channelType = 2;
    unsigned short channelNum = 2;
    unsigned int samplingFrequency = 0;
    unsigned short bitsPerSample = 0;
    uint64_t ID3v2Offset = 0;
    uint64_t fileSize = 0;
};

DSFHeader::DSFHeader (const TagLib::ByteVector& data)
    : d (std::make_shared<Private>())
{
    parse (data);
}

bool DSFHeader::isValid() const { return d->valid; }
unsigned int DSFHeader::version() const { return d->version; }
uint64_t DSFHeader::sampleCount() const { return d->sampleCount; }
unsigned short DSFHeader::channelType() const { return d->channelType; }
unsigned short DSFHeader::channelNum() const { return d->channelNum; }
unsigned int DSFHeader::samplingFrequency() const { return d->samplingFrequency; }
unsigned short DSFHeader::bitsPerSample() const { return d->bitsPerSample; }
uint64_t DSFHeader::ID3v2Offset() const { return d->ID3v2Offset; }
uint64_t DSFHeader::fileSize() const { return d->fileSize; }

namespace
{
// Returns false so that a rule can print its message and end the parse in a single return
// statement.
bool fail (const char* message)
{
    std::fprintf (stderr, "%s\n", message);
    return false;
}
} // namespace

void DSFHeader::parse (const TagLib::ByteVector& data)
{
    // The lambda is called on the spot and its result becomes the valid flag, so each return
    // inside it ends the parse, not just a step.
    d->valid = [this, &data]
    {
        // This must come first: the last field read below ends at byte 76, so a full 80 bytes
        // keeps every fixed offset inside the data.
        if (data.size() < headerSize)
            return fail ("DSFHeader::parse(): header size incorrect");

        // The false argument selects little-endian order: the bytes 1C 00 00 00 00 00 00 00 read
        // as 28.
        const auto u64 = [&data] (unsigned int offset) { return (uint64_t) data.toLongLong (offset, false); };
        const auto u32 = [&data] (unsigned int offset) { return data.toUInt (offset, false); };
        const auto u16 = [&data] (unsigned int offset) { return (unsigned short) data.toUShort (offset, false); };

        if (data.mid (0, 4) != "DSD ")
            return fail ("DSD::Header::parse(): DSD header's first 4 bytes != 'DSD '");

        // The size is checked for an exact value because the offsets below are constants: a
        // 28-byte first chunk puts "fmt " at 28, and its 52 bytes end at 80, which is headerSize.
        if (u64 (4) != 28)
            return fail ("DSD::Header::parse(): DSD header size is incorrect");

        // Both values are taken as stored, with no check against the real file length.
        // DSFFile::read() compares the tag offset with that length and takes 0 as no tag.
        d->fileSize = u64 (12);
        d->ID3v2Offset = u64 (20);

        if (data.mid (28, 4) != "fmt ")
            return fail ("DSD::Header::parse(): FMT header's first 4 bytes != 'fmt '");

        if (u64 (32) != 52)
            return fail ("DSD::Header::parse(): FMT header size is incorrect");

        const auto version = u32 (40);
        if (version != 1)
            return fail ("DSD::Header::parse(): format version != 1");
        d->version = version;

        if (u32 (44) != 0)
            return fail ("DSD::Header::parse(): format ID != 0");

        const auto channelType = u32 (48);
        if (channelType < 1 || channelType > 7)
            return fail ("DSD::Header::parse(): channel type out of range");
        d->channelType = (unsigned short) channelType;

        const auto channelNum = u16 (52);
        if (channelNum > 8)
            return fail ("DSD::Header::parse(): channel num out of range");
        d->channelNum = channelNum;

        const auto samplingFrequency = u32 (56);
        if (samplingFrequency != 2822400 && samplingFrequency != 5644800)
            return fail ("DSD::Header::parse(): invalid sampling frequency");
        d->samplingFrequency = samplingFrequency;

        const auto bitsPerSample = u16 (60);
        if (bitsPerSample != 1 && bitsPerSample != 8)
            return fail ("DSD::Header::parse(): bits per sample invalid");
        d->bitsPerSample = bitsPerSample;

        d->sampleCount = u64 (64);

        // The block size is only checked, not kept. As the last rule, it can fail with all the
        // fields above already stored.
        if (u32 (72) != 4096)
            return fail ("DSD::Header::parse(): block size != 4096");

        return true;
    }();
}
