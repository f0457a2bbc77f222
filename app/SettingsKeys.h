// The keys of the settings store, their types and defaults. Each key's text is
// its identifier ("kUpSample" for kUpSample); keys are case-sensitive.
#pragma once

// X-macro tables: X (Name, default). The key text is "k" + Name, the store's
// accessors are getName / setName. Getter-only keys are never stored by the
// program itself; they take effect only from the settings file.

#define ORVANE_BOOL_SETTINGS(X)            \
    X (ExclusiveMode, false)               \
    X (DeviceVolume, false)                \
    X (UpSample, false)                    \
    X (BypassMode, false)                  \
    X (DsdEnabled, false)                  \
    X (DsdFilterEnabled, false)            \
    X (EQEnabled, false)                   \
    X (UserAddToITunes, false)             \
    X (UserCreateITunesPlaylist, false)    \
    X (UserCheckUpdate, true)              \
    X (RemoteEnabled, true)                \
    X (ShowTidalInfoEnabled, true)         \
    X (ShowQobuzInfoEnabled, true)         \
    X (FeatureTidalEnabled, false)         \
    X (FeatureQobuzEnabled, false)         \
    X (FeatureRemoteEnabled, false)        \
    X (FeatureStreamEnabled, false)        \
    X (FeatureiTunesEnabled, false)        \
    X (MinimizeWindow, false)              \
    X (ArtworkFromITunes, false)           \
    X (FeatureDsdEnabled, false)           \
    X (FeatureHPRemoteEnabled, false)      \
    X (FeatureEQRemoteEnabled, false)      \
    X (FeatureZPHEnabled, false)           \
    X (FeatureLyvoEnabled, false)

#define ORVANE_BOOL_SETTINGS_READ_ONLY(X)  \
    X (LaunchInBrowser, false)             \
    X (CreateDirectoryStructure, false)    \
    X (FeatureDownloadEnabled, true)       \
    X (StreamingEnabled, false)

// kAppLaunched is not in the table: its setter saves at once.
#define ORVANE_INT_SETTINGS(X)             \
    X (UseElectron, 0)                     \
    X (AudioSource, 0)                     \
    X (EQPreset, 0)                        \
    X (ZPHPreset, 0)                       \
    X (ArtCacheSize, 1500)                 \
    X (UserMaxDownloads, 2)                \
    X (UserRetryCount, 4)                  \
    X (UserRetryTime, 4)                   \
    X (RemoteAutoConnect, 0)

#define ORVANE_INT_SETTINGS_READ_ONLY(X)   \
    X (HPPreset, 0)                        \
    X (ScanLevel, 0)

// Service keys are issued by the services and default to empty; the base
// addresses are settings so that tests can point them at local servers.
#define ORVANE_STRING_SETTINGS(X)                                            \
    X (UIHistory, "")                                                        \
    X (SystemWindowPos, "")                                                  \
    X (ListWindowPos, "")                                                    \
    X (LoginService, "lyvo")                                                 \
    X (LoginUser, "")                                                        \
    X (LoginPassword, "")                                                    \
    X (LoginLyvoUser, "")                                                    \
    X (LoginLyvoPassword, "")                                                \
    X (TidalUserName, "")                                                    \
    X (TidalPassword, "")                                                    \
    X (QobuzUserName, "")                                                    \
    X (QobuzPassword, "")                                                    \
    X (StreamQualityLevel, "LOSSLESS")                                       \
    X (HighestStreamQualityLevel, "LOSSLESS")                                \
    X (QobuzStreamQualityLevel, "HI_RES_192")                                \
    X (ArtworkPath, "")                                                      \
    X (TidalToken, "")                                                       \
    X (TidalApiBaseUrl, "https://api.tidal.com/v1")                          \
    X (TidalImageBaseUrl, "https://resources.tidal.com/images")              \
    X (TidalImageScalingBaseUrl, "")                                         \
    X (TidalCollageBaseUrl, "")                                              \
    X (QobuzAppId, "")                                                       \
    X (QobuzAppSecret, "")                                                   \
    X (QobuzApiBaseUrl, "https://www.qobuz.com/api.json/0.2")                \
    X (QobuzDeviceManufacturerId, "")                                        \
    X (LyvoClientId, "")                                                     \
    X (LyvoDeveloperKey, "")                                                 \
    X (LyvoQueueSalt, "")                                                    \
    X (LyvoSecureApiBaseUrl, "https://secure.lyvo.com/ld")                   \
    X (LyvoWebBaseUrl, "https://www.lyvo.com")                               \
    X (LyvoSisterSite1BaseUrl, "https://www.lyvo-archive.com")               \
    X (LyvoSisterSite2BaseUrl, "https://www.lyvo-vault.com")                 \
    X (UpdateBaseUrl, "https://updates.kavelworks.com/orvane")              \
    X (UpdateDownloadPageUrl, "https://www.kavelworks.com/orvane/download")

#define ORVANE_STRING_SETTINGS_READ_ONLY(X) \
    X (RecentlyCrashedPluginsList, "")

// Gains in dB, stored as doubles and handled as float.
#define ORVANE_GAIN_SETTINGS(X)            \
    X (MainGain, 0.0f)                     \
    X (DsdGain, 6.0f)

#define ORVANE_DECLARE_KEY(Name, defaultValue) inline constexpr const char* k##Name = "k" #Name;
ORVANE_BOOL_SETTINGS (ORVANE_DECLARE_KEY)
ORVANE_BOOL_SETTINGS_READ_ONLY (ORVANE_DECLARE_KEY)
ORVANE_INT_SETTINGS (ORVANE_DECLARE_KEY)
ORVANE_INT_SETTINGS_READ_ONLY (ORVANE_DECLARE_KEY)
ORVANE_STRING_SETTINGS (ORVANE_DECLARE_KEY)
ORVANE_STRING_SETTINGS_READ_ONLY (ORVANE_DECLARE_KEY)
ORVANE_GAIN_SETTINGS (ORVANE_DECLARE_KEY)
#undef ORVANE_DECLARE_KEY

// Keys with their own accessors.
inline constexpr const char* kAppLaunched = "kAppLaunched";
inline constexpr const char* kUserLocalLibraryLocation = "kUserLocalLibraryLocation";
inline constexpr const char* kITunesPath = "kITunesPath";

// Keys written as plain words.
inline constexpr const char* kAudioDeviceStateKey = "audioDeviceState";
inline constexpr const char* kPluginListKey = "pluginList";
inline constexpr const char* kPluginDescriptionKey = "pluginDesc1";
inline constexpr const char* kPluginStateKey = "pluginState1";
// The equaliser's values as the user left them (its "ParamSet" text).
inline constexpr const char* kEqualizerStateKey = "eqState";
inline constexpr int kNumRemoteSlots = 4; // "remotecode1".."remotecode4", "remotename1".."remotename4"

// Values of the start-up marker kAppLaunched.
enum AppLaunchedMarker
{
    kAppLaunchedNeverWritten = 1,
    kAppLaunchedClean = 0,
    kAppLaunchedOpeningDevice = -1,
    kAppLaunchedLoadingLibrary = -3,
    kAppLaunchedClearHistory = -4
};
