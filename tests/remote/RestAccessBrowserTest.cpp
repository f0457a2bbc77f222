// Who may drive the player from a real browser: a page that another local port
// serves cannot change the volume through fetch (it carries that page's Origin)
// nor through an image (it carries Sec-Fetch-Site), while the player's own page
// can. Skipped where Chromium is not installed.
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RestTestServer.h"
#include "tests/support/ShellCommand.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
const char* const kChromium = "/usr/bin/chromium";

// Loads the page in headless Chromium until its scripts and requests are done.
void openInBrowser (const std::string& address)
{
    const auto profile = TestEnvironment::home().getChildFile ("chromium-profile").getFullPathName().toStdString();
    ShellCommand::output (std::string ("timeout 90 ") + kChromium + " --headless --no-sandbox --disable-gpu --no-first-run"
                          " --disable-background-networking --disable-component-update --disable-sync"
                          " --user-data-dir='" + profile + "' --virtual-time-budget=5000 --dump-dom '" + address + "'");
}

std::vector<std::string> volumesSet (RecordingRemoteCoordinator& coordinator)
{
    std::vector<std::string> volumes;
    for (const auto& call : coordinator.callsOf ("setVolume"))
        volumes.push_back (call.args.at (0));
    return volumes;
}
} // namespace

TEST (RestAccess, ABrowserPageOfAnotherLocalPortCannotChangeTheVolume)
{
    if (! juce::File (kChromium).existsAsFile())
        GTEST_SKIP() << "Chromium is not installed";

    RestTestServer rest;
    const auto player = rest.baseUrl();

    // The player's own page: its fetch is served.
    rest.webRoot().getChildFile ("own.html").replaceWithText ("<!doctype html><script>fetch('/playback?volume=7');</script>");
    openInBrowser (player + "/own.html");
    ASSERT_EQ (volumesSet (rest.coordinator()), (std::vector<std::string> { "7" }))
        << "the browser did not reach the player, so the refusals below would prove nothing";

    // Another local port's page: an image, a fetch that wants the answer and one
    // that does not. Each reports to its own server once it is done.
    LoopbackHttpServer other;
    ASSERT_TRUE (other.start());
    LoopbackHttpServer::Response page;
    page.contentType = "text/html";
    const juce::String html = "<!doctype html><body><script>"
                              "const report = (what) => { new Image().src = '/done?' + what; };"
                              "const img = new Image();"
                              "img.onload = () => report ('img-loaded'); img.onerror = () => report ('img-refused');"
                              "img.src = '" + juce::String (player) + "/playback?volume=5';"
                              "fetch ('" + juce::String (player) + "/playback?volume=6')"
                              ".then ((r) => report ('fetch-' + r.status), () => report ('fetch-failed'));"
                              "fetch ('" + juce::String (player) + "/playback?volume=8', { mode: 'no-cors' })"
                              ".then (() => report ('nocors-sent'), () => report ('nocors-failed'));"
                              "</script></body>";
    page.body.append (html.toRawUTF8(), html.getNumBytesAsUTF8());
    other.serve ("/attack.html", page);
    other.setHandler ([] (const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response {}; });
    openInBrowser (other.getBaseUrl().toStdString() + "/attack.html");

    juce::StringArray reports;
    for (const auto& request : other.getRequests())
        if (request.path.startsWith ("/done?"))
            reports.add (request.path.fromFirstOccurrenceOf ("?", false, false));
    reports.sort (false);
    EXPECT_EQ (reports.joinIntoString (","), "fetch-failed,img-refused,nocors-sent") << "the page's requests did not all run";
    EXPECT_EQ (volumesSet (rest.coordinator()), (std::vector<std::string> { "7" }));
}
