// The headphone editor.
#include "processors/KavelVYKEAudioProcessorEditor.h"

#include "processors/KavelVYKEAudioProcessor.h"
#include "processors/KavelVYKEPanelComponent.h"

// Hosts one headphone panel on a black ground: the constructor attaches to the parameter set and
// sets a first size, and showPanel then builds the panel, binds it and takes over its size.
KavelVYKEAudioProcessorEditor::KavelVYKEAudioProcessorEditor (KavelVYKEAudioProcessor* processor)
    : CKavelProcessorEditor (processor),
      params (processor->getParamSet())
{
    attachToParamSet();
    setSize (450, 450);
}

KavelVYKEAudioProcessorEditor::~KavelVYKEAudioProcessorEditor()
{
    panel.reset();
}

bool KavelVYKEAudioProcessorEditor::showPanel (int panelNumber)
{
    // The old panel leaves the parameters before a new one follows them.
    panel.reset();
    currentPanel = panelNumber;
    panel = std::make_unique<KavelVYKEPanelComponent>();
    addAndMakeVisible (*panel);
    panel->setup (this, params);
    setSize (panel->getWidth(), panel->getHeight());
    return true;
}

void KavelVYKEAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}
