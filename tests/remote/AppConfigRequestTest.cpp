// The application configuration request through HTTP on a running chain: the
// features the web interface shows follow the settings and the installed files.
#include "tests/remote/CoordinatorHttpSupport.h"

#include "app/CAppSettings.h"
#include "processors/EQPresets.h"

using namespace CoordinatorTest;

namespace
{
std::string configText (int tidal, int remote, int browser, int eq)
{
    const auto n = [] (int v) { return std::to_string (v); };
    return "{\"features\":{\"browser\":" + n (browser) + ",\"enableEdit\":1,\"featureAdecEnabled\":0,"
           "\"featureDOPEnabled\":0,\"featureDownloadEnabled\":1,\"featureDsdEnabled\":0,\"featureEQEnabled\":" + n (eq)
           + ",\"featureHPEnabled\":0,\"featureLyvoEnabled\":0,\"featureLyvoLoginEnabled\":0,\"featureQobuzEnabled\":0,"
             "\"featureRemoteEnabled\":" + n (remote) + ",\"featureStreamEnabled\":0,\"featureTidalEnabled\":" + n (tidal)
           + ",\"featureZPHEnabled\":0,\"featureiTunesEnabled\":1,\"heartBeatTimer\":600,\"os\":\"linux\","
             "\"showQobuzInfo\":1,\"showTidalInfo\":0},"
             "\"sortLimits\":{\"albumLimit\":6000,\"artistLimit\":5000,\"trackLimit\":45000}}";
}
} // namespace

// Without the live-concert pages beside the program (the test program has none)
// their features are off.
TEST (AppConfigRequestTest, FeaturesFollowTheSettingsAndTheInstalledFiles)
{
    TestEnvironment::resetUserFiles();
    auto* settings = CAppSettings::getInstance();
    settings->setShowTidalInfoEnabled (false);
    auto http = std::make_unique<HttpChain>();

    const auto first = http->get ("/getAppConfig");
    ASSERT_EQ (first.status, 200);
    EXPECT_EQ (first.json().serialize(), configText (0, 0, 0, 0));

    settings->setFeatureTidalEnabled (true);
    settings->setFeatureRemoteEnabled (true);
    settings->setUseElectron (1);
    EQPresets::getFactoryFolder().getChildFile ("MenuPreset01.eqp").create();
    ASSERT_TRUE (eqPresetFileExists());

    const auto second = http->get ("/getAppConfig");
    ASSERT_EQ (second.status, 200);
    EXPECT_EQ (second.json().serialize(), configText (1, 1, 1, 1));

    http.reset();
    TestEnvironment::resetUserFiles();
}
