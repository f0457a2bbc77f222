// The chooser of "Add To Library..." and the addition of what was chosen.
#include "ui/LibraryChooser.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Asks for a folder or a file and passes the answer to the library. chooseAndAdd takes the
// starting place from the settings, asks the function held here or, if that is empty, the native
// dialog, and then goes by what the path is on disk. Cancel arrives as an empty File, which is
// neither a directory nor an existing file, so neither branch runs.
LibraryChooser::Chooser& chooserOverride()
{
    static LibraryChooser::Chooser instance;
    return instance;
}

juce::File chooseNatively (const juce::String& title, const juce::File& initial)
{
    juce::FileChooser chooser (title, initial);
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories
                       | juce::FileBrowserComponent::canSelectFiles;
    return chooser.showDialog (flags, nullptr) ? chooser.getResult() : juce::File();
}
} // namespace

void LibraryChooser::setChooser (Chooser chooser)
{
    chooserOverride() = std::move (chooser);
}

void LibraryChooser::chooseAndAdd (OFPPlaylistManager& library)
{
    auto* settings = CAppSettings::getInstance();
    const auto location = settings->getUserLocalLibraryLocation();
    // juce::File expects an absolute path, so an empty or relative stored location becomes an
    // empty File.
    const auto initial = juce::File::isAbsolutePath (location) ? juce::File (location) : juce::File();
    const juce::String title ("Select Folder to Add");
    const auto chosen = chooserOverride() ? chooserOverride() (title, initial) : chooseNatively (title, initial);

    if (chosen.isDirectory())
    {
        library.addFolderToLibrary (chosen.getFullPathName());
        settings->setUserLocalLibraryLocation (chosen.getFullPathName());
    }
    else if (chosen.existsAsFile())
    {
        juce::String lastTargetFolder;
        library.addFiles (chosen.getFullPathName(), lastTargetFolder, false, false);
        // The location must be a folder, so choosing /music/a/b.flac stores /music/a.
        settings->setUserLocalLibraryLocation (chosen.getParentDirectory().getFullPathName());
    }
}
