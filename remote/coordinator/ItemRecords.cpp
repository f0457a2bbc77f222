// Item records from tracks and lists.
#include "remote/coordinator/ItemRecords.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/coordinator/Favourites.h"
#include "remote/coordinator/QobuzItems.h"

namespace
{
// Returns an owning string, so the caller decides how long the bytes live; setText relies on that
// for the pointer it passes on.
std::string utf8Of (const juce::String& text)
{
    return text.toStdString();
}

// Interface is deduced from the setter apart from Record, so &Track::setName can be called on a
// TrackImpl. The pointer the setter receives is valid only during the call, because the temporary
// string behind it dies at the end of that statement.
template <typename Record, typename Interface>
void setText (Record& record, void (Interface::*setter) (const char*), const juce::String& text)
{
    (record.*setter) (utf8Of (text).c_str());
}

// The artwork of a track: its local image when that file exists, else none.
juce::String trackArtwork (const CTrack& track)
{
    // The absolute-path test comes before a juce::File is built, since that class expects a full
    // path. An empty or relative path gives an empty string, and so does a picture deleted since
    // it was noted.
    const auto image = track.getLocalImageFile();
    return image.isNotEmpty() && juce::File::isAbsolutePath (image) && juce::File (image).existsAsFile() ? image
                                                                                                       : juce::String();
}

// What the general rule and the track pages share.
void fillCommonTrackFields (TrackImpl& record, const CTrack& track)
{
    setText (record, &Track::setName, track.getTitle());
    setText (record, &Track::setArtistName, track.getArtist());
    setText (record, &Track::setAlbumName, track.getAlbum());
    setText (record, &Track::setPath, track.getFile());
    record.setAvailable (track.m_available);
    setText (record, &Track::setLibraryLocation, getLibrarySourceName (track.m_libraryLocation));
    record.setNumbers (track.TrackIndex, track.getDiscIndex());
}

// The rate for tracks outside the Qobuz branch of fillTrackRecord, and for every track on the
// track pages.
int trackSampleRate (const CTrack& track)
{
    return track.getPlaybackRate();
}
} // namespace

// Several kinds share one code, so a code cannot be turned back into a kind: 8, 9 and 10 all give
// 2. Kinds without a case, such as 5 or 14, fall through to kRemoteSourceLocal, which is 4.
int remoteSourceForKind (int kind)
{
    switch (kind)
    {
        case 1: case 2: case 3: return 0;
        case 4: case 6: case 7: return 1;
        case 8: case 9: case 10: return 2;
        case 12: case 13: return 5;
        case 15: return 3;
        case 50: case 51: return 9;
        case 64: return 12;
        case 65: return 13;
        case 66: return 14;
        case 67: return 15;
        case 68: return 16;
        case 69: return 17;
        case 70: case 71: return 18;
        default: return kRemoteSourceLocal;
    }
}

// Fills in stages: the common fields, the favourite flag, artwork, info and duration, then format
// and ids, where Qobuz tracks take a path of their own. onItemV2Requested calls it without a
// library and then sets the favourite flag and the artwork itself.
void fillTrackRecord (TrackImpl& record, const CTrack& track, OFPPlaylistManager* library)
{
    fillCommonTrackFields (record, track);

    // Without a library the flag is not touched and keeps the value the record was created with.
    if (library != nullptr)
        record.setFavorite (Favourites::stateOf (*library, Favourites::of (track)));

    if (library != nullptr && track.m_libraryLocation == kSourceLocal)
    {
        // The look-up records the pictures it found (or made) on the track.
        const auto artwork = library->getTrackArtwork (const_cast<CTrack*> (&track), true);
        // The path from the look-up is tested again here, so the record names an existing file or
        // nothing.
        setText (record, &Track::setArtwork, juce::File::isAbsolutePath (artwork) && juce::File (artwork).existsAsFile() ? artwork
                                                                                                                   : juce::String());
    }
    else
    {
        setText (record, &Track::setArtwork, trackArtwork (track));
    }

    auto info = track.getDescription();

    // Each part keeps its line break even when it is empty, so the fallback has three lines: title
    // "A", no artist and album "C" give "A\n\nC\n".
    if (info.isEmpty())
        info = track.getTitle() + "\n" + track.getArtist() + "\n" + track.getAlbum() + "\n";

    setText (record, &Track::setInfo, info);
    // The length of the part that is played, not of the whole file: a start of 60 and an end of
    // 200 give 140. The cast drops any fraction.
    record.setDuration ((int) (loadMeasured (track.EndPosition) - track.StartPosition));

    if (track.m_libraryLocation == kSourceQobuz)
    {
        const auto quality = track.getStreamingQuality();
        record.setAdec (quality == SoundQuality::kHiRes);

        // The catalogue names only the best format the service holds; what plays
        // is the one its file address delivered, known once an address was fetched.
        if (loadMeasured (track.m_urlTime) > 0)
        {
            record.setSampleRate (loadMeasured (track.m_sampleRate));
            setText (record, &Track::setFileType, qobuzFileTypeForQuality (quality));
        }

        // Leaving here keeps the general rule below from overwriting the Qobuz format values. It
        // also leaves the artist and album ids unset; onItemV2Requested adds them after this call.
        return;
    }

    record.setAdec (track.m_mqa);
    record.setSampleRate (trackSampleRate (track));
    setText (record, &Track::setFileType, track.m_mqa ? juce::String ("MQA") : track.getFileType());

    // A Tidal track is identified by the service's ids, any other track that gets this far by the
    // library's own.
    const auto tidal = track.m_libraryLocation == kSourceTidal;
    setText (record, &Track::setArtistId, tidal ? track.getTidalArtistId() : track.getArtistId());
    setText (record, &Track::setAlbumId, tidal ? track.getTidalAlbumId() : track.getAlbumId());
}

// Unlike fillTrackRecord, it has no fallback for an empty description, no Qobuz branch and no
// favourite flag. The artwork path is passed on as given, without a test that the file exists.
void fillTrackPageRecord (TrackImpl& record, const CTrack& track, const juce::String& artwork)
{
    fillCommonTrackFields (record, track);
    setText (record, &Track::setArtwork, artwork);
    setText (record, &Track::setArtistId, track.getArtistId());
    setText (record, &Track::setAlbumId, track.getAlbumId());
    setText (record, &Track::setInfo, track.getDescription());
    setText (record, &Track::setArtworkId, track.getUuidText());
    // Uses the stored duration, where fillTrackRecord subtracts the start position from the end
    // position.
    record.setDuration (loadMeasured (track.m_duration));
    record.setAdec (track.m_mqa);
    record.setSampleRate (trackSampleRate (track));
    setText (record, &Track::setFileType, track.m_mqa ? juce::String ("MQA") : track.getFileType());
}

std::unique_ptr<TrackImpl> makeNoMoreTracksRecord()
{
    auto record = std::make_unique<TrackImpl> (kRemoteSourcePlaceholder, "");
    record->setName ("No More Tracks");
    record->setArtistName ("No Artist");
    record->setAlbumName ("No Album");
    // Three blank lines, the same shape as the title, artist and album text that fillTrackRecord
    // builds.
    record->setInfo (" \n \n \n");
    record->setArtwork ("");
    record->setFileType ("");
    record->setArtistId ("");
    record->setAlbumId ("");
    record->setDuration (0);
    record->setSampleRate (0);
    record->setAdec (false);
    return record;
}

std::unique_ptr<ArtistImpl> makeNoArtistRecord()
{
    auto record = std::make_unique<ArtistImpl> (kRemoteSourcePlaceholder, "");
    record->setName ("No Artist");
    record->setInfo ("");
    record->setArtwork ("");
    record->setAlbumCount (0);
    return record;
}

std::unique_ptr<PlaylistImpl> makeNoPlaylistRecord()
{
    auto record = std::make_unique<PlaylistImpl> (kRemoteSourcePlaceholder, "");
    record->setName ("No Playlists");
    record->setInfo ("");
    record->setArtwork ("");
    record->setDuration (0);
    record->setTrackCount (0);
    record->setAdec (false);
    return record;
}

std::unique_ptr<AlbumImpl> makeNoAlbumRecord (int source)
{
    auto record = std::make_unique<AlbumImpl> (source, "");
    record->setName ("No Album");
    record->setArtistName ("No Artist");
    record->setArtistId ("");
    record->setInfo ("");
    record->setArtwork ("");
    record->setDuration (0);
    record->setTrackCount (0);
    record->setAdec (false);
    return record;
}

// Sets only the name; the other fields stay as the AlbumImpl constructor left them.
std::unique_ptr<AlbumImpl> makeNotLoggedInRecord (int source)
{
    auto record = std::make_unique<AlbumImpl> (source, "");
    record->setName ("User not logged to account");
    return record;
}

void fillPlaylistRecord (PlaylistImpl& record, CTrackList& list, OFPPlaylistManager* library)
{
    // Has to run before m_duration is read below. It acts on the list itself, which is one reason
    // the parameter is not const.
    list.updateDuration();
    setText (record, &Playlist::setName, list.getName());
    setText (record, &Playlist::setInfo, list.getDescription());
    setText (record, &Playlist::setArtwork, library != nullptr ? library->getTrackListArtwork (&list, false, true) : juce::String());
    setText (record, &Playlist::setArtworkId, list.getUuidText());
    record.setDuration (list.m_duration);
    record.setTrackCount (list.m_numTracks);
    setText (record, &Playlist::setLibraryLocation, getLibrarySourceName (list.m_libraryLocation));
    record.setAvailable (list.m_available);
    record.setAdec (list.m_mqa);

    if (library != nullptr)
        record.setFavorite (Favourites::stateOf (*library, Favourites::of (list)));
}

void fillAlbumRecord (AlbumImpl& record, CTrackList& list, OFPPlaylistManager* library)
{
    const auto location = list.m_libraryLocation;
    // For both services the id is read through the getters named after Tidal; fetchServiceAlbum
    // likewise stores a Qobuz album's id with setTidalAlbumId.
    const auto serviceIds = location == kSourceTidal || location == kSourceQobuz;

    setText (record, &Album::setName, list.getName());
    setText (record, &Album::setArtistName, list.getArtist());
    setText (record, &Album::setLabelName, list.getLabelName());
    setText (record, &Album::setReleaseDate, list.getReleaseDate());
    setText (record, &Album::setArtistId, serviceIds ? list.getTidalArtistId() : list.getArtistId());

    auto info = list.getDescription();

    // An album without a description shows its track titles, one per line: tracks "A" and "B" give
    // "A\nB\n". If its tracks are not loaded either, the info stays empty.
    if (info.isEmpty())
        for (const auto& track : list.getTrackVector())
            info << track->getTitle() << "\n";

    setText (record, &Album::setInfo, info);
    setText (record, &Album::setArtwork, library != nullptr ? library->getTrackListArtwork (&list, true, true) : juce::String());
    setText (record, &Album::setArtworkId, list.getUuidText());
    // Taken as the list holds it; fillPlaylistRecord calls updateDuration first, this function
    // does not.
    record.setDuration (list.m_duration);
    record.setTrackCount (list.m_numTracks);
    setText (record, &Album::setLibraryLocation, getLibrarySourceName (location));
    record.setAvailable (list.m_available);
    // For Qobuz the flag follows the streaming quality, as in fillTrackRecord; elsewhere it is the
    // list's m_mqa.
    record.setAdec (location == kSourceQobuz ? list.getStreamingQuality() == SoundQuality::kHiRes : list.m_mqa);

    // Reads the favourites as the library knows them now, so onGetAlbumInfo calls
    // learnFavouritesOf before it publishes the record.
    if (library != nullptr)
        record.setFavorite (Favourites::stateOf (*library, Favourites::of (list)));
}

// The collection need not belong to the library: onGetArtistInfo also passes a new one that holds
// only an id when no service supplies the artist.
void fillArtistRecord (ArtistImpl& record, OFPPlaylistCollection& artist, OFPPlaylistManager* library)
{
    // Counts the albums loaded so far, and any loaded album outweighs the stored total: 3 loaded
    // with a total of 12 reports 3, none loaded reports 12.
    const auto albums = (int) artist.getTrackLists().size();

    setText (record, &Artist::setName, artist.Name);
    setText (record, &Artist::setInfo, artist.getDescription());
    setText (record, &Artist::setArtwork, library != nullptr ? library->getCollectionArtwork (&artist, true) : juce::String());
    setText (record, &Artist::setArtworkId, artist.getUuidText());
    // A service artist whose albums were not fetched yet reports the service's count.
    record.setAlbumCount (albums > 0 ? albums : artist.m_totalNumberOfItems);
    setText (record, &Artist::setLibraryLocation, getLibrarySourceName (artist.m_libraryLocation));
    record.setAvailable (artist.m_available);

    if (library != nullptr)
        record.setFavorite (Favourites::stateOf (*library, Favourites::of (artist)));
}

// Read from the settings at each call, so a changed account counts from the next request. A stored
// name does not prove that the service accepts the login.
bool hasTidalAccount()
{
    return CAppSettings::getInstance()->getTidalUserName().isNotEmpty();
}

bool hasQobuzAccount()
{
    return CAppSettings::getInstance()->getQobuzUserName().isNotEmpty();
}
