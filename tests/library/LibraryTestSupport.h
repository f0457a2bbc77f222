// Helpers shared by the library tests: populated trees and quick lookups.
#pragma once

#include "library/OFPPlaylistManager.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace LibraryTestSupport
{
// A text with every XML special and characters outside the Basic Multilingual Plane.
inline juce::String trickyText (const juce::String& prefix)
{
    // The "&lt;" is literal text: a reader that unescapes twice would turn it into "<" and fail
    // the comparison. fromUTF8 is needed because juce::String's plain char constructor expects
    // ASCII. The space before "caf" also matters, since c, a and f are hex digits and would
    // otherwise be swallowed by the escape before them.
    return prefix + juce::String::fromUTF8 (" <&> \"q\" 'a' &lt; \xf0\x9f\x8e\xb5 \xf0\x9d\x84\x9e caf\xc3\xa9");
}

inline CTrack::Ptr makeTrack (const juce::String& title, const juce::String& artist, const juce::String& album)
{
    CTrack::Ptr track (new CTrack());
    // The path follows from the title and no file is created, so tracks with the same title share
    // a path.
    track->setFile ("./music/" + title + ".flac");
    track->setTitle (title);
    track->setArtist (artist);
    track->setAlbumArtist (artist);
    track->setAlbum (album);
    track->setDescription (trickyText ("note"));
    track->m_duration = 200;
    return track;
}

// "Local Music" with artists, albums, tracks and "Local Playlists", a "Tidal"
// tree and an "iTunes" tree, every text field holding specials and emoji.
inline void populate (OFPPlaylistManager& manager)
{
    // Held until the whole tree stands, so a thread that takes the same lock cannot see it half
    // built.
    const juce::ScopedLock sl (manager.getLibraryLock());
    auto* music = manager.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
    auto* tracks = music->findOrCreateTrackList ("Local Tracks", kKindLocalTracks);
    auto* artists = manager.findOrCreateCollection (music, "Local Artists", kKindLocalArtists);
    auto* albums = manager.findOrCreateCollection (music, "Local Albums", kKindLocalAlbums);
    auto* playlists = manager.findOrCreateCollection (music, "Local Playlists", kKindLocalPlaylists);

    auto* artist = manager.findOrCreateCollection (artists, trickyText ("Artist"), 0);
    artist->ArtistId = trickyText ("id");
    artist->setDescription (trickyText ("about"));
    artist->m_tidalETag1 = "\"etag&1\"";
    artist->m_searchTerm = trickyText ("term");
    artist->setSelectedPlaylist (2);
    auto* album = artist->findOrCreateTrackList (trickyText ("Album"), 0);

    // Other tests count on exactly three tracks in "Local Tracks": one added track makes 4, and
    // 5000 added make 5003.
    for (int i = 0; i < 3; ++i)
    {
        auto track = makeTrack (trickyText ("Song " + juce::String (i)), trickyText ("Artist"), trickyText ("Album"));
        // The album gets a copy and "Local Tracks" the original, so the two lists do not share one
        // track object.
        album->addTrack (CTrack::createCopy (track.get()));
        tracks->addTrack (track);
    }

    auto* albumCopy = albums->findOrCreateTrackList (album->getName(), 0);
    // Has to follow the loop, since the album is empty until then.
    albumCopy->copyFrom (album, false, -1);
    // A loose track sits directly in the collection and belongs to no list, a separate place that
    // copying and counting must also cover.
    artist->getTracks().push_back (makeTrack ("Loose", "Nobody", "Nothing"));

    auto* mix = playlists->findOrCreateTrackList (trickyText ("Mix"), kKindLocalPlaylists);
    mix->addTrack (makeTrack ("Mixed", "Someone", "Else"));

    auto* tidal = manager.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    auto* searches = manager.findOrCreateCollection (tidal, "My Searches", kKindMySearches);
    auto* search = manager.findOrCreateCollection (searches, trickyText ("search"), kKindSearch);
    // A fixed service uuid, which the tree tests use to look this collection up by id.
    search->m_tidalUuid = "0f0e-uuid";
    search->findOrCreateTrackList ("Search Tracks", 18)->addTrack (makeTrack ("Found", "Tidal One", "Stream"));

    auto* itunes = manager.findOrCreateCollection (nullptr, "iTunes", kKindITunes);
    itunes->findOrCreateTrackList ("iTunes", kKindITunes)->addTrack (makeTrack ("Imported", "Old", "Library"));
}

// Needed because the manager's finders by id and kind skip top-level nodes. The name must match
// exactly, and the manager keeps ownership of the result.
inline OFPPlaylistCollection* topLevel (OFPPlaylistManager& manager, const juce::String& name)
{
    for (auto& c : manager.getCollections())
        if (c->Name == name)
            return c.get();

    return nullptr;
}

// A file that cannot be read gives an empty block, so two missing files compare equal; check that
// the file exists where that matters.
inline juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace LibraryTestSupport
