// JSON forms of the library item records.
#include "remote/LibraryItemJson.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/base_uri.h>
#include <cpprest/uri_builder.h>
#include <openssl/evp.h>

#include <fstream>
#include <iostream>
#include <iterator>

using web::json::value;

namespace
{
// Measured in base64 characters, four for each three bytes, so 1024 stands for at most 768 bytes
// of picture.
constexpr size_t kSmallArtworkLength = 1024;

// Truth values go out as the numbers 1 and 0, not as JSON booleans; a client has to compare
// numbers.
value flag (bool on) { return value::number (on ? 1 : 0); }
value text (const std::string& s) { return value::string (s); }

// A negative favourite state leaves the key out altogether, so a reader can tell it from 0. States
// -1, 0 and 2 give no key, 0 and 1.
void addFavorite (value& o, const OrvaneLibraryItem& item)
{
    if (item.getFavorite() >= 0)
        o["favorite"] = flag (item.getFavorite() > 0);
}

// Builds an array from the items whose concrete type is Impl. A null pointer or another
// implementation of the interface fails the cast and is skipped, and index moves on only for a
// match, so the array has no holes: with the second of three items skipped, the result has entries
// 0 and 1. The items are only read, not owned.
template <typename Impl, typename Interface, typename Build>
value makeArray (const std::vector<Interface*>& items, Build build)
{
    auto array = value::array();
    size_t index = 0;
    for (auto* item : items)
        if (const auto* record = dynamic_cast<const Impl*> (item))
            array[index++] = build (*record);
    return array;
}
} // namespace

// Replaces the whole set, and with it every path noted so far. Each path starts empty until holds
// meets its digest; a digest listed twice makes one entry.
void ArtworkCache::replaceKeys (const std::vector<std::string>& digests)
{
    const std::lock_guard<std::mutex> lock (m_mutex);
    m_entries.clear();
    for (const auto& digest : digests)
        m_entries.emplace (digest, std::string());
}

// The hash is taken over the base64 text, not over the decoded picture bytes, so the keys must be
// made the same way. The caller's digest is written only on a hit.
bool ArtworkCache::findCachedArtwork (const std::string& base64, const std::string& path, std::string& digest)
{
    const auto hash = sha1Hex (base64);
    if (! holds (hash, path))
        return false;

    digest = hash;
    return true;
}

// A lookup that also writes: a hit notes the path under the digest, replacing an earlier one. An
// unknown digest is not added; only replaceKeys makes entries.
bool ArtworkCache::holds (const std::string& digest, const std::string& path)
{
    const std::lock_guard<std::mutex> lock (m_mutex);
    const auto found = m_entries.find (digest);
    if (found == m_entries.end())
        return false;

    found->second = path;
    return true;
}

// Returns a copy made under the lock, so the caller can walk it while other calls change the map.
std::map<std::string, std::string> ArtworkCache::entries() const
{
    const std::lock_guard<std::mutex> lock (m_mutex);
    return m_entries;
}

std::string ArtworkCache::sha1Hex (const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest (bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);

    static const char* hex = "0123456789abcdef";
    std::string result;
    // High half of the byte first, then the low one: 0xa5 becomes "a5". SHA-1's 20 bytes give 40
    // lowercase characters.
    for (unsigned int i = 0; i < length; ++i)
    {
        result += hex[digest[i] >> 4];
        result += hex[digest[i] & 15];
    }
    return result;
}

// Reads and encodes a file once per path and then answers from m_pictures. The reference is to the
// stored entry, so what makeArtworkJson changes in it lasts for later items.
LibraryItemJson::Picture& LibraryItemJson::pictureAt (const std::string& path)
{
    const auto known = m_pictures.find (path);
    if (known != m_pictures.end())
        return known->second;

    // The entry is made before the file is opened, so a path that cannot be opened is remembered
    // too and not tried again.
    auto& picture = m_pictures[path];
    std::ifstream file (path, std::ios::binary);
    if (! file.is_open())
        return picture;

    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    file.close();
    picture.base64 = utility::conversions::to_base64 (bytes);

    // Only logged: a short text is still hashed and used like any other.
    if (picture.base64.size() <= kSmallArtworkLength)
        std::cout << "ERROR Artwork encoded with size: " << picture.base64.size() << std::endl;

    // Hashed from the base64 text, as findCachedArtwork does, and stored because makeArtworkJson
    // may drop the text later.
    picture.digest = ArtworkCache::sha1Hex (picture.base64);
    picture.readable = true;
    return picture;
}

// Gives the id plus at most one form of the picture: "sha1" when the digest is enough, "imagedata"
// for the full text, or "url" when the path does not open as a file but is a valid URI. An empty
// path leaves the id alone.
value LibraryItemJson::makeArtworkJson (const std::string& path, const std::string& id)
{
    auto artwork = value::object();
    artwork["id"] = text (id);
    if (path.empty())
        return artwork;

    auto& picture = pictureAt (path);
    if (picture.readable)
    {
        const bool sendOnce = m_repeats == Repeats::asDigest;
        // The cache is asked first because holds also notes the path. With asDigest, two tracks
        // sharing one cover give "imagedata" for the first and "sha1" for the second; otherwise a
        // picture unknown to the cache is sent in full each time.
        if (m_cache.holds (picture.digest, path) || (sendOnce && picture.sent))
        {
            artwork["sha1"] = text (picture.digest);
        }
        else
        {
            artwork["imagedata"] = text (picture.base64);
            picture.sent = true;
            // Later items send the digest: the text is not needed again.
            if (sendOnce)
                std::string().swap (picture.base64);
        }
        return artwork;
    }

    // Parsing may throw; the exception is dropped here so that one bad path costs only its
    // picture, and control falls through to the log line.
    try
    {
        if (web::uri::validate (path))
        {
            web::uri_builder address { web::uri (path) };
            address.set_scheme ("https");
            artwork["url"] = text (address.to_string());
            return artwork;
        }
    }
    catch (const std::exception&)
    {
    }

    std::cout << "ERROR Unable to open artwork at path: " << path << std::endl;
    return artwork;
}

value LibraryItemJson::makeTrackJson (const TrackImpl& t, bool withArtworkData)
{
    auto o = value::object();
    o["id"] = text (t.getId());
    o["name"] = text (t.getName());
    o["duration"] = value::number (t.getDuration());
    o["artistid"] = text (t.getArtistId());
    o["artistname"] = text (t.getArtistName());
    o["albumname"] = text (t.getAlbumName());
    o["albumid"] = text (t.getAlbumId());
    o["sampleRate"] = value::number (t.getSampleRate());
    o["fileType"] = text (t.getFileType());
    // Percent-encoded as data, separators included: "a b/c" becomes "a%20b%2Fc". The artwork path
    // below goes out unencoded.
    o["path"] = text (web::uri::encode_data_string (t.getPath()));
    o["source"] = value::number (t.getSource());
    o["info"] = text (t.getInfo());
    o["available"] = flag (t.getAvailable());
    // Both keys carry the same flag, here and in albums and playlists; change them together.
    o["mqa"] = flag (t.getAdec());
    o["adec"] = flag (t.getAdec());
    o["libraryLocation"] = text (t.getLibraryLocation());
    o["artwork"] = text (t.getArtwork());
    addFavorite (o, t);
    // Known numbers only: the pages show a list position where the tags give none.
    if (t.getTrackNumber() > 0)
        o["tracknumber"] = value::number (t.getTrackNumber());
    if (t.getDiscNumber() > 0)
        o["discnumber"] = value::number (t.getDiscNumber());
    if (withArtworkData)
        o["artworkdata"] = makeArtworkJson (t.getArtwork(), t.getArtworkId());
    return o;
}

value LibraryItemJson::makeAlbumJson (const AlbumImpl& a, bool withArtworkData)
{
    auto o = value::object();
    o["id"] = text (a.getId());
    o["source"] = value::number (a.getSource());
    o["name"] = text (a.getName());
    o["artistid"] = text (a.getArtistId());
    o["artistname"] = text (a.getArtistName());
    o["info"] = text (a.getInfo());
    o["duration"] = value::number (a.getDuration());
    o["trackcount"] = value::number (a.getTrackCount());
    // The tracks are built before the album's own artwork. With asDigest and a shared cover, the
    // first track therefore carries the image data and the album only the digest.
    o["tracks"] = makeTrackArray (a.getTracks(), withArtworkData);
    o["available"] = flag (a.getAvailable());
    o["mqa"] = flag (a.getAdec());
    o["adec"] = flag (a.getAdec());
    o["libraryLocation"] = text (a.getLibraryLocation());
    o["artwork"] = text (a.getArtwork());
    addFavorite (o, a);
    o["labelname"] = text (a.getLabelName());
    o["releasedate"] = text (a.getReleaseDate());
    if (withArtworkData)
        o["artworkdata"] = makeArtworkJson (a.getArtwork(), a.getArtworkId());
    return o;
}

value LibraryItemJson::makeArtistJson (const ArtistImpl& a, bool withArtworkData)
{
    auto o = value::object();
    o["id"] = text (a.getId());
    o["source"] = value::number (a.getSource());
    o["name"] = text (a.getName());
    o["albumcount"] = value::number (a.getAlbumCount());
    // Nests fully: each album brings its tracks, and the artwork choice is handed down to both
    // levels.
    o["albums"] = makeAlbumArray (a.getAlbums(), withArtworkData);
    o["info"] = text (a.getInfo());
    o["available"] = flag (a.getAvailable());
    o["libraryLocation"] = text (a.getLibraryLocation());
    o["artwork"] = text (a.getArtwork());
    addFavorite (o, a);
    if (withArtworkData)
        o["artworkdata"] = makeArtworkJson (a.getArtwork(), a.getArtworkId());
    return o;
}

value LibraryItemJson::makePlaylistJson (const PlaylistImpl& p, bool withArtworkData)
{
    auto o = value::object();
    o["id"] = text (p.getId());
    o["source"] = value::number (p.getSource());
    o["name"] = text (p.getName());
    o["tracks"] = makeTrackArray (p.getTracks(), withArtworkData);
    o["duration"] = value::number (p.getDuration());
    o["trackcount"] = value::number (p.getTrackCount());
    o["info"] = text (p.getInfo());
    o["libraryLocation"] = text (p.getLibraryLocation());
    o["artwork"] = text (p.getArtwork());
    addFavorite (o, p);
    o["available"] = flag (true);   // a playlist can always be opened
    o["mqa"] = flag (p.getAdec());
    o["adec"] = flag (p.getAdec());
    if (withArtworkData)
        o["artworkdata"] = makeArtworkJson (p.getArtwork(), p.getArtworkId());
    return o;
}

// Takes no artwork switch: the genre and everything nested in it carry artwork data.
value LibraryItemJson::makeGenreJson (const GenreImpl& g)
{
    auto o = value::object();
    o["id"] = text (g.getId());
    o["name"] = text (g.getName());
    o["info"] = text (g.getInfo());
    o["source"] = value::number (g.getSource());
    o["libraryLocation"] = text (g.getLibraryLocation());
    o["artwork"] = text (g.getArtwork());
    // Made before the albums and playlists, so with asDigest a picture shared with them is sent in
    // full here, unless it is already known, and as a digest below.
    o["artworkdata"] = makeArtworkJson (g.getArtwork(), g.getArtworkId());
    o["albums"] = makeAlbumArray (g.getAlbums(), true);
    o["playlists"] = makePlaylistArray (g.getPlaylists(), true);
    return o;
}

value LibraryItemJson::makeMoodJson (const MoodImpl& m)
{
    auto o = value::object();
    o["id"] = text (m.getId());
    o["name"] = text (m.getName());
    o["artwork"] = text (m.getArtwork());
    o["artworkdata"] = makeArtworkJson (m.getArtwork(), m.getArtworkId());
    return o;
}

// Items are built in list order, which decides the one that carries a shared picture in full. An
// empty list gives an empty array, not null.
value LibraryItemJson::makeTrackArray (const std::vector<Track*>& tracks, bool withArtworkData)
{
    return makeArray<TrackImpl> (tracks, [&] (const TrackImpl& t) { return makeTrackJson (t, withArtworkData); });
}

value LibraryItemJson::makeAlbumArray (const std::vector<Album*>& albums, bool withArtworkData)
{
    return makeArray<AlbumImpl> (albums, [&] (const AlbumImpl& a) { return makeAlbumJson (a, withArtworkData); });
}

value LibraryItemJson::makeArtistArray (const std::vector<Artist*>& artists, bool withArtworkData)
{
    return makeArray<ArtistImpl> (artists, [&] (const ArtistImpl& a) { return makeArtistJson (a, withArtworkData); });
}

value LibraryItemJson::makePlaylistArray (const std::vector<Playlist*>& playlists, bool withArtworkData)
{
    return makeArray<PlaylistImpl> (playlists, [&] (const PlaylistImpl& p) { return makePlaylistJson (p, withArtworkData); });
}

value LibraryItemJson::makeGenreArray (const std::vector<Genre*>& genres)
{
    return makeArray<GenreImpl> (genres, [&] (const GenreImpl& g) { return makeGenreJson (g); });
}

value LibraryItemJson::makeMoodArray (const std::vector<Mood*>& moods)
{
    return makeArray<MoodImpl> (moods, [&] (const MoodImpl& m) { return makeMoodJson (m); });
}
