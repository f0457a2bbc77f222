/*
 * Runs readFileTags over audio files made on the spot and checks the name and value pairs it puts
 * in a CMetadataSet. A test creates its files with TagTestFiles or DsfTestFile inside its own
 * temporary folder, may write tags into them through TagLib, and then builds a Read, whose
 * constructor does the reading and whose methods look up the resulting pairs. Where a test edits a
 * file through TagLib, a block closes that file object before the Read is built, so that the
 * reader sees what was saved.
 */
#include "audio/tags/ReadFileTags.h"
#include "tests/audio/tags/DsfTestFile.h"
#include "tests/audio/tags/TagTestFiles.h"

#include <gtest/gtest.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace
{
using TagTestFiles::Folder;

// The pairs of one file, owned by the test.
struct Read
{
    Read (const juce::File& file, const std::vector<juce::String>& folders = {})
    {
        // Success is expected even for a damaged or missing file, as the last test relies on.
        // EXPECT is used because gtest's ASSERT macros cannot return from a constructor.
        EXPECT_TRUE (readFileTags (file.getFullPathName(), set.pairs, folders));
    }

    juce::StringArray names() const
    {
        juce::StringArray result;
        for (auto* p : set.pairs)
            result.add (p->name);
        return result;
    }

    // Text of the `nth` pair of that name; "<none>" when there is none.
    juce::String text (const juce::String& name, int nth = 0) const
    {
        // The && stops early on another name, so nth counts down only on matches. For text
        // ("Artist", 1) the first Artist lowers nth to 0 and the second is returned. A negative
        // nth matches nothing.
        for (auto* p : set.pairs)
            if (p->name == name && nth-- == 0)
                return p->value;
        return "<none>";
    }

    std::vector<unsigned char> bytes (const juce::String& name) const
    {
        // A missing pair and a pair without data both give an empty vector; use count() to tell
        // them apart.
        auto* p = set.find (name);
        return p != nullptr ? p->data : std::vector<unsigned char> {};
    }

    int count (const juce::String& name) const
    {
        // Names are compared with case, so "Compilation" and "COMPILATION" are counted separately.
        int n = 0;
        for (auto* p : set.pairs)
            n += p->name == name ? 1 : 0;
        return n;
    }

    CMetadataSet set;
};

// Pictures differ only in their marker text, so comparing bytes shows which one was read. Each
// ByteVector here is built up to the first zero byte, so a marker must not contain one.
TagLib::ByteVector picture (const char* marker)
{
    return TagLib::ByteVector ("\xff\xd8\xff\xe0") + TagLib::ByteVector (marker);
}

void addText (TagLib::ID3v2::Tag& tag, const char* id, const char* text)
{
    // The tag takes ownership of the frame in addFrame, so it is not deleted here. addFrame adds
    // beside existing frames and replaces none.
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame (id, TagLib::String::UTF8);
    frame->setText (text);
    tag.addFrame (frame);
}

void addPicture (TagLib::ID3v2::Tag& tag, const TagLib::ByteVector& data)
{
    // Owned by the tag once added. Repeated calls keep their order, which the tests use to tell
    // Image0 from Image1.
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
    frame->setMimeType ("image/jpeg");
    frame->setPicture (data);
    tag.addFrame (frame);
}

std::vector<unsigned char> toVector (const TagLib::ByteVector& v)
{
    // Two pointers cannot become unsigned char elements, so the braces choose the vector's range
    // constructor and copy the bytes between them.
    return { v.data(), v.data() + v.size() };
}
} // namespace

TEST (ReadFileTags, Mp3PairsComeInTheirFixedOrder)
{
    Folder folder;
    const auto mp3 = folder["Song One.mp3"];
    ASSERT_TRUE (TagTestFiles::makeToneFor (mp3));
    {
        // The block ends the life of this file object before the Read below opens the same path.
        TagLib::MPEG::File f (mp3.getFullPathName().toRawUTF8());
        auto* tag = f.ID3v2Tag (true);
        tag->setTitle ("Scarlet");
        tag->setArtist ("The Band");
        tag->setAlbum ("Live");
        tag->setYear (1977);
        tag->setGenre ("Rock");
        tag->setComment ("soundboard");
        addText (*tag, "TPE2", "Band Leader");
        addText (*tag, "TPOS", "1/2");
        addPicture (*tag, picture ("front"));
        addPicture (*tag, picture ("back"));
        // StripOthers leaves ID3v2 as the only tag in the file, so no other tag type can supply a
        // value.
        ASSERT_TRUE (f.save (TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers));
    }

    Read r (mp3);
    // After URL and TIME come the basic tag fields, then the property map's keys in alphabetical
    // order, then the technical pairs, the disc and the pictures. TPOS shows up twice, as
    // DISCNUMBER and as Disk. No track was set, so there is no Track Number pair.
    EXPECT_EQ (r.names().joinIntoString (","),
               "URL,TIME,Title,Artist,Album,Year,Comment,Genre,ALBUMARTIST,DATE,DISCNUMBER,"
               "Bitrate,Sample Rate,Channels,Duration,File Type,Disk,Image0,Image1");

    EXPECT_EQ (r.text ("URL"), mp3.getFullPathName());
    // The expected time is taken from the file after the save above, since saving changes it.
    EXPECT_EQ (r.text ("TIME"), juce::String (mp3.getLastModificationTime().toMilliseconds()));
    EXPECT_EQ (r.text ("Title"), "Scarlet");
    EXPECT_EQ (r.text ("Year"), "1977");
    EXPECT_EQ (r.text ("ALBUMARTIST"), "Band Leader");
    EXPECT_EQ (r.text ("Sample Rate"), "44100");
    EXPECT_EQ (r.text ("Channels"), "2");
    // The tone lasts 0.2 seconds and the pair holds whole seconds, hence 0.
    EXPECT_EQ (r.text ("Duration"), "0");
    EXPECT_EQ (r.text ("File Type"), "MP3");
    EXPECT_EQ (r.text ("Disk"), "1/2");
    EXPECT_EQ (r.bytes ("Image0"), toVector (picture ("front")));
    EXPECT_EQ (r.bytes ("Image1"), toVector (picture ("back")));
    // A picture travels in the pair's data; its text value stays empty.
    EXPECT_TRUE (r.set.find ("Image1")->value.isEmpty());
}

TEST (ReadFileTags, AnyCompilationFrameMarksACompilationAndTrackNumberIsKept)
{
    Folder folder;
    const auto mp3 = folder["c.mp3"];
    ASSERT_TRUE (TagTestFiles::makeToneFor (mp3));
    {
        TagLib::MPEG::File f (mp3.getFullPathName().toRawUTF8());
        auto* tag = f.ID3v2Tag (true);
        tag->setTitle ("x");
        tag->setTrack (7);
        // The frame's text is "0", yet the pair below must read "1": the presence of the frame
        // decides, not its content.
        addText (*tag, "TCMP", "0");
        ASSERT_TRUE (f.save());
    }

    Read r (mp3);
    EXPECT_EQ (r.text ("Compilation"), "1");
    EXPECT_EQ (r.text ("Track Number"), "7");
    // No album was written, so the reader's placeholder is expected.
    EXPECT_EQ (r.text ("Album"), "Unknown Album");
    EXPECT_EQ (r.count ("Image0"), 0);
}

TEST (ReadFileTags, FlacGivesBitDepthAndOnlyItsFirstPicture)
{
    Folder folder;
    const auto flac = folder["pics.flac"];
    ASSERT_TRUE (TagTestFiles::makeToneFor (flac));
    {
        TagLib::FLAC::File f (flac.getFullPathName().toRawUTF8());
        for (const char* marker : { "first", "second", "third" })
        {
            auto* p = new TagLib::FLAC::Picture();
            p->setMimeType ("image/jpeg");
            p->setData (picture (marker));
            // The FLAC file takes ownership of the picture. The order of these calls makes "first"
            // the picture that must survive.
            f.addPicture (p);
        }
        f.xiphComment (true)->setTitle ("Morning Dew");
        ASSERT_TRUE (f.save());
    }

    Read r (flac);
    EXPECT_EQ (r.text ("Title"), "Morning Dew");
    EXPECT_EQ (r.text ("Bit Depth"), "16");
    EXPECT_EQ (r.count ("Image0"), 1);
    EXPECT_EQ (r.count ("Image1"), 0);
    EXPECT_EQ (r.bytes ("Image0"), toVector (picture ("first")));
    // The picture pair comes after the other pairs here too, so it must be the last name.
    EXPECT_EQ (r.names()[r.names().size() - 1], "Image0");
}

TEST (ReadFileTags, PropertyMapAddsEachKeyNotYetPresentOnceWithItsFirstValue)
{
    Folder folder;
    const auto flac = folder["keys.flac"];
    ASSERT_TRUE (TagTestFiles::makeToneFor (flac));
    {
        TagLib::FLAC::File f (flac.getFullPathName().toRawUTF8());
        auto* comment = f.xiphComment (true);
        comment->setTitle ("Song");
        comment->setGenre ("Jazz");
        // The false keeps earlier fields of the same name. With the default, the second PERFORMER
        // would replace the first and the test would no longer cover a key with two values.
        comment->addField ("PERFORMER", "First Player", false);
        comment->addField ("PERFORMER", "Second Player", false);
        comment->addField ("ALBUMARTIST", "The Band");
        ASSERT_TRUE (f.save());
    }

    Read r (flac);
    EXPECT_EQ (r.count ("PERFORMER"), 1);
    EXPECT_EQ (r.text ("PERFORMER"), "First Player");
    EXPECT_EQ (r.text ("ALBUMARTIST"), "The Band");
    // Keys named like a pair already present ("Title", "Genre", ignoring case) add nothing.
    EXPECT_EQ (r.count ("TITLE"), 0);
    // The count is case-sensitive, so 0 here and 1 for "Genre" below show that the property map's
    // upper-case key was dropped in favour of the pair already there.
    EXPECT_EQ (r.count ("GENRE"), 0);
    EXPECT_EQ (r.count ("Genre"), 1);
}

TEST (ReadFileTags, Mp4CodecDecidesTheFileTypeAndItsItemsAreRead)
{
    struct Case
    {
        const char* file;
        juce::StringArray codec;
        const char* type;
    };
    // Both files end in .m4a and use the same container format, so only the codec inside can tell
    // ALAC from AAC.
    const Case cases[] = {
        { "lossless.m4a", { "-c:a", "alac", "-f", "ipod" }, "ALAC" },
        { "lossy.m4a", { "-c:a", "aac", "-b:a", "96k", "-f", "ipod" }, "AAC" },
    };

    Folder folder;
    for (const auto& c : cases)
    {
        const auto m4a = folder[c.file];
        ASSERT_TRUE (TagTestFiles::makeTone (m4a, c.codec));
        {
            TagLib::MP4::File f (m4a.getFullPathName().toRawUTF8());
            auto* tag = f.tag();
            tag->setTitle ("t");
            tag->setItem ("cpil", TagLib::MP4::Item (true));
            tag->setItem ("disk", TagLib::MP4::Item (2, 3));
            // Only the gain item is written, which is why a PEAK pair must be absent below.
            tag->setItem ("----:com.apple.iTunes:replaygain_track_gain", TagLib::MP4::Item (TagLib::StringList ("-6.50 dB")));
            TagLib::MP4::CoverArtList covers;
            // Both covers sit in the one "covr" item; just the first may become a picture pair.
            covers.append (TagLib::MP4::CoverArt (TagLib::MP4::CoverArt::JPEG, picture ("cover")));
            covers.append (TagLib::MP4::CoverArt (TagLib::MP4::CoverArt::JPEG, picture ("other")));
            tag->setItem ("covr", TagLib::MP4::Item (covers));
            ASSERT_TRUE (f.save());
        }

        Read r (m4a);
        SCOPED_TRACE (c.file);
        EXPECT_EQ (r.text ("File Type"), c.type);
        EXPECT_EQ (r.text ("GAIN"), "-6.50 dB");
        EXPECT_EQ (r.count ("PEAK"), 0);
        EXPECT_EQ (r.text ("Compilation"), "1");
        EXPECT_EQ (r.text ("DISCNUMBER", r.count ("DISCNUMBER") - 1), "2");
        EXPECT_EQ (r.count ("Image0"), 1);
        EXPECT_EQ (r.bytes ("Image0"), toVector (picture ("cover")));
    }
}

// A file without a disc or a compilation item (as encoders write most) gives
// neither, read after read: the missing items' numbers are no values.
TEST (ReadFileTags, Mp4WithoutDiscOrCompilationItemsGivesNeither)
{
    Folder folder;

    for (const auto* codec : { "alac", "aac" })
    {
        SCOPED_TRACE (codec);
        const auto m4a = folder[juce::String (codec) + ".m4a"];
        // The track is given as "5/9"; the pair checked below holds the number alone, without the
        // total.
        ASSERT_TRUE (TagTestFiles::makeTone (m4a, { "-c:a", codec, "-metadata", "title=Plain", "-metadata", "track=5/9", "-f", "ipod" }));

        // A value taken from a missing item need not be the same on each read, so one good read
        // would prove little. The ASSERTs stop at the first bad read and report its number.
        for (int read = 0; read < 20; ++read)
        {
            Read r (m4a);
            ASSERT_EQ (r.count ("DISCNUMBER"), 0) << r.text ("DISCNUMBER") << ", read " << read;
            ASSERT_EQ (r.count ("Compilation"), 0) << "read " << read;
            ASSERT_EQ (r.text ("Track Number"), "5");
        }
    }
}

TEST (ReadFileTags, AiffAddsItsOwnArtistAndAlbumPairs)
{
    Folder folder;
    const auto aiff = folder["a.aiff"];
    ASSERT_TRUE (TagTestFiles::makeToneFor (aiff));
    {
        TagLib::RIFF::AIFF::File f (aiff.getFullPathName().toRawUTF8());
        f.tag()->setArtist ("The Band");
        f.tag()->setAlbum ("Europe");
        addText (*f.tag(), "TCMP", "1");
        addPicture (*f.tag(), picture ("aiff"));
        ASSERT_TRUE (f.save());
    }

    Read r (aiff);
    // One Artist pair comes from the common fields and one from the AIFF part. Index 1 in the next
    // two checks picks the second of each name.
    EXPECT_EQ (r.count ("Artist"), 2);
    EXPECT_EQ (r.text ("Artist", 1), "The Band");
    EXPECT_EQ (r.text ("Album", 1), "Europe");
    EXPECT_EQ (r.text ("Compilation"), "1");
    EXPECT_EQ (r.text ("Bit Depth"), "16");
    EXPECT_EQ (r.bytes ("Image0"), toVector (picture ("aiff")));
}

TEST (ReadFileTags, UntaggedWavTakesItsTitleFromTheFileName)
{
    Folder folder;
    const auto wav = folder["Take 2.final.wav"];
    ASSERT_TRUE (TagTestFiles::makeToneFor (wav, 48000));

    Read r (wav);
    // Only the last extension is cut off, so the inner dot stays in the title.
    EXPECT_EQ (r.text ("Title"), "Take 2.final");
    EXPECT_EQ (r.text ("Album"), "Unknown Album");
    EXPECT_EQ (r.text ("Sample Rate"), "48000");
    EXPECT_EQ (r.text ("Bit Depth"), "16");
    // An unset track gives no pair for a WAV, whereas the DSF test below expects "0".
    EXPECT_EQ (r.count ("Track Number"), 0);
}

TEST (ReadFileTags, WavRiffInfoTagsFillWhatItsId3ChunkLeavesEmpty)
{
    Folder folder;
    const auto wav = folder["Take 3.wav"];
    // What most WAV writers do: the tags in the RIFF INFO chunk, no ID3v2.
    ASSERT_TRUE (TagTestFiles::makeTone (wav, { "-c:a", "pcm_s24le", "-f", "wav", "-metadata", "title=Blue Hour", "-metadata",
                                                "artist=Ana Lee", "-metadata", "album=Field Notes", "-metadata", "date=2021",
                                                "-metadata", "genre=Jazz", "-metadata", "track=4" },
                                         96000));

    Read r (wav);
    EXPECT_EQ (r.text ("Title"), "Blue Hour");
    EXPECT_EQ (r.text ("Artist"), "Ana Lee");
    EXPECT_EQ (r.text ("Album"), "Field Notes");
    EXPECT_EQ (r.text ("Year"), "2021");
    EXPECT_EQ (r.text ("Genre"), "Jazz");
    EXPECT_EQ (r.text ("Track Number"), "4");
    EXPECT_EQ (r.text ("Bit Depth"), "24");

    // An ID3v2 chunk's own text wins; INFO fills only its gaps.
    {
        TagLib::RIFF::WAV::File f (wav.getFullPathName().toRawUTF8());
        // Only the title is set in ID3v2. AllTags then writes both tag kinds, so the INFO chunk
        // still holds "Blue Hour" and the artist.
        f.ID3v2Tag()->setTitle ("From ID3");
        ASSERT_TRUE (f.save (TagLib::RIFF::WAV::File::AllTags));
    }

    Read both (wav);
    EXPECT_EQ (both.text ("Title"), "From ID3");
    // The ID3v2 chunk has no artist, so this one must still come from INFO.
    EXPECT_EQ (both.text ("Artist"), "Ana Lee");
}

TEST (ReadFileTags, AiffAndAifcAreToldApart)
{
    Folder folder;
    const struct
    {
        const char* name;
        juce::StringArray codec;
        // All three cases name the same ffmpeg format, "aiff"; the codec decides which variant is
        // written. The two .aif and .aiff names must give the same type.
        const char* type;
    } cases[] = {
        { "plain.aiff", { "-c:a", "pcm_s16be", "-f", "aiff" }, "AIFF" },
        { "plain.aif", { "-c:a", "pcm_s24be", "-f", "aiff" }, "AIFF" },
        { "compressed.aifc", { "-c:a", "pcm_f32be", "-f", "aiff" }, "AIFC" },
    };

    for (const auto& c : cases)
    {
        const auto file = folder[c.name];
        ASSERT_TRUE (TagTestFiles::makeTone (file, c.codec));
        Read r (file);
        EXPECT_EQ (r.text ("File Type"), c.type) << c.name;
    }
}

TEST (ReadFileTags, FolderIsThePathBelowTheFirstScanFolderThatHoldsTheFile)
{
    Folder folder;
    const auto music = folder["Music"];
    const auto nested = music.getChildFile ("Band").getChildFile ("a.flac");
    const auto direct = music.getChildFile ("b.flac");
    // The sibling's path starts with the same characters as the scan folder's, so a plain text
    // prefix test would wrongly accept it.
    const auto sibling = folder["Music2"].getChildFile ("c.flac");
    for (const auto& f : { nested, direct, sibling })
        ASSERT_TRUE (TagTestFiles::makeToneFor (f));

    const auto root = music.getFullPathName();
    struct Case
    {
        juce::File file;
        std::vector<juce::String> folders;
        juce::String expected;
    };
    // The nested file lies at Music/Band/a.flac. Below Music that gives "Band/a.flac", but with
    // Band listed ahead of Music the first match wins and gives "a.flac". With "/" only the
    // leading slash goes. If no folder holds the file, there is no Folder pair.
    const Case cases[] = {
        { nested, { root }, "Band/a.flac" },
        { direct, { root }, "b.flac" },
        { direct, { root + "/" }, "b.flac" },
        // Folders are taken as the framework normalises them.
        { direct, { root + "//" }, "b.flac" },
        { nested, { root + "/./Band" }, "a.flac" },
        { nested, { music.getChildFile ("Band").getFullPathName(), root }, "a.flac" },
        { sibling, { root }, "<none>" }, // "Music2" only begins with the text "Music"
        { nested, { "/" }, nested.getFullPathName().substring (1) },
        { nested, {}, "<none>" },
    };

    for (const auto& c : cases)
    {
        Read r (c.file, c.folders);
        EXPECT_EQ (r.text ("Folder"), c.expected) << c.file.getFullPathName();
    }
}

TEST (ReadFileTags, DsfPairsComeFromTheDsfClass)
{
    Folder folder;
    DsfTestFile::Header h;
    // 28224000 samples at 2822400 per second make the 10 seconds expected below. The data chunk is
    // far shorter, so the duration must come from the header.
    h.sampleCount = 28224000;

    TagLib::ID3v2::Tag id3;
    id3.setTitle ("Dark Star");
    addText (id3, "TCMP", "1");
    addText (id3, "TPOS", "2/3");
    addPicture (id3, picture ("dsf"));
    // render() gives the tag's raw bytes, which write() puts at the end of the file and points to
    // from the header.
    const auto tagged = DsfTestFile::write (folder["Live 1977"].getChildFile ("01.dsf"), h, id3.render());
    const auto bare = DsfTestFile::write (folder["Live 1977"].getChildFile ("Sugar Magnolia.DSF"), h);

    Read t (tagged, { folder.root().getFullPathName() });
    // URL appears twice in a DSF file's pairs. There is no Folder pair, although the scan folder
    // passed in does hold the file.
    EXPECT_EQ (t.names().joinIntoString (","),
               "URL,TIME,URL,Title,Artist,Album,Year,Comment,Track Number,Genre,COMPILATION,DISCNUMBER,"
               "Bitrate,Sample Rate,Channels,Duration,Compilation,Disk,Image0");
    EXPECT_EQ (t.text ("Title"), "Dark Star");
    // The tag has no album, so the name of the parent folder stands in.
    EXPECT_EQ (t.text ("Album"), "Live 1977");
    // 2822400 / 1024 is 2756.25, cut to 2756; the two channels are not multiplied in.
    EXPECT_EQ (t.text ("Bitrate"), "2756");
    EXPECT_EQ (t.text ("Sample Rate"), "2822400");
    EXPECT_EQ (t.text ("Duration"), "10");
    EXPECT_EQ (t.text ("Disk"), "2/3");
    EXPECT_EQ (t.bytes ("Image0"), toVector (picture ("dsf")));

    Read b (bare);
    // Without a tag the title is the file name less its extension, and the upper-case .DSF must be
    // recognised as well.
    EXPECT_EQ (b.text ("Title"), "Sugar Magnolia");
    EXPECT_EQ (b.text ("Track Number"), "0");
    EXPECT_EQ (b.text ("Year"), "0");
    EXPECT_EQ (b.text ("Album"), "Live 1977");
    // Counts cannot be negative, so a sum of 0 means that each of the three is absent.
    EXPECT_EQ (b.count ("Compilation") + b.count ("Disk") + b.count ("Image0"), 0);
}

TEST (ReadFileTags, DsfWithAnInvalidHeaderGetsNoTechnicalPairs)
{
    Folder folder;
    DsfTestFile::Header h;
    // This rate, 11289600, is what makes the reader treat the header as invalid; the other fields
    // keep their valid defaults. The title must still be found, from the file name.
    h.samplingFrequency = 4 * 2822400;
    const auto dsf = DsfTestFile::write (folder["x.dsf"], h);

    Read r (dsf);
    EXPECT_EQ (r.text ("Title"), "x");
    EXPECT_EQ (r.count ("Sample Rate") + r.count ("Duration") + r.count ("Bitrate"), 0);
}

TEST (ReadFileTags, UnreadableFilesStillStartWithUrlAndTimeAndGiveNoRate)
{
    Folder folder;
    const auto empty = folder["empty.flac"];
    empty.create();
    const auto garbage = folder["garbage.mp3"];
    garbage.replaceWithText (juce::String::repeatedString ("not audio at all ", 200));
    const auto truncatedDsf = folder["short.dsf"];
    // Four bytes in place of an 80-byte header, so the reader runs out of data right after the
    // magic.
    truncatedDsf.replaceWithText ("DSD ");
    // This file is never created, so the path leads nowhere.
    const auto missing = folder["missing.wav"];

    const auto flac = folder["cut.flac"];
    ASSERT_TRUE (TagTestFiles::makeToneFor (flac));
    juce::MemoryBlock head;
    flac.loadFileAsData (head);
    // Cuts a valid file to its first 60 bytes, so it begins as FLAC but has lost its audio.
    flac.replaceWithData (head.getData(), 60);

    for (const auto& f : { empty, garbage, truncatedDsf, missing, flac })
    {
        Read r (f);
        // An index past the end of a StringArray gives an empty string, so a missing pair fails
        // the check without a crash.
        EXPECT_EQ (r.names()[0], "URL") << f.getFileName();
        EXPECT_EQ (r.names()[1], "TIME") << f.getFileName();
        // The tag library may report properties of an unreadable file, all zero.
        const auto rate = r.text ("Sample Rate");
        EXPECT_TRUE (rate == "<none>" || rate == "0") << f.getFileName() << " " << rate;
    }
}
