// The artwork cache: thumbnails, the index files per set, and the paths that
// queries hand out.
#include "tests/library/LibraryTestSupport.h"

#include "audio/AudioFormatList.h"
#include "library/OFPArtworkManager.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>

#include <cstring>
#include <functional>
#include <tuple>

using namespace LibraryTestSupport;

namespace
{
struct ArtworkTest : ::testing::Test
{
    void SetUp() override { TestEnvironment::resetUserFiles(); }

    static std::vector<unsigned char> encode (int width, int height, bool asJpeg)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics (image).fillAll (juce::Colours::orange);
        juce::MemoryOutputStream out;

        if (asJpeg)
            juce::JPEGImageFormat().writeImageToStream (image, out);
        else
            juce::PNGImageFormat().writeImageToStream (image, out);

        auto* data = static_cast<const unsigned char*> (out.getData());
        return { data, data + out.getDataSize() };
    }

    static juce::Image load (const juce::String& path) { return juce::ImageFileFormat::loadFrom (juce::File (path)); }
};
} // namespace

TEST_F (ArtworkTest, ThumbnailsAre320WideAndSmallPicturesGetNone)
{
    // A stored image: 1000 x 500 gives a 320 x 160 thumbnail.
    const auto folder = TestEnvironment::home().getChildFile ("art");
    OFPArtwork record (1, folder.getFullPathName());
    record.setFilePath (folder.getChildFile ("big").getFullPathName());
    record.setThumbFilepath (folder.getChildFile ("bigthumb").getFullPathName());
    juce::Image image (juce::Image::RGB, 1000, 500, true);
    ASSERT_TRUE (record.setImage (image));
    EXPECT_FALSE (image.isValid());
    EXPECT_EQ (load (record.getThumbFilepath()).getBounds(), juce::Rectangle<int> (320, 160));

    OFPArtworkManager manager;
    const struct
    {
        int width;
        bool jpeg;
        int thumbWidth; // 0: the thumbnail stays the picture itself
    } cases[] = { { 1000, false, 320 }, { 640, true, 320 }, { 300, true, 0 }, { 300, false, 300 } };

    for (auto& c : cases)
    {
        auto* art = manager.addArtworkFromData (encode (c.width, c.width / 2, c.jpeg), "T" + juce::String (c.width) + (c.jpeg ? "j" : "p"), "A", "B");
        art->makeThumbnail();
        const auto thumb = art->getThumbFilepath();

        if (c.thumbWidth == 0)
            EXPECT_EQ (thumb, art->getFilePath()) << c.width;
        else
            EXPECT_EQ (load (thumb).getWidth(), c.thumbWidth) << c.width << (c.jpeg ? " jpeg" : " png");
    }
}

// Each embedded picture is stored under the MD5 of its bytes, whatever came
// before it: the same picture again (the next track of its album), another of
// the same size differing in one byte, the first again; a file deleted
// meanwhile is written again.
TEST_F (ArtworkTest, EmbeddedPicturesAreStoredUnderTheMD5OfTheirBytes)
{
    OFPArtworkManager manager;
    const auto a = encode (300, 200, true);
    auto b = a;
    b.back() ^= 0x5a;

    int n = 0;
    const auto add = [&] (const std::vector<unsigned char>& bytes) {
        auto* record = manager.addArtworkFromData (bytes, "Track " + juce::String (++n), "Artist", "Album");
        EXPECT_NE (record, nullptr);

        if (record == nullptr)
            return juce::File();

        const juce::File file (record->getFilePath());
        EXPECT_EQ (file.getFileName(), juce::MD5 (bytes.data(), bytes.size()).toHexString()) << n;
        juce::MemoryBlock stored;
        EXPECT_TRUE (file.loadFileAsData (stored)) << n;
        EXPECT_TRUE (stored.getSize() == bytes.size() && std::memcmp (stored.getData(), bytes.data(), bytes.size()) == 0) << n;
        return file;
    };

    const auto first = add (a);
    EXPECT_EQ (add (a), first);
    EXPECT_NE (add (b), first);
    EXPECT_EQ (add (a), first);
    EXPECT_TRUE (first.deleteFile());
    EXPECT_EQ (add (a), first);
    EXPECT_EQ (manager.getNumRecords(), n);
}

// A batch of an import looks for its album's picture file once; the next batch
// writes a file deleted meanwhile again. A write that fails (the artwork folder
// is not a folder) leaves nothing behind, not even its partial file, and is not
// taken as stored: the next track of the batch writes the picture.
TEST_F (ArtworkTest, ABatchStoresItsPictureOnceAndAFailedWriteLeavesNothing)
{
    OFPArtworkManager manager;
    const auto picture = encode (300, 200, true);
    const auto folder = OFPArtworkManager::getArtworkFolder ("local");
    const auto add = [&] (const char* title, OFPArtworkManager::StoredPicture& batch) {
        auto* record = manager.addArtworkFromData (picture, title, "Artist", "Album", &batch);
        EXPECT_NE (record, nullptr) << title;
        return record != nullptr ? juce::File (record->getFilePath()) : juce::File();
    };

    OFPArtworkManager::StoredPicture first;
    const auto file = add ("One", first);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (add ("Two", first), file);
    EXPECT_EQ (first.path, file.getFullPathName());

    ASSERT_TRUE (file.deleteFile());
    OFPArtworkManager::StoredPicture second;
    EXPECT_EQ (add ("Three", second), file);
    EXPECT_TRUE (file.existsAsFile());

    // The folder becomes a file: nothing can be written into it.
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    OFPArtworkManager::StoredPicture failing;
    EXPECT_EQ (add ("Four", failing), file);
    EXPECT_TRUE (failing.path.isEmpty());

    ASSERT_TRUE (folder.deleteFile());
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_EQ (add ("Five", failing), file);
    juce::MemoryBlock stored;
    ASSERT_TRUE (file.loadFileAsData (stored));
    EXPECT_TRUE (stored.getSize() == picture.size() && std::memcmp (stored.getData(), picture.data(), picture.size()) == 0);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false).size()
                   + folder.findChildFiles (juce::File::findFiles, false, ".*").size(),
               1);
}

TEST_F (ArtworkTest, IndexesRoundTripPerSetAndDropMissingFiles)
{
    const auto bytes = encode (400, 400, false);
    juce::String keptPath, goneUid;

    {
        OFPArtworkManager manager;
        auto* kept = manager.addArtworkFromData (bytes, "Song & <Co>", trickyText ("Artist"), "Album");
        keptPath = kept->getFilePath();
        auto* gone = manager.addArtworkFromData (encode (401, 400, false), "Gone", "A", "B");
        juce::File (gone->getFilePath()).deleteFile();
        auto* tidal = manager.addArtworkFromData (encode (402, 400, false), "Streamed", "S", "T");
        tidal->setTidalId ("12345");
        const auto streamed = OFPArtworkManager::getArtworkFolder ("tidal").getChildFile ("streamed");
        juce::File (tidal->getFilePath()).moveFileTo (streamed);
        tidal->setFilePath (streamed.getFullPathName());
        EXPECT_EQ (manager.addArtworkFromData (bytes, "Song & <Co>", trickyText ("Artist"), "Album"), kept);

        manager.saveArtworkIndex ("local");
        manager.saveArtworkIndex ("tidal");
    }

    OFPArtworkManager reader;
    EXPECT_TRUE (reader.loadArtworkIndex ("local"));
    EXPECT_EQ (reader.getNumRecords(), 1);
    auto* kept = reader.findArtwork (1, "song & <co>", trickyText ("Artist"), "Album");
    ASSERT_NE (kept, nullptr);
    EXPECT_EQ (kept->getFilePath(), keptPath);
    EXPECT_EQ (reader.findArtwork (1, "Gone", "A", "B"), nullptr);

    EXPECT_TRUE (reader.loadArtworkIndex ("tidal"));
    EXPECT_NE (reader.findArtworkByTidalId ("12345"), nullptr);
    EXPECT_EQ (reader.findArtworkByUrl (""), nullptr);

    // Clearing one set leaves the other's index to itself.
    reader.clearArtworkSet ("local");
    EXPECT_EQ (reader.getNumRecords(), 1);
    OFPArtworkManager again;
    again.loadArtworkIndex ("local");
    EXPECT_EQ (again.getNumRecords(), 0);
    again.loadArtworkIndex ("tidal");
    EXPECT_EQ (again.getNumRecords(), 1);

    // Another version clears its set.
    OFPArtworkManager::getArtworkIndexFile ("tidal").replaceWithText ("<OFPArtworkManager><XmlVersion>2</XmlVersion></OFPArtworkManager>");
    OFPArtworkManager old;
    EXPECT_TRUE (old.loadArtworkIndex ("tidal"));
    EXPECT_EQ (old.getNumRecords(), 0);
    EXPECT_FALSE (OFPArtworkManager::getArtworkIndexFile ("tidal").exists());
}

TEST_F (ArtworkTest, QueriesNeverHandOutThePathOfADeletedFile)
{
    OFPArtworkManager artwork;
    artwork.writeDefaultImages();
    OFPPlaylistManager manager;
    manager.setArtworkManager (&artwork);

    const auto cover = TestEnvironment::home().getChildFile ("cover.png");
    const auto bytes = encode (500, 500, false);
    cover.replaceWithData (bytes.data(), bytes.size());

    OFPPlaylistCollection artist (&manager);
    artist.setLocalImageFile (cover.getFullPathName());
    artist.setLocalThumbImageFile (cover.getFullPathName() + "x");
    EXPECT_EQ (manager.getCollectionArtwork (&artist, false), cover.getFullPathName());

    cover.deleteFile();
    EXPECT_EQ (manager.getCollectionArtwork (&artist, false), OFPArtworkManager::getDefaultArtistArtFile());
    EXPECT_TRUE (juce::File (OFPArtworkManager::getDefaultArtistArtFile()).existsAsFile());

    CTrackList list;
    list.setLocalImageFile (cover.getFullPathName());
    EXPECT_EQ (manager.getTrackListArtwork (&list, true, false), OFPArtworkManager::getDefaultAlbumArtFile());
}

TEST_F (ArtworkTest, ThumbnailsCutShortAreMadeAgainAndNeverHandedOut)
{
    // Thumbnails are written without a sync, so a crash can leave one empty, cut
    // off, or ending in zeros; a leftover of another kind is no picture at all.
    const struct
    {
        const char* name;
        std::function<juce::MemoryBlock (const juce::MemoryBlock&)> damage;
    } cases[] = {
        { "empty", [] (const juce::MemoryBlock&) { return juce::MemoryBlock(); } },
        { "first half", [] (const juce::MemoryBlock& b) { return juce::MemoryBlock (b.getData(), b.getSize() / 2); } },
        { "zeros at the end", [] (const juce::MemoryBlock& b) { auto d = b; d.fillWith (0); d.copyFrom (b.getData(), 0, b.getSize() / 2); return d; } },
        { "not a picture", [] (const juce::MemoryBlock&) { return juce::MemoryBlock ("<html>not found</html>", 22); } },
    };

    OFPArtworkManager artwork;
    artwork.writeDefaultImages();
    OFPPlaylistManager manager;
    manager.setArtworkManager (&artwork);

    for (const bool jpeg : { true, false })
    {
        auto* record = artwork.addArtworkFromData (encode (640, 480, jpeg), "Song", jpeg ? "JPEG" : "PNG", "Album");
        record->makeThumbnail();
        const juce::File thumbnail (record->getThumbFilepath());
        ASSERT_EQ (thumbnail.getFullPathName(), record->getFilePath() + "thumb");
        juce::MemoryBlock whole;
        ASSERT_TRUE (thumbnail.loadFileAsData (whole));
        ASSERT_TRUE (isWholeThumbnailFile (thumbnail.getFullPathName()));

        auto track = makeTrack ("Song", record->getArtist(), "Album");
        track->m_containsArtwork = true;
        track->setLocalImageFile (record->getFilePath());
        track->setLocalThumbImageFile (thumbnail.getFullPathName());

        for (auto& c : cases)
        {
            const auto cut = c.damage (whole);
            thumbnail.deleteFile();
            thumbnail.create();

            if (! cut.isEmpty())
                juce::FileOutputStream (thumbnail).write (cut.getData(), cut.getSize());
            EXPECT_FALSE (isWholeThumbnailFile (thumbnail.getFullPathName())) << c.name;

            // An album that names the thumbnail and has no track to take another from shows the default.
            CTrackList album;
            album.setLocalImageFile (record->getFilePath());
            album.setLocalThumbImageFile (thumbnail.getFullPathName());
            EXPECT_EQ (manager.getTrackListArtwork (&album, true, true), OFPArtworkManager::getDefaultAlbumArtFile()) << c.name;

            // The track's picture request makes it again, byte for byte.
            EXPECT_EQ (manager.getTrackArtwork (track.get(), true), thumbnail.getFullPathName()) << c.name;
            juce::MemoryBlock remade;
            thumbnail.loadFileAsData (remade);
            EXPECT_TRUE (remade.matches (whole.getData(), whole.getSize())) << c.name << (jpeg ? " jpeg" : " png");
        }

        // With the picture gone too, the cut thumbnail goes and the default stands in.
        juce::File (record->getFilePath()).deleteFile();
        thumbnail.replaceWithData (whole.getData(), whole.getSize() / 2);
        EXPECT_EQ (manager.getTrackArtwork (track.get(), true), OFPArtworkManager::getDefaultTrackArtFile());
        EXPECT_FALSE (thumbnail.exists());
    }

    // A picture that does not decode gets no thumbnail file, not a copy of itself.
    auto broken = encode (640, 480, false);
    broken.resize (broken.size() / 3);
    auto* record = artwork.addArtworkFromData (broken, "Broken", "A", "B");
    record->makeThumbnail();
    EXPECT_EQ (record->getThumbFilepath(), record->getFilePath());
    EXPECT_FALSE (juce::File (record->getFilePath() + "thumb").exists());
}

// The look-up of a record by type, title, artist and album (or by album alone)
// answers as a walk over every record in order would: the first record whose
// texts compareNatural finds equal (letter case and white-space runs aside,
// digits as written), also for records appended once the look-up has answered
// and after a set's records were removed.
TEST_F (ArtworkTest, LookUpsAnswerTheFirstRecordAWalkOverAllWouldFind)
{
    struct Record
    {
        int type;
        juce::String title, artist, album, tidalId, path;
    };

    const auto folder = TestEnvironment::home().getChildFile ("art");
    folder.createDirectory();
    std::vector<Record> records = {
        { 1, "Song 2", "Artist", "Album", {}, {} },          { 3, {}, {}, "album", {}, {} },
        { 1, "song  2", "ARTIST", " Album", {}, {} },        { 2, {}, "Band", {}, "77", {} },
        { 2, {}, "band", {}, {}, {} },                       { 1, "Song 02", "Artist", "Album", {}, {} },
        { 1, "Song 2", "Artist", "Album 2", "78", {} },      { 3, {}, {}, "Live 10", {}, {} },
        { 1, juce::String::fromUTF8 ("\xc3\x84-Side"), juce::String::fromUTF8 ("\xc3\x96"), juce::String::fromUTF8 ("\xc3\x9c"), {}, {} },
        { 1, "Song 2 ", "Artist", "Album", {}, {} },         { 3, {}, {}, "Live 10", {}, {} },
        { 1, "Song 2", "Artist", "Album 2", {}, {} },
    };

    juce::String index ("<OFPArtworkManager><XmlVersion>3</XmlVersion>");

    for (size_t i = 0; i < records.size(); ++i)
    {
        auto& r = records[i];
        r.path = folder.getChildFile ("p" + juce::String ((int) i)).getFullPathName();
        juce::File (r.path).replaceWithText ("picture");
        index << "<OFPArtwork><m_uid>" << juce::Uuid().toString() << "</m_uid><m_filepath>" << r.path << "</m_filepath><m_thumbFilepath>"
              << r.path << "</m_thumbFilepath><m_trackTitle>" << r.title << "</m_trackTitle><m_artist>" << r.artist << "</m_artist><m_album>"
              << r.album << "</m_album><m_artworkType>" << r.type << "</m_artworkType><m_tidalId>" << r.tidalId << "</m_tidalId></OFPArtwork>";
    }

    OFPArtworkManager::getArtworkIndexFile ("local").replaceWithText (index + "</OFPArtworkManager>");
    OFPArtworkManager manager;
    ASSERT_TRUE (manager.loadArtworkIndex ("local"));
    ASSERT_EQ (manager.getNumRecords(), (int) records.size());

    // Every record's own texts and their variants, with each type.
    std::vector<Record> queries;

    for (auto& r : records)
        for (int type = 1; type <= 3; ++type)
            for (auto& vary : std::initializer_list<std::function<juce::String (const juce::String&)>> {
                     [] (const juce::String& s) { return s; }, [] (const juce::String& s) { return s.toUpperCase(); },
                     [] (const juce::String& s) { return "  " + s.replace (" ", "\t "); }, [] (const juce::String& s) { return s + "x"; } })
                queries.push_back ({ type, vary (r.title), vary (r.artist), vary (r.album), {}, {} });

    queries.push_back ({ 1, {}, {}, {}, {}, {} });

    const auto expectWalkAnswers = [&] (const char* when) {
        const auto same = [] (const juce::String& a, const juce::String& b) { return a.compareNatural (b, false) == 0; };

        for (auto& q : queries)
        {
            juce::String expected;
            const auto byAlbum = q.title.isEmpty() && q.artist.isEmpty();

            for (auto& r : records)
            {
                if (q.title.isEmpty() && q.artist.isEmpty() && q.album.isEmpty())
                    break;

                if (byAlbum ? same (r.album, q.album)
                            : r.type == q.type && same (r.title, q.title) && same (r.artist, q.artist) && same (r.album, q.album))
                {
                    expected = r.path;
                    break;
                }
            }

            const auto* found = manager.findArtwork (q.type, q.title, q.artist, q.album);
            EXPECT_EQ (found != nullptr ? found->getFilePath() : juce::String(), expected)
                << when << ": " << q.type << " [" << q.title << "] [" << q.artist << "] [" << q.album << "]";
        }
    };

    expectWalkAnswers ("loaded");

    // Appended after the look-up answered: found only where no earlier record is.
    juce::Image image (juce::Image::RGB, 8, 8, true);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    const std::vector<unsigned char> bytes ((const unsigned char*) png.getData(), (const unsigned char*) png.getData() + png.getDataSize());

    for (auto& [title, artist, album] : { std::tuple<juce::String, juce::String, juce::String> { "Fresh", "New", "ALBUM" },
                                          { "song 2", "artist", "album 2" }, { "Song 3", "Artist", "Album" } })
    {
        const auto known = records.size();
        auto* added = manager.addArtworkFromData (bytes, title, artist, album);
        ASSERT_NE (added, nullptr);

        if (manager.getNumRecords() > (int) known)
            records.push_back ({ 1, title, artist, album, {}, added->getFilePath() });
    }

    EXPECT_EQ (manager.getNumRecords(), (int) records.size());
    expectWalkAnswers ("appended");

    manager.clearArtworkSet ("tidal");
    records.erase (std::remove_if (records.begin(), records.end(), [] (const Record& r) { return r.tidalId.isNotEmpty(); }), records.end());
    EXPECT_EQ (manager.getNumRecords(), (int) records.size());
    expectWalkAnswers ("a set removed");
}

// An album whose tracks' files hold no picture and changed since they were read
// (copied to another disk, say): its look-up reads each file for a picture, and
// answers the same without reading it again while neither the file nor its
// folder changed. A cover put beside the files, its removal and a picture put
// into a file are each found at the next look-up. A file that is not added (in
// the trash) is noted in the scan's report once per read.
TEST_F (ArtworkTest, AnAlbumWithoutPicturesIsNotReadAgainWhileItsFilesStayAsTheyWere)
{
    if (getAudioFormatManager().getNumKnownFormats() == 0)
        registerAudioFormats();

    const auto folder = TestEnvironment::home().getChildFile ("Music In").getChildFile ("Album");
    folder.createDirectory();
    const auto song = folder.getChildFile ("01.flac");
    const auto trashed = TestEnvironment::home().getChildFile ("Music In").getChildFile ("Recycle Bin").getChildFile ("02.flac");
    trashed.getParentDirectory().createDirectory();
    juce::ChildProcess ffmpeg;
    ASSERT_TRUE (ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", song.getFullPathName() }, 0));
    ASSERT_TRUE (ffmpeg.waitForProcessToFinish (60000));
    ASSERT_TRUE (song.copyFileTo (trashed));

    OFPArtworkManager artwork;
    artwork.writeDefaultImages();
    OFPPlaylistManager manager;
    manager.setArtworkManager (&artwork);
    // A scan (of nothing) starts the report that notes the files not added.
    const auto empty = TestEnvironment::home().getChildFile ("Empty");
    empty.createDirectory();
    juce::String last;
    manager.scanFolder (empty.getFullPathName(), last, false, false, false, nullptr);

    CTrackList album;

    for (auto& file : { song, trashed })
    {
        auto track = makeTrack (file.getFileNameWithoutExtension(), "Artist", "Album");
        track->setFile (file.getFullPathName());
        track->Timestamp = 1;
        album.addTrack (track);
    }

    const auto notedReads = [&manager, &trashed] {
        OFPPlaylistManager::LocalScanReport report;
        manager.getLocalScanReport (report);
        return std::count_if (report.notAdded.begin(), report.notAdded.end(), [&trashed] (auto& n) { return n.path == trashed.getFullPathName(); });
    };

    const auto defaultArt = OFPArtworkManager::getDefaultAlbumArtFile();

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (manager.getTrackListArtwork (&album, true, true), defaultArt);

    EXPECT_EQ (notedReads(), 1);
    EXPECT_FALSE (album.getTrack (0)->m_containsArtwork);
    EXPECT_TRUE (album.getTrack (1)->m_containsArtwork);

    // A cover beside the files.
    const auto cover = folder.getChildFile ("cover.jpg");
    const auto bytes = encode (64, 64, true);
    cover.replaceWithData (bytes.data(), bytes.size());
    EXPECT_EQ (manager.getTrackListArtwork (&album, true, true), cover.getFullPathName());

    // Gone again: the first file is read again in its changed folder, the
    // other, as it was, is not; once changed, it is.
    cover.deleteFile();
    album.setLocalImageFile ({});
    album.setLocalThumbImageFile ({});
    EXPECT_EQ (manager.getTrackListArtwork (&album, true, true), defaultArt);
    EXPECT_EQ (notedReads(), 1);
    ASSERT_TRUE (trashed.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    EXPECT_EQ (manager.getTrackListArtwork (&album, true, true), defaultArt);
    EXPECT_EQ (manager.getTrackListArtwork (&album, true, true), defaultArt);
    EXPECT_EQ (notedReads(), 2);

    // A picture put into the first file.
    const auto embedded = encode (640, 640, true);
    {
        TagLib::FLAC::File flac (song.getFullPathName().toRawUTF8());
        auto* picture = new TagLib::FLAC::Picture();
        picture->setType (TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType ("image/jpeg");
        picture->setData (TagLib::ByteVector ((const char*) embedded.data(), (unsigned int) embedded.size()));
        flac.addPicture (picture);
        ASSERT_TRUE (flac.save());
    }

    const auto found = manager.getTrackListArtwork (&album, true, true);
    EXPECT_TRUE (found.startsWith (OFPArtworkManager::getArtworkFolder ("local").getFullPathName())) << found;
    EXPECT_TRUE (juce::File (found).existsAsFile());
    EXPECT_EQ (notedReads(), 2);
}

// An album whose files lie in two folders, none with a picture: a cover put
// beside the files of either folder is found at the next look-up (each folder
// is looked at for its own files, once per look-up).
TEST_F (ArtworkTest, ACoverAddedBesideEitherFolderOfAnAlbumIsFoundAtTheNextLookUp)
{
    if (getAudioFormatManager().getNumKnownFormats() == 0)
        registerAudioFormats();

    const auto source = TestEnvironment::home().getChildFile ("source.flac");
    juce::ChildProcess ffmpeg;
    ASSERT_TRUE (ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", source.getFullPathName() }, 0));
    ASSERT_TRUE (ffmpeg.waitForProcessToFinish (60000));

    for (const auto* coverIn : { "Disc 1", "Disc 2" })
    {
        SCOPED_TRACE (coverIn);
        const auto base = TestEnvironment::home().getChildFile ("Music").getNonexistentChildFile ("Album", "", false);
        OFPArtworkManager artwork;
        artwork.writeDefaultImages();
        OFPPlaylistManager manager;
        manager.setArtworkManager (&artwork);
        CTrackList album;

        // Disc 1, Disc 2, Disc 1, Disc 2: the folders alternate along the album.
        for (int i = 0; i < 4; ++i)
        {
            const auto folder = base.getChildFile (i % 2 == 0 ? "Disc 1" : "Disc 2");
            folder.createDirectory();
            const auto file = folder.getChildFile (juce::String (i) + ".flac");
            ASSERT_TRUE (source.copyFileTo (file));
            auto track = makeTrack ("Song " + juce::String (i), "Artist", "Album");
            track->setFile (file.getFullPathName());
            track->Timestamp = 1;
            album.addTrack (track);
        }

        const auto defaultArt = OFPArtworkManager::getDefaultAlbumArtFile();

        for (int i = 0; i < 2; ++i)
            EXPECT_EQ (manager.getTrackListArtwork (&album, true, true), defaultArt);

        const auto cover = base.getChildFile (coverIn).getChildFile ("cover.jpg");
        const auto bytes = encode (64, 64, true);
        ASSERT_TRUE (cover.replaceWithData (bytes.data(), bytes.size()));
        EXPECT_EQ (manager.getTrackListArtwork (&album, true, true), cover.getFullPathName());
    }
}
