// Test entry point: a temporary home, the JUCE message manager on this thread,
// then every GoogleTest suite of the program.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace juce
{
// The framework's entry of the web view's browser-engine process.
int juce_gtkWebkitMain (int argc, const char* argv[]);
} // namespace juce

int main (int argc, char** argv)
{
    // A test that shows a web view starts this program again as the view's
    // engine process.
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce::juce_gtkWebkitMain (argc, const_cast<const char**> (argv));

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
