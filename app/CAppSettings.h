// The process-wide settings store: one typed accessor per key over the XML
// properties file "Orvane Vell.settings" in the "Kavelworks" configuration folder.
#pragma once

#include "app/SettingsKeys.h"

#include <juce_data_structures/juce_data_structures.h>
#include <atomic>
#include <memory>

// Called from any thread. Each access takes the property set's lock for the
// lookup only; files are written outside it. The audio thread reads the
// *ForAudio mirrors, which are plain atomics and never take a lock.
class CAppSettings
{
public:
    // Creates the store on first use; never returns null.
    static CAppSettings* getInstance();

    // Saves pending changes, deletes the store and clears the instance. Called by
    // the shutdown after every thread that reads settings has stopped.
    static void deleteInstance();

    CAppSettings();
    ~CAppSettings();
    CAppSettings (const CAppSettings&) = delete;
    CAppSettings& operator= (const CAppSettings&) = delete;

    // Delay between the last change and the write to disk.
    static constexpr int kSaveDelayMs = 3000;

#define ORVANE_BOOL_ACCESSORS(Name, defaultValue)                            \
    bool get##Name() const { return getBool (k##Name, defaultValue); }       \
    void set##Name (bool value) { setBool (k##Name, value); }
#define ORVANE_BOOL_GETTER(Name, defaultValue)                               \
    bool get##Name() const { return getBool (k##Name, defaultValue); }
#define ORVANE_INT_ACCESSORS(Name, defaultValue)                             \
    int get##Name() const { return getInt (k##Name, defaultValue); }         \
    void set##Name (int value) { setInt (k##Name, value); }
#define ORVANE_INT_GETTER(Name, defaultValue)                                \
    int get##Name() const { return getInt (k##Name, defaultValue); }
#define ORVANE_STRING_ACCESSORS(Name, defaultValue)                          \
    juce::String get##Name() const { return getString (k##Name, defaultValue); } \
    void set##Name (const juce::String& value) { setString (k##Name, value); }
#define ORVANE_STRING_GETTER(Name, defaultValue)                             \
    juce::String get##Name() const { return getString (k##Name, defaultValue); }
#define ORVANE_GAIN_ACCESSORS(Name, defaultValue)                            \
    float get##Name() const { return getGain (k##Name, defaultValue); }      \
    void set##Name (float value) { setGain (k##Name, value); }

    ORVANE_BOOL_SETTINGS (ORVANE_BOOL_ACCESSORS)
    ORVANE_BOOL_SETTINGS_READ_ONLY (ORVANE_BOOL_GETTER)
    ORVANE_INT_SETTINGS (ORVANE_INT_ACCESSORS)
    ORVANE_INT_SETTINGS_READ_ONLY (ORVANE_INT_GETTER)
    ORVANE_STRING_SETTINGS (ORVANE_STRING_ACCESSORS)
    ORVANE_STRING_SETTINGS_READ_ONLY (ORVANE_STRING_GETTER)
    ORVANE_GAIN_SETTINGS (ORVANE_GAIN_ACCESSORS)

#undef ORVANE_BOOL_ACCESSORS
#undef ORVANE_BOOL_GETTER
#undef ORVANE_INT_ACCESSORS
#undef ORVANE_INT_GETTER
#undef ORVANE_STRING_ACCESSORS
#undef ORVANE_STRING_GETTER
#undef ORVANE_GAIN_ACCESSORS

    // Start-up marker (see AppLaunchedMarker); the setter saves at once and
    // returns the result of the save.
    int getAppLaunched() const;
    bool setAppLaunched (int value);

    // Default ~/Music, computed on every read of an absent key.
    juce::String getUserLocalLibraryLocation() const;
    void setUserLocalLibraryLocation (const juce::String& path);

    // Default ~/Music/iTunes, computed on every read of an absent key.
    juce::String getITunesPath() const;
    void setITunesPath (const juce::String& path);

    // Paired remotes, slots 0..3; a slot outside that range stores nothing and
    // reads as 0 or "".
    void setRemoteCode (int code, int slot);
    int getRemoteCode (int slot) const;
    void setRemoteName (int slot, const juce::String& name);
    juce::String getRemoteName (int slot) const;

    // The plug-in node of the processing graph; the slot is ignored (one node).
    void setPluginDescription (int slot, const juce::XmlElement* xml);
    std::unique_ptr<juce::XmlElement> getPluginDescription (int slot) const;
    void setPluginState (int slot, const juce::XmlElement* xml);
    std::unique_ptr<juce::XmlElement> getPluginState (int slot) const;

    // The equaliser's parameter set; kEQPreset still names the preset chosen.
    void setEqualizerState (const juce::XmlElement* xml);
    std::unique_ptr<juce::XmlElement> getEqualizerState() const;

    void setAudioDeviceState (const juce::XmlElement* xml);
    std::unique_ptr<juce::XmlElement> getAudioDeviceState() const;

    // Writes now if anything changed; true when nothing needed writing or the
    // write succeeded.
    bool save();

    // The user file, for callers that use the property interface directly
    // ("pluginList").
    juce::PropertiesFile* getUserSettings();

    // Lock-free copies of the values the audio thread reads in every block. They
    // are static so that a late audio block never touches a deleted store.
    static bool getDsdEnabledForAudio() noexcept { return s_dsdEnabled.load (std::memory_order_relaxed); }
    static bool getBypassModeForAudio() noexcept { return s_bypassMode.load (std::memory_order_relaxed); }
    static bool getDeviceVolumeForAudio() noexcept { return s_deviceVolume.load (std::memory_order_relaxed); }

    class SettingsFile;

private:
    bool getBool (const char* key, bool defaultValue) const;
    void setBool (const char* key, bool value);
    int getInt (const char* key, int defaultValue) const;
    void setInt (const char* key, int value);
    juce::String getString (const char* key, const juce::String& defaultValue) const;
    void setString (const char* key, const juce::String& value);
    float getGain (const char* key, float defaultValue) const;
    void setGain (const char* key, float value);
    void setXml (const char* key, const juce::XmlElement* xml);
    std::unique_ptr<juce::XmlElement> getXml (const char* key) const;

    void refreshAudioMirrors();

    friend class SettingsFile;

    std::unique_ptr<juce::PropertiesFile> m_commonSettings;
    std::unique_ptr<SettingsFile> m_userSettings;

    static std::atomic<bool> s_dsdEnabled;
    static std::atomic<bool> s_bypassMode;
    static std::atomic<bool> s_deviceVolume;
};

// The user settings file: the user configuration folder + "Kavelworks/Orvane
// Vell.settings". The store and the first-run check both use this path.
juce::File getSettingsFile();

// The all-users file read for keys the user file lacks (never written): the
// first folder of XDG_CONFIG_DIRS (default /etc/xdg) + "Kavelworks/Orvane Vell.settings".
juce::File getCommonSettingsFile();

// True when the factory equaliser preset exists in the configuration folder or
// beside the executable.
bool eqPresetFileExists();
