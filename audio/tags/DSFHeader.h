// Parser of the 80-byte header (DSD and fmt chunks) at the start of a DSF file,
// which tells where the file's ID3v2 tag lives and what audio it carries.
#pragma once

#include <taglib/tbytevector.h>

#include <cstdint>
#include <memory>

// Immutable after construction; safe to read from any thread.
class DSFHeader
{
public:
    static constexpr unsigned int headerSize = 80;

    // Parses `data`, printing the first rule that fails to standard error.
    explicit DSFHeader (const TagLib::ByteVector& data);

    bool isValid() const;
    unsigned int version() const;
    uint64_t sampleCount() const;
    unsigned short channelType() const;
    unsigned short channelNum() const;
    unsigned int samplingFrequency() const;
    unsigned short bitsPerSample() const;
    uint64_t ID3v2Offset() const;
    uint64_t fileSize() const;

private:
    struct Private;
    std::shared_ptr<Private> d;

    void parse (const TagLib::ByteVector& data);
};
