// The tree a folder import leaves: the order of "Local Tracks", the album lists,
// "Local Albums" and "Recently Added", every track's ids and pictures, and the
// artwork files written on the way, against the tree the earlier per-track filing
// left for the same tag sets (tests/library/fixtures/folder-import-tree.txt).
//
// The tag sets are made here in a fixed order (a folder's listing order depends
// on the file system), fed to the filing in the scan's batches of 200, and point
// at real files: covers beside the tracks, embedded pictures large enough to get
// a thumbnail, tracks without any picture, a compilation, tracks whose artist
// comes from their folder, rejected files, and a second scan of one album.
#include "tests/library/LibraryTestSupport.h"

#include "app/CMetadataSet.h"
#include "audio/AudioFormatList.h"
#include "audio/KavelLocalFileScanner.h"
#include "library/OFPArtworkManager.h"

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/tag.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

using namespace LibraryTestSupport;

namespace
{
juce::uint64 fnv1a (const juce::MemoryBlock& data)
{
    juce::uint64 hash = 14695981039346656037ull;

    for (size_t i = 0; i < data.getSize(); ++i)
        hash = (hash ^ (juce::uint8) data[i]) * 1099511628211ull;

    return hash;
}

juce::MemoryBlock jpegOf (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics (image).fillAll (colour);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

struct TagSets
{
    juce::File root;
    std::vector<std::unique_ptr<CMetadataSet>> sets;

    // A file of the fixture and its tag set; the audio file exists (the
    // artwork look-ups ask for it) and "TIME" is its real modification time.
    CMetadataSet& add (const juce::String& relative, std::initializer_list<std::pair<const char*, juce::String>> pairs,
                       const juce::MemoryBlock* picture = nullptr, int rate = 44100)
    {
        const auto file = root.getChildFile (relative);
        file.getParentDirectory().createDirectory();

        if (! file.existsAsFile())
            file.replaceWithText ("not really audio");

        auto& set = *sets.emplace_back (std::make_unique<CMetadataSet>());
        set.pairs.push_back (new CNameValuePair ("URL", file.getFullPathName()));
        set.pairs.push_back (new CNameValuePair ("TIME", juce::String (file.getLastModificationTime().toMilliseconds())));

        for (auto& [name, value] : pairs)
            set.pairs.push_back (new CNameValuePair (name, value));

        if (picture != nullptr)
        {
            auto* image = new CNameValuePair ("Image0", juce::String());
            image->data.assign ((const unsigned char*) picture->getData(), (const unsigned char*) picture->getData() + picture->getSize());
            set.pairs.push_back (image);
        }

        set.pairs.push_back (new CNameValuePair ("Sample Rate", juce::String (rate)));
        set.pairs.push_back (new CNameValuePair ("Duration", juce::String (100 + (int) sets.size())));
        return set;
    }

    std::vector<CMetadataSet*> range (size_t from, size_t to) const
    {
        std::vector<CMetadataSet*> out;

        for (auto i = from; i < std::min (to, sets.size()); ++i)
            out.push_back (sets[i].get());

        return out;
    }
};

// What the folder scan does with its batches: each batch becomes tracks and
// goes into "Local Tracks"; at the end every track is filed.
void fileInBatches (OFPPlaylistManager& manager, const std::vector<CMetadataSet*>& sets)
{
    std::vector<CTrack::Ptr> all;

    for (size_t start = 0; start < sets.size(); start += 200)
    {
        CTrackList batch;
        manager.makeTracksFromMetadata ({ sets.begin() + (long) start, sets.begin() + (long) std::min (start + 200, sets.size()) },
                                        batch, true);
        std::vector<CTrack::Ptr> tracks (batch.getTrackVector().begin(), batch.getTrackVector().end());
        manager.addToLocalTracks (tracks);
        all.insert (all.end(), tracks.begin(), tracks.end());
    }

    manager.fileNewTracks (all);
}

// The tree as text: paths are relative to the fixture's folder or the artwork
// folder ("art/") or start with "~" for the test's home; ids are named
// by the node that holds them, and an entry of a list other than "Local
// Tracks" is written out only where it differs from that track's entry there.
struct TreeText
{
    OFPPlaylistManager& manager;
    juce::String home, artworkFolder;
    std::map<juce::String, juce::String> nodeOfId, entryOfFile;

    juce::String path (const juce::String& p) const
    {
        return p.replace (artworkFolder + "/", "art/").replace (home + "/Music In/", "").replace (home, "~");
    }

    juce::String named (const juce::String& id) const
    {
        const auto found = nodeOfId.find (id);
        return id.isEmpty() ? juce::String ("-") : found != nodeOfId.end() ? found->second : juce::String ("?");
    }

    juce::String entry (const CTrack& t) const
    {
        return path (t.getFile()) + " | " + t.getTitle() + " | " + t.getArtist() + " | " + t.getAlbumArtist() + " | " + t.getAlbum()
             + " | " + t.getYear() + " | " + juce::String (t.TrackIndex) + "/" + juce::String (t.DiscNumber) + " | "
             + path (t.getLocalImageFile()) + " | " + path (t.getLocalThumbImageFile()) + " | " + (t.m_containsArtwork ? "art" : "no art")
             + " | " + juce::String (t.m_duration) + " | " + named (t.getArtistId()) + " | " + named (t.getAlbumId());
    }

    juce::String listHead (const CTrackList& list) const
    {
        return "list " + list.getName() + " | " + list.getArtist() + " | " + named (list.getArtistId()) + " | " + list.getYear()
             + " | " + (list.m_isCompilation ? "compilation" : "-") + " | " + juce::String (list.m_numTracks) + " | "
             + juce::String (list.m_duration) + " | " + path (list.getLocalImageFile()) + " | " + path (list.getLocalThumbImageFile())
             + " | " + named (list.getUuidText()) + "\n";
    }

    juce::String entries (const CTrackList& list) const
    {
        juce::String out;

        for (auto& t : list.getTrackVector())
        {
            const auto line = entry (*t);
            const auto known = entryOfFile.find (t->getFile());
            out << "  " << (known != entryOfFile.end() && known->second == line ? path (t->getFile()) : line) << "\n";
        }

        return out;
    }

    juce::String text()
    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        auto* artists = manager.getLocalArtists();

        for (auto& artist : artists->getChildren())
        {
            nodeOfId[artist->getUuidText()] = "artist " + artist->Name;

            for (auto& album : artist->getTrackLists())
                nodeOfId[album->getUuidText()] = "album " + album->getName() + " of " + artist->Name;
        }

        auto* tracks = manager.getLocalTracks();
        juce::String out;
        out << listHead (*tracks);

        for (auto& t : tracks->getTrackVector())
        {
            entryOfFile.emplace (t->getFile(), entry (*t));
            out << "  " << entry (*t) << "\n";
        }

        for (auto& artist : artists->getChildren())
        {
            out << "artist " << artist->Name << " | " << path (artist->getLocalImageFile()) << " | "
                << path (artist->getLocalThumbImageFile()) << "\n";

            for (auto& album : artist->getTrackLists())
                out << listHead (*album) << entries (*album);
        }

        for (auto& album : manager.getLocalAlbums()->getTrackLists())
            out << "local albums: " << listHead (*album) << entries (*album);

        for (auto& list : manager.getLocalPlaylists()->getTrackLists())
            out << "playlist: " << listHead (*list) << entries (*list);

        out << "current list " << (manager.getCurrentListId() == manager.getLocalPlaylists()->findTrackListByKind (kKindRecentlyAdded)->getUuidText()
                                       ? "Recently Added"
                                       : "other")
            << "\n";

        // Every file the filing wrote.
        auto written = OFPArtworkManager::getArtworkFolder ("local").findChildFiles (juce::File::findFiles, true, "*");
        written.sort();

        for (auto& file : written)
        {
            juce::MemoryBlock data;
            file.loadFileAsData (data);
            out << "file " << path (file.getFullPathName()) << " " << juce::String ((juce::int64) data.getSize()) << " "
                << juce::String::toHexString ((juce::int64) fnv1a (data)) << "\n";
        }

        return out;
    }
};

juce::File expectedTreeFile()
{
    return juce::File (ORVANE_SOURCE_DIR).getChildFile ("tests/library/fixtures/folder-import-tree.txt");
}
} // namespace

TEST (LibraryImportTree, FilingGivesTheTreeThePerTrackFilingGave)
{
    TestEnvironment::resetUserFiles();
    const auto home = TestEnvironment::home();
    TagSets fixture { home.getChildFile ("Music In"), {} };
    fixture.root.deleteRecursively();

    const auto coverA = jpegOf (64, 64, juce::Colours::teal), coverB = jpegOf (48, 48, juce::Colours::orange);
    const auto embedded = jpegOf (640, 640, juce::Colours::red), embeddedSmall = jpegOf (200, 200, juce::Colours::blue);
    const auto embeddedLater = jpegOf (800, 400, juce::Colours::green);
    fixture.root.getChildFile ("Earth/Live/cover.jpg").create();
    fixture.root.getChildFile ("Earth/Live/cover.jpg").replaceWithData (coverA.getData(), coverA.getSize());
    fixture.root.getChildFile ("Water/Folder/folder.jpg").create();
    fixture.root.getChildFile ("Water/Folder/folder.jpg").replaceWithData (coverB.getData(), coverB.getSize());
    fixture.root.getChildFile ("Water/Folder/a-back.jpg").replaceWithData (coverA.getData(), coverA.getSize());
    fixture.root.getChildFile ("Earth/Late/x front.jpg").create();
    fixture.root.getChildFile ("Earth/Late/x front.jpg").replaceWithData (coverB.getData(), coverB.getSize());

    const juce::StringArray titles { "Song 2", "song 10", "Song 02", "Song  3", " Song 3", "Intro", "intro", "Zeta", juce::String::fromUTF8 ("\xc3\x84-Side"),
                                     "Song 1", "10 Years", "9 Lives", "_under", "Song 2", "Coda (Live)", "Coda", "song 2b" };
    const auto title = [&titles] (int i, const char* album) { return titles[i % titles.size()] + (i >= titles.size() ? " " + juce::String (album) : ""); };

    // A cover beside the files, titles that sort in natural order with ties.
    for (int i = 0; i < 30; ++i)
        fixture.add ("Earth/Live/" + juce::String (i) + ".flac", { { "Title", title (i, "Live") }, { "Artist", "Earth" }, { "Album", "2019/07/23 Live" }, { "Track Number", juce::String (30 - i) } });

    // No picture at all.
    for (int i = 0; i < 25; ++i)
        fixture.add ("Earth/Studio/" + juce::String (i) + ".flac", { { "Title", title (i + 3, "Studio") }, { "Artist", "Earth" }, { "Album", "Studio" }, { "Year", "2001" } });

    // A compilation: every track its own artist, some with the album's artist.
    for (int i = 0; i < 20; ++i)
        fixture.add ("Mix/Hits/" + juce::String (i) + ".flac", { { "Title", "Hit " + juce::String (i % 7) }, { "Artist", i % 3 == 0 ? "Earth" : "Guest " + juce::String (i % 4) },
                                                                  { "Album", "Shared Hits" }, { "Compilation", "1" } });

    // A folder cover found by its second pattern, disc and track numbers with "Track ID".
    for (int i = 0; i < 25; ++i)
        fixture.add ("Water/Folder/" + juce::String (i) + ".flac", { { "Title", title (i + 7, "Folder") }, { "Artist", "Water" }, { "Album", "Folder" }, { "Track Number", juce::String (i % 12) },
                                                                     { "DISCNUMBER", juce::String (i / 12 + 1) }, { "Track ID", juce::String (1000 + i) } });

    // No artist: the folder gives artist and album.
    for (int i = 0; i < 6; ++i)
        fixture.add ("Alpha/Beta/" + juce::String (i) + ".flac", { { "Title", "Untitled " + juce::String (i) }, { "Album", "Unknown Album" }, { "Folder", "Alpha/Beta/" + juce::String (i) + ".flac" } });

    // Not added: below 44.1 kHz and in the trash.
    fixture.add ("Low/slow.flac", { { "Title", "Slow" }, { "Artist", "Low" }, { "Album", "Low" } }, nullptr, 32000);
    fixture.add ("Recycle Bin/gone.flac", { { "Title", "Gone" }, { "Artist", "Low" }, { "Album", "Low" } });

    // Small embedded pictures (no own thumbnail), then more plain tracks, so that
    // the look-up of "Recently Added" passes over tracks without pictures.
    for (int i = 0; i < 10; ++i)
        fixture.add ("Sky/Small/" + juce::String (i) + ".flac", { { "Title", "Cloud " + juce::String (i) }, { "Artist", "Sky" }, { "Album", "Small" } }, &embeddedSmall);

    for (int i = 0; i < 50; ++i)
        fixture.add ("Wind/Numbers/" + juce::String (i) + ".flac", { { "Title", "Track " + juce::String (i % 40) }, { "Artist", "Wind" }, { "Album", "Numbers" } });

    // A cover found by the last pattern.
    for (int i = 0; i < 30; ++i)
        fixture.add ("Earth/Late/" + juce::String (i) + ".flac", { { "Title", title (i + 11, "Late") }, { "Artist", "Earth" }, { "Album", "Late" } });

    // One embedded picture for the whole album, large enough for a thumbnail;
    // the batch boundary falls in this album.
    for (int i = 0; i < 20; ++i)
        fixture.add ("Fire/Embedded/" + juce::String (i) + ".flac", { { "Title", "Flame " + juce::String (i) }, { "Artist", "Fire" }, { "ALBUMARTIST", "Fire Band" }, { "Album", "Embedded" } },
                     &embedded);

    const auto firstScan = fixture.sets.size();

    // A second scan: the same album again, a new one with another embedded picture.
    for (int i = 0; i < 30; ++i)
        fixture.add ("Earth/Live/" + juce::String (i) + ".flac", { { "Title", title (i, "Live") }, { "Artist", "Earth" }, { "Album", "2019/07/23 Live" }, { "Track Number", juce::String (30 - i) } });

    for (int i = 0; i < 12; ++i)
        fixture.add ("Fire/Later/" + juce::String (i) + ".flac", { { "Title", "Spark " + juce::String (i) }, { "Artist", "Fire" }, { "Album", "Later" } }, &embeddedLater);

    OFPArtworkManager artwork;
    OFPPlaylistManager manager;
    manager.setArtworkManager (&artwork);
    fileInBatches (manager, fixture.range (0, firstScan));

    // A thumbnail gone between the scans: "Recently Added" looks for a picture again.
    for (auto& thumb : OFPArtworkManager::getArtworkFolder ("local").findChildFiles (juce::File::findFiles, false, "*thumb"))
        thumb.deleteFile();

    fileInBatches (manager, fixture.range (firstScan, fixture.sets.size()));

    const auto text = TreeText { manager, home.getFullPathName(), OFPArtworkManager::getArtworkFolder ("local").getFullPathName(), {}, {} }.text();

    if (const auto out = juce::SystemStats::getEnvironmentVariable ("ORVANE_WRITE_IMPORT_TREE", {}); out.isNotEmpty())
        juce::File (out).replaceWithText (text);

    const auto expected = juce::StringArray::fromLines (expectedTreeFile().loadFileAsString());
    const auto actual = juce::StringArray::fromLines (text);
    ASSERT_GT (expected.size(), 100) << expectedTreeFile().getFullPathName();

    for (int i = 0; i < juce::jmax (expected.size(), actual.size()); ++i)
        ASSERT_EQ (actual[i], expected[i]) << "line " << (i + 1);
}

// The scan files a batch's whole albums as the batch comes, and "Recently
// Added" at the end: the tree is the one that filing every album at the end
// leaves. Here the first album's tracks have the tags of the next one's, whose
// embedded pictures come in the next batch: the picture look-up of "Recently
// Added" finds them also for the first album's tracks.
TEST (LibraryImportTree, TheScansFilingGivesTheTreeOfFilingAtTheEnd)
{
    TestEnvironment::resetUserFiles();
    const auto home = TestEnvironment::home();
    TagSets fixture { home.getChildFile ("Music In"), {} };
    const auto cover = jpegOf (64, 64, juce::Colours::teal), embedded = jpegOf (800, 400, juce::Colours::green);
    fixture.root.getChildFile ("Twin/One/cover.jpg").create();
    fixture.root.getChildFile ("Twin/One/cover.jpg").replaceWithData (cover.getData(), cover.getSize());

    for (int i = 0; i < 149; ++i)
        fixture.add ("Plain/" + juce::String (i % 7) + "/" + juce::String (i) + ".flac",
                     { { "Title", "Plain " + juce::String (i % 40) }, { "Artist", "Plain" }, { "Album", "Plain " + juce::String (i % 7) } });

    // The first album whole in the first batch (another album follows it there).
    const auto twin = [&] (const juce::String& name, const juce::MemoryBlock* picture) {
        for (int i = 0; i < 50; ++i)
            fixture.add ("Twin/" + name + "/" + juce::String (i) + ".flac", { { "Title", "Twin " + juce::String (i) }, { "Artist", "Twin" }, { "Album", "Same" } }, picture);
    };

    twin ("One", nullptr);
    fixture.add ("Mid/0.flac", { { "Title", "Between" }, { "Artist", "Mid" }, { "Album", "Mid" } });
    twin ("Two", &embedded);

    const auto artworkFolder = OFPArtworkManager::getArtworkFolder ("local");
    const auto treeOf = [&] (const std::function<void (OFPPlaylistManager&)>& file) {
        artworkFolder.deleteRecursively();
        OFPArtworkManager artwork;
        OFPPlaylistManager manager;
        manager.setArtworkManager (&artwork);
        file (manager);
        return TreeText { manager, home.getFullPathName(), artworkFolder.getFullPathName(), {}, {} }.text();
    };

    const auto atTheEnd = treeOf ([&] (OFPPlaylistManager& manager) { fileInBatches (manager, fixture.range (0, fixture.sets.size())); });
    const auto asTheScan = treeOf ([&] (OFPPlaylistManager& manager) {
        OFPPlaylistManager::ScanFiling filing;
        juce::String last;

        for (size_t start = 0; start < fixture.sets.size(); start += OFPPlaylistManager::kScanBatchFiles)
            manager.fileScannedBatch (fixture.range (start, start + OFPPlaylistManager::kScanBatchFiles), filing, false, false, last);

        manager.finishScanFiling (filing);
    });

    EXPECT_TRUE (atTheEnd.contains ("art/") && atTheEnd.contains ("thumb"));
    EXPECT_EQ (asTheScan, atTheEnd);
}

// A batch goes into "Local Tracks" where each of its tracks, added in turn,
// would go: after the last entry whose title is not greater (found by halving,
// also in a list that is not in order), and a track that is the same as an
// entry or as an earlier track of the batch refreshes that one instead. Lists
// below and above the size at which entries are found by an index.
TEST (LibraryImportTree, ABatchGoesIntoLocalTracksWhereEachTrackInTurnWould)
{
    const juce::StringArray parts { "a", "A", "b", "10", "9", "09", " a", "a  b", "a b", "_x", "Song 2", "song 10",
                                    "e", juce::String::fromUTF8 ("\xc3\x89"), juce::String::fromUTF8 ("\xc3\xa9"), "u",
                                    juce::String::fromUTF8 ("\xc3\x9c") };
    juce::Random random (41);

    const auto makeTrack = [&] (int fileNumber) {
        CTrack::Ptr track (new CTrack());
        juce::String title;

        for (int i = random.nextInt (3) + 1; --i >= 0;)
            title << parts[random.nextInt (parts.size())];

        track->setFile ("./m/" + juce::String (fileNumber) + ".flac");
        track->setTitle (title);
        track->setArtist ("Artist");
        track->setAlbumArtist ("Artist");
        track->setAlbum ("Album " + juce::String (fileNumber % 3));
        track->m_duration = 10 + fileNumber;
        return track;
    };

    for (const auto& [entries, sorted, batchSize] : { std::tuple { 0, true, 200 }, { 20, true, 30 }, { 20, false, 30 },
                                                      { 300, true, 200 }, { 300, false, 200 }, { 90, false, 5 } })
    {
        OFPPlaylistManager inTurn, atOnce;
        std::vector<CTrack::Ptr> held, batch;

        for (int i = 0; i < entries; ++i)
            held.push_back (makeTrack (i));

        for (auto* manager : { &inTurn, &atOnce })
            for (auto& track : held)
                sorted ? manager->addTrackToList (track.get(), manager->getLocalTracks(), 1)
                       : manager->getLocalTracks()->addTrack (CTrack::createCopy (track.get()));

        for (int i = 0; i < batchSize; ++i)
        {
            // Now and then a track the list or the batch already holds, its file named in other letter case.
            const auto again = random.nextInt (5) == 0;
            auto track = again && ! held.empty() ? CTrack::createCopy (held[(size_t) random.nextInt ((int) held.size())].get())
                                                 : makeTrack (1000 + i);

            if (again)
                track->setFile (track->getFile().toUpperCase());

            track->m_duration = 500 + i;
            batch.push_back (track);
            held.push_back (track);
        }

        for (auto& track : batch)
            inTurn.addTrackToList (track.get(), inTurn.getLocalTracks(), 1);

        atOnce.addToLocalTracks (batch);

        const auto text = [] (CTrackList& list) {
            juce::String out;
            out << list.m_numTracks << " " << list.m_duration << "\n";

            for (auto& t : list.getTrackVector())
                out << t->getFile() << " | " << t->getTitle() << " | " << t->m_duration << "\n";

            return out;
        };

        const auto expected = text (*inTurn.getLocalTracks());
        EXPECT_EQ (text (*atOnce.getLocalTracks()), expected) << entries << " entries, sorted " << sorted;
        // The index that finds a track's entry follows the list through the batch.
        atOnce.addToLocalTracks (batch);
        EXPECT_EQ (text (*atOnce.getLocalTracks()).fromFirstOccurrenceOf ("\n", false, false), expected.fromFirstOccurrenceOf ("\n", false, false));
    }
}

// The folder scan reads a batch while it files the one before and files each
// batch's whole albums at once: the tree it leaves is the one that filing the
// scanner's batches in turn and every album at the end leaves. Real files in
// the order the folder lists them, four batches, and an album of 250 files,
// so that a batch ends within it.
TEST (LibraryImportTree, TheScanFilesWhatItsBatchesFiledInTurnWould)
{
    TestEnvironment::resetUserFiles();

    if (getAudioFormatManager().getNumKnownFormats() == 0)
        registerAudioFormats();

    const auto home = TestEnvironment::home();
    const auto folder = home.getChildFile ("Music In");
    const auto source = home.getChildFile ("source.flac");
    juce::ChildProcess ffmpeg;
    ASSERT_TRUE (ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", source.getFullPathName() }, 0));
    ASSERT_TRUE (ffmpeg.waitForProcessToFinish (60000));

    const auto cover = jpegOf (64, 64, juce::Colours::teal), embedded = jpegOf (800, 400, juce::Colours::green);
    const struct
    {
        const char* artist;
        const char* album;
        int tracks;
        bool cover, embedded;
        const char* folder;
    } albums[] = { { "Earth", "Live", 70, true, false, "Earth/Live" }, { "Earth", "Studio", 45, false, false, "Earth/Studio" },
                   { "Wind", "Duo", 250, false, false, "Wind/Duo" }, { "Sky", "Small", 20, true, false, "Sky/Small" },
                   { "", "", 12, false, false, "Alpha/Beta" }, { "Fire", "Late", 110, true, false, "Fire/Late" },
                   // The same tags twice, beside a cover and with an embedded picture, read in
                   // different batches: the picture look-up of "Recently Added" finds the
                   // embedded one for both, whichever came first.
                   { "Twin", "Same", 110, true, false, "Twin/One" }, { "Twin", "Same", 110, false, true, "Twin/Two" } };

    for (auto& album : albums)
    {
        const auto dir = folder.getChildFile (album.folder);
        dir.createDirectory();

        if (album.cover)
            dir.getChildFile ("cover.jpg").replaceWithData (cover.getData(), cover.getSize());

        for (int t = 0; t < album.tracks; ++t)
        {
            const auto file = dir.getChildFile (juce::String (t + 1).paddedLeft ('0', 3) + ".flac");
            ASSERT_TRUE (source.copyFileTo (file));
            TagLib::FileRef ref (file.getFullPathName().toRawUTF8(), false);

            if (album.artist[0] != 0)
            {
                ref.tag()->setTitle (TagLib::String ("Song " + std::to_string (t % 37), TagLib::String::UTF8));
                // One guest makes "Duo" an album of various artists, as only the whole album shows.
                ref.tag()->setArtist (TagLib::String (juce::String (album.album) == "Duo" && t == 7 ? "Guest" : album.artist));
                ref.tag()->setAlbum (TagLib::String (album.album));
                ref.tag()->setTrack ((unsigned int) t + 1);
            }

            ref.save();

            if (album.embedded)
            {
                TagLib::FLAC::File flac (file.getFullPathName().toRawUTF8());
                auto* picture = new TagLib::FLAC::Picture();
                picture->setType (TagLib::FLAC::Picture::FrontCover);
                picture->setMimeType ("image/jpeg");
                picture->setData (TagLib::ByteVector ((const char*) embedded.getData(), (unsigned int) embedded.getSize()));
                flac.addPicture (picture);
                flac.save();
            }
        }
    }

    const auto treeOf = [&home] (OFPPlaylistManager& manager) {
        return TreeText { manager, home.getFullPathName(), OFPArtworkManager::getArtworkFolder ("local").getFullPathName(), {}, {} }.text();
    };

    OFPArtworkManager scannedArtwork;
    OFPPlaylistManager scanned;
    scanned.setArtworkManager (&scannedArtwork);
    juce::String last;
    ASSERT_TRUE (scanned.scanFolder (folder.getFullPathName(), last, false, false, false, nullptr));
    const auto scannedTree = treeOf (scanned);

    OFPArtworkManager inTurnArtwork;
    OFPPlaylistManager inTurn;
    inTurn.setArtworkManager (&inTurnArtwork);
    KavelLocalFileScanner scanner;
    scanner.setFolders ({ folder.getFullPathName() }, {}, {}, {});
    std::vector<CTrack::Ptr> all;
    int batches = 0;

    do
    {
        scanner.setBatchLimit (OFPPlaylistManager::kScanBatchFiles);
        scanner.run();
        CTrackList batch;
        inTurn.makeTracksFromMetadata (scanner.getResults(), batch, false);
        const std::vector<CTrack::Ptr> tracks (batch.getTrackVector().begin(), batch.getTrackVector().end());
        inTurn.addToLocalTracks (tracks);
        all.insert (all.end(), tracks.begin(), tracks.end());
        scanner.clearResults();
        ++batches;
    } while (scanner.getProcessedCount() < scanner.getTotal());

    inTurn.fileNewTracks (all);

    EXPECT_EQ (batches, 4);
    EXPECT_EQ (scanned.getLocalTracks()->getNumTracks(), 727);
    ASSERT_NE (scanned.findLocalArtist ("Various Artists", false), nullptr);
    EXPECT_EQ (scanned.findLocalArtist ("Various Artists", false)->getTrackLists().front()->getNumTracks(), 250);
    EXPECT_EQ (scannedTree, treeOf (inTurn));
}

// A track without an embedded picture takes the cover beside it: the first
// file, in path order, of the first pattern (cover, folder, front, any JPEG)
// that names one, letter case in the pattern aside; a folder named like a
// cover is passed over and a hidden file counts.
TEST (LibraryImportTree, TheCoverBesideIsTheFirstFileOfTheFirstPatternThatNamesOne)
{
    TestEnvironment::resetUserFiles();
    const auto home = TestEnvironment::home();

    struct Case
    {
        std::vector<const char*> files, folders;
        const char* cover;
    };

    const Case cases[] {
        { { "a.jpg", "Cover.JPG" }, {}, "Cover.JPG" },
        { { "z.jpg" }, { "x cover.jpg" }, "z.jpg" },
        { { "b folder.jpg", "c.jpg", "a folder.jpg" }, {}, "a folder.jpg" },
        { { "cover.jpg", ".hidden cover.jpg" }, {}, ".hidden cover.jpg" },
        { { "x front.jpg", "Folder.jpg" }, {}, "Folder.jpg" },
        { { "a.jpg", "B.jpg" }, {}, "B.jpg" },
        { { "notes.txt", "cover.png" }, { "covers" }, "" },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        TagSets fixture { home.getChildFile ("Covers"), {} };
        fixture.root.deleteRecursively();
        const auto folder = fixture.root.getChildFile (juce::String ((int) i));
        fixture.add (juce::String ((int) i) + "/song.flac", { { "Title", "Song" }, { "Artist", "Artist" }, { "Album", "Album" } });

        for (auto* name : cases[i].files)
            folder.getChildFile (name).replaceWithText ("picture");

        for (auto* name : cases[i].folders)
            folder.getChildFile (name).createDirectory();

        OFPPlaylistManager manager;
        CTrackList made;
        manager.makeTracksFromMetadata (fixture.range (0, 1), made, false);
        ASSERT_EQ (made.getNumTracks(), 1);
        const auto expected = juce::String (cases[i].cover).isEmpty() ? juce::String() : folder.getChildFile (cases[i].cover).getFullPathName();
        EXPECT_EQ (made.getTrack (0)->getLocalImageFile(), expected) << "case " << i;
        EXPECT_EQ (made.getTrack (0)->getLocalThumbImageFile(), expected) << "case " << i;
        EXPECT_EQ (made.getTrack (0)->m_containsArtwork, expected.isNotEmpty()) << "case " << i;
    }
}

// The folder scan puts its tracks into "Recently Added" at the end, copying
// only those that stay: the list, its picture, its entries' pictures and the
// artwork files written on the way are what putting each track there in turn
// leaves. Tracks with embedded pictures (with and without a thumbnail of
// their own), a cover beside them, none; a list that held fewer or more
// entries than it keeps.
TEST (LibraryImportTree, RecentlyAddedAtTheEndIsWhatEachTrackInTurnLeaves)
{
    TestEnvironment::resetUserFiles();
    const auto home = TestEnvironment::home();
    const auto artworkFolder = OFPArtworkManager::getArtworkFolder ("local");
    const auto cover = jpegOf (64, 64, juce::Colours::teal), small = jpegOf (200, 200, juce::Colours::blue);
    std::vector<juce::MemoryBlock> large;

    for (int i = 0; i < 4; ++i)
        large.push_back (jpegOf (640, 400 + i, juce::Colours::red.withRotatedHue ((float) i / 4.0f)));

    for (const auto& [held, count] : { std::pair { 0, 150 }, { 120, 450 }, { 230, 90 }, { 230, 460 } })
    {
        TagSets fixture { home.getChildFile ("Music In"), {} };
        fixture.root.deleteRecursively();
        fixture.root.getChildFile ("Beside").createDirectory();
        fixture.root.getChildFile ("Beside/cover.jpg").replaceWithData (cover.getData(), cover.getSize());

        for (int i = 0; i < count; ++i)
        {
            const auto kind = (i / 7) % 4;
            const auto folder = juce::StringArray { "Large", "Beside", "Plain", "Small" }[kind];
            auto& set = fixture.add (folder + "/" + juce::String (i) + ".flac",
                                     { { "Title", "Song " + juce::String (i % 60) }, { "Artist", folder }, { "Album", folder + " " + juce::String (i / 40) } },
                                     kind == 0 ? &large[(size_t) (i / 50) % large.size()] : kind == 3 ? &small : nullptr);

            if (i % 11 == 0)
                set.pairs.push_back (new CNameValuePair ("MQA", "1"));
        }

        // A lambda cannot capture a structured binding before C++20.
        const int heldTracks = held;
        const auto treeOf = [&] (bool atTheEnd) {
            artworkFolder.deleteRecursively();
            OFPArtworkManager artwork;
            OFPPlaylistManager manager;
            manager.setArtworkManager (&artwork);

            {
                const juce::ScopedLock sl (manager.getLibraryLock());
                auto* recent = manager.getLocalPlaylists()->findOrCreateTrackList ("Recently Added", kKindRecentlyAdded);

                for (int i = 0; i < heldTracks; ++i)
                    recent->addTrack (makeTrack ("Held " + juce::String (i), "Old", "Old"));
            }

            CTrackList made;
            manager.makeTracksFromMetadata (fixture.range (0, fixture.sets.size()), made, false);
            OFPPlaylistManager::ScanFiling filing;
            filing.filed.assign (made.getTrackVector().begin(), made.getTrackVector().end());

            if (atTheEnd)
                manager.finishScanFiling (filing);
            else
                for (auto& track : filing.filed)
                    manager.addToRecentlyAdded (track.get());

            auto* recent = manager.getLocalPlaylists()->findTrackListByKind (kKindRecentlyAdded);
            return TreeText { manager, home.getFullPathName(), artworkFolder.getFullPathName(), {}, {} }.text()
                 + (recent->m_mqa ? "mqa" : "no mqa");
        };

        const auto inTurn = treeOf (false);
        EXPECT_TRUE (inTurn.contains ("thumb")) << held << " held, " << count;
        EXPECT_EQ (treeOf (true), inTurn) << held << " held, " << count;
    }
}

// An album's list holds its tracks by disc and track number whatever order the
// scan meets its files in, and a rescan keeps it so: a compilation of four
// artists in MP3 (whose disc the ID3 tag gives as "Disk Number") and AAC (the
// MP4 tag's "DISCNUMBER"), an album with a guest on its last track, and two
// discs whose track numbers start again. Each order is filed by the scan's own
// steps, in small batches, on a fresh library, then scanned again in another order.
TEST (LibraryImportTree, AnAlbumIsInDiscAndTrackOrderWhateverOrderItsFilesCome)
{
    TestEnvironment::resetUserFiles();
    TagSets fixture { TestEnvironment::home().getChildFile ("Music In"), {} };
    fixture.root.deleteRecursively();

    struct AlbumFile
    {
        const char *title, *artist, *albumArtist, *album;
        int disc, track;
        const char* type;
    };

    const AlbumFile files[] = {
        { "Tidewater", "Ada Marsh", "Various Artists", "Harbour Lights", 1, 1, "mp3" },
        { "Copper Sky", "Ben Okafor", "Various Artists", "Harbour Lights", 1, 2, "m4a" },
        { "Anchor", "Cleo Varga", "Various Artists", "Harbour Lights", 1, 3, "mp3" },
        { "Blue Hour", "Dov Lind", "Various Artists", "Harbour Lights", 1, 4, "m4a" },
        { "Kindling", "The Lanterns", "The Lanterns", "Glow", 0, 1, "mp3" },
        { "Wick", "The Lanterns", "The Lanterns", "Glow", 0, 2, "mp3" },
        { "Ember", "The Lanterns", "The Lanterns", "Glow", 0, 3, "mp3" },
        { "Ash", "The Lanterns", "The Lanterns", "Glow", 0, 4, "mp3" },
        { "Afterglow", "The Lanterns feat. Mira Quell", "The Lanterns", "Glow", 0, 5, "mp3" },
        { "Upstream", "Cobalt Choir", "Cobalt Choir", "Twin Rivers", 1, 1, "flac" },
        { "Ford", "Cobalt Choir", "Cobalt Choir", "Twin Rivers", 1, 2, "m4a" },
        { "Delta", "Cobalt Choir", "Cobalt Choir", "Twin Rivers", 2, 1, "mp3" },
        { "Estuary", "Cobalt Choir", "Cobalt Choir", "Twin Rivers", 2, 2, "flac" },
    };

    for (const auto& f : files)
    {
        auto& set = fixture.add (juce::String (f.album) + "/" + f.title + "." + f.type,
                                 { { "Title", f.title }, { "Artist", f.artist }, { "ALBUMARTIST", f.albumArtist }, { "Album", f.album },
                                   { "Track Number", juce::String (f.track) } });

        // Each format's disc as the tag reader gives it.
        if (f.disc > 0 && juce::String (f.type) == "mp3")
            set.pairs.push_back (new CNameValuePair ("Disk Number", juce::String (f.disc) + "/2"));

        if (f.disc > 0)
            set.pairs.push_back (new CNameValuePair ("DISCNUMBER", juce::String (f.disc) + (juce::String (f.type) == "m4a" ? "" : "/2")));
    }

    const auto scan = [&fixture] (OFPPlaylistManager& manager, const std::vector<size_t>& order) {
        std::vector<CMetadataSet*> sets;

        for (auto i : order)
            sets.push_back (fixture.sets[i].get());

        OFPPlaylistManager::ScanFiling filing;
        juce::String last;

        for (size_t start = 0; start < sets.size(); start += 3)
            manager.fileScannedBatch ({ sets.begin() + (long) start, sets.begin() + (long) std::min (start + 3, sets.size()) }, filing, false, false, last);

        manager.finishScanFiling (filing);
    };

    // Every list of an album, under its artist and among "Local Albums", as titles.
    const auto albumLists = [] (OFPPlaylistManager& manager) {
        std::map<juce::String, std::vector<juce::StringArray>> lists;
        const auto add = [&lists] (const CTrackList& list) {
            juce::StringArray titles;

            for (auto& track : list.getTrackVector())
                titles.add (track->getTitle());

            lists[list.getName()].push_back (titles);
        };

        for (auto& artist : manager.getLocalArtists()->getChildren())
            for (auto& list : artist->getTrackLists())
                add (*list);

        for (auto& list : manager.getLocalAlbums()->getTrackLists())
            add (*list);

        return lists;
    };

    const std::map<juce::String, juce::StringArray> expected {
        { "Harbour Lights", { "Tidewater", "Copper Sky", "Anchor", "Blue Hour" } },
        { "Glow", { "Kindling", "Wick", "Ember", "Ash", "Afterglow" } },
        { "Twin Rivers", { "Upstream", "Ford", "Delta", "Estuary" } },
    };

    const auto orderText = [] (const std::vector<size_t>& o) {
        juce::String text;

        for (auto i : o)
            text << (int) i << " ";

        return text;
    };

    std::vector<size_t> order (std::size (files));
    std::iota (order.begin(), order.end(), 0);
    std::mt19937 random (65);

    for (int round = 0; round < 12; ++round)
    {
        // The folder's order first, then the reverse, then shuffled.
        if (round == 1)
            std::reverse (order.begin(), order.end());
        else if (round > 1)
            std::shuffle (order.begin(), order.end(), random);

        auto rescanOrder = order;
        std::shuffle (rescanOrder.begin(), rescanOrder.end(), random);

        OFPPlaylistManager manager;

        for (const auto& orderOfScan : { order, rescanOrder })
        {
            scan (manager, orderOfScan);
            const auto lists = albumLists (manager);

            for (const auto& [album, titles] : expected)
            {
                const auto found = lists.find (album);
                ASSERT_NE (found, lists.end()) << album;
                // One list under the album's artist and its copy among the albums.
                EXPECT_EQ (found->second.size(), 2u) << album;

                for (const auto& listed : found->second)
                    EXPECT_EQ (listed.joinIntoString (", "), titles.joinIntoString (", "))
                        << album << ", files in the order " << orderText (orderOfScan);
            }
        }
    }
}
