// The three library files: round trips, corrupt files, versions, the large-file
// load thread and the load order.
#include "tests/library/LibraryTestSupport.h"

#include "app/CAppSettings.h"
#include "library/LibraryTextFile.h"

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
