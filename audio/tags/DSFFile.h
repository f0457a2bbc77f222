// DSF files for the tag library: the tag is the ID3v2 tag that a DSF file keeps
// at the offset its header names, the properties come from that header.
#pragma once

#include "audio/tags/DSFProperties.h"

#include <taglib/id3v2tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <cstdint>
#include <memory>

// One reader per thread: an object is used by the thread that built it.
class DSFFile : public TagLib::File
{
public:
    DSFFile (TagLib::FileName file,
             bool readProperties = true,
             TagLib::AudioProperties::ReadStyle propertiesStyle = TagLib::AudioProperties::Average);
    // Over a stream the caller owns and keeps open while the object lives (a file
    // in memory, for instance).
    DSFFile (TagLib::IOStream* stream,
             bool readProperties = true,
             TagLib::AudioProperties::ReadStyle propertiesStyle = TagLib::AudioProperties::Average);
    ~DSFFile() override;

    // The file's ID3v2 tag, or an empty one when it carries none; never null.
    TagLib::ID3v2::Tag* tag() const override;
    DSFProperties* audioProperties() const override;

    // The tag's property map when the file carried an ID3v2 tag, else empty.
    TagLib::PropertyMap properties() const;

    bool hasID3v2Tag() const;
    TagLib::ID3v2::Tag* ID3v2Tag() const;

    // Writes the tag as ID3v2.4, rebuilding it.
    bool save() override;
    bool save (int id3v2Version, bool rebuild);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void load (TagLib::AudioProperties::ReadStyle propertiesStyle);
    void read (TagLib::AudioProperties::ReadStyle propertiesStyle);
    void writeHeaderField (long offset, uint64_t value);
};
