// Playing from the library: handing lists to the file player and queueing
// live-concert streams.
#include "library/OFPPlaylistManager.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/OFPPlaylistCollection.h"
#include "library/QobuzLibraryHooks.h"

namespace
{
void setListParam (CTrackList& list, int id, const juce::var& value)
{
    if (auto* set = list.getParamSet())
        if (auto* param = set->getParamValue ((unsigned int) id))
            param->setValue (value);
}

int getListParam (const CTrackList& list, int id)
{
    if (auto* set = list.getParamSet())
        if (auto* param = set->getParamValue ((unsigned int) id))
            return (int) param->getValueFromAnyThread();

    return -1;
}

// Whether the player's queue holds the list's tracks in the list's order.
bool queueHoldsInOrder (const CKavelFilePlayerAudioProcessor& player, const CTrackList& list)
{
    const auto view = player.getQueueView();

    if (view == nullptr || view->size() != list.getNumTracks())
        return false;

    for (int i = 0; i < view->size(); ++i)
        if (view->get (i)->m_uuid != list.getTrack (i)->m_uuid)
            return false;

    return true;
}
} // namespace

void OFPPlaylistManager::playTrackList (CTrackList* list, int index, bool playNow)
{
    auto* player = m_filePlayer;

    if (list == nullptr)
    {
        if (player != nullptr)
            player->setPlaylist (nullptr, false);

        return;
    }

    // Lists of the streaming services are filled by their own clients first
    // (a Tidal list loads and then starts itself when asked to play now); an
    // empty local list has nothing to play.
    if (list->getNumTracks() == 0)
    {
        if (list->m_libraryLocation == kSourceTidal)
            loadTidalTrackList (list, playNow);
        else if (list->m_libraryLocation == kSourceQobuz)
        {
            loadQobuzTrackListTracks (*list);

            if (list->getNumTracks() > 0)
                playTrackList (list, index, playNow);
        }

        return;
    }

    if (index == -1)
        index = getListParam (*list, kSelectedTrack);

    if (! juce::isPositiveAndBelow (index, list->getNumTracks()))
        index = 0;

    setListParam (*list, kSelectedTrack, index);

    if (player == nullptr)
        return;

    {
        const juce::ScopedLock sl (m_textLock);
        m_navigationListId = list->getUuidText();
    }

    player->stopAndWait();
    auto& queue = player->getPlayList();

    // The same list in another order, or with other tracks (sorted otherwise,
    // edited since), is handed over again: the queue takes its order, so that
    // the index names the same track.
    if (list->m_uuid != queue.m_uuid || ! queueHoldsInOrder (*player, *list))
    {
        setListParam (queue, kSelectedTrackPlayNow, playNow);
        setListParam (queue, kSelectedTrack, index);
        player->setParam (kFpCurrentFile, index);
        player->setPlaylist (list, false);
    }
    else
    {
        setListParam (queue, kSelectedTrackPlayNow, 0);
        setListParam (queue, kSelectedTrack, index);
        player->setParam (kFpCurrentFile, index);
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // The track is handed over here, not by the queue's change message: a
        // pause or stop asked before the message thread comes to that message
        // (the server writes it at once) would otherwise be undone by a start
        // from the first frame. The start sets "Play State" to playing.
        setListParam (queue, kSelectedTrackPlayNow, 1);
        player->onSetFile();
    }
    else
    {
        player->setParam (kFpPlayState, (int) kPlayStatePlaying);
        setListParam (player->getPlayList(), kSelectedTrackPlayNow, 1);
    }

    if (auto* hooks = m_qobuzHooks.load())
        hooks->reportQobuzStreamingForCurrentTrack();
}

bool OFPPlaylistManager::loadQobuzTrackListTracks (CTrackList& list)
{
    auto* hooks = m_qobuzHooks.load();
    return hooks == nullptr || hooks->loadQobuzTrackListTracks (list);
}

void OFPPlaylistManager::loadServiceListsOf (const juce::String& id)
{
    const auto unfetched = [] (const CTrackList& list)
    {
        return list.getNumTracks() == 0 && (list.m_libraryLocation == kSourceTidal || list.m_libraryLocation == kSourceQobuz);
    };

    std::vector<CTrackList*> toLoad;
    OFPPlaylistCollection* artist = nullptr;

    const auto collectLists = [&]
    {
        const juce::ScopedLock sl (m_libraryLock);
        toLoad.clear();

        if (auto* list = findTrackListById (id))
        {
            if (unfetched (*list))
                toLoad.push_back (list);

            return;
        }

        auto* collection = findCollectionById (id);

        if (collection == nullptr)
            return;

        if (collection->getTrackLists().empty() && collection->m_libraryLocation == kSourceTidal
            && collection->m_hasRemoteItems && collection->ArtistId.isNotEmpty())
            artist = collection;

        for (auto& list : collection->getTrackLists())
            if (unfetched (*list))
                toLoad.push_back (list.get());
    };

    collectLists();

    if (artist != nullptr)
    {
        loadTidalArtistNow (artist);
        collectLists();
    }

    for (auto* list : toLoad)
        loadTidalTrackList (list, false);
}

CTrackList* OFPPlaylistManager::getNowPlayingList()
{
    return m_filePlayer != nullptr ? &m_filePlayer->getPlayList() : nullptr;
}

bool OFPPlaylistManager::getNowPlayingList (juce::String& name, juce::String& uuid) const
{
    name.clear();
    uuid.clear();

    auto* player = m_filePlayer;
    if (player == nullptr)
        return false;

    player->getPlayListIdentity (name, uuid);
    return true;
}

bool OFPPlaylistManager::playLyvoStream (const juce::String& url, const juce::String& trackId, const juce::String& next,
                                         const juce::String& artist, const juce::String& album, const juce::String& title,
                                         const juce::String& artworkUrl)
{
    auto* player = m_filePlayer;

    // Only web streams become stream tracks; a local path or another scheme is refused.
    const auto scheme = url.upToFirstOccurrenceOf (":", false, false).toLowerCase();

    if (player == nullptr || (scheme != "http" && scheme != "https") || ! url.contains ("://"))
        return true;

    auto& queue = player->getPlayList();

    for (int i = 0; i < queue.getNumTracks(); ++i)
        if (queue.getTrack (i)->getTidalId() == trackId)
            return true;

    if (next.isEmpty())
        player->setPlaylist (nullptr, false);

    if (trackId.isEmpty())
        return true;

    queue.setName ("Lyvo-" + url);

    // The part from the last "/" (kept) up to the first "?" after it.
    auto defaultTitle = url.substring (juce::jmax (0, url.lastIndexOfChar ('/')));
    defaultTitle = defaultTitle.upToFirstOccurrenceOf ("?", false, false);

    CTrack::Ptr track (new CTrack());
    track->m_libraryLocation = kSourceLyvo;
    track->setTidalId (trackId);
    track->setFile (url);
    track->setTempStreamUrl (url);
    track->m_availableForStreaming = true;
    track->setTitle (title.isNotEmpty() ? title : defaultTitle);
    track->setArtist (artist.isNotEmpty() ? artist : juce::String ("lyvo streaming"));

    if (album.isNotEmpty())
        track->setAlbum (album);

    if (artworkUrl.isNotEmpty())
        track->setArtworkUrl (artworkUrl);

    // A show's stream address stays valid for a day.
    track->m_urlTime = juce::Time::currentTimeMillis() / 1000 + 86400;

    if (next.isNotEmpty())
    {
        // Joins the queue: what plays goes on.
        player->appendToQueue (track);
        return true;
    }

    // The player starts from the new track, in a queue of its own (a new uuid:
    // the pages take it as another list).
    queue.addTrack (track);
    queue.m_uuid = juce::Uuid();
    const auto index = queue.getNumTracks() - 1;
    setListParam (queue, kSelectedTrackPlayNow, 1);
    setListParam (queue, kSelectedTrack, index);
    player->setParam (kFpCurrentFile, index);
    player->setPlaylist (&queue, false);

    // The track is handed over here, not by the queue's change message: a
    // pause or stop asked before the message thread comes to that message
    // would otherwise be undone by a start from the first frame.
    setListParam (queue, kSelectedTrackPlayNow, 1);
    player->onSetFile();
    return true;
}
