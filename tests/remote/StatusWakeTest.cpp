// Every change a client can make and see in the status document wakes a waiting
// status poll with the new value, through the real server on a running chain:
// a client that waits on the status never learns of a change only when its
// quiet second has run out.
#include "tests/remote/CoordinatorHttpSupport.h"

#include "processors/EQPresets.h"
#include "remote/coordinator/ProcessorParams.h"
#include "tests/processors/ProcessorTestSupport.h"

using namespace CoordinatorTest;
using web::json::value;

namespace
{
class StatusWakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();

        // Factory presets, so that the equaliser can be switched on.
        const auto folder = EQPresets::getFactoryFolder();
        folder.createDirectory();

        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE (EQPresets::writePresetFile (*ProcessorTest::distinctEqualiserSet ("Preset " + juce::String (i), i),
                                                     folder.getChildFile ("MenuPreset0" + juce::String (i) + ".eqp")));

        http = std::make_unique<HttpChain>();
        http->rest->setStatusPollWaitForTests (std::chrono::milliseconds (kPollWaitMs));
    }

    void TearDown() override
    {
        http.reset();
        TestEnvironment::resetUserFiles();
    }

    Chain& chain() { return **http; }

    template <typename Future>
    bool waitFor (Future& future, int timeoutMs)
    {
        return chain().waitFor ([&] { return future.wait_for (std::chrono::seconds (0)) == std::future_status::ready; },
                                timeoutMs);
    }

    // Sends `request` while a status poll waits, and returns how long after it
    // a delivered document first showed the change (-1: none while two of the
    // poll's waits ran).
    double millisecondsUntilShown (const std::string& request, const std::function<bool (const value&)>& shows)
    {
        auto poll = http->getLater ("/status", 2 * kPollWaitMs / 1000);
        // The poll has reached the server: it parks, or takes at once what an
        // earlier change left, which the loop below passes over.
        chain().waitFor ([&] { return http->rest->getStatusPollsInFlight() > 0
                                      || poll.wait_for (std::chrono::seconds (0)) == std::future_status::ready; },
                         kPollWaitMs);

        const auto sent = juce::Time::getMillisecondCounterHiRes();
        auto setter = http->getLater (request);
        double shownAfter = -1.0;

        while (juce::Time::getMillisecondCounterHiRes() - sent < 2.0 * kPollWaitMs)
        {
            if (! waitFor (poll, 2 * kPollWaitMs))
                break;

            const auto reply = poll.get();
            const auto answered = juce::Time::getMillisecondCounterHiRes();

            try
            {
                if (reply.status == 200 && shows (reply.json()))
                {
                    shownAfter = answered - sent;
                    break;
                }
            }
            catch (const std::exception&)
            {
                // A delivery that does not hold the member.
            }

            poll = http->getLater ("/status", 2 * kPollWaitMs / 1000);
        }

        EXPECT_TRUE (waitFor (setter, 30000));
        EXPECT_EQ (setter.get().status, 200) << request;
        return shownAfter;
    }

    // A poll waits this long for a change here: one that a change did not wake
    // answers only when it has run out, one that was woken long before.
    static constexpr int kPollWaitMs = 20000;

    std::unique_ptr<HttpChain> http;
};

const value& member (const value& document, const char* section, const char* key)
{
    return document.at (section).at (key);
}
} // namespace

TEST_F (StatusWakeTest, EverySetterWakesAWaitingPollWithTheNewValue)
{
    // Long enough that the first track is still playing when the last case
    // skips it, however slowly a loaded machine runs the cases before.
    chain().playTracks ({ wavTrack ("One", 60), wavTrack ("Two", 60), wavTrack ("Three", 60) }, 0);
    const auto second = PlayerQueue (*chain().player).get (1)->getUuidText().toStdString();
    const auto first = PlayerQueue (*chain().player).get (0)->getUuidText().toStdString();

    struct Case
    {
        std::string request;
        std::function<bool (const value&)> shows;
    };

    const auto playback = [] (const value& d) -> const value& { return member (d, "playback", "playbackstate"); };

    // Paused first, so that no position report wakes the poll in a change's
    // stead; then the changes of playback itself.
    const Case cases[] = {
        { "/setPlayState?state=4", [&] (const value& d) { return playback (d).at ("state").as_integer() == 0; } },
        { "/playback?volume=40", [] (const value& d) { return member (d, "playback", "volumelevel").as_integer() == 40; } },
        { "/playback?volume=250", [] (const value& d) { return member (d, "playback", "volumelevel").as_integer() == 100; } },
        { "/playback?mute=1", [] (const value& d) { return member (d, "playback", "mutestate").as_bool(); } },
        { "/playback?mute=0", [] (const value& d) { return ! member (d, "playback", "mutestate").as_bool(); } },
        { "/equalizer?enable=1", [] (const value& d) { return member (d, "equalizer", "enabled").as_bool(); } },
        { "/setEQ?enable=1&preset=2", [] (const value& d) { return member (d, "equalizer", "preset").at ("id").as_integer() == 2; } },
        { "/equalizer?enable=0", [] (const value& d) { return ! member (d, "equalizer", "enabled").as_bool(); } },
        { "/playback/mode?mode=1", [] (const value& d) { return member (d, "playback", "playbackmode").as_integer() == 1; } },
        { "/playback/mode?mode=2", [] (const value& d) { return member (d, "playback", "playbackmode").as_integer() == 2; } },
        { "/settings/values?mqa=0&upsample=1&dsp=0", [] (const value& d) { return member (d, "settings", "values").at ("upsample").as_integer() == 1; } },
        { "/settings/values?mqa=0&upsample=0&dsp=0", [] (const value& d) { return member (d, "settings", "values").at ("upsample").as_integer() == 0; } },
        { "/setPlayState?state=2", [&] (const value& d) { return playback (d).at ("state").as_integer() == 1; } },
        { "/playback/move?trackid=" + first + "&position=12",
          [&] (const value& d) { const auto e = playback (d).at ("elapsed").as_double(); return e >= 12.0 && e < 14.0; } },
        { "/setPlayState?state=6", [&] (const value& d) { return playback (d).at ("trackid").as_string().rfind (second, 0) == 0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        const auto after = millisecondsUntilShown (c.request, c.shows);
        EXPECT_GE (after, 0.0) << "no delivered document showed the change";
        // Woken by the change, not answered when the poll's own wait ran out.
        EXPECT_LT (after, kPollWaitMs / 2.0);
    }
}
