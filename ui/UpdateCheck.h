// The update check: once at start-up the player asks the maker's update site
// whether a newer build exists and, when one does, offers to open its download
// page. Nothing is downloaded or run by the player itself.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

// Threads: start and the box on the message thread; the two small files are
// fetched on a thread of the check's own, so start-up never waits for the site,
// and the destructor (the quit) ends a fetch under way instead of waiting for it.
class SoftwareUpdateCheck : private juce::Thread
{
public:
    static constexpr const char* kVersionPath = "/versions/o4_version_win";
    static constexpr const char* kNotesPath = "/versions/o4_version_readme";
    // A file of the site larger than this is no answer of the site.
    static constexpr size_t kMaxFileBytes = 64 * 1024;
    static constexpr int kConnectTimeoutMs = 1000;
    static constexpr int kFileTimeoutMs = 5000;

    SoftwareUpdateCheck();
    ~SoftwareUpdateCheck() override;

    // Starts the check unless the user switched it off or the site's address is
    // not HTTPS (then one line says so and nothing is asked). False when nothing
    // was started.
    bool checkForSoftwareUpdate();
    bool isRunning() const { return isThreadRunning(); }
    // Waits at most `timeoutMs` for the fetching to end (tests, quit).
    bool waitForEnd (int timeoutMs) { return waitForThreadToExit (timeoutMs); }

    // The build number a version file names: the characters of ".exe" trimmed
    // from its end, then the digits at the end (negative after a '-'); 0 when
    // there are none, so a line break after the name offers nothing.
    static int buildNumberOf (const juce::String& versionText);
    // This program's build number (the last number of its version).
    static int ownBuildNumber();

    // Fetches one file of the site over HTTPS only (redirects too), at most
    // kMaxFileBytes within kFileTimeoutMs; false on any failure, and at once
    // (within kStopPollMs) once shouldStop answers true.
    static bool fetch (const juce::String& url, juce::String& body, const std::function<bool()>& shouldStop = {});
    // How often a fetch looks whether it is to stop.
    static constexpr int kStopPollMs = 50;
    // Tests: the certificate file of a test site's authority, trusted besides
    // the system's; empty for none.
    static void setTrustedCertificateForTests (const juce::File& certificate);

private:
    void run() override;
    // Message thread: the "Software Update" box; OK opens the download page.
    static void offerUpdate (const juce::String& notes);

    juce::String versionUrl, notesUrl;
};
