// The file player's playback rates and its device-rate switches: the player's
// side of PlaybackRatePolicy and DeviceRateSwitcher.
#include "engine/CKavelFilePlayerAudioProcessor.h"

#include "engine/player/DeviceRateSwitcher.h"

int CKavelFilePlayerAudioProcessor::trackRate (const CTrack* track) const noexcept
{
    if (track == nullptr)
        return 0;
    return track->getPlaybackRate();
}

PlaybackRateSettings CKavelFilePlayerAudioProcessor::rateSettings() const
{
    PlaybackRateSettings settings;
    settings.upSampling = (bool) getParam (kFpUpSample);
    settings.dop = (int) getParam (kFpDop) != 0;
    settings.passThrough = (int) getParam (kFpPassThrough) != 0;
    settings.deviceMaxRate = m_deviceMaxRate.load();
    settings.deviceRate = m_deviceRate.load();
    return settings;
}

int CKavelFilePlayerAudioProcessor::choosePlaybackRate (const CTrack* track)
{
    return track != nullptr ? m_ratePolicy.choose (*track, rateSettings()) : -1;
}

int CKavelFilePlayerAudioProcessor::playbackRateFor (const CTrack& track)
{
    // An MQA track keeps its own rate unless it is sent as DSD (it never is).
    if (track.m_mqa)
        return track.m_sampleRate;

    auto settings = rateSettings();
    return m_ratePolicy.choose (track, settings);
}

void CKavelFilePlayerAudioProcessor::applyPlaybackRate (CTrack* track)
{
    const int rate = playbackRateFor (*track);

    // The loader and the REST threads may be reading the field: it is written
    // whole, and only when it changes.
    if (const int stored = rate < 0 ? -1 : rate; loadMeasured (track->m_playbackRate) != stored)
        storeMeasured (track->m_playbackRate, stored);
}

int CKavelFilePlayerAudioProcessor::getDeviceMaxRate()
{
    if (auto* dm = getDeviceManager())
        if (auto* device = dm->getCurrentAudioDevice())
        {
            const auto rates = device->getAvailableSampleRates();
            if (! rates.isEmpty())
                return juce::roundToInt (rates.getLast());
        }

    return 48000;
}

void CKavelFilePlayerAudioProcessor::refreshDeviceRates()
{
    auto* dm = getDeviceManager();
    auto* device = dm != nullptr ? dm->getCurrentAudioDevice() : nullptr;

    if (device == nullptr)
        return;

    const auto rates = device->getAvailableSampleRates();
    m_ratePolicy.setDeviceRates ({ rates.begin(), rates.end() });
}

bool CKavelFilePlayerAudioProcessor::deviceOffersRate (int rate) const
{
    return m_ratePolicy.deviceOffersRate (rate);
}

bool CKavelFilePlayerAudioProcessor::needsSwitchTo (int rate) const noexcept
{
    return rate > kNoSwitchBelowRate && rate != (int) m_deviceRate.load();
}

void CKavelFilePlayerAudioProcessor::followTrackSampleRate()
{
    if (! needsSwitchTo (m_desiredRate.load()))
        return;

    // A switch already running: the next timer tick asks again if still needed.
    m_switcher->begin();
}

bool CKavelFilePlayerAudioProcessor::isSwitchingDevice() const noexcept
{
    return m_switcher->isSwitching();
}

bool CKavelFilePlayerAudioProcessor::isDeviceRunning() const
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();

    // The device manager is the message thread's.
    if (messages == nullptr || ! messages->isThisTheMessageThread())
        return m_deviceRunning.load();

    auto* dm = getDeviceManager();

    if (dm == nullptr)
        return true;

    auto* device = dm->getCurrentAudioDevice();
    return device != nullptr && device->isPlaying();
}
