// The library tree: find-or-create, the depth-first finders, copies, removal and counts.
#include "tests/library/LibraryTestSupport.h"

using namespace LibraryTestSupport;

namespace
{
// Gives each test an empty manager with no player linked, so collection counts start from zero.
// The tests build a small tree by hand or call populate, then check which node a finder returns,
// mostly by comparing addresses.
struct LibraryTreeTest : ::testing::Test
{
    OFPPlaylistManager manager;
};
} // namespace

TEST_F (LibraryTreeTest, FindOrCreateMatchesTheExactNameAndKeepsTheFirstKind)
{
    auto* music = manager.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
    EXPECT_EQ (music, manager.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic));
    // The name alone is the key: asking with kind 7 returns the existing node, and its kind is not
    // overwritten.
    EXPECT_EQ (music, manager.findOrCreateCollection (nullptr, "Local Music", 7));
    EXPECT_EQ (music->m_playlistId, kKindLocalMusic);
    EXPECT_EQ (manager.getCollections().size(), 1u);

    // Differs in case only, which is enough to make a second top-level collection.
    auto* other = manager.findOrCreateCollection (nullptr, "local music", 7);
    EXPECT_NE (other, music);
    EXPECT_EQ (other->m_playlistId, 7);
    EXPECT_EQ (manager.getCollections().size(), 2u);

    auto* list = music->findOrCreateTrackList ("Local Tracks", kKindLocalTracks);
    EXPECT_EQ (list, music->findOrCreateTrackList ("Local Tracks", 3));
    EXPECT_EQ (list->m_playlistId, kKindLocalTracks);
}

TEST_F (LibraryTreeTest, TopLevelNodesAreNeverFoundByIdOrKind)
{
    populate (manager);
    auto* music = topLevel (manager, "Local Music");

    EXPECT_EQ (manager.findCollectionById (music->getUuidText()), nullptr);
    EXPECT_EQ (manager.findCollectionByKind (kKindLocalMusic), nullptr);
    ASSERT_NE (manager.findCollectionByKind (kKindLocalArtists), nullptr);
    EXPECT_EQ (manager.findCollectionByKind (kKindLocalArtists)->Name, "Local Artists");

    // The iTunes tree (kind 0) is not asked for lists by kind.
    topLevel (manager, "iTunes")->getTrackLists().front()->m_playlistId = 77;
    // The list does carry kind 77 at this point, so the null result means that its tree was
    // skipped.
    EXPECT_EQ (manager.findTrackListByKind (77), nullptr);
    // "Local Tracks" hangs directly from a top-level node: such a node is not returned itself, but
    // the lists it holds are still searched.
    EXPECT_EQ (manager.findTrackListByKind (kKindLocalTracks)->getName(), "Local Tracks");
}

TEST_F (LibraryTreeTest, AnEmptyIdMatchesNothing)
{
    populate (manager);

    // Many lists have an empty service album id and playlist uuid.
    EXPECT_EQ (manager.findTrackListById (""), nullptr);
    EXPECT_EQ (manager.findCollectionById (""), nullptr);
    EXPECT_EQ (manager.findTrackByUuid (""), nullptr);
    // Dashes are ignored when a track uuid is read, so a text of nothing but dashes counts as
    // empty too.
    EXPECT_EQ (manager.findTrackByUuid ("--"), nullptr);
    EXPECT_EQ (manager.findTrackListContainingTrack (""), nullptr);
    EXPECT_EQ (manager.findTrackByFile (""), nullptr);

    // Shows that the null results above are not a finder that never matches: the uuid that
    // populate stored in m_tidalUuid finds its collection.
    auto* search = manager.findCollectionById ("0f0e-uuid");
    ASSERT_NE (search, nullptr);
    EXPECT_EQ (search->m_playlistId, kKindSearch);
}

TEST_F (LibraryTreeTest, TrackUuidsAreReadTheFrameworksWayOnlyByTheTrackFinder)
{
    populate (manager);
    auto* tracks = manager.findTrackListByKind (kKindLocalTracks);
    auto* track = tracks->getTrack (1);
    const auto plain = track->getUuidText();
    auto spaced = plain.toUpperCase();
    // Puts the same digits in upper case with dashes after the 8th and 12th, so 0123456789ab...
    // becomes 01234567-89AB-...
    spaced = spaced.substring (0, 8) + "-" + spaced.substring (8, 12) + "-" + spaced.substring (12);

    EXPECT_EQ (manager.findTrackByUuid (spaced), track);
    EXPECT_EQ (manager.findTrackListContainingTrack (plain), tracks);
    // This finder compares the text as it stands, so callers have to pass the exact form that
    // getUuidText returns.
    EXPECT_EQ (manager.findTrackListContainingTrack (spaced), nullptr);
    // The artist's album holds a copy of the same song, so comparing addresses requires the object
    // in "Local Tracks", not its copy.
    EXPECT_EQ (manager.findTrackByFile (track->getFile()), track);
}

TEST_F (LibraryTreeTest, CountItemsAndRemoval)
{
    OFPPlaylistCollection root (&manager);
    auto child = std::make_unique<OFPPlaylistCollection> (&manager);
    auto* list = child->findOrCreateTrackList ("Ten", 0);

    for (int i = 0; i < 10; ++i)
        list->addTrack (new CTrack());

    // Taken before the move below, which leaves child null; the object itself stays where it is.
    auto* grandchild = child.get();
    root.getChildren().push_back (std::move (child));
    // One collection, one list and ten tracks make 12; the root does not count itself.
    EXPECT_EQ (root.countItems(), 12);

    auto* track = list->getTrack (0);
    EXPECT_FALSE (root.removeItem (track)); // a track of a list is not a loose track
    auto* deep = grandchild->getChildren().emplace_back (std::make_unique<OFPPlaylistCollection> (&manager))->findOrCreateTrackList ("Deep", 0);
    EXPECT_TRUE (root.removeItem (deep));
    // Looked up by name, because the removal destroyed the list and deep no longer points to
    // anything.
    EXPECT_EQ (root.findTrackListByName ("Deep"), nullptr);
    // Removing a collection takes its whole subtree along, so list and track are dangling from
    // here on.
    EXPECT_TRUE (root.removeItem (grandchild));
    EXPECT_EQ (root.countItems(), 0);
}

TEST_F (LibraryTreeTest, CopiesAreDeepAndKeepTheUuid)
{
    populate (manager);
    auto* artists = manager.findCollectionByKind (kKindLocalArtists);
    auto* artist = artists->getChildren().front().get();

    OFPPlaylistCollection copy (&manager);
    ASSERT_TRUE (copy.copyFrom (artist));
    // The copy shares its uuid with the original, so an id lookup could not tell them apart if
    // both stood in one tree.
    EXPECT_EQ (copy.getUuidText(), artist->getUuidText());
    EXPECT_EQ (copy.Name, artist->Name);
    EXPECT_EQ (copy.getSelectedPlaylist(), 2);
    EXPECT_EQ (copy.countItems(), artist->countItems());
    EXPECT_NE (copy.getTrackLists().front()->getTrack (0), artist->getTrackLists().front()->getTrack (0));

    // A null source is reported as a failure, yet it still empties the target: the earlier copy is
    // gone afterwards.
    EXPECT_FALSE (copy.copyFrom (nullptr));
    EXPECT_EQ (copy.countItems(), 0);
}

TEST_F (LibraryTreeTest, TheLastSiblingHoldingAListWins)
{
    OFPPlaylistCollection root (&manager);
    CTrackList shared;

    for (auto* name : { "first", "second" })
    {
        // The reference points into the vector and is valid only until the next emplace_back, so
        // it is not kept beyond this pass.
        auto& child = root.getChildren().emplace_back (std::make_unique<OFPPlaylistCollection> (&manager));
        child->Name = name;
        child->findOrCreateTrackList ("L", 0)->m_uuid = shared.m_uuid;
    }

    // shared itself is never put in the tree; both children hold a list with its uuid, so the
    // match is by uuid. The search does not stop at "first", and the later match in "second"
    // replaces it.
    ASSERT_NE (root.findCollectionHoldingList (&shared), nullptr);
    EXPECT_EQ (root.findCollectionHoldingList (&shared)->Name, "second");
}
