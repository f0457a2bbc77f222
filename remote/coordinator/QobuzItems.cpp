// Qobuz records as library items and remote records.
#include "remote/coordinator/QobuzItems.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "remote/coordinator/ItemRecords.h"
#include "services/qobuz/QobuzFacade.h"

#include <iostream>

namespace
{
// The bytes are decoded explicitly as UTF-8 because juce::String's plain constructor from a char
// pointer expects ASCII, which would spoil accented titles and names.
juce::String qobuzText (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.c_str(), (int) utf8.size());
}

const char* qualityOf (bool hires)
{
    return hires ? SoundQuality::kHiRes : SoundQuality::kLossless;
}

int kindOfFeaturedType (int type)
{
    switch (type)
    {
        case 6: return 64;
        case 1: return 66;
        case 2: return 67;
        case 3: return 68;
        case 4: return 69;
        default: return 0;
    }
}

// One row ties a quality name, its format id and its file type together. The lookups below search
// by name or by id and take the first match, so both must stay unique for a name to survive the
// way there and back.
struct QualityFormat
{
    const char* quality;
    int formatId;
    const char* fileType; // what the service's file of that format is
};

constexpr QualityFormat kQualityFormats[] = { { SoundQuality::kHiRes192, 27, "FLAC" },
                                              { SoundQuality::kHiRes96, 7, "FLAC" },
                                              { SoundQuality::kCD441, 6, "FLAC" },
                                              { SoundQuality::kMP3320, 5, "MP3" } };
// Must stay the id of the kHiRes192 row, since the fallback message in qobuzFormatIdForQuality
// names that quality.
constexpr int kDefaultFormatId = 27;

void setTrackText (TrackImpl& record, void (Track::*setter) (const char*), const juce::String& value)
{
    (record.*setter) (value.toRawUTF8());
}
} // namespace

// The service's ids go into the Tidal id fields, and m_libraryLocation tells whose they are.
// refreshQobuzStreamUrl later reads the track id back from there through qobuzIdOf. Without an
// album or artist, the matching fields keep what a new CTrack holds.
CTrack::Ptr qobuzTrackToTrack (const QobuzTrack& track)
{
    CTrack::Ptr result (new CTrack());
    result->setTitle (qobuzText (track.title));
    result->m_libraryLocation = kSourceQobuz;
    result->EndPosition = (double) track.duration;
    result->m_duration = track.duration;
    result->m_mqa = false;
    result->m_available = true;
    result->m_availableForStreaming = true;
    // Only a first value from the hires flag; refreshQobuzStreamUrl replaces it with the name of
    // the format actually delivered.
    result->setStreamingQuality (qualityOf (track.hires));
    result->setTidalId (juce::String (track.id));

    if (track.album != nullptr)
    {
        result->setFile (qobuzText (track.album->imageLarge));
        result->setArtworkUrl (qobuzText (track.album->imageLarge));
        result->setAlbum (qobuzText (track.album->title));
        result->setTidalAlbumId (qobuzText (track.album->id));
        result->setAlbumId (qobuzText (track.album->id));
    }

    if (track.artist != nullptr)
    {
        result->setArtistId (juce::String (track.artist->id));
        result->setTidalArtistId (juce::String (track.artist->id));
        result->setArtist (qobuzText (track.artist->name));
    }

    // Both rates start equal. Once the stream address is fetched they are set again, and may then
    // differ if up-sampling is on.
    result->m_sampleRate = (int) track.samplingRate;
    result->m_playbackRate = (int) track.samplingRate;
    return result;
}

std::unique_ptr<CTrackList> qobuzAlbumToTrackList (const QobuzAlbum& album)
{
    auto list = std::make_unique<CTrackList>();
    list->m_playlistId = kindOfFeaturedType (album.itemType);
    list->setName (qobuzText (album.title));
    list->m_libraryLocation = kSourceQobuz;
    list->m_available = true;
    list->setStreamingQuality (qualityOf (album.hires));
    list->m_duration = album.duration;
    list->setArtworkUrl (qobuzText (album.imageLarge));
    list->setTidalAlbumId (qobuzText (album.id));
    // The service's own count, not the number of tracks added below, so the two can differ.
    list->m_numTracks = album.tracksCount;
    list->setLabelName (qobuzText (album.labelName));
    list->setReleaseDate (qobuzText (album.releaseDate));

    if (album.artist != nullptr)
    {
        list->setArtist (qobuzText (album.artist->name));
        list->setTidalArtistId (juce::String (album.artist->id));
    }

    // Each track takes its album title and cover from its own album pointer, not from this album;
    // a null pointer leaves them unset.
    for (const auto& track : album.tracks)
        list->addTrack (qobuzTrackToTrack (track));

    return list;
}

std::unique_ptr<CTrackList> qobuzPlaylistToTrackList (const QobuzPlaylist& playlist)
{
    auto list = std::make_unique<CTrackList>();
    list->m_playlistId = 65;
    list->setName (qobuzText (playlist.name));
    list->m_libraryLocation = kSourceQobuz;
    list->m_available = true;
    list->m_duration = playlist.duration;
    list->setArtworkUrl (qobuzText (playlist.image));
    // A filled playlist id is what makes loadQobuzTrackListTracks treat a list as a playlist, even
    // if it has an album id too.
    list->setTidalPlaylistUuid (juce::String (playlist.id));
    list->m_numTracks = playlist.tracksCount;
    list->setDescription (qobuzText (playlist.description));

    for (const auto& track : playlist.tracks)
        list->addTrack (qobuzTrackToTrack (track));

    return list;
}

// Takes no lock itself. Null albums are skipped while the total comes from the service, so the
// total can exceed the number of lists.
void qobuzArtistToCollection (const QobuzArtist& artist, OFPPlaylistCollection& collection)
{
    collection.Name = qobuzText (artist.name);
    collection.ArtistId = juce::String (artist.id);
    collection.setArtworkUrl (qobuzText (artist.picture));
    collection.m_libraryLocation = kSourceQobuz;
    collection.m_totalNumberOfItems = artist.albumsCount;
    collection.clearTrackLists();

    for (const auto& album : artist.albums)
        if (album != nullptr)
            collection.getTrackLists().push_back (qobuzAlbumToTrackList (*album));
}

void fillQobuzTrackRecord (TrackImpl& record, const CTrack& track, OFPPlaylistManager* library)
{
    fillTrackRecord (record, track, library);

    // Runs after fillTrackRecord so that the service's ids replace the ones it wrote. Tracks from
    // other sources keep theirs.
    if (track.m_libraryLocation == kSourceTidal || track.m_libraryLocation == kSourceQobuz)
    {
        setTrackText (record, &Track::setArtistId, track.getTidalArtistId());
        setTrackText (record, &Track::setAlbumId, track.getTidalAlbumId());
    }
}

void fillQobuzAlbumRecord (AlbumImpl& record, CTrackList& list, OFPPlaylistManager* library)
{
    fillAlbumRecord (record, list, library);
}

void fillQobuzArtistRecord (ArtistImpl& record, OFPPlaylistCollection& artist, OFPPlaylistManager* library)
{
    fillArtistRecord (record, artist, library);
}

void fillQobuzPlaylistRecord (PlaylistImpl& record, CTrackList& list, OFPPlaylistManager* library)
{
    fillPlaylistRecord (record, list, library);
}

int qobuzFormatIdForQuality (const juce::String& quality)
{
    for (const auto& entry : kQualityFormats)
        if (quality.equalsIgnoreCase (entry.quality))
            return entry.formatId;

    std::cerr << "Qobuz: unknown quality \"" << quality << "\", streaming as " << SoundQuality::kHiRes192 << "\n";
    return kDefaultFormatId;
}

// Reads the setting on each call, so a changed quality applies from the next stream address
// requested.
int getQobuzFormatId()
{
    return qobuzFormatIdForQuality (CAppSettings::getInstance()->getQobuzStreamQualityLevel());
}

juce::String qobuzQualityForFormatId (int formatId)
{
    for (const auto& entry : kQualityFormats)
        if (entry.formatId == formatId)
            return entry.quality;

    // The empty name ends up as the track's streaming quality, and QobuzStreamReports then reports
    // the format id of the user's setting instead.
    return {};
}

juce::String qobuzFileTypeForQuality (const juce::String& quality)
{
    for (const auto& entry : kQualityFormats)
        if (quality.equalsIgnoreCase (entry.quality))
            return entry.fileType;

    return {};
}

// Leading spaces and one minus sign are accepted, and reading stops at the first character that is
// no digit: " 42abc" gives 42, "-" and "abc" give false. `id` is written only on success. Inside,
// the parameter hides the qobuzText function above.
bool qobuzIdOf (const juce::String& qobuzText, int& id)
{
    const auto trimmed = qobuzText.trimStart();
    const auto digits = trimmed.startsWithChar ('-') ? trimmed.substring (1) : trimmed;

    if (digits.isEmpty() || ! juce::CharacterFunctions::isDigit (digits[0]))
        return false;

    // Read as 64 bits so that a value such as 2147483648 is seen to be out of range before it is
    // narrowed. The digit limit stops longer texts that could overflow even 64 bits and land back
    // in range; it also refuses a small number padded with zeros beyond ten digits.
    const auto value = trimmed.getLargeIntValue();

    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()
        || digits.initialSectionContainingOnly ("0123456789").length() > 10)
        return false;

    id = (int) value;
    return true;
}

// askQobuz calls this inside its catch handlers, so `reason` may belong to the exception; it is
// written out before returning and not kept.
void reportQobuzFailure (const char* what, const char* reason)
{
    std::cerr << "Qobuz: " << what << " failed: " << reason << "\n";
}
