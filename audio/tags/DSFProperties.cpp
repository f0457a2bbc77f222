// Audio properties of a DSF file, copied from a valid header or left at defaults.
#include "audio/tags/DSFProperties.h"

#include "audio/tags/DSFHeader.h"

#include <taglib/tfile.h>

#include <cstdio>

// Reads the header at the start of an open file once, in the constructor, and keeps its own copy
// of the values for the accessors. A closed file or a rejected header leaves the defaults below,
// so a sampling frequency of 0 is the sign that nothing was read. DSFFile builds one of these to
// find its tag, and builds another after a save to pick up the rewritten header.
struct DSFProperties::Private
{
    Private (TagLib::File* f, TagLib::AudioProperties::ReadStyle s) : file (f), style (s) {}

    TagLib::File* file;
    TagLib::AudioProperties::ReadStyle style;
    int version = 1;
    unsigned int samplingFrequency = 0;
    int channelNum = 0;
    uint64_t sampleCount = 0;
    int bitsPerSample = 1;
    int channelType = 2;
    uint64_t ID3v2Offset = 0;
    uint64_t fileSize = 0;
};

DSFProperties::DSFProperties (TagLib::File* file, ReadStyle style)
    : TagLib::AudioProperties (style), d (std::make_unique<Private> (file, style))
{
    read();
}

DSFProperties::~DSFProperties() = default;

int DSFProperties::length() const
{
    // An invalid header leaves the rate at 0: report no length rather than divide by it.
    if (d->samplingFrequency == 0)
        return 0;

    // Integer division drops the part second: 30,000,000 samples at 2,822,400 Hz give 10.
    return (int) (d->sampleCount / d->samplingFrequency);
}

int DSFProperties::bitrate() const
{
    // One bit per sample at 2,822,400 Hz gives 2756; the fraction is dropped. With no valid header
    // the rate is 0 and so is the result.
    return (int) ((uint64_t) d->bitsPerSample * d->samplingFrequency / 1024);
}

int DSFProperties::sampleRate() const { return (int) d->samplingFrequency; }
int DSFProperties::channels() const { return d->channelNum; }
int DSFProperties::version() const { return d->version; }
uint64_t DSFProperties::sampleCount() const { return d->sampleCount; }
int DSFProperties::bitsPerSample() const { return d->bitsPerSample; }
int DSFProperties::channelType() const { return d->channelType; }
uint64_t DSFProperties::ID3v2Offset() const { return d->ID3v2Offset; }
uint64_t DSFProperties::fileSize() const { return d->fileSize; }

void DSFProperties::read()
{
    if (d->file == nullptr || ! d->file->isOpen())
        return;

    // The file position may be anywhere, for instance after the writes of DSFFile::save(), so go
    // back to the start. A file shorter than the header yields a short block, which the header's
    // size rule rejects.
    d->file->seek (0);
    const DSFHeader header (d->file->readBlock (DSFHeader::headerSize));

    // Nothing is copied from a rejected header, even the fields it had stored before the failing
    // rule. ID3v2Offset thus stays 0 and DSFFile looks for no tag.
    if (! header.isValid())
    {
        std::fprintf (stderr, "DSFProperties::read(): file header is not valid\n");
        return;
    }

    d->version = (int) header.version();
    d->samplingFrequency = header.samplingFrequency();
    d->channelNum = header.channelNum();
    d->sampleCount = header.sampleCount();
    d->bitsPerSample = header.bitsPerSample();
    d->channelType = header.channelType();
    d->ID3v2Offset = header.ID3v2Offset();
    d->fileSize = header.fileSize();
}
