// The device window's content: the audio device type and, for that type, the
// output device, its active channel pairs, the buffer size and a device reset,
// all on the framework's device manager.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// What the panel may offer, as its container hands it on.
struct DeviceSetupDetails
{
    juce::AudioDeviceManager* manager = nullptr;
    int minNumInputChannels = 0, maxNumInputChannels = 2;
    int minNumOutputChannels = 0, maxNumOutputChannels = 2;
    bool useStereoPairs = true;
};

// A drop-down list of devices or device types that also tells when the entry it
// shows is chosen again from its list (the framework's box tells a change only):
// choosing the device in use is a choice too, that of the device standing in for
// one that could not be opened.
class DeviceChoiceBox : public juce::ComboBox
{
public:
    std::function<void()> onChosenAgain;

    void showPopup() override;
};

// The settings of one device type. Message thread only. Every change of the
// device manager while it exists, and its destruction, store the device set-up
// under "audioDeviceState". There is no sample-rate choice (the player switches
// the rate per track), no input-device choice and no "none" entry.
class AudioDeviceSettingsPanel : public juce::Component,
                                 public juce::ChangeListener,
                                 public juce::ComboBox::Listener,
                                 public juce::Button::Listener
{
public:
    // The device's output (or input) channels, as stereo pairs, each with a tick
    // box that switches it on or off.
    class ChannelSelectorListBox : public juce::ListBox,
                                   public juce::ListBoxModel
    {
    public:
        enum BoxType
        {
            audioInputType,
            audioOutputType
        };

        ChannelSelectorListBox (const DeviceSetupDetails& setup, BoxType type, const juce::String& noItemsText);

        // Reads the current device's channel names again.
        void refresh();
        const juce::StringArray& getItems() const noexcept { return m_items; }
        // Whether either channel of the row is active.
        bool isRowEnabled (int row) const;
        // Switches the row on or off, as a click on its tick box does.
        void flipEnablement (int row);
        int getBestHeight (int maxHeight);

        // "Out 1" + "Out 2" gives "Out 1 + 2".
        static juce::String getNameForChannelPair (const juce::String& name1, const juce::String& name2);

        int getNumRows() override { return m_items.size(); }
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override { flipEnablement (row); }
        void returnKeyPressed (int row) override { flipEnablement (row); }
        void paint (juce::Graphics& g) override;

    private:
        int getTickX() const { return getRowHeight(); }

        const DeviceSetupDetails m_setup;
        const BoxType m_type;
        const juce::String m_noItemsMessage;
        juce::StringArray m_items;
    };

    AudioDeviceSettingsPanel (juce::AudioIODeviceType& type, const DeviceSetupDetails& setup);
    ~AudioDeviceSettingsPanel() override;

    // Rebuilds the controls for the manager's current device.
    void updateAllControls();

    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void resized() override;

    juce::AudioIODeviceType& getType() const noexcept { return m_type; }
    // The controls; null while absent.
    juce::ComboBox* getOutputDeviceBox() const noexcept { return m_outputDeviceDropDown.get(); }
    juce::Label* getOutputDeviceLabel() const noexcept { return m_outputDeviceLabel.get(); }
    juce::ComboBox* getBufferSizeBox() const noexcept { return m_bufferSizeDropDown.get(); }
    juce::Label* getAdviceLabel() const noexcept { return m_adviceLabel.get(); }
    juce::TextButton* getResetButton() const noexcept { return m_resetDeviceButton.get(); }
    juce::ToggleButton* getExclusiveAccessToggle() const noexcept { return m_exclusiveModeButton.get(); }
    juce::ToggleButton* getDeviceVolumeToggle() const noexcept { return m_deviceVolumeButton.get(); }
    ChannelSelectorListBox* getOutputChannelList() const noexcept { return m_outputChanList.get(); }
    ChannelSelectorListBox* getInputChannelList() const noexcept { return m_inputChanList.get(); }

    // The text under the buffer size.
    static juce::String getAdviceText();

private:
    void updateOutputsComboBox();
    void addNamesToDeviceBox (juce::ComboBox& combo, bool isInputs);
    void showCorrectDeviceName (juce::ComboBox* box, bool isInput);
    void updateBufferSizeComboBox (juce::AudioIODevice& device);
    void updateResetButton();
    void updateExclusiveModeButton();
    void updateDeviceVolumeButton();
    void updateToggle (std::unique_ptr<juce::ToggleButton>& toggle, const juce::String& text, const juce::String& tooltip,
                       bool state);
    void applyOutputDeviceChoice (juce::AudioDeviceManager::AudioDeviceSetup& config, juce::String& error);
    void saveDeviceState();
    int getLowestY() const;

    juce::AudioIODeviceType& m_type;
    const DeviceSetupDetails m_setup;

    std::unique_ptr<DeviceChoiceBox> m_outputDeviceDropDown;
    std::unique_ptr<juce::ComboBox> m_bufferSizeDropDown;
    std::unique_ptr<juce::Label> m_outputDeviceLabel, m_bufferSizeLabel, m_inputChanLabel, m_outputChanLabel;
    std::unique_ptr<juce::Label> m_adviceLabel;
    std::unique_ptr<juce::TextButton> m_testButton;
    std::unique_ptr<juce::TextButton> m_resetDeviceButton;
    std::unique_ptr<juce::ToggleButton> m_exclusiveModeButton, m_deviceVolumeButton;
    std::unique_ptr<ChannelSelectorListBox> m_inputChanList, m_outputChanList;

    JUCE_DECLARE_NON_COPYABLE (AudioDeviceSettingsPanel)
};

// The device window's content: the device type row over the panel of that type.
// Message thread only.
class AudioSettingsComponent : public juce::Component,
                               public juce::ComboBox::Listener,
                               public juce::ChangeListener
{
public:
    explicit AudioSettingsComponent (juce::AudioDeviceManager& deviceManager);
    ~AudioSettingsComponent() override;

    // Selects the manager's device type and makes or refreshes its panel.
    void updateAllControls();

    void comboBoxChanged (juce::ComboBox* box) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    int getItemHeight() const noexcept { return m_itemHeight; }
    // Null when the manager offers a single device type.
    juce::ComboBox* getDeviceTypeBox() const noexcept { return m_deviceTypeDropDown.get(); }
    juce::Label* getDeviceTypeLabel() const noexcept { return m_deviceTypeDropDownLabel.get(); }
    AudioDeviceSettingsPanel* getPanel() const noexcept { return m_currentPanel; }

private:
    juce::AudioDeviceManager& m_deviceManager;
    std::unique_ptr<DeviceChoiceBox> m_deviceTypeDropDown;
    std::unique_ptr<juce::Label> m_deviceTypeDropDownLabel;
    std::unique_ptr<AudioDeviceSettingsPanel> m_audioDeviceSettingsComp;
    AudioDeviceSettingsPanel* m_currentPanel = nullptr;
    juce::String m_audioDeviceSettingsCompType;
    int m_itemHeight = 24;
    int m_minOutputChannels = 0, m_maxOutputChannels = 2;
    int m_minInputChannels = 0, m_maxInputChannels = 2;
    bool m_showChannelsAsStereoPairs = true;

    JUCE_DECLARE_NON_COPYABLE (AudioSettingsComponent)
};
