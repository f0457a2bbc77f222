// Audio properties of a DSF file as its header states them, for the tag library.
#pragma once

#include <taglib/audioproperties.h>

#include <cstdint>
#include <memory>

namespace TagLib
{
class File;
}

// Read once at construction from the file's header; then read-only.
class DSFProperties : public TagLib::AudioProperties
{
public:
    // Reads the header of `file` (which must stay open while this is built).
    DSFProperties (TagLib::File* file, ReadStyle style);
    ~DSFProperties() override;

    DSFProperties (const DSFProperties&) = delete;
    DSFProperties& operator= (const DSFProperties&) = delete;

    // Whole seconds; 0 when the header gave no sampling frequency.
    int length() const override;
    // Kilobits (of 1024 bits) per second of one channel.
    int bitrate() const override;
    // The DSD rate in Hz, 0 when the header is not valid.
    int sampleRate() const override;
    int channels() const override;

    int version() const;
    uint64_t sampleCount() const;
    int bitsPerSample() const;
    int channelType() const;
    uint64_t ID3v2Offset() const;
    uint64_t fileSize() const;

private:
    struct Private;
    std::unique_ptr<Private> d;

    void read();
};
