// Test entry point: a temporary home, the JUCE message manager on this thread,
// then every GoogleTest suite of the program.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    TestEnvironment::install();
    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        TestEnvironment::remove();
    }
    return result;
}
