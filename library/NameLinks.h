// Files whose names are not UTF-8 are read through links the scan makes under
// "Name Links" beside the library files: the library holds the link's path, the
// link points at the file's own bytes. What the library does to such a file
// (moving it, trashing it) is done to the file the link stands for.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// Threads: any.
namespace NameLinks
{
// The folder the scan makes its links in.
juce::File getFolder();

// The original path's bytes when `file` is one of those links; nothing for any
// other file (a link of the user's own is a file like any other).
std::optional<std::string> targetOf (const juce::File& file);

// Moves a file to the trash: for a name link the file it stands for (under the
// link's readable name), then the link itself. False when nothing was moved.
bool moveToTrash (const juce::File& file);

// The folder of the file a name link stands for, when that folder's own name is
// readable; nothing for any other file or folder.
std::optional<juce::File> folderOfTarget (const juce::File& link);

// Moves the file a name link stands for to `destination` (a readable name that
// does not exist yet, on the same file system) and removes the link; false, with
// both left as they were, when it cannot.
bool moveTargetTo (const juce::File& link, const juce::File& destination);
} // namespace NameLinks
