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
#include "library/OFPArtworkManager.h"

#include <map>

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
