// The remote-control coordinator: starts the REST service, carries its requests
// to the player, and holds what the web interface is told to show next.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

class OrvaneRestService;

// Threads: created, stopped and deleted on the message thread; requests arrive
// on the REST service's pool threads.
class OrvaneRemoteManager
{
public:
    // Registers with the process-wide REST service, starts it and becomes the
    // process-wide instance.
    OrvaneRemoteManager();
    ~OrvaneRemoteManager();

    OrvaneRemoteManager (const OrvaneRemoteManager&) = delete;
    OrvaneRemoteManager& operator= (const OrvaneRemoteManager&) = delete;

    // The process-wide instance; null when none exists.
    static OrvaneRemoteManager* getInstance() noexcept;

    // Drops the paired remote of a pairing slot.
    void forgetRemote (int slot);

    // Quit: forgets both slots, stops the REST service, waits 250 ms.
    void stopRemoteService();

    // The page (and action) the web interface opens with its next heartbeat.
    void setNavigation (const juce::String& page, const juce::String& action);
    juce::String getNavigationPage() const;
    juce::String getNavigationAction() const;

    // The REST quit request: marks the quit as asked for; the application's
    // browser-mode timer turns it into a quit.
    void onQuit();
    bool isQuitRequested() const noexcept { return m_quitRequested.load(); }

    // The REST service this coordinator drives; null once forgotten at quit.
    OrvaneRestService* getRestService() const noexcept { return m_restService.get(); }
    void forgetRestService() noexcept { m_restService.reset(); }

private:
    std::shared_ptr<OrvaneRestService> m_restService;
    std::atomic<bool> m_quitRequested { false };
    mutable std::mutex m_navigationLock;
    juce::String m_navigationPage;
    juce::String m_navigationAction;
};
