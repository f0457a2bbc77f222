// The web interface's own state and its jumps out of the page: its navigation
// history kept across runs, the tracks the player holds, the native windows and
// web addresses it opens, what feeds the graph, and clearing a cached library.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/OFPPlaylistManager.h"
#include "platform/Browser.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/RequestCodes.h"

#include <cpprest/json.h>

namespace
{

// Input-mode commands of the main window.
constexpr int kPlayerModeCommand = 0x40012;
constexpr int kITunesModeCommand = 0x40014;
constexpr int kLaunchInBrowserCommand = 0x40003;
constexpr int kKavelStreamCommand = 0x40011;

// A paired page's session token comes with every request it sends, the history
// request's query included: it is never kept.
constexpr const char* kTokenName = "token";

// The history pairs "name=value" that are kept: exactly one "=", not the token.
juce::StringArray historyPairs (const juce::String& history)
{
    juce::StringArray kept;

    for (const auto& token : juce::StringArray::fromTokens (history, ",", {}))
    {
        juce::StringArray parts;
        parts.addTokens (token, "=", {});

        if (parts.size() == 2 && parts[0] != kTokenName)
            kept.add (token);
    }

    return kept;
}

bool isWebAddress (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf (":", false, false).toLowerCase();
    return (scheme == "http" || scheme == "https") && address.contains ("://")
        && juce::URL (address).getDomain().isNotEmpty();
}
} // namespace

//==============================================================================
void OrvaneRemoteManager::onSetHistory (const juce::String& history, int& status)
{
    // Stored as the page sent it, but for the token.
    juce::StringArray kept;

    for (const auto& token : juce::StringArray::fromTokens (history, ",", {}))
        if (token.isNotEmpty() && token.upToFirstOccurrenceOf ("=", false, false) != kTokenName)
            kept.add (token);

    CAppSettings::getInstance()->setUIHistory (kept.joinIntoString (","));
    status = kStatusDone;
}

void OrvaneRemoteManager::onGetHistory (int& status)
{
    auto reply = web::json::value::object();

    // A later pair of the same name replaces the earlier one.
    for (const auto& pair : historyPairs (CAppSettings::getInstance()->getUIHistory()))
        reply[pair.upToFirstOccurrenceOf ("=", false, false).toStdString()]
            = web::json::value::string (pair.fromFirstOccurrenceOf ("=", false, false).toStdString());

    if (auto server = getCoordinator())
        server->getLibraryService()->setHistory (reply.serialize().c_str());

    status = kStatusDone;
}

void OrvaneRemoteManager::onGetNowPlaying (int& status)
{
    status = kStatusDone;
    auto* player = getFilePlayer();

    if (player == nullptr)
        return;

    // The player's queue as a snapshot it shares: no lock of the player is taken.
    // Its tracks are the library's, whose texts an edit changes under the
    // library's lock.
    const PlayerQueue queue (*player);
    RecordBatch<TrackImpl, Track> records;
    juce::CriticalSection noLibrary;
    auto* library = host->getPlaylistManager();

    {
        const juce::ScopedLock lock (library != nullptr ? library->getLibraryLock() : noLibrary);

        for (int i = 0; i < queue.size(); ++i)
            if (auto* track = queue.get (i))
            {
                auto& record = records.add (std::make_unique<TrackImpl> (kRemoteSourceLocal, track->getUuidText().toRawUTF8()));
                fillTrackRecord (record, *track, library);
            }
    }

    if (auto server = getCoordinator())
        server->getLibraryService()->setNowPlaying (records.pointers());
}

void OrvaneRemoteManager::onNavigation (const juce::String& which, int& status)
{
    status = kStatusDone;

    if (which == "pairing" || which == "eq" || which == "zph")
    {
        onMessageThread ([this, which] { onPairing (which); });
    }
    else if (which == "remote")
    {
        onMessageThread ([this] { openPairingWindow(); });
    }
    else if (which.isEmpty() || which == "hx")
    {
        // Nothing to open.
    }
    else if (isWebAddress (which))
    {
        // Posted: the request does not wait for the browser to start.
        const juce::URL address (which);
        juce::MessageManager::callAsync ([address] { Browser::openInDefaultBrowser (address); });
    }
    else
    {
        // A page may only send the user to the web, never to files or scripts.
        status = kStatusRefused;
    }
}

//==============================================================================
void OrvaneRemoteManager::onSetInputMode (const juce::String&, const juce::String& source, int& status)
{
    status = kStatusDone;

    if (source.contains ("itunes") || source.contains ("iTunes"))
    {
        const auto mode = CAppSettings::getInstance()->getAudioSource() != 0 ? "orvane" : "itunes";
        onMessageThread ([this, mode] { applyInputMode (mode); });
    }

    if (source.contains ("kavelstream") || source.contains ("KavelStream"))
        onMessageThread ([this] { applyInputMode ("kavelstream"); });

    onMessageThread ([this] { host->invokeCommand (kRefreshMenusCommand); });
}

void OrvaneRemoteManager::applyInputMode (const juce::String& mode)
{
    if (mode == "orvane")
        host->invokeCommand (kPlayerModeCommand);
    else if (mode == "itunes")
        host->invokeCommand (kITunesModeCommand);
    else if (mode == "lyvo")
        host->invokeCommand (kLaunchInBrowserCommand);
    else if (mode == "kavelstream")
        host->invokeCommand (kKavelStreamCommand);
}

//==============================================================================
void OrvaneRemoteManager::onClearCache (const juce::String& which, int& status)
{
    status = kStatusDone;

    // No track of the library may stay in the player while its library goes.
    if (auto* player = getFilePlayer())
    {
        writeParam (player, kFpPlayState, 1);
        onMessageThread ([player] { player->setPlaylist (nullptr, false); });
    }

    // The library rebuilds its tree under its own lock, on the thread its windows
    // and listeners use; this request holds no lock while it waits.
    if (auto* library = host->getPlaylistManager())
        onMessageThread ([library, which] { library->clearLibrary (which, true); });
}
