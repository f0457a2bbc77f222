// The coordinator's lifetime and the state it shares with the web interface.
#include "remote/OrvaneRemoteManager.h"

#include "remote/OrvaneRestService.h"

namespace
{
std::atomic<OrvaneRemoteManager*> g_instance { nullptr };
constexpr int kStopSettleMs = 250;
} // namespace

OrvaneRemoteManager::OrvaneRemoteManager() : m_restService (OrvaneRestService::getSharedInstance())
{
    if (m_restService != nullptr)
        m_restService->start();

    forgetRemote (0);
    forgetRemote (1);
    g_instance = this;
}

OrvaneRemoteManager::~OrvaneRemoteManager()
{
    auto* expected = this;
    g_instance.compare_exchange_strong (expected, nullptr);
}

OrvaneRemoteManager* OrvaneRemoteManager::getInstance() noexcept
{
    return g_instance.load();
}

void OrvaneRemoteManager::forgetRemote (int)
{
    // No remote is paired before the pairing sessions exist.
}

void OrvaneRemoteManager::stopRemoteService()
{
    forgetRemote (0);
    forgetRemote (1);

    if (m_restService != nullptr)
    {
        m_restService->stop();
        juce::Thread::sleep (kStopSettleMs);
    }
}

void OrvaneRemoteManager::setNavigation (const juce::String& page, const juce::String& action)
{
    const std::lock_guard<std::mutex> lock (m_navigationLock);
    m_navigationPage = page;
    m_navigationAction = action;
}

juce::String OrvaneRemoteManager::getNavigationPage() const
{
    const std::lock_guard<std::mutex> lock (m_navigationLock);
    return m_navigationPage;
}

juce::String OrvaneRemoteManager::getNavigationAction() const
{
    const std::lock_guard<std::mutex> lock (m_navigationLock);
    return m_navigationAction;
}

void OrvaneRemoteManager::onQuit()
{
    m_quitRequested = true;
}
