// Reading the service's JSON into the client's records and converting them into
// the facade's records, on the edge cases the service's answers show.
#include "services/qobuz/QobuzFacade.h"
#include "services/qobuz/QobuzRecords.h"

#include <gtest/gtest.h>

namespace
{
// Malformed text makes the parse itself throw web::json::json_exception, so a literal used inside
// EXPECT_THROW has to be well-formed or the check passes without reaching the reader under test.
web::json::value json (const char* text)
{
    return web::json::value::parse (text);
}
} // namespace

TEST (QobuzRecords, AlbumsReadWhatTheyHaveAndDefaultTheRest)
{
    const auto bare = parseAlbum (json (R"({"id": "a1", "title": "T", "purchasable": "true", "maximum_sampling_rate": 44.1})"));
    EXPECT_EQ (bare->labelName, "");
    EXPECT_EQ (bare->image.large, "");
    ASSERT_NE (bare->artist, nullptr);
    EXPECT_EQ (bare->artist->id, 0);
    // The text "true" does not count as a set flag, so purchasable stays at its default of 0.
    EXPECT_EQ (bare->purchasable, 0);
    EXPECT_FLOAT_EQ (bare->maximumSamplingRate, 44.1f);

    // The rate is accepted as a whole number or as text, besides the fraction above.
    for (const auto* rate : { R"({"maximum_sampling_rate": 96})", R"({"maximum_sampling_rate": "96"})" })
        EXPECT_FLOAT_EQ (parseAlbum (json (rate))->maximumSamplingRate, 96.0f) << rate;

    const auto converted = makeQobuzAlbum (*bare, true);
    ASSERT_NE (converted.artist, nullptr);
    EXPECT_EQ (converted.releaseDate, "");
    EXPECT_EQ (converted.itemType, 0);
    // Both times are midnight UTC: a conversion to local time west of Greenwich would give the day
    // before. A one-digit day is padded with a space, hence the two spaces.
    EXPECT_EQ (qobuzReleaseDate (1562112000), "July  3, 2019");
    EXPECT_EQ (qobuzReleaseDate (1262304000), "January  1, 2010");
}

TEST (QobuzRecords, TracksOfAnAlbumReachTheAlbumWithoutKeepingItAlive)
{
    auto album = parseAlbum (json (R"({"id": "a1", "artist": {"id": 5, "name": "A"},
        "tracks": {"offset": 0, "limit": 2, "total": 2, "items": [{"id": 1, "title": "One"}, {"id": 2, "title": "Two"}]}})"));
    ASSERT_EQ (album->tracks.items.size(), 2u);
    const auto& track = album->tracks.items[1];
    EXPECT_EQ (track.getAlbum(), album);
    // The items name no performer of their own, so they share the album's artist object.
    EXPECT_EQ (track.performer, album->artist);

    const auto converted = makeQobuzTrack (track);
    EXPECT_EQ (converted.album->id, "a1");
    EXPECT_EQ (converted.artist->name, "A");

    // The track is a reference into the album's own items and dangles after the reset, so
    // everything that needs it comes before. The converted record is still alive here, so the
    // expiry shows that it does not hold the album either.
    const std::weak_ptr<QAlbum> watched = album;
    album.reset();
    EXPECT_TRUE (watched.expired());
}

TEST (QobuzRecords, LooseTracksGetEmptyAlbumsAndNumbersFromTexts)
{
    const auto track = parseTrack (json (R"({"id": "12345", "maximum_sampling_rate": 96, "hires": true})"), nullptr, nullptr);
    EXPECT_EQ (track.id, 12345);
    ASSERT_NE (track.getAlbum(), nullptr);
    ASSERT_NE (track.performer, nullptr);
    EXPECT_EQ (track.getAlbum()->id, "");
    // The service's rate is in kHz and the facade's in Hz: 96 becomes 96000.
    EXPECT_FLOAT_EQ (makeQobuzTrack (track).samplingRate, 96000.0f);
    // A text without a number throws instead of falling back to 0, while a value that is no object
    // at all gives a default track.
    EXPECT_THROW (parseTrack (json (R"({"id": "abc"})"), nullptr, nullptr), std::invalid_argument);
    EXPECT_EQ (parseTrack (json ("12"), nullptr, nullptr).id, 0);
}

TEST (QobuzRecords, PagesAreEmptyWithoutTheirMemberAndStrictInsideIt)
{
    EXPECT_TRUE (parseAlbumPage (json (R"({"query": "x"})")).items.empty());
    EXPECT_TRUE (parseAlbumPage (json (R"({"albums": null})")).items.empty());
    // Once the member is there, its fields are required: this page lacks "total", the next one
    // "items".
    EXPECT_THROW (parseAlbumPage (json (R"({"albums": {"offset": 0, "limit": 1, "items": []}})")), web::json::json_exception);
    EXPECT_THROW (parseTrackPage (json (R"({"tracks": {"offset": 0, "limit": 1, "total": 1}})"), nullptr, nullptr),
                  web::json::json_exception);
    EXPECT_THROW (parseArtistPage (json ("[1]")), web::json::json_exception);

    const auto page = parseArtistPage (json (R"({"artists": {"offset": 5, "limit": 1, "total": 9, "items": [{"id": 3}]}})"));
    EXPECT_EQ (page.offset, 5);
    EXPECT_EQ (page.total, 9);
    ASSERT_EQ (page.items.size(), 1u);
    EXPECT_EQ (page.items[0]->id, 3);
}

TEST (QobuzRecords, PlaylistsAreReadStrictlyWithTheRectangleImageLast)
{
    const auto* complete = R"({"tracks_count": 0, "users_count": 1, "id": 456, "duration": 10, "updated_at": 1,
        "is_featured": false, "is_public": true, "description": "d", "name": "n",
        "images300": ["s1", "s2", "s3"], "image_rectangle": ["r1"]})";
    const auto playlist = parsePlaylist (json (complete));
    // Three images from "images300" plus one rectangle make four; the conversion takes the last,
    // "r1".
    ASSERT_EQ (playlist.images.size(), 4u);
    EXPECT_EQ (makeQobuzPlaylist (playlist).image, "r1");
    EXPECT_EQ (makeQobuzPlaylist (QPlaylist()).image, "");

    // Only one member is taken from a text that was just read successfully, so its absence alone
    // causes the throw.
    auto withoutPublic = json (complete);
    withoutPublic.erase ("is_public");
    EXPECT_THROW (parsePlaylist (withoutPublic), web::json::json_exception);
}

TEST (QobuzRecords, FeaturedTypesCoverTheTwelveIndices)
{
    EXPECT_EQ (qobuzFeaturedAlbumType (0), "new-releases");
    EXPECT_EQ (qobuzFeaturedAlbumType (6), "new-releases-full");
    EXPECT_EQ (qobuzFeaturedAlbumType (11), "re-release-of-the-week");
    // 12 and -1 lie just outside the valid range of 0 to 11 and give an empty text.
    EXPECT_EQ (qobuzFeaturedAlbumType (12), "");
    EXPECT_EQ (qobuzFeaturedAlbumType (-1), "");
}
