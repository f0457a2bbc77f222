// Library files laid out as iTunes writes them, for the import's tests and the
// seeds of its fuzz target.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ITunesPlist
{
// Values for one entry under Tracks. The tests fill it by position, as in { 1, address, "One" },
// so a field added anywhere but at the end shifts their values. An empty artist, album or
// location, or a negative number, leaves its key out of the file.
struct PlistTrack
{
    int id = 0;
    juce::String location;
    juce::String name;
    juce::String artist;
    juce::String album;
    juce::String kind = "FLAC audio file";
    // In milliseconds: the 245123 of one test is read back as a duration of 245.123 seconds. Zero
    // is still written.
    juce::int64 totalTime = -1;
    int sampleRate = -1;
};

struct PlistPlaylist
{
    juce::String name;
    // Written in this order and not checked against the tracks, so an id such as 9999 makes an
    // item that leads to no track.
    std::vector<int> ids;
    // A folder of playlists (iTunes writes it with no items), and the folder a
    // playlist is kept in.
    bool folder = false;
    // The folder's name, not its id. makePlist derives the id from it just as it does for the
    // folder's own entry, which is what makes the two match.
    juce::String parentFolder;
};

// The persistent id iTunes gives a playlist, here made from its name.
inline juce::String playlistPersistentId (const juce::String& name)
{
    // toHexString drops leading zeros, so a hash of 0x41 is padded to 0000000000000041. Equal
    // names give equal ids.
    return juce::String::toHexString (name.hashCode64()).paddedLeft ('0', 16).toUpperCase().substring (0, 16);
}

// A property list ties a value to its key by position alone, so the two elements must be added
// directly after each other.
inline void addKey (juce::XmlElement& dict, const juce::String& key, const char* type, const juce::String& value)
{
    dict.createNewChildElement ("key")->addTextElement (key);
    dict.createNewChildElement (type)->addTextElement (value);
}

// A library file laid out as iTunes writes one.
inline juce::String makePlist (const std::vector<PlistTrack>& tracks, const std::vector<PlistPlaylist>& playlists)
{
    juce::XmlElement plist ("plist");
    plist.setAttribute ("version", "1.0");
    auto* top = plist.createNewChildElement ("dict");
    addKey (*top, "Major Version", "integer", "1");
    addKey (*top, "Application Version", "string", "12.9.5.5");
    top->createNewChildElement ("key")->addTextElement ("Tracks");
    auto* table = top->createNewChildElement ("dict");

    for (const auto& t : tracks)
    {
        table->createNewChildElement ("key")->addTextElement (juce::String (t.id));
        auto* dict = table->createNewChildElement ("dict");
        addKey (*dict, "Track ID", "integer", juce::String (t.id));
        addKey (*dict, "Name", "string", t.name);

        if (t.artist.isNotEmpty())
            addKey (*dict, "Artist", "string", t.artist);

        if (t.album.isNotEmpty())
            addKey (*dict, "Album", "string", t.album);

        addKey (*dict, "Kind", "string", t.kind);

        if (t.totalTime >= 0)
            addKey (*dict, "Total Time", "integer", juce::String (t.totalTime));

        if (t.sampleRate >= 0)
            addKey (*dict, "Sample Rate", "integer", juce::String (t.sampleRate));

        // The same text for each track, so only the Track ID tells them apart.
        addKey (*dict, "Persistent ID", "string", "0123456789ABCDEF");

        if (t.location.isNotEmpty())
            addKey (*dict, "Location", "string", t.location);
    }

    top->createNewChildElement ("key")->addTextElement ("Playlists");
    auto* array = top->createNewChildElement ("array");

    for (const auto& p : playlists)
    {
        auto* dict = array->createNewChildElement ("dict");
        addKey (*dict, "Name", "string", p.name);
        addKey (*dict, "Playlist Persistent ID", "string", playlistPersistentId (p.name));

        if (p.parentFolder.isNotEmpty())
            addKey (*dict, "Parent Persistent ID", "string", playlistPersistentId (p.parentFolder));

        // The value here is an empty element named "true" with no text, so addKey does not fit.
        // The continue leaves out Playlist Items, whatever ids holds.
        if (p.folder)
        {
            dict->createNewChildElement ("key")->addTextElement ("Folder");
            dict->createNewChildElement ("true");
            continue;
        }

        dict->createNewChildElement ("key")->addTextElement ("Playlist Items");
        auto* items = dict->createNewChildElement ("array");

        for (auto id : p.ids)
            addKey (*items->createNewChildElement ("dict"), "Track ID", "integer", juce::String (id));
    }

    juce::XmlElement::TextFormat format;
    format.dtd = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    return plist.toString (format);
}

// A file address as iTunes writes it: "file://localhost" or "file://", then the
// path with its bytes outside letters, digits and "/-._~+" escaped.
inline juce::String fileAddress (const juce::String& path, bool localhost = true)
{
    juce::String escaped;

    for (auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        // With a signed char, a byte such as 0xC3 would turn negative and be written as FFFFFFC3
        // instead of C3.
        const auto c = (unsigned char) *p;

        // Works on UTF-8 bytes, so "é" (C3 A9) becomes %C3%A9. A percent sign falls through to the
        // last branch: "100%" becomes "100%25".
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 128)
            escaped << (char) c;
        else if (juce::String ("/-._~+").containsChar ((juce::juce_wchar) c))
            escaped << (char) c;
        else
            escaped << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }

    return (localhost ? "file://localhost" : "file://") + escaped;
}

} // namespace ITunesPlist
