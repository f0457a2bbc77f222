// Equaliser preset files (".eqp": one "ParamSet" text of the equaliser's 24
// values): their folders, reading and writing, and the user preset operations
// behind the editor's "Open a Custom Preset" and "Save Preset to File".
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class CParamSet;
class KWMEQAudioProcessor;

namespace juce
{
class Component;
}

// Message thread only: files are read and written synchronously there.
namespace EQPresets
{
// The factory folder: the user application-data folder + "Kavelworks/EQ Presets".
juce::File getFactoryFolder();
// The user folder: the documents folder + "Kavelworks/User EQ Presets".
juce::File getUserFolder();
// The custom slot's file in the factory folder, "MenuPreset16.eqp".
juce::File getCustomPresetFile();

// The presets shipped with the program: the folder "EQ Presets" beside its
// executable.
juce::File getShippedFolder();

// Puts the shipped factory presets in place on a system without an installer:
// when `factoryFolder` lacks "MenuPreset01.eqp", each shipped "MenuPresetNN.eqp"
// that it does not hold yet is copied there (through a temporary file, so a
// failed copy leaves no half preset). Files already in the factory folder are
// never replaced. A folder or file that cannot be written is reported on the
// standard error stream and the other files still go in. Returns the number of
// files copied.
int installFactoryPresets (const juce::File& shippedFolder, const juce::File& factoryFolder);

// The ".eqp" files of a folder and its sub-folders, ordered by file name (then
// by path), so "MenuPreset16.eqp" is the sixteenth of the installed set.
juce::Array<juce::File> findPresetFiles (const juce::File& folder);

// The whole file as UTF-8 text; false when it cannot be read.
bool readPresetText (const juce::File& file, juce::String& text);

// Writes the set's text as UTF-8 through a temporary file beside the target that
// then replaces it, so a failed write leaves the old file whole.
bool writePresetFile (const CParamSet& set, const juce::File& file);

// What a warning says; replaceable for tests and for windowless runs. The
// default writes the text to the standard error stream and, where there is a
// display, shows a warning box without waiting for it.
using WarningHandler = std::function<void (const juce::String& title, const juce::String& message)>;
void setWarningHandler (WarningHandler handler);
void showWarning (const juce::String& title, const juce::String& message);

enum class LoadResult
{
    loaded,
    notOpened, // ignored without a message
    invalid    // a warning was shown; nothing changed
};

// Reads a user preset file the user chose: only a regular file of at most 1 MiB
// is read (anything else gets the "not a valid Preset File" warning: invalid);
// a file that cannot be opened is notOpened, without a message.
LoadResult readUserPresetText (const juce::File& file, juce::String& text);

// "Select Preset File" (".eqp") in the user folder; `onChosen` runs with the
// chosen file unless the user cancelled or `owner` has gone meanwhile.
void askForUserPresetFile (juce::Component& owner, std::function<void (const juce::File&)> onChosen);

// "Save Preset" in the user folder (made when missing); the chosen file gets
// `set` by savePresetToFile unless the user cancelled or `owner` has gone, and
// `saved` hears of a file written. The set must outlive `owner`.
void askToSaveUserPreset (juce::Component& owner, CParamSet& set, std::function<void()> saved = {});

// The file part of loading a user preset: applies the file's values to the
// equaliser; with at least 16 factory presets also copies them into the custom
// slot (named after the file when the file names none), keeps Bypass at
// `bypassBefore` (read before the file was chosen) and selects slot 15.
LoadResult loadPresetFromFile (KWMEQAudioProcessor& equaliser, const juce::File& file, bool bypassBefore);

// loadPresetFromFile, then, with at least 16 factory presets, the custom slot's
// file is written.
LoadResult loadCustomPresetFromFile (KWMEQAudioProcessor& equaliser, const juce::File& file, bool bypassBefore);

// The file part of saving a user preset under a chosen path: ".eqp" is appended
// unless the path already ends in exactly that; the set takes the chosen file's
// name (without extension) as its Name and "EQ Presets" as its Category. On
// failure the set keeps its texts and a warning names the user folder. Returns
// the file written, or a null file.
juce::File savePresetToFile (CParamSet& set, const juce::File& chosen);
} // namespace EQPresets
