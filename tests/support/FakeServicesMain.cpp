// Runs every fake web service on its fixed loopback port and points the
// settings of the current HOME at them, so that the player started with that
// HOME (scripts/fake-services) talks to the fakes as it would to the services.
#include "app/CAppSettings.h"
#include "tests/support/FakeLyvoServer.h"
#include "tests/support/FakeQobuzServer.h"
#include "tests/support/FakeTidalServer.h"
#include "tests/support/UnreadableAnswers.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<bool> g_quit { false };

// One fake service: its port, how it starts, which settings point at it and
// how a user signs in to it. Each service adds one entry to the list below.
struct FakeService
{
    const char* name;
    int port;
    std::function<bool (int port, const juce::File& dataFolder)> start;
    std::function<void (CAppSettings& settings, const juce::String& baseUrl)> pointSettings;
    const char* signIn;
};

FakeTidalServer tidal;
FakeLyvoServer lyvo;
FakeQobuzServer qobuz;

// Writes one line of output whole, in a single write: the fakes' server threads
// print too, and a line written in pieces was cut by theirs ("fake-services:
// qobuz fake: GET …" and "done: qobuz release" on the next line), so that
// whoever waited for the line never saw it.
void say (const std::string& line)
{
    std::cout << line + "\n" << std::flush;
}

// Prints the number of login requests each streaming fake has had whenever it
// changes (for the live-concert service, its token requests against its other
// calls), so that whoever drives the player can tell how often it signs in.
void reportLogins (size_t& tidalSeen, size_t& qobuzSeen, int& lyvoSeen, int& lyvoOtherSeen)
{
    const auto tidalLogins = tidal.requestsTo ("/v1/login/username").size();
    const auto qobuzLogins = qobuz.requestsTo ("user/login").size();
    const auto lyvoLogins = lyvo.countApiCalls ("session.getUserToken");
    const auto lyvoOther = lyvo.countOtherServiceCalls();

    if (tidalLogins != tidalSeen || qobuzLogins != qobuzSeen || lyvoLogins != lyvoSeen || lyvoOther != lyvoOtherSeen)
    {
        tidalSeen = tidalLogins;
        qobuzSeen = qobuzLogins;
        lyvoSeen = lyvoLogins;
        lyvoOtherSeen = lyvoOther;
        say ("fake-services: logins tidal " + std::to_string (tidalSeen) + " qobuz " + std::to_string (qobuzSeen) + " lyvo "
             + std::to_string (lyvoSeen) + " (lyvo other calls " + std::to_string (lyvoOtherSeen) + ")");
    }
}

// Commands read from the standard input, one a line, that change how a fake
// behaves while the player runs: "<tidal|qobuz|lyvo> refuse" stops it listening
// (its port refuses connections), "... answer" listens again on the same port,
// "<tidal|qobuz> hold" holds its answers (for at most five minutes) until
// "... release"; "tidal expire" ends every session handed out (401) and answers
// logins 500 until "tidal answer", as a service that restarts and fails. "lyvo
// expire" ends every live-concert session (the service answers "invalid token").
// "<tidal|qobuz|lyvo> signin <cut|html|empty|huge>" answers sign-ins with that
// unreadable answer (UnreadableAnswers.h), and "... signin none" closes their
// connections without an answer, until "... signin answer"; "lyvo queue <kind>"
// (or "none") answers every show's download queue so until "lyvo queue answer".
std::mutex g_commandLock;
std::deque<std::string> g_commands;

void readCommands()
{
    std::thread ([]
    {
        for (std::string line; std::getline (std::cin, line);)
        {
            const std::lock_guard<std::mutex> guard (g_commandLock);
            g_commands.push_back (line);
        }
    }).detach();
}

void applyCommand (const std::string& line, int portOffset, int answerDelayMs)
{
    const auto words = juce::StringArray::fromTokens (juce::String (line), " ", "");
    const auto service = words[0], what = words[1];
    constexpr int kHoldBoundMs = 300000;
    auto done = true;

    UnreadableAnswers::Answer unreadable;
    const bool normal = words[2] == "answer";
    // "none": the connection closes without an answer.
    const bool none = words[2] == "none";
    const bool known = normal || none || UnreadableAnswers::find (words[2], unreadable);
    const int signInStatus = normal ? 0 : none ? LoopbackHttpServer::kNoAnswer : 200;

    if (what == "signin" && known && service == "tidal")
    {
        if (normal)
            tidal.clearFailures();
        else
            tidal.failRequests ("/v1/login", { signInStatus, unreadable.contentType, unreadable.body });
    }
    else if (what == "signin" && known && service == "qobuz")
        qobuz.setLoginReply (signInStatus, unreadable.contentType, unreadable.body);
    else if (what == "signin" && known && service == "lyvo")
        lyvo.setSignInReply (signInStatus, unreadable.contentType, unreadable.body);
    else if (what == "queue" && known && service == "lyvo")
    {
        lyvo.leaveQueueUnanswered (none);
        lyvo.setQueueReply ("*", normal || none ? juce::String() : unreadable.body);
    }
    else if (what == "expire" && service == "lyvo")
        lyvo.revokeTokens();
    else if (what == "refuse" && service == "lyvo")
        lyvo.stop();
    else if (what == "answer" && service == "lyvo")
        done = lyvo.start (35803 + portOffset);
    else if (service != "tidal" && service != "qobuz")
        done = false;
    else if (what == "refuse")
        service == "tidal" ? tidal.stop() : qobuz.stop();
    else if (what == "answer" && service == "tidal")
    {
        tidal.clearFailures();
        done = tidal.start (35801 + portOffset);
    }
    else if (what == "answer")
        done = qobuz.start (35802 + portOffset);
    else if (what == "expire" && service == "tidal")
    {
        tidal.expireSessions();
        tidal.failRequests ("/v1/login", {});
    }
    else if (what == "hold")
        service == "tidal" ? tidal.delayRequests ("/", kHoldBoundMs) : qobuz.delayRequests ("", kHoldBoundMs);
    else if (what == "release")
        service == "tidal" ? tidal.delayRequests ("/", answerDelayMs) : qobuz.delayRequests ("", answerDelayMs);
    else
        done = false;

    say ("fake-services: " + std::string (done ? "done: " : "not understood: ") + line);
}

std::vector<FakeService> makeServices()
{

    return {
        { "Tidal", 35801,
          [] (int port, const juce::File& data)
          {
              tidal.setStreamFile (FakeTidalServer::writeStreamFile (data.getChildFile ("tidal-stream.flac"), 30.0, 440.0));
              return tidal.start (port);
          },
          [] (CAppSettings& settings, const juce::String& base)
          {
              settings.setTidalApiBaseUrl (base + "/v1");
              settings.setTidalImageBaseUrl (base + "/images");
              settings.setTidalImageScalingBaseUrl (base);
              settings.setTidalCollageBaseUrl (base);
              settings.setTidalToken ("fake-token-0001");
              settings.setFeatureTidalEnabled (true);
          },
          "user \"listener@example.com\", password \"secret\"" },
        { "Live concerts", 35803,
          [] (int port, const juce::File&)
          {
              // Tracks of half a minute at about 1 MB/s: a show takes a while,
              // one of its files is cut once half-way, another always stops
              // short, and one show's file always comes cut without a length.
              lyvo.addDefaultCatalogue (30.0);
              lyvo.setBytesPerSecond (1000000);
              return lyvo.start (port);
          },
          [] (CAppSettings& settings, const juce::String&)
          {
              lyvo.storeInSettings();
              settings.setFeatureLyvoEnabled (true);
          },
          "user \"listener@example.com\", password \"correct horse & battery\"" },
        { "Qobuz", 35802,
          [] (int port, const juce::File&)
          {
              qobuz.setPrinting (true);
              // Featured lists long enough to page through.
              qobuz.setGeneratedLists (240, 130, 0);
              return qobuz.start (port);
          },
          [] (CAppSettings& settings, const juce::String& base)
          {
              settings.setQobuzApiBaseUrl (base + "/api.json/0.2");
              settings.setQobuzAppId (FakeQobuzServer::kAppId);
              settings.setQobuzAppSecret (FakeQobuzServer::kAppSecret);
              // The player signs in with the stored account when it starts.
              settings.setQobuzUserName (FakeQobuzServer::kUserName);
              settings.setQobuzPassword (FakeQobuzServer::kPassword);
              settings.setFeatureQobuzEnabled (true);
          },
          "user \"listener@example.com\", password \"correct horse\" (stored in the settings)" },
    };
}
} // namespace

int main (int argc, char** argv)
{
    // --port-offset N moves every fake (and so every address setting) up by N,
    // for a machine where someone else already runs the fakes. --answer-delay MS
    // holds every Tidal and Qobuz answer that long, as a slow service does.
    int portOffset = 0, answerDelayMs = 0;

    for (int i = 1; i + 1 < argc; ++i)
    {
        if (juce::String (argv[i]) == "--port-offset")
            portOffset = juce::String (argv[i + 1]).getIntValue();
        else if (juce::String (argv[i]) == "--answer-delay")
            answerDelayMs = juce::String (argv[i + 1]).getIntValue();
    }

    tidal.delayRequests ("/", answerDelayMs);
    qobuz.delayRequests ("", answerDelayMs);

    juce::ScopedJuceInitialiser_GUI juce;
    std::signal (SIGINT, [] (int) { g_quit = true; });
    std::signal (SIGTERM, [] (int) { g_quit = true; });

    const auto data = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-fake-services");
    data.createDirectory();
    auto* settings = CAppSettings::getInstance();
    auto services = makeServices();

    for (auto& service : services)
    {
        const int port = service.port + portOffset;

        if (! service.start (port, data))
        {
            std::cerr << "fake-services: " << service.name << " could not listen on port " << port
                      << " (another copy of the fakes running? try --port-offset)" << std::endl;
            CAppSettings::deleteInstance();
            return 1;
        }

        const auto base = "http://127.0.0.1:" + juce::String (port);
        service.pointSettings (*settings, base);
        say ("fake-services: " + std::string (service.name) + " at " + base.toStdString() + "; sign in with " + service.signIn);
    }

    settings->save();
    say ("fake-services: settings written to "
         + juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName().toStdString());
    say ("fake-services: ready");

    size_t tidalLogins = 0, qobuzLogins = 0;
    int lyvoLogins = 0, lyvoOther = 0;
    readCommands();

    while (! g_quit)
    {
        reportLogins (tidalLogins, qobuzLogins, lyvoLogins, lyvoOther);
        std::deque<std::string> commands;
        {
            const std::lock_guard<std::mutex> guard (g_commandLock);
            commands.swap (g_commands);
        }

        for (const auto& command : commands)
            applyCommand (command, portOffset, answerDelayMs);

        juce::Thread::sleep (100);
    }

    CAppSettings::deleteInstance();
    return 0;
}
