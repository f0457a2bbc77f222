// Qobuz records and their JSON.
#include "services/qobuz/QobuzRecords.h"

#include "services/qobuz/QobuzRequest.h"


namespace
{
// One shared null lets strictMember hand back a reference even for a missing member. The static is
// built on first use and lives until the program ends, so the reference stays valid.
const web::json::value& nullValue()
{
    static const web::json::value null;
    return null;
}

// True also for a member that is present but null. A track with "performer": null therefore counts
// as having one and gets an empty artist, not the fallback.
bool hasKey (const web::json::value& value, const std::string& key)
{
    return value.is_object() && value.has_field (key);
}

// Goes through double so that a number with a fraction or a numeric text still counts. getJsonInt
// would give its default for 12.5. A missing member gives 0.
int truncated (const web::json::value& value, const std::string& key)
{
    return toInt (getJsonDouble (value, key, 0.0));
}

float narrowed (const web::json::value& value, const std::string& key)
{
    return toFloat (getJsonDouble (value, key, 0.0));
}

// The page counters of a page object, strictly, in the order the service's
// pages are read.
template <typename Page>
void readCounters (const web::json::value& page, Page& result)
{
    // A page object that lacks one of these counters throws, because null has no integer. Only a
    // page that is missing altogether may pass as empty.
    result.limit = strictInt (page, "limit");
    result.offset = strictInt (page, "offset");
    result.total = strictInt (page, "total");
}

// A page member that is an object, or null when it is missing or of another kind.
const web::json::value* pageObject (const web::json::value& value, const std::string& key)
{
    // The pointer leads into `value`, so it holds only while that JSON lives. A `value` that is
    // neither null nor an object throws in strictMember.
    const auto& member = strictMember (value, key);
    return member.is_object() ? &member : nullptr;
}

std::string strictText (const web::json::value& object, const std::string& key)
{
    return strictMember (object, key).as_string();
}
} // namespace

const web::json::value& strictMember (const web::json::value& object, const std::string& key)
{
    // A null object acts as one without members, so lookups can be chained: an album without
    // "artist" gives null here, and parseArtist turns that null into an empty artist. Other kinds,
    // such as a text or an array, throw in as_object.
    if (object.is_null())
        return nullValue();

    const auto& fields = object.as_object();
    const auto found = fields.find (key);
    // Refers into `object` or to the shared null, so the caller must keep `object` alive while it
    // uses the result.
    return found == fields.end() ? nullValue() : found->second;
}

int strictInt (const web::json::value& object, const std::string& key)
{
    return strictMember (object, key).as_integer();
}

// Null gives an artist with all defaults. A text or an array throws, though the lenient readers
// accept it, because parseAlbumPage looks up its member strictly. Artists and albums parse each
// other, and this ends where the nesting of the JSON ends.
QArtist parseArtist (const web::json::value& value)
{
    QArtist artist;
    artist.picture = getJsonString (value, "picture", {});
    artist.id = getJsonInt (value, "id", 0);
    artist.albumsCount = getJsonInt (value, "albums_count", 0);
    artist.name = getJsonString (value, "name", {});
    artist.slug = getJsonString (value, "slug", {});
    artist.favoritedAt = truncated (value, "favorited_at");
    artist.albums = parseAlbumPage (value);
    return artist;
}

std::shared_ptr<QAlbum> parseAlbum (const web::json::value& value)
{
    // The shared pointer must exist before the tracks are parsed, since each track without an
    // album of its own keeps a weak reference to it.
    auto album = std::make_shared<QAlbum>();
    auto& a = *album;
    a.tracksCount = getJsonInt (value, "tracks_count", 0);
    a.salesFactorWeekly = narrowed (value, "product_sales_factors_weekly");
    a.id = getJsonString (value, "id", {});
    a.title = getJsonString (value, "title", {});
    a.description = getJsonString (value, "description", {});
    a.catchline = getJsonString (value, "catchline", {});
    a.createdAt = truncated (value, "created_at");
    a.salesFactorMonthly = narrowed (value, "product_sales_factors_monthly");
    a.popularity = narrowed (value, "popularity");
    a.mediaCount = getJsonInt (value, "media_count", 0);
    a.copyright = getJsonString (value, "copyright", {});
    a.productUrl = getJsonString (value, "product_url", {});
    a.url = getJsonString (value, "url", {});
    a.duration = getJsonInt (value, "duration", 0);
    // Seconds since 1970 outgrow a 32-bit int after 2147483647, in January 2038, hence the wider
    // type.
    a.releasedAt = toLongLong (getJsonDouble (value, "released_at", 0.0));
    a.slug = getJsonString (value, "slug", {});
    a.relativeUrl = getJsonString (value, "relative_url", {});
    a.qobuzId = getJsonInt (value, "qobuz_id", 0);
    a.salesFactorYearly = getJsonInt (value, "product_sales_factors_yearly", 0);
    a.purchasable = getJsonBool (value, "purchasable", false) ? 1 : 0;
    a.streamable = getJsonBool (value, "streamable", false);
    a.previewable = getJsonBool (value, "previewable", false);
    a.sampleable = getJsonBool (value, "sampleable", false);
    a.downloadable = getJsonBool (value, "downloadable", false);
    a.displayable = getJsonBool (value, "displayable", false);
    a.purchasableAt = truncated (value, "purchasable_at");
    a.streamableAt = truncated (value, "streamable_at");
    // Rates such as 44.1 are kHz with a fraction: read as numbers, not integers.
    a.maximumSamplingRate = narrowed (value, "maximum_sampling_rate");
    a.maximumBitDepth = getJsonInt (value, "maximum_bit_depth", 0);
    a.hires = getJsonBool (value, "hires", false);

    // at() throws for a missing key, so the check comes first. A null label passes it and leaves
    // the name empty.
    if (hasKey (value, "label"))
        a.labelName = getJsonString (value.at ("label"), "name", {});

    if (hasKey (value, "image"))
    {
        const auto& image = value.at ("image");
        a.image.back = getJsonString (image, "back", {});
        a.image.large = getJsonString (image, "large", {});
        a.image.small = getJsonString (image, "small", {});
        a.image.thumbnail = getJsonString (image, "thumbnail", {});
    }

    // Never null: a missing artist becomes an empty one. It has to be set before the next line,
    // which hands it to the tracks as their default performer.
    a.artist = std::make_shared<QArtist> (parseArtist (strictMember (value, "artist")));
    a.tracks = parseTrackPage (value, album, a.artist);
    return album;
}

// The track's own "album" and "performer" win over the defaults, which serve tracks listed inside
// an album. Both defaults may be null, as for playlist tracks.
QTrack parseTrack (const web::json::value& value, const std::shared_ptr<QAlbum>& defaultAlbum,
                   const std::shared_ptr<QArtist>& defaultPerformer)
{
    QTrack track;
    track.isrc = getJsonString (value, "isrc", {});
    track.copyright = getJsonString (value, "copyright", {});
    track.trackNumber = getJsonInt (value, "track_number", 0);
    track.id = truncated (value, "id");
    track.performers = getJsonString (value, "performers", {});
    track.duration = getJsonInt (value, "duration", 0);
    track.title = getJsonString (value, "title", {});
    track.mediaNumber = getJsonInt (value, "media_number", 0);
    track.purchasable = getJsonBool (value, "purchasable", false);
    track.streamable = getJsonBool (value, "streamable", false);
    track.previewable = getJsonBool (value, "previewable", false);
    track.sampleable = getJsonBool (value, "sampleable", false);
    track.downloadable = getJsonBool (value, "downloadable", false);
    track.displayable = getJsonBool (value, "displayable", false);
    track.streamableAt = truncated (value, "streamable_at");
    track.maximumSamplingRate = narrowed (value, "maximum_sampling_rate");
    track.maximumBitDepth = getJsonInt (value, "maximum_bit_depth", 0);
    track.hires = getJsonBool (value, "hires", false);
    track.position = getJsonInt (value, "position", 0);

    // With the fallback, the track shares one artist object with its album and its sibling tracks,
    // so a change through one of them shows in all.
    if (hasKey (value, "performer"))
        track.performer = std::make_shared<QArtist> (parseArtist (value.at ("performer")));
    else if (defaultPerformer != nullptr)
        track.performer = defaultPerformer;
    else
        track.performer = std::make_shared<QArtist>();

    // Only one of the two album members is set. A track that falls back to the containing album
    // needs its caller to keep that album alive: once it is gone, getAlbum() returns null. The
    // last branch makes an empty album so that getAlbum() still has something to return.
    if (hasKey (value, "album"))
        track.album = parseAlbum (value.at ("album"));
    else if (defaultAlbum != nullptr)
        track.containingAlbum = defaultAlbum;
    else
        track.album = std::make_shared<QAlbum>();

    return track;
}

// Apart from the track page and the images, each member must be there with the right kind. A null
// description, for example, throws and no playlist is returned.
QPlaylist parsePlaylist (const web::json::value& value)
{
    QPlaylist playlist;
    playlist.tracksCount = strictInt (value, "tracks_count");
    playlist.usersCount = strictInt (value, "users_count");
    playlist.id = toInt (strictMember (value, "id").as_double());
    playlist.duration = toInt (strictMember (value, "duration").as_double());
    playlist.updatedAt = toInt (strictMember (value, "updated_at").as_double());
    playlist.isFeatured = strictMember (value, "is_featured").as_bool();
    playlist.isPublic = strictMember (value, "is_public").as_bool();
    playlist.description = strictText (value, "description");
    playlist.name = strictText (value, "name");

    // The page is optional. A playlist with "tracks_count" 120 and no "tracks" keeps tracksCount
    // 120 and an empty item list, so the two must not be taken for equal.
    if (const auto* tracks = pageObject (value, "tracks"))
    {
        readCounters (*tracks, playlist.tracks);

        // No album surrounds these tracks, so one without its own "album" or "performer" gets
        // empty records.
        for (const auto& item : strictMember (*tracks, "items").as_array())
            playlist.tracks.items.push_back (parseTrack (item, nullptr, nullptr));
    }

    // Both arrays go into one list in this order: four entries in the first and one in the second
    // put the rectangle image at index 4. A missing or null array is skipped, but an entry that is
    // no text throws.
    for (const auto* key : { "images300", "image_rectangle" })
    {
        const auto& images = strictMember (value, key);

        if (images.is_array())
            for (const auto& image : images.as_array())
                playlist.images.push_back (image.as_string());
    }

    return playlist;
}

QGenre parseGenre (const web::json::value& value)
{
    QGenre genre;
    genre.id = strictInt (value, "id");
    genre.name = strictText (value, "name");
    genre.color = strictText (value, "color");
    genre.slug = strictText (value, "slug");

    // "path" must be an array of numbers; a genre without it throws, while an empty array gives an
    // empty path.
    for (const auto& step : strictMember (value, "path").as_array())
        genre.path.push_back (step.as_integer());

    return genre;
}

// Takes the object that holds "albums", not the page itself. That is why parseArtist can pass its
// own value on.
QAlbumPage parseAlbumPage (const web::json::value& value)
{
    QAlbumPage page;

    if (const auto* albums = pageObject (value, "albums"))
    {
        readCounters (*albums, page);

        for (const auto& item : strictMember (*albums, "items").as_array())
            page.items.push_back (parseAlbum (item));
    }

    return page;
}

QArtistPage parseArtistPage (const web::json::value& value)
{
    QArtistPage page;

    if (const auto* artists = pageObject (value, "artists"))
    {
        readCounters (*artists, page);

        // Each artist may bring an album page of its own, which parseArtist reads as well.
        for (const auto& item : strictMember (*artists, "items").as_array())
            page.items.push_back (std::make_shared<QArtist> (parseArtist (item)));
    }

    return page;
}

QTrackPage parseTrackPage (const web::json::value& value, const std::shared_ptr<QAlbum>& defaultAlbum,
                           const std::shared_ptr<QArtist>& defaultPerformer)
{
    QTrackPage page;

    if (const auto* tracks = pageObject (value, "tracks"))
    {
        readCounters (*tracks, page);
        const auto& items = strictMember (*tracks, "items").as_array();
        // `items` refers into the JSON and is not copied. The reservation spares the vector from
        // moving its tracks as it grows.
        page.items.reserve (items.size());

        for (const auto& item : items)
            page.items.push_back (parseTrack (item, defaultAlbum, defaultPerformer));
    }

    return page;
}

QPlaylistPage parsePlaylistPage (const web::json::value& value)
{
    QPlaylistPage page;

    if (const auto* playlists = pageObject (value, "playlists"))
    {
        readCounters (*playlists, page);

        // One playlist that fails its strict reading throws out of the loop, and the whole page is
        // lost with it.
        for (const auto& item : strictMember (*playlists, "items").as_array())
            page.items.push_back (parsePlaylist (item));
    }

    return page;
}

QGenrePage parseGenrePage (const web::json::value& value)
{
    QGenrePage page;

    if (const auto* genres = pageObject (value, "genres"))
    {
        readCounters (*genres, page);

        // As with playlists, a single incomplete genre fails the page.
        for (const auto& item : strictMember (*genres, "items").as_array())
            page.items.push_back (parseGenre (item));
    }

    return page;
}
