// The three library files: round trips, corrupt files, versions, the large-file
// load thread and the load order.
#include "tests/library/LibraryFixedTree.h"
#include "tests/library/LibraryTestSupport.h"

#include "app/CAppSettings.h"
#include "audio/CKavelMetadata.h"
#include "library/LibraryDocument.h"
#include "library/LibraryTextFile.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace LibraryTestSupport;

namespace
{
struct LibraryFilesTest : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        CAppSettings::getInstance()->setTidalUserName ("listener");
    }

    void TearDown() override { CAppSettings::getInstance()->setTidalUserName (""); }

    static void saveAll (OFPPlaylistManager& m)
    {
        ASSERT_TRUE (m.saveLocalLibrary());
        ASSERT_TRUE (m.saveUserPlaylists());
        ASSERT_TRUE (m.saveTidalLibrary());
    }

    static juce::File file (const char* source) { return OFPPlaylistManager::getLibraryFile (source); }

    static int totalItems (OFPPlaylistManager& m)
    {
        int n = 0;

        for (auto& c : m.getCollections())
            n += c->countItems();

        return n;
    }
};
} // namespace

TEST_F (LibraryFilesTest, APopulatedTreeRoundTripsByteStable)
{
    OFPPlaylistManager first;
    populate (first);
    saveAll (first);

    for (auto* source : { "local", "UserPlaylists", "tidal" })
    {
        const auto bytes = fileBytes (file (source));
        ASSERT_GT (bytes.getSize(), 2u);
        EXPECT_EQ ((uint8_t) bytes[0], 0xff);
        EXPECT_EQ ((uint8_t) bytes[1], 0xfe);
        // U+1F3B5 is stored as the surrogate pair D83C DFB5.
        const char pair[] = { '\x3c', '\xd8', '\xb5', '\xdf' };
        EXPECT_TRUE (std::search ((const char*) bytes.begin(), (const char*) bytes.end(), pair, pair + 4) != (const char*) bytes.end()) << source;
    }

    juce::String localText;
    ASSERT_TRUE (LibraryTextFile::read (file ("local"), localText));
    EXPECT_FALSE (localText.contains ("Local Playlists"));
    EXPECT_FALSE (localText.containsChar ('\n'));
    EXPECT_TRUE (localText.startsWith ("<?xml version=\"1.0\"?><OFPPlaylistManager><XmlVersion>2</XmlVersion>"));

    OFPPlaylistManager second;
    EXPECT_TRUE (second.loadAll());
    EXPECT_EQ (totalItems (second), totalItems (first));

    auto* artist = second.findCollectionByKind (kKindLocalArtists)->getChildren().front().get();
    EXPECT_EQ (artist->Name, trickyText ("Artist"));
    EXPECT_EQ (artist->ArtistId, trickyText ("id"));
    EXPECT_EQ (artist->getDescription(), trickyText ("about"));
    EXPECT_EQ (artist->m_tidalETag1, "\"etag&1\"");
    EXPECT_EQ (artist->m_searchTerm, trickyText ("term"));
    EXPECT_EQ (artist->getSelectedPlaylist(), 2);
    EXPECT_EQ (artist->m_scannerOffset, 1); // one loose track
    EXPECT_EQ (artist->getTrackLists().front()->getTrack (2)->getTitle(), trickyText ("Song 2"));
    EXPECT_EQ (artist->getTrackLists().front()->getTrack (2)->getDescription(), trickyText ("note"));
    EXPECT_EQ (artist->getTrackLists().front()->getName(), trickyText ("Album"));

    auto* music = topLevel (second, "Local Music");
    ASSERT_NE (music, nullptr);
    EXPECT_EQ (music->getChildren().back()->Name, "Local Playlists");
    EXPECT_EQ (music->getChildren().back()->getTrackLists().front()->getName(), trickyText ("Mix"));

    // Paging offsets are taken from the content on reading, so the files are
    // stable from the first save of a loaded tree on.
    saveAll (second);
    const auto before = std::vector<juce::MemoryBlock> { fileBytes (file ("local")), fileBytes (file ("UserPlaylists")), fileBytes (file ("tidal")) };
    OFPPlaylistManager third;
    EXPECT_TRUE (third.loadAll());
    saveAll (third);
    EXPECT_EQ (fileBytes (file ("local")), before[0]);
    EXPECT_EQ (fileBytes (file ("UserPlaylists")), before[1]);
    EXPECT_EQ (fileBytes (file ("tidal")), before[2]);
}

TEST_F (LibraryFilesTest, ACorruptFileLeavesTreeAndFileAsTheyWere)
{
    OFPPlaylistManager manager;
    populate (manager);
    saveAll (manager);
    const auto good = fileBytes (file ("local"));
    juce::String goodText;
    LibraryTextFile::read (file ("local"), goodText);

    const std::vector<std::pair<const char*, std::function<void (const juce::File&)>>> corruptions {
        { "truncated", [&] (const juce::File& f) { f.replaceWithData (good.getData(), good.getSize() / 2); } },
        { "cut inside a closing tag", [&] (const juce::File& f) { LibraryTextFile::writeUtf16 (f, goodText.dropLastCharacters (8).toStdString()); } },
        { "not XML", [] (const juce::File& f) { f.replaceWithText ("\x01\x02 binary junk"); } },
        { "another root", [] (const juce::File& f) { f.replaceWithText ("<OFPArtworkManager><XmlVersion>2</XmlVersion></OFPArtworkManager>"); } },
        { "empty", [] (const juce::File& f) { f.replaceWithText (""); } },
        // Made to hurt the reader: each would exhaust the stack, the memory or
        // the time of a reader that trusted it.
        { "deep nesting", [&] (const juce::File& f) {
             std::string text = "<?xml version=\"1.0\"?><OFPPlaylistManager><XmlVersion>2</XmlVersion>";
             for (int i = 0; i < 200000; ++i) text += "<KavelPlaylistCollection><Name>n</Name>";
             for (int i = 0; i < 200000; ++i) text += "</KavelPlaylistCollection>";
             LibraryTextFile::writeUtf16 (f, text + "</OFPPlaylistManager>"); } },
        // Tracks are walked apart from the rest of the tree, on other threads.
        { "deep nesting inside a track", [&] (const juce::File& f) {
             auto text = goodText.toStdString();
             std::string deep;
             for (int i = 0; i < 300; ++i) deep += "<Deep>";
             for (int i = 0; i < 300; ++i) deep += "</Deep>";
             text.insert (text.find ("<KavelTrack>") + 12, deep);
             LibraryTextFile::writeUtf16 (f, text); } },
        { "huge attribute", [&] (const juce::File& f) {
             auto text = goodText.toStdString();
             text.insert (text.find ("<KavelTrack>") + 11, " File=\"" + std::string (8 << 20, 'a') + "\"");
             LibraryTextFile::writeUtf16 (f, text); } },
        { "entity bomb", [] (const juce::File& f) {
             std::string text = "<?xml version=\"1.0\"?><!DOCTYPE OFPPlaylistManager [<!ENTITY a0 \"lol\">";
             for (int i = 1; i < 10; ++i)
                 text += "<!ENTITY a" + std::to_string (i) + " \"" + [i] { std::string r; for (int k = 0; k < 10; ++k) r += "&a" + std::to_string (i - 1) + ";"; return r; }() + "\">";
             LibraryTextFile::writeUtf16 (f, text + "]><OFPPlaylistManager><XmlVersion>2</XmlVersion><KavelPlaylistCollection><Name>&a9;</Name></KavelPlaylistCollection></OFPPlaylistManager>"); } },
        { "unknown entity", [] (const juce::File& f) {
             LibraryTextFile::writeUtf16 (f, "<?xml version=\"1.0\"?><OFPPlaylistManager><XmlVersion>2</XmlVersion><KavelPlaylistCollection><Name>&nbsp;</Name></KavelPlaylistCollection></OFPPlaylistManager>"); } },
        { "UTF-16 cut inside a character", [&] (const juce::File& f) {
             juce::MemoryBlock odd (good);
             odd.append ("<", 1);
             f.replaceWithData (odd.getData(), odd.getSize()); } },
        { "UTF-16 with a null character", [&] (const juce::File& f) {
             juce::MemoryBlock nul (good);
             static_cast<char*> (nul.getData())[good.getSize() / 2 & ~(size_t) 1] = 0;
             static_cast<char*> (nul.getData())[(good.getSize() / 2 & ~(size_t) 1) + 1] = 0;
             f.replaceWithData (nul.getData(), nul.getSize()); } },
        { "a second document after the first", [&] (const juce::File& f) {
             LibraryTextFile::writeUtf16 (f, goodText.toStdString() + "<OFPPlaylistManager>"); } },
    };

    const auto itemsBefore = totalItems (manager);

    for (auto& [name, corrupt] : corruptions)
    {
        corrupt (file ("local"));
        const auto damaged = fileBytes (file ("local"));

        EXPECT_FALSE (manager.loadLibrary ("local", -1)) << name;
        EXPECT_TRUE (manager.getLastLoadError().isNotEmpty()) << name;
        EXPECT_EQ (totalItems (manager), itemsBefore) << name;
        EXPECT_NE (topLevel (manager, "Local Music"), nullptr) << name;
        // Compared as strings: the framework compares two empty blocks with a
        // null pointer, which the undefined-behaviour checks refuse.
        const auto after = fileBytes (file ("local"));
        EXPECT_EQ (std::string (static_cast<const char*> (after.getData()), after.getSize()),
                   std::string (static_cast<const char*> (damaged.getData()), damaged.getSize())) << name;
    }
}

TEST_F (LibraryFilesTest, VersionsMissingFilesAndBadChildren)
{
    OFPPlaylistManager manager;
    populate (manager);

    // A missing file: true, nothing changes.
    file ("local").deleteFile();
    const auto items = totalItems (manager);
    EXPECT_TRUE (manager.loadLibrary ("local", -1));
    EXPECT_EQ (totalItems (manager), items);

    // Another version is not read, and the trees it would replace go.
    file ("local").replaceWithText ("<?xml version=\"1.0\"?><OFPPlaylistManager><XmlVersion>3</XmlVersion></OFPPlaylistManager>");
    EXPECT_TRUE (manager.loadLibrary ("local", -1));
    EXPECT_EQ (topLevel (manager, "Local Music"), nullptr);
    EXPECT_NE (topLevel (manager, "Tidal"), nullptr);

    // One bad list (no "Name") drops alone; its collection and siblings stay.
    const juce::String good = "<KavelTrackList><PlaylistId>0</PlaylistId><Category></Category><Name>Good</Name></KavelTrackList>";
    const juce::String bad = "<KavelTrackList><PlaylistId>0</PlaylistId><Category></Category></KavelTrackList>";
    const juce::String badChild = "<KavelPlaylistCollection><m_playlistId>0</m_playlistId></KavelPlaylistCollection>";
    file ("local").replaceWithText ("<?xml version=\"1.0\"?><OFPPlaylistManager><XmlVersion>2</XmlVersion>"
                                    "<KavelPlaylistCollection><Name>Local Music</Name><m_playlistId>39</m_playlistId>"
                                    + badChild + good + bad + "</KavelPlaylistCollection></OFPPlaylistManager>");
    EXPECT_TRUE (manager.loadLibrary ("local", -1));
    auto* music = topLevel (manager, "Local Music");
    ASSERT_NE (music, nullptr);
    ASSERT_EQ (music->getTrackLists().size(), 1u);
    EXPECT_EQ (music->getTrackLists().front()->getName(), "Good");
    EXPECT_TRUE (music->getChildren().empty());

    // Without a stored Tidal login the Tidal file is not read.
    CAppSettings::getInstance()->setTidalUserName ("");
    EXPECT_FALSE (manager.loadLibrary ("tidal", -1));
    EXPECT_NE (topLevel (manager, "Tidal"), nullptr);
}

TEST_F (LibraryFilesTest, LoadOrderAndASecondLoadAllReplaces)
{
    {
        OFPPlaylistManager writer;
        populate (writer);
        saveAll (writer);
    }

    OFPPlaylistManager manager;
    ASSERT_TRUE (manager.loadAll());
    const auto items = totalItems (manager);

    auto names = [&manager] {
        juce::StringArray n;

        for (auto& c : manager.getCollections())
            n.add (c->Name);

        return n.joinIntoString (",");
    };

    // The local file's trees in file order, then the Tidal tree; the user file
    // puts "Local Playlists" last into "Local Music".
    EXPECT_EQ (names(), "Local Music,iTunes,Tidal");
    EXPECT_EQ (topLevel (manager, "Local Music")->getChildren().back()->Name, "Local Playlists");

    ASSERT_TRUE (manager.loadAll());
    EXPECT_EQ (names(), "Local Music,iTunes,Tidal");
    EXPECT_EQ (totalItems (manager), items);

    // Reloading the local file alone keeps the playlists, which live in the user file.
    ASSERT_TRUE (manager.loadLibrary ("local", -1));
    EXPECT_EQ (topLevel (manager, "Local Music")->getChildren().back()->Name, "Local Playlists");
    EXPECT_EQ (totalItems (manager), items);
}

TEST_F (LibraryFilesTest, AFileOverTenMegabytesIsReadOnTheLoadThread)
{
    {
        OFPPlaylistManager writer;
        populate (writer);
        writer.saveLocalLibrary();
        ASSERT_LT (file ("local").getSize(), OFPPlaylistManager::kLargeLibraryFileBytes);

        OFPPlaylistManager reader;
        EXPECT_TRUE (reader.loadLibrary ("local", -1));
        EXPECT_EQ (reader.getLoadThreadRuns(), 0);

        auto* tracks = writer.findTrackListByKind (kKindLocalTracks);

        while (tracks->getNumTracks() < 6000)
            tracks->addTrack (makeTrack ("Bulk " + juce::String (tracks->getNumTracks()), "Many", "Copies"));

        ASSERT_TRUE (writer.saveLocalLibrary());
    }

    ASSERT_GT (file ("local").getSize(), OFPPlaylistManager::kLargeLibraryFileBytes);
    OFPPlaylistManager manager;
    EXPECT_TRUE (manager.loadLibrary ("local", -1));
    EXPECT_EQ (manager.getLoadThreadRuns(), 1);
    EXPECT_FALSE (manager.isBusy());
    EXPECT_EQ (manager.findTrackListByKind (kKindLocalTracks)->getNumTracks(), 6000);
}

// A large library, each track in three lists as an import files it, is read on
// several threads: every list keeps its tracks in the file's order, each entry
// its own object, and a load then a save gives the file's bytes again.
TEST_F (LibraryFilesTest, ALargeLibraryReadOnSeveralThreadsKeepsEveryListAndItsOrder)
{
    constexpr int numTracks = 4000;
    const auto music = TestEnvironment::home().getChildFile ("Music");
    music.createDirectory();

    {
        OFPPlaylistManager writer;
        auto* tracks = writer.getLocalTracks();
        auto* album = writer.findOrCreateCollection (writer.getLocalArtists(), "Artist", 0)->findOrCreateTrackList ("Album", 0);
        auto* copy = writer.getLocalAlbums()->findOrCreateTrackList ("Album", 0);

        for (int i = 0; i < numTracks; ++i)
        {
            // Every third file exists: the others read as unavailable.
            auto track = makeTrack ("Song " + juce::String (i), "Artist " + juce::String (i % 7), "Album");
            const auto path = music.getChildFile (juce::String (i) + ".flac");

            if (i % 3 == 0)
                path.create();

            track->setFile (path.getFullPathName());
            album->addTrack (track);
            tracks->insertTrack (0, CTrack::createCopy (track.get()));
            copy->addTrack (CTrack::createCopy (track.get()));
        }

        ASSERT_TRUE (writer.saveLocalLibrary());
    }

    OFPPlaylistManager first;
    ASSERT_TRUE (first.loadLibrary ("local", -1));
    ASSERT_TRUE (first.saveLocalLibrary());
    const auto saved = fileBytes (file ("local"));

    OFPPlaylistManager second;
    ASSERT_TRUE (second.loadLibrary ("local", -1));
    const auto* tracks = second.getLocalTracks();
    const auto* album = second.findCollectionByKind (kKindLocalArtists)->getChildren().front()->getTrackLists().front().get();
    const auto* copy = second.getLocalAlbums()->getTrackLists().front().get();
    ASSERT_EQ (tracks->getNumTracks(), numTracks);
    ASSERT_EQ (album->getNumTracks(), numTracks);
    ASSERT_EQ (copy->getNumTracks(), numTracks);

    for (int i = 0; i < numTracks; ++i)
    {
        const auto title = "Song " + juce::String (i);
        ASSERT_EQ (album->getTrack (i)->getTitle(), title);
        ASSERT_EQ (copy->getTrack (i)->getTitle(), title);
        ASSERT_EQ (tracks->getTrack (numTracks - 1 - i)->getTitle(), title);
        ASSERT_EQ (album->getTrack (i)->getArtist(), "Artist " + juce::String (i % 7));
        ASSERT_EQ (album->getTrack (i)->m_available.load(), i % 3 == 0) << i;
        ASSERT_NE (album->getTrack (i), copy->getTrack (i));
        ASSERT_EQ (album->getTrack (i)->m_uuid, copy->getTrack (i)->m_uuid);
    }

    ASSERT_TRUE (second.saveLocalLibrary());
    EXPECT_EQ (fileBytes (file ("local")), saved);
}

namespace
{
juce::File earlierWritersFile()
{
    return juce::File (ORVANE_SOURCE_DIR).getChildFile ("tests/library/fixtures/OrvanePlaylists.xml");
}

std::string bytesOf (const juce::File& f)
{
    const auto block = fileBytes (f);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}
} // namespace

// The committed file was written by the earlier writer from LibraryFixedTree;
// the current writer must make the same bytes from the same tree, and a load
// of it must give that tree again.
TEST_F (LibraryFilesTest, TheEarlierWritersFileIsWrittenAndReadByteForByte)
{
    const auto earlier = bytesOf (earlierWritersFile());
    ASSERT_GT (earlier.size(), 1000u);

    {
        OFPPlaylistManager writer;
        LibraryFixedTree::build (writer);
        ASSERT_TRUE (writer.saveLocalLibrary());
        EXPECT_TRUE (bytesOf (file ("local")) == earlier) << "the writer's bytes differ from the earlier writer's";
    }

    earlierWritersFile().copyFileTo (file ("local"));
    OFPPlaylistManager reader;
    ASSERT_TRUE (reader.loadLibrary ("local", -1)) << reader.getLastLoadError();

    auto* artist = reader.findCollectionByKind (kKindLocalArtists)->getChildren().front().get();
    EXPECT_EQ (artist->Name, LibraryFixedTree::fixedText ("Artist"));
    EXPECT_EQ (artist->m_tidalETag1, "\"etag&1\"");
    EXPECT_EQ (artist->getSelectedPlaylist(), 1);
    auto* album = artist->getTrackLists().front().get();
    EXPECT_EQ (album->getLabelName(), LibraryFixedTree::fixedText ("label"));
    ASSERT_EQ (album->getNumTracks(), 4);
    auto* track = album->getTrack (0);
    EXPECT_EQ (track->getTitle(), LibraryFixedTree::fixedText ("Song 1"));
    EXPECT_EQ (track->getDescription(), LibraryFixedTree::fixedText ("note"));
    EXPECT_EQ (track->getGenre(), "Rock & Roll");
    EXPECT_EQ (track->getComposer(), "");
    EXPECT_EQ (track->EndPosition, 1.0 / 3.0 + 1);
    EXPECT_EQ (track->m_uuid, LibraryFixedTree::fixedId (101));
    ASSERT_EQ (track->m_metadata.size(), 1u);
    EXPECT_EQ (track->m_metadata[0]->getPair (0)->getValue(), juce::String::fromUTF8 ("label <&> \"q\" \xf0\x9f\x8e\xb5 \x01"));
    EXPECT_TRUE (album->getTrack (2)->m_available.load());
    EXPECT_EQ (album->getTrack (2)->getFile(), "https://example.org/stream/3?a=1&b=2");
    EXPECT_EQ (album->getTrack (1)->getComposer(), "Composer");

    ASSERT_TRUE (reader.saveLocalLibrary());
    EXPECT_TRUE (bytesOf (file ("local")) == earlier) << "a load and a save changed the file";
}

// Texts as the earlier writer stored them (UTF-16 units of the field) and read
// them back: specials escaped, pairs for characters past U+FFFF, control
// characters as they are, line ends read as "\n", white space alone read as
// nothing, and a lone surrogate written as it is and read as U+FFFD.
TEST_F (LibraryFilesTest, TextsAreStoredAndReadAsTheEarlierWriterDid)
{
    struct Case
    {
        juce::String text;
        std::vector<uint16_t> stored;
        juce::String readBack;
    };

    const auto u = [] (const char* utf8) { return juce::String::fromUTF8 (utf8); };
    const std::vector<Case> cases {
        { "a & b", { 'a', ' ', '&', 'a', 'm', 'p', ';', ' ', 'b' }, "a & b" },
        { "<tag>", { '&', 'l', 't', ';', 't', 'a', 'g', '&', 'g', 't', ';' }, "<tag>" },
        { "\"q\" 'a'", { '&', 'q', 'u', 'o', 't', ';', 'q', '&', 'q', 'u', 'o', 't', ';', ' ', '&', 'a', 'p', 'o', 's', ';', 'a', '&', 'a', 'p', 'o', 's', ';' }, "\"q\" 'a'" },
        { u ("\xf0\x9f\x8e\xb5"), { 0xd83c, 0xdfb5 }, u ("\xf0\x9f\x8e\xb5") },
        { u ("\x01\x1f\t"), { 0x01, 0x1f, 0x09 }, u ("\x01\x1f\t") },
        { "line\r\nbreak\rend", { 'l', 'i', 'n', 'e', 0x0d, 0x0a, 'b', 'r', 'e', 'a', 'k', 0x0d, 'e', 'n', 'd' }, "line\nbreak\nend" },
        { "&lt;", { '&', 'a', 'm', 'p', ';', 'l', 't', ';' }, "&lt;" },
        { "", {}, "" },
        { "  ", { ' ', ' ' }, "" },
        { "]]>", { ']', ']', '&', 'g', 't', ';' }, "]]>" },
        { juce::String::charToString (0xd800) + "x", { 0xd800, 'x' }, u ("\xef\xbf\xbdx") },
        { "x" + juce::String::charToString (0xdc00), { 'x', 0xdc00 }, u ("x\xef\xbf\xbd") },
    };

    for (const auto& c : cases)
    {
        {
            OFPPlaylistManager writer;
            auto* music = writer.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
            CTrack::Ptr track (new CTrack());
            track->setFile ("https://example.org/a.flac");
            track->setTitle (c.text);
            music->findOrCreateTrackList ("Local Tracks", kKindLocalTracks)->addTrack (track);
            ASSERT_TRUE (writer.saveLocalLibrary());
        }

        const auto bytes = bytesOf (file ("local"));
        std::u16string units (bytes.size() / 2 - 1, u'\0');
        std::memcpy (units.data(), bytes.data() + 2, units.size() * 2);
        const auto from = units.find (u"<Title>") + 7;
        const auto to = units.find (u"</Title>");
        ASSERT_NE (to, std::u16string::npos);
        EXPECT_EQ (std::vector<uint16_t> (units.begin() + (long) from, units.begin() + (long) to), c.stored) << c.text;

        OFPPlaylistManager reader;
        ASSERT_TRUE (reader.loadLibrary ("local", -1)) << c.text;
        EXPECT_EQ (reader.findTrackListByKind (kKindLocalTracks)->getTrack (0)->getTitle(), c.readBack) << c.text;
    }
}

// A large file is decoded in pieces on several threads: pairs, lone surrogates
// and runs of high surrogates that fall on a piece's edge read as they do when
// the whole text is decoded at once, in either byte order.
TEST_F (LibraryFilesTest, ALargeUtf16FileReadsInPiecesAsItDoesWhole)
{
    // Units past 12 MB, so that pieces of a few megabytes meet every pattern at
    // an edge: a pair, a lone high surrogate, a lone low one, two highs before a
    // low.
    std::vector<uint16_t> units { 'a' };
    const std::vector<std::vector<uint16_t>> patterns { { 0xd83c, 0xdfb5 }, { 0xd800, 'x' }, { 0xdc00 }, { 0xd801, 0xd802, 0xdc03 }, { 'b', 0xe9 } };

    for (size_t i = 0; units.size() < (6u << 20); ++i)
        units.insert (units.end(), patterns[i % patterns.size()].begin(), patterns[i % patterns.size()].end());

    units.push_back (0xd800); // a high surrogate ends the file

    for (const bool littleEndian : { true, false })
    {
        SCOPED_TRACE (littleEndian ? "little-endian" : "big-endian");
        std::string bytes = littleEndian ? "\xff\xfe" : "\xfe\xff";

        for (const auto unit : units)
        {
            const char pair[] = { (char) (littleEndian ? unit & 0xff : unit >> 8), (char) (littleEndian ? unit >> 8 : unit & 0xff) };
            bytes.append (pair, 2);
        }

        const auto f = TestEnvironment::home().getChildFile ("pieces.xml");
        ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));

        juce::String whole;
        ASSERT_TRUE (LibraryTextFile::read (f, whole));
        LibraryTextFile::Utf8Text pieces;
        juce::String error;
        ASSERT_TRUE (LibraryTextFile::readUtf8 (f, pieces, error)) << error;
        const auto expected = whole.toStdString();
        ASSERT_EQ (pieces.size, expected.size());
        EXPECT_TRUE (std::memcmp (pieces.bytes.get(), expected.data(), expected.size()) == 0);
    }
}

namespace
{
// A track with every field its text holds set, each to a value of its own.
CTrack::Ptr trackWithEveryField (int i, const juce::File& music)
{
    const auto n = juce::String (i);
    CTrack::Ptr track (new CTrack());
    // Web addresses keep their stored availability; a few files exist, a few
    // are missing (and read as unavailable).
    const auto file = music.getChildFile (n + ".flac");
    file.create();
    track->setFile (i % 5 < 3 ? file.getFullPathName() : "https://example.org/" + n + ".flac?a=1&b=2");

    if (i % 5 == 2)
        file.deleteFile();

    track->m_available = i % 5 != 2;
    track->setFolder (music.getChildFile ("Folder " + n).getFullPathName());
    track->setTitle (trickyText ("Title " + n));
    track->setArtist (trickyText ("Artist " + juce::String (i % 7)));
    track->setArtistId ("artist-id-" + n);
    track->setAlbum (trickyText ("Album " + juce::String (i / 20)));
    track->setAlbumId ("album-id-" + n);
    track->setAlbumArtist (trickyText ("Album artist " + n));
    track->setComposer ("Composer " + n);
    track->setYear (juce::String (1950 + i % 70));
    track->setGenre ("Genre " + juce::String (i % 3));
    track->setTidalId ("tidal-" + n);
    track->setTempStreamUrl ("https://example.org/stream/" + n);
    track->setTidalAlbumId ("tidal-album-" + n);
    track->setTidalArtistId ("tidal-artist-" + n);
    track->setFileType ("flac");
    track->setStreamingQuality ("HI_RES");
    track->setEqPreset ("Preset " + n);
    track->setDescription (trickyText ("note " + n));
    track->setLocalImageFile ("/covers/" + n + ".jpg");
    track->setLocalThumbImageFile ("/covers/" + n + "-small.jpg");
    track->setArtworkUrl ("https://example.org/art/" + n);
    track->Timestamp = 1700000000000 + i;
    track->TrackIndex = i % 20 + 1;
    track->DiskNumber = 2;
    track->DiscNumber = 3;
    track->SetIndex = i;
    track->m_availableForStreaming = i % 2 == 0;
    track->m_sampleRate = 96000 + i;
    track->m_bitDepth = 24;
    track->m_numChannels = 6;
    track->m_duration = 100 + i;
    track->m_isCompilation = i % 2 == 1;
    track->m_containsArtwork = i % 3 == 0;
    track->StartPosition = i / 7.0;
    track->EndPosition = 1.0 / 3.0 + i;
    track->m_libraryLocation = 1;
    auto metadata = std::make_unique<CKavelMetadata>();
    metadata->setType (4);
    metadata->addPair (new CKavelNameValuePair ("LABEL", "label " + n + " <&> \"q\""));
    track->m_metadata.push_back (std::move (metadata));
    return track;
}
} // namespace

// A track filed in its album, in "Local Tracks" and in the album's copy is one
// element three times over: the load reads it once and copies it whole for the
// others, which must give what reading each gives, every field (the folder and
// the equaliser preset among them). An element with the same id that differs
// anywhere is read on its own.
TEST_F (LibraryFilesTest, ATrackFiledInThreeListsReadsAsEachOfItsElementsReadAlone)
{
    constexpr int numTracks = 600;
    const auto music = TestEnvironment::home().getChildFile ("Music");
    music.createDirectory();

    using Change = std::function<void (CTrack&)>;
    const std::vector<std::pair<const char*, Change>> twins {
        { "folder", [] (CTrack& t) { t.setFolder ("/elsewhere"); } },
        { "equaliser preset", [] (CTrack& t) { t.setEqPreset ("Other preset"); } },
        { "metadata", [] (CTrack& t) { t.m_metadata[0]->getPair (0)->setValue ("other label"); } },
        { "number", [] (CTrack& t) { t.m_sampleRate = 44100; } },
        { "no metadata", [] (CTrack& t) { t.clearMetadata(); } },
    };

    {
        OFPPlaylistManager writer;
        auto* tracks = writer.getLocalTracks();
        auto* artist = writer.findOrCreateCollection (writer.getLocalArtists(), "Artist", 0);
        auto* twinList = artist->findOrCreateTrackList ("Twins", 0);

        for (int i = 0; i < numTracks; ++i)
        {
            const auto track = trackWithEveryField (i, music);
            const auto albumName = "Album " + juce::String (i / 20);
            artist->findOrCreateTrackList (albumName, 0)->addTrack (track);
            tracks->addTrack (track);
            writer.getLocalAlbums()->findOrCreateTrackList (albumName, 0)->addTrack (track);

            if (i < (int) twins.size())
            {
                const auto twin = trackWithEveryField (i, music);
                twin->m_uuid = track->m_uuid;
                twins[(size_t) i].second (*twin);
                twinList->addTrack (twin);
            }
        }

        ASSERT_TRUE (writer.saveLocalLibrary());
    }

    const auto written = bytesOf (file ("local"));

    // The finder pairs each element with the first of its equals and no other.
    {
        LibraryTextFile::Utf8Text text;
        juce::String error;
        ASSERT_TRUE (LibraryTextFile::readUtf8 (file ("local"), text, error)) << error;
        const std::string_view view (text.bytes.get(), text.size);
        const auto same = LibraryDocument::findSameTracks (view);
        ASSERT_EQ (same.size(), (size_t) numTracks * 3 + twins.size());
        std::map<size_t, int> copies;

        for (const auto& s : same)
            if (s.firstEqual != s.offset)
                ++copies[s.firstEqual];

        EXPECT_EQ (copies.size(), (size_t) numTracks);

        for (const auto& [first, count] : copies)
            EXPECT_EQ (count, 2) << view.substr (first, 200);
    }

    OFPPlaylistManager reader;
    ASSERT_TRUE (reader.loadLibrary ("local", -1)) << reader.getLastLoadError();
    auto* artist = reader.findCollectionByKind (kKindLocalArtists)->getChildren().front().get();
    auto* twinList = artist->findTrackListByName ("Twins");
    ASSERT_NE (twinList, nullptr);
    ASSERT_EQ (twinList->getNumTracks(), (int) twins.size());

    for (size_t i = 0; i < twins.size(); ++i)
    {
        SCOPED_TRACE (twins[i].first);
        const auto expected = trackWithEveryField ((int) i, music);
        twins[i].second (*expected);
        expected->m_uuid = twinList->getTrack ((int) i)->m_uuid;
        std::string want, got;
        expected->appendXml (want);
        twinList->getTrack ((int) i)->appendXml (got);
        EXPECT_EQ (got, want);
    }

    // Copies are tracks of their own, with the folder and the preset.
    const auto* album = artist->findTrackListByName ("Album 0");
    const auto* copy = reader.getLocalAlbums()->findTrackListByName ("Album 0");
    ASSERT_NE (album->getTrack (3), copy->getTrack (3));
    EXPECT_EQ (copy->getTrack (3)->getFolder(), music.getChildFile ("Folder 3").getFullPathName());
    EXPECT_EQ (reader.getLocalTracks()->getTrack (3)->getEqPreset(), "Preset 3");
    EXPECT_FALSE (copy->getTrack (2)->m_available.load());
    EXPECT_TRUE (copy->getTrack (1)->m_available.load());

    // Every field of every entry reads back as written (the lists' own
    // counts are set by the load).
    const auto trackTexts = [] (const std::string& bytes) {
        std::vector<std::string> found;
        const std::string_view text (bytes);
        const std::string_view start ("<\0K\0a\0v\0e\0l\0T\0r\0a\0c\0k\0>\0", 24), end ("<\0/\0K\0a\0v\0e\0l\0T\0r\0a\0c\0k\0>\0", 26);

        for (auto at = text.find (start); at != std::string_view::npos; at = text.find (start, at + 2))
            found.emplace_back (text.substr (at, text.find (end, at) - at));

        return found;
    };

    ASSERT_TRUE (reader.saveLocalLibrary());
    const auto before = trackTexts (written), after = trackTexts (bytesOf (file ("local")));
    ASSERT_EQ (before.size(), (size_t) numTracks * 3 + twins.size());
    EXPECT_TRUE (before == after) << "a track read back differs from what was written";
}

// Only a track element whose text alone decides what it parses to is paired
// with its equals: tags with attributes, a track inside a track or an element
// that never closes are left to be read on their own.
TEST (LibraryDocumentTest, OnlyPlainTrackElementsArePairedWithTheirEquals)
{
    const std::string plain = "<KavelTrack><Title>a &amp; b</Title><File>/x.flac</File></KavelTrack>";
    const std::string other = "<KavelTrack><Title>a &amp; c</Title><File>/x.flac</File></KavelTrack>";

    struct Case
    {
        const char* name;
        std::string text;
        std::vector<int> firstOf; // per listed element: the index of its first equal
    };

    const std::vector<Case> cases {
        { "equal elements", "<L>" + plain + plain + "</L><M>" + plain + "</M>", { 0, 0, 0 } },
        { "a byte differs", "<L>" + plain + other + plain + "</L>", { 0, 1, 0 } },
        { "an attribute", "<L>" + plain + "<KavelTrack><Title a=\"x\">a &amp; b</Title><File>/x.flac</File></KavelTrack></L>", { 0 } },
        { "a tag with a space", "<L><KavelTrack><Title >a</Title></KavelTrack>" + plain + "</L>", { 0 } },
        { "a track inside a track", "<L><KavelTrack><KavelTrack><Title>a</Title></KavelTrack></KavelTrack></L>", { 0 } },
        { "a track that never closes", "<L>" + plain + "<KavelTrack><Title>a</Title></L>", { 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto same = LibraryDocument::findSameTracks (c.text);
        ASSERT_EQ (same.size(), c.firstOf.size());

        for (size_t i = 0; i < same.size(); ++i)
            EXPECT_EQ (same[i].firstEqual, same[(size_t) c.firstOf[i]].offset) << i;
    }
}

// A large text is encoded in pieces on several threads and written in order:
// characters of every length that fall on a piece's edge are written as one
// encoding of the whole writes them, whether the text comes whole or in parts.
TEST_F (LibraryFilesTest, ALargeTextIsWrittenInPiecesAsItIsWhole)
{
    // Code points with their UTF-8 and UTF-16 forms; a lone surrogate as the
    // framework's strings hold it. A round of them is 17 bytes, so the pieces'
    // edges fall at every place in a round.
    struct Character
    {
        std::string utf8;
        std::vector<uint16_t> units;
    };

    const std::vector<Character> characters { { "a", { 'a' } },
                                              { "\xc3\xa9", { 0xe9 } },
                                              { "\xe2\x82\xac", { 0x20ac } },
                                              { "\xf0\x9f\x8e\xb5", { 0xd83c, 0xdfb5 } },
                                              { "\xed\xa0\x80", { 0xd800 } },
                                              { "<&>", { '<', '&', '>' } },
                                              { "b", { 'b' } } };
    std::string text;
    std::vector<std::string_view> parts;
    std::vector<uint16_t> expected { 0xfeff };

    for (size_t i = 0; text.size() < (13u << 20); ++i)
    {
        const auto& c = characters[i % characters.size()];
        text += c.utf8;
        expected.insert (expected.end(), c.units.begin(), c.units.end());
    }

    // Parts of whole characters, of many sizes.
    for (size_t at = 0, size = 1; at < text.size(); size = size * 3 % 1000003 + 1)
    {
        auto end = std::min (text.size(), at + size);

        while (end < text.size() && ((unsigned char) text[end] & 0xc0) == 0x80)
            ++end;

        parts.emplace_back (text.data() + at, end - at);
        at = end;
    }

    std::string expectedBytes;

    for (const auto unit : expected)
        expectedBytes += { (char) (unit & 0xff), (char) (unit >> 8) };

    // Written straight to the disk where the file system takes it, and through
    // the system's cache on one that refuses direct writes (memory).
    std::vector<juce::File> folders { TestEnvironment::home() };
    const juce::File memory ("/dev/shm");
    const juce::TemporaryFile inMemory (memory.getChildFile ("orvane-written"));

    if (memory.isDirectory() && inMemory.getFile().createDirectory())
        folders.push_back (inMemory.getFile());

    for (const auto& folder : folders)
    {
        SCOPED_TRACE (folder.getFullPathName());
        const auto f = folder.getChildFile ("written.xml");
        ASSERT_TRUE (LibraryTextFile::writeUtf16 (f, text));
        EXPECT_TRUE (bytesOf (f) == expectedBytes) << "whole";
        ASSERT_TRUE (LibraryTextFile::writeUtf16 (f, parts));
        EXPECT_TRUE (bytesOf (f) == expectedBytes) << "in parts";
        f.deleteFile();
    }
}

// A text made in parts as it is written (as a library's tracks are) is the
// same file as the text written whole, over many rounds of pieces and whatever
// the parts' sizes were guessed to be; each part is made once, and the caller
// hears that all are made before the file replaces the old one. A write asked
// to stop midway leaves the old file.
TEST_F (LibraryFilesTest, ATextMadeInPartsAsItIsWrittenIsTheTextWrittenWhole)
{
    std::vector<std::string> parts;
    std::string whole;

    for (size_t i = 0; whole.size() < (40u << 20); ++i)
    {
        parts.push_back (std::string (i % 97, (char) ('a' + i % 26)) + (i % 3 == 0 ? "\xc3\xa9" : "") + (i % 1000 == 0 ? std::string (5 << 20, 'z') : ""));
        whole += parts.back();
    }

    const auto f = TestEnvironment::home().getChildFile ("made-in-parts.xml");
    ASSERT_TRUE (LibraryTextFile::writeUtf16 (f, whole));
    const auto expected = bytesOf (f);

    for (const auto guess : { (size_t) 1, (size_t) 1000, (size_t) 64 << 20 })
    {
        SCOPED_TRACE ("sizes guessed as " + std::to_string (guess));
        ASSERT_TRUE (f.deleteFile());
        std::unique_ptr<std::atomic<int>[]> made (new std::atomic<int>[parts.size()] {});
        std::atomic<size_t> numMade { 0 };
        size_t madeWhenTold = 0;
        int told = 0;
        const auto caller = std::this_thread::get_id();

        ASSERT_TRUE (LibraryTextFile::writeUtf16 (
            f, parts.size(), [guess] (size_t) { return guess; },
            [&] (size_t i, std::string& out) {
                out += parts[i];
                ++made[i];
                ++numMade;
            },
            [&] {
                ++told;
                madeWhenTold = std::this_thread::get_id() == caller ? numMade.load() : 0;
            },
            {}));

        EXPECT_TRUE (bytesOf (f) == expected);
        EXPECT_EQ (told, 1);
        EXPECT_EQ (madeWhenTold, parts.size());
        EXPECT_TRUE (std::all_of (made.get(), made.get() + parts.size(), [] (const auto& n) { return n.load() == 1; }));
    }

    std::atomic<size_t> numMade { 0 };
    EXPECT_FALSE (LibraryTextFile::writeUtf16 (
        f, parts.size(), [&] (size_t i) { return parts[i].size(); }, [&] (size_t i, std::string& out) { out += parts[i]; ++numMade; }, {},
        [&] { return numMade.load() > parts.size() / 3; }));
    EXPECT_TRUE (bytesOf (f) == expected);
}

// Runs of plain ASCII (read and written many characters at a time) of every
// length up to three blocks, each ended by another character at each place a
// block can end, read and written as the framework's own conversion gives them,
// in either byte order.
TEST_F (LibraryFilesTest, AsciiRunsOfEveryLengthBetweenOtherCharactersReadAndWriteExactly)
{
    const std::vector<std::string> others { "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5", "\x7f" };
    std::string text = "<";

    for (size_t length = 0; length <= 50; ++length)
    {
        for (const auto& other : others)
        {
            for (size_t i = 0; i < length; ++i)
                text += (char) ('!' + (length * 7 + i) % 90);

            text += other;
        }
    }

    const auto asString = juce::String::fromUTF8 (text.data(), (int) text.size());
    const auto utf16 = asString.toUTF16();
    std::string littleEndian = "\xff\xfe", bigEndian = "\xfe\xff";

    for (auto* p = utf16.getAddress(); *p != 0; ++p)
    {
        const auto unit = (uint16_t) *p;
        littleEndian += { (char) (unit & 0xff), (char) (unit >> 8) };
        bigEndian += { (char) (unit >> 8), (char) (unit & 0xff) };
    }

    const auto f = TestEnvironment::home().getChildFile ("ascii-runs.xml");
    ASSERT_TRUE (LibraryTextFile::writeUtf16 (f, text));
    EXPECT_TRUE (bytesOf (f) == littleEndian) << "written";

    for (const auto* bytes : { &littleEndian, &bigEndian })
    {
        SCOPED_TRACE (bytes == &littleEndian ? "little-endian" : "big-endian");
        ASSERT_TRUE (f.replaceWithData (bytes->data(), bytes->size()));
        LibraryTextFile::Utf8Text read;
        juce::String error;
        ASSERT_TRUE (LibraryTextFile::readUtf8 (f, read, error)) << error;
        EXPECT_EQ (std::string (read.bytes.get(), read.size), text);
        juce::String whole;
        ASSERT_TRUE (LibraryTextFile::read (f, whole));
        EXPECT_EQ (whole.toStdString(), text);
    }
}

namespace
{
LibraryTextFile::Utf8Text utf8Of (const std::string& text)
{
    LibraryTextFile::Utf8Text utf8;
    utf8.bytes.reset (new char[text.size() + 1]);
    std::memcpy (utf8.bytes.get(), text.data(), text.size());
    utf8.size = text.size();
    return utf8;
}

// `inside` within that many levels of elements.
std::string nestedIn (int levels, const std::string& inside)
{
    std::string text;

    for (int i = 0; i < levels; ++i)
        text += "<n>";

    text += inside;

    for (int i = 0; i < levels; ++i)
        text += "</n>";

    return text;
}
} // namespace

// A track that is the same text as an earlier one is not walked again for the
// shape checks, but its depth still counts: the same deep track placed deeper
// in the file than its first is refused.
TEST (LibraryDocumentTest, ATrackLikeAnEarlierOneIsRefusedWhereItNestsTooDeep)
{
    std::string track = "<KavelTrack>";

    for (int i = 0; i < LibraryDocument::kMaxDepth - 12; ++i)
        track += "<x>";

    track += "text";

    for (int i = 0; i < LibraryDocument::kMaxDepth - 12; ++i)
        track += "</x>";

    track += "</KavelTrack>";

    for (const auto& [levels, loads] : { std::pair { 4, true }, std::pair { 20, false } })
    {
        const auto text = "<?xml version=\"1.0\"?><OFPPlaylistManager>" + track + nestedIn (levels, track) + "</OFPPlaylistManager>";
        ASSERT_EQ (LibraryDocument::findSameTracks (text).size(), 2u);
        LibraryDocument document;
        juce::String error;
        EXPECT_EQ (document.parse (utf8Of (text), "deep.xml", error), loads) << levels << ": " << error;
        EXPECT_EQ (error.contains ("deeper than"), ! loads) << error;
    }
}

namespace
{
struct ParseOutcome
{
    bool loaded = false;
    juce::String error;
    std::string tree;
    size_t runs = 0;
    size_t standIns = 0;
};

ParseOutcome parseText (const std::string& text, const LibraryParsePlan& plan)
{
    ParseOutcome outcome;
    LibraryDocument document;
    outcome.loaded = document.parse (utf8Of (text), "t.xml", outcome.error, &plan);
    outcome.runs = document.getNumRuns();
    outcome.standIns = document.getNumStandIns();

    if (outcome.loaded)
        outcome.tree = document.describeForTesting (document.getDocumentElement());

    return outcome;
}

void expectSameOutcome (const ParseOutcome& got, const ParseOutcome& expected)
{
    EXPECT_EQ (got.loaded, expected.loaded) << got.error << " / " << expected.error;
    EXPECT_EQ (got.error, expected.error);
    EXPECT_EQ (got.tree, expected.tree);
    EXPECT_EQ (got.tree.find ('!'), std::string::npos);
}
} // namespace

// A text cut into runs of whole elements, parsed on several threads and
// joined, gives the tree a parse of the whole gives, node for node, or the same
// refusal; text whose markup could hide a tag (attributes, comments, sections)
// is parsed whole. The runs' edges are tried at every place of each text.
TEST (LibraryDocumentTest, ATextReadInRunsGivesTheTreeOfTheWhole)
{
    const std::string track = "<KavelTrack><Title>a &amp; b</Title><File>/m/x.flac</File><Year></Year></KavelTrack>";
    struct Case
    {
        const char* name;
        std::string body;
        bool cut; // read in runs where the pieces are small
    };

    const std::vector<Case> cases {
        { "lists of tracks", "<XmlVersion>2</XmlVersion><C><Name>Local</Name><L><Name>x</Name>" + track + track + track + "</L><L>" + track
                                 + "</L></C><C><L></L></C>", true },
        { "text beside the runs", "<L>abc" + track + "def" + track + "g h" + track + "</L>tail", true },
        { "escaped text that reads as a track's tag", "<L><T>&lt;KavelTrack&gt;&lt;/KavelTrack&gt;</T>" + track + "</L>", true },
        { "tracks inside a track", "<L><KavelTrack><Title>o</Title>" + track + track + "</KavelTrack>" + track + "</L>", true },
        { "empty and self-closing elements", "<L><A/><B></B>" + track + "<KavelTrack/><KavelTrack></KavelTrack></L>", true },
        { "white space and line ends", "<L>\r\n  " + track + "\r\n<T>a\r\nb</T>\n" + track + "  </L>\r\n", true },
        { "an attribute that holds tags", "<L a=\"</KavelTrack><KavelTrack>\">" + track + track + "</L>", false },
        { "a comment that holds tags", "<L>" + track + "<!-- </L><KavelTrack> -->" + track + "</L>", false },
        { "a section that holds tags", "<L>" + track + "<T><![CDATA[</KavelTrack><KavelTrack>]]></T>" + track + "</L>", false },
        { "an element that closes another's tag", "<L>" + track + "<KavelTrack><Title>a</File></KavelTrack></L>", true },
        { "a track that never closes", "<L>" + track + "<KavelTrack><Title>a</Title></L>", true },
        { "a closing tag too many", "<L>" + track + "</L></X>" + track, true },
        { "a tag that never ends", "<L>" + track + "<Title a</L>", true },
        { "nesting at the limit", nestedIn (LibraryDocument::kMaxDepth - 1, "t") + track, true },
        { "nesting past the limit", nestedIn (LibraryDocument::kMaxDepth, "t") + track, true },
        { "elements past the limit without text", nestedIn (LibraryDocument::kMaxDepth + 1, "") + track, true },
    };

    const std::string head = "<?xml version=\"1.0\"?><OFPPlaylistManager>";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Whole, with white space around it, without a declaration, cut short.
        for (const auto& text : { head + c.body + "</OFPPlaylistManager>", head + c.body + "</OFPPlaylistManager>" + " \r\n",
                                  "\n  <OFPPlaylistManager>" + c.body + "</OFPPlaylistManager>", head + c.body + "</OFPPlayl",
                                  head + c.body })
        {
            // Every element parsed, as the parser alone reads the text.
            const auto whole = parseText (text, LibraryParsePlan { 1 << 30, 1, 4, false });
            ASSERT_EQ (whole.runs, 0u);
            auto cutSomewhere = false;

            for (const size_t pieceBytes : { size_t (1) << 30, size_t (1), size_t (2), size_t (3), size_t (5), size_t (8), size_t (13),
                                             size_t (40), size_t (97) })
            {
                SCOPED_TRACE (pieceBytes);
                const auto runs = parseText (text, LibraryParsePlan { pieceBytes, 1, 4, true });
                expectSameOutcome (runs, whole);

                cutSomewhere = cutSomewhere || runs.runs > 0;
            }

            if (whole.loaded)
            {
                EXPECT_EQ (cutSomewhere, c.cut);
            }
        }
    }
}

// A track element that is the same text as an earlier one is parsed once, the
// later ones standing for it: read whole or in runs, the tree reads as the
// parser alone gives it (every stand-in described as what it stands for), or
// is refused with the same error, whatever the text around the equal elements
// or inside them; a file whose markup could hide a tag has no stand-ins.
TEST (LibraryDocumentTest, EqualTracksParsedOnceReadAsTheParserAloneReadsThem)
{
    const std::string track = "<KavelTrack><Title>a &amp; b</Title><File>/m/x.flac</File><Year></Year></KavelTrack>";
    const std::string oneCharOff = "<KavelTrack><Title>a &amp; c</Title><File>/m/x.flac</File><Year></Year></KavelTrack>";
    const std::string ownText = "<KavelTrack>lead<Title>a</Title>mid<File>/m/y.flac</File>tail</KavelTrack>";
    const std::string special = "<KavelTrack><Title>&lt;\xc3\xa9&#x1F600;&#10;</Title><File>/m/\xe2\x82\xac.flac</File></KavelTrack>";
    const std::string broken = "<KavelTrack><Title>a</File></KavelTrack>";

    struct Case
    {
        const char* name;
        std::string body;
        size_t standIns; // read whole
    };

    const std::vector<Case> cases {
        { "equal tracks in lists", "<L>" + track + track + "</L><L>" + track + "</L>", 2 },
        { "a track that differs by one character", "<L>" + track + oneCharOff + track + oneCharOff + "</L>", 2 },
        { "text and white space beside equal tracks", "<L>abc" + track + "def" + track + "\r\n  " + track + "  g</L>", 2 },
        { "an equal track in a collection, beside lists", "<C><L>" + track + "</L>" + track + "</C>" + track, 2 },
        { "equal tracks with text of their own", "<L>" + ownText + ownText + "</L>" + ownText, 2 },
        { "equal tracks of escapes and other characters", "<L>" + special + special + "</L>", 1 },
        { "equal empty tracks", "<L><KavelTrack></KavelTrack><KavelTrack></KavelTrack><KavelTrack/></L>", 1 },
        { "the first inside a track that is not plain", "<L><KavelTrack><Title>o</Title>" + track + "</KavelTrack>" + track + "</L>", 1 },
        { "equal tracks that do not parse", "<L>" + track + broken + track + broken + "</L>", 0 },
        { "equal tracks in a file with an attribute", "<L a=\"1\">" + track + track + "</L>", 0 },
        { "equal tracks in a file with a comment", "<L><!-- c -->" + track + track + "</L>", 0 },
        { "an equal track deeper than its first", track + nestedIn (LibraryDocument::kMaxDepth - 6, track), 1 },
    };

    const std::string head = "<?xml version=\"1.0\"?><OFPPlaylistManager>";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (const auto& text : { head + c.body + "</OFPPlaylistManager>", head + c.body + "</OFPPlayl" })
        {
            const auto alone = parseText (text, LibraryParsePlan { 1 << 30, 1, 4, false });
            ASSERT_EQ (alone.runs, 0u);

            const auto whole = parseText (text, LibraryParsePlan { 1 << 30, 1, 4, true });
            expectSameOutcome (whole, alone);

            if (alone.loaded)
            {
                EXPECT_EQ (whole.standIns, c.standIns);
            }

            for (const size_t pieceBytes : { 1, 7, 40, 97, 150 })
            {
                SCOPED_TRACE (pieceBytes);
                expectSameOutcome (parseText (text, LibraryParsePlan { pieceBytes, 1, 4, true }), alone);
            }
        }
    }
}

// The library's readers read what a stand-in stands for: tracks filed in
// lists and straight in a collection load and save as they do with every
// element parsed.
TEST_F (LibraryFilesTest, ALibraryWithStandInsLoadsAsEveryElementParsed)
{
    {
        OFPPlaylistManager first;
        populate (first);
        auto* artist = first.getLocalArtists()->getChildren().front().get();
        const auto* album = artist->getTrackLists().front().get();
        artist->getTracks().push_back (album->getTrack (1));
        artist->getTracks().push_back (album->getTrack (1));
        saveAll (first);
    }

    const auto loadAndSave = [this] (const LibraryParsePlan& plan, bool standIns) {
        LibraryDocument document;
        juce::String error;
        LibraryTextFile::Utf8Text utf8;
        EXPECT_TRUE (LibraryTextFile::readUtf8 (file ("local"), utf8, error) && document.parse (std::move (utf8), "local", error, &plan)) << error;
        EXPECT_EQ (document.getNumStandIns() > 0, standIns);

        LibraryDocument::setPlanForTesting (&plan);
        OFPPlaylistManager manager;
        const auto loaded = manager.loadLibrary ("local", -1);
        LibraryDocument::setPlanForTesting (nullptr);
        EXPECT_TRUE (loaded) << manager.getLastLoadError();
        EXPECT_EQ (manager.getLocalArtists()->getChildren().front()->getTracks().size(), 3u);
        EXPECT_TRUE (manager.saveLocalLibrary());
        return bytesOf (file ("local"));
    };

    const auto parsedAlone = loadAndSave ({ size_t (1) << 40, 1, 4, false }, false);
    EXPECT_TRUE (loadAndSave ({ size_t (1) << 40, 1, 4, true }, true) == parsedAlone);
    EXPECT_TRUE (loadAndSave ({ 2048, 1, 4, true }, true) == parsedAlone);
}

// A library file read in runs loads to the tree a whole reading gives: each
// saved again, they are the same file, byte for byte.
TEST_F (LibraryFilesTest, ALibraryReadInRunsSavesTheSameFile)
{
    {
        OFPPlaylistManager first;
        populate (first);
        saveAll (first);
    }

    const LibraryParsePlan plan { 64, 1, 4 };

    {
        LibraryDocument document;
        juce::String error;
        ASSERT_TRUE (document.load (file ("local"), error)) << error;
        EXPECT_EQ (document.getNumRuns(), 0u);
        EXPECT_GT (document.getNumStandIns(), 0u);
        const auto tree = document.describeForTesting (document.getDocumentElement());
        LibraryTextFile::Utf8Text utf8;

        // Runs that cut through every track, runs that hold whole tracks (and
        // their stand-ins), the text whole with every element parsed.
        for (const auto& [other, runs, standIns] : { std::tuple { plan, true, false }, std::tuple { LibraryParsePlan { 2048, 1, 4 }, true, true },
                                                     std::tuple { LibraryParsePlan { size_t (1) << 40, 1, 4, false }, false, false } })
        {
            ASSERT_TRUE (LibraryTextFile::readUtf8 (file ("local"), utf8, error));
            ASSERT_TRUE (document.parse (std::move (utf8), "local", error, &other)) << error;
            EXPECT_EQ (document.getNumRuns() > 1u, runs);
            EXPECT_EQ (document.getNumStandIns() > 0u, standIns);
            EXPECT_EQ (document.describeForTesting (document.getDocumentElement()), tree);
        }
    }

    const auto loadAndSave = [] (const LibraryParsePlan* withPlan) {
        LibraryDocument::setPlanForTesting (withPlan);
        OFPPlaylistManager manager;
        const auto loaded = manager.loadLibrary ("local", -1);
        LibraryDocument::setPlanForTesting (nullptr);
        EXPECT_TRUE (loaded) << manager.getLastLoadError();
        EXPECT_GT (totalItems (manager), 10);
        EXPECT_TRUE (manager.saveLocalLibrary());
        return bytesOf (file ("local"));
    };

    const LibraryParsePlan everyElement { size_t (1) << 40, 1, 4, false };
    const LibraryParsePlan wholeTracks { 2048, 1, 4 };
    const auto whole = loadAndSave (&everyElement);
    EXPECT_TRUE (loadAndSave (nullptr) == whole);
    EXPECT_TRUE (loadAndSave (&plan) == whole);
    EXPECT_TRUE (loadAndSave (&wholeTracks) == whole);
    EXPECT_TRUE (loadAndSave (&plan) == whole);
}
