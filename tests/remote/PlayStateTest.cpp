// The play state a remote is told: the native transport's change is reported
// once, and a remote's own change replaces one still pending, so a later client
// neither hears nor brings back the window's older state.
#include "tests/remote/CoordinatorTestSupport.h"

#include "remote/OrvaneServiceListeners.h"
#include "remote/coordinator/ProcessorParams.h"

using namespace CoordinatorTest;

namespace
{
class PlayStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        chain = std::make_unique<Chain>();
    }

    void TearDown() override
    {
        chain.reset();
        TestEnvironment::resetUserFiles();
    }

    // What the window's transport does: it writes the state and leaves it pending.
    void windowSets (int state)
    {
        writeParam (chain->player, kFpPlayState, state);
        chain->manager->setPendingPlayState (state);
    }

    // The play state a client is told, asked on a request thread.
    int reportedPlayState()
    {
        int status = -1;
        chain->request ([&] { chain->listener().onGetPlayState (status); });
        EXPECT_EQ (status, 0);
        return (int) juce::JSON::parse (juce::String (chain->recorder->log.last ("setPlayState")))["playState"];
    }

    std::unique_ptr<Chain> chain;
};
} // namespace

TEST_F (PlayStateTest, TheWindowsChangeIsReportedOnceThenThePlayersOwn)
{
    chain->playTracks ({wavTrack ("One", 20)}, 0);
    windowSets (kPlayStatePauseCompleted);
    EXPECT_EQ (reportedPlayState(), kPlayStatePauseCompleted);
    ASSERT_TRUE (chain->waitFor ([this] { return chain->playState() == kPlayStatePauseCompleted; }, TestEnvironment::kHangBoundMs));

    // The player plays again by another hand: the window's pause is not reported again.
    writeParam (chain->player, kFpPlayState, kPlayStatePlaying);
    EXPECT_EQ (reportedPlayState(), kPlayStatePlaying);
}

TEST_F (PlayStateTest, ARemotesChangeReplacesTheWindowsPendingOne)
{
    struct Case
    {
        const char* name;
        int windowState;
        std::function<void (Chain&)> remoteChange;
        int settledState;
    };

    const Case cases[] = {
        {"setPlayState stop after the window's Play", kPlayStatePlaying,
         [] (Chain& c)
         {
             int status = -1;
             c.listener().onSetPlayState ("0", status);
         },
         kPlayStateStopped},
        {"setPlayState play after the window's pause", kPlayStatePauseCompleted,
         [] (Chain& c)
         {
             int status = -1;
             c.listener().onSetPlayState ("2", status);
         },
         kPlayStatePlaying},
        {"playback pause after the window's Play", kPlayStatePlaying,
         [] (Chain& c)
         {
             PlayItemRequest request;
             request.pause = 1;
             c.listener().playItem (request);
         },
         kPlayStatePauseCompleted},
        {"live concert pause after the window's Play", kPlayStatePlaying,
         [] (Chain& c)
         {
             int status = -1;
             c.listener().onPlayerPause (status);
         },
         kPlayStatePauseCompleted},
    };

    chain->playTracks ({wavTrack ("One", 20)}, 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        windowSets (c.windowState);
        ASSERT_TRUE (chain->waitFor (
            [&] {
                return chain->playState() == c.windowState;
            },
            10000))
            << chain->playState();

        chain->request ([&] { c.remoteChange (*chain); });
        ASSERT_TRUE (chain->waitFor ([&] { return chain->playState() == c.settledState; }, 10000))
            << chain->playState();

        // The window's state is gone: the client hears the remote's, and asking
        // does not bring the window's back into the player.
        EXPECT_EQ (reportedPlayState(), c.settledState);
        EXPECT_EQ (chain->playState(), c.settledState);
    }
}
