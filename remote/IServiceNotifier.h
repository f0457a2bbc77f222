// The DNS-SD publication of the REST server: the advertiser's interface and the
// listener it tells when a registration was accepted.
#pragma once

#include "remote/SafeListenerList.h"

class IServiceNotifierListener
{
public:
    virtual void onServicePublished() = 0;
    virtual void onServiceUnpublished() = 0;

protected:
    ~IServiceNotifierListener() = default;
};

class IServiceNotifier
{
public:
    virtual ~IServiceNotifier() = default;

    // Registers the service on `port`; the DNS-SD error code, 0 on success.
    virtual int publish (int port) = 0;
    virtual ListenerResult addListener (IServiceNotifierListener* listener) = 0;
    virtual ListenerResult removeListener (IServiceNotifierListener* listener) = 0;
};
