// A Tidal album fetched from the fake service plays through the engine on the
// virtual output: the loader asks for each track's stream address, and the
// audio the fake serves is what comes out.
#include "tests/services/tidal/TidalTestSupport.h"

#include "services/tidal/COFPPlaylistTrackScannerTidal.h"
#include "tests/engine/FilePlayerTestSupport.h"
#include "tests/support/UniqueFolder.h"

using namespace FilePlayerTest;

TEST_F (TidalTest, AnAlbumFromTheServicePlaysOnTheVirtualOutput)
{
    constexpr double seconds = 20.0;
    const auto folder = juce::File::createTempFile ("tidal-play");
    folder.createDirectory();
    ASSERT_TRUE (FakeTidalServer::writeStreamFile (folder.getChildFile ("stream.flac"), seconds, 997.0).existsAsFile());
    fake.setStreamFile (folder.getChildFile ("stream.flac"));

    CTrackList album;
    album.setTidalAlbumId ("504");
    COFPPlaylistTrackScannerTidal scanner;
    scanner.loginAndSetRequest (&album, nullptr, {}, nullptr, -1, 0, false, {});
    scanner.run();
    ASSERT_EQ (album.getNumTracks(), 10);

    // The first track alone, so the run ends after one stream.
    CTrackList first;
    first.addTrack (album.getTrackPtr (0));

    Chain chain ({ 44100.0, 48000.0 }, 8.0);
    VirtualOutputRecorder::start (2, (int) ((seconds + 10.0) * 44100.0));
    ASSERT_TRUE (chain.playToTheEnd (first));
    VirtualOutputRecorder::stop();

    // The player plays its own copy of the list.
    const auto track = chain.player->getQueueView()->get (0);
    EXPECT_EQ (track->getTempStreamUrl(), fake.getBaseUrl() + "/media/" + track->getTidalId() + ".flac");
    EXPECT_EQ (sent ("/v1/tracks/" + track->getTidalId() + "/streamurl").size(), 1u);
    EXPECT_GE (sent ("/media/" + track->getTidalId() + ".flac").size(), 1u);

    const auto out = VirtualOutputRecorder::getRecording();
    const int start = firstSignalFrame (out);
    ASSERT_LT (start + (int) (3 * 44100.0), out.getNumSamples());
    EXPECT_NEAR (zeroCrossingsPerSecond (out, start + 44100, 44100, 44100.0), 1994.0, 10.0);
    folder.deleteRecursively();
}
