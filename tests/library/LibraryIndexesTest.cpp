// The indexes behind the path finders and the import's same-track lookup: the
// answers of a walk of the tree, kept without a walk per question, and
// following every change of the tree.
#include "tests/library/LibraryTestSupport.h"

#include "library/LibraryIndexes.h"

using namespace LibraryTestSupport;

namespace
{
struct LibraryIndexesTest : ::testing::Test
{
    void SetUp() override { TestEnvironment::resetUserFiles(); }

    OFPPlaylistManager manager;
};

// The first track a walk in the finders' order meets.
CTrack* walkFor (OFPPlaylistManager& m, const std::function<bool (const CTrack&)>& match)
{
    std::function<CTrack* (const OFPPlaylistCollection&)> walk = [&] (const OFPPlaylistCollection& node) -> CTrack* {
        for (auto& list : node.getTrackLists())
            for (auto& track : list->getTrackVector())
                if (match (*track))
                    return track.get();

        for (auto& child : node.getChildren())
            if (auto* found = walk (*child))
                return found;

        return nullptr;
    };

    for (auto& collection : m.getCollections())
        if (auto* found = walk (*collection))
            return found;

    return nullptr;
}
} // namespace

TEST_F (LibraryIndexesTest, PathFindersAnswerAsAWalkAndFollowEveryChange)
{
    populate (manager);
    const juce::ScopedLock lock (manager.getLibraryLock());
    auto* tracks = manager.findTrackListByKind (kKindLocalTracks);
    auto* album = manager.findCollectionByKind (kKindLocalArtists)->getChildren().front()->getTrackLists().front().get();
    album->getTrack (1)->setLocalImageFile ("/pictures/front.jpg");
    album->getTrack (2)->setLocalThumbImageFile ("/pictures/thumb.jpg");

    const auto check = [this] (const char* when) {
        for (auto* list : { manager.findTrackListByKind (kKindLocalTracks), manager.findTrackListByKind (kKindLocalPlaylists) })
        {
            for (auto& track : list->getTrackVector())
            {
                const auto file = track->getFile();
                EXPECT_EQ (manager.findTrackByFile (file), walkFor (manager, [&] (const CTrack& t) { return t.getFile() == file; })) << when;
            }
        }

        for (const juce::String picture : { "/pictures/front.jpg", "/pictures/thumb.jpg", "/pictures/none.jpg" })
            EXPECT_EQ (manager.findTrackByPicture (picture), walkFor (manager, [&] (const CTrack& t) {
                          return t.getLocalImageFile() == picture || t.getLocalThumbImageFile() == picture;
                      })) << when << " " << picture;

        EXPECT_EQ (manager.findTrackByFile ("./music/none.flac"), nullptr) << when;
    };

    check ("as populated");
    // The same file is held by the album's track and its copy in "Local
    // Tracks"; the walk meets the copy first.
    EXPECT_EQ (manager.findTrackByFile (album->getTrack (0)->getFile()), tracks->getTrack (0));

    // Questions without a change of the tree build nothing again.
    const auto builds = manager.getPathIndexBuilds();

    for (int i = 0; i < 100; ++i)
        manager.findTrackByPicture ("/pictures/front.jpg");

    EXPECT_EQ (manager.getPathIndexBuilds(), builds);

    // Changes made straight on the tree, without a library change stamp.
    auto added = makeTrack ("Added Later", "Someone", "Else");
    tracks->addTrack (added);
    check ("after a track was added");
    EXPECT_EQ (manager.findTrackByFile (added->getFile()), added.get());

    tracks->removeTrack (0);
    check ("after a track was removed");

    album->getTrack (1)->setLocalImageFile ("/pictures/moved.jpg");
    EXPECT_EQ (manager.findTrackByPicture ("/pictures/moved.jpg"), album->getTrack (1));
    check ("after a picture moved");

    added->setFile ("./music/renamed.flac");
    EXPECT_EQ (manager.findTrackByFile ("./music/renamed.flac"), added.get());
    check ("after a file was renamed");

    manager.getLocalArtists()->removeItem (manager.getLocalArtists()->getChildren().front().get());
    check ("after an artist was removed");
}

TEST_F (LibraryIndexesTest, NaturalKeysAndTheirHashesAreEqualExactlyWhenTheTextsCompareEqual)
{
    const std::vector<std::pair<juce::String, juce::String>> pairs {
        { "/Music/A b.flac", "/music/a B.FLAC" },
        { "a  b\tc", "a b c" },
        { "  leading", "leading" },
        { "trailing ", "trailing" },
        { "track 01", "track 1" },
        { juce::String::fromUTF8 ("caf\xc3\xa9"), juce::String::fromUTF8 ("CAF\xc3\x89") },
        { "x", "y" },
        { "", " " },
    };

    // The index keys by the key's hash: the same for equal texts, and here
    // different for the others.
    for (const auto& [a, b] : pairs)
    {
        EXPECT_EQ (naturalKey (a) == naturalKey (b), a.compareNatural (b) == 0) << a << " | " << b;
        EXPECT_EQ (naturalKeyHash (a) == naturalKeyHash (b), a.compareNatural (b) == 0) << a << " | " << b;
    }
}

// The import refreshes the entry a track already has, found through the index
// in a large list, and adds a track that is new; an entry held twice is found
// first where the list holds it first.
TEST_F (LibraryIndexesTest, TheImportFindsTheEntryOfATrackInALargeList)
{
    auto* tracks = manager.getLocalTracks();

    for (int i = 0; i < 3 * SameTrackIndex::kMinTracks; ++i)
        manager.addTrackToList (makeTrack ("Song " + juce::String (i), "Artist", "Album").get(), tracks, 1);

    ASSERT_EQ (tracks->getNumTracks(), 3 * SameTrackIndex::kMinTracks);

    // The same track with its file written in other letter case and spacing,
    // and new tags.
    auto again = makeTrack ("Song 7", "Artist", "Album");
    again->setFile ("./MUSIC/song  7.flac");
    again->setTitle ("song 7");
    again->setGenre ("Jazz");
    manager.addTrackToList (again.get(), tracks, 1);
    EXPECT_EQ (tracks->getNumTracks(), 3 * SameTrackIndex::kMinTracks);
    EXPECT_EQ (walkFor (manager, [] (const CTrack& t) { return t.getGenre() == "Jazz"; })->getFile(), "./MUSIC/song  7.flac");

    // A change of the list that did not go through the import.
    tracks->removeTrack (0);
    manager.addTrackToList (makeTrack ("Song 9", "Artist", "Album").get(), tracks, 1);
    EXPECT_EQ (tracks->getNumTracks(), 3 * SameTrackIndex::kMinTracks - 1);

    // Two entries of one track: the first one in the list takes the refresh.
    const auto original = tracks->getTrackPtr (60);
    tracks->insertTrack (5, CTrack::createCopy (original.get()));
    auto twice = CTrack::createCopy (original.get());
    twice->setComposer ("Refreshed");
    manager.addTrackToList (twice.get(), tracks, 1);
    EXPECT_EQ (tracks->getTrack (5)->getComposer(), "Refreshed");
    EXPECT_NE (original->getComposer(), "Refreshed");

    manager.addTrackToList (makeTrack ("Brand New", "Artist", "Album").get(), tracks, 1);
    EXPECT_EQ (tracks->getNumTracks(), 3 * SameTrackIndex::kMinTracks + 1);

    // Filing into an album list between the additions, as the import does,
    // keeps the large list's index: it is built once.
    CTrackList album;
    manager.addTrackToList (makeTrack ("Brand New", "Artist", "Album").get(), tracks, 1);
    const auto builds = manager.getSameTrackIndexBuilds();

    for (int i = 0; i < 20; ++i)
    {
        auto track = makeTrack ("Filed " + juce::String (i), "Artist", "Album");
        manager.addTrackToList (track.get(), &album, 2);
        manager.addTrackToList (track.get(), tracks, 1);
        manager.addTrackToList (track.get(), tracks, 1);
    }

    EXPECT_EQ (manager.getSameTrackIndexBuilds(), builds);
    EXPECT_EQ (tracks->getNumTracks(), 3 * SameTrackIndex::kMinTracks + 21);
}
