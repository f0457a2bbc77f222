// The iTunes import: library files as iTunes writes them (generated here), the
// file addresses they hold, the values iTunes adds to a file's own tags, the
// batches, the playlists, files that are no iTunes library, and a stopped import.
#include "tests/library/LibraryTestSupport.h"

#include "app/CAppSettings.h"
#include "app/CMetadataSet.h"
#include "audio/AudioFormatList.h"
#include "library/COFPTrackScannerITunes2.h"
#include "platform/FileChoosers.h"
#include "tests/library/ITunesPlist.h"

#include <future>
#include <map>

using namespace LibraryTestSupport;
using namespace ITunesPlist;

namespace
{
void writeWav (const juce::File& file, double seconds = 0.2)
{
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> buffer (2, (int) (44100 * seconds));
    buffer.clear();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 44100, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

struct ITunesImportTest : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();

        if (getAudioFormatManager().getNumKnownFormats() == 0)
            registerAudioFormats();

        music = TestEnvironment::home().getChildFile ("iTunes Media");
        music.deleteRecursively();
        libraryFile = TestEnvironment::home().getChildFile ("iTunes Music Library.xml");
    }

    void TearDown() override
    {
        FileChoosers::setHandler (nullptr);
        TestEnvironment::resetUserFiles();
    }

    // Imports the library file on this thread, as the import thread would.
    std::unique_ptr<COFPTrackScannerITunes2> importNow (OFPPlaylistManager& manager, const juce::String& plist)
    {
        EXPECT_TRUE (libraryFile.replaceWithText (plist));
        auto importer = std::make_unique<COFPTrackScannerITunes2> (manager, "Scanning iTunes...");
        juce::String error;
        EXPECT_TRUE (importer->loadLibraryXml (libraryFile, error)) << error;
        importer->run();
        return importer;
    }

    static juce::StringArray localFiles (OFPPlaylistManager& manager)
    {
        const juce::ScopedLock lock (manager.getLibraryLock());
        juce::StringArray files;
        auto* tracks = manager.getLocalTracks();

        for (int i = 0; i < tracks->getNumTracks(); ++i)
            files.add (tracks->getTrack (i)->getFile());

        return files;
    }

    static CTrackList* localPlaylist (OFPPlaylistManager& manager, const juce::String& name)
    {
        for (auto& list : manager.getLocalPlaylists()->getTrackLists())
            if (list->getName() == name)
                return list.get();

        return nullptr;
    }

    juce::File music, libraryFile;
};
} // namespace

TEST (ITunesLocation, FileAddressesBecomePathsOnThisSystem)
{
    struct Case
    {
        const char* address;
        const char* path;
    };

    const Case cases[] = {
        { "file://localhost/home/ann/Music/A%20B/01.flac", "/home/ann/Music/A B/01.flac" },
        { "file:///home/ann/Music/01.flac", "/home/ann/Music/01.flac" },
        { "file://localhost/home/ann/Caf%C3%A9/01.flac", "/home/ann/Caf\xc3\xa9/01.flac" },
        { "file://localhost/home/ann/A+B.flac", "/home/ann/A+B.flac" },
        { "file://localhost/home/ann/100%25.flac", "/home/ann/100%.flac" },
        { "file://localhost/home/ann/%2541.flac", "/home/ann/%41.flac" },
        { "file://localhost/C:/Music/01.flac", "/C:/Music/01.flac" },
        { "http://example.org/stream.mp3", "" },
        { "file://localhost/home/ann/Caf%C3/01.flac", "" },
        { "file://localhost/home/ann/%E2", "" },
        { "file://localhost/home/ann/A%00B.flac", "" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (COFPTrackScannerITunes2::decodeLocation (c.address), juce::String::fromUTF8 (c.path)) << c.address;
}

// A library file is read track by track: what files as iTunes and other writers
// lay them out hold between and inside the tracks changes nothing of what is read.
TEST (ITunesLibraryFile, EachTrackIsReadAsTheWholeFileHoldsIt)
{
    const juce::String text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Major Version</key><integer>1</integer>
	<key>Music Folder</key><string>file:///Music/</string>
	<key>Tracks</key>
	<dict>
		<key>1</key>
		<dict>
			<key>Track ID</key><integer>1</integer>
			<key>Name</key><string>&lt;key&gt;Tracks&lt;/key&gt; &amp; more</string>
			<key>Album</key><string>Tracks</string>
			<key>Location</key><string>file:///Music/A%20%26%20B/01.flac</string>
		</dict>
		<!-- a comment between tracks </dict> -->
		<key>2</key>
		<dict/>
		<key>3</key>
		<dict><key>Track ID</key><integer>3</integer><key>Name</key><string><![CDATA[Three </dict> ]]></string><key>Location</key><string>file:///Music/03.flac</string></dict>
	</dict>
	<key>Playlists</key>
	<array>
		<dict><key>Name</key><string>Tracks</string><key>Playlist Items</key><array><dict><key>Track ID</key><integer>3</integer></dict></array></dict>
	</array>
</dict>
</plist>
)";

    ITunesLibraryContents contents;
    juce::String error;
    ASSERT_TRUE (COFPTrackScannerITunes2::parseLibrary (text, "lib", contents, error)) << error;
    EXPECT_EQ (contents.tracksInFile, 3);
    ASSERT_EQ (contents.tracks.size(), 2u);
    EXPECT_EQ (contents.tracks[0].name, "<key>Tracks</key> & more");
    EXPECT_EQ (contents.tracks[0].album, "Tracks");
    EXPECT_EQ (contents.tracks[0].location, "/Music/A & B/01.flac");
    EXPECT_EQ (contents.tracks[1].trackId, "3");
    EXPECT_EQ (contents.tracks[1].name, "Three </dict> ");
    ASSERT_EQ (contents.playlists.size(), 1u);
    EXPECT_EQ (contents.playlists[0].name, "Tracks");
    EXPECT_EQ (contents.playlists[0].trackIds, juce::StringArray ("3"));

    // A track that the framework's reader cannot read fails the whole file.
    const auto damaged = text.replace ("<integer>3</integer><key>Name</key>", "<integer>3</integer><key>Name</key>&bogus;");
    EXPECT_FALSE (COFPTrackScannerITunes2::parseLibrary (damaged, "lib", contents, error));
    EXPECT_TRUE (error.contains ("not valid XML")) << error;
    EXPECT_TRUE (contents.tracks.empty());
}

// Which of the tracks a library lists are read: the local files in every form
// iTunes writes their addresses; streams, protected files and tracks without a
// file never; files that are not there (a Windows path among them) are named in
// the skip log.
TEST_F (ITunesImportTest, LocalFilesAreReadAndTheRestSkippedOrLogged)
{
    const auto spaced = music.getChildFile ("Some Artist/An Album/01 One.wav");
    const auto plain = music.getChildFile ("Plain/02.wav");
    const auto accented = music.getChildFile (juce::String::fromUTF8 ("Caf\xc3\xa9/03.wav"));
    const auto plus = music.getChildFile ("Plus/A+B.wav");
    const auto protectedFile = music.getChildFile ("Protected/04.wav");

    for (const auto& file : { spaced, plain, accented, plus, protectedFile })
        writeWav (file);

    const auto missing = music.getChildFile ("Gone/05.wav");

    std::vector<PlistTrack> tracks = {
        { 1, fileAddress (spaced.getFullPathName()), "One" },
        { 2, fileAddress (plain.getFullPathName(), false), "Two" },
        { 3, fileAddress (accented.getFullPathName()), "Three" },
        { 4, fileAddress (plus.getFullPathName()), "Plus" },
        { 5, fileAddress (missing.getFullPathName()), "Missing" },
        { 6, "file://localhost/C:/Users/ann/Music/06.m4a", "Windows" },
        { 7, "http://radio.example.org/live.mp3", "Stream" },
        { 8, "", "No file" },
        { 9, fileAddress (protectedFile.getFullPathName()), "Bought long ago" },
    };
    tracks.back().kind = "Protected AAC audio file";

    OFPPlaylistManager manager;
    importNow (manager, makePlist (tracks, {}));

    auto files = localFiles (manager);
    files.sort (false);
    juce::StringArray expected { spaced.getFullPathName(), plain.getFullPathName(), accented.getFullPathName(),
                                 plus.getFullPathName() };
    expected.sort (false);
    EXPECT_EQ (files, expected);

    const auto skipped = juce::File (OFPPlaylistManager::getSkipLogFile()).loadFileAsString();
    EXPECT_TRUE (skipped.contains (missing.getFullPathName())) << skipped;
    EXPECT_TRUE (skipped.contains ("/C:/Users/ann/Music/06.m4a")) << skipped;
    EXPECT_FALSE (skipped.contains ("radio.example.org"));
    EXPECT_FALSE (skipped.contains ("Protected"));
}

TEST_F (ITunesImportTest, ITunesValuesFillOnlyWhatTheFilesOwnTagsLack)
{
    ITunesLibraryContents contents;
    juce::String error;
    ASSERT_TRUE (COFPTrackScannerITunes2::parseLibrary (
        makePlist ({ { 1, fileAddress ("/music/Folder Name/01.flac"), "Song", "iTunes Artist", "", "MPEG", 245123, -1 } }, {}),
        "lib", contents, error));
    ASSERT_EQ (contents.tracks.size(), 1u);
    const auto& entry = contents.tracks[0];
    EXPECT_EQ (entry.album, "Folder Name");
    EXPECT_EQ (entry.sampleRate, "44100");
    EXPECT_DOUBLE_EQ (entry.duration.getDoubleValue(), 245.123);

    // A file without artist, duration and rate of its own takes iTunes' values.
    CMetadataSet bare;
    bare.replacePair (new CNameValuePair ("URL", juce::String ("/music/Folder Name/01.flac")));
    COFPTrackScannerITunes2::completeWithITunesValues (bare, entry);
    EXPECT_EQ (bare.find ("Artist")->value, "iTunes Artist");
    EXPECT_EQ (bare.find ("Album")->value, "Folder Name");
    EXPECT_DOUBLE_EQ (bare.find ("Duration")->value.getDoubleValue(), 245.123);
    EXPECT_EQ (bare.find ("Sample Rate")->value, "44100");
    EXPECT_EQ (bare.find ("Track ID")->value, "1");

    // A file read without those tags holds them empty, and its album as
    // "Unknown Album": iTunes' values take their place.
    CMetadataSet untagged;
    untagged.replacePair (new CNameValuePair ("Artist", juce::String()));
    untagged.replacePair (new CNameValuePair ("Album", juce::String ("Unknown Album")));
    COFPTrackScannerITunes2::completeWithITunesValues (untagged, entry);
    EXPECT_EQ (untagged.find ("Artist")->value, "iTunes Artist");
    EXPECT_EQ (untagged.find ("Album")->value, "Folder Name");

    // The file's own tags win.
    CMetadataSet tagged;
    tagged.replacePair (new CNameValuePair ("Artist", juce::String ("File Artist")));
    tagged.replacePair (new CNameValuePair ("Sample Rate", juce::String ("96000")));
    tagged.replacePair (new CNameValuePair ("Track ID", juce::String ("77")));
    COFPTrackScannerITunes2::completeWithITunesValues (tagged, entry);
    EXPECT_EQ (tagged.find ("Artist")->value, "File Artist");
    EXPECT_EQ (tagged.find ("Sample Rate")->value, "96000");
    EXPECT_EQ (tagged.find ("Track ID")->value, "1");
}

// 450 files are read 200, 200 and 50 at a time; the playlists are made of the
// imported tracks, the lists iTunes makes itself are left out, a local playlist
// of the same name is replaced, and a second import leaves one list per name.
TEST_F (ITunesImportTest, BatchesAndPlaylists)
{
    std::vector<PlistTrack> tracks;

    for (int i = 1; i <= 450; ++i)
    {
        const auto file = music.getChildFile ("Bulk/" + juce::String (i).paddedLeft ('0', 3) + ".wav");
        writeWav (file, 0.05);
        tracks.push_back ({ i, fileAddress (file.getFullPathName()), "Song " + juce::String (i), "Bulk Artist", "Bulk" });
    }

    const auto nbsp = juce::String::fromUTF8 ("iTunes\xc2\xa0U");
    const auto curly = juce::String::fromUTF8 ("90\xe2\x80\x99s Music");
    const auto unicodeName = juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x99\xab Mix");
    const std::vector<PlistPlaylist> playlists = {
        { "Music", { 1, 2 } }, { "Genius", { 3 } }, { nbsp, { 4 } }, { curly, { 5 } },
        { "music", { 3, 1 } }, { "Trips", {}, true }, { "Road Trip", { 10, 20, 30 }, false, "Trips" },
        { "Nothing Here", { 9999 } }, { unicodeName, { 7 } },
    };

    OFPPlaylistManager manager;

    {
        const juce::ScopedLock lock (manager.getLibraryLock());
        auto* old = manager.createTrackList (manager.getLocalPlaylists(), "Road Trip", kKindLocalPlaylists);
        old->addTrack (makeTrack ("Old", "Old", "Old"));
    }

    const auto importer = importNow (manager, makePlist (tracks, playlists));
    EXPECT_EQ (importer->getBatchSizes(), (std::vector<int> { 200, 200, 50 }));
    EXPECT_EQ (localFiles (manager).size(), 450);

    const auto check = [&] {
        const juce::ScopedLock lock (manager.getLibraryLock());
        // The special lists, and a folder: the library's playlists hold no
        // folders, and the folder's own playlist comes in as a playlist.
        for (const auto& skipped : { juce::String ("Music"), juce::String ("Genius"), nbsp, curly, juce::String ("Trips") })
            EXPECT_EQ (localPlaylist (manager, skipped), nullptr) << skipped;

        auto* music = localPlaylist (manager, "music");
        ASSERT_NE (music, nullptr);
        ASSERT_EQ (music->getNumTracks(), 2);
        // The files carry no title: each is named after its file.
        EXPECT_EQ (music->getTrack (0)->getTitle(), "003");
        EXPECT_EQ (music->getTrack (1)->getTitle(), "001");

        auto* trip = localPlaylist (manager, "Road Trip");
        ASSERT_NE (trip, nullptr);
        ASSERT_EQ (trip->getNumTracks(), 3);
        EXPECT_EQ (trip->getTrack (2)->getTitle(), "030");
        EXPECT_EQ (trip->m_playlistId, kKindLocalPlaylists);

        // A playlist's tracks lead to their album and artist.
        const CTrackList* bulk = nullptr;
        for (auto& album : manager.getLocalAlbums()->getTrackLists())
            bulk = album->getName() == "Bulk" ? album.get() : bulk;
        ASSERT_NE (bulk, nullptr);
        ASSERT_GT (bulk->getNumTracks(), 0);
        EXPECT_EQ (trip->getTrack (0)->getAlbumId(), bulk->getTrack (0)->getAlbumId());
        EXPECT_EQ (trip->getTrack (0)->getArtistId(), bulk->getTrack (0)->getArtistId());

        auto* nothing = localPlaylist (manager, "Nothing Here");
        ASSERT_NE (nothing, nullptr);
        EXPECT_EQ (nothing->getNumTracks(), 0);

        int roadTrips = 0;
        for (auto& list : manager.getLocalPlaylists()->getTrackLists())
            roadTrips += list->getName() == "Road Trip" ? 1 : 0;
        EXPECT_EQ (roadTrips, 1);
        EXPECT_NE (localPlaylist (manager, unicodeName), nullptr);
    };

    check();
    importNow (manager, makePlist (tracks, playlists));
    check();

    // Non-ASCII names survive the user playlists' file.
    ASSERT_TRUE (manager.saveUserPlaylists());
    OFPPlaylistManager reloaded;
    ASSERT_TRUE (reloaded.loadLibrary ("UserPlaylists", -1));
    const juce::ScopedLock lock (reloaded.getLibraryLock());
    auto* mix = localPlaylist (reloaded, unicodeName);
    ASSERT_NE (mix, nullptr);
    EXPECT_EQ (mix->getNumTracks(), 1);
}

// Only a list of a top-level collection whose name holds "iTunes" (any case) is
// an iTunes list to show; one below the top level is not.
TEST_F (ITunesImportTest, AnITunesListIsShownOnlyFromATopLevelCollection)
{
    OFPPlaylistManager manager;
    EXPECT_FALSE (manager.showITunesList());

    {
        const juce::ScopedLock lock (manager.getLibraryLock());
        manager.createTrackList (manager.getLocalPlaylists(), "iTunes below the top", kKindLocalPlaylists);
        manager.createTrackList (manager.getCollections().front().get(), "Other", 0);
    }

    EXPECT_FALSE (manager.showITunesList());

    {
        const juce::ScopedLock lock (manager.getLibraryLock());
        manager.getCollections().push_back (std::make_unique<OFPPlaylistCollection> (&manager));
        manager.getCollections().back()->Name = "iTunes";
        manager.createTrackList (manager.getCollections().back().get(), "My ITUNES list", 0);
    }

    EXPECT_TRUE (manager.showITunesList());
}

// The browse request of the iTunes list (kind 32) shows it.
TEST_F (ITunesImportTest, TheITunesBrowseRequestShowsTheITunesList)
{
    OFPPlaylistManager manager;
    CTrackList* list = nullptr;
    OFPPlaylistCollection* collection = nullptr;

    {
        const juce::ScopedLock lock (manager.getLibraryLock());
        manager.getCollections().push_back (std::make_unique<OFPPlaylistCollection> (&manager));
        collection = manager.getCollections().back().get();
        collection->Name = "iTunes";
        manager.createTrackList (collection, "Other", 0);
        list = manager.createTrackList (collection, "iTunes Music", 0);
    }

    EXPECT_TRUE (manager.buildTidalBrowseNodes (kKindITunesList, 0, {}));
    EXPECT_EQ (manager.getCurrentLists(), std::vector<CTrackList*> { list });
}

// A file that is no iTunes library is refused before anything changes: the
// reason names the file, the progress is not left busy, the tree and the
// library files are as they were.
TEST_F (ITunesImportTest, AFileThatIsNoITunesLibraryChangesNothing)
{
    const auto good = makePlist ({ { 1, fileAddress ("/nowhere/01.flac"), "One" } }, {});

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> write;
        const char* reason;
    };

    const Case cases[] = {
        { "missing", [] (const juce::File& f) { f.deleteFile(); }, "does not exist" },
        { "empty", [] (const juce::File& f) { f.replaceWithText (""); }, "is empty" },
        { "truncated", [&] (const juce::File& f) { f.replaceWithText (good.substring (0, good.length() / 2)); }, "not valid XML" },
        { "not XML", [] (const juce::File& f) { f.replaceWithText ("Artist,Album\nA,B\n"); }, "not valid XML" },
        { "another kind of XML", [] (const juce::File& f) { f.replaceWithText ("<html><body>Library</body></html>"); }, "no property list" },
        { "binary property list", [] (const juce::File& f) { f.replaceWithData ("bplist00\xd1\x01\x02", 11); }, "binary property list" },
        { "no Tracks", [] (const juce::File& f) { f.replaceWithText ("<plist version=\"1.0\"><dict><key>Playlists</key><array/></dict></plist>"); }, "holds no tracks" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestEnvironment::resetUserFiles();
        OFPPlaylistManager manager;
        populate (manager);
        ASSERT_TRUE (manager.saveLocalLibrary());
        ASSERT_TRUE (manager.saveUserPlaylists());
        const auto localBefore = OFPPlaylistManager::getLibraryFile ("local").loadFileAsString();
        const auto playlistsBefore = OFPPlaylistManager::getLibraryFile ("UserPlaylists").loadFileAsString();
        const auto countBefore = localFiles (manager).size();
        int iTunesBefore = 0;
        if (auto* iTunes = topLevel (manager, "iTunes"))
            iTunesBefore = iTunes->getTrackLists().front()->getNumTracks();

        c.write (libraryFile);
        EXPECT_FALSE (manager.importITunesLibrary (libraryFile));
        EXPECT_TRUE (manager.getStatusText().contains (libraryFile.getFullPathName())) << manager.getStatusText();
        EXPECT_TRUE (manager.getStatusText().contains (c.reason)) << manager.getStatusText();
        EXPECT_FALSE (manager.isBusy());

        EXPECT_EQ (localFiles (manager).size(), countBefore);
        EXPECT_EQ (topLevel (manager, "iTunes")->getTrackLists().front()->getNumTracks(), iTunesBefore);
        EXPECT_EQ (OFPPlaylistManager::getLibraryFile ("local").loadFileAsString(), localBefore);
        EXPECT_EQ (OFPPlaylistManager::getLibraryFile ("UserPlaylists").loadFileAsString(), playlistsBefore);
    }
}

// The import as the web interface's scan starts it, from a request thread: the
// chooser is answered on the message thread, the import runs in the background
// and ends with its tracks filed; a cancelled chooser starts nothing. A stop in
// the middle keeps the batches filed and every filed track in its album.
TEST_F (ITunesImportTest, TheScanRequestStartsItAndAStopKeepsWhatWasFiled)
{
    std::vector<PlistTrack> tracks;

    for (int i = 1; i <= 450; ++i)
    {
        const auto file = music.getChildFile ("Album " + juce::String (i / 50) + "/" + juce::String (i) + ".wav");
        writeWav (file, 0.05);
        tracks.push_back ({ i, fileAddress (file.getFullPathName()), "Song " + juce::String (i), "Artist",
                            "Album " + juce::String (i / 50) });
    }

    ASSERT_TRUE (libraryFile.replaceWithText (makePlist (tracks, {})));
    OFPPlaylistManager manager;

    const auto scanFromRequest = [&] (const juce::String& answer) {
        FileChoosers::setHandler ([answer] (const FileChoosers::Request& request) {
            EXPECT_TRUE (request.title.startsWith ("Choose iTunes Music Library.xml"));
            EXPECT_EQ (request.filePattern, "*.xml");
            return answer;
        });
        auto started = std::async (std::launch::async, [&] { return manager.scanITunesLibrary(); });
        EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
            [&] { return started.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000));
        return started.get();
    };

    EXPECT_FALSE (scanFromRequest ({}));
    EXPECT_EQ (localFiles (manager).size(), 0);

    ASSERT_TRUE (scanFromRequest (libraryFile.getFullPathName()));
    EXPECT_EQ (CAppSettings::getInstance()->getITunesPath(), libraryFile.getFullPathName());

    // Stopped once the first batch is filed. A slow machine may still be reading
    // the next batch when the stop comes: the tracks it had read by then are
    // filed too, and every filed track is in its album.
    // The bounds are generous: under the thread sanitizer on a loaded machine the
    // whole import takes over a minute; a hang still fails.
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return localFiles (manager).size() >= 200; }, 240000));
    manager.stopITunesImport();
    const auto filed = localFiles (manager).size();
    EXPECT_GE (filed, 200);
    EXPECT_LE (filed, 450);

    int inAlbums = 0;
    {
        const juce::ScopedLock lock (manager.getLibraryLock());
        for (auto& album : manager.getLocalAlbums()->getTrackLists())
            inAlbums += album->getNumTracks();
    }
    EXPECT_EQ (inAlbums, filed);

    // Started again, it runs to its end in the background.
    ASSERT_TRUE (scanFromRequest (libraryFile.getFullPathName()));
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return ! manager.isITunesImportRunning() && ! manager.isBusy(); }, 240000));
    EXPECT_GE (localFiles (manager).size(), 450);
}

// A second import of the same library, and a scan of a folder whose music is in
// the library already, put nothing into "Recently Added" again; the import's
// report names each file it did not add, with the reason, like a folder scan's.
TEST_F (ITunesImportTest, ImportingAgainAddsNothingRecentAndTheReportNamesWhatWasNotAdded)
{
    const auto one = music.getChildFile ("Artist/Album/01 One.wav");
    const auto two = music.getChildFile ("Artist/Album/02 Two.wav");
    const auto three = music.getChildFile ("Artist/Album/03 Three.wav");
    for (const auto& file : { one, two, three })
        writeWav (file);

    const auto missing = music.getChildFile ("Artist/Album/04 Gone.wav");
    const auto notMusic = music.getChildFile ("Artist/Album/notes.txt");
    ASSERT_TRUE (notMusic.replaceWithText ("not music"));
    const std::vector<PlistTrack> tracks = {
        { 1, fileAddress (one.getFullPathName()), "One" },       { 2, fileAddress (two.getFullPathName()), "Two" },
        { 3, fileAddress (three.getFullPathName()), "Three" },   { 4, fileAddress (missing.getFullPathName()), "Gone" },
        { 5, fileAddress (notMusic.getFullPathName()), "Notes" },
    };

    OFPPlaylistManager manager;
    const auto recentCount = [&manager] {
        const juce::ScopedLock lock (manager.getLibraryLock());
        return manager.getLocalPlaylists()->findOrCreateTrackList ("Recently Added", kKindRecentlyAdded)->getNumTracks();
    };

    struct Round
    {
        const char* what;
        int added, alreadyInLibrary;
    };
    for (auto round : { Round { "the first import", 3, 0 }, Round { "the same library again", 0, 3 } })
    {
        const auto importer = importNow (manager, makePlist (tracks, { { "Mix", { 1, 2 } } }));
        // Nothing collected from the library file outlives the import: each
        // import's entries were kept, and a second import of a large library
        // kept as much again.
        EXPECT_EQ (importer->getContents().tracks.size(), 0u) << round.what;
        EXPECT_EQ (importer->getContents().playlists.size(), 0u) << round.what;
        EXPECT_EQ (recentCount(), 3) << round.what;
        EXPECT_EQ (localFiles (manager).size(), 3) << round.what;

        OFPPlaylistManager::LocalScanReport report;
        ASSERT_TRUE (manager.getITunesImportReport (report));
        EXPECT_FALSE (report.running);
        EXPECT_EQ (report.folder, libraryFile.getFullPathName());
        EXPECT_EQ (report.found, 5);
        EXPECT_EQ (report.added, round.added) << round.what;
        EXPECT_EQ (report.alreadyInLibrary, round.alreadyInLibrary) << round.what;
        std::map<juce::String, juce::String> notAdded;
        for (auto& file : report.notAdded)
            notAdded[file.path] = file.reason;
        EXPECT_EQ (notAdded.size(), 2u) << round.what;
        EXPECT_EQ (notAdded[missing.getFullPathName()], "file not found");
        EXPECT_EQ (notAdded[notMusic.getFullPathName()], "unsupported format");
    }

    // The folder scanned twice (as "Add a music folder" and "Choose library
    // folder and scan" do): the second time its three tracks are known already.
    OFPPlaylistManager scanned;
    for (int scan = 0; scan < 2; ++scan)
    {
        juce::String last;
        ASSERT_TRUE (scanned.scanFolder (music.getFullPathName(), last, false, false, false, nullptr));
        const juce::ScopedLock lock (scanned.getLibraryLock());
        EXPECT_EQ (scanned.getLocalPlaylists()->findOrCreateTrackList ("Recently Added", kKindRecentlyAdded)->getNumTracks(), 3) << "scan " << scan;
        OFPPlaylistManager::LocalScanReport report;
        ASSERT_TRUE (scanned.getLocalScanReport (report));
        EXPECT_EQ (report.added, scan == 0 ? 3 : 0);
        EXPECT_EQ (report.alreadyInLibrary, scan == 0 ? 0 : 3);
    }
}
