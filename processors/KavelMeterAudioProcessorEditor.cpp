// The output stage's editor and its panel switching.
#include "processors/KavelMeterAudioProcessorEditor.h"

#include "processors/KavelMeterAudioProcessor.h"
#include "processors/KavelMeterPanels.h"

KavelMeterAudioProcessorEditor::KavelMeterAudioProcessorEditor (KavelMeterAudioProcessor& processor)
    : CKavelProcessorEditor (&processor),
      meterProcessor (processor),
      params (processor.getParamSet())
{
    setSize (390, 100);
    panel0 = std::make_unique<KavelMeterPanelComponent>();
    adopt (*panel0);
    processor.setUp();
}

KavelMeterAudioProcessorEditor::~KavelMeterAudioProcessorEditor()
{
    // The panels were handed this editor and the processor in adopt, so they go while the editor
    // is still whole.
    panel0.reset();
    panel1.reset();
    panel2.reset();
}

void KavelMeterAudioProcessorEditor::adopt (juce::Component& panel)
{
    addAndMakeVisible (panel);

    // The panel stays owned by its unique_ptr; the parent component merely shows it. A component
    // of another type would be shown without being connected to the processor.
    if (auto* meterPanel = dynamic_cast<KavelMeterPanelBase*> (&panel))
        meterPanel->setUp (this, &meterProcessor, params);
}

juce::Component* KavelMeterAudioProcessorEditor::getPanel() const noexcept
{
    // At most one pointer is set at a time, so the order of the tests does not matter. Null means
    // that showPanel was given an unknown id.
    if (panel0 != nullptr)
        return panel0.get();

    if (panel2 != nullptr)
        return panel2.get();

    return panel1.get();
}

bool KavelMeterAudioProcessorEditor::showPanel (int id)
{
    // The old panel goes before the id is examined, so pointers from getPanel are invalid after
    // every call, even one that fails. currentPanelId then keeps its earlier value.
    panel0.reset();
    panel2.reset();
    panel1.reset();

    switch (id)
    {
        case 0:
            currentPanelId = 0;
            panel0 = std::make_unique<KavelMeterPanelComponent>();
            adopt (*panel0);
            setSize (390, 110);
            return true;

        case 1:
            currentPanelId = 1;
            // Ids and member names do not run in step: id 1 uses panel2 and id 3 uses panel1.
            panel2 = std::make_unique<KavelMeterPanelComponent2>();
            adopt (*panel2);
            setSize (198, 505);
            return true;

        case 3:
            currentPanelId = 3;
            panel1 = std::make_unique<KavelMeterPanelComponent1>();
            adopt (*panel1);
            setSize (198, 505);
            return true;

        default:
            return false;
    }
}
