// The freedesktop.org home trash: files/ holds the trashed files, info/ one
// .trashinfo record per file with its original path and deletion date.
#include "platform/Trash.h"

#include <cstdlib>

namespace Trash
{
namespace
{
// The path as a URI path: every byte outside the unreserved set and "/" percent-encoded.
juce::String encodePath (const juce::String& path)
{
    juce::String out;
    const auto* utf8 = path.toRawUTF8();

    for (auto* p = reinterpret_cast<const unsigned char*> (utf8); *p != 0; ++p)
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

bool moveToTrash (const juce::File& file)
{
    if (! file.exists())
        return false;

    const auto trash = getHomeTrash();
    const auto files = trash.getChildFile ("files");
    const auto info = trash.getChildFile ("info");

    if (! files.createDirectory() || ! info.createDirectory())
        return false;

    // The record is created exclusively first: it reserves the name.
    const auto base = file.getFileName();

    for (int n = 1; n < 10000; ++n)
    {
        const auto name = n == 1 ? base : file.getFileNameWithoutExtension() + "." + juce::String (n) + file.getFileExtension();
        const auto record = info.getChildFile (name + ".trashinfo");
        const auto target = files.getChildFile (name);

        if (record.exists() || target.exists())
            continue;

        juce::FileOutputStream out (record);

        if (out.failedToOpen())
            return false;

        out << "[Trash Info]\nPath=" << encodePath (file.getFullPathName()) << "\nDeletionDate="
            << juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") << "\n";
        out.flush();

        if (out.getStatus().failed())
        {
            record.deleteFile();
            return false;
        }

        if (file.moveFileTo (target))
            return true;

        record.deleteFile();
        return false;
    }

    return false;
}
} // namespace Trash
