// Library item records: initial values, setters, ownership of listed records.
#include "remote/OrvaneLibraryItems.h"
#include "remote/OrvaneServices.h"
#include "remote/IServiceNotifier.h"

#include <gtest/gtest.h>

#include <memory>

// The constructors take the source, then the id, and those two read back as given; the rest shows
// what a record holds before any setter runs.
TEST (OrvaneLibraryItems, UntouchedRecordsHoldEmptyTextsZerosAndFalse)
{
    TrackImpl track (2, "t1");
    EXPECT_EQ (track.getId(), "t1");
    EXPECT_EQ (track.getSource(), 2);
    EXPECT_EQ (track.getName(), "");
    EXPECT_EQ (track.getInfo(), "");
    EXPECT_EQ (track.getArtworkId(), "");
    EXPECT_EQ (track.getDuration(), 0);
    EXPECT_FALSE (track.getAvailable());
    EXPECT_FALSE (track.getAdec());

    PlaylistImpl playlist (0, "p");
    EXPECT_TRUE (playlist.getAvailable());   // the one flag that starts true
    EXPECT_TRUE (playlist.getTracks().empty());

    // A genre is built from its id alone, so its source stays 0.
    GenreImpl genre ("g");
    EXPECT_EQ (genre.getSource(), 0);
}

TEST (OrvaneLibraryItems, SettersReplaceAndNullTextsReadEmpty)
{
    TrackImpl track (0, nullptr);
    EXPECT_EQ (track.getId(), "");
    // Values are set through the interface and read from the implementation, so both must reach
    // the same fields.
    Track& asInterface = track;
    asInterface.setName ("first");
    asInterface.setName ("second");
    asInterface.setInfo ("about");
    asInterface.setArtworkId ("art");
    asInterface.setPath (nullptr);
    EXPECT_EQ (track.getName(), "second");
    EXPECT_EQ (track.getInfo(), "about");
    EXPECT_EQ (track.getArtworkId(), "art");
    EXPECT_EQ (track.getPath(), "");
}

// The records belong to the two unique_ptrs; the album merely lists them. If it deleted its
// tracks, the setName after the reset would touch freed memory and the unique_ptrs would delete
// them a second time.
TEST (OrvaneLibraryItems, DeletingAListHolderLeavesItsItemsAlive)
{
    auto first = std::make_unique<TrackImpl> (0, "a");
    auto second = std::make_unique<TrackImpl> (0, "b");
    // The caller owns what the create functions return, hence the unique_ptr.
    std::unique_ptr<Album> album (createAlbumItem (1, "al"));
    album->setTracks ({ first.get(), second.get() });
    ASSERT_NE (dynamic_cast<AlbumImpl*> (album.get()), nullptr);
    EXPECT_EQ (dynamic_cast<AlbumImpl*> (album.get())->getTracks().size(), 2u);
    album.reset();
    first->setName ("still here");
    EXPECT_EQ (first->getName(), "still here");

    std::unique_ptr<Playlist> playlist (createPlaylistItem (3, "pl"));
    // Borrowed from `playlist`, so it must not be deleted here.
    auto* impl = dynamic_cast<PlaylistImpl*> (playlist.get());
    ASSERT_NE (impl, nullptr);
    EXPECT_EQ (impl->getSource(), 3);
    EXPECT_EQ (impl->getId(), "pl");
}
