// Addresses and value texts of the Tidal client.
#include "services/tidal/TidalApi.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "services/ServiceJson.h"

#include <cstdlib>

namespace
{
// Turns settings and loosely typed JSON values into the addresses and texts the Tidal client works
// with. Catalogue kinds are looked up in a fixed table and joined to the API base, the token and
// the paging values, with texts percent-encoded on the way. Base addresses are read from the
// settings at each call, so a changed setting applies to the next address built. The value readers
// accept a number, boolean or text for the same field, and the track factory fills a new track
// from such values.
struct ListPath
{
    int kind;
    const char* path;
};

// Paths of the catalogue lists; every other kind builds its own address.
constexpr ListPath kListPaths[] = {
    { 1, "featured/new/tracks" },
    { 2, "featured/new/albums" },
    { 3, "featured/new/playlists" },
    { 4, "featured/recommended/tracks" },
    { 5, "featured/recommended/artists" },
    { 6, "featured/recommended/albums" },
    { 7, "featured/recommended/playlists" },
    { 8, "featured/top/tracks" },
    { 9, "featured/top/albums" },
    { 10, "featured/exclusive/playlists" },
    { 11, "genres" },
    { 12, "genres" },
    { 13, "genres" },
    { 15, "moods" },
    { 50, "master/recommended/albums" },
    { 51, "master/recommended/playlists" },
};

juce::String withoutTrailingSlash (juce::String text)
{
    while (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);

    return text;
}
} // namespace

namespace TidalApi
{
juce::String getApiBase()
{
    // Slashes are stripped and one is put back, so a setting ending in "v1", "v1/" or "v1//" gives
    // the same base and paths can be appended directly.
    return withoutTrailingSlash (CAppSettings::getInstance()->getTidalApiBaseUrl().trim()) + "/";
}

juce::String getToken()
{
    return CAppSettings::getInstance()->getTidalToken();
}

juce::String encode (const juce::String& text)
{
    static const char* const hex = "0123456789ABCDEF";
    const std::string utf8 = text.toStdString();
    std::string out;
    // Room for the worst case, in which each byte becomes three characters.
    out.reserve (utf8.size() * 3);

    for (const auto c : utf8)
    {
        // Unsigned, because a negative char must not reach isalnum or index the hex digits. "é" is
        // the bytes C3 A9 and becomes "%C3%A9"; a space becomes "%20".
        const auto byte = (unsigned char) c;

        // isalnum follows the C locale and may accept bytes above 127, so the second test keeps
        // the unescaped letters to ASCII.
        if (std::isalnum (byte) != 0 && byte < 128)
            out += (char) byte;
        else if (juce::String ("_-.*!'()").containsChar ((juce::juce_wchar) byte))
            out += (char) byte;
        else
        {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String valueText (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined() || value.isArray())
        return {};

    if (value.isBool())
        return (bool) value ? "1" : "0";

    if (value.isInt() || value.isInt64())
        return juce::String ((juce::int64) value);

    return value.toString();
}

int valueInt (const juce::var& value)
{
    // Numbers go through heldInRange instead of atoi, whose result is undefined for a value that
    // does not fit an int.
    if (value.isInt() || value.isInt64())
        return ServiceJson::heldInRange<int> ((double) (juce::int64) value);

    if (value.isBool())
        return (bool) value ? 1 : 0;

    if (value.isDouble())
        return ServiceJson::heldInRange<int> ((double) value);

    // What is left is read as text: "12abc" gives 12, while "abc", null and arrays give 0.
    return std::atoi (valueText (value).toRawUTF8());
}

juce::String imageUrl (const juce::var& imageId, const juce::String& sizeSuffix)
{
    if (imageId.isVoid() || imageId.isUndefined())
        return {};

    const auto base = withoutTrailingSlash (CAppSettings::getInstance()->getTidalImageBaseUrl().trim());
    // With the id "ab-cd" and the suffix "/160x160.jpg" the path after the host is
    // "/ab/cd/160x160.jpg".
    return base + "/" + valueText (imageId).replaceCharacter ('-', '/') + sizeSuffix;
}

juce::String artistPictureUrl (const juce::String& artistId)
{
    const auto host = withoutTrailingSlash (CAppSettings::getInstance()->getTidalImageScalingBaseUrl().trim());

    if (host.isEmpty() || artistId.isEmpty())
        return {};

    return host + "/im/im?w=150&h=150&artistid=" + encode (artistId);
}

juce::String collageUrl (const juce::String& uuid)
{
    const auto host = withoutTrailingSlash (CAppSettings::getInstance()->getTidalCollageBaseUrl().trim());

    if (host.isEmpty())
        return {};

    return host + "/im/im?w=320&h=214&uuid=" + encode (uuid) + "&cols=2&rows=2&artimg";
}

juce::String removeLinkMarkup (const juce::String& text)
{
    std::string s = text.toStdString();

    for (;;)
    {
        const auto open = s.find ("[wimpLink ");

        if (open == std::string::npos)
            break;

        // The search starts at the tag, so a "]" earlier in the text is not taken for its end.
        const auto close = s.find (']', open);

        // An opening tag that is never closed stays in the text; leaving the loop here keeps it
        // from finding the same tag forever.
        if (close == std::string::npos)
            break;

        s.erase (open, close - open + 1);
    }

    // 11 is the length of "[/wimpLink]". "See [wimpLink x]Name[/wimpLink]" ends up as "See Name".
    for (auto pos = s.find ("[/wimpLink]"); pos != std::string::npos; pos = s.find ("[/wimpLink]"))
        s.erase (pos, 11);

    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

juce::String getLosslessQualityName()
{
    return "LOSSLESS";
}
} // namespace TidalApi

juce::String buildListUrl (int kind, int offset, const juce::String& countryCode, const juce::String& limit)
{
    // Kinds 11, 12 and 13 share one path. A kind missing from the table, such as 14, falls through
    // to the empty text, which callers have to test before sending.
    for (const auto& entry : kListPaths)
        if (entry.kind == kind)
            return TidalApi::getApiBase() + entry.path + "?&token=" + TidalApi::encode (TidalApi::getToken())
                   + "&countryCode=" + TidalApi::encode (countryCode) + "&offset=" + juce::String (offset)
                   + "&limit=" + TidalApi::encode (limit);

    return {};
}

juce::String getTidalToken()
{
    return TidalApi::getToken();
}

CTrack::Ptr createTidalTrack (const juce::String& file, const juce::String& title, const juce::String& artist,
                              const juce::String& album, const juce::String& artworkUrl, int duration)
{
    CTrack::Ptr track (new CTrack());

    // The address is tried first, so a track that cannot be opened from it is dropped before
    // anything else is set.
    if (! track->setFile (file))
        return nullptr;

    track->setTitle (title);
    track->setArtist (artist);
    track->setAlbum (album);
    track->setArtworkUrl (artworkUrl);
    track->m_libraryLocation = kSourceTidal;

    // Zero or a negative duration counts as unknown and leaves the new track's own defaults;
    // otherwise both fields are set together so that they agree.
    if (duration > 0)
    {
        track->m_duration = duration;
        track->EndPosition = (double) duration;
    }

    return track;
}
