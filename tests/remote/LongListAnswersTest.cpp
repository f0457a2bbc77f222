// The tracks of a long list as the pages ask for them (trackv2), each track with
// its picture: what the server keeps of an answer once it has been sent, and
// how often a picture that many tracks share is read and sent.
#include "remote/LibraryItemJson.h"
#include "tests/support/RestTestServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

using web::json::value;

namespace
{
constexpr int kTracks = 60;

// Two pictures: the first shown by two tracks in three, the second by the rest.
std::vector<std::string> writePictures()
{
    std::vector<std::string> paths;
    for (int p = 0; p < 2; ++p)
    {
        juce::MemoryBlock bytes;
        for (int i = 0; i < 4000; ++i)
            bytes.append (p == 0 ? "\x89PNG" : "\xFF\xD8\xFF\xE0", 4);
        const auto file = TestEnvironment::home().getChildFile ("long-list-picture-" + juce::String (p) + ".png");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        paths.push_back (file.getFullPathName().toStdString());
    }
    return paths;
}

// The coordinator's stand-in answers every list with kTracks tracks.
void answerListsWithTracks (RestTestServer& rest, const std::vector<std::string>& pictures)
{
    auto& server = rest.server();
    rest.coordinator().setHook ("onItemV2Requested", [&server, pictures] (const auto&) {
        std::vector<std::unique_ptr<TrackImpl>> records;
        std::vector<Track*> tracks;
        for (int i = 0; i < kTracks; ++i)
        {
            records.push_back (std::make_unique<TrackImpl> (0, ("t" + std::to_string (i)).c_str()));
            records.back()->setArtwork (pictures[i % 3 == 2 ? 1 : 0].c_str());
            records.back()->setArtworkId (("t" + std::to_string (i)).c_str());
            tracks.push_back (records.back().get());
        }
        server.setTracks (tracks);
    });
}

struct PictureCount
{
    int data = 0;
    int digests = 0;
};

PictureCount countPictures (const value& tracks)
{
    PictureCount count;
    for (const auto& track : tracks.as_array())
    {
        const auto& art = track.at ("artworkdata");
        count.data += art.has_field ("imagedata") ? 1 : 0;
        count.digests += art.has_field ("sha1") ? 1 : 0;
    }
    return count;
}

size_t occurrences (const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + part.size()))
        ++count;
    return count;
}
} // namespace

// The page asks for a playlist's tracks on each open and after each edit, and
// the window's page polls the status all the while. Every answer used to stay
// in the status document as well: the next poll carried it again, and the
// deliveries kept for late polls held sixteen of them.
TEST (LongListAnswers, AListReadManyTimesLeavesNoCopyOfItsPicturesBehind)
{
    RestTestServer rest;
    rest.server().setStatusPollWaitForTests (std::chrono::milliseconds (50));
    const auto pictures = writePictures();
    answerListsWithTracks (rest, pictures);

    int picturesInPolls = 0;
    for (int read = 0; read < 40; ++read)
    {
        const auto answer = rest.getPlain ("/library/trackv2?id=list&index=-1&count=-1&sortBy=0&reverseSort=0");
        ASSERT_EQ (answer.status, 200);
        ASSERT_EQ (countPictures (value::parse (answer.body).at ("tracks")).data, kTracks);

        const auto poll = rest.getPlain ("/status");
        picturesInPolls += (int) occurrences (poll.body, "\"imagedata\"");
    }

    // What a late poll is still given: every delivery the server keeps.
    const auto kept = rest.getPlain ("/status?since=0");
    EXPECT_EQ (picturesInPolls, 0);
    EXPECT_EQ (occurrences (kept.body, "\"imagedata\""), 0u);
}

// A page that keeps the pictures it receives by their digest asks for each
// once ("artworkonce"), reports the digests it holds, and from then on gets
// none of them again.
TEST (LongListAnswers, APictureThatManyTracksShareIsSentOnceAndNotAgainOnceReported)
{
    RestTestServer rest;
    const auto pictures = writePictures();
    answerListsWithTracks (rest, pictures);
    const std::string list = "/library/trackv2?id=list&index=-1&count=-1&sortBy=0&reverseSort=0";

    // Without the request, every track carries its image, as before.
    const auto plain = value::parse (rest.getPlain (list).body).at ("tracks");
    EXPECT_EQ (countPictures (plain).data, kTracks);

    const auto once = value::parse (rest.getPlain (list + "&artworkonce=1").body).at ("tracks");
    const auto counted = countPictures (once);
    EXPECT_EQ (counted.data, 2);
    EXPECT_EQ (counted.digests, kTracks - 2);

    // Each digest names an image sent earlier in the same answer.
    std::set<std::string> sent;
    for (const auto& track : once.as_array())
    {
        const auto& art = track.at ("artworkdata");
        if (art.has_field ("imagedata"))
            sent.insert (ArtworkCache::sha1Hex (art.at ("imagedata").as_string()));
        else
            EXPECT_EQ (sent.count (art.at ("sha1").as_string()), 1u) << track.at ("id").as_string();
    }
    ASSERT_EQ (sent.size(), 2u);

    // The page on this computer reports what it holds (it has no session).
    auto report = value::array();
    report[0] = value::string (*sent.begin());
    report[1] = value::string (*sent.rbegin());
    EXPECT_EQ (rest.send ("POST", "/artwork/cachedata", report.serialize(), { { "Content-Type", "application/json" } }).status, 200);

    for (const auto& ask : { list, list + "&artworkonce=1" })
    {
        const auto again = countPictures (value::parse (rest.getPlain (ask).body).at ("tracks"));
        EXPECT_EQ (again.data, 0) << ask;
        EXPECT_EQ (again.digests, kTracks) << ask;
    }
}

// However many items show a picture, one answer reads, encodes and hashes it once.
TEST (LongListAnswers, OneAnswerReadsEachPictureOnce)
{
    const auto pictures = writePictures();
    ArtworkCache cache;
    std::vector<std::unique_ptr<TrackImpl>> records;
    std::vector<Track*> tracks;
    for (int i = 0; i < kTracks; ++i)
    {
        records.push_back (std::make_unique<TrackImpl> (0, "t"));
        records.back()->setArtwork (pictures[(size_t) i % 2].c_str());
        tracks.push_back (records.back().get());
    }

    for (const auto repeats : { LibraryItemJson::Repeats::asData, LibraryItemJson::Repeats::asDigest })
    {
        LibraryItemJson json (cache, repeats);
        const auto array = json.makeTrackArray (tracks, true);
        EXPECT_EQ (json.getPicturesRead(), 2u);
        EXPECT_EQ (countPictures (array).data, repeats == LibraryItemJson::Repeats::asData ? kTracks : 2);
    }
}
