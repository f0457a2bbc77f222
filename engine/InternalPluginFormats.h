// The two plug-in formats that create the processing graph's nodes by name: the
// program's node kinds, and the graph's audio input and output.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// The parts of the framework's format interface that both formats answer alike:
// nothing to scan, nothing on disk. Message thread.
class NamedNodeFormat : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return "Internal"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return false; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override { return fileOrIdentifier; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    // The descriptions this format creates nodes for.
    const std::vector<juce::PluginDescription>& getDescriptions() const noexcept { return m_descriptions; }

    // The node for a description whose name equals one of this format's; null
    // when none does.
    std::unique_ptr<juce::AudioPluginInstance> createNodeForDescription (const juce::PluginDescription& description) const;

protected:
    // The node for the description at this position in the list.
    virtual std::unique_ptr<juce::AudioPluginInstance> createNode (size_t index) const = 0;

    void createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                               int initialBufferSize, PluginCreationCallback callback) override;

    std::vector<juce::PluginDescription> m_descriptions;
};

// "File Player", "Noise Reduction", "Equalizer", "Meters", "Room Correction".
class KavelInternalPluginFormat : public NamedNodeFormat
{
public:
    explicit KavelInternalPluginFormat (juce::AudioDeviceManager* deviceManager = nullptr);

    // The description of a node kind (0..4).
    const juce::PluginDescription& getDescriptionForKind (int kind) const;

protected:
    std::unique_ptr<juce::AudioPluginInstance> createNode (size_t index) const override;

private:
    std::vector<int> m_kinds;
};

// The graph's audio output and audio input; a third, empty description matches
// nothing.
class InternalPluginFormat : public NamedNodeFormat
{
public:
    explicit InternalPluginFormat (juce::AudioDeviceManager* deviceManager = nullptr);

    const juce::PluginDescription& getAudioOutputDescription() const { return m_descriptions[0]; }
    const juce::PluginDescription& getAudioInputDescription() const { return m_descriptions[1]; }

protected:
    std::unique_ptr<juce::AudioPluginInstance> createNode (size_t index) const override;
};
