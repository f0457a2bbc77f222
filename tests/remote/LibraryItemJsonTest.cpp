// JSON forms of the library item records: exact members, flags as 1 and 0, the
// encoded path, cover art as Base64, digest or https address, and arrays that
// skip records of another class.
#include "remote/LibraryItemJson.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cpprest/asyncrt_utils.h>

using web::json::value;

namespace
{
// Gives each test an empty cache and a JSON maker that works on it. The cache has to stay declared
// first: members are built in order of declaration, and json is built from it.
struct Fixture : ::testing::Test
{
    ArtworkCache cache;
    LibraryItemJson json { cache };
};

// Puts the bytes into the named file in the test home, replacing what an earlier run left there,
// and returns the file so that the caller can take its full path.
juce::File writeImage (const juce::String& name, const juce::MemoryBlock& bytes)
{
    auto file = TestEnvironment::home().getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}
} // namespace

using LibraryItemJsonTest = Fixture;

// Compares the entire text, so a member added, dropped or renamed fails the test. The members come
// out sorted by key, whatever the order of the setters, and the constructor's two arguments appear
// as source and id.
TEST_F (LibraryItemJsonTest, TrackHasEveryMemberWithFlagsAsNumbers)
{
    TrackImpl track (1, "t1");
    track.setName ("Song");
    track.setArtistName ("Artist");
    track.setAlbumName ("Album");
    track.setArtistId ("ar");
    track.setAlbumId ("al");
    track.setDuration (215);
    track.setSampleRate (96000);
    track.setFileType ("flac");
    // In the JSON the colon, the backslash and the space of this path become %3A, %5C and %20,
    // while the letters and the dot stay as they are.
    track.setPath ("C:\\a b.flac");
    track.setInfo ("about");
    track.setAvailable (true);
    track.setAdec (true);
    track.setLibraryLocation ("local");

    // Passing false leaves the artworkdata member out. The single setAdec call shows up twice, as
    // adec and as mqa.
    EXPECT_EQ (json.makeTrackJson (track, false).serialize(),
               "{\"adec\":1,\"albumid\":\"al\",\"albumname\":\"Album\",\"artistid\":\"ar\",\"artistname\":\"Artist\","
               "\"artwork\":\"\",\"available\":1,\"duration\":215,\"fileType\":\"flac\",\"id\":\"t1\",\"info\":\"about\","
               "\"libraryLocation\":\"local\",\"mqa\":1,\"name\":\"Song\",\"path\":\"C%3A%5Ca%20b.flac\",\"sampleRate\":96000,"
               "\"source\":1}");

    // The two escaped bytes are one accented letter in UTF-8; the encoding works byte by byte and
    // gives %C3%A4.
    track.setPath ("\xC3\xA4.mp3");
    track.setArtworkId ("t1");
    const auto withArt = json.makeTrackJson (track, true);
    EXPECT_EQ (withArt.at ("path").as_string(), "%C3%A4.mp3");
    EXPECT_EQ (withArt.at ("artworkdata").serialize(), "{\"id\":\"t1\"}");   // empty artwork path
}

// Leaves most fields unset so that the defaults show: empty text, 0 for numbers and flags, [] for
// lists. An album carries its tracks in full, in the same form a track has by itself.
TEST_F (LibraryItemJsonTest, AlbumArtistPlaylistGenreAndMoodMembers)
{
    TrackImpl track (0, "t");
    AlbumImpl album (2, "al");
    album.setTracks ({ &track });
    album.setLabelName ("Label");
    album.setReleaseDate ("2001");
    album.setTrackCount (1);
    EXPECT_EQ (json.makeAlbumJson (album, false).serialize(),
               "{\"adec\":0,\"artistid\":\"\",\"artistname\":\"\",\"artwork\":\"\",\"available\":0,\"duration\":0,\"id\":\"al\","
               "\"info\":\"\",\"labelname\":\"Label\",\"libraryLocation\":\"\",\"mqa\":0,\"name\":\"\",\"releasedate\":\"2001\","
               "\"source\":2,\"trackcount\":1,\"tracks\":[{\"adec\":0,\"albumid\":\"\",\"albumname\":\"\",\"artistid\":\"\","
               "\"artistname\":\"\",\"artwork\":\"\",\"available\":0,\"duration\":0,\"fileType\":\"\",\"id\":\"t\",\"info\":\"\","
               "\"libraryLocation\":\"\",\"mqa\":0,\"name\":\"\",\"path\":\"\",\"sampleRate\":0,\"source\":0}]}");

    ArtistImpl artist (0, "ar");
    artist.setTrackCount (12);   // kept, not sent
    artist.setAlbumCount (1);
    EXPECT_EQ (json.makeArtistJson (artist, false).serialize(),
               "{\"albumcount\":1,\"albums\":[],\"artwork\":\"\",\"available\":0,\"id\":\"ar\",\"info\":\"\",\"libraryLocation\":\"\","
               "\"name\":\"\",\"source\":0}");

    PlaylistImpl playlist (0, "p");
    playlist.setAvailable (false);   // a playlist is always sent as available
    EXPECT_EQ (json.makePlaylistJson (playlist, false).serialize(),
               "{\"adec\":0,\"artwork\":\"\",\"available\":1,\"duration\":0,\"id\":\"p\",\"info\":\"\",\"libraryLocation\":\"\","
               "\"mqa\":0,\"name\":\"\",\"source\":0,\"trackcount\":0,\"tracks\":[]}");

    GenreImpl genre ("g");
    genre.setAlbums ({ &album });
    const auto genreJson = json.makeGenreJson (genre);
    // A genre is built from an id alone, and its source is sent as 0.
    EXPECT_EQ (genreJson.at ("source").as_integer(), 0);
    EXPECT_EQ (genreJson.at ("artworkdata").serialize(), "{\"id\":\"\"}");
    EXPECT_TRUE (genreJson.at ("albums").at (0).has_field ("artworkdata"));   // genres always carry image data
    // The image data reaches two levels down, to the tracks of the genre's albums, although the
    // same album made with false above carried none.
    EXPECT_TRUE (genreJson.at ("albums").at (0).at ("tracks").at (0).has_field ("artworkdata"));
    EXPECT_EQ (genreJson.at ("playlists").serialize(), "[]");

    MoodImpl mood (0, "m");
    mood.setName ("Calm");
    // The 0 given to the constructor does not appear: a mood is sent with four members and no
    // source.
    EXPECT_EQ (json.makeMoodJson (mood).serialize(), "{\"artwork\":\"\",\"artworkdata\":{\"id\":\"\"},\"id\":\"m\",\"name\":\"Calm\"}");
}

TEST_F (LibraryItemJsonTest, ArraysSkipRecordsOfAnotherClass)
{
    // A Track that is not the server's own record class.
    struct ForeignTrack final : Track
    {
        // The setters do nothing because the object matters here for its class, not for its
        // content.
        void setName (const char*) override {}
        void setArtistName (const char*) override {}
        void setAlbumName (const char*) override {}
        void setArtwork (const char*) override {}
        void setArtworkId (const char*) override {}
        void setArtistId (const char*) override {}
        void setAlbumId (const char*) override {}
        void setDuration (int) override {}
        void setInfo (const char*) override {}
        void setSampleRate (int) override {}
        void setFileType (const char*) override {}
        void setAvailable (bool) override {}
        void setLibraryLocation (const char*) override {}
        void setAdec (bool) override {}
        void setPath (const char*) override {}
    } foreign;

    TrackImpl first (0, "a"), second (0, "b");
    // A null and a foreign record sit between the two usable ones, so the walk has to go on after
    // each skipped entry and keep the order of the rest.
    const auto array = json.makeTrackArray ({ &first, nullptr, &foreign, &second }, false);
    ASSERT_EQ (array.size(), 2u);
    EXPECT_EQ (array.at (0).at ("id").as_string(), "a");
    EXPECT_EQ (array.at (1).at ("id").as_string(), "b");

    AlbumImpl album (0, "x");
    EXPECT_EQ (json.makeAlbumArray ({ &album, nullptr }, false).size(), 1u);
    // No records give an empty array, not null.
    EXPECT_EQ (json.makeAlbumArray ({}, false).serialize(), "[]");
}

// Sends the same picture twice. With an empty cache the reply holds the full Base64 text; once the
// cache has the digest of that text, the same call answers with the digest alone.
TEST_F (LibraryItemJsonTest, ArtworkIsSentAsDataThenAsDigestOnceTheClientHoldsIt)
{
    juce::MemoryBlock bytes;
    // Appends four bytes 3000 times, 12000 in all. That divides by three, so the Base64 text has
    // 16000 characters and no padding.
    for (int i = 0; i < 3000; ++i)
        bytes.append ("\x89PNG", 4);
    const auto file = writeImage ("cover.png", bytes);
    const auto path = file.getFullPathName().toStdString();

    const auto first = json.makeArtworkJson (path, "id1");
    // to_base64 takes a vector of bytes, so the block is copied into one to work out the expected
    // text.
    const std::vector<unsigned char> raw ((const unsigned char*) bytes.getData(), (const unsigned char*) bytes.getData() + bytes.getSize());
    const auto base64 = utility::conversions::to_base64 (raw);
    EXPECT_EQ (first.at ("imagedata").as_string(), base64);
    EXPECT_FALSE (first.has_field ("sha1"));

    // The digest is taken over the Base64 text, not over the image bytes. SHA-1 gives 20 bytes,
    // written as two hex digits each, hence the length of 40.
    const auto digest = ArtworkCache::sha1Hex (base64);
    EXPECT_EQ (digest.size(), 40u);
    cache.replaceKeys ({ digest });
    const auto second = json.makeArtworkJson (path, "id1");
    EXPECT_EQ (second.serialize(), "{\"id\":\"id1\",\"sha1\":\"" + digest + "\"}");
    // The cache now leads from the digest to the file, although replaceKeys was given the digest
    // alone.
    EXPECT_EQ (cache.entries().at (digest), path);

    // A known digest: SHA-1 of "abc".
    EXPECT_EQ (ArtworkCache::sha1Hex ("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Three sources without picture bytes give three different objects: an empty file keeps imagedata
// with empty text, a web address gives a url, and an empty path leaves just the id.
TEST_F (LibraryItemJsonTest, EmptyFilesWebAddressesAndMissingFiles)
{
    const auto empty = TestEnvironment::home().getChildFile ("empty.jpg");
    // create() leaves the content of an existing file alone, so an older one is deleted first to
    // be sure of zero bytes.
    empty.deleteFile();
    ASSERT_TRUE (empty.create());
    const auto logFile = TestEnvironment::home().getChildFile ("artwork.log");
    // Declared outside the block because the results are checked after the capture has ended.
    value emptyJson, web, missing;
    {
        // The capture lasts to the end of this block, so the log is complete before it is read
        // below.
        StderrCapture capture (logFile, 1);
        emptyJson = json.makeArtworkJson (empty.getFullPathName().toStdString(), "e");
        web = json.makeArtworkJson ("http://covers.example/a.jpg", "w");
        missing = json.makeArtworkJson ("", "m");
    }
    EXPECT_EQ (emptyJson.serialize(), "{\"id\":\"e\",\"imagedata\":\"\"}");
    EXPECT_TRUE (logFile.loadFileAsString().contains ("ERROR Artwork encoded with size: 0"));
    EXPECT_EQ (web.serialize(), "{\"id\":\"w\",\"url\":\"https://covers.example/a.jpg\"}");
    EXPECT_EQ (missing.serialize(), "{\"id\":\"m\"}");
}
