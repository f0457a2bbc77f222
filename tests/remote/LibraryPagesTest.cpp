// Library pages and playing a row of them through the coordinator, on a real
// library and a running chain; the heartbeat.
#include "tests/remote/CoordinatorTestSupport.h"

#include "app/CAppSettings.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "platform/Prompts.h"
#include "remote/coordinator/ProcessorParams.h"

using namespace CoordinatorTest;

namespace
{
// Joins a real library with a running chain. The helpers send a request through the chain and
// return the status the listener wrote; what the listener handed back is then read from the
// recorder's log as text.
class LibraryPagesTest : public ::testing::Test
{
protected:
    // User files are reset first so that settings and lists of an earlier test do not carry over.
    // The library then gets one empty track list, which addTracks and several tests fill.
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        chain = std::make_unique<Chain>();
        chain->useLibrary (library);
        auto* music = library.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        localTracks = music->findOrCreateTrackList ("Local Tracks", kKindLocalTracks);
    }

    // The prompt handler goes first, as it may hold references to locals of the finished test. The
    // chain is ended before the files are reset, so that it does not run while they are cleared.
    void TearDown() override
    {
        Prompts::setHandler (nullptr);
        chain.reset();
        TestEnvironment::resetUserFiles();
    }

    // Appends tracks titled Track 1, Track 2 and so on, all with the same file. Without a file
    // they can still be listed, which is enough for the paging tests.
    void addTracks (int count, const juce::String& file = {})
    {
        for (int i = 0; i < count; ++i)
        {
            CTrack::Ptr track = new CTrack();
            track->setTitle ("Track " + juce::String (i + 1));
            track->setFile (file);
            localTracks->addTrack (track);
        }
    }

    // A list of `tracks` tracks in a collection of the library.
    CTrackList& addList (OFPPlaylistCollection& collection, const juce::String& name, const juce::String& artist,
                         int kind, int tracks = 1)
    {
        auto& list = *collection.findOrCreateTrackList (name, kind);
        list.setArtist (artist);

        for (int i = 0; i < tracks; ++i)
        {
            CTrack::Ptr track = new CTrack();
            track->setTitle (name + " " + juce::String (i + 1));
            list.addTrack (track);
        }

        list.m_numTracks = tracks;
        return list;
    }

    // The names of the last page of that setter, in order, and its counts.
    struct Page
    {
        juce::StringArray names;
        // -1 marks a page that could not be read, since a real count is 0 or more.
        int itemCount = -1, totalCount = -1;
    };

    // Splits the last recorded call of the setter into four fields and reads the rows, the item
    // count and the total; the second field is passed over. From a=Road;b=morning|e|2|2 it makes
    // the names Road and morning and the counts 2 and 2.
    Page lastPageOf (const char* setter) const
    {
        const auto fields = juce::StringArray::fromTokens (juce::String (chain->recorder->log.last (setter)), "|", "");
        Page page;

        // A text without four fields gives the untouched page, so the caller's checks fail on its
        // counts of -1.
        if (fields.size() != 4)
            return page;

        // Tokens that hold no row are dropped, so a page past the end of its list has no names at
        // all.
        for (const auto& item : juce::StringArray::fromTokens (fields[0], ";", ""))
            if (item.isNotEmpty())
                page.names.add (item.fromFirstOccurrenceOf ("=", false, false));

        page.itemCount = fields[2].getIntValue();
        page.totalCount = fields[3].getIntValue();
        return page;
    }

    // Calls the listener with its arguments as text and returns the status, or -1 if none was
    // written. The empty text before the filter is the etag. The defaults ask for sort 1, not
    // reversed and not filtered.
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
        // The listener takes a plain char pointer, so the text has to live in a local until the
        // request is over.
        const auto text = uuid.toStdString();
        chain->request ([&] { chain->listener().onSetPlaybackItem (text.c_str(), play, "", "", "", status); });
        return status;
    }

    // Because it starts from 0, a result of 0 means that no failure was reported, not that a
    // document was stored. A test that needs the difference counts the setHeartbeat calls.
    int heartbeat()
    {
        // The server clears the status before every call.
        int status = 0;
        chain->request ([&] { chain->listener().onGetHeartbeat (status); });
        return status;
    }

    juce::var lastHeartbeat() const { return juce::JSON::parse (juce::String (chain->recorder->log.last ("setHeartbeat"))); }

    // Declared before the chain, so it is built first and destroyed last: the chain works on it
    // through a reference given in SetUp.
    OFPPlaylistManager library;
    // Points into the library; set again for each test by SetUp.
    CTrackList* localTracks = nullptr;
    std::unique_ptr<Chain> chain;
};
} // namespace

// An index and count of -1 ask for the entire list. Otherwise the index counts from 0: 200 with a
// count of 100 gives the 50 rows left, from Track 201, and 300 lies past the end and gives no rows
// but still status 0.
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
        // An empty first field counts as 0 rows, whatever splitting it would give.
        EXPECT_EQ (page[0].isEmpty() ? 0 : items.size(), c.size);
        // Cuts the first name out of the rows: from a=Track 101;b=Track 102 it takes what follows
        // the first equals sign up to the next semicolon, Track 101.
        EXPECT_EQ (page[0].fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf (";", false, false), c.first);
        // Both counts describe the list and not the window, so even the page past the end reports
        // 250.
        EXPECT_EQ (page[2], "250");
        EXPECT_EQ (page[3], "250");
    }
}

// An unknown kind and an empty one both answer status 1. A filter naming services alone leaves the
// local tracks out, which gives a valid page with a count of 0, while an empty filter, local and
// all keep the 3 tracks.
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

// Start-up is held back for longer than the shortened wait, which gives status 4. Once it is
// marked complete, the same request gets its page, so the busy answer does not stick.
TEST_F (LibraryPagesTest, GetLibraryAnswersBusyWhenStartUpDoesNotFinishInTime)
{
    addTracks (3);
    chain->host->startupComplete = false;
    chain->manager->setStartupWaitForTests (300);
    EXPECT_EQ (getLibrary ("40", "-1", "-1"), 4);

    chain->host->startupComplete = true;
    EXPECT_EQ (getLibrary ("40", "-1", "-1"), 0);
}

// The stored order is b, d, a, c and the shown one d, c, b, a. Playing c has to follow the shown
// order, with b next; in the stored order c is last and nothing would come after it.
TEST_F (LibraryPagesTest, TheRowChosenInASortedViewPlaysWithTheRowsBelowItNext)
{
    for (auto* title : { "b", "d", "a", "c" })
        localTracks->addTrack (wavTrack (title, 20));

    // Shown by title, descending: d, c, b, a.
    EXPECT_EQ (getLibrary ("40", "-1", "-1", "1", "1"), 0);
    const auto shown = juce::StringArray::fromTokens (lastPage()[0], ";", "");
    ASSERT_EQ (shown.size(), 4);
    EXPECT_TRUE (shown[1].endsWith ("=c"));

    // Sends the part before the equals sign, which is the id of the second row, as a client would
    // take it from the page.
    EXPECT_EQ (setPlaybackItem (shown[1].upToFirstOccurrenceOf ("=", false, false)), 0);
    // The queue is read after the player reports playing, so that it is looked at with the chosen
    // row already current.
    EXPECT_TRUE (chain->waitFor ([this] { return chain->playState() == kPlayStatePlaying; }));

    const PlayerQueue queue (*chain->player);
    // The queue holds all four rows, also d above the chosen one, so going back stays possible.
    ASSERT_EQ (queue.size(), 4);
    ASSERT_NE (queue.current(), nullptr);
    EXPECT_EQ (queue.current()->getTitle(), "c");
    EXPECT_EQ (queue.get (queue.currentIndex + 1)->getTitle(), "b");
}

// The library still lists a track whose file is gone. Playing it has to answer with status 0 and
// tell the user in a box, without the request waiting for that box.
TEST_F (LibraryPagesTest, AMissingFileIsReportedWithoutBlockingTheRequest)
{
    auto track = wavTrack ("gone", 20);
    localTracks->addTrack (track);
    juce::File (track->getFile()).deleteFile();

    // The box stays open until the request has answered: a request that waited
    // for the user would never answer.
    std::atomic<int> boxes { 0 };
    // Both flags are shared by the request's thread and the handler, hence atomic.
    std::atomic<bool> answered { false }, answeredWhileOpen { false };
    juce::String title;
    Prompts::setHandler ([&] (const Prompts::Request& request)
                         {
                             // The title is written before the count goes up. The test reads it
                             // after seeing the count at 1, so the atomic count orders the plain
                             // write before that read.
                             title = request.title;
                             ++boxes;

                             // Bounded to 3000 rounds of 10 ms, about 30 seconds, so a request
                             // that does wait for the box ends in a failed check and not in a
                             // hang.
                             for (int i = 0; i < 3000 && ! answered; ++i)
                                 juce::Thread::sleep (10);

                             answeredWhileOpen = answered.load();
                             return Prompts::Answer::yes;
                         });

    // A page has to be asked for first, as a play request takes its rows from the list last shown.
    EXPECT_EQ (getLibrary ("40", "-1", "-1"), 0);
    int status = -1;
    const auto uuid = track->getUuidText().toStdString();
    // The listener is called on a thread of its own, which leaves this one free to watch the box
    // and the request together.
    auto request = std::async (std::launch::async, [&]
                               {
                                   chain->listener().onSetPlaybackItem (uuid.c_str(), "0", "", "", "", status);
                                   answered = true;
                               });
    // Waiting for zero seconds just asks whether the future is ready, so the condition can be
    // checked again and again without blocking.
    EXPECT_TRUE (chain->waitFor ([&] { return boxes.load() == 1 && request.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, TestEnvironment::kHangBoundMs));
    // get() comes before status is read: it makes the other thread's write visible here and passes
    // on an exception if one was thrown.
    request.get();
    EXPECT_EQ (status, 0);
    EXPECT_TRUE (answeredWhileOpen.load());
    EXPECT_EQ (title, "Can not play track. File does not exist.");
    EXPECT_NE (chain->playState(), kPlayStatePlaying);
}

// Runs three play requests beside eight page requests that replace the shown list in different
// orders. Afterwards each page has to be full and the player has to hold all 500 tracks, which a
// list read halfway through its replacement would not give.
TEST_F (LibraryPagesTest, ConcurrentPagesAndPlayRequestsEachSeeAWholeList)
{
    // All the tracks share one file, so a playable list of this length needs a single wav.
    addTracks (500, wavTrack ("minute", 60)->getFile());
    // A first page, so the play requests below have a shown list to play from.
    EXPECT_EQ (getLibrary ("40", "0", "100"), 0);
    // Index 300 lies outside the 100 rows of the first page, so playing it needs the full list
    // behind the page and not just the rows sent.
    const auto someTrack = localTracks->getTrack (300)->getUuidText().toStdString();
    std::vector<std::future<int>> requests;

    // Play requests read the shown list while other pages replace it.
    for (int i = 0; i < 3; ++i)
        requests.push_back (std::async (std::launch::async, [this, &someTrack]
                                        {
                                            int status = -1;
                                            chain->listener().onSetPlaybackItem (someTrack.c_str(), "0", "", "", "", status);
                                            return status;
                                        }));

    for (int i = 0; i < 8; ++i)
        requests.push_back (std::async (std::launch::async, [this, i]
                                        {
                                            int status = -1;
                                            // Sorts 1 to 4 come round twice for the eight
                                            // requests. Even numbers keep the order and odd ones
                                            // reverse it, so there are four pairs of sort and
                                            // direction, each asked for twice.
                                            const auto sortBy = std::to_string (1 + i % 4);
                                            chain->listener().onGetLibrary ("40", "0", "100", sortBy.c_str(),
                                                                            i % 2 == 0 ? "0" : "1", "", "", status);
                                            return status;
                                        }));

    for (auto& request : requests)
    {
        // Checking for readiness through waitFor puts a bound on each request, where a plain get()
        // could block for good.
        ASSERT_TRUE (chain->waitFor ([&] { return request.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 120000));
        EXPECT_EQ (request.get(), 0);
    }

    // One page from the start of the test and eight from the loop; the play requests store none.
    EXPECT_EQ (chain->recorder->log.count ("setLibraryTracksPage"), 9);

    for (const auto& call : chain->recorder->log.calls())
        if (call.name == "setLibraryTracksPage")
        {
            // Each page asked for 100 rows of 500, so each text has to split into 100.
            EXPECT_EQ (juce::StringArray::fromTokens (juce::String (call.text).upToFirstOccurrenceOf ("|", false, false), ";", "").size(), 100);
        }

    // Whichever shown list a play request took, the player got all of it and
    // started at the chosen track (a slow run may have played on since).
    ASSERT_TRUE (chain->waitFor ([this] { return PlayerQueue (*chain->player).size() == 500; }, 60000));
    const PlayerQueue queue (*chain->player);
    const auto chosen = queue.indexOfUuid (someTrack);
    EXPECT_GE (chosen, 0);
    EXPECT_GE (queue.currentIndex, chosen);
}

// Adds a track between two equal requests: the second has to show it, which an order kept from the
// first request would not.
TEST_F (LibraryPagesTest, PagesFollowTheLibraryWhenItChangesBetweenPages)
{
    addTracks (20);
    EXPECT_EQ (getLibrary ("40", "0", "5", "1", "1"), 0);
    EXPECT_EQ (lastPageOf ("setLibraryTracksPage").names[0], "Track 20");

    {
        // Requests read this list on other threads, so the change is made under the library's
        // lock. The braces release it before the next request is sent.
        const juce::ScopedLock lock (library.getLibraryLock());
        CTrack::Ptr added = new CTrack();
        added->setTitle ("Track 21");
        localTracks->addTrack (added);
    }

    EXPECT_EQ (getLibrary ("40", "0", "5", "1", "1"), 0);
    const auto page = lastPageOf ("setLibraryTracksPage");
    EXPECT_EQ (page.names[0], "Track 21");
    EXPECT_EQ (page.itemCount, 21);

    // The same sort from the start again is the same order, whichever page asks.
    EXPECT_EQ (getLibrary ("40", "5", "5", "1", "1"), 0);
    // In reverse order Track 21 down to Track 17 fill the first five places, so index 5 starts
    // with Track 16. The numbers in the titles are compared by value.
    EXPECT_EQ (lastPageOf ("setLibraryTracksPage").names[0], "Track 16");
}

// Plays one track and reads the document twice over: parsed for the values, and as plain text for
// the order of its members, which is checked by their positions.
TEST_F (LibraryPagesTest, HeartbeatReportsThePlayingTrackWithItsKeysInOrder)
{
    CAppSettings::getInstance()->setMainGain (-6.0f);
    auto hiRes = wavTrack ("HiRes", 20, 192000);
    chain->playTracks ({ hiRes }, 0);

    EXPECT_EQ (heartbeat(), 0);
    const auto text = juce::String (chain->recorder->log.last ("setHeartbeat"));
    const auto beat = juce::JSON::parse (text);

    // The main gain of -6 set at the start is reported as level 84.
    EXPECT_EQ ((int) beat["volume"]["volumeLevel"], 84);
    const auto playState = beat["playState"];
    EXPECT_EQ (playState["currentTrackName"].toString(), "HiRes");
    EXPECT_EQ (playState["currentTrackUuid"].toString(), hiRes->getUuidText());
    // The device goes up to 96 kHz: the 192 kHz file plays at 96 kHz, and its
    // length is reported at the played rate.
    EXPECT_EQ ((int) playState["trackLength"], 10);
    // A track without a picture of its own shows the default one.
    EXPECT_EQ (playState["currentArtwork"].toString(), OFPArtworkManager::getDefaultTrackArtFile());
    EXPECT_EQ ((int) playState["playState"], kPlayStatePlaying);

    // Members sorted by key, upper case first.
    EXPECT_LT (text.indexOf ("\"AlbumsChanged\""), text.indexOf ("\"bypassMode\""));
    // The two names part after Playlist, where C has a lower character code than s, so the
    // singular one comes first.
    EXPECT_LT (text.indexOf ("\"PlaylistChanged\""), text.indexOf ("\"PlaylistsChanged\""));
    EXPECT_LT (text.indexOf ("\"currentAlbumName\""), text.indexOf ("\"currentTrackName\""));
    EXPECT_EQ ((bool) beat["isLibraryLoaded"], true);
}

// Sets three values that are to be handed out once, then asks for sixteen heartbeats at the same
// time. Each value is added up over all the documents: a sum of 0 would mean it was lost, 2 that
// two polls got it.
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

    // All the polls have to end before the log is walked, or a document still on its way would be
    // left out of the sums.
    for (auto& poll : polls)
        ASSERT_TRUE (chain->waitFor ([&] { return poll.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, TestEnvironment::kHangBoundMs));

    for (const auto& call : chain->recorder->log.calls())
    {
        if (call.name != "setHeartbeat")
            continue;

        const auto beat = juce::JSON::parse (juce::String (call.text));
        navigations += beat["remote"]["navigation"].toString() == "pairing" ? 1 : 0;
        // The parsed flag counts as 0 or 1, so it can be added directly; the two texts around it
        // count as 1 on a match.
        playlistChanges += (int) beat["PlaylistsChanged"];
        listIds += beat["PlaylistChanged"].toString() == "0123" ? 1 : 0;
        // setNavigation was given an empty second argument, and no document carries an id member,
        // not even an empty one.
        EXPECT_FALSE (beat["remote"].hasProperty ("id"));
    }

    EXPECT_EQ (navigations.load(), 1);
    EXPECT_EQ (playlistChanges.load(), 1);
    EXPECT_EQ (listIds.load(), 1);
}

// Before start-up is complete the status is 0 although nothing is stored, so the count of recorded
// documents is what tells the two cases apart. While quitting, the status itself is 1.
TEST_F (LibraryPagesTest, HeartbeatBeforeStartUpBuildsNothingAndWhileQuittingFails)
{
    chain->host->startupComplete = false;
    EXPECT_EQ (heartbeat(), 0);
    EXPECT_EQ (chain->recorder->log.count ("setHeartbeat"), 0);

    // Start-up is marked complete first, so that quitting alone accounts for the failure that
    // follows.
    chain->host->startupComplete = true;
    chain->host->quitting = true;
    EXPECT_EQ (heartbeat(), 1);
}

// Drives albums, playlists and artists through one table, each row naming the setter that must
// have been called. The names are chosen so that comparing by plain text or by case would give
// another order.
TEST_F (LibraryPagesTest, AlbumPlaylistAndArtistPagesSortAndCutTheirWindows)
{
    auto& albums = *library.getLocalAlbums();
    // Album 10 is added before Album 2, and Beta before beta. Plain text order would also put 10
    // before 2, so sorting by name shows whether numbers count by value, and sorting by artist
    // whether equal names keep their places.
    addList (albums, "Album 10", "Beta", kKindLocalAlbums);
    addList (albums, "Album 2", "beta", kKindLocalAlbums);
    addList (albums, "Album 3", "Alpha", kKindLocalAlbums);
    auto& playlists = *library.getLocalPlaylists();
    // Added ahead of morning: by name without regard to case morning comes first, while by
    // character code the capital R would.
    addList (playlists, "Road", "", kKindLocalPlaylists);
    addList (playlists, "morning", "", kKindLocalPlaylists);
    auto& artists = *library.getLocalArtists();
    // An artist is a collection inside the artists' collection, not a track list as the albums and
    // playlists above are.
    library.findOrCreateCollection (&artists, "Zed", kKindLocalArtists);
    library.findOrCreateCollection (&artists, "abba", kKindLocalArtists);
    library.findOrCreateCollection (&artists, "Mika", kKindLocalArtists);

    // Sorting and reversing come before the cut. By name the albums are 2, 3, 10, reversed 10, 3,
    // 2, and a count of 2 then keeps Album 10 and Album 3.
    struct Case
    {
        const char* id;
        const char* index;
        const char* count;
        const char* sortBy;
        const char* reverse;
        const char* setter;
        const char* names;
        int itemCount;
    };

    const Case cases[] = {
        // Albums: 1 keeps the stored order, 2 by name (numbers by value), 3 by
        // artist, where artists differing only in case keep their order.
        { "42", "-1", "-1", "1", "0", "setLibraryAlbumsPage", "Album 10,Album 2,Album 3", 3 },
        { "42", "-1", "-1", "2", "0", "setLibraryAlbumsPage", "Album 2,Album 3,Album 10", 3 },
        { "42", "0", "2", "2", "1", "setLibraryAlbumsPage", "Album 10,Album 3", 3 },
        { "42", "-1", "-1", "3", "0", "setLibraryAlbumsPage", "Album 3,Album 10,Album 2", 3 },
        { "42", "5", "10", "2", "0", "setLibraryAlbumsPage", "", 3 },
        { "44", "-1", "-1", "2", "0", "setLibraryPlaylistsPage", "morning,Road", 2 },
        { "44", "-1", "-1", "4", "0", "setLibraryPlaylistsPage", "Road,morning", 2 },
        // Artists sort by name whatever the kind.
        { "41", "-1", "-1", "1", "0", "setLibraryArtistsPage", "abba,Mika,Zed", 3 },
        { "41", "1", "1", "4", "1", "setLibraryArtistsPage", "Mika", 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.index + "/" + c.count + " sort " + c.sortBy + c.reverse);
        EXPECT_EQ (getLibrary (c.id, c.index, c.count, c.sortBy, c.reverse), 0);
        const auto page = lastPageOf (c.setter);
        EXPECT_EQ (page.names.joinIntoString (","), juce::String (c.names));
        EXPECT_EQ (page.itemCount, c.itemCount);
        // With local lists alone the total equals the item count, and both stay at 3 even for
        // index 5, where no names are left.
        EXPECT_EQ (page.totalCount, c.itemCount);
    }
}

// A service part joins the page if its account name is set and the filter lets it in. In the first
// case the library holds Tidal rows, but without a name they stay out and just 1 album and 3
// tracks are counted.
TEST_F (LibraryPagesTest, MergedPagesTakeAServicePartOnlyWithItsAccountAndFilter)
{
    addTracks (3);
    auto& albums = *library.getLocalAlbums();
    addList (albums, "Local A", "x", kKindLocalAlbums);
    auto* tidal = library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    auto& myAlbums = *library.findOrCreateCollection (tidal, "My Albums", 28);
    addList (myAlbums, "Tidal A", "y", 28);
    addList (myAlbums, "Tidal B", "y", 28);
    // Larger than the two albums held. With the one local album the rows come to 1 + 2 = 3, while
    // the total uses this number: 1 + 7 = 8.
    myAlbums.m_totalNumberOfItems = 7;
    auto& myTracks = *tidal->findOrCreateTrackList ("My Tracks", 29);
    myTracks.addTrack (new CTrack());
    // The same split for tracks: 3 + 1 = 4 rows, but 3 + 40 = 43 in total.
    myTracks.m_totalNumberOfItems = 40;

    struct Case
    {
        const char* tidalUser;
        const char* qobuzUser;
        const char* filter;
        int albums, albumTotal, tracks, trackTotal;
        const char* unanswered; // a service part that cannot be reached is named
    };

    const Case cases[] = {
        { "", "", "", 1, 1, 3, 3, "" },
        { "listener", "", "", 3, 8, 4, 43, "Tidal" },
        { "listener", "", "local", 1, 1, 3, 3, "" },
        { "listener", "", "tidal,qobuz", 2, 7, 1, 40, "Tidal" },
        { "listener", "", "all", 3, 8, 4, 43, "Tidal" },
        // A service that has never answered adds nothing.
        { "", "buyer", "qobuz", 0, 0, 0, 0, "Qobuz" },
    };

    // An account makes the pages ask its service: here nothing listens, and
    // what the library held of it is what the pages show.
    CAppSettings::getInstance()->setQobuzApiBaseUrl ("http://127.0.0.1:1/api.json/0.2");
    CAppSettings::getInstance()->setTidalApiBaseUrl ("http://127.0.0.1:1/v1");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tidalUser) + "/" + c.qobuzUser + " filter '" + c.filter + "'");
        // Both names are set in each case, the empty ones too, so an account from the case before
        // does not carry over.
        CAppSettings::getInstance()->setTidalUserName (c.tidalUser);
        CAppSettings::getInstance()->setQobuzUserName (c.qobuzUser);

        EXPECT_EQ (getLibrary ("42", "-1", "-1", "1", "0", c.filter), 0);
        // Empty text means that no service went unanswered. A named service does not fail the
        // request: the status above is still 0 and the held rows are in the page.
        EXPECT_EQ (chain->recorder->log.last ("setLibraryPageUnanswered"), c.unanswered);
        auto page = lastPageOf ("setLibraryAlbumsPage");
        EXPECT_EQ (page.itemCount, c.albums);
        EXPECT_EQ (page.totalCount, c.albumTotal);

        // Repeats the request for tracks, since the account and the filter have to act on them as
        // they do on albums.
        EXPECT_EQ (getLibrary ("40", "-1", "-1", "1", "0", c.filter), 0);
        EXPECT_EQ (chain->recorder->log.last ("setLibraryPageUnanswered"), c.unanswered);
        page = lastPageOf ("setLibraryTracksPage");
        EXPECT_EQ (page.itemCount, c.tracks);
        EXPECT_EQ (page.totalCount, c.trackTotal);
    }
}

// Starts with no service lists in the library, so the kinds in the loop have to answer with status
// 0 even when nothing is held. Tidal and Qobuz lists are then put in by hand, as an earlier fetch
// would have left them.
TEST_F (LibraryPagesTest, StreamingListsWithoutTheirServiceGiveWhatIsHeld)
{
    // Every browse kind answers, with what the library holds of it.
    for (const char* kind : { "1", "4", "8", "2", "6", "9", "13", "50", "3", "7", "10", "12", "15", "51", "64", "65",
                              "66", "67", "68", "69", "70", "71" })
    {
        EXPECT_EQ (getLibrary (kind, "0", "20"), 0) << kind;
    }

    EXPECT_EQ (lastPageOf ("setLibraryTracksPage").itemCount, 0);

    // What an earlier Tidal fetch left is paged; its records carry the list family.
    auto* tidal = library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    auto& newAlbums = *library.findOrCreateCollection (tidal, "New Albums", 2);
    addList (newAlbums, "Fresh", "z", 2);
    // One album is held but 250 are said to exist: the page gives the one row and passes the
    // stored total on.
    newAlbums.m_totalNumberOfItems = 250;
    EXPECT_EQ (getLibrary ("2", "0", "20"), 0);
    const auto page = lastPageOf ("setLibraryAlbumsPage");
    EXPECT_EQ (page.names.joinIntoString (","), juce::String ("Fresh"));
    EXPECT_EQ (page.totalCount, 250);

    // Without an account a Qobuz on-demand list is not asked for, not even from
    // its first page: what is held stays. Featured album totals are reported
    // up to 5000.
    auto* qobuz = library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz);
    auto& releases = *library.findOrCreateCollection (qobuz, "New_Releases", 64);
    addList (releases, "Held", "q", 64);
    // Above the limit on purpose: the total is expected as 5000, while the item count stays at the
    // one album held.
    releases.m_totalNumberOfItems = 12000;
    // Index 20 lies past the single album held, yet the item count still reports it, as it does
    // not depend on the window.
    EXPECT_EQ (getLibrary ("64", "20", "20"), 0);
    EXPECT_EQ (lastPageOf ("setLibraryAlbumsPage").itemCount, 1);
    EXPECT_EQ (lastPageOf ("setLibraryAlbumsPage").totalCount, 5000);
    EXPECT_EQ (getLibrary ("64", "0", "20"), 0);
    EXPECT_EQ (lastPageOf ("setLibraryAlbumsPage").itemCount, 1);
    // Looks at the list itself, beyond what the pages say: the two requests neither removed the
    // held album nor added another.
    EXPECT_EQ (releases.getTrackLists().size(), 1u);
}
