// Searches and library pages that reach Tidal and Qobuz, through the request
// listener on a real library, against the fake services.
#include "tests/remote/CoordinatorTestSupport.h"
#include "tests/services/qobuz/QobuzTestSupport.h"

#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "tests/support/FakeTidalServer.h"

using namespace CoordinatorTest;

namespace
{
// Each test drives the remote listener with the string arguments a client would send, then checks
// two ends: the text the recorder logged for the answering setter, and the requests the fake
// servers received. The fakes, the library and the chain are rebuilt for each test, but within a
// test they carry state from step to step. Pages and searches leave nodes in the library that
// later steps count, page through again, or expect to survive a service failure, so the order of
// calls inside a test matters.
class ServiceSearchAndPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        resetQobuzClient();
        // A failed ASSERT here leaves SetUp before the chain exists. GoogleTest then skips the
        // test body but still runs TearDown, where resetting the empty chain pointer does no harm.
        ASSERT_TRUE (tidal.start());
        ASSERT_TRUE (qobuz.start());
        qobuz.pointSettingsHere();
        tidal.pointSettingsHere();
        auto* settings = CAppSettings::getInstance();
        settings->setTidalToken ("test-token-0001");
        chain = std::make_unique<Chain>();
        // The host gets a plain pointer to the fixture's own library, so the library has to
        // outlive the chain.
        chain->host->library = &library;
    }

    void TearDown() override
    {
        // The chain goes first because its host points at the library and its listener talks to
        // the fakes, which are stopped further down.
        chain.reset();
        resetQobuzClient();
        tidal.stop();
        qobuz.stop();
        TestEnvironment::resetUserFiles();
    }

    // Runs one listener call through the chain and hands back the status it wrote. The status is a
    // local captured by reference, so this relies on the body having run by the time request
    // returns. A body that never writes it reads as 0.
    template <typename Body>
    int request (Body&& body)
    {
        int status = 0;
        chain->request ([&] { body (chain->listener(), status); });
        return status;
    }

    // Index, count and filter travel as text, just as the listener receives them. The three
    // arguments between count and filter stay fixed because no test here varies them.
    int getLibrary (const char* id, const char* index, const char* count, const char* filter = "")
    {
        return request ([&] (auto& l, int& s) { l.onGetLibrary (id, index, count, "0", "0", "", filter, s); });
    }

    // The names of the last call of that setter, in order.
    juce::StringArray namesOf (const char* setter, int field = 0) const
    {
        // A logged call is fields split by "|", and a list field is items split by ";", each with
        // its name after the first "=". So "1=Aurora;2=Polar" gives Aurora and Polar. A field that
        // is not there yields an empty list, since StringArray returns an empty string for an
        // index out of range.
        const auto fields = juce::StringArray::fromTokens (juce::String (chain->recorder->log.last (setter)), "|", "");
        juce::StringArray names;

        for (const auto& item : juce::StringArray::fromTokens (fields[field], ";", ""))
            if (item.isNotEmpty())
                names.add (item.fromFirstOccurrenceOf ("=", false, false));

        return names;
    }

    // Reads one "|" field as a number. A missing or non-numeric field gives 0, so a setter that
    // was not called fails a comparison with a positive count instead of crashing.
    int pageField (const char* setter, int field) const
    {
        return juce::StringArray::fromTokens (juce::String (chain->recorder->log.last (setter)), "|", "")[field].getIntValue();
    }

    // A node that is missing gets created, not reported, so a wrong name or kind shows up in a
    // test as a count that does not match.
    OFPPlaylistCollection& qobuzNode (const char* name, int kind)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        return *library.findOrCreateCollection (library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz), name, kind);
    }

    // Gives the (offset, limit) pair of each request in the order received, so one comparison
    // checks both the chunk sizes and the number of requests. An absent parameter reads as 0.
    static std::vector<std::pair<int, int>> pagingOf (const std::vector<LoopbackHttpServer::Request>& requests)
    {
        std::vector<std::pair<int, int>> paging;

        for (const auto& r : requests)
            paging.emplace_back (std::atoi (FakeQobuzServer::queryParameter (r, "offset").c_str()),
                                 std::atoi (FakeQobuzServer::queryParameter (r, "limit").c_str()));

        return paging;
    }

    FakeTidalServer tidal;
    FakeQobuzServer qobuz;
    OFPPlaylistManager library;
    // Declared after the library and the fakes, so it is also destroyed before them if it is still
    // set.
    std::unique_ptr<Chain> chain;
};
} // namespace

//==============================================================================
// Searches.

TEST_F (ServiceSearchAndPagesTest, TheCommandsDecodeTheTermAndThePathRequestTakesItAsReceived)
{
    // Sending and reading the term are separate functions because the term can only be read from
    // the fake once the request has been made.
    struct Case
    {
        const char* name;
        std::function<int (OrvaneRemoteListener&)> send;
        std::function<juce::String()> termSent;
        const char* expected;
    };

    // The "(none)" answer tells a request that was not made from one that carried an empty term.
    const auto lastTidalQuery = [this] (const char* path)
    {
        const auto sent = tidal.requestsTo (path);
        return sent.empty() ? juce::String ("(none)") : FakeTidalServer::queryValue (sent.back(), "query");
    };

    // For the two commands "+" becomes a space and "%21" becomes "!", so "mara+velde%21" must
    // reach Tidal as "mara velde!". The path request must pass the same text on unchanged. The
    // "SONGS" row also shows that this kind, in capitals, ends up at the tracks search.
    const Case cases[] = {
        { "searchTidal", [] (OrvaneRemoteListener& l) { int s = 0; l.onSearchTidal ("SONGS", "mara+velde%21", "0", "10", s); return s; },
          [&] { return lastTidalQuery ("/v1/search/tracks"); }, "mara velde!" },
        { "searchQobuz", [] (OrvaneRemoteListener& l) { int s = 0; l.onSearchQobuz ("albums", "northern+lights%21", "0", "10", s); return s; },
          [&] { const auto sent = qobuz.requestsTo ("album/search");
                return sent.empty() ? juce::String() : juce::String (FakeQobuzServer::queryParameter (sent.back(), "query")); },
          "northern lights!" },
        { "library/search", [] (OrvaneRemoteListener& l) { l.onSearchRequested ("mara+velde%21"); return 0; },
          [&] { return lastTidalQuery ("/v1/search/artists"); }, "mara+velde%21" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts at -1 so that a send that did not run cannot pass for status 0.
        int status = -1;
        chain->request ([&] { status = c.send (chain->listener()); });
        EXPECT_EQ (status, 0);
        EXPECT_EQ (c.termSent(), c.expected);
    }

    // The path request names its term as it came.
    EXPECT_TRUE (juce::String (chain->recorder->log.last ("setSearchResults")).endsWith ("|mara+velde%21"));
}

TEST_F (ServiceSearchAndPagesTest, EverythingAtOnceMergesTheLibraryWithTidalOrGivesTheFourPlaceholders)
{
    // The user's Tidal tracks come in with the tracks page, and the library
    // search finds them after the local ones.
    ASSERT_EQ (getLibrary ("40", "0", "50", "tidal"), 0);
    EXPECT_EQ (request ([] (auto& l, int& s) { l.onSearchLocal ("tracks", "Song", "0", "50", s); }), 0);
    // The three hits are the user's Tidal tracks that the page above brought into the library.
    EXPECT_EQ (namesOf ("setSearchTracks").size(), 3);

    chain->request ([this] { chain->listener().onSearchRequested ("Velde"); });
    const auto found = juce::StringArray::fromTokens (juce::String (chain->recorder->log.last ("setSearchResults")), "|", "");
    // The answer has five fields: artists, albums, tracks, playlists and the term. The checks
    // below pick them by position, so a different count ends the test here.
    ASSERT_EQ (found.size(), 5);
    EXPECT_TRUE (found[0].contains ("=Mara Velde")) << found[0];
    EXPECT_TRUE (found[1].contains ("of Mara Velde")) << found[1];
    // An empty list is still sent as one placeholder item with nothing before the "=", even when
    // other lists have hits.
    EXPECT_EQ (found[3], "=No Playlists");

    chain->request ([this] { chain->listener().onSearchRequested ("nothing-matches-this"); });
    EXPECT_EQ (juce::String (chain->recorder->log.last ("setSearchResults")),
               "=No Artist|=No Album|=No More Tracks|=No Playlists|nothing-matches-this");
}

TEST_F (ServiceSearchAndPagesTest, TidalPagesAskFromTheIndexAndAnswerOnlyWhatTheyBrought)
{
    tidal.setMaxPageSize (10);
    EXPECT_EQ (request ([] (auto& l, int& s) { l.onSearchTidal ("tracks", "song", "0", "10", s); }), 0);
    const auto first = namesOf ("setSearchTracks");

    // Index 20 skips past the first answer, which covered 0 to 9. An offset worked out from the
    // items already held would give 10, so only the index passed in can produce 20.
    EXPECT_EQ (request ([] (auto& l, int& s) { l.onSearchTidal ("tracks", "song", "20", "5", s); }), 0);
    const auto sent = tidal.requestsTo ("/v1/search/tracks");
    ASSERT_FALSE (sent.empty());
    EXPECT_EQ (FakeTidalServer::queryValue (sent.back(), "offset"), "20");
    const auto second = namesOf ("setSearchTracks");
    ASSERT_FALSE (second.isEmpty());
    // If the answer repeated everything held so far, its first name would already be in the first
    // page.
    EXPECT_FALSE (first.contains (second[0])) << second[0];

    // Without an account nothing is asked and the command fails.
    CAppSettings::getInstance()->setTidalUserName ({});
    // Counts requests to every path, so a call to some other Tidal address would be noticed too.
    const auto before = tidal.getRequests().size();
    EXPECT_EQ (request ([] (auto& l, int& s) { l.onSearchTidal ("tracks", "song", "0", "10", s); }), 1);
    EXPECT_EQ (tidal.getRequests().size(), before);
}

TEST_F (ServiceSearchAndPagesTest, TheMessageLoopKeepsRunningWhileTidalHoldsASearch)
{
    // The fake holds its answer for 5 s: a message posted meanwhile is
    // delivered long before, not once the search lets the message thread go.
    constexpr juce::uint32 holdMs = 5000;
    tidal.delayRequests ("/v1/search", (int) holdMs);
    std::atomic<bool> searchEnded { false };
    int status = -1;
    // The search runs on a worker because this thread has to keep the message loop going. If the
    // ASSERT below fails, the future's destructor waits for the worker, so the locals it refers to
    // stay alive until it is done.
    auto search = std::async (std::launch::async, [&]
    {
        chain->listener().onSearchTidal ("albums", "album", "0", "10", status);
        searchEnded = true;
    });

    // The message may be posted only once the request has reached the fake. Posted earlier, it
    // could be delivered before the search was waiting at all and would prove nothing.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([this] { return ! tidal.requestsTo ("/v1/search/albums").empty(); }, TestEnvironment::kHangBoundMs));
    std::atomic<bool> delivered { false }, deliveredWhileSearching { false };
    juce::MessageManager::callAsync ([&] {
        // The flag is read at the moment of delivery. Read after the loop, it would be true in
        // either case.
        deliveredWhileSearching = ! searchEnded.load();
        delivered = true;
    });

    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return searchEnded.load(); }, TestEnvironment::kHangBoundMs));
    search.get();
    // The posted lambda writes to locals of this test, so the test waits for it to run even when
    // the search has finished first.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return delivered.load(); }, TestEnvironment::kHangBoundMs));
    EXPECT_TRUE (deliveredWhileSearching.load()) << "the message waited for the search";
    EXPECT_EQ (status, 0);
    // This setter is logged as a bare count, not as a list of names.
    EXPECT_EQ (chain->recorder->log.last ("setSearchAlbums"), "10");
}

TEST_F (ServiceSearchAndPagesTest, QobuzSearchesFillTheirNodeAndAFailureChangesNothing)
{
    EXPECT_EQ (request ([] (auto& l, int& s) { l.onSearchQobuz ("albums", "harbour", "0", "10", s); }), 0);
    EXPECT_EQ (chain->recorder->log.last ("setSearchAlbums"), "1");
    EXPECT_EQ (request ([] (auto& l, int& s) { l.onSearchQobuz ("albums", "harbour", "0", "10", s); }), 0);
    EXPECT_EQ (request ([] (auto& l, int& s) { l.onSearchQobuz ("tracks", "polar", "0", "10", s); }), 0);
    EXPECT_EQ (namesOf ("setSearchTracks").joinIntoString (","), "Polar Night");

    auto& searches = qobuzNode ("My Searches", 72);
    const auto countIn = [&] (const char* term, const char* name)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* node = searches.findChildByName (term);
        auto* child = node != nullptr ? node->findChildByName (name) : nullptr;
        // -1 means the term or its child node is missing, which keeps it apart from a node that
        // exists but is empty.
        return child != nullptr ? (int) child->getTrackLists().size() : -1;
    };
    // Both album searches stay.
    EXPECT_EQ (countIn ("harbour", "Search Albums"), 2);

    qobuz.failMethod ("album/search", 500);
    // Cleared so that the count of 0 below speaks of the failing search alone and not of the two
    // that worked.
    chain->recorder->log.clear();
    // Signed in, a failing search is the service not answering.
    EXPECT_EQ (request ([] (auto& l, int& s) { l.onSearchQobuz ("albums", "harbour", "0", "10", s); }), 4);
    EXPECT_EQ (chain->recorder->log.count ("setSearchAlbums"), 0);
    EXPECT_EQ (countIn ("harbour", "Search Albums"), 2);

    // An unknown kind is a bad command and gives 1, unlike the 4 for a service that does not
    // answer.
    EXPECT_EQ (request ([] (auto& l, int& s) { l.onSearchQobuz ("genres", "harbour", "0", "10", s); }), 1);
}

//==============================================================================
// Pages.

TEST_F (ServiceSearchAndPagesTest, QobuzFeaturedListsArePagedOnDemandCappedAndFetchedInChunks)
{
    // The fake offers 12000 featured albums, 400 featured playlists and no favourites.
    qobuz.setGeneratedLists (12000, 400, 0);

    ASSERT_EQ (getLibrary ("64", "0", "20"), 0);
    EXPECT_EQ (pageField ("setLibraryAlbumsPage", 2), 20);
    // Field 2 is what the node holds so far and field 3 the total reported, here cut from 12000 to
    // 5000.
    EXPECT_EQ (pageField ("setLibraryAlbumsPage", 3), 5000);
    ASSERT_EQ (getLibrary ("64", "20", "20"), 0);
    // The second page brings the node to 40 items, while the answer carries only the new ones,
    // starting at album 21.
    EXPECT_EQ (pageField ("setLibraryAlbumsPage", 2), 40);
    EXPECT_EQ (namesOf ("setLibraryAlbumsPage")[0], "Featured Album 21");
    EXPECT_EQ (pagingOf (qobuz.requestsTo ("album/getFeatured")), (std::vector<std::pair<int, int>> { { 0, 20 }, { 20, 20 } }));

    // Genre ids go with the request, as the client writes them (each followed by a comma).
    ASSERT_EQ (getLibrary ("64", "0", "10", "112, 80,x"), 0);
    EXPECT_EQ (FakeQobuzServer::queryParameter (qobuz.requestsTo ("album/getFeatured").back(), "genre_ids"), "112,80,");

    // A count of 250 is fetched as 100, 100 and 50. The last chunk is cut to what is still wanted,
    // so the node ends at exactly 250 of the 400.
    ASSERT_EQ (getLibrary ("65", "0", "250"), 0);
    EXPECT_EQ (pagingOf (qobuz.requestsTo ("playlist/getFeatured")),
               (std::vector<std::pair<int, int>> { { 0, 100 }, { 100, 100 }, { 200, 50 } }));
    EXPECT_EQ (pageField ("setLibraryAlbumsPage", 2), 250);
    EXPECT_EQ (pageField ("setLibraryAlbumsPage", 3), 400);

    // A chunk that fails keeps what was held and names the service.
    qobuz.failMethod ("playlist/getFeatured", 500);
    EXPECT_EQ (getLibrary ("65", "0", "20"), 0);
    EXPECT_EQ (juce::String (chain->recorder->log.last ("setLibraryPageUnanswered")), "Qobuz");
    // The failing request asked for only 20, yet all 250 playlists from before remain.
    EXPECT_EQ (qobuzNode ("Qobuz_Playlists", 65).getTrackLists().size(), 250u);
}

TEST_F (ServiceSearchAndPagesTest, AFailingQobuzPartKeepsTheFavouritesAndNamesTheService)
{
    qobuz.setGeneratedLists (0, 0, 30);
    ASSERT_EQ (getLibrary ("42", "0", "100", "qobuz"), 0);
    const auto first = juce::String (chain->recorder->log.last ("setLibraryAlbumsPage"));
    EXPECT_EQ (pageField ("setLibraryAlbumsPage", 2), 30);
    // The largest 32-bit int serves as the limit, so the favourites are asked for without paging.
    EXPECT_EQ (FakeQobuzServer::queryParameter (qobuz.requestsTo ("favorite/getUserFavorites").back(), "limit"), "2147483647");

    // Asked again, the same albums keep their ids.
    ASSERT_EQ (getLibrary ("42", "0", "100", "qobuz"), 0);
    // Comparing the whole logged text covers the ids as well as the names.
    EXPECT_EQ (juce::String (chain->recorder->log.last ("setLibraryAlbumsPage")), first);

    qobuz.failMethod ("favorite/getUserFavorites", 500);
    EXPECT_EQ (getLibrary ("42", "0", "100", "qobuz"), 0);
    EXPECT_EQ (juce::String (chain->recorder->log.last ("setLibraryAlbumsPage")), first);
    EXPECT_EQ (juce::String (chain->recorder->log.last ("setLibraryPageUnanswered")), "Qobuz");
    EXPECT_EQ (qobuzNode ("Favorite Albums", 61).getTrackLists().size(), 30u);
    // The stored total must survive along with the items, or later pages would report the wrong
    // size.
    EXPECT_EQ (qobuzNode ("Favorite Albums", 61).m_totalNumberOfItems, 30);
}

TEST_F (ServiceSearchAndPagesTest, TidalBrowseListsLoadWholeIntoOneNodePerKind)
{
    ASSERT_EQ (getLibrary ("9", "0", "5"), 0);
    // Only 5 were asked for, but the node holds the whole list of 10 and the answer is a slice of
    // it.
    EXPECT_EQ (pageField ("setLibraryAlbumsPage", 2), 10);
    EXPECT_EQ (namesOf ("setLibraryAlbumsPage").size(), 5);

    // The browse tree's fetch of the same kind uses the same node.
    ASSERT_TRUE (library.buildTidalBrowseNodes (9, 0, {}));
    // The browse fetch goes on after the call returns, so the nodes are counted only once it is no
    // longer busy.
    ASSERT_TRUE (chain->waitFor ([this] { return ! library.updateTidalBusy(); }, TestEnvironment::kHangBoundMs));
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* root = library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        // A second node of kind 9 would mean that the page and the browse tree each keep a list of
        // their own.
        EXPECT_EQ (std::count_if (root->getChildren().begin(), root->getChildren().end(),
                                  [] (const auto& c) { return c->m_playlistId == 9; }), 1);
        ASSERT_NE (root->findChildByName ("Top Albums"), nullptr);
        EXPECT_EQ (root->findChildByName ("Top Albums")->m_playlistId, 9);
    }

    // A failing service keeps the lists and is named.
    FakeTidalServer::Failure failure;
    tidal.failRequests ("/v1/", failure);
    tidal.touch ("/v1/featured/top/albums");
    EXPECT_EQ (getLibrary ("9", "0", "5"), 0);
    EXPECT_EQ (juce::String (chain->recorder->log.last ("setLibraryPageUnanswered")), "Tidal");
    // The count stays at 10, so the failed fetch did not empty the node.
    EXPECT_EQ (pageField ("setLibraryAlbumsPage", 2), 10);
}

TEST_F (ServiceSearchAndPagesTest, MergedPagesTakeEachServicesFavouritesAndKeepThemWhenTheServicesFail)
{
    struct Case
    {
        const char* kind;
        const char* setter;
        const char* names; // sorted, joined by ","
    };

    const Case cases[] = {
        { "40", "setLibraryTracksPage", "Aurora Overture,Polar Night,Song 1 (Album 2 of Mara Velde),Song 2 (Album 5 of Ivo & Co),Song 3 (Album 1 of The Quiet Rooms),Tidewater" },
        { "41", "setLibraryArtistsPage", "Glass Harbour,Jonas Brekke,Mara Velde,Maren Solvik" },
        { "42", "setLibraryAlbumsPage", "Album 2 of Mara Velde,Album 5 of Ivo & Co,Northern Lights" },
        { "44", "setLibraryPlaylistsPage", "Evening Mix,My Road Trip,Piano Focus" }, // the favourite playlist too
    };

    // Sorted, so the check covers which names arrive and not how the two services are interleaved.
    const auto sortedNames = [this] (const char* setter)
    {
        auto names = namesOf (setter);
        names.sort (false);
        return names.joinIntoString (",");
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        // With -1 for both index and count the answer holds the complete merged list, not a slice.
        ASSERT_EQ (getLibrary (c.kind, "-1", "-1", "tidal,qobuz"), 0);
        EXPECT_EQ (sortedNames (c.setter), c.names);
    }

    // Both services fail: every page names them, and pages what the library held.
    tidal.failRequests ("/v1/users", FakeTidalServer::Failure());
    // Qobuz needs two failures because the user's playlists come from a different method than the
    // favourites.
    qobuz.failMethod ("favorite/getUserFavorites", 500);
    qobuz.failMethod ("playlist/getUserPlaylists", 500);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " failing");
        // Without clearing, the names and the unanswered services could be left over from an
        // earlier call.
        chain->recorder->log.clear();
        EXPECT_EQ (getLibrary (c.kind, "-1", "-1", "tidal,qobuz"), 0);
        EXPECT_EQ (sortedNames (c.setter), c.names);
        // One failing service does not hide the other: both are named in a single call, joined by
        // a comma.
        EXPECT_EQ (juce::String (chain->recorder->log.last ("setLibraryPageUnanswered")), "Tidal,Qobuz");
    }
}
