// The settings page's requests: the application configuration (which features
// the page shows, the heartbeat interval and the list limits).
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/SortedJson.h"

#include <iostream>

namespace
{
constexpr int kHeartBeatSeconds = 600;
constexpr int kTrackSortLimit = 45000;
constexpr int kArtistSortLimit = 5000;
constexpr int kAlbumSortLimit = 6000;

int flag (bool on) { return on ? 1 : 0; }

// The live-concert pages installed beside the program.
bool liveConcertPagesInstalled()
{
    return juce::File::getSpecialLocation (juce::File::currentApplicationFile)
        .getParentDirectory()
        .getChildFile ("bin")
        .getChildFile ("pages")
        .getChildFile ("index.html")
        .existsAsFile();
}
} // namespace

void OrvaneRemoteManager::onGetAppConfig (int& status)
{
    std::cerr << "Application Configuration.\n";
    status = 1;

    auto* settings = CAppSettings::getInstance();
    const auto liveConcerts = flag (liveConcertPagesInstalled());

    const auto features = SortedJsonObject()
                              .set ("featureDsdEnabled", 0)
                              .set ("featureDOPEnabled", 0)
                              .set ("featureTidalEnabled", flag (settings->getFeatureTidalEnabled()))
                              .set ("featureQobuzEnabled", flag (settings->getFeatureQobuzEnabled()))
                              .set ("featureRemoteEnabled", flag (settings->getFeatureRemoteEnabled()))
                              .set ("featureEQEnabled", flag (eqPresetFileExists()))
                              .set ("featureHPEnabled", 0)
                              .set ("featureStreamEnabled", 0)
                              .set ("featureiTunesEnabled", 0)
                              .set ("featureLyvoLoginEnabled", liveConcerts)
                              .set ("featureLyvoEnabled", liveConcerts)
                              .set ("showTidalInfo", flag (settings->getShowTidalInfoEnabled()))
                              .set ("showQobuzInfo", flag (settings->getShowQobuzInfoEnabled()))
                              .set ("featureZPHEnabled", 0)
                              .set ("featureDownloadEnabled", flag (settings->getFeatureDownloadEnabled()))
                              .set ("featureAdecEnabled", 0)
                              .set ("browser", flag (settings->getLaunchInBrowser() || settings->getUseElectron() != 0))
                              .set ("enableEdit", 1)
                              .set ("heartBeatTimer", kHeartBeatSeconds)
                              .set ("os", "win")
                              .toVar();

    const auto limits = SortedJsonObject()
                            .set ("trackLimit", kTrackSortLimit)
                            .set ("artistLimit", kArtistSortLimit)
                            .set ("albumLimit", kAlbumSortLimit)
                            .toVar();

    const auto config = SortedJsonObject().set ("features", features).set ("sortLimits", limits).toVar();

    if (auto server = getCoordinator())
        server->getLibraryService()->setAppConfig (juce::JSON::toString (config, true).toRawUTF8());

    status = 0;
}
