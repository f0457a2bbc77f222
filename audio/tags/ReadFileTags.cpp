// Tag and property extraction through the tag library's generic file reference,
// with the program's own DSF class for the files that library does not know.
#include "audio/tags/ReadFileTags.h"

#include "audio/tags/DSFFile.h"
#include "audio/tags/DSFProperties.h"

#include <taglib/aifffile.h>
#include <taglib/aiffproperties.h>
#include <taglib/apeproperties.h>
#include <taglib/asfproperties.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/flacproperties.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudioproperties.h>
#include <taglib/wavpackproperties.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>
#include <taglib/wavproperties.h>

namespace
{
using Pairs = std::vector<CNameValuePair*>;

// Goes through UTF-8 with an explicit length, which counts bytes and not characters: "é" has
// length 2 here.
juce::String toJuce (const TagLib::String& s)
{
    const auto utf8 = s.to8Bit (true);
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

// Copies the bytes, so that a picture outlives the tag library's file object it came from.
std::vector<unsigned char> toBytes (const TagLib::ByteVector& v)
{
    return std::vector<unsigned char> (v.data(), v.data() + v.size());
}

// Appends without looking for an existing pair of that name, so a list can hold duplicates. The
// list holds plain pointers and nothing in these functions deletes them; that is left to whoever
// holds the list.
void add (Pairs& pairs, const juce::String& name, const juce::String& text)
{
    pairs.push_back (new CNameValuePair (name, text));
}

void addBytes (Pairs& pairs, const juce::String& name, const TagLib::ByteVector& bytes)
{
    pairs.push_back (new CNameValuePair (name, toBytes (bytes)));
}

// Compares names without regard to case and ignores the values: a pair with empty text still
// counts as present.
bool hasPairNamed (const Pairs& pairs, const juce::String& name)
{
    for (auto* p : pairs)
        if (p->name.equalsIgnoreCase (name))
            return true;

    return false;
}

// The file's name without its extension; a leading dot is part of the name.
juce::String titleFromPath (const juce::File& file)
{
    return file.getFileNameWithoutExtension();
}

// The path relative to the first scan folder that holds the file. Both paths
// are taken as the framework normalises them (no doubled or trailing
// separators), so the folder holds the file exactly when the file's path
// begins with the folder's path and a separator: the text that follows is the
// relative path, without asking the framework to walk up the file's parents.
juce::String folderFromPath (const juce::File& file, const std::vector<juce::String>& scanFolders)
{
    const auto& fullPath = file.getFullPathName();

    for (const auto& folder : scanFolders)
    {
        // An empty folder would turn into a lone separator below, and on systems where absolute
        // paths begin with one it would match every file.
        if (folder.isEmpty())
            continue;

        // The trailing separator stops "/music" from claiming "/music2/a.flac". For
        // "/music/Rock/a.flac" the result is "Rock/a.flac". With nested scan folders the first
        // match in list order wins, not the longest.
        const auto prefix = juce::File::addTrailingSeparator (juce::File (folder).getFullPathName());
        if (fullPath.startsWith (prefix))
            return fullPath.substring (prefix.length());
    }

    return {};
}

// Each key's first value, for the keys that no pair present already names.
void addPropertyMap (Pairs& pairs, const TagLib::PropertyMap& map)
{
    for (const auto& entry : map)
    {
        // Once a key's first value is in, the key is present for the others.
        if (entry.second.isEmpty())
            continue;

        // The order of calls sets the priority: rows added before this call win over the map, and
        // an earlier map wins over a later one.
        const auto key = toJuce (entry.first);
        if (! hasPairNamed (pairs, key))
            add (pairs, key, toJuce (entry.second.front()));
    }
}

void addAudioProperties (Pairs& pairs, const TagLib::AudioProperties& properties)
{
    add (pairs, PairNames::bitrate, juce::String (properties.bitrate()));
    add (pairs, PairNames::sampleRate, juce::String (properties.sampleRate()));
    add (pairs, PairNames::channels, juce::String (properties.channels()));
    add (pairs, PairNames::duration, juce::String (properties.length()));
}

// The base properties class has no bit depth, so each format's class is tried in turn. A null
// pointer fails every cast and gives 0, as does a format not listed, such as MPEG; the caller
// takes 0 as unknown.
int bitsPerSample (const TagLib::AudioProperties* properties)
{
    if (auto* p = dynamic_cast<const TagLib::MP4::Properties*> (properties))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::APE::Properties*> (properties))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::ASF::Properties*> (properties))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::FLAC::Properties*> (properties))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::RIFF::AIFF::Properties*> (properties))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::RIFF::WAV::Properties*> (properties))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::TrueAudio::Properties*> (properties))
        return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TagLib::WavPack::Properties*> (properties))
        return p->bitsPerSample();
    return 0;
}

// The frame still belongs to the tag, so the pointer must not be kept beyond it.
const TagLib::ID3v2::Frame* firstFrame (const TagLib::ID3v2::Tag& tag, const char* id)
{
    const auto& frames = tag.frameList (id);
    return frames.isEmpty() ? nullptr : frames.front();
}

void addCompilationAndDisk (Pairs& pairs, const TagLib::ID3v2::Tag& tag)
{
    // Any TCMP frame marks a compilation, whatever its text says.
    if (firstFrame (tag, "TCMP") != nullptr)
        add (pairs, PairNames::compilation, "1");

    // The text is kept whole, so "1/2" stays "1/2"; the MP4 rows keep just the disc number.
    if (auto* tpos = firstFrame (tag, "TPOS"))
        add (pairs, PairNames::disk, toJuce (tpos->toString()));
}

void addPictures (Pairs& pairs, const TagLib::ID3v2::Tag& tag)
{
    // Counts the pictures added, not the frames seen, so the names have no gaps: of three frames
    // with an empty second one, the first and third become Image0 and Image1.
    int number = 0;
    for (auto* frame : tag.frameList ("APIC"))
    {
        auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*> (frame);
        if (picture != nullptr && ! picture->picture().isEmpty())
            addBytes (pairs, "Image" + juce::String (number++), picture->picture());
    }
}

// Looks at the first picture alone; when that one has no data, no image row is added.
void addFlacRows (Pairs& pairs, TagLib::FLAC::File& file)
{
    const auto pictures = file.pictureList();
    if (! pictures.isEmpty() && ! pictures.front()->data().isEmpty())
        addBytes (pairs, PairNames::image0, pictures.front()->data());
}

// Joins an item's strings with spaces; a missing item and one without strings both give an empty
// result, for which the callers add no row.
juce::String mp4Strings (const TagLib::MP4::Tag& tag, const char* key)
{
    const auto item = tag.item (key);
    if (! item.isValid())
        return {};

    const auto strings = item.toStringList();
    return strings.isEmpty() ? juce::String() : toJuce (strings.toString (" "));
}

// The file must have audio properties: they are used below without a test, and addFileClassRows()
// makes that test before it calls.
void addMp4Rows (Pairs& pairs, TagLib::MP4::File& file)
{
    auto* properties = file.audioProperties();
    switch (properties->codec())
    {
        case TagLib::MP4::Properties::ALAC: add (pairs, PairNames::fileType, "ALAC"); break;
        case TagLib::MP4::Properties::AAC: add (pairs, PairNames::fileType, "AAC"); break;
        case TagLib::MP4::Properties::Unknown:
        default: add (pairs, PairNames::fileType, "MP4"); break;
    }

    auto* tag = file.tag();
    if (tag == nullptr)
        return;

    const auto gain = mp4Strings (*tag, "----:com.apple.iTunes:replaygain_track_gain");
    if (gain.isNotEmpty())
        add (pairs, "GAIN", gain);

    const auto peak = mp4Strings (*tag, "----:com.apple.iTunes:replaygain_track_peak");
    if (peak.isNotEmpty())
        add (pairs, "PEAK", peak);

    // An item the file lacks holds no value: the tag library leaves its number
    // unset, so a file without a disc gave a different disc (and compilation
    // flag) at each read, and its album's order changed from scan to scan.
    if (tag->contains ("cpil") && tag->item ("cpil").toBool())
        add (pairs, PairNames::compilation, "1");

    // The pair holds the disc number and the disc total; just the number is used, so disc 2 of 3
    // gives "2". Zero stands for no disc and adds no row.
    const auto disk = tag->contains ("disk") ? tag->item ("disk").toIntPair().first : 0;
    if (disk != 0)
        add (pairs, "DISCNUMBER", juce::String (disk));

    if (tag->contains ("covr"))
    {
        const auto covers = tag->item ("covr").toCoverArtList();
        if (! covers.isEmpty() && ! covers.front().data().isEmpty())
            addBytes (pairs, PairNames::image0, covers.front().data());
    }
}

// The type row comes from the path's extension, in any case, and not from the stream. A file with
// another extension gets no type row but still gets its ID3v2 rows.
void addMpegRows (Pairs& pairs, TagLib::MPEG::File& file, const juce::File& path)
{
    const auto extension = path.getFileExtension();
    const struct
    {
        const char* extension;
        const char* type;
    } types[] = { { ".mp2", "MP2" }, { ".mp3", "MP3" }, { ".mp4", "MP4" } };

    for (const auto& t : types)
        if (extension.equalsIgnoreCase (t.extension))
            add (pairs, PairNames::fileType, t.type);

    // The false argument asks the library not to create a missing tag, so a null result means that
    // there is nothing to read.
    if (auto* id3v2 = file.ID3v2Tag (false))
    {
        addCompilationAndDisk (pairs, *id3v2);
        addPictures (pairs, *id3v2);
    }
}

void addAiffRows (Pairs& pairs, TagLib::RIFF::AIFF::File& file)
{
    if (auto* properties = file.audioProperties())
        add (pairs, PairNames::fileType, properties->isAiffC() ? "AIFC" : "AIFF");

    auto* id3v2 = file.tag();
    if (id3v2 == nullptr)
        return;

    if (firstFrame (*id3v2, "TCMP") != nullptr)
        add (pairs, PairNames::compilation, "1");

    // readFileTags() has already added an artist and an album row by now. These are appended
    // behind them, so a reader of the list can meet either name twice.
    if (auto* artist = firstFrame (*id3v2, "TPE1"))
        add (pairs, PairNames::artist, toJuce (artist->toString()));

    if (auto* album = firstFrame (*id3v2, "TALB"))
        add (pairs, PairNames::album, toJuce (album->toString()));

    addPictures (pairs, *id3v2);
}

// Adds what only a format's own class can tell, so the generic file is cast to each class in turn.
// A format without a branch, WAV for one, adds nothing here, and neither does an MP4 file whose
// audio properties are missing.
void addFileClassRows (Pairs& pairs, TagLib::File* file, const juce::File& path)
{
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*> (file))
        addFlacRows (pairs, *flac);
    else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*> (file); mp4 != nullptr && mp4->audioProperties() != nullptr)
        addMp4Rows (pairs, *mp4);
    else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*> (file))
        addMpegRows (pairs, *mpeg, path);
    else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*> (file))
        addAiffRows (pairs, *aiff);
}

// Does for a DSF file what readFileTags() does through the generic reference. A file that opens
// but has a bad header still gets rows: its tag is then an empty one, so the title comes from the
// file name and the album from the folder.
void readDsfTags (Pairs& pairs, const juce::String& path, const juce::File& asFile)
{
    DSFFile file (path.toRawUTF8(), true, TagLib::AudioProperties::Average);
    if (! file.isValid())
        return;

    if (auto* tag = file.tag())
    {
        add (pairs, PairNames::url, path);

        const auto title = toJuce (tag->title());
        add (pairs, PairNames::title, title.isNotEmpty() ? title : titleFromPath (asFile));
        add (pairs, PairNames::artist, toJuce (tag->artist()));

        auto album = toJuce (tag->album());
        // An untitled album takes the name of the parent folder, so "/music/Blue/01.dsf" gives
        // "Blue"; the general path uses a fixed text instead.
        if (album.isEmpty())
            album = asFile.getParentDirectory().getFileName();
        add (pairs, PairNames::album, album);

        add (pairs, PairNames::year, juce::String (tag->year()));
        add (pairs, PairNames::comment, toJuce (tag->comment()));
        add (pairs, PairNames::trackNumber, juce::String (tag->track()));
        add (pairs, PairNames::genre, toJuce (tag->genre()));
        // Comes after the named rows so that those keep priority; the map is empty when the file
        // carried no ID3v2 tag.
        addPropertyMap (pairs, file.properties());
    }

    // The properties object exists even after a bad header, with its rate left at 0, so the rate
    // is tested to keep rows of zeros out of the list.
    if (auto* properties = file.audioProperties(); properties != nullptr && properties->sampleRate() > 0)
        addAudioProperties (pairs, *properties);

    // The tag pointer is never null, so the flag, not the pointer, tells whether the file carried
    // a tag.
    if (file.hasID3v2Tag())
    {
        addCompilationAndDisk (pairs, *file.ID3v2Tag());
        addPictures (pairs, *file.ID3v2Tag());
    }
}
} // namespace

// Appends the rows in a fixed order: path and time, the general tag fields, the property maps, the
// audio properties, then those of the format's own class. The order matters because
// addPropertyMap() skips names already present. The result is true even when no class could read
// the file; unless it is a DSF file, the list then holds just its path and time.
bool readFileTags (const juce::String& path, Pairs& pairs, const std::vector<juce::String>& scanFolders)
{
    const juce::File asFile (path);
    add (pairs, PairNames::url, path);
    add (pairs, PairNames::time, juce::String (asFile.getLastModificationTime().toMilliseconds()));

    // The reference owns the file and its tag, so it must live until the last row is added; the
    // rows hold copies.
    const TagLib::FileRef ref (path.toRawUTF8(), true, TagLib::AudioProperties::Average);

    if (auto* tag = ref.tag())
    {
        // A WAV file's tag here is its ID3v2 chunk; most WAV writers keep their
        // tags in the RIFF INFO chunk instead, which fills what ID3v2 leaves empty.
        auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*> (ref.file());
        // Stays null for any other format and for a WAV file without an INFO chunk; the two
        // helpers below then return the main tag's value as it is.
        const TagLib::Tag* info = wav != nullptr && wav->hasInfoTag() ? wav->InfoTag() : nullptr;
        // Takes the getter as a member pointer so that the choice is made field by field: a WAV
        // file with an ID3v2 title but no ID3v2 artist gives that title and the INFO artist.
        const auto text = [tag, info] (TagLib::String (TagLib::Tag::*field)() const) {
            auto value = (tag->*field)();
            return toJuce (value.isEmpty() && info != nullptr ? (info->*field)() : value);
        };
        // The tag library reports a missing year or track as 0, so 0 is what sends the lookup to
        // INFO.
        const auto number = [tag, info] (unsigned int (TagLib::Tag::*field)() const) {
            const auto value = (tag->*field)();
            return value == 0 && info != nullptr ? (info->*field)() : value;
        };

        const auto title = text (&TagLib::Tag::title);
        add (pairs, PairNames::title, title.isNotEmpty() ? title : titleFromPath (asFile));
        add (pairs, PairNames::artist, text (&TagLib::Tag::artist));

        const auto album = text (&TagLib::Tag::album);
        add (pairs, PairNames::album, album.isNotEmpty() ? album : juce::String ("Unknown Album"));

        add (pairs, PairNames::year, juce::String (number (&TagLib::Tag::year)));
        add (pairs, PairNames::comment, text (&TagLib::Tag::comment));

        // A track of 0 in both tags means no number, and the row is left out.
        if (const auto track = number (&TagLib::Tag::track); track != 0)
            add (pairs, PairNames::trackNumber, juce::String (track));

        const auto folder = folderFromPath (asFile, scanFolders);
        if (folder.isNotEmpty())
            add (pairs, PairNames::folder, folder);

        add (pairs, PairNames::genre, text (&TagLib::Tag::genre));
        addPropertyMap (pairs, ref.file()->properties());

        // Runs last, so INFO adds just the keys that neither the rows above nor the file's own map
        // have supplied.
        if (info != nullptr)
            addPropertyMap (pairs, info->properties());
    }

    // May stay null; bitsPerSample() below accepts that and returns 0, which adds no row.
    auto* properties = ref.isNull() ? nullptr : ref.audioProperties();
    if (properties != nullptr)
        addAudioProperties (pairs, *properties);

    if (const auto bits = bitsPerSample (properties); bits != 0)
        add (pairs, PairNames::bitDepth, juce::String (bits));

    // A null file means that the tag library found no class for the path or could not open it;
    // only then is the extension tried for DSF.
    if (auto* file = ref.file())
        addFileClassRows (pairs, file, asFile);
    else if (path.endsWithIgnoreCase (".dsf")) // the scanner takes "X.DSF" as readily as "x.dsf"
        readDsfTags (pairs, path, asFile);

    return true;
}
