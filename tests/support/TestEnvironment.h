// Per-process test environment: HOME, XDG_CONFIG_HOME and XDG_CONFIG_DIRS point
// at a temporary folder, so no test reads or writes the real user's files.
#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace TestEnvironment
{
// Called by the test main before and after the suites.
void install();
void remove();

// The temporary home folder of this test process.
juce::File home();

// The temporary folder that stands in for the all-users configuration folder.
juce::File commonConfig();

// Deletes the settings store and every file under the temporary home.
void resetUserFiles();

// How long a test waits for something the program does before it calls it a
// hang: a bound for a fault only, with room for a sanitizer build on a loaded
// machine of two cores (where a request that takes 50 ms alone took over 30 s).
constexpr int kHangBoundMs = 120000;

// Runs the message loop until `done` returns true or `timeoutMs` passes;
// returns whether `done` became true.
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs);

// Runs the message loop until every message posted before the call has been
// handled (changes of values and parameters, asynchronous updates); false when
// that took longer than `timeoutMs`.
bool runMessagesPostedSoFar (int timeoutMs);
} // namespace TestEnvironment
