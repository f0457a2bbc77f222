// Shared pieces of the window tests: an external plug-in with a state blob and
// an editor, the format that creates it, the chain's formats, the interface page
// beside the test program, and the process-wide device on Virtual Output.
#pragma once

#include "engine/InternalPluginFormats.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace UiTest
{
// What happened to the test plug-ins, in order ("state saved", "deleted", ...).
std::vector<juce::String>& events();

// A stereo pass-through plug-in whose state is a plain byte blob.
class StatePlugin : public juce::AudioPluginInstance
{
public:
    StatePlugin();
    ~StatePlugin() override;

    static constexpr const char* kName = "State Plugin";
    static juce::PluginDescription describe();

    juce::MemoryBlock state;

    const juce::String getName() const override { return kName; }
    void fillInPluginDescription (juce::PluginDescription& description) const override { description = describe(); }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
};

// Creates a StatePlugin for its description.
class StatePluginFormat : public NamedNodeFormat
{
public:
    StatePluginFormat();

protected:
    std::unique_ptr<juce::AudioPluginInstance> createNode (size_t index) const override;
};

// The program's two node formats and the test plug-in's format.
std::unique_ptr<juce::AudioPluginFormatManager> makeFormatManager();

// Writes bin/index.html into a program folder of this test process, makes the
// main window look for it there, and returns it.
juce::File writeInterfacePage();

// Makes this test process count as an application for the framework, as the
// program does, before it opens any window.
void prepareDisplay();

// Opens the process-wide device on Virtual Output (there is no sound card here).
bool openVirtualOutput();

// Runs the message loop until done() or the timeout.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000);

// A see-through layer over a window's content that notes every area of it
// painted: where the window was drawn again.
class PaintProbe : public juce::Component
{
public:
    PaintProbe() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics& g) override { painted.add (g.getClipBounds()); }

    juce::RectangleList<int> painted;
};

// Closes the next modal box or chooser of this process once it shows, as its
// Cancel would, when the message loop runs; keeps where it lay on the screen.
class ModalCloser : private juce::Timer
{
public:
    // `beforeClosing` runs just before the box goes.
    explicit ModalCloser (std::function<void()> beforeClosing = {});
    ~ModalCloser() override { stopTimer(); }

    // Empty until a box was closed.
    juce::Rectangle<int> getClosedArea() const noexcept { return m_area; }

private:
    void timerCallback() override;

    std::function<void()> m_beforeClosing;
    juce::Rectangle<int> m_area;
};

// The fixture of the window tests: skipped without a display; a fresh home, the
// device on Virtual Output and the plug-in formats.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // For derived set-ups: whether the base set-up skipped or failed.
    bool notReady() const { return IsSkipped() || HasFatalFailure(); }

    std::unique_ptr<juce::AudioPluginFormatManager> formats;
};
} // namespace UiTest
