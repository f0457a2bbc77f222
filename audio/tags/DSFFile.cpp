// DSF tag reading (and writing, for completeness: the player never writes tags).
#include "audio/tags/DSFFile.h"

#include "audio/tags/DSFProperties.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevector.h>

#include <cstdio>
#include <limits>
#include <vector>

namespace
{
// Offsets of the header fields that a tag rewrite changes.
constexpr long fileSizeField = 12;
constexpr long metadataOffsetField = 20;
} // namespace

struct DSFFile::Private
{
    const TagLib::ID3v2::FrameFactory* factory = TagLib::ID3v2::FrameFactory::instance();
    uint64_t metadataOffset = 0;
    uint64_t storedTagSize = 0;
    uint64_t fileSize = 0;
    std::unique_ptr<TagLib::ID3v2::Tag> tag;
    bool hasID3v2 = false;
    std::unique_ptr<DSFProperties> properties;
};

DSFFile::DSFFile (TagLib::FileName file, bool, TagLib::AudioProperties::ReadStyle propertiesStyle)
    : TagLib::File (file), d (std::make_unique<Private>())
{
    load (propertiesStyle);
}

DSFFile::DSFFile (TagLib::IOStream* stream, bool, TagLib::AudioProperties::ReadStyle propertiesStyle)
    : TagLib::File (stream), d (std::make_unique<Private>())
{
    load (propertiesStyle);
}

void DSFFile::load (TagLib::AudioProperties::ReadStyle propertiesStyle)
{
    // The header is read whatever the caller asks: it is where the tag's offset lives.
    if (isOpen())
        read (propertiesStyle);

    if (d->tag == nullptr)
        d->tag = std::make_unique<TagLib::ID3v2::Tag>();
}

DSFFile::~DSFFile() = default;

TagLib::ID3v2::Tag* DSFFile::tag() const { return d->tag.get(); }
DSFProperties* DSFFile::audioProperties() const { return d->properties.get(); }
bool DSFFile::hasID3v2Tag() const { return d->hasID3v2; }
TagLib::ID3v2::Tag* DSFFile::ID3v2Tag() const { return d->tag.get(); }

TagLib::PropertyMap DSFFile::properties() const
{
    return d->hasID3v2 ? d->tag->properties() : TagLib::PropertyMap();
}

void DSFFile::read (TagLib::AudioProperties::ReadStyle propertiesStyle)
{
    d->properties = std::make_unique<DSFProperties> (this, propertiesStyle);
    d->metadataOffset = d->properties->ID3v2Offset();
    d->fileSize = d->properties->fileSize();

    // Offsets are 64-bit all the way to the tag reader (its offset type is 64-bit
    // here); an offset the file cannot hold means there is no tag to read.
    const auto length = File::length();
    if (d->metadataOffset == 0
        || d->metadataOffset > (uint64_t) std::numeric_limits<long>::max()
        || length < 0 || d->metadataOffset >= (uint64_t) length)
    {
        d->tag = std::make_unique<TagLib::ID3v2::Tag>();
        return;
    }

    d->tag = std::make_unique<TagLib::ID3v2::Tag> (this, (long) d->metadataOffset, d->factory);
    d->storedTagSize = d->tag->header()->completeTagSize();
    d->hasID3v2 = d->tag->header()->tagSize() != 0;
}

bool DSFFile::save()
{
    return save (4, true);
}

void DSFFile::writeHeaderField (long offset, uint64_t value)
{
    seek (offset);
    writeBlock (TagLib::ByteVector::fromLongLong ((long long) value, false));
}

bool DSFFile::save (int id3v2Version, bool rebuild)
{
    if (readOnly())
    {
        std::fprintf (stderr, "DSFFile::save() -- File is read only.\n");
        return false;
    }

    if (d->tag == nullptr || d->tag->isEmpty())
    {
        // Without a stored tag there is nothing to cut; cutting at offset 0 would
        // empty the whole file.
        if (d->metadataOffset != 0)
        {
            writeHeaderField (fileSizeField, d->metadataOffset);
            writeHeaderField (metadataOffsetField, 0);
            truncate ((long) d->metadataOffset);
            d->fileSize = d->metadataOffset;
        }

        d->storedTagSize = 0;
        d->metadataOffset = 0;
        d->hasID3v2 = false;
    }
    else
    {
        if (rebuild)
        {
            // Plain pointers: a copy of the tag's own frame list would share its
            // auto-delete flag and free the frames when it goes.
            const auto& list = d->tag->frameList();
            const std::vector<TagLib::ID3v2::Frame*> frames (list.begin(), list.end());

            auto fresh = std::make_unique<TagLib::ID3v2::Tag>();
            for (auto* frame : frames)
            {
                d->tag->removeFrame (frame, false);
                fresh->addFrame (frame);
            }
            d->tag = std::move (fresh);
        }

        const auto version = id3v2Version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
        const auto rendered = d->tag->render (version);
        const auto newFileSize = rendered.size() + d->fileSize - d->storedTagSize;

        writeHeaderField (fileSizeField, newFileSize);

        if (d->metadataOffset == 0)
        {
            d->metadataOffset = d->fileSize;
            writeHeaderField (metadataOffsetField, d->metadataOffset);
        }

        insert (rendered, (unsigned long) d->metadataOffset, (unsigned long) d->storedTagSize);
        d->fileSize = newFileSize;
        d->storedTagSize = rendered.size();
        d->hasID3v2 = true;
    }

    d->properties = std::make_unique<DSFProperties> (this, TagLib::AudioProperties::Average);
    return true;
}
