// The playback route through HTTP on a running chain: play, pause, next,
// previous, seek and the repeat/shuffle modes, each reaching the status long
// poll; volume and mute.
#include "tests/remote/CoordinatorHttpSupport.h"

#include "app/CAppSettings.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "remote/coordinator/ProcessorParams.h"

using namespace CoordinatorTest;
using web::json::value;

namespace
{
// The device's clock in the test's hand: from the first block at which it is
// held, blocks wait, except those that complete a stop the player asked for (a
// track change waits for one), until the test lets go. The device keeps a copy
// of the check until it closes; it lets every block through once this is gone.
class DeviceClock
{
public:
    explicit DeviceClock (const CKavelFilePlayerAudioProcessor& player) : state (std::make_shared<State>())
    {
        state->player = &player;
        VirtualAudioIODeviceType::setReadyCheck ([s = state] { return s->ready(); });
    }

    ~DeviceClock()
    {
        state->player = nullptr;
        VirtualAudioIODeviceType::setReadyCheck (nullptr);
    }

    // Held from the first block the player begins on track `index` (any track:
    // kAnyTrack) at `frame` or later; a hold already in force ends.
    void holdFrom (int index, juce::int64 frame = 0)
    {
        state->frame = frame;
        state->index = index;
        state->held = false;
    }

    void release()
    {
        state->index = kNoHold;
        state->held = false;
    }

    // True once the device is waiting at the held clock (no block under way).
    bool waitUntilHeld (Chain& chain)
    {
        const auto before = state->waits.load();
        return chain.waitFor ([&] { return state->waits.load() > before + 1; }, 20000);
    }

    static constexpr int kAnyTrack = -2;

private:
    static constexpr int kNoHold = -1;

    struct State
    {
        std::atomic<const CKavelFilePlayerAudioProcessor*> player { nullptr };
        std::atomic<int> index { kNoHold };
        std::atomic<juce::int64> frame { 0 };
        std::atomic<bool> held { false };
        std::atomic<int> waits { 0 };

        // The device's thread, before each block.
        bool ready()
        {
            const auto* p = player.load();

            if (p == nullptr || (int) p->getParam (kFpPlayState) == kPlayStateStopRequested)
                return true;

            const auto wanted = index.load();

            if (! held.load() && wanted != kNoHold && (wanted == kAnyTrack || wanted == (int) p->getParam (kFpCurrentFile))
                && p->getPlayPosition() >= frame.load())
                held = true;

            if (! held.load())
                return true;

            ++waits;
            return false;
        }
    };

    std::shared_ptr<State> state;
};

class PlaybackControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        http = std::make_unique<HttpChain>();
    }

    void TearDown() override
    {
        http.reset();
        TestEnvironment::resetUserFiles();
    }

    Chain& chain() { return **http; }

    void playQueueOfThree (int index)
    {
        chain().playTracks ({ wavTrack ("One", 20), wavTrack ("Two", 20), wavTrack ("Three", 20) }, index);
    }

    // The id a client plays a track of the player's list by: track uuid, ":", list uuid.
    std::string itemId (int index)
    {
        juce::String name, listUuid;
        chain().manager->getLibraryNowPlayingList (name, listUuid);
        return (PlayerQueue (*chain().player).get (index)->getUuidText() + ":" + listUuid).toStdString();
    }

    std::string trackUuid (int index) { return PlayerQueue (*chain().player).get (index)->getUuidText().toStdString(); }

    juce::int64 position() { return (juce::int64) chain().player->getParam (kFpSamplePosition); }

    void expectSuccess (const std::string& pathAndQuery)
    {
        const auto reply = http->get (pathAndQuery);
        EXPECT_EQ (reply.status, 200) << pathAndQuery;
        EXPECT_EQ (reply.body, "\"SUCCESS\"") << pathAndQuery;
    }

    // A delivered status document shows the player in `state` (1 playing, 0 not)
    // on the track `id` (any track when empty).
    bool statusShows (int state, const std::string& id = {})
    {
        return http->waitForStatus ([&] (const value& document)
                                    {
                                        const auto& playback = HttpChain::playbackState (document);
                                        return playback.at ("state").as_integer() == state
                                               && (id.empty() || playback.at ("trackid").as_string() == id);
                                    });
    }

    std::unique_ptr<HttpChain> http;
};
} // namespace

TEST_F (PlaybackControlTest, PauseAsksAPlayingPlayerToFadeOutAndStopsOtherwise)
{
    // Without a running device nothing but the request changes the play state:
    // a playing player is asked for its own pause (4), which its audio thread
    // completes with a faded block. The player's own timer, which settles a
    // state no device will complete, is held meanwhile: on a loaded machine it
    // could come between the state written here and the request.
    ::getAudioDeviceManager()->closeAudioDevice();
    chain().player->stopTimer();

    struct Case
    {
        int before, after;
    };

    const Case cases[] = { { kPlayStatePlaying, kPlayStatePauseRequested },
                           { kPlayStatePauseCompleted, kPlayStateStopped },
                           { kPlayStateStopped, kPlayStateStopped } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.before);
        writeParam (chain().player, kFpPlayState, c.before);
        ASSERT_EQ (chain().playState(), c.before);
        expectSuccess ("/playback/pause?itemid=x");
        EXPECT_TRUE (chain().waitFor ([&] { return chain().playState() == c.after; })) << chain().playState();
    }
}

TEST_F (PlaybackControlTest, PausedTrackResumesWhereItPausedAndEveryStepReachesTheStatusPoll)
{
    playQueueOfThree (0);
    const auto first = itemId (0);
    EXPECT_TRUE (statusShows (1, first));
    chain().waitFor ([this] { return position() > 44100; });

    expectSuccess ("/playback/pause?itemid=" + first);
    EXPECT_TRUE (statusShows (0));
    // Paused is a state of its own, and the place holds while it lasts.
    EXPECT_TRUE (chain().waitFor ([this] { return chain().playState() == kPlayStatePauseCompleted; }));
    chain().waitFor ([] { return false; }, 200);
    const auto pausedAt = position();
    EXPECT_GT (pausedAt, 44100);
    chain().waitFor ([] { return false; }, 300);
    EXPECT_EQ (position(), pausedAt);
    EXPECT_EQ (chain().playState(), kPlayStatePauseCompleted);

    expectSuccess ("/playback/play?item=0&itemid=" + first);
    EXPECT_TRUE (statusShows (1, first));
    EXPECT_TRUE (chain().waitFor ([&] { return position() > pausedAt; }));
    EXPECT_EQ (chain().currentIndex(), 0);
}

TEST_F (PlaybackControlTest, APauseAskedBeforeTheMessageLoopCatchesUpHolds)
{
    // On a busy machine the message thread can run late: the interface's pause
    // then reaches the player (through the server's own thread) before the
    // messages the hand-over of the list posted. Those messages must not start
    // the track over and undo the pause.
    chain().playTracks ({ wavTrack ("Warm-up", 20) }, 0);
    auto list = std::make_shared<CTrackList>();
    list->addTrack (wavTrack ("One", 20));
    list->addTrack (wavTrack ("Two", 20));
    startPlayerList (*chain().player, list, 1);

    // The message loop does not run from here until the pause has completed.
    const auto waitWithoutMessages = [] (const std::function<bool()>& done)
    {
        for (int i = 0; i < 1000 && ! done(); ++i)
            juce::Thread::sleep (10);
        return done();
    };
    ASSERT_EQ (chain().playState(), kPlayStatePlaying);
    auto pause = http->getLater ("/setPlayState?state=4");
    ASSERT_EQ (pause.get().status, 200);
    ASSERT_TRUE (waitWithoutMessages ([this] { return chain().playState() == kPlayStatePauseCompleted; })) << chain().playState();

    // The position reaches its parameter through the message loop.
    EXPECT_TRUE (TestEnvironment::runMessagesPostedSoFar (20000));
    const auto pausedAt = position();
    chain().waitFor ([] { return false; }, 500);
    EXPECT_EQ (chain().playState(), kPlayStatePauseCompleted);
    EXPECT_EQ (position(), pausedAt);
    EXPECT_EQ (chain().currentIndex(), 1);

    // Play goes on with the list's track from where it paused.
    expectSuccess ("/setPlayState?state=2");
    EXPECT_TRUE (chain().waitFor ([&] { return position() > pausedAt + 44100; }, 10000)) << position();
    EXPECT_EQ (chain().currentIndex(), 1);
}

TEST_F (PlaybackControlTest, PlayOfAnotherItemOfTheListSelectsItAndAnUnknownItemStops)
{
    playQueueOfThree (0);
    const auto third = itemId (2);

    expectSuccess ("/playback/play?item=0&itemid=" + third);
    EXPECT_TRUE (chain().waitFor ([this] { return chain().currentIndex() == 2 && chain().playState() == kPlayStatePlaying; }));
    EXPECT_TRUE (statusShows (1, third));

    expectSuccess ("/playback/play?item=0&itemid=0123456789abcdef0123456789abcdef:fedcba9876543210fedcba9876543210");
    EXPECT_TRUE (chain().waitFor ([this] { return chain().playState() == kPlayStateStopped; }));
    EXPECT_TRUE (statusShows (0));
}

TEST_F (PlaybackControlTest, AnItemIdQuotedByTheClientMeansWhatThePlainOneMeans)
{
    // A browser's query builder sends ":" as %3A (and may quote any byte).
    const auto quoted = [] (std::string id, bool everyByte)
    {
        std::string out;
        for (const auto c : id)
            out += c == ':' ? std::string ("%3A") : everyByte ? juce::String::formatted ("%%%02X", (unsigned char) c).toStdString() : std::string (1, c);
        return out;
    };

    playQueueOfThree (0);

    for (const auto& quoting : { std::pair { 2, false }, std::pair { 1, true } })
    {
        // A copy, not a structured binding: clang captures no binding before C++20.
        const int index = quoting.first;
        const bool everyByte = quoting.second;
        SCOPED_TRACE (index);
        expectSuccess ("/playback/play?item=0&itemid=" + quoted (itemId (index), everyByte));
        EXPECT_TRUE (chain().waitFor ([&] { return chain().currentIndex() == index && chain().playState() == kPlayStatePlaying; }))
            << chain().currentIndex() << " " << chain().playState();
        EXPECT_TRUE (statusShows (1, itemId (index)));
    }

    // A seek names the track the same way.
    expectSuccess ("/playback/move?trackid=" + quoted (trackUuid (1), true) + "&position=3&from=ui");
    EXPECT_TRUE (chain().waitFor ([this] { return (juce::int64) chain().player->getParam (kFpStartSamplePosition) == 3 * 44100; }))
        << (juce::int64) chain().player->getParam (kFpStartSamplePosition);
}

TEST_F (PlaybackControlTest, NextGoesToTheFollowingTrackAndDoesNothingOnTheLast)
{
    playQueueOfThree (1);
    expectSuccess ("/playback/next");
    EXPECT_TRUE (chain().waitFor ([this] { return chain().currentIndex() == 2; }));
    EXPECT_TRUE (statusShows (1, itemId (2)));

    expectSuccess ("/playback/next");
    chain().waitFor ([] { return false; }, 500);
    EXPECT_EQ (chain().currentIndex(), 2);
    EXPECT_EQ (chain().playState(), kPlayStatePlaying);
}

TEST_F (PlaybackControlTest, PreviousGoesBackEarlyInATrackAndRestartsItLater)
{
    // Early in a track is where the device's clock is held: however long the
    // requests take, the track has not played on. At a tenth of real time a
    // block lasts about a tick of the player's timer, so the seek below may well
    // land after the timer has reported.
    DeviceClock clock (*chain().player);
    chain().setDeviceSpeed (0.1);
    playQueueOfThree (1);
    clock.holdFrom (DeviceClock::kAnyTrack);
    ASSERT_TRUE (clock.waitUntilHeld (chain()));
    ASSERT_LT (position(), 44100);

    expectSuccess ("/playback/previous");
    EXPECT_TRUE (chain().waitFor ([this] { return chain().currentIndex() == 0; }));
    EXPECT_TRUE (statusShows (1, itemId (0)));

    // On the first track early: nothing to go back to (what the request left to
    // the message thread has run).
    expectSuccess ("/playback/previous");
    EXPECT_TRUE (TestEnvironment::runMessagesPostedSoFar (20000));
    EXPECT_EQ (chain().currentIndex(), 0);
    EXPECT_EQ (chain().playState(), kPlayStatePlaying);

    // Five seconds in, it restarts the track. The clock goes on until the seek
    // has landed (the position reported is the seek's from the start), and is
    // held again there, so the restarted track is still early when looked at.
    clock.holdFrom (0, 5 * 44100);
    expectSuccess ("/playback/move?trackid=" + trackUuid (0) + "&position=5");
    ASSERT_TRUE (chain().waitFor ([this] { return position() >= 5 * 44100; }));
    expectSuccess ("/playback/previous");
    EXPECT_TRUE (chain().waitFor ([this] { return position() < 44100; }));
    EXPECT_EQ (chain().currentIndex(), 0);
    EXPECT_EQ (chain().playState(), kPlayStatePlaying);
}

TEST_F (PlaybackControlTest, PreviousGoesBackWithinTheSameTimeAtEveryRate)
{
    // The restart window is a second of the track at its own rate: at 192 kHz,
    // 44,100 frames are only 0.23 s, still early enough to go back. The device's
    // clock is held there, and again once the seek below has landed.
    DeviceClock clock (*chain().player);

    for (const auto via : { "/playback/previous", "/setPlayState?state=5" })
    {
        SCOPED_TRACE (via);
        clock.release();
        chain().setDeviceSpeed (0.1);
        chain().playTracks ({ wavTrack ("High One", 4, 192000), wavTrack ("High Two", 4, 192000) }, 1);
        clock.holdFrom (1, 44101);
        ASSERT_TRUE (clock.waitUntilHeld (chain()));
        ASSERT_TRUE (chain().waitFor ([this] { return chain().currentIndex() == 1 && position() > 44100; }, 20000)) << position();
        const auto rate = (double) playbackRateOf (*PlayerQueue (*chain().player).current());
        ASSERT_LT ((double) position(), rate) << "the track has already played a second";

        expectSuccess (via);
        EXPECT_TRUE (chain().waitFor ([this] { return chain().currentIndex() == 0; })) << chain().currentIndex();

        // Two seconds in, the same press starts the track again.
        clock.holdFrom (0, (juce::int64) (2 * rate));
        expectSuccess ("/playback/move?trackid=" + trackUuid (0) + "&position=2");
        ASSERT_TRUE (chain().waitFor ([&] { return (double) position() >= 2 * rate; }));
        expectSuccess (via);
        EXPECT_TRUE (chain().waitFor ([&] { return (double) position() < rate; }));
        EXPECT_EQ (chain().currentIndex(), 0);
    }
}

TEST_F (PlaybackControlTest, PreviousRightAfterASeekCountsFromWhereTheSeekWent)
{
    // A seek lands at the audio thread's next block. The player's timer may tick
    // before that block, and a Previous may be asked before it too: the seek is
    // the place already. The device's clock is held to make that order, and let
    // go to make the other (the seek landed first).
    DeviceClock clock (*chain().player);
    chain().setDeviceSpeed (0.1);
    playQueueOfThree (1);

    struct Case
    {
        const char* via;
        bool landsFirst;
    };

    const Case cases[] = { { "/playback/previous", false },
                           { "/setPlayState?state=5", false },
                           { "/playback/previous", true },
                           { "/setPlayState?state=5", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.via) + (c.landsFirst ? ", the seek landed first" : ", the seek not landed"));
        clock.holdFrom (DeviceClock::kAnyTrack);
        ASSERT_TRUE (clock.waitUntilHeld (chain()));
        ASSERT_LT (chain().player->getPlayPosition(), 44100);
        const auto index = chain().currentIndex();

        expectSuccess ("/playback/move?trackid=" + trackUuid (index) + "&position=5");

        if (c.landsFirst)
        {
            clock.release();
            ASSERT_TRUE (chain().waitFor ([this] { return chain().player->getPlayPosition() >= 5 * 44100; }));
            clock.holdFrom (DeviceClock::kAnyTrack);
            ASSERT_TRUE (clock.waitUntilHeld (chain()));
        }

        // The timer's tick reports the seek's place, not the one it left.
        chain().player->timerCallback();
        EXPECT_GE (position(), 5 * 44100);

        // Five seconds in: the track starts again. The player carries out the
        // choice through its list's change, posted before the answer.
        expectSuccess (c.via);
        ASSERT_TRUE (TestEnvironment::runMessagesPostedSoFar (20000));
        EXPECT_TRUE (chain().waitFor ([this] { return chain().playState() == kPlayStatePlaying; })) << chain().playState();
        EXPECT_LT (position(), 44100);
        EXPECT_EQ (chain().currentIndex(), index);
        clock.release();
    }
}

TEST_F (PlaybackControlTest, PreviousAsTheNextTrackBeginsGoesBackToTheTrackThatEnded)
{
    // The audio thread moves on to the next track within a block; the position
    // the timer reports follows only at its next tick, and until then still
    // holds the end of the track before. A Previous asked in between is early in
    // the track that began. The timer is stopped for that, and the device's
    // clock held, so nothing plays on meanwhile.
    DeviceClock clock (*chain().player);
    chain().setDeviceSpeed (1.0);
    chain().playTracks ({ wavTrack ("Short One", 3), wavTrack ("Short Two", 3) }, 0);

    clock.holdFrom (0, 3 * 44100 / 2);
    ASSERT_TRUE (clock.waitUntilHeld (chain()));
    chain().player->timerCallback();
    chain().player->stopTimer();
    ASSERT_GE (position(), 44100);

    clock.holdFrom (1);
    ASSERT_TRUE (clock.waitUntilHeld (chain()));
    ASSERT_EQ (chain().currentIndex(), 1);

    expectSuccess ("/playback/previous");
    ASSERT_TRUE (TestEnvironment::runMessagesPostedSoFar (20000));
    EXPECT_TRUE (chain().waitFor ([this] { return chain().playState() == kPlayStatePlaying; })) << chain().playState();
    EXPECT_EQ (chain().currentIndex(), 0);
    EXPECT_LT (position(), 44100);
}

TEST_F (PlaybackControlTest, SeekMovesToTheSecondAskedAndTheStatusFollows)
{
    playQueueOfThree (0);
    expectSuccess ("/playback/move?trackid=" + trackUuid (0) + "&position=10");

    EXPECT_TRUE (chain().waitFor ([this] { return (juce::int64) chain().player->getParam (kFpStartSamplePosition) == 441000; }))
        << (juce::int64) chain().player->getParam (kFpStartSamplePosition);
    EXPECT_TRUE (chain().waitFor ([this] { return position() >= 441000; }));
    EXPECT_TRUE (http->waitForStatus ([] (const value& document)
                                      { return HttpChain::playbackState (document).at ("elapsed").as_double() >= 10.0; }));
}

TEST_F (PlaybackControlTest, ModesSetRepeatAndShuffleAndReachTheStatusPoll)
{
    struct Case
    {
        int mode, repeat, shuffle, reported;
    };

    // Each row starts from the previous one's state; 7 changes nothing.
    const Case cases[] = { { 1, 1, 0, 1 }, { 3, 2, 0, 3 }, { 0, 2, 1, 0 }, { 1, 1, 1, 0 }, { 2, 0, 0, 2 }, { 7, 0, 0, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        expectSuccess ("/playback/mode?mode=" + std::to_string (c.mode));
        EXPECT_TRUE (chain().waitFor ([&] { return (int) chain().player->getParam (kFpRepeatMode) == c.repeat
                                                   && (int) chain().player->getParam (kFpShuffleMode) == c.shuffle; }));

        // Beside the mode (where shuffle wins) the section holds both states as the
        // player does: repeat stays visible with shuffle on.
        const auto holdsModes = [&c] (const value& section) {
            return section.has_field ("playbackmode") && section.at ("playbackmode").as_integer() == c.reported
                && section.has_field ("repeatmode") && section.at ("repeatmode").as_integer() == c.repeat
                && section.has_field ("shufflemode") && section.at ("shufflemode").as_integer() == c.shuffle;
        };

        if (c.mode != 7)
            EXPECT_TRUE (http->waitForStatus ([&] (const value& document) { return holdsModes (document.at ("playback")); }));

        const auto read = http->get ("/playback/getmode").json();
        EXPECT_TRUE (holdsModes (read)) << read.serialize();
    }
}

TEST_F (PlaybackControlTest, VolumeFollowsTheCurveIsClampedAndReadBack)
{
    struct Case
    {
        int volume;
        double storedDb;
        int reported;
    };

    const Case cases[] = { { 100, 0.0, 100 },  { 75, -10.0, 75 }, { 50, -22.9, 50 },   { 25, -42.2, 25 },
                           { 1, -98.5, 1 },    { 0, -144.0, 0 },  { 250, 0.0, 100 },   { -5, -144.0, 0 } };
    auto* output = chain().manager->getOutputStage();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.volume);
        expectSuccess ("/playback?volume=" + std::to_string (c.volume));
        EXPECT_NEAR (CAppSettings::getInstance()->getMainGain(), c.storedDb, 0.05);
        EXPECT_TRUE (chain().waitFor ([&] { return std::abs ((double) readParam (output, kMeterParamGain) - c.storedDb) < 0.05; }));
        EXPECT_EQ (http->get ("/playback/getvolume").json().at ("volumelevel").as_integer(), c.reported);
    }

    // With a remote connected, a change reaches the status poll by itself.
    chain().manager->setConnected (true);
    expectSuccess ("/playback?volume=40");
    EXPECT_TRUE (http->waitForStatus ([] (const value& document)
                                      { return document.at ("playback").at ("volumelevel").as_integer() == 40; }));
}

TEST_F (PlaybackControlTest, MuteFollowsTheWordAskedForAndPlayerStateNamesTheTrack)
{
    auto* output = chain().manager->getOutputStage();

    struct Case
    {
        const char* word;
        int muted;
    };

    // Asking for the state the player is in already changes nothing.
    const Case cases[] = { { "1", 1 }, { "1", 1 }, { "0", 0 }, { "0", 0 }, { "1", 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.word);
        expectSuccess (std::string ("/playback?mute=") + c.word);
        EXPECT_TRUE (chain().waitFor ([&] { return readIntParam (output, kMeterParamGainBypass) == c.muted; }));
        EXPECT_EQ (http->get ("/playback/getmute").json().at ("mutestate").as_bool(), c.muted == 1);
    }

    playQueueOfThree (1);
    const auto state = http->get ("/playback/getplayerstate").json().at ("playbackstate");
    EXPECT_EQ (state.at ("state").as_integer(), 1);
    EXPECT_EQ (state.at ("trackid").as_string(), itemId (1));
    EXPECT_EQ (state.at ("duration").as_double(), 20.0);
}
