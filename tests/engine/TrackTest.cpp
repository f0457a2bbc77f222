/*
 * Checks a track on its own: defaults, accepted paths, the age of a stream address, sameness,
 * copying and the shared sample buffer, and also the names of the category kinds. A loader creates
 * the buffer, fills it and then publishes how many samples are ready; readers look only below that
 * count. They hold the buffer through a counted reference or use a plain pointer while someone
 * else holds it. Unloading a track or copying over it drops its own hold and resets the count, but
 * another holder keeps the buffer alive. The last test runs loader and reader side by side.
 */
#include "engine/CTrack.h"

#include "audio/CKavelMetadata.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// The content need not be audio, since setFile only asks whether the file exists. The name may
// include folders, which are created first.
juce::File makeFile (const juce::String& name)
{
    auto file = TestEnvironment::home().getChildFile ("tracks").getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("not really audio");
    return file;
}
} // namespace

// Title, album and composer start with a placeholder text, while artist and file start empty.
// DiscNumber starts at 1 and DiskNumber at -1; they are two separate fields. With no buffer the
// loaded percentage has to be 0.
TEST (Track, NewTrackHasTheModelsDefaults)
{
    CTrack track;

    EXPECT_EQ (track.getTitle(), "Unknown Title");
    EXPECT_EQ (track.getAlbum(), "Unknown Album");
    EXPECT_EQ (track.getComposer(), "Unknown Composer");
    EXPECT_TRUE (track.getFile().isEmpty());
    EXPECT_TRUE (track.getArtist().isEmpty());
    EXPECT_EQ (track.m_sampleRate, 44100);
    EXPECT_EQ (track.m_bitDepth, -1);
    EXPECT_EQ (track.m_numChannels, 2);
    EXPECT_EQ (track.DiscNumber, 1);
    EXPECT_EQ (track.TrackIndex, -1);
    EXPECT_EQ (track.DiskNumber, -1);
    EXPECT_EQ (track.SetIndex, -1);
    EXPECT_EQ (track.m_playbackRate, -1);
    EXPECT_EQ (track.m_urlTime, 0);
    EXPECT_TRUE (track.m_available);
    EXPECT_TRUE (track.m_availableForStreaming);
    EXPECT_TRUE (track.m_containsArtwork);
    EXPECT_FALSE (track.m_loading);
    EXPECT_FALSE (track.m_loaded);
    EXPECT_FALSE (track.m_opened);
    EXPECT_EQ (track.getLoadedSamples(), 0);
    EXPECT_EQ (track.getSamples(), nullptr);
    EXPECT_EQ (track.getPercentLoaded(), 0.0f);
    EXPECT_EQ (track.getUuidText().length(), 32);
    EXPECT_NE (track.getUuidText(), CTrack().getUuidText());
}

// Web addresses and paths that start with ./ or ../ are stored without a look at the disk, so a
// missing relative file is accepted. An absolute path has to name an existing file. The space in
// the second address stays as it is and is not encoded.
TEST (Track, SetFileStoresAddressesAsTheyStandAndRefusesFoldersAndMissingFiles)
{
    struct Case
    {
        const char* path;
        bool accepted;
    };

    const Case cases[] = {
        { "http://example.invalid/stream?id=1&q=2", true },
        { "https://example.invalid/a b.flac", true },
        { "./Music/missing track.flac", true },
        { "../elsewhere/missing track.flac", true },
        { "/no/such/folder/missing track.flac", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        CTrack track;
        EXPECT_EQ (track.setFile (c.path), c.accepted) << c.path;
        EXPECT_EQ (track.getFile(), c.accepted ? juce::String (c.path) : juce::String()) << c.path;
        EXPECT_EQ (track.getTitle(), "Unknown Title") << c.path;
    }

    CTrack track;
    EXPECT_FALSE (track.setFile (TestEnvironment::home().getFullPathName()));
    EXPECT_TRUE (track.getFile().isEmpty());
}

// The path is kept as given; whether it names a file is what the framework's
// reading of it says (doubled separators, "." and ".." taken out, a separator
// at the end dropped).
TEST (Track, SetFileFindsAFileHoweverItsPathIsWritten)
{
    const auto file = makeFile ("Vol. 2/So What.flac");
    const auto folder = file.getParentDirectory().getFullPathName();
    const auto tracks = file.getParentDirectory().getParentDirectory().getFullPathName();

    struct Case
    {
        juce::String path;
        bool accepted;
    };

    const Case cases[] = {
        { file.getFullPathName(), true },
        { folder + "//So What.flac", true },
        { folder + "/./So What.flac", true },
        { tracks + "/Vol. 2/../Vol. 2/So What.flac", true },
        { file.getFullPathName() + "/", true },
        { folder + "/So What.flac.", false },
        { folder, false },
        { folder + "/", false },
        { folder + "/..", false },
        { tracks + "/So What.flac", false },
    };

    for (const auto& c : cases)
    {
        // Checks the table against juce::File first, so a wrong expectation is told apart from a
        // wrong answer by setFile. An accepted path is then kept letter for letter: the one with
        // // or a slash at the end is not tidied up.
        ASSERT_EQ (juce::File (c.path).existsAsFile(), c.accepted) << c.path;
        CTrack track;
        EXPECT_EQ (track.setFile (c.path), c.accepted) << c.path;
        EXPECT_EQ (track.getFile(), c.accepted ? c.path : juce::String()) << c.path;
    }
}

// The file's name without its extension is used only when the title is empty. The placeholder
// Unknown Title counts as a title, so a caller who wants the file name has to clear it first.
TEST (Track, SetFileOfAnExistingFileNamesAnUntitledTrackAfterIt)
{
    const auto file = makeFile ("Blue in Green.flac");

    CTrack untitled;
    untitled.setTitle ({});
    ASSERT_TRUE (untitled.setFile (file.getFullPathName()));
    EXPECT_EQ (untitled.getFile(), file.getFullPathName());
    EXPECT_EQ (untitled.getTitle(), "Blue in Green");

    CTrack titled;
    ASSERT_TRUE (titled.setFile (file.getFullPathName()));
    EXPECT_EQ (titled.getTitle(), "Unknown Title");
}

// The limit is inclusive: an age of 1740 seconds is still valid, 1741 is not, and a negative age
// passes. Without an address the stamp alone is not enough, and an empty address is refused.
// Setting an address leaves m_urlTime alone, so the caller has to stamp it or the old age still
// applies.
TEST (Track, StreamAddressIsReusedFor1740SecondsAfterItWasFetched)
{
    const juce::int64 fetched = 1'700'000'000;
    CTrack track;
    track.m_urlTime = fetched;

    EXPECT_FALSE (track.hasValidStreamUrlAt (fetched)) << "no address yet";
    EXPECT_FALSE (track.setTempStreamUrl ({}));
    EXPECT_TRUE (track.getTempStreamUrl().isEmpty());

    ASSERT_TRUE (track.setTempStreamUrl ("https://example.invalid/s.flac"));
    EXPECT_EQ (track.m_urlTime, fetched) << "the caller stamps the address";
    EXPECT_TRUE (track.hasValidStreamUrlAt (fetched + 1740));
    EXPECT_FALSE (track.hasValidStreamUrlAt (fetched + 1741));
    EXPECT_TRUE (track.hasValidStreamUrlAt (fetched - 5000)) << "a stamp in the future counts as fresh";

    // m_urlTime is in seconds, so the clock's milliseconds are divided by 1000. An age of 3600 is
    // far beyond the limit, so the test's own running time does not matter.
    const auto now = juce::Time::currentTimeMillis() / 1000;
    track.m_urlTime = now;
    EXPECT_TRUE (track.hasValidStreamUrl());
    track.m_urlTime = now - 3600;
    EXPECT_FALSE (track.hasValidStreamUrl());
}

// Tracks a and b differ in the case and spacing of the title and in the case of the file's scheme,
// and still match. Tracks a and c differ in the file alone, and that is enough to part them.
TEST (Track, SameTrackIgnoresLetterCaseAndWhiteSpaceRunsButNotTheFile)
{
    auto fill = [] (CTrack& t, const char* title, const char* file) {
        t.setTitle (title);
        t.setArtist ("Miles Davis");
        t.setAlbumArtist ("Miles  Davis");
        t.setAlbum ("Kind of Blue");
        t.setFile (file);
    };

    CTrack a, b, c;
    fill (a, "So What", "http://example.invalid/1");
    fill (b, "so   WHAT", "HTTP://example.invalid/1");
    fill (c, "So What", "http://example.invalid/2");

    EXPECT_TRUE (a.isSameTrack (b));
    EXPECT_FALSE (a.isSameTrack (c));
}

// A copy has the same uuid as its original, so the uuid cannot tell the two apart. The failed-load
// mark and the stamp of the stream address go along, while the state of a running or finished load
// stays behind with the buffer it describes.
TEST (Track, CopyKeepsTheIdentityAndDescriptionButCarriesNoAudio)
{
    CTrack original;
    original.setFile ("http://example.invalid/track");
    original.setTitle ("Title");
    original.setFolder ("Jazz/Album");
    original.setEqPreset ("Warm");
    original.setLibraryNote ("note");
    original.TrackIndex = 4;
    original.m_sampleRate = 96000;
    original.Timestamp = 1234567890123;
    original.m_urlTime = 99;
    original.m_loadFailed = true;
    original.m_playbackRate = 192000;
    original.m_mqa = true;

    auto metadata = std::make_unique<CKavelMetadata>();
    metadata->setType (3);
    metadata->addPair (new CKavelNameValuePair ("Genre", "Jazz"));
    original.m_metadata.push_back (std::move (metadata));

    auto samples = original.createSamples (2, 1000);
    // Published before the copy is made, so that a count carried over by mistake would show as
    // 1000 on a track with no buffer.
    original.publishLoadedSamples (1000);
    original.m_loading = true;
    original.m_loaded = true;
    original.m_opened = true;

    auto copy = CTrack::createCopy (&original);

    EXPECT_EQ (copy->getUuidText(), original.getUuidText());
    EXPECT_EQ (copy->getFile(), original.getFile());
    EXPECT_EQ (copy->getTitle(), "Title");
    EXPECT_EQ (copy->getLibraryNote(), "note");
    EXPECT_EQ (copy->TrackIndex, 4);
    EXPECT_EQ (copy->m_sampleRate, 96000);
    EXPECT_EQ (copy->Timestamp, 1234567890123);
    EXPECT_EQ (copy->m_urlTime, 99);
    EXPECT_TRUE (copy->m_loadFailed);

    // Not copied: where the file was found, the player's choices and the audio.
    EXPECT_TRUE (copy->getFolder().isEmpty());
    EXPECT_TRUE (copy->getEqPreset().isEmpty());
    EXPECT_EQ (copy->m_playbackRate, -1);
    EXPECT_FALSE (copy->m_mqa);
    EXPECT_EQ (copy->getSamples(), nullptr);
    EXPECT_EQ (copy->getLoadedSamples(), 0);
    EXPECT_FALSE (copy->m_loading);
    EXPECT_FALSE (copy->m_loaded);
    EXPECT_FALSE (copy->m_opened);

    ASSERT_EQ (copy->m_metadata.size(), 1u);
    // The metadata entries are new objects with the same content, so changing or destroying one
    // track does not reach the other's.
    EXPECT_NE (copy->m_metadata[0].get(), original.m_metadata[0].get());
    EXPECT_EQ (copy->m_metadata[0]->getType(), 3);
    EXPECT_EQ (copy->m_metadata[0]->getPair (0)->getValue(), "Jazz");

    // The original keeps its audio.
    EXPECT_EQ (original.getSamples(), samples);
    EXPECT_EQ (original.getLoadedSamples(), 1000);
}

TEST (Track, CopyingOverALoadedTrackReleasesItsOwnAudio)
{
    CTrack source;
    source.setTitle ("Other");

    CTrack target;
    target.setFolder ("kept");
    target.createSamples (1, 10);
    target.publishLoadedSamples (10);
    target.m_loaded = true;

    ASSERT_FALSE (target.copyFrom (nullptr));
    EXPECT_NE (target.getSamples(), nullptr) << "a null source changes nothing";

    // The target has to give up its buffer here, or it would hold the old track's samples under
    // the new title. Its folder is not part of a copy and keeps its earlier value.
    ASSERT_TRUE (target.copyFrom (&source));
    EXPECT_EQ (target.getTitle(), "Other");
    EXPECT_EQ (target.getFolder(), "kept");
    EXPECT_EQ (target.getSamples(), nullptr);
    EXPECT_EQ (target.getSamplesUnretained(), nullptr);
    EXPECT_EQ (target.getLoadedSamples(), 0);
    EXPECT_FALSE (target.m_loaded);
}

TEST (Track, UnloadLetsGoOfTheBufferWhileAnotherHolderKeepsItAlive)
{
    CTrack track;
    auto samples = track.createSamples (2, 400);
    ASSERT_EQ (samples->buffer.getNumChannels(), 2);
    ASSERT_EQ (samples->buffer.getNumSamples(), 400);
    EXPECT_EQ (track.getSamplesUnretained(), samples.get());

    // 100 of the 400 samples are ready, which gives 25 percent. Sample 99 is therefore the last
    // one that a reader may use.
    track.publishLoadedSamples (100);
    track.m_loading = true;
    EXPECT_FLOAT_EQ (track.getPercentLoaded(), 25.0f);

    samples->buffer.setSample (1, 99, 0.5f);
    // One reference belongs to the track and one to this test; the unretained pointer adds none.
    // After unload only the test's is left.
    EXPECT_EQ (samples->getReferenceCount(), 2);

    ASSERT_TRUE (track.unload());
    EXPECT_EQ (track.getSamples(), nullptr);
    EXPECT_EQ (track.getSamplesUnretained(), nullptr);
    EXPECT_EQ (track.getLoadedSamples(), 0);
    EXPECT_FALSE (track.m_loading);
    EXPECT_EQ (track.getPercentLoaded(), 0.0f);

    // The holder (the player, for the audio thread) still reads valid samples.
    EXPECT_EQ (samples->getReferenceCount(), 1);
    EXPECT_EQ (samples->buffer.getSample (1, 99), 0.5f);
}

// Kinds 16, 24, 31 to 33, 35 to 49 and those outside 1 to 51 have no name and give an empty
// string; the second loop tries the edges of these gaps. Kinds 25 and 26 share a name, so a name
// cannot always be turned back into its kind.
TEST (Track, CategoryNamesFollowTheKindTable)
{
    const std::pair<int, const char*> named[] = {
        { 1, "New Tracks" },          { 2, "New Albums" },          { 3, "New Playlists" },
        { 4, "Recommended Tracks" },  { 5, "Recommended Artists" }, { 6, "Recommended Albums" },
        { 7, "Recommended Playlists" }, { 8, "Top Tracks" },        { 9, "Top Albums" },
        { 10, "Top Playlists" },      { 11, "Genres" },             { 12, "Playlists" },
        { 13, "Albums" },             { 14, "Tracks" },             { 15, "Moods" },
        { 17, "Search" },             { 18, "Search Tracks" },      { 19, "Search Artists" },
        { 20, "Search Albums" },      { 21, "Search Playlists" },   { 22, "Search Genres" },
        { 23, "My Music" },           { 25, "My Playlists" },       { 26, "My Playlists" },
        { 27, "My Artists" },         { 28, "My Albums" },          { 29, "My Tracks" },
        { 30, "My Searches" },        { 34, "Now Playing" },        { 50, "Master Albums" },
        { 51, "Master Playlists" },
    };

    for (auto [kind, name] : named)
        EXPECT_EQ (getCategoryName (kind), name) << kind;

    for (int kind : { -1, 0, 16, 24, 31, 32, 33, 35, 49, 52, 1000 })
        EXPECT_TRUE (getCategoryName (kind).isEmpty()) << kind;
}

// The loader writes samples and then publishes the count; a reader that sees a
// count must see every sample below it.
TEST (TrackSamplesConcurrent, ReaderNeverSeesACountAheadOfTheSamples)
{
    // kFrames has to be a multiple of kChunk: 65536 is 256 chunks of 256. Otherwise the loader's
    // last chunk would run past the end of the buffer.
    constexpr int kFrames = 1 << 16;
    constexpr int kChunk = 256;
    CTrack track;
    auto samples = track.createSamples (1, kFrames);
    track.m_loading = true;

    std::atomic<bool> failed { false };

    std::thread reader ([&] {
        // Reads through the unretained view, as the audio thread does, while the
        // test holds the reference.
        juce::int64 seen = 0;

        while (seen < kFrames)
        {
            const auto count = track.getLoadedSamples();
            auto* view = track.getSamplesUnretained();

            // The count is read once, before the samples, and limits this loop. Each position has
            // a known value, for example 1 at position 1001, and these small whole numbers are
            // exact as floats.
            for (auto i = seen; i < count; ++i)
                if (view->buffer.getSample (0, (int) i) != (float) (i % 1000))
                    failed = true;

            seen = count;
        }
    });

    std::thread loader ([&] {
        // A chunk is written in full before its count is published: after the first one the count
        // is 256 and samples 0 to 255 are in place. Publishing first would let the reader see
        // samples not yet written.
        for (int start = 0; start < kFrames; start += kChunk)
        {
            for (int i = start; i < start + kChunk; ++i)
                samples->buffer.setSample (0, i, (float) (i % 1000));

            track.publishLoadedSamples (start + kChunk);
        }

        track.m_loaded = true;
    });

    // Both threads use locals of this test, so they have to end before it returns. The reader
    // stops by itself once the full count is published.
    loader.join();
    reader.join();
    EXPECT_FALSE (failed);
    EXPECT_TRUE (track.m_loaded);
    EXPECT_FLOAT_EQ (track.getPercentLoaded(), 100.0f);
}
