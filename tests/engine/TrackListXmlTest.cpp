/*
 * Checks the XML text that track lists and tracks are saved as, and what reading it gives for
 * good, older, partial, damaged and cancelled input. Text is written by the objects or built by
 * hand, read into an object and compared. A track's writeXml gives its fields with no element
 * around them, so tests wrap that text in KavelTrack before reading it. A false result does not
 * mean the list is unchanged: here only a damaged document leaves it alone. The quitting flag and
 * save progress are shared by the process, so tests reset them when done.
 */
#include "engine/CTrackList.h"

#include "app/AppState.h"
#include "app/KavelConstants.h"
#include "audio/CKavelMetadata.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// XML specials, an entity's own text, non-BMP characters and edge white space.
juce::String awkward (const juce::String& field)
{
    // The field's name is part of the value, so two fields swapped on the way do not compare
    // equal. The ready-made &amp; and &lt; must come back as those characters; decoded twice they
    // would end as & and <. The spaces at both ends show whether a reader trims.
    return " " + field + " & <b> \"q\" 'a' &amp; &lt; "
           + juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb5 \xf0\x90\x8d\x88 \xc3\xa9")) + " ";
}

// Returns the raw text up to the next closing tag, with entities left as written, so a test sees
// the escaped form. An absent tag gives an empty string, the same as an empty field.
juce::String textOf (const juce::String& xml, const char* tag)
{
    const juce::String open = juce::String ("<") + tag + ">";
    return xml.fromFirstOccurrenceOf (open, false, false).upToFirstOccurrenceOf (juce::String ("</") + tag + ">", false, false);
}

juce::String writeList (const CTrackList& list)
{
    juce::String text;
    EXPECT_TRUE (list.writeXml (text));
    return text;
}

juce::String writeTrack (const CTrack& track)
{
    juce::String text;
    EXPECT_TRUE (track.writeXml (text));
    return text;
}

// A track element around body fields; File and Title unless left out.
juce::String trackElement (const juce::String& body, bool withFile = true, bool withTitle = true)
{
    return "<KavelTrack>" + juce::String (withFile ? "<File>http://example.invalid/a.flac</File>" : "")
           + (withTitle ? "<Title>T</Title>" : "") + body + "</KavelTrack>";
}

// The default PlaylistId, Category and Name are enough for a read to return true. Without Category
// it returns false, though the rest is read.
juce::String listDocument (const juce::String& tracks, const juce::String& fields = "<PlaylistId>12</PlaylistId><Category>c</Category><Name>n</Name>")
{
    return "<KavelTrackList>" + fields + tracks + "</KavelTrackList>";
}

// The destructor clears the flag even when a failed ASSERT leaves the test early; left set, it
// would make later list reads fail. It does not restore an earlier value, so scopes must not be
// nested.
struct QuittingScope
{
    QuittingScope() { AppState::setQuitting (true); }
    ~QuittingScope() { AppState::setQuitting (false); }
};

// Carries an exit flag for a read to look at. The thread is never started, so the test alone sets
// the flag and nothing depends on timing.
class UnstartedThread : public juce::Thread
{
public:
    UnstartedThread() : juce::Thread ("cancel") {}
    void run() override {}
};

class TrackListXml : public ::testing::Test
{
protected:
    // A local file whose path holds the specials too, so the read-back track is available.
    juce::File localFile = [] {
        // The name holds no slash, so it stays one file in the home folder, but the file system
        // has to allow quotes and angle brackets in names.
        auto file = TestEnvironment::home().getChildFile (awkward ("Music").trim());
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("x");
        return file;
    }();

    // Values differ from the defaults where they can, since a field left at its default looks the
    // same whether or not it was read. The MQA fields stay untouched: a read drops them, and the
    // text written afterwards would no longer match. A failed ASSERT leaves this function only,
    // not the calling test.
    void populate (CTrackList& list)
    {
        list.m_playlistId = 13;
        list.setCategory (awkward ("Category"));
        list.setName (awkward ("Name"));
        list.setArtist (awkward ("Artist"));
        list.setArtistId (awkward ("ArtistId"));
        list.setYear (awkward ("Year"));
        list.setTidalPlaylistUuid (awkward ("TidalPlaylistUuid"));
        list.setTidalAlbumId (awkward ("TidalAlbumId"));
        list.setTidalArtistId (awkward ("m_tidalArtistId"));
        list.setTidalETag ("W/\"" + awkward ("TidalETag") + "\"");
        list.setLocalImageFile (awkward ("m_localImageFile"));
        list.setLocalThumbImageFile (awkward ("m_localThumbImageFile"));
        list.setArtworkUrl (awkward ("m_artworkUrl"));
        list.setSearchTerm (awkward ("SearchTerm"));
        list.setDescription (awkward ("Description"));
        list.setStreamingQuality (awkward ("m_streamingQuality"));
        list.setLabelName (awkward ("m_labelName"));
        list.setReleaseDate (awkward ("m_releaseDate"));
        list.m_totalNumberOfItems = 120;
        list.m_lastNumberOfItems = 20;
        list.m_duration = 4000;
        list.m_numTracks = 2;
        list.m_available = false;
        list.m_libraryLocation = kSourceQobuz;
        list.m_isCompilation = true;
        list.getParamSet()->getParamValue (kSelectedTrack)->setValue (1);

        for (int i = 0; i < 2; ++i)
        {
            CTrack::Ptr track (new CTrack());
            ASSERT_TRUE (track->setFile (i == 0 ? localFile.getFullPathName() : "https://example.invalid/s?a=1&b=<2>"));
            track->setFolder (awkward ("Folder"));
            track->setTitle (awkward ("Title"));
            track->setArtist (awkward ("Artist"));
            track->setArtistId (awkward ("ArtistId"));
            track->setAlbum (awkward ("Album"));
            track->setAlbumId (awkward ("AlbumId"));
            track->setAlbumArtist (awkward ("AlbumArtist"));
            track->setComposer (awkward ("Composer"));
            track->setYear (awkward ("Year"));
            track->setGenre (awkward ("Genre"));
            track->setTidalId (awkward ("TidalId"));
            track->setTempStreamUrl (awkward ("TempStreamUrl"));
            track->setTidalAlbumId (awkward ("m_tidalAlbumId"));
            track->setTidalArtistId (awkward ("m_tidalArtistId"));
            track->setStreamingQuality (awkward ("m_streamingQuality"));
            track->setFileType (awkward ("m_fileType"));
            track->setEqPreset (awkward ("m_eqPreset"));
            track->setLocalImageFile (awkward ("m_localImageFile"));
            track->setLocalThumbImageFile (awkward ("m_localThumbImageFile"));
            track->setArtworkUrl (awkward ("m_artworkUrl"));
            track->setDescription (awkward ("Description"));
            // Far above the largest 32-bit number, 2147483647, so a read through an int would lose
            // part of it.
            track->Timestamp = 1'712'345'678'901LL + i;
            track->TrackIndex = 7 + i;
            track->DiskNumber = 2;
            track->DiscNumber = 3;
            track->SetIndex = 4;
            // Neither 0.1 nor 1.1 has an exact binary form, so a text with too few digits would
            // not give the same double back.
            track->StartPosition = 0.1 + i;
            track->EndPosition = 1234.5678;
            track->m_availableForStreaming = false;
            track->m_libraryLocation = kSourceTidal;
            track->m_containsArtwork = false;
            track->m_duration = 321;
            track->m_sampleRate = 352800;
            track->m_bitDepth = 24;
            track->m_numChannels = 6;
            track->m_isCompilation = true;

            auto metadata = std::make_unique<CKavelMetadata>();
            metadata->setType (5 + i);
            metadata->addPair (new CKavelNameValuePair (awkward ("Name").replace ("&amp;", "+").replace ("&lt;", "+"), "R&B \"live\" 'it'"));
            track->m_metadata.push_back (std::move (metadata));
            list.addTrack (track);
        }

        // Has to come after the loop, when the count is 2. With another value the text written
        // from the read list would differ.
        list.m_scannerOffset = list.getNumTracks(); // a read sets it to the count
    }
};
} // namespace

// Fixes tag names, order and defaults to the character, so a field added, moved or renamed in the
// writer has to change here too. Empty texts keep both tags, flags are 0 or 1, and no selection is
// -1.
TEST (TrackListXmlText, EmptyListWritesItsTwentyNineFieldsAndNoTrack)
{
    CTrackList list;
    const auto expected =
        "<KavelTrackList><m_uuid>" + list.getUuidText() + "</m_uuid><PlaylistId>0</PlaylistId>"
        "<Category></Category><Name></Name><Artist></Artist><ArtistId></ArtistId><Year></Year>"
        "<TidalPlaylistUuid></TidalPlaylistUuid><TidalAlbumId></TidalAlbumId><m_tidalArtistId></m_tidalArtistId>"
        "<TidalETag></TidalETag><m_localImageFile></m_localImageFile><m_localThumbImageFile></m_localThumbImageFile>"
        "<m_artworkUrl></m_artworkUrl><SearchTerm></SearchTerm><Description></Description>"
        "<m_totalNumberOfItems>0</m_totalNumberOfItems><m_lastNumberOfItems>0</m_lastNumberOfItems>"
        "<m_scannerOffset>0</m_scannerOffset><m_duration>0</m_duration><m_numTracks>0</m_numTracks>"
        "<m_available>1</m_available><m_libraryLocation>0</m_libraryLocation><m_isCompilation>0</m_isCompilation>"
        "<m_mqa>0</m_mqa><m_streamingQuality></m_streamingQuality><m_selectedTrack>-1</m_selectedTrack>"
        "<m_labelName></m_labelName><m_releaseDate></m_releaseDate></KavelTrackList>";

    EXPECT_EQ (writeList (list), expected);
}

TEST_F (TrackListXml, FullyPopulatedListSurvivesTheRoundTripWithAnyText)
{
    CTrackList list;
    populate (list);
    const auto text = writeList (list);

    CTrackList read;
    ASSERT_TRUE (read.readXml (text));

    // Every field of the text: writing the list read back gives the same text.
    EXPECT_EQ (writeList (read), text);

    // Equal texts alone would not show a value that the writer had already spoiled, since both
    // would carry the same damage. These checks go back to the original values.
    EXPECT_EQ (read.getUuidText(), list.getUuidText());
    EXPECT_EQ (read.getName(), awkward ("Name"));
    EXPECT_EQ (read.getTidalETag(), list.getTidalETag());
    EXPECT_EQ (read.m_playlistId, 13);
    EXPECT_EQ (read.m_libraryLocation, kSourceQobuz);
    EXPECT_FALSE (read.m_available);
    EXPECT_TRUE (read.getParamSet()->getParamValue (kSelectedTrack)->getValue().equalsWithSameType (1));
    ASSERT_EQ (read.getNumTracks(), 2);

    for (int i = 0; i < 2; ++i)
    {
        const auto& a = *list.getTrack (i);
        const auto& b = *read.getTrack (i);
        EXPECT_EQ (b.getUuidText(), a.getUuidText());
        EXPECT_EQ (b.getFile(), a.getFile());
        EXPECT_EQ (b.getTitle(), awkward ("Title"));
        EXPECT_EQ (b.getFolder(), awkward ("Folder"));
        EXPECT_EQ (b.getEqPreset(), awkward ("m_eqPreset"));
        EXPECT_EQ (b.getFileType(), awkward ("m_fileType"));
        EXPECT_EQ (b.Timestamp, a.Timestamp);
        EXPECT_EQ (b.StartPosition, a.StartPosition) << "full precision";
        EXPECT_EQ (b.EndPosition, 1234.5678);
        EXPECT_EQ (b.m_sampleRate, 352800);
        EXPECT_FALSE (b.m_containsArtwork);
        EXPECT_TRUE (b.m_available) << "the local file exists, the other is a web address";
        ASSERT_EQ (b.m_metadata.size(), 1u);
        EXPECT_EQ (b.m_metadata[0]->getType(), 5 + i);
        EXPECT_EQ (b.m_metadata[0]->getPair (0)->getName(), a.m_metadata[0]->getPair (0)->getName());
        EXPECT_EQ (b.m_metadata[0]->getPair (0)->getValue(), "R&B \"live\" 'it'");
    }
}

// The title is the five characters &amp; and its & is escaped, which gives &amp;amp; in the text.
// One decoding brings back &amp;, a second would leave a bare &. The gain is escaped although a
// read ignores it, because a raw < would break the document.
TEST (TrackListXmlText, EveryTextFieldIsEscapedAndDecodedOnce)
{
    CTrack track;
    track.setTitle ("&amp;");
    track.setMqaGain ("<1&2>");
    track.setFileType ("DSD & \"DFF\"");
    const auto text = writeTrack (track);

    EXPECT_EQ (textOf (text, "Title"), "&amp;amp;");
    EXPECT_EQ (textOf (text, "m_mqaGain"), "&lt;1&amp;2&gt;");
    EXPECT_EQ (textOf (text, "m_fileType"), "DSD &amp; &quot;DFF&quot;");

    CTrack read;
    ASSERT_TRUE (read.readXml ("<KavelTrack>" + text + "</KavelTrack>"));
    EXPECT_EQ (read.getTitle(), "&amp;") << "an entity's own text stays as it was";
    EXPECT_EQ (read.getFileType(), "DSD & \"DFF\"");
    EXPECT_TRUE (read.getMqaGain().isEmpty()) << "MQA gain and peak are not read back";
}

// Bare quotes are allowed in element text, so the unescaped ETag reads the same as an escaped one.
// A position such as 1234.5678 cut to six digits is 1234.57 and is taken as it stands. The uuid in
// the text replaces the list's own.
TEST (TrackListXmlText, TextsWrittenTheOldWayStillRead)
{
    // Plain fields with quotes, escaped titles, a six-digit position.
    const juce::String text =
        "<KavelTrackList><m_uuid>0123456789abcdef0123456789abcdef</m_uuid><PlaylistId>12</PlaylistId>"
        "<Category>c</Category><Name>n</Name><TidalETag>W/\"abc\"</TidalETag>"
        "<m_streamingQuality>HI_RES</m_streamingQuality><m_selectedTrack>0</m_selectedTrack>"
        "<KavelTrack><File>http://example.invalid/a.flac</File><Title>Tom &amp; Jerry</Title>"
        "<Artist>R&amp;B &quot;x&quot;</Artist><StartPosition>1234.57</StartPosition>"
        "<m_fileType>FLAC</m_fileType><m_mqaGain>1.5</m_mqaGain><m_mqaState>0</m_mqaState></KavelTrack>"
        "</KavelTrackList>";
    CTrackList list;
    ASSERT_TRUE (list.readXml (text));
    EXPECT_EQ (list.getUuidText(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ (list.getTidalETag(), "W/\"abc\"");
    EXPECT_EQ (list.getStreamingQuality(), "HI_RES");
    ASSERT_EQ (list.getNumTracks(), 1);
    EXPECT_EQ (list.getTrack (0)->getTitle(), "Tom & Jerry");
    EXPECT_EQ (list.getTrack (0)->getArtist(), "R&B \"x\"");
    EXPECT_EQ (list.getTrack (0)->StartPosition, 1234.57);
}

// The text has as many digits as the double needs, and whole numbers get no .0. With six digits
// 123456.789 would become 123457 and could not be told from the case before it.
TEST (TrackListXmlText, PositionsAreWrittenInFullAndReadBackExactly)
{
    const std::pair<double, const char*> cases[] = {
        { 0.5, "0.5" },
        { 0.0, "0" },
        { 123457.0, "123457" },
        { 123456.789, "123456.789" },
        { 1.0 / 3.0, "0.3333333333333333" },
    };

    for (auto [position, written] : cases)
    {
        CTrack track;
        track.StartPosition = position;
        track.EndPosition = position;
        const auto text = writeTrack (track);
        EXPECT_EQ (textOf (text, "StartPosition"), written);

        CTrack read;
        read.readXml ("<KavelTrack>" + text + "</KavelTrack>");
        EXPECT_EQ (read.StartPosition, position) << written;
        EXPECT_EQ (read.EndPosition, position) << written;
    }
}

// DiscNumber shows the difference, since its default is 1: with no element it becomes -1, with an
// empty one it stays 1. The other defaults are already -1. In " 12abc" the leading space is
// skipped and reading stops at the first letter, which leaves 12.
TEST (TrackListXmlText, MissingNumbersReadMinusOneWhileEmptyOnesKeepTheDefault)
{
    CTrack missing;
    ASSERT_TRUE (missing.readXml (trackElement ("<TrackIndex>5</TrackIndex>")));
    EXPECT_EQ (missing.DiscNumber, -1);
    EXPECT_EQ (missing.DiskNumber, -1);
    EXPECT_EQ (missing.SetIndex, -1);
    EXPECT_EQ (missing.TrackIndex, 5);

    CTrack empty;
    ASSERT_TRUE (empty.readXml (trackElement ("<DiscNumber></DiscNumber><TrackIndex/><SetIndex> 12abc</SetIndex>")));
    EXPECT_EQ (empty.DiscNumber, 1);
    EXPECT_EQ (empty.TrackIndex, -1);
    EXPECT_EQ (empty.SetIndex, 12) << "read like atoi";
}

TEST (TrackListXmlText, TrackWrittenAsMqaReadsBackWithoutIt)
{
    CTrack track;
    track.setFile ("http://example.invalid/mqa");
    track.m_mqa = true;
    track.m_downloadedMqa = true;
    const auto text = writeTrack (track);
    EXPECT_EQ (textOf (text, "m_mqa"), "1");
    EXPECT_EQ (textOf (text, "m_downloadedMqa"), "1");
    EXPECT_EQ (textOf (text, "m_mqaState"), "0");
    EXPECT_EQ (textOf (text, "m_mqaORS"), "0");

    CTrack read;
    // Set beforehand so that the read has to clear the flag; on a fresh track false would prove
    // nothing.
    read.m_mqa = true;
    ASSERT_TRUE (read.readXml ("<KavelTrack>" + text + "</KavelTrack>"));
    EXPECT_FALSE (read.m_mqa);
    EXPECT_FALSE (read.m_downloadedMqa) << "written for the record, not read back";
}

TEST (TrackListXmlText, TrackElementsWithoutFileTitleOrAFileThatIsAFolder)
{
    const auto folder = TestEnvironment::home().getFullPathName();
    const auto missing = TestEnvironment::home().getChildFile ("gone.flac").getFullPathName();

    struct Case
    {
        const char* what;
        juce::String tracks;
        bool ok;
        int count;
    };

    // An element with an empty File, no Title or a folder as its File is passed over and the read
    // goes on. An element with no File at all ends the read and clears the list: in the last case
    // the good track before it goes too, so the count is 0.
    const Case cases[] = {
        { "empty File is skipped", trackElement ({}) + "<KavelTrack><File></File><Title>x</Title></KavelTrack>" + trackElement ({}), true, 2 },
        { "no Title adds nothing", trackElement ({}, true, false) + trackElement ({}), true, 1 },
        { "a folder adds nothing", "<KavelTrack><File>" + folder + "</File><Title>x</Title></KavelTrack>" + trackElement ({}), true, 1 },
        { "no File empties the list", trackElement ({}) + trackElement ({}, false) + trackElement ({}), false, 0 },
    };

    for (const auto& c : cases)
    {
        CTrackList list;
        EXPECT_EQ (list.readXml (listDocument (c.tracks)), c.ok) << c.what;
        EXPECT_EQ (list.getNumTracks(), c.count) << c.what;
        EXPECT_EQ (list.m_scannerOffset, c.ok ? c.count : 0) << c.what;
        EXPECT_EQ (list.getName(), "n") << c.what;
    }

    // A missing local file stays in the list, marked unavailable.
    CTrackList list;
    // setFile on its own refuses an absolute path to a missing file, but a read keeps the track.
    // The 1 stored for m_available is overruled by what is on disk.
    ASSERT_TRUE (list.readXml (listDocument ("<KavelTrack><File>" + missing + "</File><Title>x</Title><m_available>1</m_available></KavelTrack>")));
    ASSERT_EQ (list.getNumTracks(), 1);
    EXPECT_FALSE (list.getTrack (0)->m_available);
}

// The whole document has to be found sound before the list is touched, so a caller can keep using
// the old content after such a failure.
TEST (TrackListXmlText, DamagedDocumentLeavesTheListAsItWas)
{
    CTrackList original;
    original.setName ("Keep me");
    original.addTrack (CTrack::Ptr (new CTrack()));

    CTrackList source;
    source.setName ("Replacement");
    for (int i = 0; i < 3; ++i)
    {
        // Each track needs a file, because a track with an empty File is skipped on reading.
        CTrack::Ptr track (new CTrack());
        track->setFile ("http://example.invalid/" + juce::String (i));
        source.addTrack (track);
    }
    const auto whole = writeList (source);

    // The root's closing tag has 17 characters, so dropping 20 also takes 3 from what stands
    // before it. The renamed root is well formed and is refused for its name alone, which shows
    // that the name is matched whole and not by its beginning.
    const juce::String damaged[] = {
        whole.dropLastCharacters (20),           // cut inside a closing tag
        whole.dropLastCharacters (1),
        whole.substring (0, whole.length() / 2), // truncated inside a field
        whole.upToLastOccurrenceOf ("</KavelTrack>", true, false), // the root never closes
        whole.replace ("KavelTrackList", "KavelTrackLists"),        // another root
        "not xml at all",
        {},
    };

    for (const auto& text : damaged)
    {
        EXPECT_FALSE (original.readXml (text)) << text;
        EXPECT_EQ (original.getName(), "Keep me");
        EXPECT_EQ (original.getNumTracks(), 1);
    }

    // The same list still accepts a good text. Its old track is replaced and not added to, hence 3
    // and not 4.
    ASSERT_TRUE (original.readXml (whole));
    EXPECT_EQ (original.getName(), "Replacement");
    EXPECT_EQ (original.getNumTracks(), 3);
}

// Category is the field left out. The result is false, yet the other fields and both tracks are in
// the list, so a caller must not take false to mean that nothing was read.
TEST (TrackListXmlText, MissingRequiredFieldFailsButReadsTheRest)
{
    CTrackList list;
    EXPECT_FALSE (list.readXml (listDocument (trackElement ({}) + trackElement ({}),
                                              "<PlaylistId>3</PlaylistId><Name>n</Name><Year>1999</Year>"
                                              "<m_scannerOffset>50</m_scannerOffset><m_mqa>1</m_mqa>")));
    EXPECT_EQ (list.m_playlistId, 3);
    EXPECT_EQ (list.getYear(), "1999");
    EXPECT_EQ (list.getNumTracks(), 2);
    EXPECT_EQ (list.m_scannerOffset, 2) << "the stored offset is not read";
    EXPECT_FALSE (list.m_mqa);
}

// The list's own fields are already in when the stop is noticed, so Name or Category is set while
// no track is left.
TEST (TrackListXmlText, CancelledOrQuittingReadLeavesNoTracks)
{
    const auto text = listDocument (trackElement ({}) + trackElement ({}));

    UnstartedThread thread;
    thread.signalThreadShouldExit();
    CTrackList cancelled;
    EXPECT_FALSE (cancelled.readXml (text, -1, &thread));
    EXPECT_EQ (cancelled.getNumTracks(), 0);
    EXPECT_EQ (cancelled.getName(), "n");

    {
        QuittingScope quitting;
        CTrackList list;
        EXPECT_FALSE (list.readXml (text));
        EXPECT_EQ (list.getNumTracks(), 0);
        EXPECT_EQ (list.getCategory(), "c");
    }

    UnstartedThread running;
    CTrackList list;
    EXPECT_TRUE (list.readXml (text, -1, &running));
    EXPECT_EQ (list.getNumTracks(), 2);
}

TEST (TrackListXmlText, PositiveMaxCountReadsThatManyTrackElements)
{
    juce::String tracks;
    for (int i = 0; i < 5; ++i)
        tracks += trackElement ({});

    // A limit of 2 takes two of the five tracks, 9 takes the five there are, and 0 or -1 sets no
    // limit. Stopping at the limit still counts as success. Naming std::pair in the first entry
    // gives the whole list its type.
    for (auto [maxCount, expected] : { std::pair { 2, 2 }, { 1, 1 }, { 9, 5 }, { 0, 5 }, { -1, 5 } })
    {
        CTrackList list;
        EXPECT_TRUE (list.readXml (listDocument (tracks), maxCount));
        EXPECT_EQ (list.getNumTracks(), expected) << maxCount;
    }
}

// Change messages arrive later through the message loop, so the loop has to run after readXml
// returns before the count can rise.
TEST (TrackListXmlText, RestoredSelectionIsBroadcast)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;

    CTrackList list;
    list.addChangeListener (&counter);
    // Empty Category and Name elements count as present, so the read returns true. The selection 4
    // is restored although the list holds no track: it is not checked against the count.
    ASSERT_TRUE (list.readXml (listDocument ({}, "<PlaylistId>1</PlaylistId><Category/><Name/><m_selectedTrack>4</m_selectedTrack>")));
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return counter.count > 0; }, 20000));
    EXPECT_TRUE (list.getParamSet()->getParamValue (kSelectedTrack)->getValue().equalsWithSameType (4));
    list.removeChangeListener (&counter);
}

TEST (TrackListXmlText, EveryListAndTrackWrittenAddsItsShareOfTheSaveProgress)
{
    auto& progress = LibrarySaveProgress::getInstance();
    CTrackList list;
    for (int i = 0; i < 2; ++i)
        list.addTrack (CTrack::Ptr (new CTrack()));

    // Of 4 expected items the list counts as one and its two tracks as one each, so 3 of 4 gives
    // 75 percent. The single track after it makes 4 of 4, and a fifth item leaves the value at
    // 100.
    progress.start (4);
    writeList (list);
    EXPECT_FLOAT_EQ (progress.getPercent(), 75.0f);
    writeTrack (*list.getTrack (0));
    EXPECT_FLOAT_EQ (progress.getPercent(), 100.0f);
    writeTrack (*list.getTrack (0));
    EXPECT_FLOAT_EQ (progress.getPercent(), 100.0f) << "capped";

    progress.start (0);
    writeTrack (*list.getTrack (0));
    EXPECT_FLOAT_EQ (progress.getPercent(), 100.0f) << "nothing to count counts as done";
    progress.start (0);
}
