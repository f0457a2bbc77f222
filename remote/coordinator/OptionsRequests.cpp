// The settings page's requests: the user's options (read, and written back with
// the output-mode switches), the application configuration (which features the
// page shows, the heartbeat interval and the list limits) and the streaming
// subscription the page learned.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CDeviceManager.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "platform/Prompts.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/RequestText.h"
#include "remote/coordinator/SortedJson.h"

#include <cmath>
#include <iostream>
#include <optional>

namespace
{
// Sent to the page as "heartBeatTimer" by onGetAppConfig; nothing else here reads it.
constexpr int kHeartBeatSeconds = 600;
// The three limits go to the page as "sortLimits"; no code here sorts or cuts a list by them.
constexpr int kTrackSortLimit = 45000;
// The same number as kMaxSortedCollections in LibrarySorting.h, above which collections keep their
// order. Nothing ties the two constants together, so a change to one has to be carried over to the
// other by hand.
constexpr int kArtistSortLimit = 5000;
// Matches kMaxSortedTrackLists in the same way: 6000 lists are still sorted, 6001 keep their
// order.
constexpr int kAlbumSortLimit = 6000;

// For the options that go out as the numbers 1 and 0 instead of JSON true and false.
int onOff (bool on) { return on ? 1 : 0; }

// The comparison is by text and case-sensitive, so a known name in other letter case is refused. A
// quality added to SoundQuality has to be added to this list too, or onSetOptions will not store
// it.
bool isSoundQualityName (const juce::String& name)
{
    using namespace SoundQuality;

    for (const auto* known : { kLow, kHigh, kLossless, kHiRes, kHiRes192, kHiRes96, kCD441, kMP3320 })
        if (name == known)
            return true;

    return false;
}

// The live-concert pages installed beside the program.
bool liveConcertPagesInstalled()
{
    // The path is resolved from the running program's own folder, not the working directory: a
    // program at /opt/app/player looks for /opt/app/bin/pages/index.html. A directory of that name
    // does not count.
    return juce::File::getSpecialLocation (juce::File::currentApplicationFile)
        .getParentDirectory()
        .getChildFile ("bin")
        .getChildFile ("pages")
        .getChildFile ("index.html")
        .existsAsFile();
}

// An option the page may leave out: its onOff, or the stored one for an empty text.
bool flagOr (const juce::String& text, bool stored)
{
    // With a stored true, an empty text gives true, while a text that is present is decided by
    // readFlag alone.
    return text.isEmpty() ? stored : readFlag (text);
}

// The DSD gain a page sends, in dB: a text that is no number is 0. Empty when it
// sent none, or a gain outside the player's DSD gain range (or not finite).
std::optional<double> dsdGainOf (const juce::String& text)
{
    // Tested before the conversion, because an empty text would otherwise read as 0 and could
    // overwrite the stored gain.
    if (text.isEmpty())
        return std::nullopt;

    const auto gain = text.getDoubleValue();
    // The range comes from the player's own parameter table, so the row for kFpDsdGain must stay
    // at that index.
    const auto& row = kFilePlayerParams[(size_t) kFpDsdGain];

    // The finite test is needed for NaN: both range comparisons are false for it, so it would pass
    // as a valid gain. The bounds themselves are accepted.
    if (! std::isfinite (gain) || gain < (double) row.minimum || gain > (double) row.maximum)
        return std::nullopt;

    return gain;
}
} // namespace

// Gathers the stored options into one JSON object and leaves it with the library service. It also
// opens the way for onSetOptions, which refuses to store anything until this has been called once.
void OrvaneRemoteManager::onGetOptions (int& status)
{
    optionsRequested = true;
    // Stays 1 until the whole reply has been built and handed over.
    status = 1;

    auto* settings = CAppSettings::getInstance();
    // Read once, since the same value fills both "tidalQuality" and "tidalHighestQuality".
    const auto tidalQuality = settings->getHighestStreamQualityLevel();

    // Some entries are fixed and do not follow a setting, such as "adec" at 0 and
    // "featureRemoteEnabled" at 1. The DSD gain is cut to a whole number on the way out: a stored
    // 3.5 is shown as 3.
    const auto options = SortedJsonObject()
                             .set ("checkForUpdates", settings->getUserCheckUpdate())
                             .set ("maxDownloads", settings->getUserMaxDownloads())
                             .set ("addToITunes", settings->getUserAddToITunes())
                             .set ("createITunesPlaylist", settings->getUserCreateITunesPlaylist())
                             .set ("retryTime", settings->getUserRetryTime())
                             .set ("retryCount", settings->getUserRetryCount())
                             .set ("version", kApplicationVersion)
                             .set ("bypassMode", onOff (settings->getBypassMode()))
                             .set ("adec", 0)
                             .set ("dsdEnabled", onOff (settings->getDsdEnabled()))
                             .set ("dsdFilterEnabled", onOff (settings->getDsdFilterEnabled()))
                             .set ("dsdGain", (int) settings->getDsdGain())
                             .set ("featureDsdEnabled", 0)
                             .set ("featureDOPEnabled", 0)
                             .set ("showTidalInfo", onOff (settings->getShowTidalInfoEnabled()))
                             .set ("showQobuzInfo", onOff (settings->getShowQobuzInfoEnabled()))
                             .set ("remoteEnabled", onOff (settings->getRemoteEnabled()))
                             .set ("remoteAutoConnect", onOff (settings->getRemoteAutoConnect() != 0))
                             .set ("featureRemoteEnabled", 1)
                             .set ("featureEQEnabled", onOff (eqPresetFileExists()))
                             .set ("featureDownloadEnabled", onOff (settings->getFeatureDownloadEnabled()))
                             .set ("tidalQuality", tidalQuality)
                             .set ("qobuzQuality", settings->getQobuzStreamQualityLevel())
                             .set ("tidalHighestQuality", tidalQuality)
                             .set ("upSample", onOff (settings->getUpSample()))
                             .set ("scanLevel", settings->getScanLevel())
                             .toVar();

    // The text is a temporary that lives only until this statement ends, so the service has to
    // copy what it keeps. Without a coordinator the options go nowhere and the status is still 0.
    if (auto server = getCoordinator())
        server->getLibraryService()->setOptions (juce::JSON::toString (options, true).toRawUTF8());

    status = 0;
}

// Stores what the page sent and passes the output-mode part on to the player. The order matters in
// the middle: the DSD choice is settled and stored first, because the bypass mode is worked out
// from the stored value.
void OrvaneRemoteManager::onSetOptions (const juce::String& checkForUpdates, const juce::String& maxDownloads,
                                        const juce::String& addToITunes, const juce::String& createITunesPlaylist,
                                        const juce::String& retryTime, const juce::String& retryCount,
                                        const juce::String& dsdEnabled, const juce::String& dsdFilterEnabled,
                                        const juce::String& dsdGain, const juce::String& tidalQuality,
                                        const juce::String& qobuzQuality, const juce::String& upSample,
                                        const juce::String& bypassMode, const juce::String& adec,
                                        const juce::String& remoteEnabled, const juce::String& showTidalInfo,
                                        const juce::String& showQobuzInfo, int& status)
{
    status = 0;

    // Nothing has been stored at this point, so a refused call leaves every option as it was.
    if (! optionsRequested)
    {
        std::cerr << "OR: setOptions called before getOptions." << std::endl;
        status = 1;
        return;
    }

    auto* settings = CAppSettings::getInstance();
    auto* player = getFilePlayer();

    // Read without a stored fallback, unlike the flagOr options below: an empty text goes to
    // readFlag like any other.
    settings->setUserCheckUpdate (readFlag (checkForUpdates));
    setRemotesEnabled (flagOr (remoteEnabled, settings->getRemoteEnabled()));
    settings->setShowTidalInfoEnabled (flagOr (showTidalInfo, settings->getShowTidalInfoEnabled()));
    settings->setShowQobuzInfoEnabled (flagOr (showQobuzInfo, settings->getShowQobuzInfoEnabled()));

    const auto deviceVolume = settings->getDeviceVolume();

    // At least one download is kept: a 0 from the page is stored as 1.
    settings->setUserMaxDownloads (juce::jmax (1, readLeadingInt (maxDownloads)));
    settings->setUserCreateITunesPlaylist (readFlag (createITunesPlaylist));
    settings->setUserAddToITunes (readFlag (addToITunes));
    settings->setUserRetryTime (readLeadingInt (retryTime));
    settings->setUserRetryCount (readLeadingInt (retryCount));

    // DSD over PCM needs a device type that carries it untouched: the exclusive
    // ALSA type, which hands the samples to the card as they are.
    const auto dsdGiven = dsdEnabled.isNotEmpty();
    auto dsdValue = readLeadingInt (dsdEnabled);
    bool dsdDevicePresent = false;
    // The answer comes back through the captured reference and is used just below; it stays false
    // when the host has no device manager.
    onMessageThread ([this, &dsdDevicePresent]
                     {
                         if (auto* devices = host->getDeviceManager())
                             dsdDevicePresent = devices->isAsioPresent();
                     });

    // Without such a device a requested 1 becomes 0 here, so the notice below is skipped, the
    // option is stored as off and the request can still end with status 0.
    if (! dsdDevicePresent)
        dsdValue = 0;

    auto adecFlag = readFlag (adec);
    auto apply = true;

    // Reached only with the device present and a value of exactly 1. The request is turned down,
    // yet the remaining options are still stored.
    if (dsdGiven && dsdValue == 1)
    {
        status = 1;
        // The box is the user's to close; the request is answered meanwhile.
        juce::MessageManager::callAsync ([] { Prompts::showInformation ("Native DSD is currently not available.",
                                                                        "Support coming in a future update."); });
        dsdValue = 0;
        // Skips the DSD write below and turns the final status into 1.
        apply = false;
        setNavigation ("settings", {});
        settings->setDsdEnabled (false);
    }

    // Written only when the page sent the option and it differs from the stored one.
    if (dsdGiven && apply && settings->getDsdEnabled() != (dsdValue != 0))
        settings->setDsdEnabled (dsdValue != 0);

    // Device volume rules bypass out whatever else is set. Otherwise DSD forces it on, and only
    // with DSD off does the page's choice, or the stored one, count. This reads the DSD setting
    // after the writes above, so it must stay below them.
    auto bypass = deviceVolume ? false : (settings->getDsdEnabled() || flagOr (bypassMode, settings->getBypassMode()));

    const auto dsdFilter = flagOr (dsdFilterEnabled, settings->getDsdFilterEnabled());
    settings->setDsdFilterEnabled (dsdFilter);
    const auto gain = dsdGainOf (dsdGain);

    // A missing or out-of-range gain leaves both the stored value and, further down, the player's
    // parameter unchanged.
    if (gain.has_value())
        settings->setDsdGain ((float) *gain);

    auto upsample = flagOr (upSample, settings->getUpSample());
    settings->setUpSample (upsample);
    writeParam (player, kFpUpSample, upsample);

    setValues (adecFlag, upsample, bypass);

    // Uses the value left by the checks above, so a refused request writes 0 to the player.
    if (dsdGiven)
        writeParam (player, kFpDop, dsdValue);

    writeParam (player, kFpDsdFilter, dsdFilter);

    if (gain.has_value())
        writeParam (player, kFpDsdGain, *gain);

    // A quality the services do not know would be sent to them on every stream
    // request: only the known names are stored.
    if (isSoundQualityName (qobuzQuality))
        settings->setQobuzStreamQualityLevel (qobuzQuality);

    if (isSoundQualityName (tidalQuality))
        settings->setHighestStreamQualityLevel (tidalQuality);

    // A status of 1 here means only that DSD was refused; the other options have been stored by
    // now.
    status = apply ? 0 : 1;
}

void OrvaneRemoteManager::onSetSubscriptionsInfo (bool, int, const juce::String&, bool, bool, int& status)
{
    status = 0;
}

// Builds two groups, the feature switches and the list limits, and hands them over as one
// configuration object. Unlike onSetOptions it does not depend on an earlier call.
void OrvaneRemoteManager::onGetAppConfig (int& status)
{
    std::cerr << "Application Configuration.\n";
    status = 1;

    auto* settings = CAppSettings::getInstance();
    // Looked up on disk at each request, so pages added or removed while the program runs show in
    // the next reply. One result serves both Lyvo switches.
    const auto liveConcerts = onOff (liveConcertPagesInstalled());

    // Here "featureRemoteEnabled" follows its setting, whereas onGetOptions reports a fixed 1.
    // "browser" is 1 when either the browser launch or Electron is chosen.
    const auto features = SortedJsonObject()
                              .set ("featureDsdEnabled", 0)
                              .set ("featureDOPEnabled", 0)
                              .set ("featureTidalEnabled", onOff (settings->getFeatureTidalEnabled()))
                              .set ("featureQobuzEnabled", onOff (settings->getFeatureQobuzEnabled()))
                              .set ("featureRemoteEnabled", onOff (settings->getFeatureRemoteEnabled()))
                              .set ("featureEQEnabled", onOff (eqPresetFileExists()))
                              .set ("featureHPEnabled", 0)
                              .set ("featureStreamEnabled", 0)
                              .set ("featureiTunesEnabled", 1)
                              .set ("featureLyvoLoginEnabled", liveConcerts)
                              .set ("featureLyvoEnabled", liveConcerts)
                              .set ("showTidalInfo", onOff (settings->getShowTidalInfoEnabled()))
                              .set ("showQobuzInfo", onOff (settings->getShowQobuzInfoEnabled()))
                              .set ("featureZPHEnabled", 0)
                              .set ("featureDownloadEnabled", onOff (settings->getFeatureDownloadEnabled()))
                              .set ("featureAdecEnabled", 0)
                              .set ("browser", onOff (settings->getLaunchInBrowser() || settings->getUseElectron() != 0))
                              .set ("enableEdit", 1)
                              .set ("heartBeatTimer", kHeartBeatSeconds)
                              .set ("os", "linux")
                              .toVar();

    const auto limits = SortedJsonObject()
                            .set ("trackLimit", kTrackSortLimit)
                            .set ("artistLimit", kArtistSortLimit)
                            .set ("albumLimit", kAlbumSortLimit)
                            .toVar();

    // The page finds the two groups under "features" and "sortLimits".
    const auto config = SortedJsonObject().set ("features", features).set ("sortLimits", limits).toVar();

    if (auto server = getCoordinator())
        server->getLibraryService()->setAppConfig (juce::JSON::toString (config, true).toRawUTF8());

    status = 0;
}
