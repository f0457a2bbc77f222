// A streaming service that refuses connections, answers 500 or is slow, met
// through the REST API as the web interface meets it: a merged library page
// shows what answered and what the library held of the one that did not, and
// names it; one service's slow answer holds up no request of the other's.
#include "tests/remote/ServiceFakesFixture.h"

#include "library/OFPPlaylistCollection.h"
#include "remote/coordinator/QobuzPlayback.h"
#include "services/tidal/TidalSession.h"
#include "tests/support/FakeLyvoServer.h"
#include "tests/support/LoopbackSockets.h"

using namespace CoordinatorTest;

namespace
{
class SlowAndFailingServicesTest : public ServiceFakesFixture
{
protected:
    void SetUp() override
    {
        ServiceFakesFixture::SetUp();
        library.setQobuzHooks (&qobuzLibraryHooks());
    }

    void TearDown() override
    {
        // Held answers go out at once, so nothing waits for the hold's end.
        tidal.delayRequests ("/", 0);
        qobuz.delayRequests ("", 0);
        http.reset();
        library.setQobuzHooks (nullptr);
        ServiceFakesFixture::TearDown();
    }

    static std::string text (const web::json::value& v, const char* field)
    {
        return v.has_field (field) && v.at (field).is_string() ? v.at (field).as_string() : std::string();
    }

    static std::string pageOf (int kind, const char* filter = "")
    {
        return "/getLibrary?id=" + std::to_string (kind) + "&index=0&count=500&sortBy=0&reverseSort=0&filter=" + filter;
    }

    // The names a page reply lists, sorted, joined by ",".
    static std::string namesIn (const web::json::value& page)
    {
        std::vector<std::string> names;

        if (page.has_field ("tracks"))
            for (const auto& item : page.at ("tracks").as_array())
                names.push_back (text (item, "name"));

        std::sort (names.begin(), names.end());
        std::string joined;

        for (const auto& name : names)
            joined += (joined.empty() ? "" : ",") + name;

        return joined;
    }

    static std::string unansweredIn (const web::json::value& page)
    {
        std::string joined;

        if (page.has_field ("unanswered"))
            for (const auto& name : page.at ("unanswered").as_array())
                joined += (joined.empty() ? "" : ",") + name.as_string();

        return joined;
    }

    // Holds every answer of one fake (at most three hang bounds), as a service
    // that has not answered yet.
    void hold (bool qobuzSide)
    {
        constexpr int kHeldMs = 3 * TestEnvironment::kHangBoundMs;
        qobuzSide ? qobuz.delayRequests ("", kHeldMs) : tidal.delayRequests ("/", kHeldMs);
    }

    void release (bool qobuzSide) { qobuzSide ? qobuz.delayRequests ("", 0) : tidal.delayRequests ("/", 0); }

    size_t requestsSeen (bool qobuzSide) const
    {
        return qobuzSide ? qobuz.requestsTo ("").size() : tidal.requestCount();
    }

    // Waits, with the message loop running, until `condition` holds; bounded.
    static bool eventually (const std::function<bool()>& condition)
    {
        return TestEnvironment::runMessageLoopUntil (condition, TestEnvironment::kHangBoundMs);
    }
};
} // namespace

// A merged page (tracks, artists, albums, playlists) with one service refusing
// connections or failing with 500 lists what the other answered and what the
// library held of the failing one, and names the one that did not answer.
TEST_F (SlowAndFailingServicesTest, AMergedPageShowsWhatAnsweredKeepsWhatWasHeldAndNamesTheServiceThatDidNot)
{
    struct Page
    {
        int kind;
        const char* names;
    };

    const Page pages[] = {
        { 40, "Aurora Overture,Polar Night,Song 1 (Album 2 of Mara Velde),Song 2 (Album 5 of Ivo & Co),Song 3 (Album 1 of The Quiet Rooms),Tidewater" },
        { 41, "Glass Harbour,Jonas Brekke,Mara Velde,Maren Solvik" },
        { 42, "Album 2 of Mara Velde,Album 5 of Ivo & Co,Northern Lights" },
        { 44, "Evening Mix,My Road Trip,Piano Focus" },
    };

    struct Failure
    {
        const char* name;
        std::function<void (FakeTidalServer&, FakeQobuzServer&)> apply;
        const char* unanswered;
    };

    const Failure failures[] = {
        { "Tidal refuses connections", [] (FakeTidalServer& t, FakeQobuzServer&) { t.stop(); }, "Tidal" },
        { "Qobuz refuses connections", [] (FakeTidalServer&, FakeQobuzServer& q) { q.stop(); }, "Qobuz" },
        { "Qobuz answers 500", [] (FakeTidalServer&, FakeQobuzServer& q)
          {
              q.failMethod ("favorite/getUserFavorites", 500);
              q.failMethod ("playlist/getUserPlaylists", 500);
          }, "Qobuz" },
        { "both refuse", [] (FakeTidalServer& t, FakeQobuzServer& q) { t.stop(); q.stop(); }, "Tidal,Qobuz" },
    };

    const auto tidalPort = tidal.getPort();
    const auto qobuzPort = qobuz.getPort();

    for (const auto& failure : failures)
    {
        SCOPED_TRACE (failure.name);
        ASSERT_TRUE (tidal.start (tidalPort));
        ASSERT_TRUE (qobuz.start (qobuzPort));
        qobuz.failMethod ("favorite/getUserFavorites", 0);
        qobuz.failMethod ("playlist/getUserPlaylists", 0);

        for (const auto& page : pages)
        {
            const auto reply = http->get (pageOf (page.kind, "all"));
            ASSERT_EQ (reply.status, 200) << page.kind << " " << reply.body;
            EXPECT_EQ (namesIn (reply.json()), page.names) << page.kind;
            EXPECT_EQ (unansweredIn (reply.json()), "") << page.kind;
        }

        failure.apply (tidal, qobuz);

        for (const auto& page : pages)
        {
            const auto reply = http->get (pageOf (page.kind, "all"));
            ASSERT_EQ (reply.status, 200) << page.kind << " " << reply.body;
            EXPECT_EQ (namesIn (reply.json()), page.names) << page.kind;
            EXPECT_EQ (unansweredIn (reply.json()), failure.unanswered) << page.kind;
        }
    }
}

// A Qobuz album the library lists without its tracks (as a list of the
// service gives it), opened while Qobuz does not answer, is the service not
// answering (503), not an album without tracks; a search of a service signed
// in to that does not answer says the same, not that the user has to sign in.
TEST_F (SlowAndFailingServicesTest, AnItemOrSearchOfAServiceThatDoesNotAnswerSaysSo)
{
    juce::String albumId;
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* root = library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz);
        auto* favourites = library.findOrCreateCollection (root, "Favorite Albums", 61);
        auto list = std::make_unique<CTrackList>();
        list->setName ("Northern Lights");
        list->m_libraryLocation = kSourceQobuz;
        list->setTidalAlbumId (FakeQobuzServer::kAlbumId);
        albumId = list->getUuidText();
        favourites->getTrackLists().push_back (std::move (list));
    }

    const auto tracksOf = [this, &albumId]
    { return http->get ("/library/trackv2?id=" + albumId.toStdString() + "&index=-1&count=-1&sortBy=0&reverseSort=0"); };

    // A Tidal album as a browse list gives it, without its tracks.
    const auto browsed = http->get (pageOf (2));
    ASSERT_EQ (browsed.status, 200) << browsed.body;
    ASSERT_FALSE (browsed.json().at ("tracks").as_array().size() == 0) << browsed.body;
    const auto tidalAlbumId = text (browsed.json().at ("tracks").as_array().at (0), "id");
    const auto tidalTracksOf = [this, &tidalAlbumId]
    { return http->get ("/library/trackv2?id=" + tidalAlbumId + "&index=-1&count=-1&sortBy=0&reverseSort=0"); };

    const auto qobuzPort = qobuz.getPort();
    const auto tidalPort = tidal.getPort();
    qobuz.stop();
    tidal.stop();
    const auto unanswered = tracksOf();
    EXPECT_EQ (unanswered.status, 503) << unanswered.body;
    const auto tidalUnanswered = tidalTracksOf();
    EXPECT_EQ (tidalUnanswered.status, 503) << tidalUnanswered.body;

    for (const auto* command : { "searchTidal", "searchQobuz" })
    {
        const auto searched = http->get (std::string ("/") + command + "?which=albums&searchTerm=aurora&index=0&count=10");
        EXPECT_EQ (searched.status, 503) << command << " " << searched.body;
    }

    // Answering again, the albums' tracks come.
    ASSERT_TRUE (qobuz.start (qobuzPort));
    ASSERT_TRUE (tidal.start (tidalPort));
    for (const auto& answered : { tracksOf(), tidalTracksOf() })
    {
        EXPECT_EQ (answered.status, 200);
        EXPECT_FALSE (namesIn (answered.json()).empty()) << answered.body;
    }
}

// The account check of a user signed in to a service that refuses connections
// or fails with 500 says the service did not answer (503), not that the user
// is signed out; a refusal of the stored password still is (401).
TEST_F (SlowAndFailingServicesTest, TheAccountCheckOfAServiceThatDoesNotAnswerSaysSoAndARefusalSignsOut)
{
    struct Case
    {
        const char* name;
        const char* which;
        std::function<void (FakeTidalServer&, FakeQobuzServer&)> apply;
        int status;
    };

    const Case cases[] = {
        { "Tidal refuses connections", "tidal", [] (FakeTidalServer& t, FakeQobuzServer&) { t.stop(); }, 503 },
        { "Tidal answers 500", "tidal", [] (FakeTidalServer& t, FakeQobuzServer&) { t.failRequests ("/", {}); }, 503 },
        { "Tidal refuses the password", "tidal",
          [] (FakeTidalServer&, FakeQobuzServer&) { CAppSettings::getInstance()->setTidalPassword ("wrong"); }, 401 },
        { "Qobuz refuses connections", "qobuz", [] (FakeTidalServer&, FakeQobuzServer& q) { q.stop(); }, 503 },
        { "Qobuz answers 500", "qobuz", [] (FakeTidalServer&, FakeQobuzServer& q) { q.failMethod ("user/login", 500); }, 503 },
        { "Qobuz refuses the password", "qobuz",
          [] (FakeTidalServer&, FakeQobuzServer&) { CAppSettings::getInstance()->setQobuzPassword ("wrong"); }, 401 },
    };

    const auto tidalPort = tidal.getPort();
    const auto qobuzPort = qobuz.getPort();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Signed in, with no session held: as when the player starts.
        tidal.pointSettingsHere();
        qobuz.pointSettingsHere();
        resetQobuzClient();
        TidalSession::forget();
        c.apply (tidal, qobuz);

        const auto reply = http->get (std::string ("/getLogin?which=") + c.which);
        EXPECT_EQ (reply.status, c.status) << reply.body;

        tidal.clearFailures();
        qobuz.failMethod ("user/login", 0);
        ASSERT_TRUE (tidal.start (tidalPort));
        ASSERT_TRUE (qobuz.start (qobuzPort));
    }
}

// A sign-in to a service that gives no reply (nothing listens at its address,
// it stopped, or it closes the connection without a word) says the service did
// not answer (503), never that the user name or password is wrong (401, which
// the page words as such); once the service is back, a wrong password is still
// refused and the right one signs in.
TEST_F (SlowAndFailingServicesTest, ASignInThatGetsNoReplySaysTheServiceDidNotAnswerNotAWrongPassword)
{
    FakeLyvoServer lyvo;
    ASSERT_TRUE (lyvo.start());
    lyvo.storeInSettings();
    auto* settings = CAppSettings::getInstance();
    settings->setTidalUserName ({});
    settings->setQobuzUserName ({});

    // A port that was bound a moment ago and closed again: nothing listens there.
    const auto closedPort = LoopbackSockets::findFreePortRange (1);
    ASSERT_NE (closedPort, 0);
    const auto nowhere = "http://127.0.0.1:" + juce::String (closedPort);
    const auto tidalPort = tidal.getPort(), qobuzPort = qobuz.getPort(), lyvoPort = lyvo.getBaseUrl().getTrailingIntValue();
    constexpr int none = LoopbackHttpServer::kNoAnswer;

    struct Way
    {
        const char* name;
        std::function<void()> apply, mend;
    };
    struct Service
    {
        const char* which;
        juce::String user, password;
        std::vector<Way> ways;
    };
    const Service services[] = {
        { "tidal", "listener@example.com", "secret", {
              { "nothing listens at its address", [&] { settings->setTidalApiBaseUrl (nowhere + "/v1"); }, [&] { tidal.pointSettingsHere(); } },
              { "it stopped", [&] { tidal.stop(); }, [&] { ASSERT_TRUE (tidal.start (tidalPort)); } },
              { "it closes the connection without an answer", [&] { tidal.failRequests ("/v1/login", { none, {}, {} }); },
                [&] { tidal.clearFailures(); } } } },
        { "qobuz", FakeQobuzServer::kUserName, FakeQobuzServer::kPassword, {
              { "nothing listens at its address", [&] { settings->setQobuzApiBaseUrl (nowhere + "/api.json/0.2"); }, [&] { qobuz.pointSettingsHere(); } },
              { "it stopped", [&] { qobuz.stop(); }, [&] { ASSERT_TRUE (qobuz.start (qobuzPort)); } },
              { "it closes the connection without an answer", [&] { qobuz.setLoginReply (none); }, [&] { qobuz.setLoginReply (0); } } } },
        { "lyvo", FakeLyvoServer::kUser, FakeLyvoServer::kPassword, {
              { "nothing listens at its address", [&] { settings->setLyvoSecureApiBaseUrl (nowhere + "/ld"); }, [&] { lyvo.storeInSettings(); } },
              { "it stopped", [&] { lyvo.stop(); }, [&] { ASSERT_TRUE (lyvo.start (lyvoPort)); } },
              { "it closes the connection without an answer", [&] { lyvo.setSignInReply (none); }, [&] { lyvo.setSignInReply (0); } } } },
    };

    for (const auto& service : services)
    {
        const auto signIn = [&] (const juce::String& password) {
            return http->get ("/login?which=" + std::string (service.which) + "&username="
                              + juce::URL::addEscapeChars (service.user, true).toStdString() + "&password="
                              + juce::URL::addEscapeChars (password, true).toStdString());
        };
        for (const auto& way : service.ways)
        {
            SCOPED_TRACE (std::string (service.which) + ": " + way.name);
            way.apply();
            const auto reply = signIn (service.password);
            EXPECT_EQ (reply.status, 503) << reply.body;
            way.mend();
        }

        SCOPED_TRACE (service.which);
        EXPECT_EQ (signIn ("wrong").status, 401);
        EXPECT_EQ (signIn (service.password).status, 200);
    }
    lyvo.stop();
}

// The account check of a user signed in to the live-concert service that gives
// no answer (nothing listens at its address, it stopped, it closes the
// connection without a word, it fails with 500) says the service did not
// answer (503), and one whose answer cannot be read says so (502): neither
// reads as signed out, and the saved sign-in stays for when the service is back.
TEST_F (SlowAndFailingServicesTest, TheLiveConcertAccountCheckThatGetsNoAnswerSaysSoAndKeepsTheSignIn)
{
    FakeLyvoServer lyvo;
    ASSERT_TRUE (lyvo.start());
    lyvo.storeInSettings();
    auto* settings = CAppSettings::getInstance();
    const auto signIn = "/login?which=lyvo&username=" + juce::URL::addEscapeChars (FakeLyvoServer::kUser, true).toStdString()
                      + "&password=" + juce::URL::addEscapeChars (FakeLyvoServer::kPassword, true).toStdString();
    ASSERT_EQ (http->get (signIn).status, 200);

    const auto closedPort = LoopbackSockets::findFreePortRange (1);
    ASSERT_NE (closedPort, 0);
    const auto nowhere = "http://127.0.0.1:" + juce::String (closedPort) + "/ld";
    const auto lyvoPort = lyvo.getBaseUrl().getTrailingIntValue();

    struct Case
    {
        const char* name;
        std::function<void()> apply, mend;
        int status;
        const char* said;
    };
    const Case cases[] = {
        { "nothing listens at its address", [&] { settings->setLyvoSecureApiBaseUrl (nowhere); }, [&] { lyvo.storeInSettings(); },
          503, "Connection to Lyvo Server Failed." },
        { "it stopped", [&] { lyvo.stop(); }, [&] { ASSERT_TRUE (lyvo.start (lyvoPort)); }, 503, "Connection to Lyvo Server Failed." },
        { "it closes the connection without an answer", [&] { lyvo.setSignInReply (LoopbackHttpServer::kNoAnswer); },
          [&] { lyvo.setSignInReply (0); }, 503, "Connection to Lyvo Server Failed." },
        { "it fails with 500", [&] { lyvo.setSignInReply (500, "text/html", "<html><body>Internal Server Error</body></html>"); },
          [&] { lyvo.setSignInReply (0); }, 503, "Connection to Lyvo Server Failed." },
        { "its answer cannot be read", [&] { lyvo.setSignInReply (200, "text/html", "<html><body>Down for maintenance</body></html>"); },
          [&] { lyvo.setSignInReply (0); }, 502, "The service's answer could not be read." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.apply();
        for (const auto* which : { "", "lyvo" })
        {
            const auto reply = http->get (std::string ("/getLogin?which=") + which);
            EXPECT_EQ (reply.status, c.status) << which << " " << reply.body;
            EXPECT_EQ (reply.body, web::json::value::string (c.said).serialize()) << which;
        }
        c.mend();

        // The saved sign-in is untouched: once the service answers, it holds.
        EXPECT_EQ (settings->getLoginLyvoUser(), FakeLyvoServer::kUser);
        EXPECT_EQ (settings->getLoginLyvoPassword(), FakeLyvoServer::kPassword);
        const auto back = http->get ("/getLogin?which=");
        ASSERT_EQ (back.status, 200) << back.body;
        EXPECT_EQ (text (back.json(), "username"), FakeLyvoServer::kUser);
        EXPECT_EQ (http->get ("/getStash").status, 200);
    }

    // A password the service refuses is answered as before.
    settings->setLoginLyvoPassword ("wrong");
    const auto refused = http->get ("/getLogin?which=lyvo");
    EXPECT_EQ (refused.status, 200) << refused.body;
    lyvo.stop();
}

// While one service holds its answer, a page of the other service answers,
// and a merged page asks the other service without waiting for the held one.
TEST_F (SlowAndFailingServicesTest, ASlowServiceHoldsUpNoRequestOfTheOther)
{
    struct Case
    {
        bool slowIsQobuz;
        int slowKind;   // a page of the slow service
        int otherKind;  // a page of the other
    };

    for (const auto& c : { Case { false, 9, 64 }, Case { true, 64, 9 } })
    {
        SCOPED_TRACE (c.slowIsQobuz ? "Qobuz slow" : "Tidal slow");
        hold (c.slowIsQobuz);
        const auto asked = requestsSeen (c.slowIsQobuz);
        auto slowPage = http->getLater (pageOf (c.slowKind));
        ASSERT_TRUE (eventually ([&] { return requestsSeen (c.slowIsQobuz) > asked; }));

        const auto other = http->get (pageOf (c.otherKind));
        EXPECT_EQ (other.status, 200);
        EXPECT_FALSE (namesIn (other.json()).empty()) << other.body;
        EXPECT_NE (slowPage.wait_for (std::chrono::seconds (0)), std::future_status::ready) << "the slow page answered first";

        // A merged page asks the other service while the slow one holds.
        const auto otherAsked = requestsSeen (! c.slowIsQobuz);
        auto merged = http->getLater (pageOf (40, "all"));
        EXPECT_TRUE (eventually ([&] { return requestsSeen (! c.slowIsQobuz) > otherAsked; }));

        release (c.slowIsQobuz);
        ASSERT_TRUE (eventually ([&] { return slowPage.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }));
        EXPECT_EQ (slowPage.get().status, 200);
        ASSERT_TRUE (eventually ([&] { return merged.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }));
        const auto mergedReply = merged.get();
        EXPECT_EQ (mergedReply.status, 200);
        EXPECT_EQ (unansweredIn (mergedReply.json()), "") << mergedReply.body;
    }
}
