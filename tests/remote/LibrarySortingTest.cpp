// Library sorting: natural order, stable ties, the exact-equality tie rule of the
// two-key sorts, the size limits, and agreement with a plain adjacent-swap sort
// (the reference order) on random input.
#include "remote/coordinator/LibrarySorting.h"
#include "library/OFPPlaylistCollection.h"
#include "remote/coordinator/PageWindow.h"
#include "remote/coordinator/TrackOrderCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace
{
// Every argument after the title has a default, so a test names just the keys it sorts by. Disc
// and track number are plain fields and go straight into SetIndex and TrackIndex, where -1 stands
// when a test gives none.
CTrack::Ptr makeTrack (const juce::String& title, const juce::String& artist = {}, const juce::String& album = {},
                       int disc = -1, int number = -1)
{
    CTrack::Ptr track = new CTrack();
    track->setTitle (title);
    track->setArtist (artist);
    track->setAlbum (album);
    track->SetIndex = disc;
    track->TrackIndex = number;
    return track;
}

// Reads the titles in the list's present order. The tests join them with "|" so that a wrong order
// shows up as one readable string.
juce::StringArray titlesOf (const CTrackList& list)
{
    juce::StringArray titles;

    for (const auto& track : list.getTrackVector())
        titles.add (track->getTitle());

    return titles;
}

struct Named
{
    juce::String first;
    juce::String second;
    // The item's position in the input. Items with equal keys can be told apart only by this,
    // which is why the tests compare ids rather than names.
    int id;
};

// The reference: n passes of adjacent swaps, equal keys never swapped; the second
// key only between exactly equal first keys.
void referenceSort (std::vector<Named>& items, bool descending, bool twoKeys)
{
    // The two-key rule is not a consistent ordering: Abba/Zeta ties with ABBA/Alpha, which ties
    // with Abba/Beta, yet Abba/Zeta comes after Abba/Beta. The result therefore depends on which
    // neighbours meet, and this exact procedure defines it; another stable sort with the same
    // comparison could end differently.
    const auto n = items.size();

    for (size_t pass = 0; pass < n; ++pass)
        for (size_t j = 0; j + 1 < n; ++j)
        {
            auto order = compareNames (items[j].first, items[j + 1].first);

            // The test is exact string equality, not a zero from compareNames. "Abba" and "ABBA"
            // compare as equal names, but their second keys are not looked at and the pair stays
            // as it is.
            if (twoKeys && items[j].first == items[j + 1].first)
                order = compareNames (items[j].second, items[j + 1].second);

            // Both directions swap on a strict difference, so ties keep their input order in
            // descending sorts too. A descending result is therefore not simply the ascending one
            // read backwards.
            if (descending ? order < 0 : order > 0)
                std::swap (items[j], items[j + 1]);
        }
}

std::vector<int> idsOf (const std::vector<Named>& items)
{
    std::vector<int> ids;

    for (const auto& item : items)
        ids.push_back (item.id);

    return ids;
}
} // namespace

TEST (LibrarySorting, TitlesSortNaturallyAndCaseOnlyDifferencesKeepTheirOrder)
{
    CTrackList list;

    for (auto* title : { "Track 10", "track 2", "Track 1", "Track 2", "Alpha" })
        list.addTrack (makeTrack (title));

    // "track 2" was added before "Track 2" and the two tie, so it stays in front. Comparing digits
    // as numbers puts 10 after 2, where a plain character comparison would put it before.
    sortTracksByTitle (list, false);
    EXPECT_EQ (titlesOf (list).joinIntoString ("|"), "Alpha|Track 1|track 2|Track 2|Track 10");

    // This sorts the already ascending list. The tied pair still reads "track 2|Track 2", which a
    // mere reversal of the list would have turned round.
    sortTracksByTitle (list, true);
    EXPECT_EQ (titlesOf (list).joinIntoString ("|"), "Track 10|track 2|Track 2|Track 1|Alpha");
}

TEST (LibrarySorting, TrackSortsByKindAsTheTrackPagesUseThem)
{
    struct Case
    {
        int kind;
        bool reverse;
        const char* expected;
    };

    // Titles name the disc and track ("d1t2": disc 1, track 2).
    const Case cases[] = {
        { kSortByNumbers, false, "A d1t1|B d1t2|A d1t10|B d2t1" },
        { kSortByNumbers, true, "B d2t1|A d1t10|B d1t2|A d1t1" },
        // Album descending keeps the numbers ascending within an album.
        { kSortByAlbum, false, "A d1t1|A d1t10|B d1t2|B d2t1" },
        { kSortByAlbum, true, "B d1t2|B d2t1|A d1t1|A d1t10" },
        // Artists differ only in case, so album and numbers decide.
        { kSortByArtist, false, "A d1t1|A d1t10|B d1t2|B d2t1" },
        { kSortByArtist, true, "B d2t1|B d1t2|A d1t10|A d1t1" },
        { kSortNone, false, "B d2t1|A d1t10|B d1t2|A d1t1" },
        { 99, true, "B d2t1|A d1t10|B d1t2|A d1t1" },
    };

    // Each case fills a new list, since the order left by an earlier sort would otherwise decide
    // the ties of the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + (c.reverse ? " reverse" : ""));
        CTrackList list;
        // This order of adding is what kSortNone and the unknown kind 99 must leave alone, even
        // with reverse set. The album names differ in case on purpose: "b album" and "B Album"
        // have to count as one album, so that in the descending album sort d1t2 still comes before
        // d2t1.
        list.addTrack (makeTrack ("B d2t1", "Band", "b album", 2, 1));
        list.addTrack (makeTrack ("A d1t10", "band", "A album", 1, 10));
        list.addTrack (makeTrack ("B d1t2", "BAND", "B Album", 1, 2));
        list.addTrack (makeTrack ("A d1t1", "Band", "a album", 1, 1));
        sortTrackPage (list, c.kind, c.reverse);
        EXPECT_EQ (titlesOf (list).joinIntoString ("|"), c.expected);
    }
}

// A name that begins with an accented letter is listed among its base
// letter's on every page: the tracks by title, artist and album, the albums
// by name and by artist, the artists, and one artist's albums.
TEST (LibrarySorting, AccentedNamesAreListedAmongTheirBaseLetterOnEveryPage)
{
    // Comparing code points would put both names after every plain letter, behind "Upstream" and
    // "Zenith". Expected instead is the accented E between "Delta" and "Estuary" and the accented
    // U between "Twin" and "Upstream".
    const auto elan = juce::String::fromUTF8 ("\xc3\x89lan Vital"), under = juce::String::fromUTF8 ("\xc3\x9cnder Glass");

    for (const auto& [kind, expected] : { std::pair { kSortByTitle, "Delta|" + elan + "|Estuary|Twin|" + under + "|Upstream" },
                                         { kSortByArtist, "Delta|" + elan + "|Estuary|Twin|" + under + "|Upstream" },
                                         { kSortByAlbum, "Delta|" + elan + "|Estuary|Twin|" + under + "|Upstream" } })
    {
        CTrackList list;

        // Each track's title is its artist's and its album's name.
        for (const auto& name : { under, juce::String ("Upstream"), elan, juce::String ("Twin"), juce::String ("Estuary"), juce::String ("Delta") })
            list.addTrack (makeTrack (name, name, name, 1, 1));

        sortTrackPage (list, kind, false);
        EXPECT_EQ (titlesOf (list).joinIntoString ("|"), expected) << kind;
    }

    // Owns the lists, while the vector of raw pointers beside it is what gets sorted. Growing this
    // vector moves the unique_ptrs but not the lists, so the raw pointers stay valid.
    std::vector<std::unique_ptr<CTrackList>> owned;
    std::vector<CTrackList*> albums;

    // Names and artists are paired so that the two sorts give different orders. By artist the
    // sequence is Cobalt, the accented name, Estuary, Lumen, which puts "Twin Rivers" second,
    // although by name it is third.
    for (const auto& [name, artist] : { std::pair<juce::String, juce::String> { under, "Cobalt" }, { elan, "Lumen" }, { "Deep Field", "Estuary" },
                                        { "Twin Rivers", juce::String::fromUTF8 ("\xc3\x89lan") } })
    {
        owned.push_back (std::make_unique<CTrackList>());
        owned.back()->setName (name);
        owned.back()->setArtist (artist);
        albums.push_back (owned.back().get());
    }

    // Captures the vector by reference, so each call reads the order left by the latest sort.
    const auto namesOf = [&albums] {
        juce::StringArray names;

        for (auto* album : albums)
            names.add (album->getName());

        return names.joinIntoString ("|");
    };

    sortAlbumPage (albums, kSortByAlbum, false);
    EXPECT_EQ (namesOf(), "Deep Field|" + elan + "|Twin Rivers|" + under);
    sortAlbumPage (albums, kSortByArtist, false);
    EXPECT_EQ (namesOf(), under + "|Twin Rivers|Deep Field|" + elan);

    OFPPlaylistCollection cobalt (nullptr), accented (nullptr), lumen (nullptr);
    cobalt.Name = "Cobalt Choir";
    accented.Name = elan;
    lumen.Name = "Lumen Array";
    // The vectors hold pointers, so the comparison below checks which objects stand where, not
    // just their names.
    std::vector<OFPPlaylistCollection*> artists { &lumen, &accented, &cobalt };
    sortCollectionsByName (artists, false);
    EXPECT_EQ (artists, (std::vector<OFPPlaylistCollection*> { &cobalt, &accented, &lumen }));

    // Getters returning std::string; another test in this file uses records that return
    // juce::String. The sort has to compile and order correctly with both.
    struct Record
    {
        std::string artist, name;
        std::string getArtistName() const { return artist; }
        std::string getName() const { return name; }
    };

    // All four share one artist, which leaves the order to the names alone.
    Record u { "One", under.toStdString() }, z { "One", "Zenith" }, d { "One", "Dawn" }, e { "One", elan.toStdString() };
    std::vector<Record*> records { &u, &z, &d, &e };
    sortAlbumRecordsByArtistThenName (records, false);
    EXPECT_EQ (records, (std::vector<Record*> { &d, &e, &u, &z }));
}

TEST (LibrarySorting, PlaybackSortMatchesThePageTheClientSaw)
{
    // Runs through the kind numbers themselves, in both directions, because the two functions have
    // to agree on each of them whatever it sorts by.
    for (int kind = 0; kind <= 5; ++kind)
        for (bool reverse : { false, true })
        {
            CTrackList shown, played;

            for (int i = 0; i < 12; ++i)
            {
                // Since 7 and 12 have no common factor, (i * 7) % 12 gives twelve different titles
                // (0, 7, 2, 9 and so on). Equal title lists therefore mean the same order of
                // tracks. The artists, albums and discs repeat, so ties have to be settled alike
                // as well.
                auto track = makeTrack ("T " + juce::String ((i * 7) % 12), "a" + juce::String (i % 3),
                                        "al" + juce::String (i % 4), i % 2, (i * 5) % 12);
                shown.addTrack (track);
                played.addTrack (track);
            }

            sortTrackPage (shown, kind, reverse);
            sortForPlayback (played, kind, reverse);
            EXPECT_EQ (titlesOf (shown), titlesOf (played)) << kind << " " << reverse;
        }
}

TEST (LibrarySorting, SecondKeyDecidesOnlyBetweenExactlyEqualFirstKeys)
{
    std::vector<Named> items = { { "Abba", "Zeta", 0 }, { "ABBA", "Alpha", 1 }, { "Abba", "Beta", 2 },
                                 { "Queen", "B", 3 },   { "Abba", "Alpha", 4 } };
    auto sorted = items;
    // Item 4 (Abba/Alpha) passes "Queen", then passes item 2 because the first keys are identical
    // and "Alpha" comes before "Beta". It stops at item 1, whose "ABBA" ties without being
    // identical, and so never meets item 0.
    sortNaturallyByThen (sorted, [] (const Named& n) { return n.first; }, [] (const Named& n) { return n.second; },
                         false);
    // "ABBA" sits between the "Abba" albums: the ones before and after it are
    // never compared by name.
    EXPECT_EQ (idsOf (sorted), (std::vector<int> { 0, 1, 4, 2, 3 }));

    // Checks the order written out above against the reference too, so that the expectation and
    // the adjacent-swap rule cannot drift apart.
    auto reference = items;
    referenceSort (reference, false, true);
    EXPECT_EQ (idsOf (sorted), idsOf (reference));
}

TEST (LibrarySorting, AgreesWithTheAdjacentSwapOrderOnRandomInput)
{
    // A fixed seed makes each run draw the same sequence, so a failing round can be repeated.
    std::mt19937 random (1234);
    // Few words for up to 23 items, so equal keys are frequent. The list mixes pairs differing
    // only in case, numbers of one and two digits, a doubled space, a leading underscore and
    // accented letters.
    const juce::StringArray words { "a", "A", "b", "B", "a 2", "a 10", "A 2", "x", "x 1", "x  1", "_z", "é", "É" };

    for (int round = 0; round < 300; ++round)
    {
        std::vector<Named> items;
        // Gives 0 to 23 items, so empty and single-item lists are covered as well.
        const auto n = (int) (random() % 24);

        for (int i = 0; i < n; ++i)
            items.push_back ({ words[(int) (random() % (unsigned) words.size())],
                               words[(int) (random() % (unsigned) words.size())], i });

        for (bool descending : { false, true })
            for (bool twoKeys : { false, true })
            {
                // Both sorts start from fresh copies of the same input; otherwise the ids would no
                // longer stand for the positions that ties must keep.
                auto sorted = items;
                auto reference = items;
                const auto first = [] (const Named& x) { return x.first; };

                if (twoKeys)
                    sortNaturallyByThen (sorted, first, [] (const Named& x) { return x.second; }, descending);
                else
                    sortNaturallyBy (sorted, first, descending);

                referenceSort (reference, descending, twoKeys);
                ASSERT_EQ (idsOf (sorted), idsOf (reference)) << "round " << round;
            }
    }
}

TEST (LibrarySorting, CollectionsAboveTheLimitsKeepTheirOrder)
{
    struct Case
    {
        size_t count;
        size_t limit;
        bool sorted;
    };

    // Each limit is tried exactly and one above: a collection of the limit's size is still sorted,
    // one item more leaves it untouched.
    const Case cases[] = { { kMaxSortedTrackLists, kMaxSortedTrackLists, true },
                           { kMaxSortedTrackLists + 1, kMaxSortedTrackLists, false },
                           { kMaxSortedCollections, kMaxSortedCollections, true },
                           { kMaxSortedCollections + 1, kMaxSortedCollections, false } };

    for (const auto& c : cases)
    {
        std::vector<Named> items;

        // The names count down, so the input is in exactly the wrong order. With a count of 3 it
        // would be "Name 3", "Name 2", "Name 1" with ids 0, 1, 2; a sort brings "Name 1", id 2, to
        // the front.
        for (size_t i = 0; i < c.count; ++i)
            items.push_back ({ "Name " + juce::String ((int) (c.count - i)), {}, (int) i });

        sortNaturallyBy (items, [] (const Named& x) { return x.first; }, false, c.limit);
        // The first item keeps id 0 only if nothing was moved, so this must be the opposite of the
        // sorted flag.
        EXPECT_EQ (items.front().id == 0, ! c.sorted) << c.count;
        EXPECT_EQ (items.front().first, c.sorted ? "Name 1" : "Name " + juce::String ((int) c.count));
    }
}

TEST (LibrarySorting, AlbumRecordsByArtistThenNameAscendingOnly)
{
    struct Record
    {
        juce::String artist, name;
        juce::String getArtistName() const { return artist; }
        juce::String getName() const { return name; }
    };

    // "Alpha" and "alpha" differ only in case. The artists are compared by code point here, so
    // they end up at opposite ends with "Beta" between them, not side by side as in a natural
    // sort.
    Record a { "Beta", "Z" }, b { "Alpha", "Y" }, c { "Beta", "A" }, d { "alpha", "X" };
    std::vector<Record*> records { &a, &b, &c, &d };

    sortAlbumRecordsByArtistThenName (records, false);
    EXPECT_EQ (records, (std::vector<Record*> { &b, &c, &a, &d })); // code points: upper case first

    // Restoring the input order matters: the ascending sort left c before a. The descending one
    // does not sort names within "Beta", so the expected a, c comes from this line.
    records = { &a, &b, &c, &d };
    sortAlbumRecordsByArtistThenName (records, true);
    EXPECT_EQ (records, (std::vector<Record*> { &d, &a, &c, &b })); // one artist's albums keep their order
}

TEST (PageWindow, CutsTheRequestedWindow)
{
    struct Case
    {
        int items, index, count, start, size;
    };

    // A negative index starts at 0 and a negative count means everything that is left: 10 items
    // from index 4 give 6. A window past the end is cut, so 200 plus 100 of 250 gives 50, and a
    // start beyond the end is drawn back to it with size 0.
    const Case cases[] = { { 250, -1, -1, 0, 250 }, { 250, 0, 100, 0, 100 },  { 250, 100, 100, 100, 100 },
                           { 250, 200, 100, 200, 50 }, { 250, 300, 10, 250, 0 }, { 0, -1, -1, 0, 0 },
                           { 10, -5, 3, 0, 3 },       { 10, 4, -7, 4, 6 } };

    for (const auto& c : cases)
    {
        const auto window = PageWindow::of (c.items, c.index, c.count);
        EXPECT_EQ (window.start, c.start) << c.items << " " << c.index << " " << c.count;
        EXPECT_EQ (window.size(), c.size) << c.items << " " << c.index << " " << c.count;
    }
}

namespace
{
// A library list with many equal keys, so that the library's order decides
// between them.
std::vector<CTrack::Ptr> libraryOf (int count, std::mt19937& random)
{
    std::vector<CTrack::Ptr> tracks;

    // With 1500 tracks and 300 possible titles, about five tracks share each title. The generator
    // comes in by reference, so later calls continue its sequence instead of repeating the same
    // tracks.
    for (int i = 0; i < count; ++i)
        tracks.push_back (makeTrack ("Song " + juce::String ((int) (random() % 300)), "Artist " + juce::String ((int) (random() % 20)),
                                     "Album " + juce::String ((int) (random() % 60)), (int) (random() % 2), (int) (random() % 12)));

    return tracks;
}

// Describes the library to the cache as raw pointers in library order. The caller's vector of Ptrs
// must keep the tracks alive while the source is in use.
TrackOrderCache::Source sourceOf (const std::vector<CTrack::Ptr>& tracks, juce::uint64 changeCount, int kind, bool reverse)
{
    TrackOrderCache::Source source;
    source.changeCount = changeCount;
    source.kind = kind;
    source.reverse = reverse;

    for (const auto& track : tracks)
        source.tracks.push_back (track.get());

    return source;
}

// Works out the expected order without the cache. The tracks go into a new list in library order,
// so ties fall as the library has them, and pointers are returned because many tracks have the
// same title.
std::vector<CTrack*> fullSortOf (const std::vector<CTrack::Ptr>& tracks, int kind, bool reverse)
{
    CTrackList list;

    for (const auto& track : tracks)
        list.addTrack (track);

    sortTrackPage (list, kind, reverse);
    std::vector<CTrack*> order;

    for (const auto& track : list.getTrackVector())
        order.push_back (track.get());

    return order;
}

std::vector<CTrack*> tracksOf (const CTrackList& list)
{
    std::vector<CTrack*> order;

    for (const auto& track : list.getTrackVector())
        order.push_back (track.get());

    return order;
}
} // namespace

// After each change the kept order is exactly what a full sort of the library's
// tracks gives; a change of what is not sorted by keeps the order, one of a few
// tracks places only them again, a larger one sorts anew.
TEST (TrackOrderCache, OrdersAfterChangesAreWhatAFullSortGives)
{
    using Answer = TrackOrderCache::Answer;

    struct Change
    {
        // More than a label: the checks below pick the expected answer by comparing this text, so
        // renaming an entry means changing those comparisons too.
        const char* name;
        std::function<void (std::vector<CTrack::Ptr>&, std::mt19937&, int kind)> apply;
        bool sortedFieldsOnly; // a change of a field the kind sorts by (else: kept)
        bool counted;          // the library counts it as a change (its edits of fields do)
    };

    // Changes the field that the given kind sorts by. Kinds without a text field get a new track
    // number; for kSortNone that is no sort key, which is why the checks expect the kept order
    // there.
    const auto setSortedField = [] (CTrack& track, int kind, std::mt19937& random) {
        const auto text = "Changed " + juce::String ((int) (random() % 300));

        switch (kind)
        {
            case kSortByTitle: track.setTitle (text); break;
            case kSortByArtist: track.setArtist (text); break;
            case kSortByAlbum: track.setAlbum (text); break;
            default: track.TrackIndex = (int) (random() % 12); break;
        }
    };

    const Change changes[] = {
        { "a track added at the end", [] (auto& t, auto& r, int) { t.push_back (makeTrack ("Added " + juce::String ((int) (r() % 300)), "Artist 3", "Album 7", 1, 4)); }, true, false },
        { "tracks added in the middle", [] (auto& t, auto& r, int) {
              // The position is drawn below the current size, so an insertion never lands at the
              // very end; the entry before this one covers that. Each round adds six tracks and
              // removes three, so the library never runs empty and the remainder is always
              // defined.
              for (int i = 0; i < 5; ++i)
                  t.insert (t.begin() + (long) (r() % t.size()), makeTrack ("Song " + juce::String ((int) (r() % 300)), "Artist 3", "Album 7", 0, 2)); }, true, true },
        { "tracks removed", [] (auto& t, auto& r, int) {
              for (int i = 0; i < 3; ++i)
                  t.erase (t.begin() + (long) (r() % t.size())); }, true, false },
        { "a sorted field of some tracks", [&] (auto& t, auto& r, int kind) {
              for (int i = 0; i < 4; ++i)
                  setSortedField (*t[r() % t.size()], kind, r); }, true, true },
        { "a field no sort uses", [] (auto& t, auto& r, int) {
              // The change count goes up although no sort key changed. The cache has to find that
              // out and hand back the same order rather than sort again.
              for (int i = 0; i < 50; ++i)
              {
                  t[r() % t.size()]->setGenre ("Jazz");
                  t[r() % t.size()]->m_available = false;
              } }, false, true },
        { "a track moved in the library", [] (auto& t, auto& r, int) {
              // The moved Ptr holds the track while it is out of the vector. Moving a track can
              // only change its place among ties, and it is not counted, so the cache has to
              // notice it from the sequence of tracks.
              const auto from = r() % t.size();
              auto moved = t[from];
              t.erase (t.begin() + (long) from);
              t.insert (t.begin() + (long) (r() % t.size()), moved); }, true, false },
        { "most tracks replaced", [] (auto& t, auto& r, int) { t = libraryOf ((int) t.size(), r); }, true, true },
    };

    for (const int kind : { kSortByTitle, kSortByAlbum, kSortByArtist, kSortByNumbers, kSortNone })
    {
        for (const bool reverse : { false, true })
        {
            SCOPED_TRACE (juce::String (kind) + (reverse ? " reverse" : ""));
            // Each kind and direction gets its own seed, an even one forwards and the next odd one
            // reversed, so the combinations run on different libraries.
            std::mt19937 random ((unsigned) kind * 2 + (reverse ? 1 : 0));
            auto tracks = libraryOf (1500, random);
            TrackOrderCache cache;
            juce::uint64 changeCount = 1;

            auto order = cache.get (sourceOf (tracks, changeCount, kind, reverse));
            EXPECT_EQ (cache.getLastAnswer(), Answer::sorted);
            EXPECT_EQ (tracksOf (*order), fullSortOf (tracks, kind, reverse));
            EXPECT_EQ (order->rememberedSortKind, kind);

            // Another sort in between keeps the first one's order too.
            cache.get (sourceOf (tracks, changeCount, kSortByNumbers + 1, ! reverse));

            // The changes pile up: nothing is reset between entries or rounds, so each answer
            // builds on an order that was itself patched or sorted anew before.
            for (int round = 0; round < 3; ++round)
            {
                for (const auto& change : changes)
                {
                    SCOPED_TRACE (change.name);
                    // Remembers the previous answer, because a kept order must be the very same
                    // list object and not just an equal one.
                    const auto before = order;
                    change.apply (tracks, random, kind);
                    // Uncounted changes leave the number as it was. An unchanged count is
                    // therefore no proof of an unchanged library, and the cache may not rely on it
                    // alone.
                    changeCount += change.counted ? 1 : 0;
                    order = cache.get (sourceOf (tracks, changeCount, kind, reverse));
                    ASSERT_EQ (tracksOf (*order), fullSortOf (tracks, kind, reverse));

                    const auto answer = cache.getLastAnswer();

                    // Comparing as std::string checks the text; comparing the two char pointers
                    // would not. Replacing the tracks calls for a full sort even with kSortNone,
                    // while the remaining changes must either keep the order or place only the few
                    // affected tracks again.
                    if (std::string (change.name) == "most tracks replaced")
                        EXPECT_EQ (answer, Answer::sorted);
                    else if (! change.sortedFieldsOnly || (kind == kSortNone && std::string (change.name) == "a sorted field of some tracks"))
                        EXPECT_TRUE (answer == Answer::kept && order == before);
                    else
                        EXPECT_EQ (answer, Answer::replaced);
                }
            }

            // Asked again with nothing changed: the same order.
            const auto same = cache.get (sourceOf (tracks, changeCount, kind, reverse));
            EXPECT_EQ (same, order);
            EXPECT_EQ (cache.getLastAnswer(), Answer::kept);
        }
    }
}

// Album pages in a row, with the changes a library sees between them: each
// answer is what sorting the page's lists anew gives, and an unchanged page of
// a sort seen lately is answered from the kept order.
TEST (AlbumOrderCache, EachPageIsWhatAFreshSortGives)
{
    std::vector<std::unique_ptr<CTrackList>> owned;

    // 40 lists share 13 names and 5 artists, so ties are common: lists 0, 13, 26 and 39 are all
    // "Album 0".
    for (int i = 0; i < 40; ++i)
    {
        owned.push_back (std::make_unique<CTrackList>());
        owned.back()->setName ("Album " + juce::String ((i * 7) % 13));
        owned.back()->setArtist ("Artist " + juce::String (i % 5));
    }

    std::vector<CTrackList*> lists;

    for (auto& list : owned)
        lists.push_back (list.get());

    struct Step
    {
        const char* change;
        std::function<void()> apply;
        int kind;
        bool reverse;
        // Whether the cache should answer this step from an order it already holds.
        bool kept;
    };

    // The steps build on each other, so their order matters. "by name again" is kept although a
    // sort by artist came between, so more than one order is held, while a change of direction
    // needs a new one. Trading places changes no result here, as "Album 0" and "Album 7" do not
    // tie, yet a different sequence of lists is still sorted anew.
    const Step steps[] = {
        { "first page by name", [] {}, kSortByAlbum, false, false },
        { "the same again", [] {}, kSortByAlbum, false, true },
        { "by artist", [] {}, kSortByArtist, false, false },
        { "by name again", [] {}, kSortByAlbum, false, true },
        { "reversed", [] {}, kSortByAlbum, true, false },
        { "a list renamed", [&] { owned[3]->setName ("Aardvark"); }, kSortByAlbum, false, false },
        { "an artist renamed", [&] { owned[9]->setArtist ("Zed"); }, kSortByArtist, false, false },
        { "a list added", [&] {
              // "Album 4" is already the name of lists 8, 21 and 34, so the new list has to take
              // its place behind them by library order.
              owned.push_back (std::make_unique<CTrackList>());
              owned.back()->setName ("Album 4");
              lists.push_back (owned.back().get());
          }, kSortByAlbum, false, false },
        { "two lists trade places", [&] { std::swap (lists[0], lists[1]); }, kSortByAlbum, false, false },
        { "a list removed", [&] { lists.erase (lists.begin() + 5); }, kSortByArtist, false, false },
        { "unsorted kind", [] {}, kSortByTitle, false, false },
        { "unchanged after all that", [] {}, kSortByArtist, false, true },
    };

    AlbumOrderCache cache;

    for (auto& step : steps)
    {
        step.apply();
        // Two separate copies are sorted, one directly and one through the cache. The original
        // must stay in library order, since the next step starts from it and ties depend on it.
        auto expected = lists;
        sortAlbumPage (expected, step.kind, step.reverse);
        auto page = lists;
        cache.sort (page, step.kind, step.reverse);
        EXPECT_EQ (page, expected) << step.change;
        EXPECT_EQ (cache.lastWasKept(), step.kept) << step.change;
    }
}
