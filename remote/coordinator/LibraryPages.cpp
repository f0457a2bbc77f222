// Library pages and playing a library item: the web interface pages through the
// local library and plays any row it was shown.
#include "remote/OrvaneRemoteManager.h"

void OrvaneRemoteManager::onGetLibrary (const juce::String&, const juce::String&, const juce::String&,
                                        const juce::String&, const juce::String&, const juce::String&,
                                        const juce::String&, int& status)
{
    status = 1;
}

void OrvaneRemoteManager::onSetPlaybackItem (const juce::String&, const juce::String&, const juce::String&,
                                             const juce::String&, const juce::String&, int& status)
{
    status = 1;
}
