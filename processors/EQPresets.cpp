// Equaliser preset files: folders, UTF-8 text both ways, safe saves, and the user
// preset operations.
#include "processors/EQPresets.h"

#include "app/XmlText.h"

#include "engine/CParamSet.h"
#include "platform/FileChoosers.h"
#include "processors/KWMEQAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <filesystem>

namespace
{
constexpr const char* kMakerFolder = "Kavelworks";
constexpr const char* kPresetExtension = ".eqp";
// Loading a user preset fills the custom slot only when the factory set is whole.
constexpr int kCustomSlot = 15;
// Slots count from 0, so slot 15 exists only when the equaliser has at least 16 presets.
constexpr int kPresetsForCustomSlot = 16;
// This is 1,048,576 bytes. The test below uses "greater than", so a file of exactly this size is
// still read.
constexpr juce::int64 kMaxPresetFileBytes = 1 << 20;

void defaultWarning (const juce::String& title, const juce::String& message)
{
    std::fprintf (stderr, "%s: %s\n", title.toRawUTF8(), message.toRawUTF8());
    std::fflush (stderr);

    // Without a display there is no one to show a window to.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}

// The handler is created on the first call with the default already in it, so a warning works
// before anyone has set a handler. It is returned by reference because setWarningHandler assigns
// through it.
EQPresets::WarningHandler& presetWarningHandler()
{
    static EQPresets::WarningHandler handler = defaultWarning;
    return handler;
}
} // namespace

namespace EQPresets
{
juce::File getFactoryFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (kMakerFolder)
        .getChildFile ("EQ Presets");
}

juce::File getUserFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile (kMakerFolder)
        .getChildFile ("User EQ Presets");
}

juce::File getCustomPresetFile()
{
    // File names count from 1 and slots from 0: slot 15 gives "MenuPreset16.eqp".
    return getFactoryFolder().getChildFile ("MenuPreset" + juce::String (kCustomSlot + 1) + kPresetExtension);
}

juce::File getShippedFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile ("EQ Presets");
}

int installFactoryPresets (const juce::File& shippedFolder, const juce::File& factoryFolder)
{
    const auto first = juce::String ("MenuPreset01") + kPresetExtension;

    // The first preset stands for the whole set: nothing is copied once it is in the factory
    // folder, or when the shipped folder has no such file.
    if (factoryFolder.getChildFile (first).exists() || ! shippedFolder.getChildFile (first).existsAsFile())
        return 0;

    const auto report = [] (const juce::String& what, const juce::File& file) {
        std::fprintf (stderr, "EQ presets: %s %s\n", what.toRawUTF8(), file.getFullPathName().toRawUTF8());
        std::fflush (stderr);
    };

    // A folder that exists already counts as created, so this ends the work only when there is no
    // folder to write into.
    if (! factoryFolder.createDirectory().wasOk())
    {
        report ("cannot create", factoryFolder);
        return 0;
    }

    // Each question mark stands for exactly one character: "MenuPreset07.eqp" matches,
    // "MenuPreset7.eqp" does not. Sub-folders are not searched.
    auto shipped = shippedFolder.findChildFiles (juce::File::findFiles, false, juce::String ("MenuPreset??") + kPresetExtension);
    int copied = 0;

    for (const auto& source : shipped)
    {
        const auto target = factoryFolder.getChildFile (source.getFileName());

        // Other presets can be here although the first is missing, for example after a run in
        // which only that copy failed.
        if (target.exists())
            continue;

        // Named so that one left behind by a crash does not join the preset list.
        juce::TemporaryFile temp (target, target.getSiblingFile (target.getFileName() + ".tmp").getNonexistentSibling());

        // The target is replaced only after a complete copy. When either step fails, the temporary
        // file is deleted as `temp` goes out of scope, and the loop goes on with the next preset.
        if (source.copyFileTo (temp.getFile()) && temp.overwriteTargetFileWithTemporary())
            ++copied;
        else
            report ("cannot write", target);
    }

    return copied;
}

juce::Array<juce::File> findPresetFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, true, juce::String ("*") + kPresetExtension);

    // The folder listing has no order of its own; slots follow the file names.
    struct ByFileName
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            // Digits compare as numbers, so "Preset2.eqp" comes before "Preset10.eqp". Equal names
            // from different sub-folders are decided by their full paths, which keeps the order
            // the same on each run.
            const int byName = a.getFileName().compareNatural (b.getFileName());
            return byName != 0 ? byName : a.getFullPathName().compare (b.getFullPathName());
        }
    };
    // The sort takes its comparator by reference, so it needs a named object.
    ByFileName order;
    files.sort (order);
    return files;
}

bool readPresetText (const juce::File& file, juce::String& text)
{
    juce::FileInputStream in (file);

    // On Linux a folder can be opened for reading, so a successful open does not rule one out.
    if (! in.openedOk() || file.isDirectory())
        return false;

    juce::MemoryBlock data;
    in.readIntoMemoryBlock (data);

    // A read error ends the reading just as the end of the file does; only the status tells them
    // apart. `text` is assigned after this test, so on failure the caller's string keeps its
    // content.
    if (in.getStatus().failed())
        return false;

    text = textFromUtf8Bytes (static_cast<const char*> (data.getData()), data.getSize());
    return true;
}

bool writePresetFile (const CParamSet& set, const juce::File& file)
{
    if (file.isDirectory())
        return false;

    juce::String text;
    set.writeXml (text);

    // The temporary file must not look like a preset: one left behind by a crash
    // would otherwise join the factory list.
    juce::TemporaryFile temp (file, file.getSiblingFile (file.getFileName() + ".tmp").getNonexistentSibling());
    {
        // The inner block closes the stream before the temporary file is moved over the target.
        juce::FileOutputStream out (temp.getFile());

        if (! out.openedOk())
            return false;

        // The flags ask for UTF-8 without a byte order mark, and the null line ending leaves the
        // line breaks as they are in the text.
        if (! out.writeText (text, false, false, nullptr))
            return false;

        // The stream buffers its output, so an error such as a full disk may show only at the
        // flush. The status is therefore read after it.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temp.overwriteTargetFileWithTemporary();
}

void setWarningHandler (WarningHandler handler)
{
    // An empty handler puts the default back; calling an empty std::function would throw.
    presetWarningHandler() = handler != nullptr ? std::move (handler) : WarningHandler (defaultWarning);
}

void showWarning (const juce::String& title, const juce::String& message)
{
    presetWarningHandler() (title, message);
}

// A missing file and a folder both pass the first test and then fail in readPresetText, which
// makes them notOpened without a message. Only something that exists and is no folder can get the
// warning.
LoadResult readUserPresetText (const juce::File& file, juce::String& text)
{
    // A preset is a few kB of text: a pipe, a device or a huge file is no
    // preset, and opening a pipe would wait for a writer.
    std::error_code error;
    // With the error code argument a failed query gives false instead of an exception, so such a
    // path is treated as no regular file. Symbolic links are followed: a link to a regular file is
    // accepted.
    const std::filesystem::path path (file.getFullPathName().toStdString());

    if (file.exists() && ! file.isDirectory()
        && (! std::filesystem::is_regular_file (path, error) || file.getSize() > kMaxPresetFileBytes))
    {
        showWarning ("Error", "The selected file is not a valid Preset File: \n" + file.getFileName());
        return LoadResult::invalid;
    }

    return readPresetText (file, text) ? LoadResult::loaded : LoadResult::notOpened;
}

void askForUserPresetFile (juce::Component& owner, std::function<void (const juce::File&)> onChosen)
{
    // The answer may come after the owner is deleted; the safe pointer is null by then and the
    // choice is dropped.
    juce::Component::SafePointer<juce::Component> guard (&owner);

    FileChoosers::show ({ "Select Preset File", getUserFolder(), "*.eqp", FileChoosers::Pick::file },
                        [guard, onChosen] (const juce::String& chosen) {
                            if (guard != nullptr && chosen.isNotEmpty() && onChosen)
                                onChosen (juce::File (chosen));
                        });
}

void askToSaveUserPreset (juce::Component& owner, CParamSet& set, std::function<void()> saved)
{
    const auto folder = getUserFolder();
    folder.createDirectory();
    juce::Component::SafePointer<juce::Component> guard (&owner);

    // The order of the tests matters: the set is captured by reference and need only live as long
    // as the owner, so the guard comes before anything that touches it. The save runs inside the
    // condition, and `saved` is called only when it returned a real file.
    FileChoosers::show ({ "Save Preset", folder, "*.eqp", FileChoosers::Pick::save }, [guard, &set, saved] (const juce::String& chosen) {
        if (guard != nullptr && chosen.isNotEmpty() && savePresetToFile (set, juce::File (chosen)) != juce::File() && saved)
            saved();
    });
}

// The equaliser takes the text first, as that step can reject it; the custom slot and the
// selection change only afterwards.
LoadResult loadPresetFromFile (KWMEQAudioProcessor& equaliser, const juce::File& file, bool bypassBefore)
{
    juce::String text;

    // The reader has already shown any warning that is due, so its result is passed on as it is.
    if (const auto read = readUserPresetText (file, text); read != LoadResult::loaded)
        return read;

    if (! equaliser.applyParamSetText (text))
    {
        showWarning ("Error", "The selected file is not a valid Preset File: \n" + file.getFileName());
        return LoadResult::invalid;
    }

    // A shorter factory set still counts as loaded: the values are applied, but there is no custom
    // slot to fill or select.
    auto* customSlot = equaliser.getPreset (kCustomSlot);

    if (equaliser.getNumPresets() < kPresetsForCustomSlot || customSlot == nullptr)
        return LoadResult::loaded;

    // The text has been read once already, so it reads again.
    CParamSet custom (&equaliser);
    custom.readXml (text);

    if (custom.getName().isEmpty())
        custom.setName (file.getFileNameWithoutExtension());

    // Bypass is put back in the slot's copy and in the live set, so that neither takes it from the
    // file.
    custom.getParamValue (kEQParamBypass)->setValue (bypassBefore);
    custom.copyValuesTo (*customSlot);

    auto* set = equaliser.getParamSet();
    set->getParamValue (kEQParamBypass)->setValue (bypassBefore);
    // Through 0, so that listeners of Preset always see the move to the custom slot.
    set->getParamValue (kEQParamPreset)->setValue (0);
    set->getParamValue (kEQParamPreset)->setValue (kCustomSlot);
    equaliser.notePresetSelectionHandled();
    return LoadResult::loaded;
}

// `loaded` also comes back when there were too few presets to fill the slot, so the count is
// tested again before the slot's file is written.
LoadResult loadCustomPresetFromFile (KWMEQAudioProcessor& equaliser, const juce::File& file, bool bypassBefore)
{
    const auto result = loadPresetFromFile (equaliser, file, bypassBefore);

    // Only a preset that was taken is kept as the custom slot's file.
    if (result == LoadResult::loaded && equaliser.getNumPresets() >= kPresetsForCustomSlot)
        equaliser.storeCustomPreset();

    // This is the outcome of the load alone; storing the slot's file does not alter it.
    return result;
}

juce::File savePresetToFile (CParamSet& set, const juce::File& chosen)
{
    auto path = chosen.getFullPathName();
    const auto name = chosen.getFileNameWithoutExtension();
    // The comparison is case-sensitive: "Rock" becomes "Rock.eqp", and "Rock.EQP" becomes
    // "Rock.EQP.eqp".
    const auto extension = path.length() > 4 ? path.getLastCharacters (4) : juce::String();

    if (extension != kPresetExtension)
        path += kPresetExtension;

    const juce::File target (path);
    // The file is made from the set, so the new texts must be in it before the write; the old ones
    // are kept for putting back on failure.
    const auto previousName = set.getName();
    const auto previousCategory = set.getCategory();
    set.setName (name);
    set.setCategory ("EQ Presets");

    if (! writePresetFile (set, target))
    {
        set.setName (previousName);
        set.setCategory (previousCategory);
        showWarning ("Error", "Error saving preset.  Can't write to file location: \n" + getUserFolder().getFullPathName());
        // The null file is what askToSaveUserPreset tests for before it calls `saved`.
        return {};
    }

    return target;
}
} // namespace EQPresets
