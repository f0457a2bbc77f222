// Remotes that pair with the player and are remembered by name, and the small
// commands of the web interface: its history, the tracks the player holds, the
// native windows and web addresses it opens, what feeds the graph, clearing a
// cached library, cancelling scans and a list's cover image.
#include "tests/remote/CoordinatorHttpSupport.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistManager.h"
#include "platform/Browser.h"
#include "platform/FileChoosers.h"

using namespace CoordinatorTest;

namespace
{
constexpr int kPairingCommand = 0x30007;

class PairingTest : public ::testing::Test
{
protected:
    void SetUp() override { TestEnvironment::resetUserFiles(); }

    void TearDown() override
    {
        http.reset();
        TestEnvironment::resetUserFiles();
    }

    CAppSettings& settings() { return *CAppSettings::getInstance(); }

    web::json::value authenticate (int code, const std::string& name)
    {
        const auto reply = http->get ("/authenticate?code=" + std::to_string (code) + "&name=" + queryValue (name)
                                      + "&version=3");
        EXPECT_EQ (reply.status, 200);
        return reply.json();
    }

    std::unique_ptr<HttpChain> http;
};

struct PairingCase
{
    const char* name;
    int autoConnect;
    const char* name1;    // remembered before the remote authenticates
    const char* name2;
    const char* remote;
    bool authorisedAtOnce;
    int slot;             // the slot the remote takes
    const char* name1After;
    const char* name2After;
};

// One program start per case: each stays well inside the test time limit in a
// sanitizer build on a loaded machine.
class PairingSlotTest : public PairingTest, public ::testing::WithParamInterface<PairingCase>
{
};

const PairingCase pairingCases[] = {
    { "RememberedInSlot1AutoConnectOn", 1, "Phone", "", "Phone", true, 0, "Phone", "" },
    { "RememberedInSlot2AutoConnectOn", 1, "Tablet", "Phone", "Phone", true, 1, "Tablet", "Phone" },
    { "RememberedAutoConnectOffPairsAgain", 0, "Phone", "", "Phone", false, 0, "Phone", "" },
    { "ANewRemoteWithBothSlotsFree", 1, "", "", "Phone", false, 0, "Phone", "" },
    { "ASecondNewRemote", 1, "Tablet", "", "Phone", false, 1, "Tablet", "Phone" },
    { "AThirdNewRemoteReplacesSlot2", 1, "Tablet", "Laptop", "Phone", false, 1, "Tablet", "Phone" },
    { "AnEmptyNameNeverMatches", 1, "", "Laptop", "", false, 0, "", "Laptop" },
};
} // namespace

// The pairing slots through the real authenticate route, with automatic
// connection on and off: who is let in at once, who must pair with a code, which
// slot a remote takes, and what a connection tells the remotes.
TEST_P (PairingSlotTest, RemotesPairWithTheirCodeAndRememberedOnesConnectByNameOnlyWithAutoConnect)
{
    const auto& c = GetParam();
    settings().setRemoteAutoConnect (c.autoConnect);
    settings().setRemoteName (0, c.name1);
    settings().setRemoteName (1, c.name2);
    http = std::make_unique<HttpChain>();
    auto& manager = *(*http)->manager;
    const int code = 4711;

    const auto first = authenticate (code, c.remote);
    EXPECT_EQ (first.at ("authstatus").as_bool(), c.authorisedAtOnce);
    EXPECT_EQ (settings().getRemoteName (0), c.name1After);
    EXPECT_EQ (settings().getRemoteName (1), c.name2After);
    const auto commands = (*http)->host->takeCommands();

    if (c.authorisedAtOnce)
    {
        EXPECT_EQ (first.at ("capabilities").as_integer(), 25594);
        EXPECT_EQ (first.at ("product").as_string().rfind ("Orvane Vell: ", 0), 0u);
        EXPECT_EQ (settings().getRemoteCode (c.slot), code);
        EXPECT_TRUE (commands.empty());
        EXPECT_TRUE (manager.isConnected());
    }
    else
    {
        // Waiting for its code: the pairing window opens and the page is sent
        // to its pairing page.
        EXPECT_EQ (commands, std::vector<int> { kPairingCommand });
        EXPECT_EQ (manager.getNavigationPage(), "pairing");
        EXPECT_EQ (manager.getPendingCode (c.slot), code);
        EXPECT_EQ (settings().getRemoteCode (c.slot), 0);

        // The user types the code: the remote is in.
        (*http)->request ([&] { manager.authorizeRemote (code); });
        EXPECT_EQ (settings().getRemoteCode (c.slot), code);
        EXPECT_TRUE (authenticate (code, c.remote).at ("authstatus").as_bool());
    }

    // A connection tells the remotes the state of the equaliser.
    EXPECT_TRUE (http->waitForStatus ([] (const web::json::value& document) {
        return document.at ("equalizer").has_field ("enabled");
    }));
}

INSTANTIATE_TEST_SUITE_P (EveryPairing, PairingSlotTest, ::testing::ValuesIn (pairingCases),
                          [] (const ::testing::TestParamInfo<PairingCase>& info) { return std::string (info.param.name); });

TEST_F (PairingTest, ATypedCodeOfNoSessionChangesNothingAndTheRemoteIsNotConnected)
{
    http = std::make_unique<HttpChain>();
    auto& manager = *(*http)->manager;
    authenticate (1234, "Phone");
    ASSERT_EQ (manager.getPendingCode (0), 1234);

    (*http)->request ([&] { manager.authorizeRemote (9999); });
    EXPECT_FALSE (manager.isConnected());
    EXPECT_EQ (settings().getRemoteCode (0), 0);
    EXPECT_EQ (manager.getPendingCode (0), 1234);
}

// Two remotes connected; the first disconnects and is forgotten, the player
// stays connected through the second; at quit the second is let go but its name
// stays for the next run, where it connects by name again.
TEST_F (PairingTest, ADisconnectForgetsItsSlotAndQuitKeepsTheNames)
{
    settings().setRemoteAutoConnect (1);
    settings().setRemoteName (0, "Phone");
    settings().setRemoteName (1, "Tablet");
    http = std::make_unique<HttpChain>();
    auto& manager = *(*http)->manager;

    ASSERT_TRUE (authenticate (11, "Phone").at ("authstatus").as_bool());
    ASSERT_TRUE (authenticate (22, "Tablet").at ("authstatus").as_bool());

    EXPECT_EQ (http->get ("/disconnect?code=11").status, 200);
    EXPECT_TRUE ((*http)->waitFor ([&] { return settings().getRemoteCode (0) == 0; }));
    EXPECT_EQ (settings().getRemoteName (0), "");
    EXPECT_EQ (settings().getRemoteCode (1), 22);
    EXPECT_TRUE (manager.isConnected());

    manager.releaseRemotes();
    EXPECT_EQ (settings().getRemoteCode (1), 0);
    EXPECT_EQ (settings().getRemoteName (1), "Tablet");
    EXPECT_FALSE (manager.isConnected());

    // The next run: one chain at a time, as one program at a time.
    http.reset();
    http = std::make_unique<HttpChain>();
    EXPECT_TRUE (authenticate (33, "Tablet").at ("authstatus").as_bool());
    EXPECT_EQ (settings().getRemoteCode (1), 33);
}

// A phone let out by the user (the pairing panel's Disconnect), by the remote
// switch (the panel or the options request) loses control at once: its token
// gets 401 on every request, the status poll too, and it has to pair again.
TEST_F (PairingTest, ARemoteLetOutLosesControlAtOnceAndMustPairAgain)
{
    struct Case
    {
        const char* what;
        std::function<void (OrvaneRemoteManager&, HttpChain&)> letOut;
    };

    const Case cases[] = {
        { "disconnected in the pairing panel", [] (OrvaneRemoteManager& manager, HttpChain& chain) {
              chain->request ([&] { manager.forgetRemote (CAppSettings::getInstance()->getRemoteCode (0)); });
          } },
        { "remotes switched off in the pairing panel", [] (OrvaneRemoteManager& manager, HttpChain& chain) {
              chain->request ([&] { manager.setRemotesEnabled (false); });
          } },
        { "remotes switched off by the options request", [] (OrvaneRemoteManager&, HttpChain& chain) {
              ASSERT_EQ (chain.get ("/getOptions").status, 200);
              ASSERT_EQ (chain.get ("/setOptions?checkForUpdates=0&maxDownloads=2&addToITunes=0&createITunesPlaylist=0"
                                    "&retryTime=4&retryCount=4&remoteEnabled=0").status, 200);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestEnvironment::resetUserFiles();
        settings().setRemoteAutoConnect (1);
        http = std::make_unique<HttpChain>();
        auto& manager = *(*http)->manager;

        const auto token = authenticate (4711, "Phone").at ("token").as_string();
        (*http)->request ([&] { manager.authorizeRemote (4711); });
        ASSERT_EQ (http->get ("/playback?volume=25&token=" + token).status, 200);

        c.letOut (manager, *http);

        EXPECT_EQ (http->get ("/playback?volume=60&token=" + token).status, 401);
        EXPECT_EQ (http->get ("/status?token=" + token).status, 401);
        EXPECT_FALSE (manager.isConnected());
        EXPECT_EQ (settings().getRemoteCode (0), 0);
        EXPECT_EQ (http->get ("/remotes").json().at ("remotes").size(), 0u);

        // Remembered no more (or remotes are off): asking again is not enough.
        const auto again = authenticate (4711, "Phone");
        EXPECT_FALSE (again.at ("authstatus").as_bool());
        EXPECT_EQ (http->get ("/playback?volume=61&token=" + token).status, 401);
        http.reset();
    }
}

// Every remote that holds a working token sits in a pairing slot, so the panel
// and the Remotes page list it and it can be dropped: a remote whose place was
// taken by a later one, or a third while two are connected, cannot be let in.
TEST_F (PairingTest, EveryConnectedRemoteIsRememberedInASlotAndListed)
{
    http = std::make_unique<HttpChain>();
    auto& manager = *(*http)->manager;
    const auto pair = [&] (int code) { (*http)->request ([&] { manager.authorizeRemote (code); }); };
    const auto listed = [&] {
        std::vector<std::string> names;
        const auto reply = http->get ("/remotes").json();
        for (const auto& remote : reply.at ("remotes").as_array())
            names.push_back (remote.at ("name").as_string());
        return names;
    };

    authenticate (1001, "Phone D");
    pair (1001);
    const auto phoneE = authenticate (1002, "Phone E").at ("token").as_string();
    ASSERT_EQ (manager.getPendingCode (1), 1002);

    // Phone F asks before Phone E's code is typed: it takes slot 2's place, and
    // Phone E's code no longer lets anyone in.
    const auto phoneF = authenticate (1003, "Phone F").at ("token").as_string();
    EXPECT_EQ (manager.getPendingCode (1), 1003);
    pair (1002);
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + phoneE).status, 401);
    EXPECT_EQ (listed(), (std::vector<std::string> { "Phone D" }));

    pair (1003);
    EXPECT_EQ (settings().getRemoteName (0), "Phone D");
    EXPECT_EQ (settings().getRemoteName (1), "Phone F");
    EXPECT_EQ (settings().getRemoteCode (1), 1003);
    EXPECT_EQ (listed(), (std::vector<std::string> { "Phone D", "Phone F" }));
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + phoneF).status, 200);

    // Two are connected: a third neither displaces one nor gets in.
    const auto phoneG = authenticate (1004, "Phone G").at ("token").as_string();
    pair (1004);
    EXPECT_EQ (settings().getRemoteName (1), "Phone F");
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + phoneG).status, 401);
    EXPECT_EQ (listed(), (std::vector<std::string> { "Phone D", "Phone F" }));

    // Dropped from the Remotes page: out of its slot and out of control.
    EXPECT_EQ (http->get ("/remotes?disconnect=1003").status, 200);
    EXPECT_TRUE ((*http)->waitFor ([&] { return settings().getRemoteName (1).isEmpty(); }));
    EXPECT_EQ (settings().getRemoteCode (1), 0);
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + phoneF).status, 401);
    EXPECT_EQ (listed(), (std::vector<std::string> { "Phone D" }));
}

//==============================================================================
namespace
{
class RemoteCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        chain = std::make_unique<Chain>();
        chain->host->library = &library;
    }

    void TearDown() override
    {
        Browser::setHandler (nullptr);
        FileChoosers::setHandler (nullptr);
        chain.reset();
        TestEnvironment::resetUserFiles();
    }

    OrvaneRemoteListener& listener() { return chain->listener(); }
    std::string last (const char* setter) const { return chain->recorder->log.last (setter); }

    OFPPlaylistManager library;
    std::unique_ptr<Chain> chain;
};
} // namespace

TEST_F (RemoteCommandsTest, HistoryKeepsTheLastValueOfEachNameAndNeverThePageToken)
{
    int status = -1;
    // As the server joins a paired page's query: every pair, the token too.
    chain->request ([&] { listener().onSetHistory ("a=1,b=2,token=secret-session,a=3,x=1=2,plain,", status); });
    EXPECT_EQ (status, 0);
    EXPECT_FALSE (CAppSettings::getInstance()->getUIHistory().contains ("secret"));

    // Kept across a restart of the program.
    CAppSettings::deleteInstance();

    chain->request ([&] { listener().onGetHistory (status); });
    EXPECT_EQ (status, 0);
    EXPECT_EQ (last ("setHistory"), "{\"a\":\"3\",\"b\":\"2\"}");

    chain->request ([&] { listener().onSetHistory ("", status); });
    chain->request ([&] { listener().onGetHistory (status); });
    EXPECT_EQ (last ("setHistory"), "{}");
}

TEST_F (RemoteCommandsTest, NowPlayingListsThePlayersTracksInItsOrder)
{
    int status = -1;
    chain->request ([&] { listener().onGetNowPlaying (status); });
    EXPECT_EQ (status, 0);
    EXPECT_EQ (chain->recorder->log.count ("setNowPlaying"), 1);
    EXPECT_EQ (last ("setNowPlaying"), "");

    const auto first = wavTrack ("First", 20), second = wavTrack ("Second", 20);
    chain->playTracks ({ first, second }, 1);
    chain->request ([&] { listener().onGetNowPlaying (status); });
    const auto reply = last ("setNowPlaying");
    const auto firstAt = reply.find (first->getUuidText().toStdString());
    const auto secondAt = reply.find (second->getUuidText().toStdString());
    ASSERT_NE (firstAt, std::string::npos);
    ASSERT_NE (secondAt, std::string::npos);
    EXPECT_LT (firstAt, secondAt);
}

// Navigation opens native windows by their words and only web addresses in the
// browser: a page can never make the player open a file or run a script.
TEST_F (RemoteCommandsTest, NavigationOpensWindowsAndOnlyWebAddresses)
{
    std::vector<juce::String> opened;
    Browser::setHandler ([&opened] (const juce::URL& url) {
        opened.push_back (url.toString (true));
        return true;
    });

    struct Case
    {
        const char* which;
        int status;
        std::vector<int> commands;
        const char* opened;
    };

    const Case cases[] = {
        { "hx", 0, {}, nullptr },
        { "", 0, {}, nullptr },
        { "pairing", 0, { 0x30007 }, nullptr },
        { "remote", 0, { 0x30007 }, nullptr },
        { "eq", 0, { 0x30006 }, nullptr },
        { "zph", 0, { 0x30009 }, nullptr },
        { "https://example.org/help?q=1", 0, {}, "https://example.org/help?q=1" },
        { "http://127.0.0.1:8080/", 0, {}, "http://127.0.0.1:8080/" },
        { "file:///etc/passwd", 1, {}, nullptr },
        { "javascript:alert(1)", 1, {}, nullptr },
        { "/etc/passwd", 1, {}, nullptr },
        { "settings", 1, {}, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.which);
        opened.clear();
        chain->host->takeCommands();
        int status = -1;
        chain->request ([&] { listener().onNavigation (c.which, status); });
        chain->waitFor ([&] { return c.opened == nullptr || ! opened.empty(); }, 20000);
        chain->waitFor ([] { return false; }, 50);
        EXPECT_EQ (status, c.status);
        EXPECT_EQ (chain->host->takeCommands(), c.commands);

        if (c.opened != nullptr)
            EXPECT_EQ (opened, std::vector<juce::String> { c.opened });
        else
            EXPECT_TRUE (opened.empty());
    }
}

TEST_F (RemoteCommandsTest, PairingWordsRunTheirWindowsAndQuitStartsTheQuitSequence)
{
    int status = -1;
    chain->request ([&] { listener().onPairing (status); });
    EXPECT_EQ (status, 0);
    EXPECT_EQ (chain->host->takeCommands(), std::vector<int> { 0x30007 });

    chain->manager->onPairing ("quit");
    EXPECT_EQ (chain->host->quitRequests.load(), 1);
    chain->manager->onPairing ("Quit");
    EXPECT_EQ (chain->host->quitRequests.load(), 1);
}

TEST_F (RemoteCommandsTest, InputModeRunsTheCommandOfItsSource)
{
    struct Case
    {
        const char* source;
        int audioSource;
        std::vector<int> commands;   // before the menus' refresh
    };

    const Case cases[] = {
        { "itunes", 0, { 0x40014 } },
        { "iTunes", 1, { 0x40012 } },
        { "kavelstream", 0, { 0x40011 } },
        { "KavelStream", 0, { 0x40011 } },
        { "lyvo", 0, {} },
        { "", 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        CAppSettings::getInstance()->setAudioSource (c.audioSource);
        chain->host->takeCommands();

        for (const auto* enabled : { "true", "false" })
        {
            int status = -1;
            chain->request ([&] { listener().onSetInputMode (enabled, c.source, status); });
            EXPECT_EQ (status, 0);
            auto expected = c.commands;
            expected.push_back (0x40007);
            EXPECT_EQ (chain->host->takeCommands(), expected);
        }
    }
}

TEST_F (RemoteCommandsTest, ClearCacheEmptiesThePlayerAndTheLibraryAndScanCancelClearsNothing)
{
    // A cached streaming library that a cancelled local scan must not touch.
    const auto tidalFile = OFPPlaylistManager::getLibraryFile ("tidal");
    tidalFile.getParentDirectory().createDirectory();
    ASSERT_TRUE (tidalFile.replaceWithText ("<cached/>"));

    int status = -1;
    chain->request ([&] { listener().onScanCancel ("local", status); });
    EXPECT_EQ (status, 0);
    chain->request ([&] { listener().onScanCancel ("all", status); });
    EXPECT_TRUE (tidalFile.existsAsFile());

    chain->playTracks ({ wavTrack ("First", 20), wavTrack ("Second", 20) }, 0);
    chain->request ([&] { listener().onClearCache ("local", status); });
    EXPECT_EQ (status, 0);
    EXPECT_TRUE (chain->waitFor ([&] { return chain->playState() != kPlayStatePlaying; }));
    EXPECT_EQ (PlayerQueue (*chain->player).size(), 0);
    EXPECT_FALSE (OFPPlaylistManager::getLibraryFile ("local").existsAsFile());
    EXPECT_TRUE (tidalFile.existsAsFile());

    chain->request ([&] { listener().onClearCache ("tidal", status); });
    EXPECT_FALSE (tidalFile.existsAsFile());
}

TEST_F (RemoteCommandsTest, ArtworkLocationOfAListAndAPickedFileThatIsOnlyReported)
{
    const auto reply = [this] (const char* member) {
        const auto json = juce::JSON::parse (juce::String (last ("setLocalArtworkLocation")));
        EXPECT_TRUE (json.hasProperty (member)) << last ("setLocalArtworkLocation");
        return json[member].toString();
    };
    std::vector<FileChoosers::Request> shown;
    const auto picked = TestEnvironment::home().getChildFile ("cover.png");
    FileChoosers::setHandler ([&] (const FileChoosers::Request& request) {
        shown.push_back (request);
        return picked.getFullPathName();
    });

    // No such list: an empty location and no chooser.
    int status = -1;
    chain->request ([&] { listener().onSelectLocalArtworkLocation ("no-such-list", status); });
    EXPECT_EQ (reply ("artworkLocation"), "");
    chain->request ([&] { listener().onGetLocalArtworkLocation ("no-such-list", status); });
    EXPECT_EQ (status, 0);
    EXPECT_EQ (reply ("localArtworkLocation"), "");
    EXPECT_TRUE (shown.empty());

    juce::String listId;
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* music = library.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        auto* playlists = library.findOrCreateCollection (music, "Local Playlists", kKindLocalPlaylists);
        listId = library.createTrackList (playlists, "Covers", kKindLocalPlaylists)->getUuidText();
    }

    chain->request ([&] { listener().onSelectLocalArtworkLocation (listId.toRawUTF8(), status); });
    ASSERT_EQ (shown.size(), 1u);
    EXPECT_EQ (shown[0].title, "Local File Location");
    EXPECT_EQ (shown[0].pick, FileChoosers::Pick::file);
    EXPECT_EQ (reply ("artworkLocation"), picked.getFullPathName());

    // Only reported: the list's own image is what it was.
    chain->request ([&] { listener().onGetLocalArtworkLocation (listId.toRawUTF8(), status); });
    EXPECT_EQ (reply ("localArtworkLocation"), "");
}
