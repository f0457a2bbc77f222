/*
 * Drives a TestProcessor through its parameter, one-time setup and state calls, and checks what
 * comes back. The fixture gives each test a new processor with three parameters, at indexes 0 to
 * 2, and a log that collects its notifications. Notifications arrive through the message loop, so
 * a test has to run that loop before it looks at the log.
 */
#include "engine/CKavelProcessor.h"

#include "TestProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace EngineTest;

namespace
{
class Processor : public ::testing::Test
{
protected:
    // Must be declared before the processor, which is built with it; members are destroyed in
    // reverse order, so the log also outlives the processor.
    NotificationLog log;
    TestProcessor processor { log };
};
} // namespace

TEST_F (Processor, CreateParametersBuildsAListenedSetNamedAfterTheProcessor)
{
    auto* set = processor.getParamSet();
    ASSERT_NE (set, nullptr);
    EXPECT_EQ (set->getProcessorName(), "Test Processor");
    EXPECT_EQ (set->getProcessor(), &processor);
    EXPECT_EQ (processor.getNumParameters(), 3);
    EXPECT_EQ (set->getParamValue (1)->getMinimum(), -144.0);
    EXPECT_FALSE (processor.isBypassed());
    EXPECT_FALSE (processor.isSetupDone());
}

TEST_F (Processor, QueriesAnswerWithTheParametersOwnValuesNotNormalised)
{
    processor.getParamSet()->getParamValue (0)->setValue (6);
    EXPECT_EQ (processor.getParameter (0), 6.0f);
    EXPECT_EQ (processor.getParameterText (0), "6");
    EXPECT_EQ (processor.getParameterText (2), "Flat");
    EXPECT_EQ (processor.getParameterName (1), "Gain");

    // 77, -1 and 3 all lie outside the valid indexes 0 to 2 and must give 0 or an empty text.
    EXPECT_EQ (processor.getParameter (77), 0.0f);
    EXPECT_EQ (processor.getParameterText (77), "");
    EXPECT_EQ (processor.getParameterName (-1), "");
    EXPECT_EQ (processor.getParameterName (3), "");
}

TEST_F (Processor, SetParameterTurnsTheValueIntoADoubleAndNotifiesOnce)
{
    // The condition is never true, so the loop runs for its full time and delivers anything still
    // queued from construction before the log is cleared.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 40);
    log.clear();

    processor.setParameter (0, 2.0f);
    const auto v = processor.getParamSet()->getParamValue (0)->getValue();
    // equalsWithSameType also compares the type, so a stored float or int 2 would fail.
    EXPECT_TRUE (v.equalsWithSameType (2.0));

    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return ! log.empty(); }, 20000));
    // Leaves time for a second notification to arrive; without this wait the size check could pass
    // too early.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 60);
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].id, 0);
    EXPECT_TRUE (log[0].value.equalsWithSameType (2.0));
}

TEST_F (Processor, TheOneTimeSetUpRunsOnce)
{
    processor.setUpOnce();
    processor.setUpOnce();
    EXPECT_EQ (processor.setUpRuns, 1);
    EXPECT_TRUE (processor.isSetupDone());
}

TEST_F (Processor, StateBlobsRestoreTheSetAndABadBlobKeepsIt)
{
    auto* set = processor.getParamSet();
    set->getParamValue (0)->setValue (1);
    set->getParamValue (1)->setValue (-6.5);
    set->getParamValue (2)->setValue ("Rock & Roll");

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // A second processor with its own log starts from its own values, so the values checked below
    // must come from the blob.
    NotificationLog otherLog;
    TestProcessor restored (otherLog);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.lastRestore.code, 0);
    EXPECT_EQ ((int) restored.getParamSet()->getParamValue (0)->getValue(), 1);
    EXPECT_EQ ((double) restored.getParamSet()->getParamValue (1)->getValue(), -6.5);
    EXPECT_EQ (restored.getParamSet()->getParamValue (2)->getValue().toString(), "Rock & Roll");

    const char garbage[] = "not a state blob";
    // sizeof includes the closing zero, so 17 bytes are passed. The restore must report code 3 and
    // leave the earlier values in place.
    restored.setStateInformation (garbage, (int) sizeof (garbage));
    EXPECT_EQ (restored.lastRestore.code, 3);
    EXPECT_EQ (restored.getNumParameters(), 3);
    EXPECT_EQ ((int) restored.getParamSet()->getParamValue (0)->getValue(), 1);
}
