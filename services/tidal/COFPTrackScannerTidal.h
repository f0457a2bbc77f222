// The Tidal operation base: one request (or a run of them) to the service on a
// thread of its own or on the caller's, with its own login, the catalogue-list
// address table, entity-tag revalidation, and readers that turn the service's
// JSON into library tracks, lists and collections.
#pragma once

#include "app/CKavelError.h"
#include "engine/CTrack.h"
#include "services/tidal/TidalHttp.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

class CTrackList;
class OFPPlaylistCollection;
namespace TidalSession { struct Session; }
class OFPPlaylistManager;

// Threads: prepared by its owner on any one thread, then `run` on its own thread
// or on the caller's. Results (m_result, m_status, m_finished) are atomics any
// thread may read after the change message. Pages are parsed into lists of
// their own, off the library tree; only a good answer replaces (first page) or
// extends (later pages) the target, under the library lock. The message thread
// never waits for an operation.
class COFPTrackScannerTidal : public juce::Thread,
                              public juce::ChangeBroadcaster
{
public:
    // owner: the thread that runs this operation's body itself (it logs the
    // operation in and its stop request also stops this one). library: the tree
    // whose lock guards the targets, whose progress and change flags the
    // operation reports to; may be null (tests, stream addresses).
    explicit COFPTrackScannerTidal (juce::Thread* owner = nullptr, OFPPlaylistManager* library = nullptr);
    ~COFPTrackScannerTidal() override;

    void run() override;
    virtual void setRequest (CTrackList* list, OFPPlaylistCollection* collection, int kind, int offset, const juce::String& path);
    virtual bool loginIfNeeded();
    virtual void clearSession();
    virtual bool setRequestWithUuid (CTrackList* list, OFPPlaylistCollection* collection, const juce::String& searchTerm,
                                     CKavelError* error, const juce::String& ignored, int kind, int offset,
                                     bool loadAlbumTracks, const juce::String& path);
    virtual bool loginAndSetRequest (CTrackList* list, OFPPlaylistCollection* collection, const juce::String& searchTerm,
                                     CKavelError* error, int kind, int offset, bool loadAlbumTracks, const juce::String& path);

    // Logs this operation in and reads the account's highest sound quality;
    // true when a session id is held afterwards.
    bool login (const juce::String& userName, const juce::String& password);
    // The last login sent no answer back (the service is down or too slow), as
    // opposed to refusing the account.
    bool loginUnanswered() const noexcept { return m_loginUnanswered; }
    void setSearchTerm (const juce::String& term) { m_searchTerm = term; }
    // The thread that runs the body from now on (its stop request stops it).
    void setOwner (juce::Thread* owner) noexcept { m_owner = owner; }
    // Takes another operation's login (one login serves a whole run).
    void shareSession (const COFPTrackScannerTidal& other);
    void setLibrary (OFPPlaylistManager* library) noexcept { m_library = library; }
    OFPPlaylistManager* getLibrary() const noexcept { return m_library; }

    bool hasSession() const { return m_sessionId.isNotEmpty(); }
    juce::String getUserId() const { return m_userId; }
    juce::String getCountryCode() const { return m_countryCode; }
    juce::String getHighestSoundQuality() const { return m_highestSoundQuality; }
    juce::String getRequestUrl() const { return m_requestUrl; }
    int getKind() const noexcept { return m_kind; }
    int getOffset() const noexcept { return m_offset; }

    // This thread's or the owner's stop request, or a stop marked on the
    // calling thread (an operation run on a caller's thread has no owner).
    bool stopRequested() const;

    //==============================================================================
    // Fetches (on the operation's thread). Each records m_result and m_status.
    void fetchTracks (CTrackList* list);                  // kinds 1, 4, 8
    void fetchAlbums (OFPPlaylistCollection* collection); // 2, 6, 9, 50
    void fetchPlaylists (OFPPlaylistCollection* collection); // 3, 7, 10, 51
    void fetchArtists (OFPPlaylistCollection* collection); // 5
    void fetchGenres (OFPPlaylistCollection* collection); // 11
    void fetchGenrePlaylists (OFPPlaylistCollection* collection); // 12, m_path
    void fetchGenreAlbums (OFPPlaylistCollection* collection);    // 13, m_path
    void fetchMoods (OFPPlaylistCollection* collection);  // 15
    void searchTracks (CTrackList* list);
    void searchArtists (OFPPlaylistCollection* collection);
    void searchAlbums (OFPPlaylistCollection* collection);
    void searchPlaylists (OFPPlaylistCollection* collection);
    void searchGenres (OFPPlaylistCollection* collection);
    void fetchUserPlaylists (OFPPlaylistCollection* collection);
    void fetchFavoritePlaylists (OFPPlaylistCollection* collection, int& status);
    void fetchFavoriteArtists (OFPPlaylistCollection* collection);
    void fetchFavoriteAlbums (OFPPlaylistCollection* collection);
    void fetchFavoriteTracks (CTrackList* list);
    // The playlists of one mood into a child of `parent` named `name`.
    bool fetchMoodPlaylists (const juce::String& path, const juce::String& name, const juce::String& artworkUrl,
                             const juce::String& description, OFPPlaylistCollection* parent);
    // One page of a genre's playlists or albums into `child` at its scanner offset.
    bool fetchGenrePlaylistsPage (const juce::String& path, OFPPlaylistCollection* child);
    bool fetchGenreAlbumsPage (const juce::String& path, OFPPlaylistCollection* child);
    // The selected genre's playlists into `playlists` and albums into `albums`
    // (their children at the index of the genre node's selection), every page.
    void fetchSelectedGenre (OFPPlaylistCollection* genres, OFPPlaylistCollection* playlists, OFPPlaylistCollection* albums);
    // The album record (name, description, track count, cover) of a list with
    // an album id; the artist record (with bio: the biography only) of an
    // artist collection. False after "not modified" or a stop.
    bool fetchAlbum (CTrackList* album);
    bool fetchArtist (OFPPlaylistCollection* artist, bool bio);
    // One track by id; null when the service has no usable track.
    CTrack::Ptr fetchTrack (const juce::String& trackId);

    //==============================================================================
    // Readers (any thread; they touch only what they are given).
    // Reads a page object's counters and tracks into `list`; false when the
    // answer is no object or the read was stopped.
    bool readTrackPage (const juce::var& answer, CTrackList* list);
    // Makes a track of one item; false without a usable "url".
    bool readTrack (const juce::var& item, CTrack::Ptr& track);

    //==============================================================================
    std::atomic<bool> m_result { false };
    std::atomic<int> m_status { 0 };
    std::atomic<bool> m_finished { false };
    std::atomic<double> m_progress { 0.0 };
    juce::String m_userMessage;
    bool m_attachArtwork = false;
    bool m_loadAlbumTracks = true;

protected:
    // How a page of lists or collections is read into a scratch collection.
    struct PageCounters
    {
        bool hasTotal = false;
        int total = 0;
        int limit = 0;
        bool hadItems = false; // a non-empty "items" array (or root array)
    };

    enum class Tag
    {
        none,        // no If-None-Match, no tag stored
        slot1,       // collection m_tidalETag1 / list TidalETag
        slot2        // collection m_tidalETag2
    };

    // GET/POST/DELETE with the stop test; a 401 clears the session and, when
    // the operation can log in again, repeats the request once with the new
    // session (makeUrl is called again).
    TidalHttp::Reply sendRequest (const std::function<juce::String()>& makeUrl, const juce::String& etag = {},
                                  const juce::String& method = "GET", const juce::String& body = {});
    static juce::String tagOf (const TidalHttp::Reply& reply, bool lastWins = true);
    static bool parseObjectOrArray (const TidalHttp::Reply& reply, juce::var& json);
    // A JSON object (the framework also calls arrays objects).
    static bool isJsonObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }
    // The JSON object of a successful reply; false for anything else.
    static bool parseObject (const TidalHttp::Reply& reply, juce::var& json)
    {
        return parseObjectOrArray (reply, json) && isJsonObject (json);
    }
    // The target is as the service has it: the operation ends as not modified.
    void finishNotModified();

    // The common steps of a cached list fetch into a collection: revalidation,
    // failure handling, parsing `items` into a scratch collection through
    // readItem, then swapping (offset 0) or appending under the library lock.
    using ItemReader = std::function<void (const juce::var& item, OFPPlaylistCollection& scratch)>;
    void fetchCollectionPage (OFPPlaylistCollection* target, const std::function<juce::String()>& makeUrl, Tag tag, bool rootIsArray,
                              bool markChanged, const ItemReader& readItem, bool wrapInItem = false,
                              bool sameTagCountsUnchanged = false);
    void fetchTrackPage (CTrackList* target, const std::function<juce::String()>& makeUrl, Tag tag, bool markChanged, bool storeTagAtOffset0Only);
    // Moves what `scratch` holds into `target` (replacing at offset 0).
    void commitCollection (OFPPlaylistCollection& target, OFPPlaylistCollection& scratch, bool replace,
                           const PageCounters& counters, const juce::String& newTag, Tag tag);

    void adoptSession (const TidalSession::Session& session);
    juce::CriticalSection& libraryLock();
    // A list's paging offset and kind, read under the library lock: a browse
    // and the load-everything run may page the same list at once.
    template <typename Node>
    int pageOffsetOf (const Node& node)
    {
        const juce::ScopedLock sl (libraryLock());
        return juce::jmax (0, node.m_scannerOffset);
    }
    template <typename Node>
    int kindOf (const Node& node)
    {
        const juce::ScopedLock sl (libraryLock());
        return node.m_playlistId;
    }
    void reportProgress (bool busy, const juce::String& stage, double percent);
    void markTidalChanged();
    void attachArtwork (CTrack* track);
    void attachArtwork (CTrackList* list);
    void attachArtwork (OFPPlaylistCollection* collection);
    std::unique_ptr<OFPPlaylistCollection> makeCollection();

    // Readers of one item of each kind into a scratch collection.
    void readAlbumItem (const juce::var& item, OFPPlaylistCollection& scratch, const juce::String& size, int kind);
    void readPlaylistItem (const juce::var& item, OFPPlaylistCollection& scratch, const juce::String& size, int kind,
                           bool collageFallback);
    void readArtistItem (const juce::var& item, OFPPlaylistCollection& scratch, const juce::String& size);
    void readNamedItem (const juce::var& item, OFPPlaylistCollection& scratch, const juce::String& size);

    juce::String userUrl (const juce::String& pathAndHead, int offset) const;
    juce::String searchUrl (const juce::String& what, int offset) const;

    CTrackList* m_targetList = nullptr;
    OFPPlaylistCollection* m_targetCollection = nullptr;
    juce::String m_searchTerm;
    juce::String m_requestUrl;
    juce::String m_path;
    juce::String m_uuid;
    juce::String m_userName;
    juce::String m_password;
    juce::String m_sessionId;
    juce::String m_userId;
    juce::String m_countryCode;
    juce::String m_listLimit { "9999" };
    juce::String m_searchLimit { "50" };
    juce::String m_highestSoundQuality;
    int m_kind = 0;
    int m_offset = 0;
    juce::Thread* m_owner = nullptr;
    OFPPlaylistManager* m_library = nullptr;
    bool m_fetchAll = false;
    bool m_loginUnanswered = false;

private:
    JUCE_DECLARE_NON_COPYABLE (COFPTrackScannerTidal)
};

// The sign-in the user asked for: always sends the login, and a session it gives
// becomes the one every operation uses. 0 when the service gave a session, -101
// for empty credentials, 154 when no answer came (or a server error), 155 for a
// refusal, 156 for an answer that could not be read.
int loginTidal (const juce::String& userName, const juce::String& password);
// The same answer for stored credentials, without a login while their session
// is held.
int checkTidalLogin (const juce::String& userName, const juce::String& password);
