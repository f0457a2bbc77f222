// A small library with every id fixed, as a scan and some editing leave it: the
// tree behind the committed library file that the earlier writer wrote
// (tests/library/fixtures/OrvanePlaylists.xml), so that the file the current
// writer makes from it can be compared byte for byte.
#pragma once

#include "audio/CKavelMetadata.h"
#include "library/OFPPlaylistManager.h"

namespace LibraryFixedTree
{
inline juce::Uuid fixedId (int n)
{
    return juce::Uuid (juce::String::toHexString (0x5eed0000 + n).paddedLeft ('0', 32));
}

// Texts that survive a save and a load unchanged: XML specials, entities as
// text, characters outside the Basic Multilingual Plane, control characters.
inline juce::String fixedText (const juce::String& prefix)
{
    return prefix + juce::String::fromUTF8 (" <&> \"q\" 'a' &amp; \xf0\x9f\x8e\xb5\xf0\x9d\x84\x9e caf\xc3\xa9 \x01\x1f\ttab ]]>");
}

inline CTrack::Ptr fixedTrack (int n, const juce::String& artist, const juce::String& album)
{
    CTrack::Ptr track (new CTrack());
    track->m_uuid = fixedId (100 + n);
    track->setFile (n == 3 ? juce::String ("https://example.org/stream/" + juce::String (n) + "?a=1&b=2")
                           : "./music/" + artist + "/" + album + "/" + juce::String (n) + " Song.flac");
    track->setTitle (fixedText ("Song " + juce::String (n)));
    track->setArtist (artist);
    track->setAlbumArtist (artist);
    track->setAlbum (album);
    track->setComposer (n % 2 == 0 ? juce::String ("Composer") : juce::String());
    track->setGenre ("Rock & Roll");
    track->setYear ("2019");
    track->setFolder ("./music/" + artist);
    track->setFileType ("FLAC");
    track->setLocalImageFile ("/pictures/" + album + ".jpg");
    track->setLocalThumbImageFile ("/pictures/" + album + "_thumb.jpg");
    track->setDescription (fixedText ("note"));
    track->setTidalId (n == 3 ? "12345" : "");
    track->TrackIndex = n;
    track->DiscNumber = 1 + n / 3;
    track->Timestamp = 1600000000000LL + n;
    track->m_duration = 200 + n;
    track->m_sampleRate = 96000;
    track->m_bitDepth = 24;
    track->StartPosition = 0.1 * n;
    track->EndPosition = 1.0 / 3.0 + n;
    // A local file that does not exist reads back as unavailable; saying so
    // here keeps the file the same after a load.
    track->m_available = n == 3;

    if (n == 1)
    {
        auto metadata = std::make_unique<CKavelMetadata>();
        metadata->setType (2);
        // Metadata text is decoded twice on reading, so it holds no entity as text.
        metadata->addPair (new CKavelNameValuePair ("Label", juce::String::fromUTF8 ("label <&> \"q\" \xf0\x9f\x8e\xb5 \x01")));
        metadata->addPair (new CKavelNameValuePair ("ISRC", "GB-XXX-19-00001"));
        track->m_metadata.push_back (std::move (metadata));
    }

    return track;
}

// The paging offsets as reading sets them from the content.
inline void setOffsetsAsRead (OFPPlaylistCollection& node)
{
    for (auto& child : node.getChildren())
        setOffsetsAsRead (*child);

    for (auto& list : node.getTrackLists())
        list->m_scannerOffset = list->getNumTracks();

    if (! node.getTracks().empty())
        node.m_scannerOffset = (int) node.getTracks().size();
    else if (! node.getTrackLists().empty())
        node.m_scannerOffset = (int) node.getTrackLists().size();
    else if (! node.getChildren().empty())
        node.m_scannerOffset = (int) node.getChildren().size();
}

inline void build (OFPPlaylistManager& manager)
{
    const juce::ScopedLock sl (manager.getLibraryLock());
    int next = 1;
    const auto stamp = [&next] (CPlaylistItem& item) { item.m_uuid = fixedId (next++); };

    auto* music = manager.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
    stamp (*music);
    auto* tracks = music->findOrCreateTrackList ("Local Tracks", kKindLocalTracks);
    stamp (*tracks);
    auto* artists = manager.findOrCreateCollection (music, "Local Artists", kKindLocalArtists);
    stamp (*artists);
    auto* albums = manager.findOrCreateCollection (music, "Local Albums", kKindLocalAlbums);
    stamp (*albums);

    const auto artistName = fixedText ("Artist");
    const auto albumName = fixedText ("Album");
    auto* artist = manager.findOrCreateCollection (artists, artistName, 0);
    stamp (*artist);
    artist->ArtistId = fixedText ("id");
    artist->setDescription (fixedText ("about"));
    artist->m_tidalETag1 = "\"etag&1\"";
    artist->m_searchTerm = fixedText ("term");
    artist->setLocalImageFile ("/pictures/artist.jpg");
    artist->setSelectedPlaylist (1);

    auto* album = artist->findOrCreateTrackList (albumName, 0);
    stamp (*album);
    album->setCategory ("Album");
    album->setArtist (artistName);
    album->setYear ("2019");
    album->setLabelName (fixedText ("label"));
    album->m_numTracks = 4;

    for (int n = 1; n <= 4; ++n)
    {
        auto track = fixedTrack (n, artistName, albumName);
        tracks->addTrack (CTrack::createCopy (track.get()));
        album->addTrack (track);
    }

    album->updateDuration();
    auto loose = fixedTrack (9, "Nobody", "Nothing");
    artist->getTracks().push_back (loose);

    auto* albumCopy = albums->findOrCreateTrackList (albumName, 0);
    albumCopy->copyFrom (album, false, -1);
    albumCopy->m_uuid = album->m_uuid;

    auto* itunes = manager.findOrCreateCollection (nullptr, "iTunes", kKindITunes);
    stamp (*itunes);
    auto* imported = itunes->findOrCreateTrackList ("iTunes", kKindITunes);
    stamp (*imported);
    imported->addTrack (fixedTrack (20, "Old", "Library"));

    for (auto& collection : manager.getCollections())
        setOffsetsAsRead (*collection);
}
} // namespace LibraryFixedTree
