// The web interface's heartbeat: what plays, where, how loud, the meters and the
// equaliser, a status line, scans in progress, which library views to reload,
// one-shot navigation and the input mode, in one document per poll.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistManager.h"
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/ScanReport.h"
#include "remote/coordinator/SortedJson.h"
#include "remote/coordinator/VolumeCurve.h"

namespace
{
// Whether the last heartbeat reported a running streaming-service scan, so that
// the one after its end reports the end once.
std::atomic<bool> g_tidalScanReported { false };

int flagOf (bool on)
{
    return on ? 1 : 0;
}

// The current track's members of "playState"; false when there is none.
bool addCurrentTrack (SortedJsonObject& playState, const PlayerQueue& queue, juce::int64 samplePosition,
                      bool& isDsd, int& percentLoaded)
{
    auto* track = queue.current();

    if (track == nullptr)
        return false;

    isDsd = track->getFile().endsWith (".dsf");
    const auto rate = playbackRateOf (*track);
    auto length = (double) track->m_duration;

    if (track->m_sampleRate > rate && rate > 0)
        length = track->m_duration / ((double) track->m_sampleRate / rate);

    percentLoaded = track->m_loading.load() ? (int) track->getPercentLoaded() : 0;
    const auto position = rate != 0 ? samplePosition / rate : 0;

    auto artwork = track->getLocalImageFile();

    if (artwork.isEmpty())
        artwork = track->getArtworkUrl();

    if (artwork.isEmpty())
        artwork = OFPArtworkManager::getDefaultTrackArtFile();

    playState.set ("currentTrackName", track->getTitle())
        .set ("currentTrackUuid", track->getUuidText())
        .set ("currentAlbumName", track->getAlbum())
        .set ("currentAlbumId", track->getAlbumId())
        .set ("currentArtistName", track->getArtist())
        .set ("currentArtistId", track->getArtistId())
        .set ("currentArtwork", artwork)
        .set ("playPosition", (int) position)
        .set ("trackLength", (int) length)
        // The interface shows the file's word length beside its rate.
        .set ("currentBitDepth", track->m_bitDepth);
    return true;
}

// Scans in progress and the library's status line.
void reportLibraryWork (OFPPlaylistManager& library, SortedJsonObject& top, juce::String& message)
{
    double localPercent = 0.0, tidalPercent = 0.0;
    juce::String stage;

    // The figure a progress request gives now (beside its "Scan (read/total)"):
    // the one kept is as old as the last request that asked for it. Taken
    // before the test of the work, so that a scan ending in between is not
    // reported running at the figure of no scan.
    juce::String now;
    const auto localFigure = library.updateScanProgress (now);

    if (library.getProgress ("local", localPercent, stage))
        top.set ("isScanningLocal", 1).set ("scanningLocalPercentComplete", localFigure);

    addLocalScanCounts (library, top);
    addLibraryFolderState (top);

    if (library.getProgress ("tidal", tidalPercent, stage))
    {
        g_tidalScanReported = true;
        top.set ("isScanningTidal", 1).set ("scanningTidalPercentComplete", tidalPercent);
    }
    else if (g_tidalScanReported.exchange (false))
    {
        // The end of the scan, reported once.
        top.set ("isScanningTidal", 0).set ("scanningTidalPercentComplete", tidalPercent);
    }

    message = library.getStatusText();

    if (message == "Complete")
        message = {};
}

// The one-shot change flags of the library views, each read and cleared in one
// step, so a change made meanwhile reaches the next heartbeat.
void reportLibraryChanges (OFPPlaylistManager& library, SortedJsonObject& top, juce::String& playlistChanged)
{
    library.m_tracksChanged = false;
    // The flags reach only the first client that asks; the count of changes lets
    // every open page and remote see that its lists are out of date.
    top.set ("libraryChangeCount", (juce::int64) library.getChangeCount());
    top.set ("AlbumsChanged", flagOf (library.m_albumsChanged.exchange (false)))
        .set ("ArtistsChanged", flagOf (library.m_artistsChanged.exchange (false)))
        .set ("PlaylistsChanged", flagOf (library.m_playlistsChanged.exchange (false)));
    playlistChanged = library.takeCurrentListId();
}
} // namespace

void OrvaneRemoteManager::onGetHeartbeat (int& status)
{
    if (! host->isStartupComplete())
        return;

    if (host->isQuitInProgress())
    {
        status = 1;
        return;
    }

    auto* settings = CAppSettings::getInstance();
    auto* library = host->getPlaylistManager();
    auto* player = getFilePlayer();
    auto* output = getOutputStage();
    const auto outputReady = output != nullptr && output->getParamSet() != nullptr;
    const auto muted = outputReady && readIntParam (output, kMeterParamGainBypass) != 0;

    SortedJsonObject top;
    juce::String message;

    if (player != nullptr && player->getParamSet() != nullptr)
    {
        juce::String listName, listUuid;
        getLibraryNowPlayingList (listName, listUuid);
        const PlayerQueue queue (*player);

        SortedJsonObject playState;
        playState.set ("currentPlaylistName", listName)
            .set ("currentPlaylistUuid", listUuid)
            .set ("deviceSampleRate", juce::String ((juce::int64) player->getDeviceRate()))
            .set ("playState", readIntParam (player, kFpPlayState))
            .set ("totalTracks", queue.size());

        auto isDsd = false;
        auto percentLoaded = 0;

        if (! addCurrentTrack (playState, queue, (juce::int64) readParam (player, kFpSamplePosition), isDsd,
                               percentLoaded))
            playState.set ("currentTrackName", "")
                .set ("currentAlbumName", "")
                .set ("currentArtistName", "")
                .set ("currentArtwork", "")
                .set ("playPosition", 0)
                .set ("trackLength", 0);

        top.set ("playState", playState.toVar());
        top.set ("volume", SortedJsonObject().set ("volumeLevel", volumeLevelForGain (settings->getMainGain())).toVar());

        if (outputReady)
            top.set ("mute", SortedJsonObject().set ("muteState", readIntParam (output, kMeterParamGainBypass)).toVar());

        juce::String page, id;
        takeNavigation (page, id);
        SortedJsonObject remote;
        remote.set ("navigation", page).set ("action", 0);

        if (id.isNotEmpty())
            remote.set ("id", id);

        top.set ("remote", remote.toVar());

        if (library != nullptr)
            reportLibraryWork (*library, top, message);

        if (outputReady && output->getNumPreparedChannels() >= 2)
            top.set ("meter", SortedJsonObject()
                                  .set ("left", (int) (meterShareOf (*output, 0) * 100.0f))
                                  .set ("right", (int) (meterShareOf (*output, 1) * 100.0f))
                                  .toVar());

        const auto upSample = settings->getUpSample();

        if (! settings->getBypassMode())
        {
            const auto presetIndex = settings->getEQPreset();
            auto* eq = getEqualiser();
            top.set ("eq", SortedJsonObject()
                               .set ("edited", eq != nullptr && eq->bandsDifferFromPresetFromAnyThread (presetIndex))
                               .set ("enable", settings->getEQEnabled())
                               .set ("preset", presetIndex)
                               .toVar());

            if (settings->getEQEnabled() && eq != nullptr && juce::isPositiveAndBelow (presetIndex, eq->getNumPresets())
                && readIntParam (eq, kEQParamBypass) == 0)
                message = eq->getPreset (presetIndex)->getName() + (upSample ? "/Upsample" : "");
        }
        else
        {
            if (message.isEmpty() && upSample)
                message = "Upsample";

            message = message.isNotEmpty() ? "Bypass/" + message : juce::String ("Bypass");
        }

        if (percentLoaded != 0)
            message = "Loading... " + juce::String (percentLoaded) + "%";

        if (isDsd)
            message = readIntParam (player, kFpDop) != 0 ? "DSD (1x)" : "DSD (PCM)";

        if (muted)
            message = "iTunes/Mute";
    }

    top.set ("streaming", flagOf (streaming.load()));

    top.set ("AlbumsChanged", 0).set ("ArtistsChanged", 0).set ("PlaylistsChanged", 0);
    auto playlistChanged = juce::String();

    if (library != nullptr)
        reportLibraryChanges (*library, top, playlistChanged);

    const auto source = settings->getAudioSource();
    top.set ("TracksChanged", 0)
        .set ("PlaylistChanged", playlistChanged)
        .set ("inputModeOrvane", flagOf (source == 0))
        .set ("inputModeiTunes", flagOf (source == 1))
        .set ("inputModeKavelStream", flagOf (source == 2))
        .set ("bypassMode", flagOf (settings->getBypassMode()))
        .set ("upSample", flagOf (settings->getUpSample()))
        .set ("msg", message)
        .set ("isLibraryLoaded", host->isLibraryLoaded());

    if (auto server = getCoordinator())
        server->getLibraryService()->setHeartbeat (juce::JSON::toString (top.toVar(), true).toRawUTF8());
}
