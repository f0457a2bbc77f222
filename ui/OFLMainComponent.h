// The main window's content: the HTML interface in the embedded web view (or the
// small control panel when the interface runs in the browser), the native panels
// that commands open, and the processing graph, built from the stored settings at
// start and torn down at shutdown.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class AudioSettingsComponent;
class EqualiserSettingsLink;
class GraphDocumentComponent;
class KavelDeviceWindow;
class KavelPluginWindow;
class OFLMainWindow;
class OFPPairingComponent;
class OrvaneDocumentWindow;
class OrvaneWebBrowserComponent;

// Message thread only.
class OFLMainComponent : public juce::Component,
                         public juce::FileDragAndDropTarget,
                         public juce::Button::Listener
{
public:
    // Panel command ids.
    static constexpr int kDeviceSettingsPanel = 0x30000;
    static constexpr int kWebViewPanel = 0x30001;
    static constexpr int kEqualizerPanel = 0x30006;
    static constexpr int kPairingPanel = 0x30007;
    static constexpr int kPluginPanel = 0x3000b;

    // The owner may be null (a component without a window, in tests). The control
    // panel is shown when kUseElectron or kLaunchInBrowser is set.
    OFLMainComponent (OFLMainWindow* owner, juce::AudioPluginFormatManager& formatManager);
    ~OFLMainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // File drags over the window are accepted and dropped files ignored.
    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void filesDropped (const juce::StringArray&, int, int) override {}

    void buttonClicked (juce::Button* button) override;

    // Shows the address in the web view; false, with nothing shown, when the
    // system's browser engine cannot be started.
    bool showWebPage (const juce::String& url);

    // Shows a title and a text in the window's place of the interface, instead of
    // any page (the interface cannot be shown: its server did not start). No
    // browser engine is started for it.
    void showMessage (const juce::String& title, const juce::String& text);
    // The title and text shown, one line each apart; empty while none is.
    juce::String getShownMessage() const;

    // Replaces the web view by the control panel (browser mode, or no engine).
    void showControlPanel();
    bool isControlPanelShown() const noexcept { return m_controlPanelMode; }

    // Opens a panel by command id: device settings, web view, pairing, equaliser
    // or the inserted plug-in; any other id does nothing.
    void showPanel (int commandId);
    int getCurrentPanel() const noexcept { return m_currentPanel; }

    // Builds the graph on the process-wide device: the default nodes with the
    // plug-in stored under "pluginDesc1" (if any), wired from the file player; the
    // device's highest rate into the file player's value 10; the stored settings;
    // then the plug-in's stored state.
    void loadGraph();

    // Puts an external plug-in into the chain in place of the previous one, or
    // takes it out.
    void insertPlugin (const juce::PluginDescription& description);
    void removePlugin();

    // The plug-in node's description and state to and from "pluginDesc1" and
    // "pluginState1" (a "STATE" element holding the state in base 64).
    void savePluginState();
    void restorePluginState();

    // The stored settings the processors start from; after every graph build.
    void applySettingsToGraph();

    // In this order: hides the panel windows; saves the plug-in, closes the
    // device and detaches the graph (with pauses so the audio thread has left
    // it); deletes the panel windows and every node window; deletes the graph.
    void shutdown();

    GraphDocumentComponent* getGraphDocument() const noexcept { return m_audioHost.get(); }
    juce::DocumentWindow* getDeviceWindow() const noexcept;
    juce::DocumentWindow* getEqualizerWindow() const noexcept;
    juce::DocumentWindow* getPluginWindow() const noexcept;
    juce::DocumentWindow* getPairingWindow() const noexcept;
    OFPPairingComponent* getPairingPanel() const noexcept { return m_pairingPanel.get(); }
    OrvaneWebBrowserComponent* getWebBrowser() const noexcept { return m_webBrowser.get(); }
    juce::uint32 getPluginNodeId() const noexcept { return m_pluginNodeId; }

private:
    void setFilePlayerDeviceMaxRate();
    void rebuildChain (const juce::PluginDescription* description);
    void layOutControlPanel();
    static void navigateWebInterface (const juce::String& page, const juce::String& id = {});

    [[maybe_unused]] OFLMainWindow* m_owner;
    juce::AudioPluginFormatManager& m_formatManager;
    std::unique_ptr<OrvaneWebBrowserComponent> m_webBrowser;
    std::unique_ptr<OrvaneDocumentWindow> m_pairingWindow;
    juce::Component::SafePointer<KavelPluginWindow> m_equalizerWindow;
    juce::Component::SafePointer<KavelPluginWindow> m_pluginWindow;
    std::unique_ptr<KavelDeviceWindow> m_deviceWindow;
    bool m_controlPanelMode = false;
    AudioSettingsComponent* m_deviceSettings = nullptr;
    std::unique_ptr<OFPPairingComponent> m_pairingPanel;
    std::unique_ptr<GraphDocumentComponent> m_audioHost;
    // Keeps the equaliser of m_audioHost in the settings; goes before it.
    std::unique_ptr<EqualiserSettingsLink> m_equaliserLink;
    int m_currentPanel = kWebViewPanel;
    juce::uint32 m_pluginNodeId = 0;
    juce::PluginDescription m_pluginDescription;
    juce::PluginDescription m_chosenPluginDescription;
    juce::Viewport m_viewport { "new viewport" };

    struct ControlPanel;
    std::unique_ptr<ControlPanel> m_controlPanel;
    std::unique_ptr<juce::Component> m_message;
};
