// The settings page's option requests through HTTP on a running chain: reading
// the options, writing them back (each option as sent, values that are no number,
// options left out, the output-mode switches, DSD with and without a device type
// that takes it), what stays in the settings file, and the subscription request.
#include "tests/remote/CoordinatorHttpSupport.h"

#include "app/CAppSettings.h"
#include "platform/AlsaDevices.h"
#include "platform/Prompts.h"
#include "remote/coordinator/ProcessorParams.h"

#include <map>

using namespace CoordinatorTest;

namespace
{
using Query = std::map<std::string, std::string>;

// Every option, as the settings page sends them, with the stored defaults.
const Query kDefaults = { { "checkForUpdates", "1" }, { "maxDownloads", "2" },     { "addToITunes", "0" },
                          { "createITunesPlaylist", "0" }, { "retryTime", "4" },    { "retryCount", "4" },
                          { "dsdEnabled", "0" },       { "dsdFilterEnabled", "0" }, { "dsdGain", "6" },
                          { "tidalQuality", "LOSSLESS" }, { "qobuzQuality", "HI_RES_192" }, { "upSample", "0" },
                          { "bypassMode", "0" },       { "adec", "0" },             { "remoteEnabled", "1" },
                          { "showTidalInfo", "1" },    { "showQobuzInfo", "1" } };

// The six options a page must always send.
const Query kAlwaysSent = { { "checkForUpdates", "1" }, { "maxDownloads", "2" }, { "addToITunes", "0" },
                            { "createITunesPlaylist", "0" }, { "retryTime", "4" }, { "retryCount", "4" } };

// Lays `changes` over a copy of `query`, so a change can replace or add an option but not take one
// out; to leave options out, pass a smaller base. The map keeps the names sorted, so the path does
// not depend on the order they are written in: a=1 with the changes b=3 and a=2 gives
// /setOptions?a=2&b=3.
std::string setOptionsPath (Query query, const Query& changes = {})
{
    for (const auto& [name, text] : changes)
        query[name] = text;

    std::string path = "/setOptions";
    // The first option follows '?' and the later ones '&'; with no options the path stays bare.
    char separator = '?';

    for (const auto& [name, text] : query)
    {
        path += separator + name + "=" + queryValue (text);
        separator = '&';
    }

    return path;
}

// SetUp builds no chain: a test calls start() first, because chain(), param(), getOptions() and
// setOptions() go through `http`, which is null until then. settings() reaches a singleton and
// needs no chain, which the restart check below relies on.
class OptionsRequestsTest : public ::testing::Test
{
public:
    CAppSettings& settings() { return *CAppSettings::getInstance(); }
    juce::var param (int id) { return readParam (chain().player, id); }

protected:
    void SetUp() override { TestEnvironment::resetUserFiles(); }

    void TearDown() override
    {
        // A handler may refer to locals of the test body, which are gone by now, so it is dropped
        // before the rest of the teardown runs.
        Prompts::setHandler (nullptr);

        // The device manager is shared between tests; a type left in it would turn up in the
        // device lists of later ones.
        if (dsdDeviceType != nullptr)
        {
            ::getAudioDeviceManager()->removeAudioDeviceType (dsdDeviceType);
            dsdDeviceType = nullptr;
        }

        // The chain goes before the files are reset, so whatever it writes while closing is
        // cleared too.
        http.reset();
        TestEnvironment::resetUserFiles();
    }

    void start() { http = std::make_unique<HttpChain>(); }
    Chain& chain() { return **http; }

    // Options as the page reads them, which also allows it to write them.
    web::json::value getOptions()
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        const auto reply = http->get ("/getOptions");
        EXPECT_EQ (reply.status, 200);
        return reply.json();
    }

    // With the default base every option is sent, so an option that `changes` does not name is
    // written back to its default, not left alone. Call getOptions() once beforehand, or the chain
    // answers 400.
    HttpReply setOptions (const Query& changes, const Query& base = kDefaults)
    {
        return http->get (setOptionsPath (base, changes));
    }

    // A device type that takes DSD, beside the virtual one, with the same devices.
    void addDsdDeviceType()
    {
        auto type = std::make_unique<VirtualAudioIODeviceType> (AlsaExclusiveAudioIODeviceType::kTypeName);
        // Taken before the move below empties `type`; TearDown needs it to find the type again.
        dsdDeviceType = type.get();
        ::getAudioDeviceManager()->addAudioDeviceType (std::move (type));
        // The chain learns of the new type by scanning, so the scan has to follow the adding.
        chain().devices.scanDevices();
        // A failure here leaves this helper but not the test that called it.
        ASSERT_TRUE (chain().devices.isAsioPresent());
    }

    std::unique_ptr<HttpChain> http;
    // Not owned: the device manager holds the type once it is added. Null means the test added
    // none.
    juce::AudioIODeviceType* dsdDeviceType = nullptr;
};

// Replies are JSON, so the quotes are part of the body compared.
const std::string kSuccess = "\"SUCCESS\"";
const std::string kStale = "\"Options Stale\"";
} // namespace

// Follows one chain through a refused write, a read, an accepted write and a second read, then
// drops the settings object to see what the file kept.
TEST_F (OptionsRequestsTest, WritingIsRefusedUntilThePageHasReadTheOptionsAndTheReplyHoldsEveryOption)
{
    start();
    // Set directly, past the page's route, and different from kDefaults, so the reply below can be
    // told from one that merely lists defaults.
    settings().setUserMaxDownloads (3);
    settings().setDsdGain (4.7f);
    settings().setHighestStreamQualityLevel ("HI_RES");
    settings().setUpSample (true);
    settings().setRemoteEnabled (false);

    const auto refused = setOptions ({ { "maxDownloads", "9" } });
    EXPECT_EQ (refused.status, 400);
    EXPECT_EQ (refused.body, kStale);
    EXPECT_EQ (settings().getUserMaxDownloads(), 3);

    // The whole text is compared, which pins the JSON types as well: checkForUpdates is a boolean
    // while upSample is a number. The gain of 4.7 is reported as the whole number 4, and the one
    // stored Tidal quality fills both tidalQuality and tidalHighestQuality.
    EXPECT_EQ (getOptions().serialize(),
               "{\"addToITunes\":false,\"adec\":0,\"bypassMode\":0,\"checkForUpdates\":true,"
               "\"createITunesPlaylist\":false,\"dsdEnabled\":0,\"dsdFilterEnabled\":0,\"dsdGain\":4,"
               "\"featureDOPEnabled\":0,\"featureDownloadEnabled\":1,\"featureDsdEnabled\":0,\"featureEQEnabled\":0,"
               "\"featureRemoteEnabled\":1,\"maxDownloads\":3,\"qobuzQuality\":\"HI_RES_192\",\"remoteAutoConnect\":0,\"remoteEnabled\":0,"
               "\"retryCount\":4,\"retryTime\":4,\"scanLevel\":0,\"showQobuzInfo\":1,\"showTidalInfo\":1,"
               "\"tidalHighestQuality\":\"HI_RES\",\"tidalQuality\":\"HI_RES\",\"upSample\":1,\"version\":\"4.3.510\"}");

    const auto written = setOptions ({ { "maxDownloads", "9" }, { "tidalQuality", "HIGH" }, { "dsdGain", "-2.5" } });
    EXPECT_EQ (written.status, 200);
    EXPECT_EQ (written.body, kSuccess);

    const auto read = getOptions();
    EXPECT_EQ (read.at ("maxDownloads").as_integer(), 9);
    EXPECT_EQ (read.at ("tidalQuality").as_string(), "HIGH");
    EXPECT_EQ (read.at ("tidalHighestQuality").as_string(), "HIGH");
    // Cut toward zero for the page: -2.5 reads as -2, while the stored value keeps its fraction,
    // as the check after the restart shows.
    EXPECT_EQ (read.at ("dsdGain").as_integer(), -2);
    // The write did not name these two among its changes, but its base did: kDefaults carries
    // upSample=0 and remoteEnabled=1, which replace the values set at the start.
    EXPECT_EQ (read.at ("upSample").as_integer(), 0);
    EXPECT_EQ (read.at ("remoteEnabled").as_integer(), 1);

    // The options are in the settings file when the program starts again.
    http.reset();
    // Drops the values held in memory, so the next settings() call has to build the object anew
    // from the file. The chain is closed first so that it does not go on using the deleted
    // instance.
    CAppSettings::deleteInstance();
    EXPECT_EQ (settings().getUserMaxDownloads(), 9);
    EXPECT_EQ (settings().getHighestStreamQualityLevel(), "HIGH");
    EXPECT_FLOAT_EQ (settings().getDsdGain(), -2.5f);
    EXPECT_FALSE (settings().getUpSample());
    EXPECT_TRUE (settings().getRemoteEnabled());
}

TEST_F (OptionsRequestsTest, EachOptionIsStoredAsSentAndBadValuesAreRefusedOrCountAsNothing)
{
    start();
    // One read is enough for the whole table: each write below expects 200 without reading again.
    getOptions();

    // `read` fetches the value to compare after the write, either from the settings or from the
    // player's parameters; some changes appear in two rows to check both places.
    struct Case
    {
        Query changes;
        std::function<juce::var (OptionsRequestsTest&)> read;
        juce::var expected;
    };

    using T = OptionsRequestsTest;
    const auto maxDownloads = [] (T& t) { return juce::var (t.settings().getUserMaxDownloads()); };
    // The gains compared, 3.5, 6 and 0, are exact as float, so they still equal the expected
    // double after the cast. A gain such as 4.7 would not.
    const auto dsdGain = [] (T& t) { return juce::var ((double) t.settings().getDsdGain()); };
    const auto dsdGainParam = [] (T& t) { return juce::var ((double) t.param (kFpDsdGain)); };

    // Text counts by its leading number: "7 downloads" gives 7, and "soon" gives 0. Download
    // counts below 1 are raised to 1, whereas a retry count of -3 is stored as it is. For a
    // switch, a number other than 0, such as 2, means on. The gain "loud" counts as 0, which lies
    // in the range and so replaces the 6.
    const Case cases[] = {
        { { { "maxDownloads", "0" } }, maxDownloads, 1 },
        { { { "maxDownloads", "-3" } }, maxDownloads, 1 },
        { { { "maxDownloads", "7 downloads" } }, maxDownloads, 7 },
        { { { "retryCount", "-3" } }, [] (T& t) { return juce::var (t.settings().getUserRetryCount()); }, -3 },
        { { { "retryTime", "soon" } }, [] (T& t) { return juce::var (t.settings().getUserRetryTime()); }, 0 },
        { { { "checkForUpdates", "0" } }, [] (T& t) { return juce::var (t.settings().getUserCheckUpdate()); }, false },
        { { { "addToITunes", "2" } }, [] (T& t) { return juce::var (t.settings().getUserAddToITunes()); }, true },
        { { { "createITunesPlaylist", "1" } },
          [] (T& t) { return juce::var (t.settings().getUserCreateITunesPlaylist()); }, true },
        { { { "tidalQuality", "HI_RES" } },
          [] (T& t) { return juce::var (t.settings().getHighestStreamQualityLevel()); }, "HI_RES" },
        { { { "qobuzQuality", "MP3_320" } },
          [] (T& t) { return juce::var (t.settings().getQobuzStreamQualityLevel()); }, "MP3_320" },
        { { { "remoteEnabled", "0" } }, [] (T& t) { return juce::var (t.settings().getRemoteEnabled()); }, false },
        { { { "showTidalInfo", "0" } }, [] (T& t) { return juce::var (t.settings().getShowTidalInfoEnabled()); }, false },
        { { { "showQobuzInfo", "0" } }, [] (T& t) { return juce::var (t.settings().getShowQobuzInfoEnabled()); }, false },
        { { { "dsdFilterEnabled", "1" } }, [] (T& t) { return juce::var (t.settings().getDsdFilterEnabled()); }, true },
        { { { "dsdFilterEnabled", "1" } }, [] (T& t) { return juce::var ((bool) t.param (kFpDsdFilter)); }, true },
        { { { "upSample", "1" } }, [] (T& t) { return juce::var (t.settings().getUpSample()); }, true },
        { { { "upSample", "1" } }, [] (T& t) { return juce::var ((bool) t.param (kFpUpSample)); }, true },
        { { { "dsdGain", "3.5" } }, dsdGain, 3.5 },
        { { { "dsdGain", "3.5" } }, dsdGainParam, 3.5 },
        { { { "dsdGain", "loud" } }, dsdGain, 0.0 },
        // Gains outside the player's DSD gain range leave the gain as it was.
        { { { "dsdGain", "40" } }, dsdGain, 6.0 },
        { { { "dsdGain", "40" } }, dsdGainParam, 6.0 },
        { { { "dsdGain", "-7" } }, dsdGain, 6.0 },
        { { { "dsdGain", "nan" } }, dsdGain, 6.0 },
        { { { "dsdGain", "inf" } }, dsdGain, 6.0 },
        // Without a device type that takes DSD, DSD output stays off, quietly.
        { { { "dsdEnabled", "2" } }, [] (T& t) { return juce::var (t.settings().getDsdEnabled()); }, false },
        { { { "dsdEnabled", "1" } }, [] (T& t) { return juce::var ((int) t.param (kFpDop)); }, 0 },
    };

    for (const auto& c : cases)
    {
        const auto what = setOptionsPath (kDefaults, c.changes);
        // Puts every option back to its default before each case, so no row depends on the one
        // before. The refused gains rely on it: the 6 they expect is the gain written here.
        ASSERT_EQ (setOptions ({}).status, 200) << what;
        const auto reply = setOptions (c.changes);
        EXPECT_EQ (reply.status, 200) << what;
        EXPECT_EQ (reply.body, kSuccess) << what;
        // The condition never holds, so this is a plain wait of 50 ms that gives the player's
        // parameters time to follow the reply.
        chain().waitFor ([] { return false; }, 50);
        EXPECT_EQ (c.read (*this), c.expected) << what;
    }
}

// A page that sends only the six options it must send changes nothing else:
// stored qualities, gains and switches are kept, not cleared.
TEST_F (OptionsRequestsTest, OptionsLeftOutKeepTheirStoredValues)
{
    start();
    getOptions();
    // Each value differs from its entry in kDefaults, so a later write that fell back to defaults
    // would show. Up-sampling and bypass are both on here: through this route, bypass does not
    // switch up-sampling off.
    ASSERT_EQ (setOptions ({ { "upSample", "1" }, { "dsdGain", "3" }, { "dsdFilterEnabled", "1" },
                             { "tidalQuality", "HI_RES" }, { "qobuzQuality", "MP3_320" }, { "remoteEnabled", "0" },
                             { "showTidalInfo", "0" }, { "bypassMode", "1" } })
                   .status,
               200);

    // The base holds just the six required options, and maxDownloads replaces one of them, so none
    // of the eight options stored above is in this request.
    const auto reply = setOptions ({ { "maxDownloads", "5" } }, kAlwaysSent);
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, kSuccess);

    EXPECT_EQ (settings().getUserMaxDownloads(), 5);
    EXPECT_TRUE (settings().getUpSample());
    // The player's parameters are checked beside the settings, since a kept setting would not show
    // that the player still runs with it.
    EXPECT_TRUE ((bool) param (kFpUpSample));
    EXPECT_FLOAT_EQ (settings().getDsdGain(), 3.0f);
    EXPECT_DOUBLE_EQ ((double) param (kFpDsdGain), 3.0);
    EXPECT_TRUE (settings().getDsdFilterEnabled());
    EXPECT_EQ (settings().getHighestStreamQualityLevel(), "HI_RES");
    EXPECT_EQ (settings().getQobuzStreamQualityLevel(), "MP3_320");
    EXPECT_FALSE (settings().getRemoteEnabled());
    EXPECT_FALSE (settings().getShowTidalInfoEnabled());
    EXPECT_TRUE (settings().getBypassMode());
    EXPECT_TRUE ((bool) param (kFpBypassMode));
}

TEST_F (OptionsRequestsTest, BypassFollowsTheDeviceVolumeAndTheDirectDecodingFlag)
{
    start();
    getOptions();

    ASSERT_EQ (setOptions ({ { "bypassMode", "1" } }).status, 200);
    EXPECT_TRUE (settings().getBypassMode());
    EXPECT_TRUE ((bool) param (kFpBypassMode));

    // The device volume needs the processing: bypass goes off whatever the page says.
    settings().setDeviceVolume (true);
    ASSERT_EQ (setOptions ({ { "bypassMode", "1" } }).status, 200);
    EXPECT_FALSE (settings().getBypassMode());
    EXPECT_FALSE ((bool) param (kFpBypassMode));
    // Put back, or it would go on forcing bypass off in the writes that follow.
    settings().setDeviceVolume (false);

    // Direct decoding turns bypass on and up-sampling off, and sends the page to
    // the settings page; the same through the output-mode switches route.
    ASSERT_EQ (setOptions ({ { "upSample", "1" }, { "bypassMode", "0" } }).status, 200);
    // Without up-sampling on at this point, finding it off after the next request would prove
    // nothing.
    ASSERT_TRUE (settings().getUpSample());
    // Clears the page, so that "settings" found at the end can come only from the request below.
    chain().manager->setNavigation ({}, {});

    // The request itself asks for upsample=1; the direct decoding flag, mqa=1, wins over it.
    http->get ("/settings/values?mqa=1&upsample=1&dsp=0");
    EXPECT_TRUE (settings().getBypassMode());
    EXPECT_TRUE ((bool) param (kFpBypassMode));
    EXPECT_FALSE (settings().getUpSample());
    EXPECT_FALSE ((bool) param (kFpUpSample));
    EXPECT_TRUE ((bool) param (kFpPassThrough));
    EXPECT_EQ (chain().manager->getNavigationPage(), "settings");
}

// With a device type that carries DSD over PCM (the exclusive ALSA type): native
// DSD is refused with a message box (answered here; a headless run answers it
// from its environment), packed DSD is stored and turns bypass on; the devices
// report ends with that type's entry.
TEST_F (OptionsRequestsTest, NativeDsdIsRefusedWithAMessageAndPackedDsdIsStored)
{
    start();
    addDsdDeviceType();
    std::vector<Prompts::Request> boxes;
    // Already in place for getOptions(), so a box raised that early would be recorded too and
    // break the count of one below.
    Prompts::setHandler ([&boxes] (const Prompts::Request& request)
                         {
                             boxes.push_back (request);
                             return Prompts::Answer::yes;
                         });
    getOptions();

    // The box is the user's to close: the request is answered while it is open.
    auto pending = http->getLater (setOptionsPath (kDefaults, { { "dsdEnabled", "1" }, { "maxDownloads", "6" } }));
    bool answeredWhileOpen = false;
    Prompts::setHandler ([&] (const Prompts::Request& request) {
        boxes.push_back (request);
        // If the request waited for the box to close, the reply could not arrive while this
        // handler runs: the wait would end after 10 seconds with the flag still false.
        answeredWhileOpen = pending.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
        return Prompts::Answer::yes;
    });
    ASSERT_TRUE (chain().waitFor ([&] { return ! boxes.empty(); }, TestEnvironment::kHangBoundMs));
    EXPECT_TRUE (answeredWhileOpen);
    const auto refused = pending.get();
    EXPECT_EQ (refused.status, 400);
    EXPECT_EQ (refused.body, kStale);
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].title, "Native DSD is currently not available.");
    EXPECT_EQ (boxes[0].text, "Support coming in a future update.");
    EXPECT_FALSE (settings().getDsdEnabled());
    EXPECT_EQ ((int) param (kFpDop), 0);
    // The 400 does not undo the rest of the request: the download count sent with the refused DSD
    // mode is stored.
    EXPECT_EQ (settings().getUserMaxDownloads(), 6);
    EXPECT_EQ (chain().manager->getNavigationPage(), "settings");

    // Accepted without another read, although the write before it was answered as stale. Bypass is
    // sent as 0 and still ends up on.
    const auto packed = setOptions ({ { "dsdEnabled", "2" }, { "bypassMode", "0" } });
    EXPECT_EQ (packed.status, 200);
    EXPECT_EQ (boxes.size(), 1u);
    EXPECT_TRUE (settings().getDsdEnabled());
    EXPECT_EQ ((int) param (kFpDop), 2);
    EXPECT_TRUE (settings().getBypassMode());
    // The page reads DSD back as on or off, not as the mode it sent: 2 was written, 1 is reported,
    // and the 2 remains in the player's parameter.
    EXPECT_EQ (getOptions().at ("dsdEnabled").as_integer(), 1);

    // The report is an array: first the list of devices, then an object whose currentDevice is an
    // index into that list. It is 0 here, the virtual device, so the added type's entry is not the
    // one in use and shows a rate and buffer size of 0.
    const auto report = http->get ("/getDevices").json();
    const auto& devices = report.at (0).as_array();
    ASSERT_EQ (devices.size(), 2u);
    EXPECT_EQ (devices.at (0).at ("deviceName").as_string(), "Virtual Output-Virtual Output");
    const auto& dsd = devices.at (1);
    EXPECT_EQ (dsd.at ("deviceName").as_string(), "ALSA (Exclusive Mode)-Virtual Output");
    EXPECT_EQ (dsd.at ("deviceType").as_string(), "Virtual Output");
    EXPECT_EQ (dsd.at ("availableOutputs").serialize(), "[\"Output\"]");
    EXPECT_EQ (dsd.at ("availableSampleRates").serialize(), "[44100,48000,88200,96000]");
    EXPECT_EQ (dsd.at ("currentSampleRate").as_integer(), 0);
    EXPECT_EQ (dsd.at ("currentBufferSize").as_integer(), 0);
    EXPECT_EQ (report.at (1).at ("currentDevice").as_integer(), 0);
}

// No options are read first, so the rule that guards /setOptions does not hold for this route. The
// body is an empty JSON string, two quote characters, not an empty body.
TEST_F (OptionsRequestsTest, SubscriptionInfoIsAnsweredWithTheEmptyString)
{
    start();
    const auto reply = http->get ("/setSubscriptionsInfo?hq=1&ID=7&subID=abc&canStream=true&lossless=1");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "\"\"");
}
