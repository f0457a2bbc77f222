/*
 * Resolves a link in the Name Links folder to the path it holds, and moves or trashes the file at
 * that path. targetOf is the gate: the other public operations on a file call it first and get
 * nothing for a file outside the folder. The target is dealt with before removeLink runs, so a
 * failed move leaves the link in place.
 */
#include "library/NameLinks.h"

#include "library/OFPPlaylistManager.h"
#include "platform/Trash.h"

#include <unistd.h>

namespace NameLinks
{
namespace
{
// The link goes, and its folder with it once empty (one folder per linked path).
void removeLink (const juce::File& link)
{
    ::unlink (link.getFullPathName().toRawUTF8());
    const auto folder = link.getParentDirectory();

    if (folder.getParentDirectory() == getFolder())
        ::rmdir (folder.getFullPathName().toRawUTF8());
}
} // namespace

juce::File getFolder()
{
    return OFPPlaylistManager::getLibraryFile ("local").getSiblingFile ("Name Links");
}

std::optional<std::string> targetOf (const juce::File& file)
{
    if (! file.isAChildOf (getFolder()) || ! file.isSymbolicLink())
        return std::nullopt;

    char target[4096];
    const auto length = ::readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target));

    // readlink cuts a long target without an error, so a result that fills all 4096 bytes counts
    // as cut and is refused.
    if (length <= 0 || (size_t) length >= sizeof (target))
        return std::nullopt;

    return std::string (target, (size_t) length);
}

bool moveToTrash (const juce::File& file)
{
    const auto target = targetOf (file);

    if (! target)
        return Trash::moveToTrash (file);

    if (! Trash::moveToTrash (*target, file.getFileName()))
        return false;

    removeLink (file);
    return true;
}

std::optional<juce::File> folderOfTarget (const juce::File& link)
{
    const auto target = targetOf (link);

    if (! target)
        return std::nullopt;

    const auto slash = target->rfind ('/');

    // For "/a/b" the last slash is at 2 and the folder is "/a"; a file directly in the root gives
    // nothing.
    if (slash == std::string::npos || slash == 0)
        return std::nullopt;

    if (! juce::CharPointer_UTF8::isValidString (target->c_str(), (int) slash))
        return std::nullopt;

    return juce::File (juce::String::fromUTF8 (target->c_str(), (int) slash));
}

bool moveTargetTo (const juce::File& link, const juce::File& destination)
{
    const auto target = targetOf (link);
    const auto to = destination.getFullPathName();

    // A hard link fails when the name exists: the move never replaces anything.
    if (! target || ::link (target->c_str(), to.toRawUTF8()) != 0)
        return false;

    // Until this succeeds the file has both names; on failure the new one is taken back.
    if (::unlink (target->c_str()) != 0)
    {
        ::unlink (to.toRawUTF8());
        return false;
    }

    removeLink (link);
    return true;
}
} // namespace NameLinks
