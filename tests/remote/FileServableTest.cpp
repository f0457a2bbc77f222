// Which files outside the web root the server may send: the library's tracks and
// the pictures a scan found for them (embedded ones, stored by the artwork store,
// and covers beside the files), and nothing else on the disk.
#include "tests/remote/CoordinatorHttpSupport.h"

#include "app/CAppSettings.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"

using namespace CoordinatorTest;

namespace
{
// Builds a small music library on disk, scans it and checks which paths the remote server agrees
// to send. The helper functions make tracks and pictures with ffmpeg, and the fixture lays them
// out, wires the artwork store into the library and starts the server chain. A test must scan
// before it looks up a track or asks about a path, because the chain exists only from then on. The
// first test asks the listener directly for a yes or no; the second fetches real addresses over
// HTTP and compares status and body.
bool runFfmpeg (const juce::StringArray& options)
{
    // "-nostdin" keeps ffmpeg from reading the test runner's input, and "-y" lets it overwrite a
    // file left by an earlier run instead of asking.
    juce::StringArray args { "ffmpeg", "-nostdin", "-y", "-v", "error" };
    args.addArray (options);
    juce::ChildProcess process;
    // Flags of 0 capture no output, so there is no pipe to drain while waiting. A missing ffmpeg,
    // a run over 60 s and a non-zero exit code all give false.
    return process.start (args, 0) && process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

// A 20 s stereo FLAC as encoders write it, with its tags and, when given, the
// picture embedded as the front cover.
bool makeTrack (const juce::File& file, const juce::String& title, const juce::String& album, const juce::File& picture = {})
{
    file.getParentDirectory().createDirectory();
    juce::StringArray args { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20" };

    // The explicit maps take the sound from input 0 and the picture from input 1. "copy" keeps the
    // picture's encoded data, and "attached_pic" marks it as a cover, not a video stream.
    if (picture != juce::File())
        args.addArray ({ "-i", picture.getFullPathName(), "-map", "0:a", "-map", "1:v", "-c:v", "copy",
                         "-disposition:v", "attached_pic" });

    // The sine source is mono, so pan copies its one channel to left and right. The output path
    // comes last because ffmpeg applies options to the file that follows them.
    args.addArray ({ "-af", "pan=stereo|c0=c0|c1=c0", "-metadata", "title=" + title, "-metadata", "artist=Quell",
                     "-metadata", "album=" + album, file.getFullPathName() });
    return runFfmpeg (args);
}

bool makePicture (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    return runFfmpeg ({ "-f", "lavfi", "-i", "gradients=s=300x300", "-frames:v", "1", file.getFullPathName() });
}

class FileServableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        // Set before any scan, so that the pictures a scan finds are recorded in the store the
        // tests query.
        library.setArtworkManager (&artwork);
        music = TestEnvironment::home().getChildFile ("Music").getChildFile ("Served");
        music.deleteRecursively();

        const auto source = TestEnvironment::home().getChildFile ("source.jpg");
        ASSERT_TRUE (makePicture (source));
        ASSERT_TRUE (makeTrack (music.getChildFile ("Embedded/01 Inside.flac"), "Inside", "Embedded", source));
        ASSERT_TRUE (makeTrack (music.getChildFile ("Beside/01 Next Door.flac"), "Next Door", "Beside"));
        ASSERT_TRUE (makePicture (music.getChildFile ("Beside/cover.jpg")));
        // Leaves the copy inside the FLAC as the only source for the embedded picture.
        source.deleteFile();
    }

    void TearDown() override
    {
        // The chain's host points at the library, so the chain goes before the files and the
        // user's data are cleared.
        http.reset();
        music.deleteRecursively();
        TestEnvironment::resetUserFiles();
    }

    // Starts the coordinator on the real server and scans the folder as "Add To
    // Library" does.
    void startAndScan()
    {
        http = std::make_unique<HttpChain>();
        (*http)->host->library = &library;
        // A failed assertion here leaves only this helper; the tests stop at their own null checks
        // on the tracks.
        ASSERT_TRUE (library.addFolderToLibrary (music.getFullPathName()));
    }

    // Returns the first local track with this exact title, or nullptr. The lock covers the search
    // only.
    CTrack* track (const juce::String& title)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* tracks = library.getLocalTracks();

        for (int i = 0; i < tracks->getNumTracks(); ++i)
            if (tracks->getTrack (i)->getTitle() == title)
                return tracks->getTrack (i);

        return nullptr;
    }

    bool servable (const juce::String& path)
    {
        // Starts as refused, so a listener that leaves the flag untouched counts as a no.
        bool allowed = false;
        (*http)->listener().isFileServable (path.toRawUTF8(), allowed);
        return allowed;
    }

    // The address of a file as the interface asks for it: its path, each name
    // percent-encoded.
    static std::string addressOf (const juce::String& path)
    {
        // Splitting first keeps the slashes, which escaping the whole path would encode. "/My
        // Music/a.jpg" gives "", "My Music" and "a.jpg", and joins again as "/My%20Music/a.jpg".
        auto names = juce::StringArray::fromTokens (path, "/", "");

        for (auto& name : names)
            name = juce::URL::addEscapeChars (name, true);

        return names.joinIntoString ("/").toStdString();
    }

    // Declared before the library, so it is destroyed after the library that was given it.
    OFPArtworkManager artwork;
    OFPPlaylistManager library;
    std::unique_ptr<HttpChain> http;
    juce::File music;
};
} // namespace

TEST_F (FileServableTest, TracksAndTheirPicturesAreServableAndNoOtherFile)
{
    startAndScan();
    auto* inside = track ("Inside");
    auto* nextDoor = track ("Next Door");
    ASSERT_NE (inside, nullptr);
    ASSERT_NE (nextDoor, nullptr);

    // The embedded picture lives in the artwork store, the other one beside the file.
    const auto embedded = inside->getLocalImageFile();
    const auto cover = music.getChildFile ("Beside/cover.jpg").getFullPathName();
    ASSERT_NE (artwork.findArtworkByFile (embedded), nullptr);
    EXPECT_EQ (nextDoor->getLocalImageFile(), cover);

    // A picture recorded by its address.
    const auto wallpaper = TestEnvironment::home().getChildFile ("Pictures/wall.jpg");
    ASSERT_TRUE (makePicture (wallpaper));
    CTrackList list;
    list.setLocalThumbImageFile (wallpaper.getFullPathName());
    ASSERT_TRUE (artwork.attachTrackListArtwork (&list));
    ASSERT_NE (artwork.findArtworkByUrl (wallpaper.getFullPathName()), nullptr);

    // A picture path that a client edited to name a file that is no picture.
    const auto notes = music.getChildFile ("Beside/notes.txt");
    // Lies in the scanned folder next to a servable cover, so its place alone must not allow it.
    notes.replaceWithText ("liner notes");
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        // The embedded picture's path was copied above, so this edit does not alter the path
        // checked below.
        inside->setLocalThumbImageFile (notes.getFullPathName());
    }

    CAppSettings::getInstance()->setUserLocalLibraryLocation (music.getFullPathName());
    // Saving puts the settings file on disk, so its refusal is not that of a missing file.
    ASSERT_TRUE (CAppSettings::getInstance()->save());
    ASSERT_TRUE (getSettingsFile().existsAsFile());
    // A real picture in the same folder as the recorded one: neither type nor folder is enough.
    const auto otherPicture = TestEnvironment::home().getChildFile ("Pictures/private.jpg");
    ASSERT_TRUE (makePicture (otherPicture));

    const struct
    {
        const char* name;
        juce::String path;
        bool expected;
    } cases[] = {
        { "a library track", inside->getFile(), true },
        { "an embedded picture", embedded, true },
        { "a cover beside the files", cover, true },
        { "a picture recorded by its address", wallpaper.getFullPathName(), true },
        { "the settings file", getSettingsFile().getFullPathName(), false },
        { "a picture the library does not know", otherPicture.getFullPathName(), false },
        { "a track's picture that is no picture", notes.getFullPathName(), false },
        { "a file that does not exist", music.getChildFile ("Beside/gone.jpg").getFullPathName(), false },
        { "an empty path", {}, false },
    };

    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which failed.
    for (const auto& c : cases)
        EXPECT_EQ (servable (c.path), c.expected) << c.name;
}

TEST_F (FileServableTest, TheServerSendsATracksPictureAndRefusesTheSettingsFile)
{
    startAndScan();
    auto* inside = track ("Inside");
    ASSERT_NE (inside, nullptr);
    const auto embedded = inside->getLocalImageFile();
    // Without a space in the path, the request below would not show that an encoded address is
    // decoded.
    ASSERT_TRUE (embedded.contains (" ")) << "the artwork store's folder name holds a space: " << embedded;

    const auto picture = http->get (addressOf (embedded));
    EXPECT_EQ (picture.status, 200);
    juce::MemoryBlock stored;
    ASSERT_TRUE (juce::File (embedded).loadFileAsData (stored));
    // The size is passed because picture data can hold zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ (picture.body, std::string ((const char*) stored.getData(), stored.getSize()));

    const auto cover = http->get (addressOf (music.getChildFile ("Beside/cover.jpg").getFullPathName()));
    EXPECT_EQ (cover.status, 200);

    CAppSettings::getInstance()->setUserLocalLibraryLocation (music.getFullPathName());
    ASSERT_TRUE (CAppSettings::getInstance()->save());
    ASSERT_TRUE (getSettingsFile().existsAsFile());
    const auto settings = http->get (addressOf (getSettingsFile().getFullPathName()));
    EXPECT_EQ (settings.status, 403);
    EXPECT_TRUE (settings.body.empty());
}
