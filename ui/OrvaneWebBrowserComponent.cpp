// The web view: the framework's browser component, checked for a running engine.
#include "ui/OrvaneWebBrowserComponent.h"

#include <cstdio>

namespace
{
OrvaneWebBrowserComponent::Factory& factory()
{
    static OrvaneWebBrowserComponent::Factory instance;
    return instance;
}
} // namespace

OrvaneWebBrowserComponent::OrvaneWebBrowserComponent()
    : juce::WebBrowserComponent (juce::WebBrowserComponent::Options {}.withKeepPageLoadedWhenBrowserIsHidden())
{
}

std::unique_ptr<OrvaneWebBrowserComponent> OrvaneWebBrowserComponent::create()
{
    if (factory())
        return factory()();

    auto view = std::make_unique<OrvaneWebBrowserComponent>();

    if (! view->isEngineRunning())
        return nullptr;

    return view;
}

void OrvaneWebBrowserComponent::setFactory (Factory newFactory)
{
    factory() = std::move (newFactory);
}

bool OrvaneWebBrowserComponent::isEngineRunning() const
{
    // The framework embeds the engine's window as a child component once the
    // engine process has handed it over; without an engine there is none.
    return getNumChildComponents() > 0;
}

void OrvaneWebBrowserComponent::pageFinishedLoading (const juce::String& url)
{
    m_loadedAddress = url;
    std::fprintf (stderr, "Orvane: Interface page loaded: %s\n", url.toRawUTF8());
    std::fflush (stderr);
}
