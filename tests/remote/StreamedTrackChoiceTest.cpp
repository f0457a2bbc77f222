// Streamed tracks chosen through the REST API while their service is slow, down
// or refusing: the user's latest choice is the one that plays, and a track the
// service gave no address for fails on the service's answer, saying whether it
// answered, without its web page being opened as audio.
#include "tests/remote/ServiceFakesFixture.h"

#include "app/RecentlyPlayedReporter.h"
#include "library/OFPPlaylistCollection.h"
#include "remote/coordinator/PlayerQueue.h"

using namespace CoordinatorTest;

namespace
{
class StreamedTrackChoiceTest : public ServiceFakesFixture
{
protected:
    void SetUp() override
    {
        ServiceFakesFixture::SetUp();
        const auto folder = TestEnvironment::home().getChildFile ("streams");
        folder.createDirectory();
        ASSERT_TRUE (FakeTidalServer::writeStreamFile (folder.getChildFile ("stream.flac"), 30.0, 440.0).existsAsFile());
        tidal.setStreamFile (folder.getChildFile ("stream.flac"));
    }

    // A Tidal album of the library as a browse lists it: no tracks yet.
    juce::String unfetchedAlbum (const juce::String& albumId)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* root = library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        auto* node = library.findOrCreateCollection (root, getCategoryName (2), 2);
        auto list = std::make_unique<CTrackList>();
        list->setName ("Tidal album " + albumId);
        list->m_libraryLocation = kSourceTidal;
        list->setTidalAlbumId (albumId);
        const auto id = list->getUuidText();
        node->getTrackLists().push_back (std::move (list));
        return id;
    }

    // A Tidal album (or playlist) of the library with its tracks fetched; each
    // track's own address is a page of the fake, as the service's web page.
    juce::String fetchedList (bool playlist)
    {
        juce::String id;
        {
            const juce::ScopedLock lock (library.getLibraryLock());
            auto* root = library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
            auto* node = library.findOrCreateCollection (root, getCategoryName (playlist ? 7 : 2), playlist ? 7 : 2);
            auto list = std::make_unique<CTrackList>();
            list->setName (playlist ? "Tidal playlist" : "Tidal album");
            list->m_libraryLocation = kSourceTidal;

            if (playlist)
                list->setTidalPlaylistUuid ("c0ffee00-0000-4000-8000-000000000001");
            else
                list->setTidalAlbumId ("504");

            id = list->getUuidText();
            node->getTrackLists().push_back (std::move (list));
        }

        library.loadServiceListsOf (id);
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* list = library.findTrackListById (id);
        EXPECT_TRUE (list != nullptr && list->getNumTracks() > 5) << id;

        for (int i = 0; list != nullptr && i < list->getNumTracks(); ++i)
            list->getTrack (i)->setFile (tidal.getBaseUrl() + "/browse/track/" + list->getTrack (i)->getTidalId());

        return id;
    }

    struct Choice
    {
        std::string uuid, serviceId;
    };

    Choice trackOf (const juce::String& listId, int index)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* track = library.findTrackListById (listId)->getTrack (index);
        return { track->getUuidText().toStdString(), track->getTidalId().toStdString() };
    }

    std::future<HttpReply> choose (const Choice& track, const juce::String& listId)
    {
        return http->getLater ("/setPlaybackItem?uuid=" + track.uuid + "&play=1&sortBy=0&reverseSort=0&parentuuid="
                               + listId.toStdString());
    }

    static juce::String streamPath (const std::string& serviceId) { return "/v1/tracks/" + juce::String (serviceId) + "/streamurl"; }

    juce::String nowPlaying()
    {
        const auto* current = PlayerQueue (*(*http)->player).current();
        return current != nullptr ? current->getTitle() : juce::String ("nothing");
    }

    bool playing (const std::string& uuid)
    {
        const auto* current = PlayerQueue (*(*http)->player).current();
        return (*http)->playState() == kPlayStatePlaying && current != nullptr && current->getUuidText().toStdString() == uuid
               && (juce::int64) (*http)->player->getParam (kFpSamplePosition) > 0;
    }
};
} // namespace

// One item is chosen; while it is on its way (its album's tracks, or its
// stream address, still to come from the service), another is. The answers
// come in either order, and the later choice is the one that plays, also once
// the first's answers are in: they start nothing.
TEST_F (StreamedTrackChoiceTest, TheLaterChoicePlaysWhicheverAnswerComesFirst)
{
    const auto album = fetchedList (false);
    const auto playlist = fetchedList (true);
    // In real time: the chosen track still plays once the first's answer is in.
    (*http)->setDeviceSpeed (1.0);

    // The tracks of each case, none of them loaded before (the loader also
    // loads the track after the one chosen), so each choice needs its address.
    const struct
    {
        const char* name;
        int firstIndex;  // -1: an album whose tracks were never fetched, played whole
        int firstDelayMs, secondIndex, secondDelayMs;
        bool secondInOtherList;
    } cases[] = {
        { "first's tracks come after the second is chosen", -1, 3000, 7, 0, false },
        { "first's address comes long after the second's", 0, 6000, 9, 1500, true },
        { "first's address comes before the second's", 2, 600, 9, 3000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto unfetched = c.firstIndex < 0 ? unfetchedAlbum ("507") : juce::String();
        const auto first = c.firstIndex < 0 ? Choice { unfetched.toStdString(), {} } : trackOf (album, c.firstIndex);
        const auto secondList = c.secondInOtherList ? playlist : album;
        const auto second = trackOf (secondList, c.secondIndex);
        const auto firstAsks = c.firstIndex < 0 ? juce::String ("/v1/albums/507/tracks") : streamPath (first.serviceId);
        tidal.delayRequests (firstAsks, c.firstDelayMs);
        tidal.delayRequests (streamPath (second.serviceId), c.secondDelayMs);

        // The second is chosen once the service has been asked for the first.
        const auto asked = tidal.requestsTo (firstAsks).size();
        auto firstReply = c.firstIndex < 0 ? http->getLater ("/setPlaybackItem?uuid=" + first.uuid + "&play=1&sortBy=0&reverseSort=0&parentuuid=")
                                           : choose (first, album);
        ASSERT_TRUE ((*http)->waitFor ([&] { return tidal.requestsTo (firstAsks).size() > asked; }));
        auto secondReply = choose (second, secondList);

        ASSERT_TRUE ((*http)->waitFor ([&] { return playing (second.uuid); }, 30000))
            << "plays " << nowPlaying();

        // Both requests were answered, and the first's answers came (or their
        // wait ended) without moving the player off the second.
        ASSERT_TRUE ((*http)->waitFor ([&] { return firstReply.wait_for (std::chrono::seconds (0)) == std::future_status::ready
                                                    && secondReply.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }));
        EXPECT_EQ (firstReply.get().status, 200);
        EXPECT_EQ (secondReply.get().status, 200);
        const auto settled = juce::Time::getMillisecondCounter() + (juce::uint32) c.firstDelayMs + 500;
        (*http)->waitFor ([&] { return juce::Time::getMillisecondCounter() > settled; });
        EXPECT_TRUE (playing (second.uuid)) << "plays " << nowPlaying() << ", state " << (*http)->playState();

        ASSERT_EQ (http->get ("/setPlayState?state=0").status, 200);
        ASSERT_TRUE ((*http)->waitFor ([&] { return (*http)->playState() == kPlayStateStopped; }));
    }
}

// A Tidal track whose stream address does not come fails on that alone: its
// own address (the track's web page) is never opened, and the words the user
// reads say whether the service answered.
TEST_F (StreamedTrackChoiceTest, ATidalTrackWithoutAStreamAddressFailsWithoutOpeningItsPage)
{
    const auto album = fetchedList (false);

    FakeTidalServer::Failure serverError;
    serverError.status = 503;
    FakeTidalServer::Failure noAnswer;
    noAnswer.status = 0;
    FakeTidalServer::Failure refusal;
    refusal.status = 403;
    refusal.contentType = "application/json";
    refusal.body = R"({"status":403,"subStatus":4005,"userMessage":"Asset is not ready for playback"})";

    const struct
    {
        const char* name;
        FakeTidalServer::Failure failure;
        const char* said;
    } cases[] = {
        { "service failing", serverError, "Tidal did not answer" },
        { "connection closed", noAnswer, "Tidal did not answer" },
        { "track refused", refusal, "Tidal did not deliver it" },
    };

    int trackIndex = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The last track of the album: nothing after it to pass on to.
        const auto last = (int) [&] {
            const juce::ScopedLock lock (library.getLibraryLock());
            return library.findTrackListById (album)->getNumTracks() - 1;
        }();
        const auto track = trackOf (album, last - trackIndex);
        ++trackIndex;
        tidal.clearFailures();
        tidal.failRequests (streamPath (track.serviceId), c.failure);

        auto reply = choose (track, album);
        ASSERT_TRUE ((*http)->waitFor ([&] { return reply.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }));

        CTrack* queued = nullptr;
        ASSERT_TRUE ((*http)->waitFor ([&] {
            queued = PlayerQueue (*(*http)->player).current();
            return queued != nullptr && queued->getUuidText().toStdString() == track.uuid && queued->m_loadFailed.load();
        }));
        EXPECT_FALSE (queued->m_loaded.load());
        EXPECT_TRUE (tidal.requestsTo ("/browse/track/" + juce::String (track.serviceId)).empty());
        EXPECT_TRUE (RecentlyPlayedReporter::couldNotPlayMessage (*queued, false).contains (c.said))
            << RecentlyPlayedReporter::couldNotPlayMessage (*queued, false);
        ASSERT_TRUE ((*http)->waitFor ([&] { return (*http)->playState() == kPlayStateStopped; }));
    }
}
