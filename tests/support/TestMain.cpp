// Test entry point: a temporary home, the JUCE message manager on this thread,
// then every GoogleTest suite of the program.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <execinfo.h>
#include <unistd.h>

namespace juce
{
// The framework's entry of the web view's browser-engine process.
int juce_gtkWebkitMain (int argc, const char* argv[]);
} // namespace juce

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANE_SANITIZER_BUILD 1
#endif
#endif

#ifndef ORVANE_SANITIZER_BUILD
// A test program that crashes prints where, so that a crash seen once in a run
// elsewhere can be followed (the sanitizer builds print their own reports).
void reportCrash (int signalNumber)
{
    static const char header[] = "\n*** crashed: the stack of the crashing thread follows\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, header, sizeof (header) - 1);
    void* frames[64];
    ::backtrace_symbols_fd (frames, ::backtrace (frames, 64), STDERR_FILENO);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

void installCrashReport()
{
    // The first backtrace loads the unwinder, which allocates: done here, a crash
    // inside the allocator can still be reported instead of hanging the handler.
    void* warmUp[1];
    ::backtrace (warmUp, 1);

    // Its own stack, so that a stack overflow is reported too.
    static char alternateStack[64 * 1024];
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof (alternateStack);
    ::sigaltstack (&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = reportCrash;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (const int signalNumber : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        ::sigaction (signalNumber, &action, nullptr);
}
#else
void installCrashReport() {}
#endif
} // namespace

int main (int argc, char** argv)
{
    // A test that shows a web view starts this program again as the view's
    // engine process.
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce::juce_gtkWebkitMain (argc, const_cast<const char**> (argv));

    installCrashReport();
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
