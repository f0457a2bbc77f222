// The web view: the framework's browser component, checked for a running engine.
#include "ui/OrvaneWebBrowserComponent.h"

#include "platform/WebViewThread.h"
#include "platform/WindowKeys.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
// The framework runs the browser engine in this program started again with this
// first argument. When the view goes it asks the engine to quit and, if the
// engine is slow to, ends it with SIGTERM, then waits for a normal exit and
// would wait for ever on an engine killed by the signal. The engine process
// therefore turns SIGTERM into a normal exit.
const bool engineExitsNormallyOnTerm = []
{
    std::ifstream commandLine ("/proc/self/cmdline", std::ios::binary);
    std::string program, first;
    std::getline (commandLine, program, '\0');
    std::getline (commandLine, first, '\0');

    if (first != "--juce-gtkwebkitfork-child")
        return false;

    std::signal (SIGTERM, [] (int) { ::_exit (0); });
    return true;
}();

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

    // The framework writes its commands to the engine's pipe: once the engine
    // has ended such a write must fail, not end this program.
    std::signal (SIGPIPE, SIG_IGN);

    auto view = std::make_unique<OrvaneWebBrowserComponent>();

    if (! view->isEngineRunning())
        return nullptr;

    WebViewThread::setEngineEndedCallback ([safeView = juce::Component::SafePointer<OrvaneWebBrowserComponent> (view.get())]
    {
        juce::MessageManager::callAsync ([safeView]
        {
            if (safeView != nullptr)
                safeView->engineEnded();
        });
    });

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
    return getNumChildComponents() > 0 && ! m_engineEnded;
}

void OrvaneWebBrowserComponent::engineEnded()
{
    if (m_engineEnded)
        return;

    m_engineEnded = true;
    std::fprintf (stderr, "Orvane: The web view's browser engine has ended\n");
    std::fflush (stderr);

    if (onEngineEnded)
        onEngineEnded();
}

bool OrvaneWebBrowserComponent::passKeyToPage (const juce::KeyPress& key) const
{
    return isShowing() && isEngineRunning() && passKeyToEmbeddedWindow (*this, key);
}

void OrvaneWebBrowserComponent::pageFinishedLoading (const juce::String& url)
{
    m_loadedAddress = url;
    std::fprintf (stderr, "Orvane: Interface page loaded: %s\n", url.toRawUTF8());
    std::fflush (stderr);
}
