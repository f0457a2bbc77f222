// A minimal processor and editor over the processor base that record the
// parameter notifications they receive.
#pragma once

#include "engine/CKavelProcessor.h"

#include <string>
#include <vector>

namespace EngineTest
{
// Notifications in arrival order: who ("listener", "processor", "editor"), id, value.
struct Notification
{
    std::string who;
    int id;
    juce::var value;
};
using NotificationLog = std::vector<Notification>;

// Ids equal the position in the table. The three entries carry an int, a double and a string, so
// values of different types pass through the same parameter code. The text entry leaves its last
// two fields void where the numeric ones give limits, such as -144.0 and 12.0.
inline const std::array<ParamDefinition, 3> kTestParams { {
    { 0, "Mute", "Mute", 0, 0, 1 },
    { 1, "Gain", "Gain dB", 0.0, -144.0, 12.0 },
    { 2, "Preset", "Preset", juce::String ("Flat"), {}, {} },
} };

class TestProcessor : public CKavelProcessor
{
public:
    // m_log is bound before the body runs, so a notification raised while the parameters are
    // created already has a log to go to. Called from a constructor, createParameters() resolves
    // to this class's override.
    explicit TestProcessor (NotificationLog& log) : m_log (log) { createParameters(); }

    CKavelError createParameters() override { return createParamSetFromTable (kTestParams, CParamSet::TableRange::with); }

    // getValue() takes the value at the time of the call, so the entry keeps it when the parameter
    // changes later.
    void parameterChanged (int id, juce::Value& value) override { m_log.push_back ({ "processor", id, value.getValue() }); }

    void setUpOnce()
    {
        if (claimOneTimeSetup())
            ++setUpRuns;
    }

    // Counts the calls of setUpOnce() whose claim succeeded, not the calls made.
    int setUpRuns = 0;

    const juce::String getName() const override { return "Test Processor"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override { writeParamSetState (destData); }
    void setStateInformation (const void* data, int size) override { lastRestore = readParamSetState (data, size); }

    // The JUCE callback returns void, so the outcome of the latest restore is kept here for a test
    // to read.
    CKavelError lastRestore;

private:
    // Not owned: the log must outlive the processor. Giving one log to processor, editor and
    // listener puts their notifications into a single order.
    NotificationLog& m_log;
};

class TestEditor : public CKavelProcessorEditor
{
public:
    TestEditor (TestProcessor& owner, NotificationLog& log) : CKavelProcessorEditor (&owner), m_log (log)
    {
        // Attached in the body because m_log is bound only after the base constructor has
        // finished.
        attachToParamSet();
    }

    void parameterChanged (int id, juce::Value& value) override { m_log.push_back ({ "editor", id, value.getValue() }); }
    bool showPanel (int) override { return true; }
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

private:
    NotificationLog& m_log;
};

class TestListener : public CParamSetListener
{
public:
    explicit TestListener (NotificationLog& log) : m_log (log) {}
    void parameterChanged (int id, juce::Value& value) override { m_log.push_back ({ "listener", id, value.getValue() }); }

private:
    NotificationLog& m_log;
};
} // namespace EngineTest
