// Folder import: tags to tracks, filing into the local tree, the scan logs, a
// rescan, and moving files into artist and album folders.
#include "tests/library/LibraryTestSupport.h"

#include "app/CMetadataSet.h"
#include "audio/AudioFormatList.h"
#include "library/NameLinks.h"
#include "library/OFPArtworkManager.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace LibraryTestSupport;

namespace
{
// Has ffmpeg write one second of a 440 Hz stereo tone, in the format that the extension of the
// file names. The result is true only if ffmpeg starts, ends within 60 seconds and exits with 0,
// so callers wrap it in ASSERT_TRUE and the tests need ffmpeg on the machine.
bool makeAudio (const juce::File& file, int rate, const juce::StringArray& tags)
{
    // ffmpeg does not create missing folders for its output, so this has to come first.
    file.getParentDirectory().createDirectory();
    // The arguments stay a list, so a value with spaces such as "title=Song by Ann" reaches ffmpeg
    // whole. "-nostdin" and "-y" keep it from waiting for an answer when the file already exists.
    juce::StringArray args { "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=" + juce::String (rate) + ":duration=1", "-ac", "2" };

    for (auto& tag : tags)
        args.addArray (juce::StringArray { "-metadata", tag });

    if (file.hasFileExtension ("mp3"))
        args.addArray (juce::StringArray { "-c:a", "libmp3lame", "-b:a", "128k" });

    // The output path comes last, because ffmpeg applies the options before a file name to that
    // file.
    args.add (file.getFullPathName());
    juce::ChildProcess process;
    // Stream flags of 0 capture no output. The exit code is read only once the process is known to
    // have ended.
    return process.start (args, 0) && process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

struct LibraryImportTest : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        registerFormatsOnce();
        // Each test starts without this folder. Files of an earlier test would be scanned too and
        // upset the exact counts below.
        folder = TestEnvironment::home().getChildFile ("Music In");
        folder.deleteRecursively();
    }

    static void registerFormatsOnce()
    {
        // The check lets each test's SetUp call this without adding the formats again.
        if (getAudioFormatManager().getNumKnownFormats() == 0)
            registerAudioFormats();
    }

    OFPPlaylistCollection* artist (OFPPlaylistManager& m, const juce::String& name)
    {
        return m.findLocalArtist (name, false);
    }

    juce::File folder;
};
} // namespace

TEST_F (LibraryImportTest, AFolderImportsIntoTheTreeAndARescanRefreshes)
{
    // Neither file has a year tag, so the "2019" expected below can come only from the date that
    // opens the album's name.
    ASSERT_TRUE (makeAudio (folder.getChildFile ("Earth/Live/01.flac"), 44100, { "title=Opening", "artist=Earth", "album=2019/07/23 Live at the Hall", "track=1" }));
    ASSERT_TRUE (makeAudio (folder.getChildFile ("Earth/Live/02.mp3"), 48000, { "title=Closing", "artist=Earth", "album=2019/07/23 Live at the Hall", "track=2" }));

    // Three artists share one album name in one folder, which must give one album under "Various
    // Artists" and not three albums.
    for (auto* name : { "Ann", "Ben", "Cy" })
        ASSERT_TRUE (makeAudio (folder.getChildFile ("Mix/" + juce::String (name) + ".flac"), 44100,
                                { juce::String ("title=Song by ") + name, juce::String ("artist=") + name, "album=Shared Hits" }));

    // Without any tags, the artist "Alpha" and the album "Beta" have to come from the two folder
    // names.
    ASSERT_TRUE (makeAudio (folder.getChildFile ("Alpha/Beta/01.flac"), 44100, {}));
    // The tags are complete, so the rate of 32000 is what keeps this file out of the library.
    ASSERT_TRUE (makeAudio (folder.getChildFile ("Low/slow.flac"), 32000, { "title=Too Slow", "artist=Low" }));
    folder.getChildFile ("notes.txt").replaceWithText ("not audio");

    // Declared before the manager, which gets its address, so that it is destroyed after it.
    OFPArtworkManager artwork;
    OFPPlaylistManager manager;
    manager.setArtworkManager (&artwork);
    juce::String last;
    ASSERT_TRUE (manager.scanFolder (folder.getFullPathName(), last, false, false, false, nullptr));

    auto* tracks = manager.getLocalTracks();
    // Two tracks of Earth, three of the shared album and the untagged one make 6; slow.flac and
    // notes.txt are left out.
    EXPECT_EQ (tracks->getNumTracks(), 6);
    EXPECT_EQ (manager.findTrackByFile (folder.getChildFile ("Low/slow.flac").getFullPathName()), nullptr);

    auto* earth = artist (manager, "Earth");
    ASSERT_NE (earth, nullptr);
    ASSERT_EQ (earth->getTrackLists().size(), 1u);
    // This pointer, like those to the local tracks and the recent list, is read again after the
    // rescan, so the rescan has to keep the same list objects.
    auto* live = earth->getTrackLists().front().get();
    EXPECT_EQ (live->getNumTracks(), 2);
    EXPECT_EQ (live->getTrack (0)->getYear(), "2019");
    EXPECT_EQ (live->getTrack (0)->getAlbumId(), live->getUuidText());
    EXPECT_EQ (live->getTrack (0)->getArtistId(), earth->getUuidText());

    auto* various = artist (manager, "Various Artists");
    ASSERT_NE (various, nullptr);
    ASSERT_EQ (various->getTrackLists().size(), 1u);
    auto* shared = various->getTrackLists().front().get();
    EXPECT_EQ (shared->getName(), "Shared Hits");
    EXPECT_EQ (shared->getNumTracks(), 3);
    // Tracks of a various-artists album carry their own artist's id when one exists.
    EXPECT_EQ (shared->getTrack (0)->getArtistId(), various->getUuidText());

    auto* alpha = artist (manager, "Alpha");
    ASSERT_NE (alpha, nullptr);
    EXPECT_EQ (alpha->getTrackLists().front()->getName(), "Beta");

    // "Live", "Shared Hits" and "Beta", one entry for each album.
    EXPECT_EQ (manager.getLocalAlbums()->getTrackLists().size(), 3u);
    auto* recent = manager.getLocalPlaylists()->findTrackListByKind (kKindRecentlyAdded);
    ASSERT_NE (recent, nullptr);
    EXPECT_EQ (recent->getNumTracks(), 6);

    const auto scanLog = juce::File (OFPPlaylistManager::getScanLogFile()).loadFileAsString();
    const auto skipLog = juce::File (OFPPlaylistManager::getSkipLogFile()).loadFileAsString();
    EXPECT_TRUE (scanLog.startsWith ("Scanning folder" + folder.getFullPathName() + "\n")) << scanLog;
    EXPECT_TRUE (skipLog.contains ("File not supported: " + folder.getChildFile ("notes.txt").getFullPathName())) << skipLog;
    EXPECT_EQ (manager.getStage(), "Complete");
    EXPECT_FALSE (manager.isBusy());

    // A rescan refreshes the copies instead of adding new ones, and puts none
    // of them into "Recently Added" again.
    ASSERT_TRUE (manager.scanFolder (folder.getFullPathName(), last, false, false, false, nullptr));
    EXPECT_EQ (tracks->getNumTracks(), 6);
    EXPECT_EQ (live->getNumTracks(), 2);
    EXPECT_EQ (manager.getLocalAlbums()->getTrackLists().size(), 3u);
    EXPECT_EQ (recent->getNumTracks(), 6);
}

TEST_F (LibraryImportTest, MovingIntoAlbumFoldersStaysInsideAndNeverOverwrites)
{
    OFPPlaylistManager manager;

    // Writes the file's own relative path into it, so that its text still tells which file it was
    // after a move.
    const auto make = [this] (const juce::String& relative, const juce::String& artistName, const juce::String& album) {
        const auto file = folder.getChildFile (relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("audio " + relative);
        CTrack::Ptr track (new CTrack());
        track->setFile (file.getFullPathName());
        track->setArtist (artistName);
        track->setAlbum (album);
        return track;
    };

    // Takes the name that y.flac would get, to force a clash.
    folder.getChildFile ("Earth-Fire/Live").createDirectory();
    folder.getChildFile ("Earth-Fire/Live/y.flac").replaceWithText ("already there");

    // In order: a plain move, a name already taken, tags that would climb out of the folder, a
    // file already in its place, and a file in a disc folder whose artist holds a backslash.
    const std::vector<CTrack::Ptr> tracks {
        make ("x.flac", "Earth/Fire", "Live"),
        make ("y.flac", "Earth/Fire", "Live"),
        make ("z.flac", "../../x", ".."),
        make ("Earth-Fire/Live/w.flac", "Earth/Fire", "Live"),
        make ("Show/Disc1/v.flac", "Earth\\Fire", "Live"),
    };

    juce::String last;
    manager.moveFilesIntoAlbumFolders ({ tracks.begin(), tracks.begin() + 4 }, last, false);
    // With true as the last argument the artist folder is made beside the file's own folder, not
    // inside it: Show/Disc1/v.flac becomes Show/Earth-Fire/Live/v.flac.
    manager.moveFilesIntoAlbumFolders ({ tracks[4] }, last, true);

    EXPECT_EQ (tracks[0]->getFile(), folder.getChildFile ("Earth-Fire/Live/x.flac").getFullPathName());
    // The clash is settled by a number after the name. The next two checks show that the older
    // file kept its text and that the moved one brought its own.
    EXPECT_EQ (tracks[1]->getFile(), folder.getChildFile ("Earth-Fire/Live/y 2.flac").getFullPathName());
    EXPECT_EQ (folder.getChildFile ("Earth-Fire/Live/y.flac").loadFileAsString(), "already there");
    EXPECT_EQ (juce::File (tracks[1]->getFile()).loadFileAsString(), "audio y.flac");
    // Only staying below the music folder is required here; the exact place is left open.
    EXPECT_TRUE (juce::File (tracks[2]->getFile()).isAChildOf (folder));
    EXPECT_TRUE (juce::File (tracks[2]->getFile()).existsAsFile());
    // A file already in its album folder must not get a second Earth-Fire/Live below it.
    EXPECT_EQ (tracks[3]->getFile(), folder.getChildFile ("Earth-Fire/Live/w.flac").getFullPathName());
    EXPECT_EQ (tracks[4]->getFile(), folder.getChildFile ("Show/Earth-Fire/Live/v.flac").getFullPathName());
    EXPECT_EQ (last, folder.getChildFile ("Show/Earth-Fire/Live").getFullPathName());

    // A name left with nothing usable becomes "_", so that a folder name is never empty. In
    // "../../x" the slashes turn into hyphens and the leading dots go, which gives "-..-x". The
    // literal "a\x01" "b" is split because \x takes every hex digit after it and would read
    // "\x01b" as one character.
    const std::pair<const char*, const char*> names[] = {
        { "Earth/Fire", "Earth-Fire" }, { "..", "_" }, { "../../x", "-..-x" }, { "a\x01" "b", "ab" }, { "   ", "_" }, { ".hidden", "hidden" },
    };

    for (auto& [tag, expected] : names)
        EXPECT_EQ (OFPPlaylistManager::makeSafePathComponent (tag), expected) << tag;
}

// A file whose name is not UTF-8 is held through a name link: moving it into its
// album folder moves the file itself, under the link's readable name, and drops
// the link; one whose folder's name is not readable either stays where it is.
TEST_F (LibraryImportTest, MovingANameLinkedFileMovesTheFileItself)
{
    OFPPlaylistManager manager;
    // Paths are built as plain bytes, since a lone \xe9 is not valid UTF-8 and could not be relied
    // on to pass through a juce::String.
    const auto raw = [this] (const std::string& relative) { return folder.getFullPathName().toStdString() + "/" + relative; };
    ASSERT_TRUE (folder.getChildFile ("Loose").createDirectory());
    // Made with mkdir to keep the raw byte in the name. The parent folder exists by now because
    // creating "Loose" made it as well.
    ASSERT_EQ (::mkdir (raw ("Caf\xe9").c_str(), 0755), 0);

    const auto make = [&] (const std::string& relative, const char* hexFolder) {
        auto* out = std::fopen (raw (relative).c_str(), "wb");
        EXPECT_NE (out, nullptr);
        std::fputs ("audio", out);
        std::fclose (out);
        // Both links have the same readable name, so each needs a folder of its own.
        const auto link = NameLinks::getFolder().getChildFile (hexFolder).getChildFile ("caf\u00e9.flac");
        link.getParentDirectory().createDirectory();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // track.
        EXPECT_EQ (::symlink (raw (relative).c_str(), link.getFullPathName().toRawUTF8()), 0);
        CTrack::Ptr track (new CTrack());
        track->setFile (link.getFullPathName());
        track->setArtist ("Earth");
        track->setAlbum ("Live");
        return track;
    };

    const std::vector<CTrack::Ptr> tracks { make ("Loose/caf\xe9.flac", "01"), make ("Caf\xe9/caf\xe9.flac", "02") };
    const auto unreadable = tracks[1]->getFile();
    juce::String last;
    manager.moveFilesIntoAlbumFolders (tracks, last, false);

    // The target lies below the real file's folder, not the link's, and its name has the two UTF-8
    // bytes of the readable form.
    const auto moved = folder.getChildFile ("Loose/Earth/Live").getChildFile (juce::CharPointer_UTF8 ("caf\xc3\xa9.flac"));
    EXPECT_EQ (tracks[0]->getFile(), moved.getFullPathName());
    EXPECT_EQ (moved.loadFileAsString(), "audio");
    // Reading the text would also succeed through a link, so this check shows that the file itself
    // arrived.
    EXPECT_FALSE (moved.isSymbolicLink());
    struct stat info {};
    // lstat looks at the name itself and follows no link; a result other than 0 means the old name
    // is gone.
    EXPECT_NE (::lstat (raw ("Loose/caf\xe9.flac").c_str(), &info), 0) << "the file was copied, not moved";
    EXPECT_FALSE (NameLinks::getFolder().getChildFile ("01").exists()) << "the link is left behind";

    EXPECT_EQ (tracks[1]->getFile(), unreadable);
    EXPECT_EQ (::lstat (raw ("Caf\xe9/caf\xe9.flac").c_str(), &info), 0);
    EXPECT_FALSE (NameLinks::getFolder().getChildFile ("02/Earth").exists()) << "nothing moves inside the link folder";
}

TEST_F (LibraryImportTest, TagMappingFollowsTheFieldRules)
{
    OFPPlaylistManager manager;
    std::vector<std::unique_ptr<CMetadataSet>> sets;

    // The pointers returned stay valid while the vector grows, as growing moves the unique_ptrs
    // and not the sets they own.
    const auto set = [&sets] (std::initializer_list<std::pair<const char*, const char*>> pairs) {
        auto& s = sets.emplace_back (std::make_unique<CMetadataSet>());

        for (auto& [name, value] : pairs)
            s->pairs.push_back (new CNameValuePair (name, juce::String (value)));

        return s.get();
    };

    // Two of the five become tracks, the first and the last. The second falls out for its rate of
    // 32000, the third for its "Recycle Bin" folder in spite of 96000, and the null entry is
    // passed over. The last has no sample rate at all and is still taken.
    const std::vector<CMetadataSet*> results {
        set ({ { "URL", "./a.flac" }, { "Album", "2019/07/23 Live at the Hall" }, { "Year", "0" }, { "Bit Depth", "0" }, { "Sample Rate", "44100" } }),
        set ({ { "URL", "./b.flac" }, { "Album", "2019-07-23 Live" }, { "Year", "1999" }, { "Sample Rate", "32000" } }),
        set ({ { "URL", "./Recycle Bin/c.flac" }, { "Sample Rate", "96000" } }),
        nullptr,
        set ({ { "URL", "./d.flac" }, { "Duration", "42" }, { "Track ID", "7" }, { "DISCNUMBER", "2" } }),
    };

    CTrackList target;
    manager.makeTracksFromMetadata (results, target, false);
    ASSERT_EQ (target.getNumTracks(), 2);
    // A year of "0" counts as none, so the album's date supplies it; a bit depth of "0" likewise
    // ends as 16.
    EXPECT_EQ (target.getTrack (0)->getYear(), "2019");
    EXPECT_EQ (target.getTrack (0)->m_bitDepth, 16);
    EXPECT_EQ (target.getTrack (1)->m_duration, 42);
    // The end position follows from the duration tag when nothing else sets it.
    EXPECT_EQ (target.getTrack (1)->EndPosition, 42.0);
    EXPECT_EQ (target.getTrack (1)->getLibraryNote(), "7");
    EXPECT_EQ (target.getTrack (1)->DiscNumber, 2);
}

// The folder whose scan a quit cut short is reported as interrupted until a scan
// reaches the whole of it: a scan of another folder reports that folder and
// keeps the mark; a scan of the folder holding it (named with a trailing
// separator) clears it, once.
TEST_F (LibraryImportTest, AnInterruptedScanStaysMarkedUntilAScanReachesItsFolder)
{
    // "Part" lies inside the scanned folder and "Other" beside it, so a scan of one does not reach
    // the other.
    const auto part = folder.getChildFile ("Part"), other = TestEnvironment::home().getChildFile ("Other");
    ASSERT_TRUE (makeAudio (part.getChildFile ("01.flac"), 44100, { "title=Left Out" }));
    ASSERT_TRUE (makeAudio (other.getChildFile ("01.flac"), 44100, { "title=Elsewhere" }));

    OFPPlaylistManager manager;
    int cleared = 0;
    manager.setInterruptedScanCleared ([&cleared] { ++cleared; });
    manager.setInterruptedScan (part.getFullPathName());

    OFPPlaylistManager::LocalScanReport report;
    // No scan has run on this manager yet, so the report comes from the mark alone, with nothing
    // found.
    ASSERT_TRUE (manager.getLocalScanReport (report)) << "the cut scan is the last one";
    EXPECT_EQ (report.folder, part.getFullPathName());
    EXPECT_TRUE (report.interrupted);
    EXPECT_FALSE (report.running);
    EXPECT_EQ (report.found, 0);

    struct Step
    {
        juce::String scanned;
        bool interrupted;
        // The total of calls so far, not the calls made in this step.
        int cleared;
    };

    // The first scan misses "Part", so the count stays 0. The second covers it and clears the
    // mark. The third finds no mark left, so the count stays 1.
    const Step steps[] = {
        { other.getFullPathName(), false, 0 },
        { folder.getFullPathName() + "/", false, 1 },
        { part.getFullPathName(), false, 1 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.scanned);
        juce::String last;
        ASSERT_TRUE (manager.scanFolder (step.scanned, last, false, false, false, nullptr));
        ASSERT_TRUE (manager.getLocalScanReport (report));
        EXPECT_EQ (report.folder, step.scanned);
        // False even after the first step, since the report tells of the folder just scanned; that
        // the mark is still kept shows only in the count of calls.
        EXPECT_EQ (report.interrupted, step.interrupted);
        EXPECT_EQ (report.found, 1);
        EXPECT_EQ (cleared, step.cleared);
    }
}
