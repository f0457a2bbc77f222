// Opening addresses in the user's default browser, replaceable for tests.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Message thread only.
namespace Browser
{
// Opens the address; false when no browser could be started.
bool openInDefaultBrowser (const juce::URL& url);

// Replaces the browser for every later call (tests); empty restores it.
using Handler = std::function<bool (const juce::URL&)>;
void setHandler (Handler handler);
} // namespace Browser
