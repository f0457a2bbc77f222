// The status long poll: 304 after a quiet second, a change wakes every waiting
// poll with the new document, a change is not delivered again to a poll that
// comes later, and very large documents arrive zlib-compressed.
#include "tests/support/RestTestServer.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <future>

using web::json::value;

namespace
{
// Long enough that no poll here runs out of its wait before the change it waits
// for, however late a loaded machine makes the change; a poll that a change
// wakes answers long before.
constexpr auto kLongPollWait = std::chrono::seconds (20);

std::future<RestTestServer::Reply> pollLater (RestTestServer& rest, const std::string& path = "/status")
{
    return std::async (std::launch::async, [&rest, path] { return rest.get (path); });
}

// Waits until the polls started on other threads have reached the server (a
// loaded machine can take well over a fixed pause to send them).
void letPollsArrive (RestTestServer& rest, int polls = 1)
{
    for (int i = 0; i < 3000 && rest.server().getStatusPollsInFlight() < polls; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    ASSERT_GE (rest.server().getStatusPollsInFlight(), polls);
}
} // namespace

TEST (StatusPoll, QuietSecondGives304)
{
    RestTestServer rest;
    const auto started = std::chrono::steady_clock::now();
    const auto reply = rest.get ("/status");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ (reply.status, 304);
    EXPECT_EQ (reply.body, "");
    EXPECT_GE (waited, std::chrono::milliseconds (900));
}

TEST (StatusPoll, VolumeChangeWakesAWaitingPollWithTheNewDocument)
{
    RestTestServer rest;
    rest.server().setVolumeLevel (1);
    ASSERT_EQ (rest.get ("/status").status, 200);   // every section is {} from now on

    // The poll parks, or, reaching its wait after the change, takes it at once.
    rest.server().setStatusPollWaitForTests (kLongPollWait);
    auto poll = pollLater (rest);
    letPollsArrive (rest);
    const auto changed = std::chrono::steady_clock::now();
    rest.server().setVolumeLevel (40);
    const auto reply = poll.get();
    EXPECT_LT (std::chrono::steady_clock::now() - changed, kLongPollWait / 2) << "answered when its wait ran out";

    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "{\"disconnect\":{},\"equalizer\":{},\"library\":{},\"playback\":{\"volumelevel\":40},"
                           "\"settings\":{},\"updated\":{},\"vyke\":{},\"wk\":{},\"zph\":{}}");
}

TEST (StatusPoll, ChangesBeforeAPollArriveTogetherOnce)
{
    RestTestServer rest;
    rest.server().setVolumeLevel (10);
    rest.server().setMuteState (true);
    auto reply = rest.get ("/status");
    const auto document = value::parse (reply.body);
    EXPECT_EQ (document.at ("playback").at ("volumelevel").as_integer(), 10);
    EXPECT_TRUE (document.at ("playback").at ("mutestate").as_bool());
    EXPECT_TRUE (document.at ("library").is_null());   // untouched before the first delivery

    EXPECT_EQ (rest.get ("/status").status, 304);
}

TEST (StatusPoll, EveryWaitingPollHearsOfEachChange)
{
    // Two open pages (or a page and a phone) wait at once: each change reaches
    // both, whichever of them the server answers first.
    RestTestServer rest;
    rest.server().setVolumeLevel (1);
    auto delivered = rest.get ("/status");
    ASSERT_EQ (delivered.status, 200);

    struct Change
    {
        std::function<void()> make;
        const char* section;
        const char* member;
    };

    const Change changes[] = { { [&] { rest.server().setPlaybackMode (0); }, "playback", "playbackmode" },
                               { [&] { rest.server().setMuteState (true); }, "playback", "mutestate" },
                               { [&] { rest.server().setVolumeLevel (30); }, "playback", "volumelevel" } };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.member);
        // Each names the delivery it had, as the pages do: one that reaches its
        // wait only after the change still gets it.
        rest.server().setStatusPollWaitForTests (kLongPollWait);
        const auto since = "/status?since=" + delivered.header ("X-Status-Delivery");
        auto first = pollLater (rest, since);
        auto second = pollLater (rest, since);
        auto third = pollLater (rest, since);
        letPollsArrive (rest, 3);
        change.make();

        for (auto* poll : { &first, &second, &third })
        {
            delivered = poll->get();
            ASSERT_EQ (delivered.status, 200);
            EXPECT_TRUE (value::parse (delivered.body).at (change.section).has_field (change.member)) << delivered.body;
        }

        // Delivered to the polls that waited, it is not news to the next one.
        rest.server().setStatusPollWaitForTests (std::chrono::seconds (1));
        EXPECT_EQ (rest.get ("/status").status, 304);
    }
}

TEST (StatusPoll, APollNamingItsLastDeliveryGetsWhatAnotherPollTookMeanwhile)
{
    // A page between two polls: another page's poll takes a change, and the
    // page's next poll, naming the delivery it had last, gets it too.
    RestTestServer rest;
    rest.server().setVolumeLevel (5);
    const auto mine = rest.get ("/status");
    ASSERT_EQ (mine.status, 200);
    const auto had = mine.header ("X-Status-Delivery");
    ASSERT_FALSE (had.empty());

    rest.server().setPlaybackMode (0);
    ASSERT_EQ (rest.get ("/status").status, 200);   // the other page's poll

    const auto next = rest.get ("/status?since=" + had);
    ASSERT_EQ (next.status, 200);
    EXPECT_EQ (value::parse (next.body).at ("playback").at ("playbackmode").as_integer(), 0) << next.body;
    EXPECT_FALSE (value::parse (next.body).at ("playback").has_field ("volumelevel")) << "the delivery it had came again";

    // Naming the newest delivery, or none, there is nothing new.
    EXPECT_EQ (rest.get ("/status?since=" + next.header ("X-Status-Delivery")).status, 304);
    EXPECT_EQ (rest.get ("/status").status, 304);
}

TEST (StatusPoll, WhyTheMusicStoppedReachesAPageThatPollsOnlyAfterTheNextState)
{
    // The player says why it stopped, then pushes its stopped state (and its
    // meters) a moment later. A page busy between two polls must still hear
    // why, whether the later state came before anyone polled or another page
    // took the reason first; a state that plays again does not carry it on.
    // A message given while the music plays rides on the same way.
    const auto push = [] (RestTestServer& rest, int state, const char* error) {
        PlaybackStateInfo info;
        info.state = state;
        info.trackId = "t";
        info.error = error;
        rest.server().setPlaybackState (&info);
    };

    const auto reasonIn = [] (const RestTestServer::Reply& reply) {
        const auto document = value::parse (reply.body);
        const auto& state = document.at ("playback").at ("playbackstate");
        return state.has_string_field ("error") ? state.at ("error").as_string() : std::string ("none");
    };

    {
        SCOPED_TRACE ("both before the poll");
        RestTestServer rest;
        push (rest, 0, "Playback stopped for the scan.");
        push (rest, 0, nullptr);
        EXPECT_EQ (reasonIn (rest.get ("/status")), "Playback stopped for the scan.");

        push (rest, 0, nullptr);
        EXPECT_EQ (reasonIn (rest.get ("/status")), "none") << "a reason is given once";

        push (rest, 0, "Stopped.");
        push (rest, 1, nullptr);
        EXPECT_EQ (reasonIn (rest.get ("/status")), "none") << "playing again";

        // A track passed over is told while the next one plays, and the next
        // position report comes before the page polls.
        push (rest, 1, "\"Gone\" cannot be played. It was skipped.");
        push (rest, 1, nullptr);
        EXPECT_EQ (reasonIn (rest.get ("/status")), "\"Gone\" cannot be played. It was skipped.");
        push (rest, 1, nullptr);
        EXPECT_EQ (reasonIn (rest.get ("/status")), "none") << "a message is given once";

        // Tracks failing one after another before the page polls: each is told,
        // in order, once; the same message again is not told twice.
        push (rest, 1, "\"A\" cannot be played. It was skipped.");
        push (rest, 1, nullptr);
        push (rest, 1, "\"B\" cannot be played. It was skipped.");
        push (rest, 0, "\"C\" cannot be played. Playback stopped.");
        push (rest, 0, "\"C\" cannot be played. Playback stopped.");
        push (rest, 0, nullptr);
        EXPECT_EQ (reasonIn (rest.get ("/status")),
                   "\"A\" cannot be played. It was skipped. \"B\" cannot be played. It was skipped. \"C\" cannot be played. Playback stopped.");
        push (rest, 0, nullptr);
        EXPECT_EQ (reasonIn (rest.get ("/status")), "none");
    }

    {
        SCOPED_TRACE ("another page took the reason");
        RestTestServer rest;
        push (rest, 1, nullptr);
        const auto mine = rest.get ("/status");
        ASSERT_EQ (mine.status, 200);

        push (rest, 0, "Playback stopped for the scan.");
        EXPECT_EQ (reasonIn (rest.get ("/status")), "Playback stopped for the scan.");   // the other page
        push (rest, 0, nullptr);
        EXPECT_EQ (reasonIn (rest.get ("/status")), "none");   // the other page again

        EXPECT_EQ (reasonIn (rest.get ("/status?since=" + mine.header ("X-Status-Delivery"))), "Playback stopped for the scan.");

        // Two messages, each taken by the other page as it came: this page,
        // polling after both, hears both.
        const auto before = rest.get ("/status");
        push (rest, 1, "\"A\" cannot be played. It was skipped.");
        rest.get ("/status");
        push (rest, 0, "\"B\" cannot be played. Playback stopped.");
        rest.get ("/status");
        EXPECT_EQ (reasonIn (rest.get ("/status?since=" + before.header ("X-Status-Delivery"))),
                   "\"A\" cannot be played. It was skipped. \"B\" cannot be played. Playback stopped.");
    }
}

TEST (StatusPoll, StopAnswersAWaitingPollWithTheDocument)
{
    RestTestServer rest;
    rest.server().setStatusPollWaitForTests (kLongPollWait);
    auto poll = pollLater (rest);
    letPollsArrive (rest);
    rest.server().stop();
    EXPECT_EQ (poll.get().status, 200);
}

TEST (StatusPoll, PlaybackAndSettingsSectionsHoldWhatTheSettersGave)
{
    RestTestServer rest;
    PlaybackStateInfo info;
    info.state = 2;
    info.duration = 1.5f;
    info.mqaState = 1;
    info.osr = 4.0;
    rest.server().setPlaybackState (&info);
    rest.server().setOutputDevices ({}, nullptr);
    rest.server().setUpsample (false, false, false);

    const auto document = value::parse (rest.get ("/status").body);
    EXPECT_EQ (document.at ("playback").at ("playbackstate").serialize(),
               "{\"duration\":1.5,\"elapsed\":0,\"lgain\":0,\"mqa\":{\"osr\":4,\"state\":1},\"rgain\":0,\"state\":2}");
    EXPECT_EQ (document.at ("settings").serialize(), "{\"outputdevices\":{\"list\":[]},\"values\":{\"dsp\":0,\"mqa\":0,\"upsample\":0}}");

    const char* const names[] = { "DAC", nullptr };
    info.trackId = "t";
    info.error = "e";
    info.customRate = "c";
    rest.server().setPlaybackState (&info);
    rest.server().setOutputDevices ({ names[0], names[1] }, "DAC");
    const auto second = value::parse (rest.get ("/status").body);
    EXPECT_EQ (second.at ("playback").at ("playbackstate").at ("trackid").as_string(), "t");
    EXPECT_EQ (second.at ("playback").at ("playbackstate").at ("mqa").at ("customrate").as_string(), "c");
    EXPECT_EQ (second.at ("settings").at ("outputdevices").serialize(), "{\"current\":\"DAC\",\"list\":[\"DAC\",\"\"]}");
}

TEST (StatusPoll, HugeDocumentIsSentZlibCompressed)
{
    RestTestServer rest;
    // A track whose name alone is 110 MB of text.
    const std::string name (110 * 1024 * 1024, 'a');
    TrackImpl track (0, "big");
    track.setName (name.c_str());
    rest.server().setTrack (&track);

    const auto logFile = TestEnvironment::home().getChildFile ("status-zip.log");
    RestTestServer::Reply reply;
    {
        StderrCapture capture (logFile, 1);
        reply = rest.get ("/status");
    }
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.header ("Content-Type"), "application/octet-stream");
    EXPECT_LT (reply.body.size(), name.size() / 100);
    EXPECT_TRUE (logFile.loadFileAsString().contains ("Responded zip. gain %"));

    std::string text (name.size() + 4096, '\0');
    uLongf length = (uLongf) text.size();
    ASSERT_EQ (uncompress (reinterpret_cast<Bytef*> (text.data()), &length,
                           reinterpret_cast<const Bytef*> (reply.body.data()), (uLong) reply.body.size()), Z_OK);
    text.resize (length);
    const auto document = value::parse (text);
    EXPECT_EQ (document.at ("library").at ("track").at ("name").as_string().size(), name.size());
}
