// Keeps the equaliser's values in the settings store, so that a restart (or a
// crash) finds the bands as the user left them, not as their preset had them.
#pragma once

#include <juce_events/juce_events.h>

class KWMEQAudioProcessor;

// Message thread only. The equaliser outlives the link.
class EqualiserSettingsLink : private juce::ChangeListener
{
public:
    // Stores the equaliser's values whenever they change from now on.
    explicit EqualiserSettingsLink (KWMEQAudioProcessor& equaliser);
    ~EqualiserSettingsLink() override;

    // Takes the stored values into the equaliser. False, and nothing changed,
    // when none are stored or they are not a whole equaliser's.
    bool restore();
    void store();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { store(); }

    KWMEQAudioProcessor& equaliser;

    JUCE_DECLARE_NON_COPYABLE (EqualiserSettingsLink)
};
