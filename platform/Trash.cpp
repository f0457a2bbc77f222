// The freedesktop.org home trash: files/ holds the trashed files, info/ one
// .trashinfo record per file with its original path and deletion date.
#include "platform/Trash.h"

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <sys/stat.h>

namespace Trash
{
namespace
{
// The path as a URI path: every byte outside the unreserved set and "/" percent-encoded.
juce::String encodePath (const std::string& path)
{
    juce::String out;

    for (auto* p = reinterpret_cast<const unsigned char*> (path.c_str()); *p != 0; ++p)
    {
        const auto c = (char) *p;

        if (juce::CharacterFunctions::isLetterOrDigit (c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out << c;
        else
            out << "%" << juce::String::toHexString ((int) *p).paddedLeft ('0', 2).toUpperCase();
    }

    return out;
}
} // namespace

juce::File getHomeTrash()
{
    if (const auto* dataHome = std::getenv ("XDG_DATA_HOME"); dataHome != nullptr && juce::File::isAbsolutePath (dataHome))
        return juce::File (dataHome).getChildFile ("Trash");

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
}

namespace
{
// Reserves a name in the trash by creating its record exclusively, then moves the
// file there with `move`; the record goes again when the move fails.
bool trashUnderFreeName (const std::string& originalPath, const juce::String& fileName,
                         const std::function<bool (const juce::File& target)>& move)
{
    const auto trash = getHomeTrash();
    const auto files = trash.getChildFile ("files");
    const auto info = trash.getChildFile ("info");

    if (! files.createDirectory() || ! info.createDirectory())
        return false;

    const juce::File named (files.getChildFile (fileName));

    for (int n = 1; n < 10000; ++n)
    {
        const auto name = n == 1 ? fileName : named.getFileNameWithoutExtension() + "." + juce::String (n) + named.getFileExtension();
        const auto record = info.getChildFile (name + ".trashinfo");
        const auto target = files.getChildFile (name);

        if (record.exists() || target.exists())
            continue;

        juce::FileOutputStream out (record);

        if (out.failedToOpen())
            return false;

        out << "[Trash Info]\nPath=" << encodePath (originalPath) << "\nDeletionDate="
            << juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") << "\n";
        out.flush();

        if (out.getStatus().failed())
        {
            record.deleteFile();
            return false;
        }

        if (move (target))
            return true;

        record.deleteFile();
        return false;
    }

    return false;
}
} // namespace

bool moveToTrash (const juce::File& file)
{
    if (! file.exists())
        return false;

    return trashUnderFreeName (file.getFullPathName().toStdString(), file.getFileName(),
                               [&file] (const juce::File& target) { return file.moveFileTo (target); });
}

bool moveToTrash (const std::string& rawPath, const juce::String& trashedName)
{
    struct stat info {};

    if (rawPath.empty() || ::lstat (rawPath.c_str(), &info) != 0 || trashedName.isEmpty())
        return false;

    return trashUnderFreeName (rawPath, juce::File::createLegalFileName (trashedName), [&rawPath] (const juce::File& target) {
        return std::rename (rawPath.c_str(), target.getFullPathName().toRawUTF8()) == 0;
    });
}
} // namespace Trash
