// Temporary folders of their own for tests that run side by side.
#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace TestFolders
{
// A new empty folder below `parent` whose name starts with `prefix`, made in one
// step: two test programs that probe for a free name and then create it can end
// up sharing one folder, and the first to finish deletes it under the other.
inline juce::File makeUniqueFolder (const juce::File& parent, const juce::String& prefix)
{
    parent.createDirectory();
    auto pattern = (parent.getChildFile (prefix).getFullPathName() + "XXXXXX").toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
    {
        std::cerr << "cannot make a folder like " << pattern << ": " << std::strerror (errno) << std::endl;
        std::abort();
    }

    return juce::File (pattern);
}
} // namespace TestFolders
