// The device-rate switch as a sequence of timer steps.
#include "engine/player/DeviceRateSwitcher.h"

#include "engine/GraphDocumentComponent.h"

#include <cmath>

DeviceRateSwitcher::DeviceRateSwitcher (Callbacks callbacks) : m_callbacks (std::move (callbacks))
{
}

DeviceRateSwitcher::~DeviceRateSwitcher()
{
    stopTimer();
}

void DeviceRateSwitcher::attach (GraphDocumentComponent* graph, juce::AudioDeviceManager* deviceManager)
{
    m_graph = graph;
    m_deviceManager = deviceManager;
}

bool DeviceRateSwitcher::begin()
{
    if (m_step != Step::idle || m_graph == nullptr || m_deviceManager == nullptr)
        return false;

    m_target = m_callbacks.desiredRate();
    m_setup = m_before = m_deviceManager->getAudioDeviceSetup();
    m_attempts = 0;
    m_error.clear();

    m_graph->detachFromDevice();
    after (kSettleMs, Step::detachProcessor);
    return true;
}

void DeviceRateSwitcher::after (int ms, Step next)
{
    m_step = next;
    m_stepDueMs = juce::Time::getMillisecondCounterHiRes() + ms;
    startTimer (ms);
}

void DeviceRateSwitcher::timerCallback()
{
    // The framework's timer may fire a first interval early (it counts from its
    // own last wake-up, not from the start): a settling pause is never cut short.
    const auto remaining = m_stepDueMs - juce::Time::getMillisecondCounterHiRes();
    if (remaining >= 1.0)
    {
        startTimer ((int) std::ceil (remaining));
        return;
    }

    stopTimer();
    runStep();
}

void DeviceRateSwitcher::runStep()
{
    auto& dm = *m_deviceManager;

    switch (m_step)
    {
        case Step::idle:
            return;

        case Step::detachProcessor:
            m_graph->detachProcessor();
            after (kSettleMs, Step::applyRate);
            return;

        case Step::applyRate:
            // The device is closed: this one call opens and starts it at the new
            // rate, and reattaching the graph afterwards does not start it again.
            m_setup.sampleRate = m_target;
            m_error = dm.setAudioDeviceSetup (m_setup, true);
            after (kSettleMs, m_error.isEmpty() ? Step::check : Step::retryAfterError);
            return;

        case Step::retryAfterError:
            m_error = dm.setAudioDeviceSetup (m_setup, true);
            m_step = Step::check;
            runStep();
            return;

        case Step::check:
            m_setup = dm.getAudioDeviceSetup();
            if ((int) m_setup.sampleRate == m_target)
            {
                restartAudio();
                return;
            }
            m_step = Step::retry;
            runStep();
            return;

        case Step::retry:
            m_error = dm.setAudioDeviceSetup (m_setup, true);
            after (kSettleMs, Step::retryCheck);
            return;

        case Step::retryCheck:
            m_setup = dm.getAudioDeviceSetup();
            if ((int) m_setup.sampleRate != m_target && ++m_attempts < kRetries)
            {
                m_step = Step::retry;
                runStep();
                return;
            }
            if ((int) m_setup.sampleRate != m_target)
                m_callbacks.adoptRate ((int) m_setup.sampleRate);
            restartAudio();
            return;

        case Step::coolDown:
            m_step = Step::idle;
            return;
    }
}

void DeviceRateSwitcher::restartAudio()
{
    auto& dm = *m_deviceManager;

    if (m_error.isNotEmpty())
    {
        // Back to the setup from before the switch.
        dm.setAudioDeviceSetup (m_before, true);
        m_setup = dm.getAudioDeviceSetup();
    }

    m_callbacks.deviceRateChanged (m_setup.sampleRate);
    m_graph->startAudio();
    after (kCoolDownMs, Step::coolDown);
}
