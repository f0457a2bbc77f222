// Publishes the REST server on the local network over DNS-SD (service type
// "_orvaneplayer._tcp." in "local."), through avahi's dns_sd compatibility
// library. Without a running daemon the registration fails with a DNS-SD error
// code and nothing else happens.
#pragma once

#include "remote/IServiceNotifier.h"

#include <mutex>
#include <string>
#include <vector>

// Threads: publish runs on the thread that opened the HTTP listener; the
// listener list is thread-safe.
class BonjourNotifier final : public IServiceNotifier
{
public:
    static constexpr const char* kServiceType = "_orvaneplayer._tcp.";
    static constexpr const char* kDomain = "local.";

    BonjourNotifier();
    // Withdraws the registrations.
    ~BonjourNotifier() override;

    int publish (int port) override;

    // What a failed registration means for the user, as one log line.
    static std::string describeFailure (int result);
    ListenerResult addListener (IServiceNotifierListener* listener) override;
    ListenerResult removeListener (IServiceNotifierListener* listener) override;

private:
    SafeListenerList<IServiceNotifierListener> m_listeners;
    std::mutex m_registrationsMutex;
    std::vector<void*> m_registrations;   // DNSServiceRef, kept while the process runs
};
