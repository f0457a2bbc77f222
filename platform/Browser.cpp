// The default browser through the framework (xdg-open on this system).
#include "platform/Browser.h"

namespace
{
Browser::Handler& handler()
{
    static Browser::Handler instance;
    return instance;
}
} // namespace

bool Browser::openInDefaultBrowser (const juce::URL& url)
{
    if (handler())
        return handler() (url);

    return url.launchInDefaultBrowser();
}

void Browser::setHandler (Handler newHandler)
{
    handler() = std::move (newHandler);
}
