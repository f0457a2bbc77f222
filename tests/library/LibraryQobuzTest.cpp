// The library's Qobuz parts: an empty Qobuz list is filled before it plays and
// the start is reported; Qobuz tracks added to a Qobuz playlist go to the service
// one by one. The Qobuz side is a recording stand-in.
#include "tests/library/LibraryTestSupport.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/QobuzLibraryHooks.h"

using namespace LibraryTestSupport;

namespace
{
class RecordingQobuzHooks final : public QobuzLibraryHooks
{
public:
    bool loadQobuzTrackListTracks (CTrackList& list) override
    {
        ++loads;

        for (int i = 0; i < tracksToLoad; ++i)
        {
            auto track = makeTrack ("Qobuz " + juce::String (i), "A", "B");
            track->m_libraryLocation = kSourceQobuz;
            track->setTidalId (juce::String (100 + i));
            list.addTrack (track);
        }

        return true;
    }

    void reportQobuzStreamingForCurrentTrack() override { ++startReports; }

    void addQobuzTrackToPlaylist (const juce::String& trackId, const juce::String& playlistId) override
    {
        added.add (trackId + " to " + playlistId);
    }

    int tracksToLoad = 3;
    int loads = 0;
    int startReports = 0;
    juce::StringArray added;
};

struct LibraryQobuzTest : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        manager.setFilePlayer (&player);
        manager.setQobuzHooks (&hooks);
    }

    void TearDown() override
    {
        player.setPlaylist (nullptr, false);
        manager.setFilePlayer (nullptr);
        manager.setQobuzHooks (nullptr);
    }

    // The lists outlive the player's hold on them (TearDown hands it none).
    CTrackList list, stillEmpty, local;
    CKavelFilePlayerAudioProcessor player;
    OFPPlaylistManager manager;
    RecordingQobuzHooks hooks;
};

CTrack::Ptr qobuzTrack (const juce::String& id)
{
    auto track = makeTrack ("Q" + id, "A", "B");
    track->m_libraryLocation = kSourceQobuz;
    track->setTidalId (id);
    return track;
}
} // namespace

TEST_F (LibraryQobuzTest, AnEmptyQobuzListIsFilledThenPlaysAndReportsItsStart)
{
    list.m_libraryLocation = kSourceQobuz;
    list.setTidalPlaylistUuid ("456");

    manager.playTrackList (&list, 1, true);
    EXPECT_EQ (hooks.loads, 1);
    EXPECT_EQ (list.getNumTracks(), 3);
    EXPECT_EQ ((int) player.getParam (kFpPlayState), (int) kPlayStatePlaying);
    EXPECT_EQ ((int) player.getParam (kFpCurrentFile), 1);
    EXPECT_EQ (hooks.startReports, 1);
    player.setParam (kFpPlayState, (int) kPlayStateStopped);

    // A list that stays empty plays nothing and reports nothing; an empty local
    // list asks no service.
    stillEmpty.m_libraryLocation = kSourceQobuz;
    hooks.tracksToLoad = 0;
    manager.playTrackList (&stillEmpty, 0, true);
    manager.playTrackList (&local, 0, true);
    EXPECT_EQ (hooks.loads, 2);
    EXPECT_EQ (hooks.startReports, 1);
}

TEST_F (LibraryQobuzTest, QobuzTracksAddedToAQobuzPlaylistGoToTheServiceOneByOne)
{
    auto* qobuz = manager.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz);
    auto* target = qobuz->findOrCreateTrackList ("Evening Mix", kKindQobuzPlaylist);
    target->setTidalPlaylistUuid ("456");
    auto* source = qobuz->findOrCreateTrackList ("Found", 0);
    source->addTrack (qobuzTrack ("123"));
    source->addTrack (makeTrack ("Local one", "A", "B"));
    source->addTrack (qobuzTrack ("124"));

    int result = 1;
    manager.addItemToPlaylist (target->getUuidText(), source->getTrack (0)->getUuidText(), result);
    EXPECT_EQ (result, 0);
    EXPECT_EQ (hooks.added, juce::StringArray ("123 to 456"));

    manager.addItemToPlaylist (target->getUuidText(), source->getUuidText(), result);
    EXPECT_EQ (result, 0);
    EXPECT_EQ (hooks.added, juce::StringArray ({ "123 to 456", "123 to 456", "124 to 456" }));
    // The service's playlist is the service's: nothing is copied into the library's list.
    EXPECT_EQ (target->getNumTracks(), 0);
}
