/*
 * Checks how changes to a CParamSet's values reach its listener through the message loop: when
 * they arrive, how many and in what order. The ListenedSet fixture fills a set, starts listening
 * and logs deliveries; the processor and editor tests build their own objects around the same kind
 * of log. A test writes from its own thread, a second thread or a bound juce::Value, then runs the
 * loop before judging the log. Delivery is asynchronous, so waitForCount proves an arrival and
 * settle gives surplus or unwanted ones time to show.
 */
#include "engine/CParamSet.h"

#include "TestProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

using namespace EngineTest;

namespace
{
constexpr int kWaitMs = 20000;

// Runs the message loop long enough for any pending notification to arrive.
void settle()
{
    // The condition never holds, so the loop uses its full 60 ms; silence can only be tested by
    // waiting a fixed time.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 60);
}

// Stops as soon as the log holds at least count entries, so a surplus one may still be on its way.
// Tests that need an exact number call settle before comparing the size.
bool waitForCount (const NotificationLog& log, size_t count)
{
    return TestEnvironment::runMessageLoopUntil ([&] { return log.size() >= count; }, kWaitMs);
}

class ListenedSet : public ::testing::Test
{
protected:
    ListenedSet()
    {
        set.addValuesFromTable (kTestParams, CParamSet::TableRange::with);
        set.listenToValues();
    }

    // Declaration order matters: the set is destroyed first, then the listener it points to, then
    // the log the listener writes into.
    NotificationLog log;
    TestListener listener { log };
    CParamSet set { &listener };
};
} // namespace

TEST_F (ListenedSet, ChangesArriveOnTheMessageLoopCoalescedToTheLatestValue)
{
    set.getParamValue (1)->setValue (1.5);
    set.getParamValue (1)->setValue (-3.0);
    EXPECT_TRUE (log.empty()); // nothing is delivered before the loop runs

    ASSERT_TRUE (waitForCount (log, 1));
    settle();
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].who, "listener");
    EXPECT_EQ (log[0].id, 1);
    EXPECT_TRUE (log[0].value.equalsWithSameType (-3.0));
}

TEST_F (ListenedSet, TheSameValueAndKindIsSilentButAnotherKindNotifies)
{
    set.getParamValue (1)->setValue (1.0);
    ASSERT_TRUE (waitForCount (log, 1));
    log.clear();

    set.getParamValue (1)->setValue (1.0);
    settle();
    EXPECT_TRUE (log.empty());

    // The int 1 equals the double 1.0 under juce::var's ordinary comparison, so this notifies only
    // if the kind is compared too.
    set.getParamValue (1)->setValue (1);
    ASSERT_TRUE (waitForCount (log, 1));
    EXPECT_TRUE (log[0].value.isInt());
}

TEST_F (ListenedSet, WritesOfAnotherThreadAreSeenAtOnceAndNotifiedOnceWithTheLastValue)
{
    auto* gain = set.getParamValue (1);

    std::thread writer ([gain] {
        gain->setValue (2.0);
        gain->setValue (4.0);
    });
    writer.join();

    // Readers of the parameter see the write before the message loop runs...
    EXPECT_TRUE (gain->getValueFromAnyThread().equalsWithSameType (4.0));
    EXPECT_TRUE (gain->getValue().equalsWithSameType (4.0));
    EXPECT_TRUE (log.empty());

    // ...and the message thread publishes it into the juce::Value, one notification.
    ASSERT_TRUE (waitForCount (log, 1));
    settle();
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].id, 1);
    EXPECT_TRUE (log[0].value.equalsWithSameType (4.0));
    EXPECT_TRUE (gain->getValueObject().getValue().equalsWithSameType (4.0));
}

TEST_F (ListenedSet, AWriteThroughABoundValueReachesTheMirror)
{
    juce::Value control;
    ASSERT_EQ (set.referToValue (0, control).code, 0);
    // The assignment goes through the shared juce::Value source and bypasses
    // CParamValue::setValue.
    control = 1;
    ASSERT_TRUE (waitForCount (log, 1));
    EXPECT_EQ (log[0].id, 0);
    EXPECT_TRUE (set.getParamValue (0)->getValueFromAnyThread().equalsWithSameType (1));
}

TEST_F (ListenedSet, OnlyTheFirstValueSharingASourceIsReported)
{
    // Value 2 now shares value 0's source.
    set.getParamValue (2)->getValueObject().referTo (set.getParamValue (0)->getValueObject());
    set.getParamValue (2)->setValue (1);

    ASSERT_TRUE (waitForCount (log, 1));
    settle();
    // The number of entries is left open; what counts is that a write made through value 2 never
    // shows up under id 2.
    for (auto& n : log)
        EXPECT_EQ (n.id, 0);
}

TEST (CParamSetNotification, TheProcessorHearsAChangeBeforeItsEditor)
{
    NotificationLog log;
    TestProcessor processor (log);
    {
        TestEditor editor (processor, log);
        EXPECT_EQ (processor.getParamSet()->getEditor(), &editor);

        processor.getParamSet()->getParamValue (0)->setValue (1);
        ASSERT_TRUE (waitForCount (log, 2));
        ASSERT_EQ (log.size(), 2u);
        EXPECT_EQ (log[0].who, "processor");
        EXPECT_EQ (log[1].who, "editor");
        EXPECT_EQ (log[1].id, 0);
    }

    // The destroyed editor detached itself; the processor alone hears the next change.
    EXPECT_EQ (processor.getParamSet()->getEditor(), nullptr);
    log.clear();
    processor.getParamSet()->getParamValue (2)->setValue ("Rock");
    ASSERT_TRUE (waitForCount (log, 1));
    settle();
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].who, "processor");
    EXPECT_EQ (log[0].id, 2);
}

TEST (CParamSetNotification, NoNotificationReachesADeletedOwner)
{
    NotificationLog log;
    juce::Value survivor;
    {
        TestProcessor processor (log);
        processor.getParamSet()->referToValue (0, survivor);
        // The loop does not run before the processor is destroyed, so this change is still pending
        // at that moment.
        processor.getParamSet()->getParamValue (0)->setValue (1);
    }

    survivor = 0; // the source outlives the set through this value
    settle();
    EXPECT_TRUE (log.empty());
}

TEST (CParamSetNotification, AWriteOfAnotherThreadIntoADeletedSetIsDropped)
{
    NotificationLog log;
    auto processor = std::make_unique<TestProcessor> (log);
    std::thread writer ([p = processor->getParamSet()->getParamValue (1)] { p->setValue (3.0); });
    writer.join();
    processor.reset();
    settle();
    EXPECT_TRUE (log.empty());
}

TEST_F (ListenedSet, ManyWritesOfOtherThreadsWhileTheLoopRunsEndWithTheLastValue)
{
    auto* mute = set.getParamValue (0);
    std::atomic<bool> writing { true };

    std::thread reader ([&] {
        while (writing)
            EXPECT_TRUE (mute->getValueFromAnyThread().isInt());
    });
    std::thread writer ([&] {
        for (int i = 1; i <= 3000; ++i)
        {
            mute->setValue (i);
            // A pause after each 100 writes, 30 in all, lets the message loop publish values in
            // between.
            if (i % 100 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        writing = false;
    });

    // An entry of 3000 ends the wait only once the writer has cleared its flag, which also lets
    // the reader thread finish.
    const bool settled = TestEnvironment::runMessageLoopUntil ([&] {
        return ! writing && ! log.empty() && log.back().value.equalsWithSameType (3000);
    }, 30000);
    writer.join();
    reader.join();

    EXPECT_TRUE (settled);
    EXPECT_TRUE (mute->getValueObject().getValue().equalsWithSameType (3000));
    for (auto& n : log)
        EXPECT_EQ (n.id, 0);
}
