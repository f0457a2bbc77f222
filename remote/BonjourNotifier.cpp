// DNS-SD publication of the REST server.
#include "remote/BonjourNotifier.h"

#include <arpa/inet.h>
#include <dns_sd.h>

#include <cstdlib>

namespace
{
void DNSSD_API ignoreRegistrationReply (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*,
                                        const char*, void*)
{
}
} // namespace

BonjourNotifier::BonjourNotifier()
{
    // The compatibility library prints a warning on every use unless told not to.
    ::setenv ("AVAHI_COMPAT_NOWARN", "1", 0);
}

BonjourNotifier::~BonjourNotifier()
{
    const std::lock_guard<std::mutex> lock (m_registrationsMutex);
    for (auto* registration : m_registrations)
        DNSServiceRefDeallocate (static_cast<DNSServiceRef> (registration));
}

int BonjourNotifier::publish (int port)
{
    DNSServiceRef registration = nullptr;
    const auto networkPort = htons (static_cast<uint16_t> (port));
    // No service name, so that the daemon uses the computer's name: avahi takes a
    // null name for that and refuses the empty one with kDNSServiceErr_BadParam.
    const auto result = DNSServiceRegister (&registration, 0, 0, nullptr, kServiceType, kDomain, nullptr, networkPort, 0,
                                            nullptr, ignoreRegistrationReply, this);

    if (result != kDNSServiceErr_NoError)
        return result;

    {
        const std::lock_guard<std::mutex> lock (m_registrationsMutex);
        m_registrations.push_back (registration);
    }

    m_listeners.notify (&IServiceNotifierListener::onServicePublished);
    return result;
}

std::string BonjourNotifier::describeFailure (int result)
{
    // avahi's compatibility library answers kDNSServiceErr_Unknown when it cannot
    // reach the daemon, which is the usual case on a machine without one.
    if (result == kDNSServiceErr_Unknown)
        return "DNS-SD: no avahi daemon; the player is not advertised";
    return "DNS-SD: registration failed (error " + std::to_string (result) + "); the player is not advertised";
}

ListenerResult BonjourNotifier::addListener (IServiceNotifierListener* listener)
{
    return m_listeners.add (listener);
}

ListenerResult BonjourNotifier::removeListener (IServiceNotifierListener* listener)
{
    return m_listeners.remove (listener);
}
