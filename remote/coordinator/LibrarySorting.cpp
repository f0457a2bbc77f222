// The library sorts.
#include "remote/coordinator/LibrarySorting.h"

#include "library/OFPPlaylistCollection.h"

namespace
{
// The sort keys of one track, taken once before a sort rather than at every
// comparison (lower-casing a text allocates): a sort of 100,000 tracks makes
// about two million comparisons.
struct TrackKeys
{
    juce::String artist, album; // lower-cased
    int set = 0, track = 0;

    static TrackKeys of (const CTrack& t, bool withArtist)
    {
        return { withArtist ? t.getArtist().toLowerCase() : juce::String(), t.getAlbum().toLowerCase(), t.SetIndex,
                 t.TrackIndex };
    }
};

// First of disc (set) and track number that differs decides; equal gives 0.
int compareNumbers (const TrackKeys& a, const TrackKeys& b)
{
    if (a.set != b.set)
        return a.set < b.set ? -1 : 1;

    if (a.track != b.track)
        return a.track < b.track ? -1 : 1;

    return 0;
}

bool beforeByOrder (int order, bool descending)
{
    return descending ? order > 0 : order < 0;
}

bool albumNumbersBefore (const TrackKeys& a, const TrackKeys& b, bool albumDescending, bool numbersDescending)
{
    const auto albumOrder = a.album.compare (b.album);

    if (albumOrder != 0)
        return beforeByOrder (albumOrder, albumDescending);

    return beforeByOrder (compareNumbers (a, b), numbersDescending);
}

bool artistAlbumNumbersBefore (const TrackKeys& a, const TrackKeys& b, bool artistDescending, bool albumDescending,
                               bool numbersDescending)
{
    const auto artistOrder = a.artist.compare (b.artist);

    if (artistOrder != 0)
        return beforeByOrder (artistOrder, artistDescending);

    return albumNumbersBefore (a, b, albumDescending, numbersDescending);
}

// Stable sort of a list's tracks by keys taken once per track.
template <typename MakeKey, typename Less>
void sortTracksByKeys (CTrackList& list, const MakeKey& makeKey, const Less& less)
{
    auto& tracks = list.getTrackVector();

    if (tracks.size() < 2)
        return;

    using Key = decltype (makeKey (*tracks.front()));
    std::vector<std::pair<Key, CTrack::Ptr>> keyed;
    keyed.reserve (tracks.size());

    for (auto& track : tracks)
        keyed.emplace_back (makeKey (*track), std::move (track));

    std::stable_sort (keyed.begin(), keyed.end(), [&] (const auto& a, const auto& b) { return less (a.first, b.first); });

    for (size_t i = 0; i < keyed.size(); ++i)
        tracks[i] = std::move (keyed[i].second);
}

juce::String nameOf (const CTrackList* list) { return list->getName(); }
juce::String artistOf (const CTrackList* list) { return list->getArtist(); }
} // namespace

int compareNaturally (const juce::String& a, const juce::String& b)
{
    return a.compareNatural (b, false);
}

bool compareTracksByAlbumNumbers (const CTrack& a, const CTrack& b, bool albumDescending, bool numbersDescending)
{
    return albumNumbersBefore (TrackKeys::of (a, false), TrackKeys::of (b, false), albumDescending, numbersDescending);
}

bool compareTracksByArtistAlbumNumbers (const CTrack& a, const CTrack& b, bool artistDescending, bool albumDescending,
                                        bool numbersDescending)
{
    return artistAlbumNumbersBefore (TrackKeys::of (a, true), TrackKeys::of (b, true), artistDescending,
                                     albumDescending, numbersDescending);
}

void sortTracksByTitle (CTrackList& list, bool descending)
{
    sortTracksByKeys (list, [] (const CTrack& t) { return t.getTitle(); },
                      [descending] (const juce::String& a, const juce::String& b)
                      { return beforeByOrder (compareNaturally (a, b), descending); });
}

void sortTracksByNumbers (CTrackList& list, bool descending)
{
    sortTracksByKeys (list, [] (const CTrack& t) { return TrackKeys { {}, {}, t.SetIndex, t.TrackIndex }; },
                      [descending] (const TrackKeys& a, const TrackKeys& b)
                      { return beforeByOrder (compareNumbers (a, b), descending); });
}

void sortTracksByAlbum (CTrackList& list, bool albumDescending, bool numbersDescending)
{
    sortTracksByKeys (list, [] (const CTrack& t) { return TrackKeys::of (t, false); },
                      [=] (const TrackKeys& a, const TrackKeys& b)
                      { return albumNumbersBefore (a, b, albumDescending, numbersDescending); });
}

void sortTracksByArtist (CTrackList& list, bool artistDescending, bool albumDescending, bool numbersDescending)
{
    sortTracksByKeys (list, [] (const CTrack& t) { return TrackKeys::of (t, true); },
                      [=] (const TrackKeys& a, const TrackKeys& b)
                      { return artistAlbumNumbersBefore (a, b, artistDescending, albumDescending, numbersDescending); });
}

void sortTrackListsByName (std::vector<CTrackList*>& lists, bool descending)
{
    sortNaturallyBy (lists, nameOf, descending, kMaxSortedTrackLists);
}

void sortTrackListsByArtist (std::vector<CTrackList*>& lists, bool descending)
{
    sortNaturallyBy (lists, artistOf, descending, kMaxSortedTrackLists);
}

void sortTrackListsByArtistThenName (std::vector<CTrackList*>& lists, bool descending)
{
    sortNaturallyByThen (lists, artistOf, nameOf, descending, kMaxSortedTrackLists);
}

void sortCollectionsByName (std::vector<OFPPlaylistCollection*>& collections, bool descending)
{
    sortNaturallyBy (collections, [] (const OFPPlaylistCollection* c) { return c->Name; }, descending,
                     kMaxSortedCollections);
}

void sortAlbumPage (std::vector<CTrackList*>& albums, int kind, bool reverse)
{
    if (kind == kSortByAlbum)
        sortTrackListsByName (albums, reverse);
    else if (kind == kSortByArtist)
        sortTrackListsByArtistThenName (albums, reverse);
}

void sortPlaylistPage (std::vector<CTrackList*>& playlists, int kind, bool reverse)
{
    if (kind == kSortByAlbum)
        sortTrackListsByName (playlists, reverse);
    else if (kind == kSortByArtist)
        sortTrackListsByArtist (playlists, reverse);
}

void sortTrackPage (CTrackList& list, int kind, bool reverse)
{
    switch (kind)
    {
        case kSortByTitle: sortTracksByTitle (list, reverse); break;
        case kSortByAlbum: sortTracksByAlbum (list, reverse, false); break;
        case kSortByArtist: sortTracksByArtist (list, reverse, reverse, reverse); break;
        case kSortByNumbers: sortTracksByNumbers (list, reverse); break;
        default: break;
    }
}

void sortForPlayback (CTrackList& list, int kind, bool reverse)
{
    // The queue follows the order the client was shown, so that the tracks after
    // the chosen one are the rows below it.
    sortTrackPage (list, kind, reverse);
}
