// The embedded web view that shows the HTML interface inside the main window.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

// Message thread only. On this system the framework runs the browser engine
// (WebKitGTK) in a child process that it starts when the view is created; the
// view refuses file drags of its own.
class OrvaneWebBrowserComponent : public juce::WebBrowserComponent,
                                  public juce::FileDragAndDropTarget
{
public:
    OrvaneWebBrowserComponent();

    // A running view, or null when the system's browser engine cannot be started
    // (no WebKitGTK library, or its process did not come up).
    static std::unique_ptr<OrvaneWebBrowserComponent> create();

    // Replaces how create makes a view (tests); empty restores it.
    using Factory = std::function<std::unique_ptr<OrvaneWebBrowserComponent>()>;
    static void setFactory (Factory factory);

    // Whether the engine's window is embedded in this view and its process has
    // not ended since.
    bool isEngineRunning() const;

    // Called on the message thread when the engine process of this view has
    // ended (crashed, killed or quit on its own); the view stays blank.
    std::function<void()> onEngineEnded;

    // The address whose page finished loading last; empty before the first.
    juce::String getLoadedAddress() const { return m_loadedAddress; }

    bool isInterestedInFileDrag (const juce::StringArray&) override { return false; }
    void filesDropped (const juce::StringArray&, int, int) override {}

    void pageFinishedLoading (const juce::String& url) override;

    // Hands a key press the window was given to the page, as the display hands
    // it a key; false when the view is not shown or has no running engine.
    bool passKeyToPage (const juce::KeyPress& key) const;

private:
    void engineEnded();

    juce::String m_loadedAddress;
    bool m_engineEnded = false;
};
