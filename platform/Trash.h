// Moving files to the user's trash the freedesktop.org way (~/.local/share/Trash:
// the file under files/, a .trashinfo record under info/), so they can be restored.
#pragma once

#include <juce_core/juce_core.h>

// Threads: any.
namespace Trash
{
// The trash folder of the home trash ($XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash).
juce::File getHomeTrash();

// Moves an existing file into the home trash under a name no other trashed file
// has, with its original path and deletion time recorded. False (and the file
// left where it was) when it does not exist or cannot be moved.
bool moveToTrash (const juce::File& file);

// The same for a file known only by its path's bytes (a name that is not UTF-8),
// trashed under `trashedName`; the record keeps the original bytes.
bool moveToTrash (const std::string& rawPath, const juce::String& trashedName);
} // namespace Trash
