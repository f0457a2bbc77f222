// The process-wide settings store over the user's XML properties file.
#include "app/CAppSettings.h"

#include "app/XmlText.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const kApplicationName = "Orvane Vell";
const char* const kFolderName = "Kavelworks";
const char* const kFileSuffix = "settings";

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

juce::PropertiesFile::Options makeOptions (bool readOnly)
{
    juce::PropertiesFile::Options options;
    options.applicationName = kApplicationName;
    options.filenameSuffix = kFileSuffix;
    options.folderName = kFolderName;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = readOnly;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = readOnly;
    // The store runs its own delayed save (see SettingsFile): the framework's
    // writes the file under the property lock and with the default file mode.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::File settingsFileIn (const juce::File& configFolder)
{
    return configFolder.getChildFile (kFolderName)
                       .getChildFile (juce::String (kApplicationName) + "." + kFileSuffix);
}

// The framework's XML properties form: PROPERTIES with one VALUE per key; a value
// that is itself XML is stored as a child element.
std::unique_ptr<juce::XmlElement> createPropertiesXml (const juce::StringPairArray& values)
{
    auto doc = std::make_unique<juce::XmlElement> ("PROPERTIES");

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc->createNewChildElement ("VALUE");
        e->setAttribute ("name", values.getAllKeys()[i]);

        const auto& text = values.getAllValues()[i];

        if (auto child = text.trimStart().startsWithChar ('<') ? parseWholeXmlDocument (text) : nullptr)
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", text);
    }

    return doc;
}

// Writes all of `bytes` to a new file that is readable by its owner only from
// the moment it exists (it holds passwords); false when it cannot be created
// (it must not exist yet) or written in full.
bool writeNewPrivateFile (const juce::File& file, const void* bytes, size_t size)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOwnerReadWrite);
    if (fd < 0)
        return false;

    const auto* data = static_cast<const char*> (bytes);
    bool ok = true;

    while (size > 0 && ok)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
        {
            data += n;
            size -= (size_t) n;
        }
    }

    ok = ::fsync (fd) == 0 && ok;
    return ::close (fd) == 0 && ok;
}

// Writes `xml` beside `target` and renames it over the target.
bool writePrivateFileAtomically (const juce::File& target, const juce::XmlElement& xml)
{
    if (! target.getParentDirectory().createDirectory())
        return false;

    juce::MemoryOutputStream text;
    xml.writeTo (text);

    juce::TemporaryFile temp (target);
    if (! writeNewPrivateFile (temp.getFile(), text.getData(), text.getDataSize()))
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

// How the framework's reader would fare with a settings file. It takes the
// whole file for unreadable when one byte is not UTF-8 (an editor's Latin-1)
// and never returns from an instruction inside the document, so a file is read
// by our own reader first: `document` receives what it holds, when anything.
enum class SettingsText
{
    readable,     // the framework reads it as it is
    notUtf8,      // readable once recoded from Latin-1
    unreadable
};

SettingsText checkSettingsFile (const juce::File& file, std::unique_ptr<juce::XmlElement>& document)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return SettingsText::unreadable;

    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();
    document = parseWholeXmlDocument (textFromUtf8Bytes (data, size));
    if (document == nullptr || ! document->hasTagName ("PROPERTIES"))
        return SettingsText::unreadable;

    const auto mark = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data) ? 3 : 0;
    return juce::CharPointer_UTF8::isValidString (data + mark, (int) (size - (size_t) mark)) ? SettingsText::readable
                                                                                          : SettingsText::notUtf8;
}

// Makes the user's file safe for the framework's reader before it reads: a file
// in Latin-1 is written again in UTF-8 with the same values, and one that cannot
// be read is moved aside ("<name>.unreadable") so that the defaults start and
// the next save does not overwrite what the user wrote.
void prepareUserSettingsFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    std::unique_ptr<juce::XmlElement> document;
    const auto state = checkSettingsFile (file, document);

    if (state == SettingsText::notUtf8 && writePrivateFileAtomically (file, *document))
        return;

    if (state != SettingsText::unreadable)
        return;

    const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable");
    if (file.moveFileTo (aside))
        std::fprintf (stderr, "Orvane: the settings file could not be read and was kept as %s; using the defaults\n",
                      aside.getFullPathName().toRawUTF8());
}

// The shared file is the system's: one the framework cannot read safely is left
// unread (the defaults apply).
juce::File readableCommonSettingsFile (const juce::File& file)
{
    std::unique_ptr<juce::XmlElement> document;
    return ! file.existsAsFile() || checkSettingsFile (file, document) == SettingsText::readable ? file : juce::File();
}

void restrictToOwner (const juce::File& file)
{
    if (file.existsAsFile())
        ::chmod (file.getFullPathName().toRawUTF8(), kOwnerReadWrite);
}

std::atomic<CAppSettings*> s_instance { nullptr };
std::mutex s_instanceMutex;
} // namespace

std::atomic<bool> CAppSettings::s_dsdEnabled { false };
std::atomic<bool> CAppSettings::s_bypassMode { false };
std::atomic<bool> CAppSettings::s_deviceVolume { false };

//==============================================================================
// The user file: changes restart a 3000 ms timer on the message thread; a save
// copies the values under the property lock and writes the copy outside it, so
// readers (the audio thread's included) never wait on the disk.
class CAppSettings::SettingsFile : public juce::PropertiesFile
{
public:
    SettingsFile (CAppSettings& ownerIn, const juce::File& file)
        : juce::PropertiesFile (file, makeOptions (false)), owner (ownerIn), saveTimer (*this)
    {
    }

    ~SettingsFile() override
    {
        saveTimer.stopTimer();
        writeIfNeeded();
        // Whatever happened, the framework must not write the file again with
        // its own (world-readable) file mode.
        setNeedsToBeSaved (false);
    }

    bool writeIfNeeded()
    {
        const juce::ScopedLock writing (writeLock);
        juce::StringPairArray snapshot;

        {
            const juce::ScopedLock sl (getLock());

            if (! needsToBeSaved())
                return true;

            saveTimer.stopTimer();
            snapshot = getAllProperties();
            setNeedsToBeSaved (false);
        }

        if (writePrivateFileAtomically (getFile(), *createPropertiesXml (snapshot)))
            return true;

        std::fprintf (stderr, "Orvane: could not write the settings file %s\n",
                      getFile().getFullPathName().toRawUTF8());
        setNeedsToBeSaved (true);
        return false;
    }

protected:
    void propertyChanged() override
    {
        juce::PropertiesFile::propertyChanged();
        owner.refreshAudioMirrors();

        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            saveTimer.startTimer (kSaveDelayMs);
    }

private:
    struct SaveTimer : juce::Timer
    {
        explicit SaveTimer (SettingsFile& f) : file (f) {}
        void timerCallback() override
        {
            stopTimer();
            file.writeIfNeeded();
        }
        SettingsFile& file;
    };

    CAppSettings& owner;
    juce::CriticalSection writeLock;
    SaveTimer saveTimer;
};

//==============================================================================
CAppSettings* CAppSettings::getInstance()
{
    if (auto* instance = s_instance.load (std::memory_order_acquire))
        return instance;

    const std::lock_guard<std::mutex> lock (s_instanceMutex);

    if (s_instance.load (std::memory_order_relaxed) == nullptr)
        s_instance.store (new CAppSettings(), std::memory_order_release);

    return s_instance.load (std::memory_order_relaxed);
}

void CAppSettings::deleteInstance()
{
    const std::lock_guard<std::mutex> lock (s_instanceMutex);
    std::unique_ptr<CAppSettings> instance (s_instance.exchange (nullptr));

    if (instance != nullptr)
        instance->save();
}

CAppSettings::CAppSettings()
{
    juce::PropertiesFile::Options commonOptions = makeOptions (true);
    m_commonSettings = std::make_unique<juce::PropertiesFile> (readableCommonSettingsFile (getCommonSettingsFile()), commonOptions);

    const auto file = getSettingsFile();
    prepareUserSettingsFile (file);
    m_userSettings = std::make_unique<SettingsFile> (*this, file);

    if (file.existsAsFile() && ! m_userSettings->isValidFile())
        std::fprintf (stderr, "Orvane: the settings file %s could not be read; using the defaults\n",
                      file.getFullPathName().toRawUTF8());

    restrictToOwner (file);
    m_userSettings->setFallbackPropertySet (m_commonSettings.get());
    refreshAudioMirrors();
}

CAppSettings::~CAppSettings()
{
    m_userSettings.reset();
    m_commonSettings.reset();
}

bool CAppSettings::save()
{
    return m_userSettings->writeIfNeeded();
}

juce::PropertiesFile* CAppSettings::getUserSettings()
{
    return m_userSettings.get();
}

void CAppSettings::refreshAudioMirrors()
{
    s_dsdEnabled.store (getDsdEnabled(), std::memory_order_relaxed);
    s_bypassMode.store (getBypassMode(), std::memory_order_relaxed);
    s_deviceVolume.store (getDeviceVolume(), std::memory_order_relaxed);
}

//==============================================================================
bool CAppSettings::getBool (const char* key, bool defaultValue) const
{
    return m_userSettings->getBoolValue (key, defaultValue);
}

void CAppSettings::setBool (const char* key, bool value)
{
    m_userSettings->setValue (key, value ? 1 : 0);
}

int CAppSettings::getInt (const char* key, int defaultValue) const
{
    return m_userSettings->getIntValue (key, defaultValue);
}

void CAppSettings::setInt (const char* key, int value)
{
    m_userSettings->setValue (key, value);
}

juce::String CAppSettings::getString (const char* key, const juce::String& defaultValue) const
{
    return m_userSettings->getValue (key, defaultValue);
}

void CAppSettings::setString (const char* key, const juce::String& value)
{
    m_userSettings->setValue (key, value);
}

float CAppSettings::getGain (const char* key, float defaultValue) const
{
    return (float) m_userSettings->getDoubleValue (key, (double) defaultValue);
}

void CAppSettings::setGain (const char* key, float value)
{
    m_userSettings->setValue (key, (double) value);
}

void CAppSettings::setXml (const char* key, const juce::XmlElement* xml)
{
    m_userSettings->setValue (key, xml == nullptr ? juce::String()
                                                  : xml->toString (juce::XmlElement::TextFormat().singleLine()));
}

std::unique_ptr<juce::XmlElement> CAppSettings::getXml (const char* key) const
{
    // A value is text the user may have edited: read it as the program's other
    // XML texts are, never with a parser that can loop on it.
    return parseWholeXmlDocument (m_userSettings->getValue (key));
}

//==============================================================================
int CAppSettings::getAppLaunched() const
{
    return getInt (kAppLaunched, kAppLaunchedNeverWritten);
}

bool CAppSettings::setAppLaunched (int value)
{
    setInt (kAppLaunched, value);
    return save();
}

juce::String CAppSettings::getUserLocalLibraryLocation() const
{
    return getString (kUserLocalLibraryLocation,
                      juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile ("Music").getFullPathName());
}

void CAppSettings::setUserLocalLibraryLocation (const juce::String& path)
{
    setString (kUserLocalLibraryLocation, path);
}

juce::String CAppSettings::getITunesPath() const
{
    return getString (kITunesPath,
                      juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile ("Music").getChildFile ("iTunes").getFullPathName());
}

void CAppSettings::setITunesPath (const juce::String& path)
{
    setString (kITunesPath, path);
}

namespace
{
bool isRemoteSlot (int slot) noexcept { return slot >= 0 && slot < kNumRemoteSlots; }
juce::String remoteKey (const char* prefix, int slot) { return prefix + juce::String (slot + 1); }
} // namespace

void CAppSettings::setRemoteCode (int code, int slot)
{
    if (isRemoteSlot (slot))
        m_userSettings->setValue (remoteKey ("remotecode", slot), code);
}

int CAppSettings::getRemoteCode (int slot) const
{
    return isRemoteSlot (slot) ? m_userSettings->getIntValue (remoteKey ("remotecode", slot), 0) : 0;
}

void CAppSettings::setRemoteName (int slot, const juce::String& name)
{
    if (isRemoteSlot (slot))
        m_userSettings->setValue (remoteKey ("remotename", slot), name);
}

juce::String CAppSettings::getRemoteName (int slot) const
{
    return isRemoteSlot (slot) ? m_userSettings->getValue (remoteKey ("remotename", slot)) : juce::String();
}

void CAppSettings::setPluginDescription (int, const juce::XmlElement* xml) { setXml (kPluginDescriptionKey, xml); }
std::unique_ptr<juce::XmlElement> CAppSettings::getPluginDescription (int) const { return getXml (kPluginDescriptionKey); }
void CAppSettings::setPluginState (int, const juce::XmlElement* xml) { setXml (kPluginStateKey, xml); }
std::unique_ptr<juce::XmlElement> CAppSettings::getPluginState (int) const { return getXml (kPluginStateKey); }
void CAppSettings::setEqualizerState (const juce::XmlElement* xml) { setXml (kEqualizerStateKey, xml); }
std::unique_ptr<juce::XmlElement> CAppSettings::getEqualizerState() const { return getXml (kEqualizerStateKey); }
void CAppSettings::setAudioDeviceState (const juce::XmlElement* xml) { setXml (kAudioDeviceStateKey, xml); }
std::unique_ptr<juce::XmlElement> CAppSettings::getAudioDeviceState() const { return getXml (kAudioDeviceStateKey); }

//==============================================================================
juce::File getSettingsFile()
{
    return settingsFileIn (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}

juce::File getCommonSettingsFile()
{
    auto dirs = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_DIRS", {});
    auto first = juce::StringArray::fromTokens (dirs, ":", {})[0].trim();

    if (first.isEmpty() || ! juce::File::isAbsolutePath (first))
        first = "/etc/xdg";

    return settingsFileIn (juce::File (first));
}

bool eqPresetFileExists()
{
    const auto relative = juce::String ("EQ Presets/MenuPreset01.eqp");

    const auto inConfig = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile (kFolderName).getChildFile (relative);

    if (inConfig.exists())
        return true;

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
               .getParentDirectory().getChildFile (relative).exists();
}
