// The main window's content: owns the processing graph, built from the stored
// settings at start and torn down at shutdown, and opens the native panels.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class GraphDocumentComponent;

// Message thread only.
class OFLMainComponent : public juce::Component
{
public:
    // Panel command ids.
    static constexpr int kDeviceSettingsPanel = 0x30000;

    explicit OFLMainComponent (juce::AudioPluginFormatManager& formatManager);
    ~OFLMainComponent() override;

    // Builds the graph on the process-wide device: the default nodes with the
    // stored plug-in (if any), wired from the file player; the device's highest
    // rate into the file player's value 10; then the stored plug-in state.
    void createProcessingGraph();

    // The stored settings the processors start from.
    void applyStoredSettings();

    // The plug-in node's state from and to "pluginState1" (and "pluginDesc1").
    void restorePluginState();
    void savePluginNode();

    // Opens a panel by command id (0x30000: the Device Settings window).
    void showPanel (int commandId);

    // Closes the panels and the device, detaches the graph (with pauses so the
    // audio thread has left it) and deletes it.
    void shutdown();

    GraphDocumentComponent* getGraphDocument() const noexcept { return m_audioHost.get(); }
    juce::DocumentWindow* getDeviceWindow() const noexcept { return m_deviceWindow.get(); }

    void paint (juce::Graphics& g) override;

private:
    void setFilePlayerDeviceMaxRate();

    juce::AudioPluginFormatManager& m_formatManager;
    std::unique_ptr<GraphDocumentComponent> m_audioHost;
    std::unique_ptr<juce::DocumentWindow> m_deviceWindow;
    juce::uint32 m_pluginNodeId = 0;
};
