// The equaliser and headphone preset requests: switching the equaliser on and
// off, its preset list and current preset, band values sent by a client, and
// the preset commands' JSON replies. The headphone processor is not part of the
// chain, so its requests answer fixed or stored values.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "processors/KWMEQAudioProcessor.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/SortedJson.h"

namespace
{
// Preset ids a client may select; the equaliser's menu holds at most this many.
constexpr int kMaxEqualiserPresets = 16;
constexpr int kBands = 4;

int textAsInt (const juce::String& text)
{
    return text.trim().getIntValue();
}

EqualizerBandParams bandOf (const CParamSet& set, int band)
{
    const auto value = [&set] (int id)
    {
        auto* param = set.getParamValue ((unsigned int) id);
        return param != nullptr ? param->getValueFromAnyThread() : juce::var();
    };

    EqualizerBandParams params;
    params.order = (double) value (equalizerBandParam (band, kEQFieldOrder));
    params.fband = (double) value (equalizerBandParam (band, kEQFieldFreq));
    params.bband = (double) value (equalizerBandParam (band, kEQFieldBoost));
    params.qband = (double) value (equalizerBandParam (band, kEQFieldQ));
    params.filter = (int) value (equalizerBandParam (band, kEQFieldFilter));
    return params;
}

EqualizerPresetParams presetRecord (const CParamSet& preset, int id)
{
    EqualizerPresetParams record;
    record.name = preset.getName().toStdString();
    record.id = id;

    for (int band = 0; band < kBands; ++band)
        record.paramset.push_back (bandOf (preset, band));

    return record;
}

// Writes a band value only when it differs from the live one.
void writeIfChanged (KWMEQAudioProcessor& eq, int id, const juce::var& wanted)
{
    const auto current = readParam (&eq, id);

    if (! current.isVoid() && current == wanted)
        return;

    writeParam (&eq, id, wanted);
}
} // namespace

//==============================================================================
void OrvaneRemoteManager::setEqualiserEnabled (bool& enabled)
{
    if (! eqPresetFileExists())
        enabled = false;

    CAppSettings::getInstance()->setEQEnabled (enabled);

    if (auto* eq = getEqualiser())
        writeParam (eq, kEQParamBypass, ! enabled);

    // Clients waiting on the status hear of it now, not once the value's own
    // notification has reached the message thread.
    if (auto server = getCoordinator())
        server->getEqualizerService()->setEnabled (enabled);
}

void OrvaneRemoteManager::setEqualiserPresetParams (const EqualizerPresetParams& preset)
{
    if (! eqPresetFileExists())
        return;

    auto* eq = getEqualiser();
    const auto id = preset.id;

    if (eq == nullptr || id >= kMaxEqualiserPresets)
        return;

    if (id >= 0 && id != readIntParam (eq, kEQParamPreset))
    {
        // The equaliser loads the preset itself; the record's bands are not used.
        writeParam (eq, kEQParamPreset, id);
        writeParam (eq, kEQParamPresetUpdate, 1);
        CAppSettings::getInstance()->setEQPreset (id);
        return;
    }

    // A record with fewer bands than the equaliser leaves the others as they are.
    const auto bands = juce::jmin (kBands, (int) preset.paramset.size());

    for (int band = 0; band < bands; ++band)
    {
        const auto& values = preset.paramset[(size_t) band];
        writeIfChanged (*eq, equalizerBandParam (band, kEQFieldOrder), values.order);
        writeIfChanged (*eq, equalizerBandParam (band, kEQFieldFreq), values.fband);
        writeIfChanged (*eq, equalizerBandParam (band, kEQFieldBoost), values.bband);
        writeIfChanged (*eq, equalizerBandParam (band, kEQFieldQ), values.qband);
        writeIfChanged (*eq, equalizerBandParam (band, kEQFieldFilter), values.filter);
    }
}

void OrvaneRemoteManager::requestEqualiserState()
{
    auto server = getCoordinator();
    auto* eq = getEqualiser();

    if (server != nullptr && connected && eq != nullptr)
        server->getEqualizerService()->setEnabled (! (bool) readParam (eq, kEQParamBypass));
}

void OrvaneRemoteManager::requestEqualiserPresetList()
{
    auto server = getCoordinator();
    auto* eq = getEqualiser();

    if (server == nullptr || eq == nullptr)
        return;

    std::vector<EqualizerPresetParams> list;

    for (int i = 0; i < eq->getNumPresets(); ++i)
        if (auto* preset = eq->getPreset (i); preset != nullptr && preset->getName().isNotEmpty())
            list.push_back (presetRecord (*preset, i));

    server->getEqualizerService()->setPresetList (list);
    requestEqualiserPreset();
}

void OrvaneRemoteManager::requestEqualiserPreset()
{
    auto server = getCoordinator();
    auto* eq = getEqualiser();

    if (server == nullptr || ! connected || eq == nullptr)
        return;

    const auto index = readIntParam (eq, kEQParamPreset);

    if (auto* preset = eq->getPreset (index))
        server->getEqualizerService()->setPreset (presetRecord (*preset, index));
}

//==============================================================================
void OrvaneRemoteManager::getPresetListJson (int& status)
{
    juce::Array<juce::var> list;

    if (auto* eq = getEqualiser())
        for (int i = 0; i < eq->getNumPresets(); ++i)
            if (auto* preset = eq->getPreset (i))
                list.add (SortedJsonObject().set ("id", i).set ("name", preset->getName()).toVar());

    if (auto server = getCoordinator())
        server->getEqualizerService()->setPresetListJson (juce::JSON::toString (juce::var (list), true).toRawUTF8());

    status = 0;
}

void OrvaneRemoteManager::getPresetJson (int& status)
{
    auto* settings = CAppSettings::getInstance();
    auto* eq = getEqualiser();
    const auto preset = settings->getEQPreset();
    // "edited": the bands were changed since the preset was applied, so a client
    // does not show the preset as what plays.
    const auto json = SortedJsonObject()
                          .set ("edited", eq != nullptr && eq->bandsDifferFromPresetFromAnyThread (preset))
                          .set ("enable", settings->getEQEnabled())
                          .set ("preset", preset)
                          .set ("show", eqPresetFileExists() ? 1 : 0)
                          .toVar();

    if (auto server = getCoordinator())
        server->getEqualizerService()->setPresetJson (juce::JSON::toString (json, true).toRawUTF8());

    status = 0;
}

void OrvaneRemoteManager::setPreset (const juce::String& enableText, const juce::String& presetText, int& status)
{
    // Without the factory preset file the equaliser cannot be switched on, so
    // the stored state does not claim it is.
    auto enable = textAsInt (enableText) == 1 && eqPresetFileExists();
    const auto index = textAsInt (presetText);
    auto* eq = getEqualiser();

    if (! juce::isPositiveAndBelow (index, kMaxEqualiserPresets) || eq == nullptr)
        return;

    auto* settings = CAppSettings::getInstance();

    if (enable != settings->getEQEnabled())
        settings->setEQEnabled (enable);

    if (auto* preset = eq->getPreset (index))
    {
        settings->setEQPreset (index);
        writeParam (eq, kEQParamPreset, index);
        // The selection is now the current preset, so its band values are
        // written into the live parameters.
        const auto record = presetRecord (*preset, index);
        setEqualiserPresetParams (record);
        setEqualiserEnabled (enable);

        if (auto server = getCoordinator())
            server->getEqualizerService()->setPreset (record);
    }

    status = 0;
}

void OrvaneRemoteManager::getHPPresetListJson (int& status)
{
    if (auto server = getCoordinator())
        server->getHPService()->setPresetListJson ("[]");

    status = 0;
}

void OrvaneRemoteManager::getHPPresetJson (int& status)
{
    const auto json = SortedJsonObject()
                          .set ("enable", false)
                          .set ("preset", CAppSettings::getInstance()->getHPPreset())
                          .set ("show", false)
                          .toVar();

    if (auto server = getCoordinator())
        server->getHPService()->setPresetJson (juce::JSON::toString (json, true).toRawUTF8());

    status = 0;
}
