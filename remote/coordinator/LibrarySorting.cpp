// The library sorts.
#include "remote/coordinator/LibrarySorting.h"

namespace
{
using TrackVector = std::vector<CTrack::Ptr>;

// First of disc (set) and track number that differs decides; equal gives 0.
int compareNumbers (const CTrack& a, const CTrack& b)
{
    if (a.SetIndex != b.SetIndex)
        return a.SetIndex < b.SetIndex ? -1 : 1;

    if (a.TrackIndex != b.TrackIndex)
        return a.TrackIndex < b.TrackIndex ? -1 : 1;

    return 0;
}

bool beforeByOrder (int order, bool descending)
{
    return descending ? order > 0 : order < 0;
}

template <typename Less>
void sortTracks (CTrackList& list, const Less& less)
{
    auto& tracks = list.getTrackVector();

    if (tracks.size() < 2)
        return;

    std::stable_sort (tracks.begin(), tracks.end(),
                      [&] (const CTrack::Ptr& a, const CTrack::Ptr& b) { return less (*a, *b); });
}
} // namespace

int compareNaturally (const juce::String& a, const juce::String& b)
{
    return a.compareNatural (b, false);
}

bool compareTracksByAlbumNumbers (const CTrack& a, const CTrack& b, bool albumDescending, bool numbersDescending)
{
    const auto albumOrder = a.getAlbum().toLowerCase().compare (b.getAlbum().toLowerCase());

    if (albumOrder != 0)
        return beforeByOrder (albumOrder, albumDescending);

    return beforeByOrder (compareNumbers (a, b), numbersDescending);
}

bool compareTracksByArtistAlbumNumbers (const CTrack& a, const CTrack& b, bool artistDescending, bool albumDescending,
                                        bool numbersDescending)
{
    const auto artistOrder = a.getArtist().toLowerCase().compare (b.getArtist().toLowerCase());

    if (artistOrder != 0)
        return beforeByOrder (artistOrder, artistDescending);

    return compareTracksByAlbumNumbers (a, b, albumDescending, numbersDescending);
}

void sortTracksByTitle (CTrackList& list, bool descending)
{
    sortNaturallyBy (list.getTrackVector(), [] (const CTrack::Ptr& t) { return t->getTitle(); }, descending);
}

void sortTracksByNumbers (CTrackList& list, bool descending)
{
    sortTracks (list, [descending] (const CTrack& a, const CTrack& b)
                { return beforeByOrder (compareNumbers (a, b), descending); });
}

void sortTracksByAlbum (CTrackList& list, bool albumDescending, bool numbersDescending)
{
    sortTracks (list, [=] (const CTrack& a, const CTrack& b)
                { return compareTracksByAlbumNumbers (a, b, albumDescending, numbersDescending); });
}

void sortTracksByArtist (CTrackList& list, bool artistDescending, bool albumDescending, bool numbersDescending)
{
    sortTracks (list, [=] (const CTrack& a, const CTrack& b)
                { return compareTracksByArtistAlbumNumbers (a, b, artistDescending, albumDescending, numbersDescending); });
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
