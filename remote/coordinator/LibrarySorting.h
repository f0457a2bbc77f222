// Sorting of library lists for the remote's pages: tracks of a list, the lists of
// a collection, artist collections and album records, by the sort kind a client
// asks for. Every sort is stable and O(n log n); items only move, none is copied.
#pragma once

#include "engine/CTrackList.h"
#include "library/NameOrder.h"

class OFPPlaylistCollection;

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// Threads: the caller's; the sequence sorted must be one no other thread uses.

// Sort kinds a client sends as "sortBy".
enum RemoteSortKind
{
    kSortNone = 0,
    kSortByTitle = 1,
    kSortByAlbum = 2,
    kSortByArtist = 3,
    kSortByNumbers = 4
};

// Collections holding more lists or children than these are left in their order.
constexpr size_t kMaxSortedTrackLists = 6000;
constexpr size_t kMaxSortedCollections = 5000;

void sortTracksByTitle (CTrackList& list, bool descending);
void sortTracksByNumbers (CTrackList& list, bool descending);
void sortTracksByAlbum (CTrackList& list, bool albumDescending, bool numbersDescending);
void sortTracksByArtist (CTrackList& list, bool artistDescending, bool albumDescending, bool numbersDescending);

// True when a sorts before b: artist (ignoring case and accents), album (the same), then
// disc and track numbers, each in its own direction.
bool compareTracksByArtistAlbumNumbers (const CTrack& a, const CTrack& b, bool artistDescending, bool albumDescending,
                                        bool numbersDescending);
bool compareTracksByAlbumNumbers (const CTrack& a, const CTrack& b, bool albumDescending, bool numbersDescending);

// The lists of an album or playlist page and the artists of an artist page (the
// page's own vectors; the library's objects only move within them).
void sortTrackListsByName (std::vector<CTrackList*>& lists, bool descending);
void sortTrackListsByArtist (std::vector<CTrackList*>& lists, bool descending);
void sortTrackListsByArtistThenName (std::vector<CTrackList*>& lists, bool descending);
void sortCollectionsByName (std::vector<OFPPlaylistCollection*>& collections, bool descending);

// The sorts of album pages (2 by name, 3 by artist then name) and playlist pages
// (2 by name, 3 by artist); other kinds keep the order. Artist pages sort by
// name whatever the kind.
void sortAlbumPage (std::vector<CTrackList*>& albums, int kind, bool reverse);

// The last orders album pages were sorted into, each kept while the lists it was
// made from (in their order), their names and artists and the sort stay the
// same: those decide a sort's result whole, so a client paging through 5,000
// albums has them sorted once, not once per page.
// Threads: any; the caller keeps the lists' names still while it asks (the library lock).
class AlbumOrderCache
{
public:
    static constexpr size_t kMaxOrders = 4;

    // What sortAlbumPage (albums, kind, reverse) gives.
    void sort (std::vector<CTrackList*>& albums, int kind, bool reverse);
    // Whether the last sort was answered from a kept order (tests, benchmarks).
    bool lastWasKept() const;

private:
    struct Sorted
    {
        int kind = 0;
        bool reverse = false;
        std::vector<CTrackList*> from;
        std::vector<juce::String> names, artists;
        std::vector<CTrackList*> order;

        bool madeFrom (const std::vector<CTrackList*>& albums, int kind, bool reverse) const;
    };

    mutable std::mutex m_lock;
    std::deque<Sorted> m_orders;
    bool m_lastKept = false;
};

void sortPlaylistPage (std::vector<CTrackList*>& playlists, int kind, bool reverse);

// The track sort of a library track page, and of a list about to be played with
// the sort its page was last shown in (the same order).
void sortTrackPage (CTrackList& list, int kind, bool reverse);

// A track's key in the track sorts, taken once per track (lower-casing a text
// allocates, and a sort of 100,000 tracks makes two million comparisons), and
// the order of two keys in a track page's sort: the page's order is by key, then
// by the tracks' order in the library. A kind's key holds only what it sorts by.
struct TrackSortKey
{
    juce::String title;
    juce::String artist, album; // without accents, lower-cased
    int set = 0, track = 0;
};

TrackSortKey trackSortKeyOf (const CTrack& track, int kind);
bool trackSortKeyBefore (const TrackSortKey& a, const TrackSortKey& b, int kind, bool reverse);

// The fields of a track that a kind sorts by, as they stood when taken (the
// texts share the track's strings): whether they still stand is a quick look.
struct TrackSortFields
{
    juce::String title, artist, album;
    int set = 0, track = 0;

    static TrackSortFields of (const CTrack& track, int kind);
    bool stillMatch (const CTrack& track, int kind) const;
};
void sortForPlayback (CTrackList& list, int kind, bool reverse);

namespace LibrarySortDetail
{
template <typename Item, typename Key>
bool outOfOrderNaturally (const Item& a, const Item& b, const Key& key, bool descending)
{
    const auto order = compareNames (key (a), key (b));
    return descending ? order > 0 : order < 0;
}

inline const juce::String& textOf (const juce::String& text) { return text; }
inline juce::String textOf (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), (int) text.size()); }
} // namespace LibrarySortDetail

// Stable sort of items by one text key in the order of names (compareNames). Nothing
// happens when the sequence is longer than `limit` (0: no limit).
template <typename Item, typename Key>
void sortNaturallyBy (std::vector<Item>& items, const Key& key, bool descending, size_t limit = 0)
{
    if (items.size() < 2 || (limit > 0 && items.size() > limit))
        return;

    std::stable_sort (items.begin(), items.end(), [&] (const Item& a, const Item& b)
                      { return LibrarySortDetail::outOfOrderNaturally (a, b, key, descending); });
}

// Stable sort by a first text key, with a second key deciding only between items
// whose first keys are exactly equal (case-sensitive). Two first keys that differ
// only in letter case are equal to the natural comparison but not exactly equal:
// such items keep their relative order and the second key is not consulted,
// also for items on either side of them.
template <typename Item, typename Key1, typename Key2>
void sortNaturallyByThen (std::vector<Item>& items, const Key1& first, const Key2& second, bool descending,
                          size_t limit = 0)
{
    if (items.size() < 2 || (limit > 0 && items.size() > limit))
        return;

    sortNaturallyBy (items, first, descending);

    // Runs of exactly equal first keys are now adjacent and in their old order.
    auto runStart = items.begin();

    while (runStart != items.end())
    {
        const auto runKey = first (*runStart);
        auto runEnd = std::find_if (runStart + 1, items.end(), [&] (const Item& item) { return first (item) != runKey; });
        std::stable_sort (runStart, runEnd, [&] (const Item& a, const Item& b)
                          { return LibrarySortDetail::outOfOrderNaturally (a, b, second, descending); });
        runStart = runEnd;
    }
}

// Album records by artist name (code points) and, ascending only, album name (compareNames).
template <typename Record>
void sortAlbumRecordsByArtistThenName (std::vector<Record*>& records, bool descending)
{
    std::stable_sort (records.begin(), records.end(), [descending] (const Record* a, const Record* b)
                      {
                          const auto order = a->getArtistName().compare (b->getArtistName());

                          if (descending)
                              return order > 0;

                          return order < 0
                              || (order == 0 && compareNames (LibrarySortDetail::textOf (a->getName()), LibrarySortDetail::textOf (b->getName())) < 0);
                      });
}
