// The equaliser and headphone preset requests through HTTP on a running chain:
// selecting a preset, band values posted by a client, the state and list routes,
// the preset replies with and without the factory preset file.
#include "tests/remote/CoordinatorHttpSupport.h"

#include "app/CAppSettings.h"
#include "processors/EQPresets.h"
#include "processors/KWMEQAudioProcessor.h"
#include "remote/coordinator/ProcessorParams.h"
#include "tests/processors/ProcessorTestSupport.h"

using namespace CoordinatorTest;
using web::json::value;

namespace
{
constexpr int kPresetCount = 5;

class EqualiserRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override { TestEnvironment::resetUserFiles(); }

    void TearDown() override
    {
        http.reset();
        TestEnvironment::resetUserFiles();
    }

    // The factory presets "Preset 1" .. "Preset 5" (ids 0 to 4), each with band
    // values of its own, then the chain.
    void startWithPresets()
    {
        const auto folder = EQPresets::getFactoryFolder();
        folder.createDirectory();

        for (int i = 1; i <= kPresetCount; ++i)
        {
            auto set = ProcessorTest::distinctEqualiserSet ("Preset " + juce::String (i), i);
            const auto name = "MenuPreset" + juce::String (i).paddedLeft ('0', 2) + ".eqp";
            ASSERT_TRUE (EQPresets::writePresetFile (*set, folder.getChildFile (name)));
        }

        ASSERT_TRUE (eqPresetFileExists());
        start();
        ASSERT_EQ (eq().getNumPresets(), kPresetCount);
    }

    void start() { http = std::make_unique<HttpChain>(); }

    Chain& chain() { return **http; }
    KWMEQAudioProcessor& eq() { return *chain().manager->getEqualiser(); }
    juce::var param (int id) { return readParam (&eq(), id); }

    // Band values of the live equaliser, ids 1 to 20.
    std::vector<double> liveBands()
    {
        std::vector<double> values;

        for (int id = kEQParamFirstBand; id <= kEQParamLastBand; ++id)
            values.push_back ((double) param (id));

        return values;
    }

    std::vector<double> presetBands (int slot)
    {
        std::vector<double> values;

        for (int id = kEQParamFirstBand; id <= kEQParamLastBand; ++id)
            values.push_back ((double) eq().getPreset (slot)->getParamValue ((unsigned int) id)->getValueFromAnyThread());

        return values;
    }

    void settle() { chain().waitFor ([] { return false; }, 300); }

    // Hands a preset record to the equaliser listener on a thread of its own, as
    // the server does with a posted one, and waits until its writes are published.
    void postPreset (const EqualizerPresetParams& preset)
    {
        chain().request ([this, preset] { static_cast<IOrvaneEqualizerServiceListener&> (chain().listener()).setPresetParams (preset); });
        settle();
    }

    static EqualizerPresetParams record (int id, const std::vector<double>& bands)
    {
        EqualizerPresetParams preset;
        preset.id = id;
        preset.name = "From the phone";

        for (int band = 0; band < 4; ++band)
        {
            const auto* v = &bands[(size_t) (5 * band)];
            preset.paramset.push_back ({ v[0], v[1], v[2], v[3], (int) v[4] });
        }

        return preset;
    }

    std::unique_ptr<HttpChain> http;
};
} // namespace

TEST_F (EqualiserRequestsTest, SetEqSelectsAPresetInRangeAndSwitchesOnAndOtherIndicesChangeNothing)
{
    startWithPresets();
    auto* settings = CAppSettings::getInstance();
    ASSERT_TRUE ((bool) param (kEQParamBypass));

    struct Case
    {
        const char* query;
        bool enabled;        // kEQEnabled afterwards
        int preset;          // kEQPreset and "Preset" afterwards
        int bandsOf;         // whose band values the equaliser holds (-1: as before)
    };

    const Case cases[] = {
        { "enable=1&preset=3", true, 3, 3 },
        { "enable=1&preset=16", true, 3, -1 },
        { "enable=0&preset=-1", true, 3, -1 },
        { "enable=yes&preset=1", false, 1, 1 },      // not the integer 1: off
        { "enable=1&preset=x", true, 0, 0 },         // not a number: preset 0
        { "enable=1&preset=9", true, 0, -1 },        // past the list: only the setting
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        const auto before = liveBands();
        const auto reply = http->get (std::string ("/setEQ?") + c.query);
        EXPECT_EQ (reply.status, 200);
        EXPECT_EQ (reply.body, "\"SUCCESS\"");
        settle();

        EXPECT_EQ (settings->getEQEnabled(), c.enabled);
        EXPECT_EQ (settings->getEQPreset(), c.preset);
        EXPECT_EQ ((int) param (kEQParamPreset), c.preset);
        EXPECT_EQ ((bool) param (kEQParamBypass), ! c.enabled);
        EXPECT_EQ (liveBands(), c.bandsOf < 0 ? before : presetBands (c.bandsOf));
    }
}

TEST_F (EqualiserRequestsTest, PostedRecordOfTheCurrentPresetSetsBandsAndAnotherIdOnlySelects)
{
    startWithPresets();
    ASSERT_EQ (http->get ("/setEQ?enable=1&preset=1").status, 200);
    settle();
    ASSERT_EQ (liveBands(), presetBands (1));

    // The current preset's id: the record's band values become the live ones.
    auto wanted = presetBands (1);
    wanted[1] = 1234.0;       // band 1 frequency
    wanted[17] = -2.5;        // band 4 boost
    postPreset (record (1, wanted));
    EXPECT_EQ (liveBands(), wanted);
    EXPECT_EQ ((int) param (kEQParamPreset), 1);

    // Another id: that preset is loaded, the record's bands are not used.
    postPreset (record (2, presetBands (4)));
    EXPECT_TRUE (chain().waitFor ([&] { return liveBands() == presetBands (2); })) << "preset 2 not loaded";
    EXPECT_EQ ((int) param (kEQParamPreset), 2);
    EXPECT_EQ (CAppSettings::getInstance()->getEQPreset(), 2);

    // An id of 16 or more changes nothing.
    const auto before = liveBands();
    postPreset (record (16, presetBands (4)));
    EXPECT_EQ (liveBands(), before);
    EXPECT_EQ ((int) param (kEQParamPreset), 2);
}

// A client learns from the state reply (on opening its page) and from every
// heartbeat (a change made elsewhere) whether the bands are still the preset's.
TEST_F (EqualiserRequestsTest, StateAndHeartbeatSayWhetherTheBandsWereEditedSinceThePreset)
{
    startWithPresets();
    const auto reported = [this]
    {
        const auto state = http->get ("/getEQ").json();
        const auto beat = http->get ("/getHeartbeat").json();
        return std::make_pair (state.at ("edited").as_bool(), beat.at ("eq").at ("edited").as_bool());
    };
    const auto bothSay = [] (bool edited) { return std::make_pair (edited, edited); };

    ASSERT_EQ (http->get ("/setEQ?enable=1&preset=3").status, 200);
    settle();
    EXPECT_EQ (reported(), bothSay (false)) << "just chosen";

    auto changed = presetBands (3);
    changed[7] -= 4.5;   // band 2 boost
    postPreset (record (3, changed));
    EXPECT_EQ (reported(), bothSay (true)) << "a band changed by a phone";
    EXPECT_EQ (http->get ("/getEQ").json().at ("preset").as_integer(), 3);

    // Choosing the preset again restores its bands.
    ASSERT_EQ (http->get ("/setEQ?enable=1&preset=3").status, 200);
    settle();
    EXPECT_EQ (liveBands(), presetBands (3));
    EXPECT_EQ (reported(), bothSay (false)) << "chosen again";

    // The same values put back by hand are the preset again.
    postPreset (record (3, changed));
    ASSERT_EQ (reported(), bothSay (true));
    postPreset (record (3, presetBands (3)));
    EXPECT_EQ (reported(), bothSay (false)) << "the preset's values put back";
}

TEST_F (EqualiserRequestsTest, StateAndPresetRoutesPushOnlyWhileARemoteIsConnected)
{
    startWithPresets();
    const auto equaliserSection = [this]
    {
        http->get ("/status");   // what the start pushed
        const auto reply = http->get ("/status");
        const auto document = reply.json();
        return document.has_field ("equalizer") ? document.at ("equalizer") : value::object();
    };

    ASSERT_EQ (http->get ("/equalizer/state").status, 200);
    ASSERT_EQ (http->get ("/equalizer/getpreset").status, 200);
    const auto quiet = equaliserSection();
    EXPECT_FALSE (quiet.has_field ("enabled")) << quiet.serialize();
    EXPECT_FALSE (quiet.has_field ("preset")) << quiet.serialize();

    chain().manager->setConnected (true);
    ASSERT_EQ (http->get ("/equalizer/state").status, 200);
    EXPECT_TRUE (http->waitForStatus ([] (const value& document)
                                      { return document.at ("equalizer").at ("enabled").as_bool() == false; }));

    // The list holds every named preset with its bands, then the current preset.
    ASSERT_EQ (http->get ("/setEQ?enable=0&preset=1").status, 200);
    ASSERT_EQ (http->get ("/equalizer/list").status, 200);
    auto listed = false, current = false;
    EXPECT_TRUE (http->waitForStatus ([&] (const value& document)
                                      {
                                          const auto& section = document.at ("equalizer");

                                          if (section.has_field ("presetlist"))
                                              listed = section.at ("presetlist").size() == (size_t) kPresetCount;

                                          if (section.has_field ("preset"))
                                              current = section.at ("preset").at ("name").as_string() == "Preset 2";

                                          return listed && current;
                                      }))
        << listed << current;
}

TEST_F (EqualiserRequestsTest, PresetRepliesListEveryPresetAndReportTheStoredState)
{
    startWithPresets();
    CAppSettings::getInstance()->setEQPreset (2);

    const auto list = http->get ("/getEQPresetList");
    ASSERT_EQ (list.status, 200);
    EXPECT_EQ (list.json().serialize(), "[{\"id\":0,\"name\":\"Preset 1\"},{\"id\":1,\"name\":\"Preset 2\"},"
                                        "{\"id\":2,\"name\":\"Preset 3\"},{\"id\":3,\"name\":\"Preset 4\"},"
                                        "{\"id\":4,\"name\":\"Preset 5\"}]");

    const auto state = http->get ("/getEQ");
    ASSERT_EQ (state.status, 200);
    // The live bands are still the first preset's, not the stored preset's.
    EXPECT_EQ (state.json().serialize(), "{\"edited\":true,\"enable\":false,\"preset\":2,\"show\":1}");
}

TEST_F (EqualiserRequestsTest, WithoutTheFactoryPresetFileTheEqualiserStaysOff)
{
    auto* settings = CAppSettings::getInstance();
    settings->setEQEnabled (true);
    settings->setEQPreset (4);
    ASSERT_FALSE (eqPresetFileExists());
    start();

    const auto state = http->get ("/getEQ");
    ASSERT_EQ (state.status, 200);
    EXPECT_EQ (state.json().serialize(), "{\"edited\":false,\"enable\":true,\"preset\":4,\"show\":0}");

    const auto list = http->get ("/getEQPresetList");
    EXPECT_EQ (list.json().serialize(), "[]");

    for (const auto* query : { "/equalizer?enable=1", "/setEQ?enable=1&preset=3" })
    {
        SCOPED_TRACE (query);
        settings->setEQEnabled (true);
        ASSERT_EQ (http->get (query).status, 200);
        settle();
        EXPECT_FALSE (settings->getEQEnabled());
        EXPECT_TRUE ((bool) param (kEQParamBypass));
    }

    const auto before = liveBands();
    auto changed = before;
    changed[1] += 50.0;
    postPreset (record ((int) param (kEQParamPreset), changed));
    EXPECT_EQ (liveBands(), before);
}

// A fresh home with the presets the program ships, put in place as at start-up.
TEST_F (EqualiserRequestsTest, ShippedPresetsTurnTheFeatureOnAndSetEqSwitchesTheEqualiserOn)
{
    const auto shipped = juce::File (ORVANE_SOURCE_DIR).getChildFile ("resources/EQ Presets");
    ASSERT_EQ (EQPresets::installFactoryPresets (shipped, EQPresets::getFactoryFolder()), 16);
    start();
    ASSERT_EQ (eq().getNumPresets(), 16);

    const auto config = http->get ("/getAppConfig");
    ASSERT_EQ (config.status, 200);
    EXPECT_EQ (config.json().at ("features").at ("featureEQEnabled").as_integer(), 1);

    const auto list = http->get ("/getEQPresetList").json();
    ASSERT_EQ (list.size(), 16u);
    EXPECT_EQ (list.at (0).at ("name").as_string(), "Flat");
    EXPECT_EQ (list.at (15).at ("name").as_string(), "Custom");
    EXPECT_EQ (http->get ("/getEQ").json().serialize(), "{\"edited\":false,\"enable\":false,\"preset\":0,\"show\":1}");

    ASSERT_EQ (http->get ("/setEQ?enable=1&preset=1").body, "\"SUCCESS\"");
    settle();
    EXPECT_EQ (http->get ("/getEQ").json().serialize(), "{\"edited\":false,\"enable\":true,\"preset\":1,\"show\":1}");
    EXPECT_FALSE ((bool) param (kEQParamBypass));
    EXPECT_EQ (liveBands(), presetBands (1));
    EXPECT_NE (liveBands(), presetBands (0));
}

TEST_F (EqualiserRequestsTest, HeadphoneRequestsAnswerFixedValuesAndChangeNothing)
{
    auto* settings = CAppSettings::getInstance();
    start();

    const auto list = http->get ("/getHPPresetList");
    ASSERT_EQ (list.status, 200);
    EXPECT_EQ (list.json().serialize(), "[]");

    const auto set = http->get ("/setHP?enable=1&preset=1");
    EXPECT_EQ (set.status, 200);
    EXPECT_EQ (set.body, "\"SUCCESS\"");
    EXPECT_EQ (settings->getHPPreset(), 0);
    EXPECT_FALSE (settings->getEQEnabled());

    const auto state = http->get ("/getHP");
    ASSERT_EQ (state.status, 200);
    EXPECT_EQ (state.json().serialize(), "{\"enable\":false,\"preset\":0,\"show\":false}");

    // The headphone's switch is not the equaliser's.
    ASSERT_EQ (http->get ("/vyke?enable=1").status, 200);
    settle();
    EXPECT_FALSE (settings->getEQEnabled());
}
