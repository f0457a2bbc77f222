// The equaliser's values kept in the settings store.
#include "processors/EqualiserSettingsLink.h"

#include "app/CAppSettings.h"
#include "engine/CParamSet.h"
#include "processors/KWMEQAudioProcessor.h"

EqualiserSettingsLink::EqualiserSettingsLink (KWMEQAudioProcessor& eq)
    : equaliser (eq)
{
    equaliser.addChangeListener (this);
}

EqualiserSettingsLink::~EqualiserSettingsLink()
{
    // The equaliser must outlive this link, which uses it here for the last time.
    equaliser.removeChangeListener (this);
}

bool EqualiserSettingsLink::restore()
{
    // Without a stored state the equaliser is left alone and the result is false, as it is when
    // the equaliser rejects the text.
    const auto xml = CAppSettings::getInstance()->getEqualizerState();
    return xml != nullptr
        && equaliser.applyParamSetText (xml->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()));
}

void EqualiserSettingsLink::store()
{
    // The stored state is replaced only when the set was written and its text parses as XML;
    // otherwise the earlier state stays.
    juce::String text;

    if (auto* set = equaliser.getParamSet(); set != nullptr && set->writeXml (text).ok())
        if (const auto xml = juce::parseXML (text))
            CAppSettings::getInstance()->setEqualizerState (xml.get());
}
