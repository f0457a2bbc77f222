// Local editing and search: renames that reach every copy, moves inside a
// playlist, removals with and without the file, and the searches.
#include "tests/library/LibraryTestSupport.h"

#include "library/NameLinks.h"
#include "platform/Trash.h"

#include <unistd.h>

using namespace LibraryTestSupport;

namespace
{
// Gives each test a fresh manager with six tracks on three albums by three artists, reachable
// through the flat track list, the artist and album tree, and a playlist of copies. The tests
// change one of these through the manager and then look at the others.
struct LibraryEditingTest : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        music = TestEnvironment::home().getChildFile ("Tunes");
        music.createDirectory();

        std::vector<CTrack::Ptr> tracks;

        for (auto [title, artist, album] : { std::tuple { "Beat It", "Michael", "Thriller" },
                                             std::tuple { "Billie Jean", "Michael", "Thriller" },
                                             std::tuple { "Help", "The Beatles", "Help!" },
                                             std::tuple { "Yesterday", "The Beatles", "Help!" },
                                             std::tuple { "Intro", "A", "Live" },
                                             std::tuple { "Outro", "A", "Live" } })
        {
            const auto file = music.getChildFile (juce::String (title) + ".flac");
            // The content is only the title as text, not audio. These tests need the files to
            // exist and to be told apart, not to be played.
            file.replaceWithText (title);
            CTrack::Ptr track (new CTrack());
            track->setFile (file.getFullPathName());
            track->setTitle (title);
            track->setArtist (artist);
            track->setAlbum (album);
            tracks.push_back (track);
        }

        // After these two calls the tracks are in the flat list and under their artist and album;
        // albumOf and the playlist loop below depend on that.
        manager.addToLocalTracks (tracks);
        manager.fileNewTracks (tracks);

        // A playlist holding copies of every track, in filing order.
        playlist = manager.getLocalPlaylists()->findOrCreateTrackList ("Party", kKindLocalPlaylists);
        auto* all = manager.getLocalTracks();

        // Copies are separate objects, so a rename or removal shows up here only if the manager
        // carries it over to the playlist.
        for (int i = 0; i < all->getNumTracks(); ++i)
            playlist->addTrack (CTrack::createCopy (all->getTrack (i)));
    }

    // Returns null when either the artist or the album is missing. The list belongs to the
    // manager's tree, so the pointer must not be used once that album has been removed.
    CTrackList* albumOf (const juce::String& artist, const juce::String& album)
    {
        auto* collection = manager.findLocalArtist (artist, false);
        return collection != nullptr ? collection->findTrackListByName (album) : nullptr;
    }

    juce::StringArray titles (const CTrackList& list)
    {
        juce::StringArray out;

        for (int i = 0; i < list.getNumTracks(); ++i)
            out.add (list.getTrack (i)->getTitle());

        return out;
    }

    OFPPlaylistManager manager;
    juce::File music;
    // Points into the manager's tree and is not owned here; it must not be used after
    // deleteAllCollections.
    CTrackList* playlist = nullptr;
};
} // namespace

TEST_F (LibraryEditingTest, AnAlbumRenameReachesEveryCopy)
{
    auto* live = albumOf ("A", "Live");
    ASSERT_NE (live, nullptr);
    // A value that no expected outcome uses, so a call that never writes its result fails the
    // check.
    int result = -99;
    // The description comes before the name in the arguments; an empty one leaves that value as it
    // was.
    manager.setLocalListInfo (live->getUuidText(), "", "Live 2", "", "", result);
    EXPECT_EQ (result, 0);

    EXPECT_EQ (live->getName(), "Live 2");
    // The album is looked up again by id through the albums collection, since the list from
    // albumOf was reached through the artist.
    EXPECT_EQ (manager.getLocalAlbums()->findTrackListById (live->getUuidText())->getName(), "Live 2");

    for (auto* list : { manager.getLocalTracks(), playlist, live })
        for (int i = 0; i < list->getNumTracks(); ++i)
        {
            if (list->getTrack (i)->getArtist() == "A")
            {
                EXPECT_EQ (list->getTrack (i)->getAlbum(), "Live 2") << list->getName();
            }
        }

    EXPECT_EQ (manager.getLocalChanged(), 1);
    EXPECT_TRUE (manager.m_albumsChanged.load());

    // Reset to the success value, so the 1 for an unknown id must come from this call.
    result = 0;
    manager.setLocalListInfo ("no such list", "", "x", "", "", result);
    EXPECT_EQ (result, 1);
}

TEST_F (LibraryEditingTest, AUserPlaylistIsRenamedButNeverToAnotherPlaylistsName)
{
    auto* other = manager.getLocalPlaylists()->findOrCreateTrackList ("Quiet", kKindLocalPlaylists);
    auto* recent = manager.getLocalPlaylists()->findOrCreateTrackList ("Recently Played", kKindRecentlyPlayed);
    const auto id = playlist->getUuidText();

    // The cases run in order on one playlist, each starting from what the last one left. The first
    // is trimmed to "Renamed"; the second has no name and changes only the description; the third
    // is refused because "Quiet" is taken. The last gives the playlist its own name, which counts
    // neither as a duplicate nor as a change.
    const struct
    {
        const char* name;
        const char* description;
        int result;
        const char* nameAfter;
        const char* descriptionAfter;
        bool marksDirty;
    } cases[] = {
        { "  Renamed  ", "", 0, "Renamed", "", true },
        { "", "for Sundays", 0, "Renamed", "for Sundays", true },
        { "Quiet", "", OFPPlaylistManager::kDuplicatePlaylistName, "Renamed", "for Sundays", false },
        { "Renamed", "", 0, "Renamed", "for Sundays", false },
    };

    for (auto& c : cases)
    {
        // Cleared for each case, so the flag read below tells of this call alone and not of an
        // earlier rename.
        manager.setUserPlaylistsChanged (0);
        int result = -99;
        manager.setLocalListInfo (id, c.description, c.name, "", "", result);
        EXPECT_EQ (result, c.result) << c.name;
        EXPECT_EQ (playlist->getName(), c.nameAfter) << c.name;
        EXPECT_EQ (playlist->getDescription(), c.descriptionAfter) << c.name;
        // Only a change marks the playlist file for saving.
        EXPECT_EQ (manager.getUserPlaylistsChanged() != 0, c.marksDirty) << c.name;
    }

    EXPECT_EQ (other->getName(), "Quiet");

    // The two lists the player keeps by itself are not the user's to rename.
    int result = -99;
    manager.setLocalListInfo (recent->getUuidText(), "", "Mine now", "", "", result);
    EXPECT_EQ (recent->getName(), "Recently Played");

    // The rename is what a reader of the saved file finds.
    ASSERT_TRUE (manager.saveUserPlaylists());
    // A second manager has only the file to go by, so the name, the description and the id used
    // for the lookup must all have been saved.
    OFPPlaylistManager reader;
    ASSERT_TRUE (reader.loadLibrary ("UserPlaylists", -1));
    auto* read = reader.getLocalPlaylists()->findTrackListById (id);
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getName(), "Renamed");
    EXPECT_EQ (read->getDescription(), "for Sundays");
    EXPECT_EQ (read->getNumTracks(), 6);
}

TEST_F (LibraryEditingTest, MovesInAPlaylistLandWhereAskedAndStayInside)
{
    // A move up lands one place before "to" (4 to 1 lands at 0), a move down lands on it (1 to 3
    // lands at 3). Targets outside the list are held to its ends: -1 lands at 0, and 99 at 5, the
    // last of six.
    const struct
    {
        int from, to;
        int landsAt;
    } cases[] = {
        { 4, 1, 0 }, { 1, 3, 3 }, { 3, 0, 0 }, { 2, -1, 0 }, { 0, 99, 5 }, { 5, 5, 5 },
    };

    for (auto& c : cases)
    {
        // Taken before the move, because afterwards c.from may hold another track. The index
        // refers to the order the earlier cases left behind.
        const auto uuid = playlist->getTrack (c.from)->getUuidText();
        int result = -2;
        manager.moveItemInLocalPlaylist (playlist->getUuidText(), uuid, c.to, result);
        EXPECT_EQ (result, 0);
        EXPECT_EQ (playlist->getNumTracks(), 6);
        EXPECT_EQ (playlist->indexOfUuid (uuid), c.landsAt) << c.from << " -> " << c.to;
    }

    // Still 1 after several moves: it is a mark that something changed, not a count.
    EXPECT_EQ (manager.getUserPlaylistsChanged(), 1);
}

TEST_F (LibraryEditingTest, SearchesHandTheCallerItsOwnCopies)
{
    std::vector<CTrack::Ptr> tracks;
    // Case is ignored and artists count as well as titles: "bea" finds "Beat It" by its title, and
    // "Help" and "Yesterday" through The Beatles.
    ASSERT_TRUE (manager.searchLocalTracks ("bea", tracks));
    juce::StringArray found;

    for (auto& t : tracks)
        found.add (t->getTitle());

    // Sorted so that the check does not depend on the order in which the search returns its hits.
    found.sort (true);
    EXPECT_EQ (found.joinIntoString (","), "Beat It,Help,Yesterday");
    EXPECT_EQ (manager.findTrackByUuid (tracks.front()->getUuidText())->getTitle(), tracks.front()->getTitle());
    // The copy keeps the track's id, so the library's own track can be found from it, yet it is a
    // different object.
    EXPECT_NE (manager.findTrackByUuid (tracks.front()->getUuidText()), tracks.front().get());

    std::vector<std::unique_ptr<OFPPlaylistCollection>> artists;
    // Only artist names are matched here: "Beat It" holds the text too, but its artist Michael is
    // not returned.
    EXPECT_TRUE (manager.searchLocalArtists ("beat", artists));
    ASSERT_EQ (artists.size(), 1u);
    EXPECT_EQ (artists.front()->Name, "The Beatles");

    std::vector<std::unique_ptr<CTrackList>> albums;
    EXPECT_TRUE (manager.searchLocalAlbums ("thrill", albums));
    // Given the vector that already holds "Thriller": a search without a hit returns false and
    // leaves the earlier entry in place.
    EXPECT_FALSE (manager.searchLocalPlaylists ("nothing like this", albums));
    EXPECT_EQ (albums.size(), 1u);

    // The copies outlive the tree's own nodes.
    manager.deleteAllCollections();
    // Copied lists bring their contents along: "Thriller" its two tracks, and The Beatles their
    // one album.
    EXPECT_EQ (albums.front()->getNumTracks(), 2);
    EXPECT_EQ (artists.front()->getTrackLists().size(), 1u);
}

TEST_F (LibraryEditingTest, RemovalTakesTracksEverywhereAndFilesToTheTrash)
{
    // Searches the list afresh on each call, so a removed track gives null. The cast on the last
    // return is needed because a lambda without a stated return type must return the same type
    // everywhere.
    const auto find = [this] (const char* title) {
        auto* all = manager.getLocalTracks();

        for (int i = 0; i < all->getNumTracks(); ++i)
            if (all->getTrack (i)->getTitle() == title)
                return all->getTrack (i);

        return (CTrack*) nullptr;
    };

    auto* beatIt = find ("Beat It");
    // The path is copied out first, since the track may be gone once removeLocalItem returns.
    const auto file = juce::File (beatIt->getFile());
    // The last argument decides about the file: "false" leaves it on disk, while "1" further down
    // moves it to the trash.
    manager.removeLocalItem ("40", beatIt->getUuidText(), "false");
    EXPECT_EQ (find ("Beat It"), nullptr);
    EXPECT_EQ (titles (*albumOf ("Michael", "Thriller")), juce::StringArray { "Billie Jean" });
    EXPECT_FALSE (titles (*playlist).contains ("Beat It"));
    EXPECT_TRUE (file.existsAsFile());

    auto* help = find ("Help");
    const auto helpFile = juce::File (help->getFile());
    manager.removeLocalItem ("40", help->getUuidText(), "1");
    EXPECT_FALSE (helpFile.exists());
    const auto trash = Trash::getHomeTrash();
    EXPECT_TRUE (trash.getChildFile ("files/Help.flac").existsAsFile());
    // The trash keeps a record beside each file, with the original path percent-encoded. Only
    // spaces are escaped in the expected text, so it holds as long as the test folder's path needs
    // no other escapes. The date varies, so the check stops before it.
    const auto info = trash.getChildFile ("info/Help.flac.trashinfo").loadFileAsString();
    EXPECT_TRUE (info.startsWith ("[Trash Info]\nPath=" + helpFile.getFullPathName().replace (" ", "%20") + "\nDeletionDate="));

    // The only album of an artist takes the artist with it.
    auto* live = albumOf ("A", "Live");
    // Starts at the value that a failed removal reports below, so the 0 has to be written by the
    // call.
    int result = -2;
    manager.removeFromLocalAlbum (live->getUuidText(), "false", result);
    EXPECT_EQ (result, 0);
    EXPECT_EQ (manager.findLocalArtist ("A", false), nullptr);
    EXPECT_EQ (find ("Intro"), nullptr);
    EXPECT_TRUE (music.getChildFile ("Intro.flac").existsAsFile());

    result = 0;
    manager.removeFromLocalArtist ("not an artist", "false", result);
    EXPECT_EQ (result, -2);
}

// A file whose name is not UTF-8 is in the library through a name link: removing
// it with its file trashes the file itself (its bytes kept in the record), and
// the link goes; a link of the user's own is trashed as the link it is.
TEST_F (LibraryEditingTest, RemovingANameLinkedTrackTrashesTheFileItStandsFor)
{
    // A lone E9 byte is not valid UTF-8. The file is made with fopen because a juce::File path is
    // Unicode text and could not carry that byte unchanged.
    const std::string raw = music.getFullPathName().toStdString() + "/caf\xe9.flac";
    {
        auto* out = std::fopen (raw.c_str(), "wb");
        ASSERT_NE (out, nullptr);
        std::fputs ("flac", out);
        std::fclose (out);
    }

    // The link lies in the NameLinks folder and has a readable name, which lets the library hold a
    // path for a file it could not name otherwise.
    const auto link = NameLinks::getFolder().getChildFile ("00ff/caf\u00e9.flac");
    ASSERT_TRUE (link.getParentDirectory().createDirectory());
    ASSERT_EQ (::symlink (raw.c_str(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (NameLinks::targetOf (link), raw);

    const auto ownLink = music.getChildFile ("mine.flac");
    ASSERT_TRUE (juce::File (music.getChildFile ("Help.flac")).createSymbolicLink (ownLink, false));
    // This is a symbolic link too, but one in the music folder: it yields no target, and so is
    // treated as an ordinary file on removal.
    EXPECT_FALSE (NameLinks::targetOf (ownLink).has_value());

    std::vector<CTrack::Ptr> tracks;
    for (const auto& file : { link, ownLink })
    {
        CTrack::Ptr track (new CTrack());
        track->setFile (file.getFullPathName());
        track->setTitle (file.getFileNameWithoutExtension());
        track->setArtist ("Linked");
        track->setAlbum ("Linked");
        tracks.push_back (track);
    }
    manager.addToLocalTracks (tracks);
    manager.fileNewTracks (tracks);

    for (const auto& track : tracks)
        ASSERT_TRUE (manager.removeLocalItem ("40", track->getUuidText(), "1"));

    // lstat takes the raw bytes of the path and does not follow links, so a nonzero result means
    // that no entry of that name is left.
    struct stat info {};
    EXPECT_NE (::lstat (raw.c_str(), &info), 0) << "the file itself is still there";
    EXPECT_FALSE (link.getParentDirectory().exists()) << "the link and its folder go with it";

    const auto trash = Trash::getHomeTrash();
    // The trashed file goes by the link's readable name. Reading "flac" from it shows that the
    // file itself was moved, as a link to the old place would now lead nowhere.
    EXPECT_EQ (trash.getChildFile ("files").getChildFile (link.getFileName()).loadFileAsString(), "flac");
    const auto record = trash.getChildFile ("info").getChildFile (link.getFileName() + ".trashinfo").loadFileAsString();
    // The record holds the single byte as %E9, not the %C3%A9 of the link's name, so the original
    // file name can be restored exactly.
    EXPECT_TRUE (record.contains ("\nPath=" + music.getFullPathName().replace (" ", "%20") + "/caf%E9.flac\n")) << record;

    // The user's own link is trashed as a link; what it points at stays.
    EXPECT_TRUE (trash.getChildFile ("files/mine.flac").isSymbolicLink());
    EXPECT_TRUE (music.getChildFile ("Help.flac").existsAsFile());
}
