// The update check on libcurl: HTTPS only, redirects included, small files
// within a bounded time, and a box on the message thread when a newer build is
// out.
#include "ui/UpdateCheck.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "platform/Browser.h"
#include "platform/Prompts.h"

#include <juce_events/juce_events.h>

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace
{
// Guards the certificate path, which fetch reads on the check's own thread while the setter may
// run on another.
std::mutex g_trustLock;
juce::File g_trustedCertificate;

juce::File trustedCertificate()
{
    const std::lock_guard<std::mutex> lock (g_trustLock);
    return g_trustedCertificate;
}

struct Download
{
    std::string bytes;
    bool tooLarge = false;
};

// libcurl's write callback, called for each piece of the body. Any return other than the n bytes
// offered makes libcurl fail the transfer.
size_t collect (char* data, size_t size, size_t count, void* user)
{
    auto& download = *static_cast<Download*> (user);
    const auto n = size * count;

    // Tested before appending, so bytes never passes 65536: with 65000 held, a piece of 536 is
    // taken and one of 537 refused.
    if (download.bytes.size() + n > SoftwareUpdateCheck::kMaxFileBytes)
    {
        download.tooLarge = true;
        return 0;   // ends the transfer
    }

    download.bytes.append (data, n);
    return n;
}
} // namespace

SoftwareUpdateCheck::SoftwareUpdateCheck() : juce::Thread ("Update Check") {}

// stopThread raises the flag that run hands to fetch through its quitting lambda.
SoftwareUpdateCheck::~SoftwareUpdateCheck()
{
    // A fetch under way ends at the request, within kStopPollMs; the bound is the
    // fetches' own time limits.
    stopThread (kFileTimeoutMs * 2 + 1000);
}

void SoftwareUpdateCheck::setTrustedCertificateForTests (const juce::File& certificate)
{
    const std::lock_guard<std::mutex> lock (g_trustLock);
    g_trustedCertificate = certificate;
}

int SoftwareUpdateCheck::buildNumberOf (const juce::String& versionText)
{
    const auto trimmed = versionText.trimCharactersAtEnd (".exe");
    auto end = trimmed.length();
    auto start = end;

    // Walks back over the trailing digits: "1.2.345.exe" has been trimmed to "1.2.345" and yields
    // 345.
    while (start > 0 && juce::CharacterFunctions::isDigit (trimmed[start - 1]))
        --start;

    if (start == end)
        return 0;

    // Limits the value before the cast: 99999999999 becomes 2147483647, whose negative also fits
    // an int.
    const auto digits = trimmed.substring (start, end).getLargeIntValue();
    const auto number = (int) juce::jmin<juce::int64> (digits, std::numeric_limits<int>::max());
    return start > 0 && trimmed[start - 1] == '-' ? -number : number;
}

int SoftwareUpdateCheck::ownBuildNumber()
{
    return buildNumberOf (kApplicationVersion);
}

bool SoftwareUpdateCheck::fetch (const juce::String& url, juce::String& body, const std::function<bool()>& shouldStop)
{
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();

    if (curl == nullptr || multi == nullptr)
    {
        curl_easy_cleanup (curl);
        curl_multi_cleanup (multi);
        return false;
    }

    Download download;
    const auto certificate = trustedCertificate();
    curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
    // Only HTTPS, for the first request and every redirect.
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, (long) kConnectTimeoutMs);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, (long) kFileTimeoutMs);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    // Turns an HTTP status of 400 or above into a failure, so an error page is not parsed as a
    // version or shown as notes.
    curl_easy_setopt (curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &download);

    if (certificate != juce::File())
        curl_easy_setopt (curl, CURLOPT_CAINFO, certificate.getFullPathName().toRawUTF8());

    // Driven step by step, so that a quit ends the transfer between two steps
    // instead of waiting for the site's answer or the time limit.
    auto result = CURLE_OK;
    auto finished = false;
    int running = 0;
    curl_multi_add_handle (multi, curl);

    do
    {
        if (shouldStop && shouldStop())
        {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }

        if (curl_multi_perform (multi, &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }

        int queued = 0;

        // running also falls to 0 when the transfer fails; only the DONE message carries its
        // outcome, so it is read before the loop can end.
        while (auto* message = curl_multi_info_read (multi, &queued))
        {
            if (message->msg == CURLMSG_DONE)
            {
                result = message->data.result;
                finished = true;
            }
        }

        // Sleeps until the socket has work or 50 ms pass, so shouldStop is asked again soon even
        // when the site is silent.
        if (running > 0)
            curl_multi_poll (multi, nullptr, 0, kStopPollMs, nullptr);
    } while (running > 0 && ! finished);

    curl_multi_remove_handle (multi, curl);
    curl_multi_cleanup (multi);
    curl_easy_cleanup (curl);

    // An empty file counts as a failure too, and body keeps its old value on every false return.
    if (result != CURLE_OK || download.tooLarge || download.bytes.empty())
        return false;

    body = juce::String::fromUTF8 (download.bytes.data(), (int) download.bytes.size());
    return true;
}

bool SoftwareUpdateCheck::checkForSoftwareUpdate()
{
    auto* settings = CAppSettings::getInstance();

    if (! settings->getUserCheckUpdate())
        return false;

    const auto base = settings->getUpdateBaseUrl().trimCharactersAtEnd ("/");

    if (! base.startsWithIgnoreCase ("https://"))
    {
        std::fprintf (stderr, "Update check: the update address is not HTTPS; no update check is made.\n");
        return false;
    }

    // Both addresses must be set before startThread, since run reads them on the other thread
    // without a lock.
    versionUrl = base + kVersionPath;
    notesUrl = base + kNotesPath;
    startThread();
    return true;
}

void SoftwareUpdateCheck::run()
{
    juce::String version;

    const auto quitting = [this] { return threadShouldExit(); };

    // Every problem before the user is asked ends the check silently.
    if (! fetch (versionUrl, version, quitting) || threadShouldExit())
        return;

    // With own build 120, a site version ending in 121 goes on, while 120 or text without final
    // digits (0) ends the check.
    if (ownBuildNumber() >= buildNumberOf (version))
        return;

    juce::String notes;

    // The notes are optional: without them the box still appears, with only its first line.
    if (! fetch (notesUrl, notes, quitting))
        notes.clear();

    // The lambda holds a copy of the notes and no pointer to this object, as the check may be
    // destroyed before the message thread runs it.
    if (! threadShouldExit())
        juce::MessageManager::callAsync ([notes] { offerUpdate (notes); });
}

void SoftwareUpdateCheck::offerUpdate (const juce::String& notes)
{
    juce::String message ("A newer version is available. Click OK to open the download page.");

    if (notes.isNotEmpty())
        message << "\n" << notes;

    if (Prompts::askOkCancel ("Software Update", message))
    {
        const auto page = CAppSettings::getInstance()->getUpdateDownloadPageUrl();

        // The page comes from the settings, so an address that Browser refuses opens nothing even
        // after OK.
        if (Browser::isOpenableAddress (page))
            Browser::openInDefaultBrowser (juce::URL (page));
    }
}
