// Requests answered from a status section ("getvolume", "getmode", "trackv2",
// ...) while status polls keep delivering and emptying the sections: each reply
// carries what its own listener call stored, never an emptied section. Plain
// socket requests, as the test runs under ThreadSanitizer.
#include "tests/support/RestTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using web::json::value;

namespace
{
struct SectionRequest
{
    const char* path;
    const char* operation;
    const char* member;   // what the reply must hold, with the hook's value
};

const SectionRequest sectionRequests[] = {
    { "/playback/getvolume", "requestVolume", "volumelevel" },
    { "/playback/getmute", "requestMute", "mutestate" },
    { "/playback/getmode", "requestMode", "playbackmode" },
    { "/playback/getplayerstate", "requestPlayerState", "playbackstate" },
    { "/library/trackv2?id=album7", "onItemV2Requested", "tracks" },
};

// The coordinator's stand-in stores what the real one would; it then goes on
// with other work for a moment, as the real one may, which gives a status poll
// woken by the store the time to deliver (and empty) the section first.
void storeValuesLikeTheCoordinator (RestTestServer& rest)
{
    auto& server = rest.server();
    const auto thenMoreWork = [] { std::this_thread::sleep_for (std::chrono::microseconds (500)); };
    rest.coordinator().setHook ("requestVolume", [&server, thenMoreWork] (const auto&) { server.setVolumeLevel (42); thenMoreWork(); });
    rest.coordinator().setHook ("requestMute", [&server, thenMoreWork] (const auto&) { server.setMuteState (true); thenMoreWork(); });
    rest.coordinator().setHook ("requestMode", [&server, thenMoreWork] (const auto&) { server.setPlaybackMode (2); thenMoreWork(); });
    rest.coordinator().setHook ("requestPlayerState", [&server, thenMoreWork] (const auto&) {
        PlaybackStateInfo info;
        info.state = 1;
        info.trackId = "t1:list";
        server.setPlaybackState (&info);
        thenMoreWork();
    });
    rest.coordinator().setHook ("onItemV2Requested", [&server, thenMoreWork] (const auto& call) {
        TrackImpl track (0, (call.args[0] + "-t1").c_str());
        server.setTracks ({ &track });
        thenMoreWork();
    });
}

// Empty text when `body` holds the value that `request`'s hook stored.
std::string checkReply (const SectionRequest& request, int status, const std::string& body)
{
    if (status != 200)
        return "status " + std::to_string (status);
    try
    {
        const auto reply = value::parse (body);
        const auto& member = reply.at (request.member);
        const std::string name = request.member;
        const bool holdsItsValue = name == "volumelevel"     ? member.as_integer() == 42
                                   : name == "mutestate"     ? member.as_bool()
                                   : name == "playbackmode"  ? member.as_integer() == 2
                                   : name == "playbackstate" ? member.at ("trackid").as_string() == "t1:list"
                                                             : member.at (0).at ("id").as_string() == "album7-t1";
        return holdsItsValue ? std::string() : "wrong value";
    }
    catch (const std::exception&)
    {
        return "no value";
    }
}
} // namespace

TEST (SectionReplies, EveryReplyCarriesItsOwnValueWhilePollsDeliver)
{
    RestTestServer rest;
    storeValuesLikeTheCoordinator (rest);

    std::atomic<bool> requestsDone { false };
    std::atomic<int> documentsWithVolume { 0 };
    std::vector<std::thread> pollers;
    for (int i = 0; i < 3; ++i)
        pollers.emplace_back ([&] {
            while (! requestsDone)
            {
                const auto reply = rest.getPlain ("/status");
                if (reply.status == 200 && reply.body.find ("\"volumelevel\":42") != std::string::npos)
                    ++documentsWithVolume;
            }
        });

    constexpr int clients = 8, requestsEach = 40;
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    std::vector<std::thread> requesters;
    for (int client = 0; client < clients; ++client)
        requesters.emplace_back ([&, client] {
            for (int i = 0; i < requestsEach; ++i)
            {
                const auto& request = sectionRequests[(size_t) (client + i) % std::size (sectionRequests)];
                const auto reply = rest.getPlain (request.path);
                const auto problem = checkReply (request, reply.status, reply.body);
                if (! problem.empty())
                {
                    const std::lock_guard<std::mutex> lock (failuresMutex);
                    failures.push_back (std::string (request.path) + ": " + problem + ": " + reply.body);
                }
            }
        });

    for (auto& t : requesters)
        t.join();
    requestsDone = true;
    for (auto& t : pollers)
        t.join();

    EXPECT_TRUE (failures.empty()) << failures.size() << " of " << clients * requestsEach << " replies, first: " << failures.front();
    // The pushes still reach the status document.
    EXPECT_GT (documentsWithVolume.load(), 0);
}

TEST (SectionReplies, ASectionTheListenerLeftAloneIsRepliedAsItStands)
{
    RestTestServer rest;
    rest.server().setMuteState (true);

    // Nothing stored by the listener: the section as it stands.
    EXPECT_EQ (rest.getPlain ("/playback/getvolume").body, "{\"mutestate\":true}");

    // What the listener stores joins what the section already holds.
    rest.coordinator().setHook ("requestVolume", [&] (const auto&) { rest.server().setVolumeLevel (7); });
    EXPECT_EQ (rest.getPlain ("/playback/getvolume").body, "{\"mutestate\":true,\"volumelevel\":7}");

    // After a delivered document the section is empty; a reply still carries the
    // listener's value, and the next document carries it as well.
    EXPECT_EQ (rest.getPlain ("/status").status, 200);
    rest.coordinator().setHook ("requestVolume", {});
    EXPECT_EQ (rest.getPlain ("/playback/getvolume").body, "{}");
    rest.coordinator().setHook ("requestMode", [&] (const auto&) { rest.server().setPlaybackMode (1); });
    EXPECT_EQ (rest.getPlain ("/playback/getmode").body, "{\"playbackmode\":1}");
    EXPECT_EQ (value::parse (rest.getPlain ("/status").body).at ("playback").serialize(), "{\"playbackmode\":1}");
}
