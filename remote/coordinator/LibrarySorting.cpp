// The library sorts.
#include "remote/coordinator/LibrarySorting.h"

#include "library/OFPPlaylistCollection.h"

namespace
{
// First of disc (set) and track number that differs decides; equal gives 0.
int compareNumbers (const TrackSortKey& a, const TrackSortKey& b)
{
    // Disc 1 track 9 comes before disc 2 track 1, because the track number counts only within the
    // same disc.
    if (a.set != b.set)
        return a.set < b.set ? -1 : 1;

    if (a.track != b.track)
        return a.track < b.track ? -1 : 1;

    return 0;
}

bool beforeByOrder (int order, bool descending)
{
    // Descending tests the other sign instead of negating the ascending result. Equal items thus
    // give false in both directions, which the standard sorts require and which lets a stable sort
    // keep their order.
    return descending ? order > 0 : order < 0;
}

bool albumNumbersBefore (const TrackSortKey& a, const TrackSortKey& b, bool albumDescending, bool numbersDescending)
{
    // The two flags are independent: albums can run from Z to A while the tracks inside each album
    // still run from 1 upwards.
    const auto albumOrder = a.album.compare (b.album);

    if (albumOrder != 0)
        return beforeByOrder (albumOrder, albumDescending);

    return beforeByOrder (compareNumbers (a, b), numbersDescending);
}

bool artistAlbumNumbersBefore (const TrackSortKey& a, const TrackSortKey& b, bool artistDescending, bool albumDescending,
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
    // Works on the list's own vector. The track pointers are moved out into pairs with their keys,
    // sorted there and moved back, so each key is built once and not again for each comparison.
    auto& tracks = list.getTrackVector();

    if (tracks.size() < 2)
        return;

    using Key = decltype (makeKey (*tracks.front()));
    std::vector<std::pair<Key, CTrack::Ptr>> keyed;
    keyed.reserve (tracks.size());

    // std::move is just a cast here; the pointer leaves the vector when the pair is built, after
    // makeKey has read the track. From this line until the last loop the list holds moved-from
    // entries.
    for (auto& track : tracks)
        keyed.emplace_back (makeKey (*track), std::move (track));

    const auto before = [&] (const auto& a, const auto& b) { return less (a.first, b.first); };

    // A list kept in this order already (the library keeps "Local Tracks" by
    // title) is only looked through.
    if (! std::is_sorted (keyed.begin(), keyed.end(), before))
        std::stable_sort (keyed.begin(), keyed.end(), before);

    // Must run even when the order was already right, since the tracks were moved out of the list
    // above and have to be put back.
    for (size_t i = 0; i < keyed.size(); ++i)
        tracks[i] = std::move (keyed[i].second);
}

juce::String nameOf (const CTrackList* list) { return list->getName(); }
juce::String artistOf (const CTrackList* list) { return list->getArtist(); }
} // namespace

bool compareTracksByAlbumNumbers (const CTrack& a, const CTrack& b, bool albumDescending, bool numbersDescending)
{
    // Builds both keys on each call, which suits comparing a single pair. Sorting a whole list
    // goes through sortTracksByKeys, which keeps the keys.
    return albumNumbersBefore (trackSortKeyOf (a, kSortByAlbum), trackSortKeyOf (b, kSortByAlbum), albumDescending, numbersDescending);
}

bool compareTracksByArtistAlbumNumbers (const CTrack& a, const CTrack& b, bool artistDescending, bool albumDescending,
                                        bool numbersDescending)
{
    return artistAlbumNumbersBefore (trackSortKeyOf (a, kSortByArtist), trackSortKeyOf (b, kSortByArtist), artistDescending,
                                     albumDescending, numbersDescending);
}

namespace
{
void sortTracksOfKind (CTrackList& list, int kind, const std::function<bool (const TrackSortKey&, const TrackSortKey&)>& less)
{
    // The comparison must read no field that trackSortKeyOf leaves empty for this kind. One that
    // compared albums under kSortByNumbers would find them all equal.
    sortTracksByKeys (list, [kind] (const CTrack& t) { return trackSortKeyOf (t, kind); }, less);
}
} // namespace

void sortTracksByTitle (CTrackList& list, bool descending)
{
    sortTracksOfKind (list, kSortByTitle, [descending] (const TrackSortKey& a, const TrackSortKey& b)
                      { return beforeByOrder (compareNames (a.title, b.title), descending); });
}

void sortTracksByNumbers (CTrackList& list, bool descending)
{
    sortTracksOfKind (list, kSortByNumbers, [descending] (const TrackSortKey& a, const TrackSortKey& b)
                      { return beforeByOrder (compareNumbers (a, b), descending); });
}

void sortTracksByAlbum (CTrackList& list, bool albumDescending, bool numbersDescending)
{
    sortTracksOfKind (list, kSortByAlbum, [=] (const TrackSortKey& a, const TrackSortKey& b)
                      { return albumNumbersBefore (a, b, albumDescending, numbersDescending); });
}

void sortTracksByArtist (CTrackList& list, bool artistDescending, bool albumDescending, bool numbersDescending)
{
    sortTracksOfKind (list, kSortByArtist, [=] (const TrackSortKey& a, const TrackSortKey& b)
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
    // Reverse applies to artist and name together, so within an artist the albums run backwards
    // too. Any other kind leaves the order as it came.
    if (kind == kSortByAlbum)
        sortTrackListsByName (albums, reverse);
    else if (kind == kSortByArtist)
        sortTrackListsByArtistThenName (albums, reverse);
}

bool AlbumOrderCache::Sorted::madeFrom (const std::vector<CTrackList*>& albums, int sortKind, bool sortReverse) const
{
    // Comparing the vectors checks length, members and incoming order, so the indexes below are in
    // range. The remembered pointers are compared but not followed; texts are read through the
    // caller's lists. A match also means that the remembered order holds exactly the caller's
    // pointers.
    if (sortKind != kind || sortReverse != reverse || albums != from)
        return false;

    // The texts are compared by content: a list renamed and renamed back sorts as before.
    for (size_t i = 0; i < albums.size(); ++i)
        if (albums[i]->getName() != names[i] || albums[i]->getArtist() != artists[i])
            return false;

    return true;
}

void AlbumOrderCache::sort (std::vector<CTrackList*>& albums, int kind, bool reverse)
{
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        m_lastKept = false;

        // The other kinds keep the lists' order.
        if (kind != kSortByAlbum && kind != kSortByArtist)
            return;

        for (auto it = m_orders.begin(); it != m_orders.end(); ++it)
        {
            if (it->madeFrom (albums, kind, reverse))
            {
                // Copied before the rotation, after which the iterator's position holds a
                // different entry. Rotating turns A, B, C with a hit on C into C, A, B, so the
                // entry unused for longest stays last.
                albums = it->order;
                // The most recent first.
                std::rotate (m_orders.begin(), it, it + 1);
                m_lastKept = true;
                return;
            }
        }
    }

    // The incoming order and the texts are recorded before sorting, because sortAlbumPage
    // rearranges the caller's vector in place. They are what madeFrom compares with the next
    // request.
    Sorted sorted;
    sorted.kind = kind;
    sorted.reverse = reverse;
    sorted.from = albums;
    sorted.names.reserve (albums.size());
    sorted.artists.reserve (albums.size());

    for (auto* album : albums)
    {
        sorted.names.push_back (album->getName());
        sorted.artists.push_back (album->getArtist());
    }

    // Sorted outside the lock: pages of other lists need not wait for it.
    sortAlbumPage (albums, kind, reverse);
    sorted.order = albums;

    // The lock was free during the sort, so two threads that missed the same list may both add an
    // entry; a lookup takes the first that matches.
    const std::lock_guard<std::mutex> sl (m_lock);
    m_orders.push_front (std::move (sorted));

    // One removal is enough: each call adds a single entry, so the size exceeds the limit by one
    // at most. The entry dropped is the least recently used.
    if (m_orders.size() > kMaxOrders)
        m_orders.pop_back();
}

bool AlbumOrderCache::lastWasKept() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    // The flag is shared by all callers of the cache. With several threads sorting, it tells about
    // the call that last wrote it, not necessarily the caller's own.
    return m_lastKept;
}

void sortPlaylistPage (std::vector<CTrackList*>& playlists, int kind, bool reverse)
{
    // By artist, playlists have no second key, whereas sortAlbumPage goes on to compare names.
    if (kind == kSortByAlbum)
        sortTrackListsByName (playlists, reverse);
    else if (kind == kSortByArtist)
        sortTrackListsByArtist (playlists, reverse);
}

void sortTrackPage (CTrackList& list, int kind, bool reverse)
{
    // Other kinds skip the work altogether: trackSortKeyBefore finds all tracks equal for them, so
    // sorting would change nothing.
    if (kind == kSortByTitle || kind == kSortByAlbum || kind == kSortByArtist || kind == kSortByNumbers)
        sortTracksOfKind (list, kind, [kind, reverse] (const TrackSortKey& a, const TrackSortKey& b)
                          { return trackSortKeyBefore (a, b, kind, reverse); });
}

TrackSortKey trackSortKeyOf (const CTrack& track, int kind)
{
    // Fills just the fields the kind compares, which spares the text work for the rest. Artist and
    // album are folded here once; the title is kept as it is, since compareNames does its
    // ordering.
    TrackSortKey key;

    if (kind == kSortByTitle)
        key.title = track.getTitle();

    if (kind == kSortByArtist)
        key.artist = withoutAccents (track.getArtist()).toLowerCase();

    if (kind == kSortByAlbum || kind == kSortByArtist)
        key.album = withoutAccents (track.getAlbum()).toLowerCase();

    if (kind == kSortByAlbum || kind == kSortByArtist || kind == kSortByNumbers)
    {
        key.set = track.getDiscIndex();
        key.track = track.TrackIndex;
    }

    return key;
}

bool trackSortKeyBefore (const TrackSortKey& a, const TrackSortKey& b, int kind, bool reverse)
{
    // Reverse means something different per kind. For albums A and B with tracks 1 and 2,
    // reversing by album gives B1, B2, A1, A2. By artist, the numbers turn as well, giving B2, B1,
    // A2, A1 within one artist.
    switch (kind)
    {
        case kSortByTitle: return beforeByOrder (compareNames (a.title, b.title), reverse);
        case kSortByAlbum: return albumNumbersBefore (a, b, reverse, false);
        case kSortByArtist: return artistAlbumNumbersBefore (a, b, reverse, reverse, reverse);
        case kSortByNumbers: return beforeByOrder (compareNumbers (a, b), reverse);
        default: return false;
    }
}

TrackSortFields TrackSortFields::of (const CTrack& track, int kind)
{
    // Takes the texts unfolded, which is cheaper than building a sort key. The conditions must
    // stay in step with trackSortKeyOf: a field used for sorting but not taken here could change
    // without stillMatch noticing.
    TrackSortFields fields;

    if (kind == kSortByTitle)
        fields.title = track.getTitle();

    if (kind == kSortByArtist)
        fields.artist = track.getArtist();

    if (kind == kSortByAlbum || kind == kSortByArtist)
        fields.album = track.getAlbum();

    if (kind == kSortByAlbum || kind == kSortByArtist || kind == kSortByNumbers)
    {
        fields.set = track.getDiscIndex();
        fields.track = track.TrackIndex;
    }

    return fields;
}

bool TrackSortFields::stillMatch (const CTrack& t, int kind) const
{
    // An unchanged field still shares the string it was taken from.
    const auto same = [] (const juce::String& taken, const juce::String& now) {
        // juce::String shares its buffer between copies, so equal pointers prove equal text
        // without reading it. Different buffers may still hold the same text, hence the full
        // comparison afterwards.
        return taken.getCharPointer() == now.getCharPointer() || taken == now;
    };

    // The kind must be the one given to of(). With another kind, fields that were left empty would
    // be compared with the track's real values.
    if (kind == kSortByTitle && ! same (title, t.getTitle()))
        return false;

    if (kind == kSortByArtist && ! same (artist, t.getArtist()))
        return false;

    if ((kind == kSortByAlbum || kind == kSortByArtist) && ! same (album, t.getAlbum()))
        return false;

    if ((kind == kSortByAlbum || kind == kSortByArtist || kind == kSortByNumbers) && (set != t.getDiscIndex() || track != t.TrackIndex))
        return false;

    return true;
}

void sortForPlayback (CTrackList& list, int kind, bool reverse)
{
    // The queue follows the order the client was shown, so that the tracks after
    // the chosen one are the rows below it.
    sortTrackPage (list, kind, reverse);
}
