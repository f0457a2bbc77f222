// The Tidal operation base: request set-up, dispatch by list kind, cached list
// fetches with entity tags, and the readers of tracks, lists and collections.
#include "services/tidal/COFPTrackScannerTidal.h"
#include "services/ServiceJson.h"
#include "services/ServiceStop.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CTrackList.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "services/tidal/TidalApi.h"
#include "services/tidal/TidalPaging.h"
#include "services/tidal/TidalSession.h"

namespace
{
using TidalApi::valueInt;
using TidalApi::valueText;

// Fetches tracks, lists and collections from Tidal and merges them into the library's objects. A
// request is set up first, then run() dispatches on its kind to a fetch that names an address, a
// tag slot and an item reader. fetchCollectionPage() and fetchTrackPage() do the common work: send
// the stored tag, read the answer into a scratch object without holding the lock, and move it into
// the target under the lock once the page is complete. m_result and m_status tell callers how the
// last page ended. Library objects are guarded by the library's lock, or by the one process-wide
// lock here when there is no library.
juce::CriticalSection& fallbackLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// Sub-collections and track lists count together, because a collection may hold either. Callers
// hold the library lock when the collection is a shared one.
int itemCount (const OFPPlaylistCollection& c)
{
    return (int) (c.getChildren().size() + c.getTrackLists().size());
}

// Calls `f (name, value)` for every property of an object whose value is set.
template <typename F>
void forEachProperty (const juce::var& object, F&& f)
{
    // A value that is no object gives no calls at all, and void or undefined values are skipped,
    // so the defaults set by the readers stay in force for missing fields.
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            if (! p.value.isVoid() && ! p.value.isUndefined())
                f (p.name.toString(), p.value);
}
} // namespace

COFPTrackScannerTidal::COFPTrackScannerTidal (juce::Thread* owner, OFPPlaylistManager* library)
    : juce::Thread ({}), m_owner (owner), m_library (library)
{
}

COFPTrackScannerTidal::~COFPTrackScannerTidal() = default;

// Copies the session as it is now. If either operation logs in again later, the other one keeps
// the values it has.
void COFPTrackScannerTidal::shareSession (const COFPTrackScannerTidal& other)
{
    m_userName = other.m_userName;
    m_password = other.m_password;
    m_sessionId = other.m_sessionId;
    m_userId = other.m_userId;
    m_countryCode = other.m_countryCode;
    m_highestSoundQuality = other.m_highestSoundQuality;
}

bool COFPTrackScannerTidal::stopRequested() const
{
    // Any of the three ends the work: this object's own thread, the thread whose run calls this
    // body, or the stop shared by the services.
    return threadShouldExit() || (m_owner != nullptr && m_owner->threadShouldExit()) || ServiceStop::requested();
}

juce::CriticalSection& COFPTrackScannerTidal::libraryLock()
{
    return m_library != nullptr ? m_library->getLibraryLock() : fallbackLock();
}

void COFPTrackScannerTidal::reportProgress (bool busy, const juce::String& stage, double percent)
{
    if (m_library != nullptr)
        m_library->setTidalProgress (busy, stage, percent);
}

void COFPTrackScannerTidal::markTidalChanged()
{
    if (m_library != nullptr)
        m_library->setTidalChanged (true);
}

void COFPTrackScannerTidal::attachArtwork (CTrack* track)
{
    // All three conditions matter: a subclass may switch artwork off, and both the library and its
    // artwork manager are optional.
    if (m_attachArtwork && m_library != nullptr && m_library->getArtworkManager() != nullptr)
        m_library->getArtworkManager()->attachTrackArtwork (track);
}

void COFPTrackScannerTidal::attachArtwork (CTrackList* list)
{
    if (m_attachArtwork && m_library != nullptr && m_library->getArtworkManager() != nullptr)
        m_library->getArtworkManager()->attachTrackListArtwork (list);
}

void COFPTrackScannerTidal::attachArtwork (OFPPlaylistCollection* collection)
{
    if (m_attachArtwork && m_library != nullptr && m_library->getArtworkManager() != nullptr)
        m_library->getArtworkManager()->attachCollectionArtwork (collection);
}

std::unique_ptr<OFPPlaylistCollection> COFPTrackScannerTidal::makeCollection()
{
    return std::make_unique<OFPPlaylistCollection> (m_library);
}

//==============================================================================
void COFPTrackScannerTidal::setRequest (CTrackList* list, OFPPlaylistCollection* collection, int kind, int offset,
                                        const juce::String& path)
{
    m_targetList = list;
    m_targetCollection = collection;
    m_searchTerm.clear();
    m_offset = offset;

    // A positive offset from the caller is used as it is; with 0 or less the target's own position
    // counts, the list before the collection. So offset 50 stays 50, while 0 continues where the
    // target stands.
    if (offset <= 0)
    {
        if (list != nullptr)
            m_offset = pageOffsetOf (*list);
        else if (collection != nullptr)
            m_offset = pageOffsetOf (*collection);
    }

    m_offset = juce::jmax (0, m_offset);
    m_kind = kind;
    m_finished = false;
    m_path = path;
    // Built last, since it is made from the kind and offset settled above. A later change to those
    // fields does not change the stored address.
    m_requestUrl = buildListUrl (m_kind, m_offset, m_countryCode, m_listLimit);
}

bool COFPTrackScannerTidal::loginAndSetRequest (CTrackList* list, OFPPlaylistCollection* collection,
                                                const juce::String& searchTerm, CKavelError*, int kind, int offset,
                                                bool loadAlbumTracks, const juce::String& path)
{
    // The login comes first because setRequest() writes m_countryCode into the stored address, and
    // a country code that changes later would not reach it.
    const auto loggedIn = loginIfNeeded();
    setRequest (list, collection, kind, offset, {});
    // These are set after setRequest(), which clears the search term and takes an empty path here.
    m_searchTerm = searchTerm;
    m_loadAlbumTracks = loadAlbumTracks;
    m_path = path;
    return loggedIn;
}

bool COFPTrackScannerTidal::setRequestWithUuid (CTrackList* list, OFPPlaylistCollection* collection,
                                                const juce::String& searchTerm, CKavelError* error, const juce::String&,
                                                int kind, int offset, bool loadAlbumTracks, const juce::String& path)
{
    const auto loggedIn = loginAndSetRequest (list, collection, searchTerm, error, kind, offset, loadAlbumTracks, path);
    // Appended at the end because setRequest() rebuilds the address from scratch each time and
    // would drop it.
    m_requestUrl << "&uuid=" << TidalApi::encode (m_uuid);
    return loggedIn;
}

void COFPTrackScannerTidal::run()
{
    reportProgress (true, {}, 0.1);
    auto* list = m_targetList;
    auto* collection = m_targetCollection;

    // The kind selects both the fetch and which target it uses: the track kinds fill the list, the
    // others fill the collection. A kind without a case sends nothing.
    switch (m_kind)
    {
        case 1: case 4: case 8:     fetchTracks (list); break;
        case 2: case 6: case 9: case 50: fetchAlbums (collection); break;
        case 3: case 7: case 10: case 51: fetchPlaylists (collection); break;
        case 5:                     fetchArtists (collection); break;
        case 11:                    fetchGenres (collection); break;
        case 12:                    fetchGenrePlaylists (collection); break;
        case 13:                    fetchGenreAlbums (collection); break;
        case 15:                    fetchMoods (collection); break;
        case 18:                    searchTracks (list); break;
        case 19:                    searchArtists (collection); break;
        case 20:                    searchAlbums (collection); break;
        case 21:                    searchPlaylists (collection); break;
        case 22:                    searchGenres (collection); break;
        case 26:                    fetchUserPlaylists (collection); break;
        case 27:                    fetchFavoriteArtists (collection); break;
        case 28:                    fetchFavoriteAlbums (collection); break;
        case 29:                    fetchFavoriteTracks (list); break;
        default: break;
    }

    {
        // The targets take the request's kind only now, whatever the fetch returned. Fetches that
        // call kindOf() therefore still see the kind from before this request.
        const juce::ScopedLock sl (libraryLock());

        if (list != nullptr)
            list->m_playlistId = m_kind;

        if (collection != nullptr)
            collection->m_playlistId = m_kind;
    }

    reportProgress (false, {}, 0.0);
}

//==============================================================================
TidalHttp::Reply COFPTrackScannerTidal::sendRequest (const std::function<juce::String()>& makeUrl,
                                                     const juce::String& etag, const juce::String& method,
                                                     const juce::String& body)
{
    // Builds the whole request anew on each call. That matters for the repeat below: makeUrl runs
    // again and can pick up the session id of the new login.
    auto attempt = [&]
    {
        TidalHttp::Request request;
        request.method = method;
        const auto url = makeUrl();

        if (method == "POST")
        {
            // The query goes as the form body; the address keeps its path.
            request.url = url.upToFirstOccurrenceOf ("?", false, false);
            // For "tracks?sessionId=a&trackIds=1" the body becomes "sessionId=a&trackIds=1".
            // Addresses that begin their query with "?&" lose the leading ampersand. A body given
            // by the caller wins over the query.
            request.body = body.isNotEmpty() ? body : url.fromFirstOccurrenceOf ("?", false, false).trimCharactersAtStart ("&");
            request.headers.add ("Content-Type: application/x-www-form-urlencoded");
        }
        else
        {
            request.url = url;
        }

        // The quotes are put back here, as tags are stored without them. An empty tag sends no
        // header, which makes the request unconditional.
        if (etag.isNotEmpty())
            request.headers.add ("If-None-Match: \"" + etag + "\"");

        // Lets a running transfer ask for the stop state, so that it need not wait for the whole
        // answer.
        request.shouldStop = [this] { return stopRequested(); };
        return TidalHttp::send (request);
    };

    auto reply = attempt();

    // Only one repeat is made: a second 401 is returned as it is, and so is the first one when the
    // new login fails. A stop request also prevents the repeat.
    if (reply.status == 401 && ! stopRequested())
    {
        // The session expired: forget it everywhere, log in once more (or take
        // the session another operation has just made) and repeat once.
        TidalSession::invalidate (m_sessionId);
        // The old session must be gone before login(), so that the repeat cannot go out with the
        // expired id.
        clearSession();
        auto* settings = CAppSettings::getInstance();

        if (login (settings->getTidalUserName(), settings->getTidalPassword()))
            reply = attempt();
    }

    return reply;
}

juce::String COFPTrackScannerTidal::tagOf (const TidalHttp::Reply& reply, bool lastWins)
{
    // An answer may carry several Etag headers; lastWins chooses which end of the list counts. The
    // quotes are stripped, so a header value "abc" in quotes is stored as abc.
    const auto tags = reply.headersNamed ("Etag");

    if (tags.isEmpty())
        return {};

    return (lastWins ? tags[tags.size() - 1] : tags[0]).removeCharacters ("\"");
}

bool COFPTrackScannerTidal::parseObjectOrArray (const TidalHttp::Reply& reply, juce::var& json)
{
    if (! reply.isSuccess())
        return false;

    if (ServiceJson::parse (reply.body, json).failed())
        return false;

    // A body that parses to a bare number or text is refused, as the readers need properties or
    // elements. json may already have been filled when this returns false.
    return json.isObject() || json.isArray();
}

void COFPTrackScannerTidal::finishNotModified()
{
    // Counts as success although nothing was read: the target keeps its contents. The 304 in
    // m_status lets callers tell this from a page that was loaded, as the loop in
    // fetchMoodPlaylists() does.
    m_status = 304;
    m_result = true;
    sendChangeMessage();
}

juce::String COFPTrackScannerTidal::userUrl (const juce::String& pathAndHead, int offset) const
{
    // The session id is added directly after pathAndHead, so that text has to end in "sessionId=",
    // as in "/playlists?sessionId=".
    return TidalApi::getApiBase() + "users/" + TidalApi::encode (m_userId) + pathAndHead + TidalApi::encode (m_sessionId)
           + "&token=" + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode)
           + "&offset=" + juce::String (offset) + "&limit=" + TidalApi::encode (m_listLimit);
}

juce::String COFPTrackScannerTidal::searchUrl (const juce::String& what, int offset) const
{
    // The search term is encoded, but what goes into the path unchanged, so it must be a plain
    // path word such as "tracks".
    return TidalApi::getApiBase() + "search/" + what + "?query=" + TidalApi::encode (m_searchTerm) + "&token="
           + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode) + "&offset="
           + juce::String (offset) + "&limit=" + TidalApi::encode (m_searchLimit);
}

//==============================================================================
// Readers.
bool COFPTrackScannerTidal::readTrack (const juce::var& item, CTrack::Ptr& track)
{
    // Reset first, so a caller never sees an earlier track. An element that is no object returns
    // true with a null track, while an object that cannot become a track returns false; callers
    // therefore have to test the pointer too.
    track = nullptr;

    if (! isJsonObject (item))
        return true;

    juce::String id, title, url, quality, artistName, artistId, albumTitle, albumId;
    juce::var cover;
    // Defaults for missing fields: streaming counts as allowed unless the answer says otherwise,
    // but availability has to be stated.
    bool allowStreaming = true, available = false, streamReady = false;
    int duration = 0;

    forEachProperty (item, [&] (const juce::String& name, const juce::var& value)
    {
        if (name == "id") id = valueText (value);
        else if (name == "title") title = valueText (value);
        else if (name == "url") url = valueText (value);
        else if (name == "allowStreaming") allowStreaming = TidalApi::valueFlag (value);
        else if (name == "audioQuality") quality = valueText (value);
        else if (name == "available") available = TidalApi::valueFlag (value);
        else if (name == "streamReady") streamReady = TidalApi::valueFlag (value);
        else if (name == "duration") duration = valueInt (value);
        else if (name == "artist" && isJsonObject (value))
        {
            artistName = valueText (value["name"]);
            artistId = valueText (value["id"]);
        }
        else if (name == "album" && isJsonObject (value))
        {
            albumTitle = valueText (value["title"]);
            albumId = valueText (value["id"]);
            cover = value["cover"];
        }
    });

    // The address is required to create a track, so an entry without one is dropped.
    if (url.isEmpty())
        return false;

    auto artwork = TidalApi::imageUrl (cover, "/160x160.jpg");

    // Without an album cover the artist's picture is used.
    if (artwork.isEmpty())
        artwork = TidalApi::artistPictureUrl (artistId);

    track = createTidalTrack (url, title, artistName, albumTitle, artwork, duration);

    if (track == nullptr)
        return false;

    // The ids are stored both in the general fields and in the Tidal ones, so code reading either
    // pair finds them.
    track->setArtistId (artistId);
    track->setTidalArtistId (artistId);
    track->setAlbumId (albumId);
    track->setTidalAlbumId (albumId);
    track->setTidalId (id);
    // HI_RES is shown under the lossless name; other quality names are passed on unchanged.
    track->setStreamingQuality (quality == "HI_RES" ? TidalApi::getLosslessQualityName() : quality);
    track->m_availableForStreaming = allowStreaming;
    // Either flag is enough. With streamReady true and available false or absent, the track still
    // counts as available.
    track->m_available = streamReady || available;
    return true;
}

bool COFPTrackScannerTidal::readTrackPage (const juce::var& answer, CTrackList* list)
{
    // Works on the list it is given without taking the lock, so it has to be a list that no other
    // thread can reach, like the scratch list in fetchTrackPage().
    if (list == nullptr || ! isJsonObject (answer))
        return false;

    bool hadItems = false;
    bool stopped = false;

    forEachProperty (answer, [&] (const juce::String& name, const juce::var& value)
    {
        // forEachProperty() cannot be left early, so after a stop the remaining properties are
        // passed over here.
        if (stopped)
            return;

        if (name == "totalNumberOfItems")
            list->m_totalNumberOfItems = valueInt (value);
        else if (name == "limit")
            list->m_lastNumberOfItems += valueInt (value);
        else if (name == "items" && value.isArray())
        {
            const auto& items = *value.getArray();
            hadItems = hadItems || ! items.isEmpty();

            for (int i = 0; i < items.size(); ++i)
            {
                if (stopRequested())
                {
                    stopped = true;
                    return;
                }

                m_progress = (double) i / (double) items.size();
                CTrack::Ptr track;

                if (readTrack (items.getReference (i), track) && track != nullptr)
                {
                    // A track without an album id takes the list's album id, or the playlist's
                    // uuid if the list has none. An album's tracks thus stay tied to it even when
                    // the answer leaves the album out.
                    if (track->getTidalAlbumId().isEmpty())
                        track->setTidalAlbumId (list->getTidalAlbumId().isNotEmpty() ? list->getTidalAlbumId()
                                                                                        : list->getTidalPlaylistUuid());
                    attachArtwork (track.get());
                    list->addTrack (track);
                }
            }
        }
    });

    if (stopped)
    {
        // The list may already hold part of the page at this point. The caller has to discard it,
        // as a false return says.
        m_result = false;
        return false;
    }

    // With no items in the answer the announced total is replaced by the count held, so paging
    // does not wait for tracks that do not come.
    if (! hadItems)
        list->m_totalNumberOfItems = list->getNumTracks();

    list->m_mqa = false;
    return true;
}

void COFPTrackScannerTidal::readAlbumItem (const juce::var& item, OFPPlaylistCollection& scratch,
                                           const juce::String& size, int kind)
{
    const auto id = valueText (item["id"]);
    const auto title = valueText (item["title"]);

    // Without an id the album could not be fetched later, and without a title it could not be
    // shown, so such an entry is left out.
    if (id.isEmpty() || title.isEmpty())
        return;

    auto list = std::make_unique<CTrackList>();
    list->m_playlistId = kind;
    list->setName (title);
    list->setTidalAlbumId (id);
    // The choice depends on whether "cover" is present, not on its value: an entry that has the
    // property does not fall back to "image".
    list->setArtworkUrl (TidalApi::imageUrl (item.hasProperty ("cover") ? item["cover"] : item["image"], size));
    list->setDescription (valueText (item["description"]));
    list->m_numTracks = valueInt (item["numberOfTracks"]);
    list->m_duration = valueInt (item["duration"]);
    list->setStreamingQuality (valueText (item["audioQuality"]));

    if (isJsonObject (item["artist"]))
    {
        list->setArtist (valueText (item["artist"]["name"]));
        list->setTidalArtistId (valueText (item["artist"]["id"]));
    }

    list->m_libraryLocation = kSourceTidal;
    list->m_available = true;
    list->m_mqa = false;
    // The list is complete before it goes to the artwork manager, which can then see its address
    // and ids.
    attachArtwork (list.get());
    scratch.getTrackLists().push_back (std::move (list));
}

void COFPTrackScannerTidal::readPlaylistItem (const juce::var& item, OFPPlaylistCollection& scratch,
                                              const juce::String& size, int kind, bool collageFallback)
{
    const auto uuid = valueText (item["uuid"]);
    const auto title = valueText (item["title"]);

    // The uuid is needed to fetch or remove the playlist later, so entries without it are skipped.
    if (uuid.isEmpty() || title.isEmpty())
        return;

    auto list = std::make_unique<CTrackList>();
    list->m_playlistId = kind;
    list->setName (title);
    list->setTidalPlaylistUuid (uuid);
    auto artwork = TidalApi::imageUrl (item["image"], size);

    // The collage address is built from the uuid, and only when the caller allows it, as
    // fetchUserPlaylists() does for the user's own playlists.
    if (artwork.isEmpty() && collageFallback)
        artwork = TidalApi::collageUrl (uuid);

    list->setArtworkUrl (artwork);
    list->setDescription (valueText (item["description"]));
    list->m_numTracks = valueInt (item["numberOfTracks"]);
    list->m_duration = valueInt (item["duration"]);
    list->m_libraryLocation = kSourceTidal;
    list->m_available = true;
    list->m_mqa = false;
    attachArtwork (list.get());
    scratch.getTrackLists().push_back (std::move (list));
}

void COFPTrackScannerTidal::readArtistItem (const juce::var& item, OFPPlaylistCollection& scratch, const juce::String& size)
{
    const auto id = valueText (item["id"]);
    const auto name = valueText (item["name"]);

    if (id.isEmpty() || name.isEmpty())
        return;

    // Looks only within the page being read. An artist already brought by an earlier page is
    // caught in commitCollection().
    for (auto& child : scratch.getChildren())
        if (child->ArtistId == id)
            return; // listed twice: one collection

    auto artist = makeCollection();
    artist->Name = name;
    artist->ArtistId = id;
    artist->setDescription (valueText (item["description"]));
    artist->setArtworkUrl (TidalApi::imageUrl (item.hasProperty ("picture") ? item["picture"] : item["image"], size));
    artist->m_libraryLocation = kSourceTidal;
    attachArtwork (artist.get());
    scratch.getChildren().push_back (std::move (artist));
}

void COFPTrackScannerTidal::readNamedItem (const juce::var& item, OFPPlaylistCollection& scratch, const juce::String& size)
{
    const auto name = valueText (item["name"]);

    if (name.isEmpty())
        return;

    // Such a node has no ArtistId, so a refresh recognises it by its name. Its path is what later
    // addresses the genre or mood at the service.
    auto node = makeCollection();
    node->Name = name;
    node->m_tidalPath = valueText (item["path"]);
    node->setDescription (valueText (item["description"]));
    node->setArtworkUrl (TidalApi::imageUrl (item["image"], size));
    node->m_libraryLocation = kSourceTidal;
    attachArtwork (node.get());
    scratch.getChildren().push_back (std::move (node));
}

//==============================================================================
// Cached list fetches.
void COFPTrackScannerTidal::commitCollection (OFPPlaylistCollection& target, OFPPlaylistCollection& scratch, bool replace,
                                              const PageCounters& counters, const juce::String& newTag, Tag tag)
{
    // Declared outside the locked block so that what leaves the tree outlives it and is handed
    // over only after the lock is released.
    std::vector<std::unique_ptr<OFPPlaylistCollection>> oldChildren;
    std::vector<std::unique_ptr<CTrackList>> oldLists;

    {
        const juce::ScopedLock sl (libraryLock());

        if (replace)
        {
            // A refreshed list keeps the objects of the items it still holds
            // (with what was loaded below them); the others leave the tree.
            oldChildren = std::move (target.getChildren());
            oldLists = std::move (target.getTrackLists());
            target.getChildren().clear();
            target.getTrackLists().clear();
            target.clearTracks();

            // Empty ids must not match each other, or an album and a playlist without the same
            // kind of id would be taken for one list.
            auto sameList = [] (const CTrackList& a, const CTrackList& b)
            {
                return (a.getTidalAlbumId().isNotEmpty() && a.getTidalAlbumId() == b.getTidalAlbumId())
                    || (a.getTidalPlaylistUuid().isNotEmpty() && a.getTidalPlaylistUuid() == b.getTidalPlaylistUuid());
            };

            for (auto& list : scratch.getTrackLists())
            {
                // The null test guards against an entry that has been moved away.
                auto old = std::find_if (oldLists.begin(), oldLists.end(), [&] (auto& o) { return o != nullptr && sameList (*o, *list); });

                if (old != oldLists.end())
                {
                    auto& kept = *old;
                    // Only what the listing itself describes is refreshed. The kept object is not
                    // rebuilt, so tracks already loaded into it and pointers to it stay valid.
                    kept->setName (list->getName());
                    kept->setDescription (list->getDescription());
                    kept->setArtworkUrl (list->getArtworkUrl());
                    kept->setArtist (list->getArtist());
                    kept->setTidalArtistId (list->getTidalArtistId());
                    kept->m_numTracks = list->m_numTracks;
                    kept->m_duration = list->m_duration;
                    kept->m_playlistId = list->m_playlistId;
                    // The old object takes the new one's place in scratch, so the order of the
                    // fresh answer is kept. What remains in oldLists afterwards are the items no
                    // longer listed.
                    list = std::move (kept);
                    oldLists.erase (old);
                }
            }

            for (auto& child : scratch.getChildren())
            {
                auto old = std::find_if (oldChildren.begin(), oldChildren.end(), [&] (auto& o)
                {
                    // Artists are matched by id. Genres, moods and the like have no ArtistId and
                    // are matched by name, so a renamed one counts as new.
                    return o != nullptr && (child->ArtistId.isNotEmpty() ? o->ArtistId == child->ArtistId : o->Name == child->Name);
                });

                if (old != oldChildren.end())
                {
                    auto& kept = *old;
                    kept->Name = child->Name;
                    kept->setDescription (child->getDescription());
                    kept->setArtworkUrl (child->getArtworkUrl());
                    kept->m_tidalPath = child->m_tidalPath;
                    child = std::move (kept);
                    oldChildren.erase (old);
                }
            }
        }

        for (auto& child : scratch.getChildren())
        {
            // Offsets can shift between two requests, so a later page may repeat an artist that is
            // already held. Nodes without an ArtistId never count as known.
            const bool known = std::any_of (target.getChildren().begin(), target.getChildren().end(), [&] (auto& c)
                                            { return child->ArtistId.isNotEmpty() && c->ArtistId == child->ArtistId; });

            if (known)
            {
                // Counted once already by the page that brought it.
                --target.m_totalNumberOfItems;
                continue;
            }

            // The child was built or kept under scratch; its parent must point to the collection
            // it now lives in.
            child->m_parentItem = &target;
            target.getChildren().push_back (std::move (child));
        }

        for (auto& list : scratch.getTrackLists())
            target.getTrackLists().push_back (std::move (list));

        // Scratch now holds moved-out pointers and repeated artists; clearing it leaves no null
        // entries behind.
        scratch.getChildren().clear();
        scratch.getTrackLists().clear();

        if (counters.hasTotal)
            target.m_totalNumberOfItems = counters.total;

        // A first page starts the count of requested items anew and later pages add to it: limits
        // of 50 and 50 give 100.
        target.m_lastNumberOfItems = replace ? counters.limit : target.m_lastNumberOfItems + counters.limit;

        // An empty page means nothing more will come. With 60 items held and an announced total of
        // 75, the total becomes 60 and a paging loop that compares the two can end.
        if (! counters.hadItems)
            target.m_totalNumberOfItems = itemCount (target);

        // Only the first page's tag is kept, because a stored tag is sent only with offset 0.
        if (replace && tag == Tag::slot1)
            target.m_tidalETag1 = newTag;
        else if (replace && tag == Tag::slot2)
            target.m_tidalETag2 = newTag;
    }

    // What left the tree may still be in a request thread's hands.
    if (m_library != nullptr)
        m_library->retireTidalItems (std::move (oldChildren), std::move (oldLists));

    target.sendChangeMessage();
}

void COFPTrackScannerTidal::fetchCollectionPage (OFPPlaylistCollection* target, const std::function<juce::String()>& makeUrl, Tag tag,
                                                 bool rootIsArray, bool markChanged, const ItemReader& readItem,
                                                 bool wrapInItem, bool sameTagCountsUnchanged)
{
    // makeUrl is called once here just to see that there is an address; sendRequest() calls it
    // again for the real request, so it must have no side effects.
    if (target == nullptr || makeUrl == nullptr || makeUrl().isEmpty())
    {
        m_result = false;
        return;
    }

    int offset = 0;
    bool holdsItems = false;
    juce::String storedTag;
    int kind = 0;

    {
        // Everything needed from the target is copied in one locked step; the transfer and the
        // reading of the answer then run without the lock.
        const juce::ScopedLock sl (libraryLock());
        target->m_scannerOffset = juce::jmax (0, target->m_scannerOffset);
        offset = target->m_scannerOffset;
        holdsItems = itemCount (*target) > 0;
        // The slot decides which tag belongs to this request, since one collection can hold two
        // separately fetched lists.
        storedTag = tag == Tag::slot1 ? target->m_tidalETag1 : tag == Tag::slot2 ? target->m_tidalETag2 : juce::String();
        kind = target->m_playlistId;
    }

    // Revalidate only a first page of a list that holds what the tag stands for.
    const auto sentTag = (tag != Tag::none && offset == 0 && holdsItems) ? storedTag : juce::String();
    const auto reply = sendRequest (makeUrl, sentTag);

    // After a first page that was cut short the tag is dropped, so the next run loads the list in
    // full instead of being told that nothing changed.
    auto dropTag = [&]
    {
        if (tag == Tag::none || offset != 0)
            return;

        const juce::ScopedLock sl (libraryLock());
        (tag == Tag::slot1 ? target->m_tidalETag1 : target->m_tidalETag2).clear();
    };

    if (stopRequested())
    {
        dropTag();
        m_result = false;
        return;
    }

    const auto newTag = tagOf (reply);
    // Covers an answer of 200 that repeats the stored tag: the content is the same, so it is
    // handled like 304 and the existing objects stay untouched. It needs a non-empty tag and items
    // already held.
    const bool sameTag = sameTagCountsUnchanged && holdsItems && offset == 0 && newTag.isNotEmpty() && newTag == storedTag;

    if (tag != Tag::none && (reply.status == 304 || (reply.isSuccess() && sameTag)))
    {
        finishNotModified();
        return;
    }

    // Clears a 304 left by an earlier page, which would otherwise make callers think this one was
    // unchanged too.
    m_status = 0;
    juce::var json;

    // The root has to have the form the caller announced: an array where an object is expected, or
    // the reverse, fails the page before the target is changed.
    if (! parseObjectOrArray (reply, json) || json.isArray() != rootIsArray || (! rootIsArray && ! isJsonObject (json)))
    {
        m_result = false;
        return;
    }

    // The page is gathered apart from the library, so a stop or a bad answer leaves the target's
    // items as they were.
    auto scratch = makeCollection();
    scratch->m_playlistId = kind;
    PageCounters counters;

    auto readItems = [&] (const juce::Array<juce::var>& items) -> bool
    {
        // Counts the raw elements, not the ones the reader accepted. A page whose entries were all
        // skipped is thus not taken for the end of the list.
        counters.hadItems = counters.hadItems || ! items.isEmpty();

        for (int i = 0; i < items.size(); ++i)
        {
            if (stopRequested())
                return false;

            m_progress = (double) i / (double) items.size();
            const auto& element = items.getReference (i);
            // The favourites put each entry inside an "item" object, while other lists give the
            // entry directly.
            const auto& item = wrapInItem ? element["item"] : element;

            if (isJsonObject (item))
                readItem (item, *scratch);
        }

        return true;
    };

    bool complete = true;

    if (rootIsArray)
    {
        complete = readItems (*json.getArray());
    }
    else
    {
        forEachProperty (json, [&] (const juce::String& name, const juce::var& value)
        {
            // Once a stop has ended the reading, the remaining properties are ignored, as
            // forEachProperty() runs through to its end.
            if (! complete)
                return;

            if (name == "totalNumberOfItems")
            {
                counters.hasTotal = true;
                counters.total = valueInt (value);
            }
            else if (name == "limit")
                counters.limit = valueInt (value);
            else if (name == "items" && value.isArray())
                complete = readItems (*value.getArray());
        });
    }

    // Nothing has reached the target yet, so a page read only in part can simply be thrown away.
    if (! complete)
    {
        dropTag();
        m_result = false;
        return;
    }

    if (rootIsArray)
        counters.hadItems = true; // a list without paging: what came is all there is

    // Offset 0 replaces the target's contents, any other offset appends to them.
    commitCollection (*target, *scratch, offset == 0, counters, newTag, tag);

    if (rootIsArray)
    {
        // An array brings no total of its own, so the number of items held is taken as the total.
        const juce::ScopedLock sl (libraryLock());
        target->m_totalNumberOfItems = itemCount (*target);
    }

    m_result = true;
    sendChangeMessage();

    // Only the lists whose fetch asks for it mark the Tidal data as changed; the searches, for
    // instance, do not. An unchanged list returned earlier and does not mark anything either.
    if (markChanged)
        markTidalChanged();
}

void COFPTrackScannerTidal::fetchTrackPage (CTrackList* target, const std::function<juce::String()>& makeUrl, Tag tag, bool markChanged,
                                            bool storeTagAtOffset0Only)
{
    // The address is tested before any state is read, so a request without one changes only
    // m_result.
    if (target == nullptr || makeUrl == nullptr || makeUrl().isEmpty())
    {
        m_result = false;
        return;
    }

    int offset = 0;
    bool holdsItems = false;
    juce::String storedTag;

    {
        const juce::ScopedLock sl (libraryLock());
        target->m_scannerOffset = juce::jmax (0, target->m_scannerOffset);
        offset = target->m_scannerOffset;
        holdsItems = target->getNumTracks() > 0;
        storedTag = target->getTidalETag();
    }

    // The tag goes out only for a first page of a list that has tracks. For an empty list a 304
    // would leave it empty.
    const auto sentTag = (tag != Tag::none && offset == 0 && holdsItems) ? storedTag : juce::String();
    const auto reply = sendRequest (makeUrl, sentTag);

    auto dropTag = [&]
    {
        // Same rule as for collections: an interrupted first page must not leave a tag that would
        // stop the next run from loading the list in full.
        if (tag != Tag::none && offset == 0)
        {
            const juce::ScopedLock sl (libraryLock());
            target->setTidalETag ({});
        }
    };

    if (stopRequested())
    {
        dropTag();
        m_result = false;
        return;
    }

    if (tag != Tag::none && reply.status == 304)
    {
        finishNotModified();
        return;
    }

    m_status = 0;
    juce::var json;

    if (! parseObject (reply, json))
    {
        m_result = false;
        return;
    }

    CTrackList scratch;
    {
        const juce::ScopedLock sl (libraryLock());
        // readTrackPage() takes these ids from the list it fills when a track names no album, so
        // the scratch list has to carry them.
        scratch.setTidalAlbumId (target->getTidalAlbumId());
        scratch.setTidalPlaylistUuid (target->getTidalPlaylistUuid());
        // -1 stands for "no total in the answer", which has to be told apart from a real total of
        // 0.
        scratch.m_totalNumberOfItems = -1;
    }

    if (! readTrackPage (json, &scratch))
    {
        dropTag();
        m_result = false;
        return;
    }

    const auto newTag = tagOf (reply);

    {
        const juce::ScopedLock sl (libraryLock());
        const bool replace = offset == 0;

        // The old tracks go only now that the new page has been read completely, so a failed
        // refresh does not empty the list.
        if (replace)
            target->deleteAllTracks();

        // Taken before the tracks are handed over to the target, while scratch still has them to
        // count.
        const bool hadItems = scratch.getNumTracks() > 0;
        target->takeTracksFrom (scratch);
        target->m_lastNumberOfItems = replace ? scratch.m_lastNumberOfItems
                                              : target->m_lastNumberOfItems + scratch.m_lastNumberOfItems;

        // Three cases: tracks with a total take that total; a page without tracks sets the total
        // to what is held; tracks without a total leave the old value alone. So an empty page at
        // 80 held tracks gives 80.
        if (scratch.m_totalNumberOfItems >= 0 && hadItems)
            target->m_totalNumberOfItems = scratch.m_totalNumberOfItems;
        else if (! hadItems)
            target->m_totalNumberOfItems = target->getNumTracks();

        target->m_mqa = false;

        // A first page stores its tag even when it is empty, which drops the old one along with
        // the old tracks. A later page stores a tag only if the caller allows it and the tag is
        // not empty.
        if (tag != Tag::none && (! storeTagAtOffset0Only || replace) && (replace || newTag.isNotEmpty()))
            target->setTidalETag (newTag);
    }

    target->sendChangeMessage();
    m_result = true;
    sendChangeMessage();

    if (markChanged)
        markTidalChanged();
}

//==============================================================================
// The fetches by kind.
void COFPTrackScannerTidal::fetchTracks (CTrackList* list)
{
    // A login is tried only when there is no session yet; if there is still none afterwards,
    // nothing is requested and the list stays as it is.
    if (m_sessionId.isEmpty())
    {
        loginIfNeeded();

        if (m_sessionId.isEmpty())
            return;
    }

    // The request's kind, or the list's own when a multi-list run asks.
    if (list != nullptr)
    {
        // The address is built again for this list instead of using the one from setRequest(),
        // because several lists may be fetched in turn with the same object and each has its own
        // offset.
        const int kind = (m_kind == 1 || m_kind == 4 || m_kind == 8) ? m_kind : kindOf (*list);
        m_requestUrl = buildListUrl (kind, pageOffsetOf (*list), m_countryCode, m_listLimit);
    }

    fetchTrackPage (list, [this] { return m_requestUrl; }, Tag::slot1, true, true);
}

void COFPTrackScannerTidal::fetchAlbums (OFPPlaylistCollection* collection)
{
    fetchCollectionPage (collection, [this] { return m_requestUrl; }, Tag::slot1, false, true,
                         [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readAlbumItem (item, scratch, "/320x320.jpg", 0); });

    if (collection != nullptr && m_result)
    {
        double percent = 0.0;
        {
            // With 50 of 120 albums held the next offset is 50; with 120 of 120 it is 0, so the
            // next fetch is a first page that can send the tag.
            const juce::ScopedLock sl (libraryLock());
            const int held = (int) collection->getTrackLists().size();

            if (collection->m_totalNumberOfItems > 0)
                percent = (double) (held / collection->m_totalNumberOfItems) * 100.0;

            // The next page starts after what is held; a complete list starts
            // over (and revalidates) next time.
            collection->m_scannerOffset = held < collection->m_totalNumberOfItems ? held : 0;
        }
        reportProgress (true, {}, percent);
    }
}

void COFPTrackScannerTidal::fetchPlaylists (OFPPlaylistCollection* collection)
{
    // The kind given to the playlists is the collection's stored one, and the request's kind only
    // when nothing is stored yet. run() stamps the collection afterwards, so on a first fetch the
    // stored kind may still be 0.
    const int stored = collection != nullptr ? kindOf (*collection) : 0;
    const int kind = stored != 0 ? stored : m_kind;
    fetchCollectionPage (collection, [this] { return m_requestUrl; }, Tag::slot1, false, true,
                         [this, kind] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readPlaylistItem (item, scratch, "/320x214.jpg", kind, false); });
}

void COFPTrackScannerTidal::fetchArtists (OFPPlaylistCollection* collection)
{
    fetchCollectionPage (collection, [this] { return m_requestUrl; }, Tag::slot1, false, false,
                         [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readArtistItem (item, scratch, "/220x146.jpg"); });
}

void COFPTrackScannerTidal::fetchGenres (OFPPlaylistCollection* collection)
{
    // The genres come as a plain array without paging, hence the array root. Existing genre nodes
    // survive a refresh by their name.
    fetchCollectionPage (collection, [this] { return m_requestUrl; }, Tag::slot1, true, false,
                         [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readNamedItem (item, scratch, "/220x146.jpg"); });
}

void COFPTrackScannerTidal::fetchGenrePlaylists (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
    {
        m_result = false;
        return;
    }

    // The address is fixed once for this page; the next page needs another call, which reads the
    // collection's offset again.
    const auto url = TidalApi::getApiBase() + "genres/" + TidalApi::encode (m_path) + "/playlists?&token="
                     + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode)
                     + "&offset=" + juce::String (pageOffsetOf (*collection)) + "&limit="
                     + TidalApi::encode (m_listLimit);
    // Read before the fetch, so the reader can stamp each new playlist without touching the shared
    // collection while it runs unlocked.
    const int kind = kindOf (*collection);
    fetchCollectionPage (collection, [url] { return url; }, Tag::slot1, false, true,
                         [this, kind] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readPlaylistItem (item, scratch, "/320x214.jpg", kind, false); });
}

void COFPTrackScannerTidal::fetchGenreAlbums (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
    {
        m_result = false;
        return;
    }

    const auto url = TidalApi::getApiBase() + "genres/" + TidalApi::encode (m_path) + "/albums?&token="
                     + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode)
                     + "&offset=" + juce::String (pageOffsetOf (*collection)) + "&limit="
                     + TidalApi::encode (m_listLimit);
    fetchCollectionPage (collection, [url] { return url; }, Tag::slot1, false, true,
                         [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readAlbumItem (item, scratch, "/160x160.jpg", 0); });
}

bool COFPTrackScannerTidal::fetchGenrePlaylistsPage (const juce::String& path, OFPPlaylistCollection* child)
{
    // fetchGenrePlaylists() takes the genre from m_path, so the path has to be set before the
    // call. It stays set afterwards.
    m_path = path;
    fetchGenrePlaylists (child);
    return m_result;
}

bool COFPTrackScannerTidal::fetchGenreAlbumsPage (const juce::String& path, OFPPlaylistCollection* child)
{
    m_path = path;
    fetchGenreAlbums (child);
    return m_result;
}

void COFPTrackScannerTidal::fetchMoods (OFPPlaylistCollection* collection)
{
    if (collection == nullptr || m_requestUrl.isEmpty())
    {
        m_result = false;
        return;
    }

    // No tag is sent: the answer is read in full each time and merged into the nodes that exist.
    const auto reply = sendRequest ([this] { return m_requestUrl; });
    juce::var json;

    if (stopRequested() || ! parseObjectOrArray (reply, json) || ! json.isArray())
    {
        m_result = false;
        return;
    }

    // The answer is first copied into plain values, so that picking through the JSON needs no lock
    // and the nodes are changed in one short locked step.
    struct Mood
    {
        juce::String name, path, artwork, description;
    };
    std::vector<Mood> moods;

    for (const auto& element : *json.getArray())
    {
        const auto name = valueText (element["name"]);

        // Entries without a name are left out, as the name is the key by which nodes are found
        // again.
        if (isJsonObject (element) && name.isNotEmpty())
            moods.push_back ({ name, valueText (element["path"]), TidalApi::imageUrl (element["image"], "/320x320.jpg"),
                               valueText (element["description"]) });
    }

    // The mood nodes keep their playlists: they are found by name or added.
    {
        const juce::ScopedLock sl (libraryLock());

        for (const auto& mood : moods)
        {
            OFPPlaylistCollection* node = nullptr;

            // Nodes are only updated or added here, never removed, so pointers to existing mood
            // nodes stay valid.
            for (auto& child : collection->getChildren())
                if (child->Name == mood.name)
                    node = child.get();

            if (node == nullptr)
            {
                auto created = makeCollection();
                created->Name = mood.name;
                created->m_parentItem = collection;
                node = created.get();
                collection->getChildren().push_back (std::move (created));
            }

            node->m_tidalPath = mood.path;
            node->setArtworkUrl (mood.artwork);
            node->setDescription (mood.description);
            node->m_libraryLocation = kSourceTidal;
        }

        collection->m_totalNumberOfItems = (int) collection->getChildren().size();
    }

    collection->sendChangeMessage();

    for (const auto& mood : moods)
    {
        // A stop between two moods ends the loop, but the moods already merged are kept and still
        // reported below.
        if (stopRequested())
            break;

        // m_path holds the name of the selected mood here, not its path at the service. With
        // m_fetchAll the playlists of every mood are fetched in turn.
        if (mood.name == m_path || m_fetchAll)
            fetchMoodPlaylists (mood.path, mood.name, mood.artwork, mood.description, collection);
    }

    m_result = true;
    sendChangeMessage();
    markTidalChanged();
}

bool COFPTrackScannerTidal::fetchMoodPlaylists (const juce::String& path, const juce::String& name,
                                                const juce::String& artworkUrl, const juce::String& description,
                                                OFPPlaylistCollection* parent)
{
    if (parent == nullptr)
        return false;

    // The node is usually there already, since fetchMoods() adds it first; it is created here for
    // a call that comes without that step.
    OFPPlaylistCollection* node = nullptr;
    {
        const juce::ScopedLock sl (libraryLock());

        for (auto& child : parent->getChildren())
            if (child->Name == name)
                node = child.get();

        if (node == nullptr)
        {
            auto created = makeCollection();
            created->Name = name;
            created->setArtworkUrl (artworkUrl);
            created->setDescription (description);
            created->m_libraryLocation = kSourceTidal;
            created->m_parentItem = parent;
            node = created.get();
            parent->getChildren().push_back (std::move (created));
        }

        // Starts at the first page, so its stored tag can be checked and a changed list is
        // replaced instead of extended.
        node->m_scannerOffset = 0;
    }

    // Page through the mood's playlists; a bounded loop, as a page may add nothing.
    for (int page = 0; page < 100; ++page)
    {
        const int offset = pageOffsetOf (*node);
        const auto url = TidalApi::getApiBase() + "moods/" + TidalApi::encode (path) + "/playlists?&token="
                         + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode)
                         + "&offset=" + juce::String (offset);
        int kind = 0;
        int before = 0;
        {
            const juce::ScopedLock sl (libraryLock());
            kind = node->m_playlistId;
            // Counted before the request, to see afterwards whether the page changed the number of
            // playlists.
            before = (int) node->getTrackLists().size();
        }
        // Called without the lock, as it waits for the network; the lock is taken again only to
        // judge the result.
        fetchCollectionPage (node, [url] { return url; }, Tag::slot1, false, true,
                             [this, kind] (const juce::var& item, OFPPlaylistCollection& scratch)
                             { readPlaylistItem (item, scratch, "/640x428.jpg", kind, false); });

        const juce::ScopedLock sl (libraryLock());
        const int held = (int) node->getTrackLists().size();

        // The loop ends on a failure, on an unchanged list, when the count did not move, or when
        // all are held. With 50 of 120 held after the first page the next request starts at 50.
        if (! m_result || m_status == 304 || held == before || held >= node->m_totalNumberOfItems)
            break;

        node->m_scannerOffset = held;
    }

    const juce::ScopedLock sl (libraryLock());
    // Put back to 0, so the next fetch of this mood begins with a first page and can use its tag.
    node->m_scannerOffset = 0;
    return m_result;
}

//==============================================================================
// Searches: no tags; a first page replaces, later ones extend.
void COFPTrackScannerTidal::searchTracks (CTrackList* list)
{
    if (list == nullptr)
        return;

    // The address is built when it is needed, with the offset the list has then, so the same call
    // serves the first page and later ones.
    fetchTrackPage (list, [this, list] { return searchUrl ("tracks", pageOffsetOf (*list)); }, Tag::none, false, true);
}

void COFPTrackScannerTidal::searchArtists (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
        return;

    // A later result page may repeat an artist from an earlier one; commitCollection() drops the
    // repeat by its id.
    fetchCollectionPage (collection, [this, collection] { return searchUrl ("artists", pageOffsetOf (*collection)); }, Tag::none, false,
                         false, [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readArtistItem (item, scratch, "/320x214.jpg"); });
}

void COFPTrackScannerTidal::searchAlbums (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
        return;

    fetchCollectionPage (collection, [this, collection] { return searchUrl ("albums", pageOffsetOf (*collection)); }, Tag::none, false,
                         false, [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readAlbumItem (item, scratch, "/320x320.jpg", 0); });
}

void COFPTrackScannerTidal::searchPlaylists (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
        return;

    // The playlists found take the kind the result collection already has, not the number of the
    // search itself.
    const int kind = kindOf (*collection);
    fetchCollectionPage (collection, [this, collection] { return searchUrl ("playlists", pageOffsetOf (*collection)); }, Tag::none, false,
                         false, [this, kind] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readPlaylistItem (item, scratch, "/320x214.jpg", kind, false); });
}

void COFPTrackScannerTidal::searchGenres (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
        return;

    // Results have no ArtistId, so when a new search replaces the old results, nodes with the same
    // name are reused.
    fetchCollectionPage (collection, [this, collection] { return searchUrl ("genres", pageOffsetOf (*collection)); }, Tag::none, false,
                         false, [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readNamedItem (item, scratch, "/220x146.jpg"); });
}

//==============================================================================
// The user's lists.
void COFPTrackScannerTidal::fetchUserPlaylists (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
        return;

    // Kind 25 marks each playlist as the user's own, which later makes sendDelete() delete it at
    // the service instead of only removing it from the favourites.
    fetchCollectionPage (collection, [this, collection] { return userUrl ("/playlists?sessionId=", pageOffsetOf (*collection)); },
                         Tag::slot1, false, true,
                         [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readPlaylistItem (item, scratch, "/320x214.jpg", 25, true); },
                         false, true);
}

void COFPTrackScannerTidal::fetchFavoritePlaylists (OFPPlaylistCollection* collection, int& status)
{
    if (collection == nullptr)
        return;

    const int kind = kindOf (*collection);
    // Uses the second tag slot, because the user's own playlists keep their tag in the first slot
    // and the two lists change independently at the service.
    fetchCollectionPage (collection, [this, collection] { return userUrl ("/favorites/playlists?sessionId=", pageOffsetOf (*collection)); },
                         Tag::slot2, false, false,
                         [this, kind] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readPlaylistItem (item, scratch, "/320x214.jpg", kind, false); },
                         true, true);
    // Handed out separately, since m_status is overwritten by the next fetch: 304 means unchanged,
    // 0 that an answer was processed. A caller with a null collection keeps its own value.
    status = m_status;
}

void COFPTrackScannerTidal::fetchFavoriteArtists (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
        return;

    // The first slot is the one sendDelete() updates after removing an artist, so the next fetch
    // compares against the tag of that change.
    fetchCollectionPage (collection, [this, collection] { return userUrl ("/favorites/artists?sessionId=", pageOffsetOf (*collection)); },
                         Tag::slot1, false, true,
                         [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readArtistItem (item, scratch, "/320x214.jpg"); },
                         true, true);
}

void COFPTrackScannerTidal::fetchFavoriteAlbums (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
        return;

    // Posting or deleting a favourite album writes its tag to the first slot of the kind 28 node,
    // the slot this fetch uses when that node is its target.
    fetchCollectionPage (collection, [this, collection] { return userUrl ("/favorites/albums?sessionId=", pageOffsetOf (*collection)); },
                         Tag::slot1, false, true,
                         [this] (const juce::var& item, OFPPlaylistCollection& scratch)
                         { readAlbumItem (item, scratch, "/320x320.jpg", 0); },
                         true, true);
}

void COFPTrackScannerTidal::fetchFavoriteTracks (CTrackList* list)
{
    if (list == nullptr)
        return;

    // The favourites list names the tracks; each is asked for by id. They are
    // gathered in a list of their own like every page, then put in place.
    int offset = 0;
    // A tag is worth sending only while the tracks it stands for are still in the list.
    bool holdsItems = false;
    juce::String storedTag;
    {
        const juce::ScopedLock sl (libraryLock());
        list->m_scannerOffset = juce::jmax (0, list->m_scannerOffset);
        offset = list->m_scannerOffset;
        holdsItems = list->getNumTracks() > 0;
        storedTag = list->getTidalETag();
    }

    // The offset is a copy taken under the lock, so the address does not depend on later changes
    // to the list.
    const auto reply = sendRequest ([&] { return userUrl ("/favorites/tracks?sessionId=", offset); },
                                    offset == 0 && holdsItems ? storedTag : juce::String());
    const auto newTag = tagOf (reply);

    if (stopRequested())
    {
        m_result = false;
        return;
    }

    // Compares the tags as well, for an answer of 200 that brings the same list again. This saves
    // one request per track, which makes it worth more here than elsewhere.
    if (reply.status == 304 || (reply.isSuccess() && offset == 0 && holdsItems && newTag.isNotEmpty() && newTag == storedTag))
    {
        finishNotModified();
        return;
    }

    m_status = 0;
    juce::var json;

    if (! parseObject (reply, json))
    {
        m_result = false;
        return;
    }

    CTrackList scratch;
    // total starts at -1 to show that no total came; missing counts the entries whose track could
    // not be loaded.
    int total = -1, limit = 0, missing = 0;
    bool hadItems = false, stopped = false;

    forEachProperty (json, [&] (const juce::String& name, const juce::var& value)
    {
        if (stopped)
            return;

        if (name == "totalNumberOfItems")
            total = valueInt (value);
        else if (name == "limit")
            limit = valueInt (value);
        else if (name == "items" && value.isArray())
        {
            const auto& items = *value.getArray();
            hadItems = hadItems || ! items.isEmpty();

            for (int i = 0; i < items.size() && ! stopped; ++i)
            {
                // Tested before each track, because each one costs a request of its own and a page
                // can take long.
                if (stopRequested())
                {
                    stopped = true;
                    break;
                }

                m_progress = (double) i / (double) items.size();
                const auto id = valueText (items.getReference (i)["item"]["id"]);
                // An empty id sends no request and counts as missing, just like a track that the
                // service does not return.
                auto track = id.isNotEmpty() ? fetchTrack (id) : nullptr;

                if (track == nullptr)
                {
                    ++missing;
                    continue;
                }

                // Marks the track as one of the favourites, the same kind that the requests for
                // adding and removing such tracks expect.
                track->m_playlistId = 29;
                attachArtwork (track.get());
                scratch.addTrack (track);
            }
        }
    });

    if (stopped)
    {
        const juce::ScopedLock sl (libraryLock());

        // Without the tag the next run cannot be told "unchanged" for a list whose refresh was cut
        // short. The tracks held so far stay in place.
        if (offset == 0)
            list->setTidalETag ({});

        m_result = false;
        return;
    }

    {
        const juce::ScopedLock sl (libraryLock());

        // The old tracks are removed only after all new ones have been loaded, so the list is
        // never seen half filled.
        if (offset == 0)
            list->deleteAllTracks();

        list->takeTracksFrom (scratch);
        list->m_lastNumberOfItems = offset == 0 ? limit : list->m_lastNumberOfItems + limit;

        // Tracks that could not be loaded are taken off the total: 40 announced with 2 missing
        // gives 38. Otherwise the count held could never reach the total.
        if (total >= 0)
            list->m_totalNumberOfItems = total - missing;

        // Overrides the total above when the answer had no entries at all, so that paging ends
        // with what is held.
        if (! hadItems)
            list->m_totalNumberOfItems = list->getNumTracks();

        list->m_mqa = false;

        // Later pages leave the tag alone, as it is compared only with a request for the first
        // page.
        if (offset == 0)
            list->setTidalETag (newTag);
    }

    list->sendChangeMessage();
    m_result = true;
    sendChangeMessage();
    markTidalChanged();
}

CTrack::Ptr COFPTrackScannerTidal::fetchTrack (const juce::String& trackId)
{
    const auto reply = sendRequest ([&]
    {
        return TidalApi::getApiBase() + "tracks/" + TidalApi::encode (trackId) + "?&token="
               + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode);
    });
    juce::var json;

    // A failed request gives null, which the favourites count as missing.
    if (! parseObjectOrArray (reply, json))
        return nullptr;

    CTrack::Ptr track;
    // The return value is not needed: track stays null for an entry that is no object or cannot be
    // turned into a track.
    readTrack (json, track);
    return track;
}

void COFPTrackScannerTidal::fetchSelectedGenre (OFPPlaylistCollection* genres, OFPPlaylistCollection* playlists,
                                           OFPPlaylistCollection* albums)
{
    // The two slots are the playlists child and the albums child of the selected genre; a slot
    // stays null when that collection is not given or is too short.
    OFPPlaylistCollection* children[2] = { nullptr, nullptr };
    juce::String path;
    {
        const juce::ScopedLock sl (libraryLock());
        const int index = genres->getSelectedPlaylist();

        // No selection (-1), or one beyond the genres held, ends the call without a request.
        if (index < 0 || index >= (int) genres->getChildren().size())
            return;

        path = genres->getChildren()[(size_t) index]->m_tidalPath;

        // The collections are matched by position: genre 3 belongs to child 3 of the playlists and
        // child 3 of the albums, so all of them must be kept in the same order.
        if (playlists != nullptr && index < (int) playlists->getChildren().size())
            children[0] = playlists->getChildren()[(size_t) index].get();

        if (albums != nullptr && index < (int) albums->getChildren().size())
            children[1] = albums->getChildren()[(size_t) index].get();
    }

    for (int which = 0; which < 2; ++which)
    {
        auto* child = children[which];

        if (child == nullptr || stopRequested())
            continue;

        {
            const juce::ScopedLock sl (libraryLock());
            // Starts at the first page, so the child's contents are checked or replaced, not
            // extended by a second copy.
            child->m_scannerOffset = 0;
        }

        // The page callback returns true whatever the page gave, so its result does not end the
        // loop. Progress is judged by the count held, the total and the offset passed in the other
        // callbacks.
        TidalPaging::loop (*this, libraryLock(), true,
                           [&] { return which == 0 ? fetchGenrePlaylistsPage (path, child) || true : fetchGenreAlbumsPage (path, child) || true; },
                           [&] { return (int) child->getTrackLists().size(); },
                           [&] { return child->m_totalNumberOfItems; },
                           [&] (int offset) { child->m_scannerOffset = offset; });
    }
}


//==============================================================================
// Records of one album or artist.
bool COFPTrackScannerTidal::fetchAlbum (CTrackList* album)
{
    if (album == nullptr)
        return false;

    juce::String id, tag;
    bool holds = false;
    {
        // The id is copied under the lock, so the album can be used elsewhere while the request
        // runs.
        const juce::ScopedLock sl (libraryLock());
        id = album->getTidalAlbumId();
        tag = album->getTidalETag();
        holds = album->getName().isNotEmpty();
    }

    const auto reply = sendRequest ([&]
    {
        return TidalApi::getApiBase() + "albums/" + TidalApi::encode (id) + "?&token="
               + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode);
    });
    juce::var json;

    // False is returned only for a stop or a missing album. A failed answer returns true with
    // m_result false, so a caller working through several albums can carry on.
    if (stopRequested())
        return false;

    if (! parseObject (reply, json))
    {
        m_result = false;
        return true;
    }

    juce::ignoreUnused (tag, holds);
    {
        const juce::ScopedLock sl (libraryLock());
        album->m_libraryLocation = kSourceTidal;
        album->setName (valueText (json["title"]));
        album->setDescription (valueText (json["description"]));
        album->setArtworkUrl (TidalApi::imageUrl (json["cover"], "/320x320.jpg"));
        album->m_numTracks = valueInt (json["numberOfTracks"]);
        // The album's own track count also serves as the total, which tells paging how many tracks
        // to expect.
        album->m_totalNumberOfItems = album->m_numTracks;
        album->m_duration = valueInt (json["duration"]);

        // Without an artist object in the answer the known artist name and id are kept instead of
        // being emptied.
        if (isJsonObject (json["artist"]))
        {
            album->setArtist (valueText (json["artist"]["name"]));
            album->setTidalArtistId (valueText (json["artist"]["id"]));
        }

        album->m_available = true;
        album->m_mqa = false;
    }

    // Called after the lock is released and once the new artwork address is set.
    attachArtwork (album);
    m_status = 0;
    m_result = true;
    sendChangeMessage();
    return true;
}

bool COFPTrackScannerTidal::fetchArtist (OFPPlaylistCollection* artist, bool bio)
{
    if (artist == nullptr)
        return false;

    juce::String id;
    {
        // Only the id is needed from the shared object; the rest is written after the answer has
        // come.
        const juce::ScopedLock sl (libraryLock());
        id = artist->ArtistId;
    }

    const auto reply = sendRequest ([&]
    {
        return TidalApi::getApiBase() + "artists/" + TidalApi::encode (id) + (bio ? "/bio" : "") + "?&token="
               + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode);
    });
    juce::var json;

    // A stop leaves the artist untouched. As with fetchAlbum(), false means stopped or no target,
    // while a failed answer returns true with m_result false.
    if (stopRequested())
        return false;

    if (! parseObject (reply, json))
    {
        m_result = false;
        return true;
    }

    bool needsBio = false;
    {
        const juce::ScopedLock sl (libraryLock());

        if (bio)
        {
            // The biography contains link markup, which is removed before the text becomes the
            // description. Name and artwork are not touched on this path.
            artist->setDescription (TidalApi::removeLinkMarkup (valueText (json["text"])));
        }
        else
        {
            artist->m_libraryLocation = kSourceTidal;
            artist->Name = valueText (json["name"]);
            artist->setDescription (valueText (json["text"]));
            artist->setArtworkUrl (TidalApi::imageUrl (json.hasProperty ("picture") ? json["picture"] : json["image"], "/320x214.jpg"));
            // The biography costs a second request, made only when the record has neither a
            // description nor a text.
            needsBio = valueText (json["description"]).isEmpty() && valueText (json["text"]).isEmpty();
        }
    }

    if (! bio)
        attachArtwork (artist);

    // Goes at most one level deep, because the call with bio true never sets needsBio. It runs
    // outside the lock, and the change message is sent by the inner call alone.
    if (needsBio)
        return fetchArtist (artist, true);

    m_status = 0;
    m_result = true;
    sendChangeMessage();
    return true;
}
