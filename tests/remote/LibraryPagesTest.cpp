// Library pages and playing a row of them through the coordinator, on a real
// library and a running chain; the heartbeat.
#include "tests/remote/CoordinatorTestSupport.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "platform/Prompts.h"
#include "remote/coordinator/ProcessorParams.h"

using namespace CoordinatorTest;

namespace
{
class LibraryPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        chain = std::make_unique<Chain>();
        chain->host->library = &library;
        auto* music = library.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        localTracks = music->findOrCreateTrackList ("Local Tracks", kKindLocalTracks);
    }

    void TearDown() override
    {
        Prompts::setHandler (nullptr);
        chain.reset();
        TestEnvironment::resetUserFiles();
    }

    void addTracks (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            CTrack::Ptr track = new CTrack();
            track->setTitle ("Track " + juce::String (i + 1));
            localTracks->addTrack (track);
        }
    }

    int getLibrary (const char* id, const char* index, const char* count, const char* sortBy = "1",
                    const char* reverse = "0", const char* filter = "")
    {
        int status = -1;
        chain->request ([&] { chain->listener().onGetLibrary (id, index, count, sortBy, reverse, "", filter, status); });
        return status;
    }

    // "id=name" pairs of the last page, its item count and total.
    juce::StringArray lastPage() const
    {
        return juce::StringArray::fromTokens (juce::String (chain->recorder->log.last ("setLibraryTracksPage")), "|", "");
    }

    int setPlaybackItem (const juce::String& uuid, const char* play = "0")
    {
        int status = -1;
        const auto text = uuid.toStdString();
        chain->request ([&] { chain->listener().onSetPlaybackItem (text.c_str(), play, "", "", "", status); });
        return status;
    }

    int heartbeat()
    {
        // The server clears the status before every call.
        int status = 0;
        chain->request ([&] { chain->listener().onGetHeartbeat (status); });
        return status;
    }

    juce::var lastHeartbeat() const { return juce::JSON::parse (juce::String (chain->recorder->log.last ("setHeartbeat"))); }

    OFPPlaylistManager library;
    CTrackList* localTracks = nullptr;
    std::unique_ptr<Chain> chain;
};
} // namespace

TEST_F (LibraryPagesTest, PagesCutTheLocalTracksInTheRequestedWindows)
{
    addTracks (250);

    struct Case
    {
        const char* index;
        const char* count;
        int size;
        const char* first;
    };

    const Case cases[] = { { "-1", "-1", 250, "Track 1" }, { "0", "100", 100, "Track 1" },
                           { "100", "100", 100, "Track 101" }, { "200", "100", 50, "Track 201" },
                           { "300", "100", 0, "" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.index) + "/" + c.count);
        EXPECT_EQ (getLibrary ("40", c.index, c.count), 0);
        const auto page = lastPage();
        ASSERT_EQ (page.size(), 4);
        const auto items = juce::StringArray::fromTokens (page[0], ";", "");
        EXPECT_EQ (page[0].isEmpty() ? 0 : items.size(), c.size);
        EXPECT_EQ (page[0].fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf (";", false, false), c.first);
        EXPECT_EQ (page[2], "250");
        EXPECT_EQ (page[3], "250");
    }
}

TEST_F (LibraryPagesTest, UnknownKindsAndFiltersWithoutTheLocalPart)
{
    addTracks (3);
    EXPECT_EQ (getLibrary ("99", "-1", "-1"), 1);
    EXPECT_EQ (getLibrary ("", "-1", "-1"), 1);

    EXPECT_EQ (getLibrary ("40", "-1", "-1", "1", "0", "tidal,qobuz"), 0);
    EXPECT_EQ (lastPage()[2], "0");

    for (const char* filter : { "", "local", "all" })
    {
        EXPECT_EQ (getLibrary ("40", "-1", "-1", "1", "0", filter), 0);
        EXPECT_EQ (lastPage()[2], "3") << filter;
    }
}

TEST_F (LibraryPagesTest, GetLibraryAnswersBusyWhenStartUpDoesNotFinishInTime)
{
    addTracks (3);
    chain->host->startupComplete = false;
    chain->manager->setStartupWaitForTests (300);
    EXPECT_EQ (getLibrary ("40", "-1", "-1"), 4);

    chain->host->startupComplete = true;
    EXPECT_EQ (getLibrary ("40", "-1", "-1"), 0);
}

TEST_F (LibraryPagesTest, TheRowChosenInASortedViewPlaysWithTheRowsBelowItNext)
{
    for (auto* title : { "b", "d", "a", "c" })
        localTracks->addTrack (wavTrack (title, 20));

    // Shown by title, descending: d, c, b, a.
    EXPECT_EQ (getLibrary ("40", "-1", "-1", "1", "1"), 0);
    const auto shown = juce::StringArray::fromTokens (lastPage()[0], ";", "");
    ASSERT_EQ (shown.size(), 4);
    EXPECT_TRUE (shown[1].endsWith ("=c"));

    EXPECT_EQ (setPlaybackItem (shown[1].upToFirstOccurrenceOf ("=", false, false)), 0);
    EXPECT_TRUE (chain->waitFor ([this] { return chain->playState() == kPlayStatePlaying; }));

    const PlayerQueue queue (*chain->player);
    ASSERT_EQ (queue.size(), 4);
    ASSERT_NE (queue.current(), nullptr);
    EXPECT_EQ (queue.current()->getTitle(), "c");
    EXPECT_EQ (queue.get (queue.currentIndex + 1)->getTitle(), "b");
}

TEST_F (LibraryPagesTest, AMissingFileIsReportedWithoutBlockingTheRequest)
{
    auto track = wavTrack ("gone", 20);
    localTracks->addTrack (track);
    juce::File (track->getFile()).deleteFile();

    std::atomic<int> boxes { 0 };
    juce::String title;
    Prompts::setHandler ([&] (const Prompts::Request& request)
                         {
                             title = request.title;
                             ++boxes;
                             return Prompts::Answer::yes;
                         });

    EXPECT_EQ (getLibrary ("40", "-1", "-1"), 0);
    EXPECT_EQ (setPlaybackItem (track->getUuidText()), 0);
    EXPECT_TRUE (chain->waitFor ([&] { return boxes.load() == 1; }));
    EXPECT_EQ (title, "Can not play track. File does not exist.");
    EXPECT_NE (chain->playState(), kPlayStatePlaying);
}

TEST_F (LibraryPagesTest, ConcurrentPagesAndPlayRequestsEachSeeAWholeList)
{
    addTracks (2000);
    std::vector<std::future<int>> requests;

    for (int i = 0; i < 8; ++i)
        requests.push_back (std::async (std::launch::async, [this, i]
                                        {
                                            int status = -1;
                                            const auto sortBy = std::to_string (1 + i % 4);
                                            chain->listener().onGetLibrary ("40", "0", "100", sortBy.c_str(),
                                                                            i % 2 == 0 ? "0" : "1", "", "", status);
                                            return status;
                                        }));

    for (auto& request : requests)
    {
        ASSERT_TRUE (chain->waitFor ([&] { return request.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 30000));
        EXPECT_EQ (request.get(), 0);
    }

    EXPECT_EQ (chain->recorder->log.count ("setLibraryTracksPage"), 8);

    for (const auto& call : chain->recorder->log.calls())
        if (call.name == "setLibraryTracksPage")
            EXPECT_EQ (juce::StringArray::fromTokens (juce::String (call.text).upToFirstOccurrenceOf ("|", false, false), ";", "").size(), 100);
}

TEST_F (LibraryPagesTest, HeartbeatReportsThePlayingTrackWithItsKeysInOrder)
{
    CAppSettings::getInstance()->setMainGain (-6.0f);
    auto hiRes = wavTrack ("HiRes", 20, 192000);
    chain->playTracks ({ hiRes }, 0);

    EXPECT_EQ (heartbeat(), 0);
    const auto text = juce::String (chain->recorder->log.last ("setHeartbeat"));
    const auto beat = juce::JSON::parse (text);

    EXPECT_EQ ((int) beat["volume"]["volumeLevel"], 84);
    const auto playState = beat["playState"];
    EXPECT_EQ (playState["currentTrackName"].toString(), "HiRes");
    EXPECT_EQ (playState["currentTrackUuid"].toString(), hiRes->getUuidText());
    // A track played below its file's rate reports its length at the played rate.
    const auto* playing = PlayerQueue (*chain->player).current();
    ASSERT_NE (playing, nullptr);
    const auto rate = playbackRateOf (*playing);
    EXPECT_EQ ((int) playState["trackLength"], rate < 192000 ? (int) (20.0 / (192000.0 / rate)) : 20);
    EXPECT_EQ ((int) playState["playState"], kPlayStatePlaying);

    // Members sorted by key, upper case first.
    EXPECT_LT (text.indexOf ("\"AlbumsChanged\""), text.indexOf ("\"bypassMode\""));
    EXPECT_LT (text.indexOf ("\"PlaylistChanged\""), text.indexOf ("\"PlaylistsChanged\""));
    EXPECT_LT (text.indexOf ("\"currentAlbumName\""), text.indexOf ("\"currentTrackName\""));
    EXPECT_EQ ((bool) beat["isLibraryLoaded"], true);
}

TEST_F (LibraryPagesTest, HeartbeatDeliversEachOneShotToExactlyOnePoll)
{
    chain->manager->setNavigation ("pairing", "");
    library.m_playlistsChanged = true;
    library.setCurrentListId ("0123");

    std::atomic<int> navigations { 0 }, playlistChanges { 0 }, listIds { 0 };
    std::vector<std::future<void>> polls;

    for (int i = 0; i < 16; ++i)
        polls.push_back (std::async (std::launch::async, [&]
                                     {
                                         int status = -1;
                                         chain->listener().onGetHeartbeat (status);
                                     }));

    for (auto& poll : polls)
        ASSERT_TRUE (chain->waitFor ([&] { return poll.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000));

    for (const auto& call : chain->recorder->log.calls())
    {
        if (call.name != "setHeartbeat")
            continue;

        const auto beat = juce::JSON::parse (juce::String (call.text));
        navigations += beat["remote"]["navigation"].toString() == "pairing" ? 1 : 0;
        playlistChanges += (int) beat["PlaylistsChanged"];
        listIds += beat["PlaylistChanged"].toString() == "0123" ? 1 : 0;
        EXPECT_FALSE (beat["remote"].hasProperty ("id"));
    }

    EXPECT_EQ (navigations.load(), 1);
    EXPECT_EQ (playlistChanges.load(), 1);
    EXPECT_EQ (listIds.load(), 1);
}

TEST_F (LibraryPagesTest, HeartbeatBeforeStartUpBuildsNothingAndWhileQuittingFails)
{
    chain->host->startupComplete = false;
    EXPECT_EQ (heartbeat(), 0);
    EXPECT_EQ (chain->recorder->log.count ("setHeartbeat"), 0);

    chain->host->startupComplete = true;
    chain->host->quitting = true;
    EXPECT_EQ (heartbeat(), 1);
}
