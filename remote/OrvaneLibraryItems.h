// Library item records: how the remote coordinator describes tracks, albums,
// artists, playlists, genres and moods to the REST server, which turns them into
// JSON. A record lives for one call into IOrvaneLibraryService; its creator
// deletes it (and the records it put into lists) after the call.
#pragma once

#include <string>
#include <vector>

// Threads: one thread at a time fills a record and passes it to the server.

class Track
{
public:
    // Virtual so that deleting a record through a Track pointer also runs TrackImpl's destructor
    // and frees its strings.
    virtual ~Track() = default;
    // TrackImpl copies the text and stores null as an empty string, so the caller's buffer is
    // needed only during the call.
    virtual void setName (const char*) = 0;
    virtual void setArtistName (const char*) = 0;
    virtual void setAlbumName (const char*) = 0;
    virtual void setArtwork (const char*) = 0;
    virtual void setArtworkId (const char*) = 0;
    virtual void setArtistId (const char*) = 0;
    virtual void setAlbumId (const char*) = 0;
    // The number is stored as given, with no range check and no unit conversion; 0 is what a track
    // reports if this is not called.
    virtual void setDuration (int) = 0;
    virtual void setInfo (const char*) = 0;
    virtual void setSampleRate (int) = 0;
    virtual void setFileType (const char*) = 0;
    virtual void setAvailable (bool) = 0;
    virtual void setLibraryLocation (const char*) = 0;
    virtual void setAdec (bool) = 0;
    virtual void setPath (const char*) = 0;
};

// The writing side of an album record: it has setters only. Whoever reads the values needs the
// AlbumImpl behind the pointer, which is why the JSON builder's methods take the Impl classes.
class Album
{
public:
    virtual ~Album() = default;
    virtual void setName (const char*) = 0;
    virtual void setArtistId (const char*) = 0;
    virtual void setArtistName (const char*) = 0;
    // Takes the list by value, but the elements are plain pointers: the tracks themselves are not
    // copied and must outlive every use of the album.
    virtual void setTracks (std::vector<Track*>) = 0;
    virtual void setArtwork (const char*) = 0;
    virtual void setArtworkId (const char*) = 0;
    virtual void setInfo (const char*) = 0;
    virtual void setDuration (int) = 0;
    // Independent of setTracks, so an album can state its number of tracks without carrying their
    // records.
    virtual void setTrackCount (int) = 0;
    virtual void setAvailable (bool) = 0;
    virtual void setLibraryLocation (const char*) = 0;
    virtual void setAdec (bool) = 0;
    virtual void setLabelName (const char*) = 0;
    virtual void setReleaseDate (const char*) = 0;
};

// Follows the same pattern as Album: setters here, getters on ArtistImpl.
class Artist
{
public:
    virtual ~Artist() = default;
    virtual void setName (const char*) = 0;
    // The albums stay the creator's; deleting the artist does not delete them.
    virtual void setAlbums (std::vector<Album*>) = 0;
    virtual void setArtwork (const char*) = 0;
    virtual void setArtworkId (const char*) = 0;
    virtual void setInfo (const char*) = 0;
    virtual void setAlbumCount (int) = 0;
    virtual void setTrackCount (int) = 0;
    virtual void setAvailable (bool) = 0;
    virtual void setLibraryLocation (const char*) = 0;
};

// Has the track list and count of an album but no artist, label or release date. Its
// implementation starts out available, unlike those of tracks, albums and artists.
class Playlist
{
public:
    virtual ~Playlist() = default;
    virtual void setName (const char*) = 0;
    virtual void setTracks (std::vector<Track*>) = 0;
    virtual void setArtwork (const char*) = 0;
    virtual void setArtworkId (const char*) = 0;
    virtual void setInfo (const char*) = 0;
    virtual void setDuration (int) = 0;
    virtual void setTrackCount (int) = 0;
    virtual void setAvailable (bool) = 0;
    virtual void setAdec (bool) = 0;
    virtual void setLibraryLocation (const char*) = 0;
};

// Carries two separate lists, albums and playlists, and has no setters for counts, duration or
// availability.
class Genre
{
public:
    virtual ~Genre() = default;
    virtual void setName (const char*) = 0;
    virtual void setAlbums (std::vector<Album*>) = 0;
    virtual void setPlaylists (std::vector<Playlist*>) = 0;
    virtual void setArtwork (const char*) = 0;
    virtual void setArtworkId (const char*) = 0;
    virtual void setInfo (const char*) = 0;
    virtual void setLibraryLocation (const char*) = 0;
};

// The smallest record: a name and artwork. It offers no setter for the info text, so a mood's
// getInfo stays empty.
class Mood
{
public:
    virtual ~Mood() = default;
    virtual void setName (const char*) = 0;
    virtual void setArtwork (const char*) = 0;
    virtual void setArtworkId (const char*) = 0;
};

// The part every record shares.
class OrvaneLibraryItem
{
public:
    // The texts other than the id start empty and the favourite state at -1; the creator fills in
    // the rest through the setters of the derived class.
    OrvaneLibraryItem (int source, const char* id);
    // Explicit, so a bare text is not silently turned into a record. GenreImpl builds on this
    // form.
    explicit OrvaneLibraryItem (const char* id);   // source 0

    // The text getters return copies, so a result stays valid after the record has been deleted.
    std::string getInfo() const { return info; }
    int getSource() const { return source; }
    std::string getId() const { return id; }
    std::string getArtworkId() const { return artworkId; }
    // Whether the item is one of the user's favourites at its service: 1 or 0,
    // or -1 (the default) for an item no favourite can be made of, whose JSON
    // then has no "favorite".
    void setFavorite (int state) { favorite = state; }
    // Three-valued, so compare it with a number instead of testing it as a bool: -1 would count as
    // true.
    int getFavorite() const { return favorite; }

protected:
    // A null text reads as "".
    static std::string textOf (const char* text) { return text != nullptr ? text : ""; }

    // Kept in the shared part, but written by the setInfo of the derived classes; MoodImpl has
    // none.
    std::string info;
    int source = 0;
    std::string id;
    // Set by every derived class's setArtworkId and read through the one getter above, whatever
    // the kind of record. It is separate from the artwork text that each class keeps for itself.
    std::string artworkId;
    // setFavorite stores its argument unchecked, so keeping to -1, 0 and 1 is up to the caller.
    int favorite = -1;
};

// Joins the shared part and the Track interface by two base classes. setFavorite and setNumbers
// are not in Track, so code that fills them needs a TrackImpl pointer. The shared part has no
// virtual destructor: delete a record through Track or TrackImpl, not through an OrvaneLibraryItem
// pointer.
class TrackImpl : public OrvaneLibraryItem, public Track
{
public:
    TrackImpl (int source, const char* id) : OrvaneLibraryItem (source, id) {}

    void setName (const char* v) override { name = textOf (v); }
    void setArtistName (const char* v) override { artistName = textOf (v); }
    void setAlbumName (const char* v) override { albumName = textOf (v); }
    void setArtwork (const char* v) override { artwork = textOf (v); }
    // Writes the shared part's member, which getArtworkId reads; setArtwork above fills a
    // different, private one.
    void setArtworkId (const char* v) override { artworkId = textOf (v); }
    void setArtistId (const char* v) override { artistId = textOf (v); }
    void setAlbumId (const char* v) override { albumId = textOf (v); }
    void setDuration (int v) override { duration = v; }
    void setInfo (const char* v) override { info = textOf (v); }
    void setSampleRate (int v) override { sampleRate = v; }
    void setFileType (const char* v) override { fileType = textOf (v); }
    void setAvailable (bool v) override { available = v; }
    void setLibraryLocation (const char* v) override { libraryLocation = textOf (v); }
    void setAdec (bool v) override { adec = v; }
    void setPath (const char* v) override { path = textOf (v); }
    // The track's own number and its disc's, from its tags; 0 or less when unknown.
    void setNumbers (int track, int disc) { trackNumber = track; discNumber = disc; }

    std::string getPath() const { return path; }
    // Test for a value above 0 before showing or sorting by it, since 0 is also the starting
    // value.
    int getTrackNumber() const { return trackNumber; }
    int getDiscNumber() const { return discNumber; }
    std::string getName() const { return name; }
    std::string getArtistName() const { return artistName; }
    std::string getAlbumName() const { return albumName; }
    std::string getArtwork() const { return artwork; }
    int getDuration() const { return duration; }
    std::string getArtistId() const { return artistId; }
    std::string getAlbumId() const { return albumId; }
    int getSampleRate() const { return sampleRate; }
    std::string getFileType() const { return fileType; }
    bool getAvailable() const { return available; }
    bool getAdec() const { return adec; }
    std::string getLibraryLocation() const { return libraryLocation; }

private:
    std::string path, name, artistName, albumName, artwork;
    int duration = 0;
    std::string artistId, albumId;
    int sampleRate = 0;
    std::string fileType;
    // A track counts as unavailable until its creator says otherwise, so leaving out setAvailable
    // is visible in the record.
    bool available = false;
    bool adec = false;
    std::string libraryLocation;
    int trackNumber = 0, discNumber = 0;
};

// Holds the values of one album. Neither its setters nor its getters check the values against each
// other, so list, count and duration agree only if the creator makes them agree.
class AlbumImpl : public OrvaneLibraryItem, public Album
{
public:
    AlbumImpl (int source, const char* id) : OrvaneLibraryItem (source, id) {}

    void setName (const char* v) override { name = textOf (v); }
    void setArtistId (const char* v) override { artistId = textOf (v); }
    void setArtistName (const char* v) override { artistName = textOf (v); }
    // The parameter is already a copy of its own, so moving it avoids copying the pointers again.
    // A second call replaces the list without deleting the earlier tracks.
    void setTracks (std::vector<Track*> v) override { tracks = std::move (v); }
    void setArtwork (const char* v) override { artwork = textOf (v); }
    void setArtworkId (const char* v) override { artworkId = textOf (v); }
    void setInfo (const char* v) override { info = textOf (v); }
    void setDuration (int v) override { duration = v; }
    void setTrackCount (int v) override { trackCount = v; }
    void setAvailable (bool v) override { available = v; }
    void setLibraryLocation (const char* v) override { libraryLocation = textOf (v); }
    void setAdec (bool v) override { adec = v; }
    void setLabelName (const char* v) override { labelName = textOf (v); }
    void setReleaseDate (const char* v) override { releaseDate = textOf (v); }

    std::string getLabelName() const { return labelName; }
    std::string getReleaseDate() const { return releaseDate; }
    std::string getName() const { return name; }
    std::string getArtistId() const { return artistId; }
    std::string getArtistName() const { return artistName; }
    std::string getArtwork() const { return artwork; }
    // Returns a new vector with the same pointers: changing the vector leaves the album alone,
    // changing a track through it does not.
    std::vector<Track*> getTracks() const { return tracks; }
    int getDuration() const { return duration; }
    int getTrackCount() const { return trackCount; }
    bool getAvailable() const { return available; }
    bool getAdec() const { return adec; }
    std::string getLibraryLocation() const { return libraryLocation; }

private:
    std::string labelName, releaseDate, name, artistId, artistName, artwork;
    // Not owned: no destructor here deletes the tracks. Deleting them is the creator's part, once
    // the album is no longer read.
    std::vector<Track*> tracks;
    int duration = 0;
    // Not derived from the list. After setTracks with three entries and no setTrackCount,
    // getTracks has size 3 while getTrackCount still gives 0.
    int trackCount = 0;
    bool available = false;
    bool adec = false;
    std::string libraryLocation;
};

// An artist with its albums, each of which may in turn list tracks; this record refers to them by
// pointer and frees none of them.
class ArtistImpl : public OrvaneLibraryItem, public Artist
{
public:
    ArtistImpl (int source, const char* id) : OrvaneLibraryItem (source, id) {}

    void setName (const char* v) override { name = textOf (v); }
    // Null entries are accepted as they come; the code that walks the list has to skip them.
    void setAlbums (std::vector<Album*> v) override { albums = std::move (v); }
    void setArtwork (const char* v) override { artwork = textOf (v); }
    void setArtworkId (const char* v) override { artworkId = textOf (v); }
    void setInfo (const char* v) override { info = textOf (v); }
    void setAlbumCount (int v) override { albumCount = v; }
    void setTrackCount (int v) override { trackCount = v; }
    void setAvailable (bool v) override { available = v; }
    void setLibraryLocation (const char* v) override { libraryLocation = textOf (v); }

    std::string getName() const { return name; }
    std::string getArtwork() const { return artwork; }
    std::vector<Album*> getAlbums() const { return albums; }
    int getAlbumCount() const { return albumCount; }
    int getTrackCount() const { return trackCount; }
    bool getAvailable() const { return available; }
    std::string getLibraryLocation() const { return libraryLocation; }

private:
    std::string name, artwork;
    std::vector<Album*> albums;
    // Both counts are set by hand; neither is computed from the albums below the artist.
    int albumCount = 0;
    int trackCount = 0;
    bool available = false;
    std::string libraryLocation;
};

// Holds a playlist's own values and pointers to its tracks. The same track pointer may occur more
// than once, since the list is stored unchecked, so a creator deleting the tracks must delete each
// one only once.
class PlaylistImpl : public OrvaneLibraryItem, public Playlist
{
public:
    PlaylistImpl (int source, const char* id) : OrvaneLibraryItem (source, id) {}

    void setName (const char* v) override { name = textOf (v); }
    void setTracks (std::vector<Track*> v) override { tracks = std::move (v); }
    void setArtwork (const char* v) override { artwork = textOf (v); }
    void setArtworkId (const char* v) override { artworkId = textOf (v); }
    void setInfo (const char* v) override { info = textOf (v); }
    void setDuration (int v) override { duration = v; }
    void setTrackCount (int v) override { trackCount = v; }
    void setAvailable (bool v) override { available = v; }
    void setAdec (bool v) override { adec = v; }
    void setLibraryLocation (const char* v) override { libraryLocation = textOf (v); }

    std::string getName() const { return name; }
    std::string getArtwork() const { return artwork; }
    int getDuration() const { return duration; }
    int getTrackCount() const { return trackCount; }
    // As with albums, the vector is copied and the tracks are shared with the record.
    std::vector<Track*> getTracks() const { return tracks; }
    std::string getLibraryLocation() const { return libraryLocation; }
    bool getAvailable() const { return available; }
    bool getAdec() const { return adec; }

private:
    std::string name, artwork;
    int duration = 0;
    int trackCount = 0;
    std::vector<Track*> tracks;
    std::string libraryLocation;
    bool available = true;   // a playlist can always be opened
    bool adec = false;
};

// The one record class here that takes no source number.
class GenreImpl : public OrvaneLibraryItem, public Genre
{
public:
    // Leaves the source at its starting value, 0, and no setter can change it afterwards.
    explicit GenreImpl (const char* id) : OrvaneLibraryItem (id) {}

    void setName (const char* v) override { name = textOf (v); }
    void setAlbums (std::vector<Album*> v) override { albums = std::move (v); }
    void setPlaylists (std::vector<Playlist*> v) override { playlists = std::move (v); }
    void setArtwork (const char* v) override { artwork = textOf (v); }
    void setArtworkId (const char* v) override { artworkId = textOf (v); }
    void setInfo (const char* v) override { info = textOf (v); }
    void setLibraryLocation (const char* v) override { libraryLocation = textOf (v); }

    std::string getName() const { return name; }
    std::string getArtwork() const { return artwork; }
    std::vector<Album*> getAlbums() const { return albums; }
    std::vector<Playlist*> getPlaylists() const { return playlists; }
    std::string getLibraryLocation() const { return libraryLocation; }

private:
    std::string name, artwork;
    // Albums and playlists are set independently; either list may stay empty, and the genre
    // deletes the entries of neither.
    std::vector<Album*> albums;
    std::vector<Playlist*> playlists;
    std::string libraryLocation;
};

// Keeps a source number, unlike a genre, but no lists and no library location.
class MoodImpl : public OrvaneLibraryItem, public Mood
{
public:
    MoodImpl (int source, const char* id) : OrvaneLibraryItem (source, id) {}

    void setName (const char* v) override { name = textOf (v); }
    void setArtwork (const char* v) override { artwork = textOf (v); }
    void setArtworkId (const char* v) override { artworkId = textOf (v); }

    std::string getName() const { return name; }
    std::string getArtwork() const { return artwork; }

private:
    std::string name, artwork;
};

// The caller owns the result.
Album* createAlbumItem (int source, const char* id);
// The result is the interface, which lacks setFavorite; reach that through PlaylistImpl. Deleting
// through the Playlist pointer is correct because its destructor is virtual.
Playlist* createPlaylistItem (int source, const char* id);
