#include "library/NameLinks.h"

#include "library/OFPPlaylistManager.h"
#include "platform/Trash.h"

#include <cstdio>
#include <sys/stat.h>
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

bool moveTargetTo (const juce::File& link, const juce::File& destination)
{
    const auto target = targetOf (link);
    struct stat info {};

    if (! target || destination.exists() || ::lstat (target->c_str(), &info) != 0
        || ! destination.getParentDirectory().createDirectory())
        return false;

    if (std::rename (target->c_str(), destination.getFullPathName().toRawUTF8()) != 0)
        return false;

    removeLink (link);
    return true;
}
} // namespace NameLinks
