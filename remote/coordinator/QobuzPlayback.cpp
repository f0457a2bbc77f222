// Qobuz playback helpers of the coordinator: stream addresses, start and end
// reports, filling Qobuz lists, adding to Qobuz playlists, the genre list.
#include "remote/coordinator/QobuzPlayback.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/OFPPlaylistManager.h"
#include "library/QobuzLibraryHooks.h"
#include "remote/OrvaneRemoteManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/QobuzItems.h"
#include "remote/coordinator/QobuzStreamReports.h"
#include "services/qobuz/QobuzFacade.h"
#include "services/qobuz/QobuzRequest.h"

#include <iostream>

namespace
{
// A Qobuz address is taken as fetched this long after the fetch: with the
// loader's 1740 s rule it is fetched again after an hour.
constexpr juce::int64 kQobuzStampAheadSeconds = 1800;

CKavelFilePlayerAudioProcessor* runningFilePlayer()
{
    auto* manager = OrvaneRemoteManager::getInstance();
    return manager != nullptr ? manager->getFilePlayer() : nullptr;
}

void logFailure (const char* what, const std::exception& error)
{
    std::cerr << "Qobuz: " << what << " failed: " << error.what() << "\n";
}

class CoordinatorQobuzHooks final : public QobuzLibraryHooks
{
public:
    bool loadQobuzTrackListTracks (CTrackList& list) override { return OrvaneRemoteManager::loadQobuzTrackListTracks (list); }
    void reportQobuzStreamingForCurrentTrack() override { OrvaneRemoteManager::reportQobuzStreamingForCurrentTrack(); }
    void addQobuzTrackToPlaylist (const juce::String& trackId, const juce::String& playlistId) override
    {
        OrvaneRemoteManager::addQobuzTrackToPlaylist (trackId, playlistId);
    }
};
} // namespace

QobuzLibraryHooks& qobuzLibraryHooks()
{
    static CoordinatorQobuzHooks hooks;
    return hooks;
}

StreamRefresh refreshQobuzStreamUrl (CTrack& track)
{
    int trackId = 0;

    if (! qobuzIdOf (track.getTidalId(), trackId))
    {
        std::cerr << "Qobuz: track \"" << track.getTitle() << "\" has no Qobuz id\n";
        return StreamRefresh::refused;
    }

    QobuzFileUrl file;

    try
    {
        file = qobuzGetFileUrl (trackId, getQobuzFormatId());
    }
    catch (const QobuzError& e)
    {
        logFailure ("the stream address", e);
        return e.status() > 0 && e.status() < 500 ? StreamRefresh::refused : StreamRefresh::unanswered;
    }
    catch (const std::exception& e)
    {
        // An answer that does not read as the service's.
        logFailure ("the stream address", e);
        return StreamRefresh::refused;
    }

    // An answer without an address (the service names its restrictions): the
    // track keeps what it had, and is not to be opened.
    if (file.url.empty())
    {
        std::cerr << "Qobuz: no stream address for track " << trackId << "\n";
        return StreamRefresh::refused;
    }

    const auto rate = (int) file.samplingRate;
    auto playbackRate = rate;

    // Up-sampling picks the rate from what the track said before this answer.
    if (auto* player = runningFilePlayer())
        if (readIntParam (player, kFpUpSample) != 0)
            playbackRate = player->choosePlaybackRate (&track);

    // The REST threads describe the playing track from these while it loads.
    storeMeasured (track.m_playbackRate, playbackRate);
    storeMeasured (track.m_sampleRate, rate);
    track.setStreamingQuality (qobuzQualityForFormatId (file.formatId));
    track.setTempStreamUrl (juce::String::fromUTF8 (file.url.c_str()));
    storeMeasured (track.m_urlTime, juce::Time::currentTimeMillis() / 1000 + kQobuzStampAheadSeconds);
    track.m_availableForStreaming = true;
    // Last: the heartbeat's word length tells the interface that the delivered
    // format is there to be read.
    track.m_bitDepth = file.bitDepth;
    return StreamRefresh::tried;
}

void OrvaneRemoteManager::reportQobuzStreamingForCurrentTrack()
{
    auto* manager = getInstance();

    if (manager != nullptr && manager->qobuzReports != nullptr)
        manager->qobuzReports->wake();
}

void sendQobuzStreamReport (bool start, int trackId, int formatId, int seconds)
{
    try
    {
        qobuzReportStreaming (start ? 0 : 1, trackId, formatId, seconds);
    }
    catch (const std::exception& e)
    {
        logFailure (start ? "the start report" : "the end report", e);
    }
}

void OrvaneRemoteManager::addQobuzTrackToPlaylist (const juce::String& trackId, const juce::String& playlistId)
{
    int track = 0, playlist = 0;

    if (! qobuzIdOf (trackId, track) || ! qobuzIdOf (playlistId, playlist))
    {
        std::cerr << "Qobuz: a track or playlist without a Qobuz id is not added\n";
        return;
    }

    try
    {
        qobuzAddTracksToPlaylist (track, playlist);
    }
    catch (const std::exception& e)
    {
        logFailure ("adding to the playlist", e);
    }
}

bool OrvaneRemoteManager::loadQobuzTrackListTracks (CTrackList& list)
{
    std::unique_ptr<CTrackList> loaded;

    try
    {
        // A list with both ids is a playlist.
        if (list.getTidalPlaylistUuid().isNotEmpty())
        {
            int playlistId = 0;

            if (! qobuzIdOf (list.getTidalPlaylistUuid(), playlistId))
                return true;

            loaded = qobuzPlaylistToTrackList (qobuzGetPlaylist (playlistId));
        }
        else if (list.getTidalAlbumId().isNotEmpty())
        {
            loaded = qobuzAlbumToTrackList (qobuzGetAlbum (list.getTidalAlbumId().toStdString()));
        }
    }
    catch (const std::exception& e)
    {
        logFailure ("loading the list's tracks", e);
        return false;
    }

    if (loaded == nullptr)
        return true;

    // The list keeps its place in the library: its kind is the library's, not
    // the one the conversion gives a fresh list.
    const auto kind = list.m_playlistId;
    auto* manager = getInstance();
    auto* library = manager != nullptr ? manager->getHost().getPlaylistManager() : nullptr;
    std::optional<juce::ScopedLock> lock;

    if (library != nullptr)
        lock.emplace (library->getLibraryLock());

    list.absorb (std::move (loaded));
    list.m_playlistId = kind;
    return true;
}

void OrvaneRemoteManager::onGetQobuzGenres (int& status)
{
    const RequestScope scope (*this);
    QobuzList<QobuzGenre> genres;

    try
    {
        genres = qobuzGetGenres();
    }
    catch (const std::exception& e)
    {
        logFailure ("the genre list", e);
        status = 1;
        return;
    }

    RecordBatch<GenreImpl, Genre> records;

    for (const auto& genre : genres.items)
        records.add (std::make_unique<GenreImpl> (std::to_string (genre.id).c_str()))
            .setName (genre.name.c_str());

    if (auto server = getCoordinator())
        server->getLibraryService()->setGenres (records.pointers());

    status = 0;
}
