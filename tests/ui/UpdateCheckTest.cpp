// The update check against a test site over HTTPS (its own certificate trusted
// for the test): which build is offered, the box and the download page, and
// everything that must offer nothing: a switched-off check, a plain http site,
// a redirect to http, a huge answer and a site that never answers.
#include "app/CAppSettings.h"
#include "platform/Browser.h"
#include "platform/Prompts.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackTlsFront.h"
#include "tests/support/TestEnvironment.h"
#include "ui/UpdateCheck.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace
{
LoopbackHttpServer::Response textResponse (const juce::String& text, int status = 200)
{
    LoopbackHttpServer::Response response;
    response.status = status;
    response.contentType = "text/plain";
    response.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return response;
}

struct UpdateCheckTest : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        ASSERT_TRUE (site.start());
        tls = std::make_unique<LoopbackTlsFront> (site.getPort());
        ASSERT_TRUE (tls->start());
        SoftwareUpdateCheck::setTrustedCertificateForTests (tls->getCertificateFile());
        CAppSettings::getInstance()->setUpdateBaseUrl (tls->getBaseUrl() + "/orvane");
        CAppSettings::getInstance()->setUpdateDownloadPageUrl ("https://example.org/orvane/download");

        Prompts::setHandler ([this] (const Prompts::Request& request) {
            boxes.push_back (request);
            return answer;
        });
        Browser::setHandler ([this] (const juce::URL& url) {
            opened.push_back (url.toString (true));
            return true;
        });
    }

    void TearDown() override
    {
        Prompts::setHandler (nullptr);
        Browser::setHandler (nullptr);
        SoftwareUpdateCheck::setTrustedCertificateForTests ({});
        tls.reset();
        site.stop();
        TestEnvironment::resetUserFiles();
    }

    void serveVersion (const juce::String& text) { site.serve ("/orvane/versions/o4_version_win", textResponse (text)); }

    // Runs a whole check while the message loop turns; false when it was not started.
    bool check()
    {
        SoftwareUpdateCheck update;

        if (! update.checkForSoftwareUpdate())
            return false;

        EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return ! update.isRunning(); }, 15000));
        TestEnvironment::runMessagesPostedSoFar (2000);
        return true;
    }

    LoopbackHttpServer site;
    std::unique_ptr<LoopbackTlsFront> tls;
    std::vector<Prompts::Request> boxes;
    std::vector<juce::String> opened;
    Prompts::Answer answer = Prompts::Answer::yes;
};
} // namespace

TEST (UpdateBuildNumber, TheDigitsAtTheEndOfTheInstallersName)
{
    struct Case
    {
        const char* text;
        int build;
    };

    const Case cases[] = {
        { "https://downloads.example.org/OrvaneVell-4.3.512.exe", 512 },
        { "https://downloads.example.org/OrvaneVell-4.3.512.exe\n", 0 },
        { "Setup511.exe", 511 },
        { "Setup-7.exe", -7 },
        { "Setup.exe", 0 },
        { "", 0 },
        { "4.3.510", 510 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SoftwareUpdateCheck::buildNumberOf (c.text), c.build) << c.text;

    EXPECT_EQ (SoftwareUpdateCheck::ownBuildNumber(), 510);
}

TEST_F (UpdateCheckTest, ANewerBuildIsOfferedWithItsNotesAndOkOpensTheDownloadPage)
{
    serveVersion ("https://downloads.example.org/OrvaneVell-4.3.510.exe");
    ASSERT_TRUE (check());
    EXPECT_TRUE (boxes.empty());
    EXPECT_EQ (site.getRequests().size(), 1u);

    serveVersion ("https://downloads.example.org/OrvaneVell-4.3.511.exe");
    site.serve ("/orvane/versions/o4_version_readme", textResponse (juce::String::fromUTF8 ("Faster scans \xe2\x80\x93 and more.")));
    ASSERT_TRUE (check());
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].title, "Software Update");
    EXPECT_EQ (boxes[0].text, juce::String::fromUTF8 ("A newer version is available. Click OK to open the download page.\n"
                                                      "Faster scans \xe2\x80\x93 and more."));
    EXPECT_EQ (opened, std::vector<juce::String> { "https://example.org/orvane/download" });

    // Cancel opens nothing; nothing is ever downloaded from the version file's address.
    answer = Prompts::Answer::cancel;
    ASSERT_TRUE (check());
    EXPECT_EQ (boxes.size(), 2u);
    EXPECT_EQ (opened.size(), 1u);

    for (const auto& request : site.getRequests())
        EXPECT_TRUE (request.path.startsWith ("/orvane/versions/")) << request.path;
}

TEST_F (UpdateCheckTest, NothingIsOfferedWhenTheCheckIsOffTheSiteIsPlainOrTheAnswerIsNoVersion)
{
    serveVersion ("Setup999.exe");

    CAppSettings::getInstance()->setUserCheckUpdate (false);
    EXPECT_FALSE (check());
    CAppSettings::getInstance()->setUserCheckUpdate (true);

    CAppSettings::getInstance()->setUpdateBaseUrl (site.getBaseUrl() + "/orvane");
    EXPECT_FALSE (check());
    EXPECT_TRUE (site.getRequests().empty());
    CAppSettings::getInstance()->setUpdateBaseUrl (tls->getBaseUrl() + "/orvane");

    struct Case
    {
        const char* what;
        LoopbackHttpServer::Response response;
    };

    auto redirect = textResponse ({}, 302);
    redirect.headers.set ("Location", site.getBaseUrl() + "/elsewhere/Setup999.exe");
    juce::String huge;
    huge << "Setup" << juce::String::repeatedString ("9", 1024 * 1024) << ".exe";
    auto html = textResponse ("<html><body>Not found Setup999.exe</body></html>", 404);

    const Case cases[] = {
        { "a redirect to plain http", redirect },
        { "1 MiB", textResponse (huge) },
        { "an error page", html },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        site.serve ("/orvane/versions/o4_version_win", c.response);
        ASSERT_TRUE (check());
        EXPECT_TRUE (boxes.empty());
    }

    for (const auto& request : site.getRequests())
        EXPECT_FALSE (request.path.startsWith ("/elsewhere")) << request.path;
}

// The test site itself: a client that hangs up while a long answer is still
// coming over HTTPS (as the check does with a huge answer) leaves the site
// serving, and the test program running.
TEST_F (UpdateCheckTest, TheSiteOutlivesAClientThatHangsUpMidAnswer)
{
    site.serve ("/orvane/versions/o4_version_win", textResponse (juce::String::repeatedString ("9", 16 * 1024 * 1024)));
    const std::unique_ptr<SSL_CTX, decltype (&SSL_CTX_free)> context (SSL_CTX_new (TLS_client_method()), SSL_CTX_free);
    ASSERT_NE (context, nullptr);

    // Whether the site's next write meets the hang-up or a closed connection
    // depends on when the hang-up reaches it: a few rounds meet both.
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        const int socket = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) tls->getPort());
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        const std::unique_ptr<SSL, decltype (&SSL_free)> ssl (SSL_new (context.get()), SSL_free);
        SSL_set_fd (ssl.get(), socket);
        const std::string request = "GET /orvane/versions/o4_version_win HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        char first[4096];
        const auto answered = ::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
                           && SSL_connect (ssl.get()) == 1
                           && SSL_write (ssl.get(), request.data(), (int) request.size()) == (int) request.size()
                           && SSL_read (ssl.get(), first, sizeof (first)) > 0;

        // Gone with most of the answer unread; the site closes its side once its writes have failed.
        ::close (socket);
        ASSERT_TRUE (answered);
        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([this] { return tls->getOpenConnections() == 0; }, 60000));
    }

    serveVersion ("Setup511.exe");
    ASSERT_TRUE (check());
    EXPECT_EQ (boxes.size(), 1u);
}

TEST_F (UpdateCheckTest, ASilentSiteIsGivenUpWhileTheMessageLoopRunsOn)
{
    site.setHandler ([] (const LoopbackHttpServer::Request&) {
        std::this_thread::sleep_for (std::chrono::milliseconds (SoftwareUpdateCheck::kFileTimeoutMs + 1500));
        return textResponse ("Setup999.exe");
    });

    SoftwareUpdateCheck update;
    ASSERT_TRUE (update.checkForSoftwareUpdate());

    // Start-up goes on: messages are handled while the site keeps silent.
    int handled = 0;

    for (int i = 0; i < 5; ++i)
    {
        juce::MessageManager::callAsync ([&handled] { ++handled; });
        TestEnvironment::runMessagesPostedSoFar (1000);
    }

    EXPECT_EQ (handled, 5);
    EXPECT_TRUE (update.isRunning());
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return ! update.isRunning(); },
                                                       SoftwareUpdateCheck::kFileTimeoutMs + 3000));
    TestEnvironment::runMessagesPostedSoFar (1000);
    EXPECT_TRUE (boxes.empty());
}

// A site that holds the request without answering does not hold the quit: the
// check under way ends at once when it is destroyed, long before the fetch's own
// time limit would have ended it.
TEST_F (UpdateCheckTest, AQuitDoesNotWaitForASiteThatNeverAnswers)
{
    juce::WaitableEvent asked, released;
    site.setHandler ([&] (const LoopbackHttpServer::Request&) {
        asked.signal();
        released.wait (60000);
        return textResponse ("Setup999.exe");
    });

    auto update = std::make_unique<SoftwareUpdateCheck>();
    ASSERT_TRUE (update->checkForSoftwareUpdate());
    ASSERT_TRUE (asked.wait (30000)) << "the site was not asked";

    const auto before = juce::Time::getMillisecondCounterHiRes();
    update.reset();
    const auto took = juce::Time::getMillisecondCounterHiRes() - before;
    released.signal();

    EXPECT_LT (took, SoftwareUpdateCheck::kFileTimeoutMs / 2) << "the quit waited for the site";
    TestEnvironment::runMessagesPostedSoFar (1000);
    EXPECT_TRUE (boxes.empty());
}
