// The one HTTP transport of the Tidal client: a bounded libcurl transfer that
// collects the status, the response headers and the body, and stops when the
// caller's stop test says so.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

namespace TidalHttp
{
struct Request
{
    juce::String method { "GET" };    // "GET", "POST" or "DELETE"
    juce::String url;
    juce::String body;                // POST only, sent as a form
    juce::StringArray headers;        // "Name: value" lines
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 60000;
    // Polled during the transfer; true ends it as a failed request. A stop
    // marked on the calling thread (ServiceStop) ends it too.
    std::function<bool()> shouldStop;
};

struct Reply
{
    bool opened = false;              // a status line arrived
    int status = 0;
    std::vector<std::pair<juce::String, juce::String>> headers; // in order, names as sent
    juce::String body;
    juce::String error;               // transport failure, never holds a query

    bool isSuccess() const noexcept { return opened && status >= 200 && status < 300; }
    // The first header of that name, compared without regard to case.
    juce::String header (const juce::String& name) const;
    // Every header of that name, in order.
    juce::StringArray headersNamed (const juce::String& name) const;
};

// HTTPS anywhere; plain http only to a loopback host (the local test services).
// Everything else (other schemes, no host) is refused.
bool isAllowedAddress (const juce::String& url);

// Runs the transfer on the calling thread. Redirects are followed up to five
// times, only to addresses isAllowedAddress accepts.
Reply send (const Request& request);
} // namespace TidalHttp
