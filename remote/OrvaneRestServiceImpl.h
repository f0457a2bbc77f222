// Inside the REST server: its state, the request context that every handler
// works on, and the reply helpers. Shared by the server's source files only.
#pragma once

#include "remote/LibraryItemJson.h"
#include "remote/OrvaneRestService.h"
#include "remote/RemoteSessionList.h"
#include "remote/RestAccessPolicy.h"
#include "remote/StatusDocument.h"

#include <cpprest/http_listener.h>
#include "remote/RestConnectionGate.h"
#include <cpprest/json.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace OrvaneRest
{
using web::json::value;

// A request that cannot be served as sent: 400 with the message as JSON string.
struct BadRequest : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A listener (the coordinator) failed while handling the request: 500.
struct ListenerFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The values the coordinator stores for the command that asked for them.
enum class ReplySlot
{
    login,
    itemsForSku,
    downloadStatus,
    libraryPage,
    devices,
    options,
    localDownloadLocation,
    localArtworkLocation,
    playState,
    availableYears,
    nowPlaying,
    artistInfo,
    albumInfo,
    playlistInfo,
    scanProgress,
    history,
    search,
    heartbeat,     // player mutex
    playerState,   // player mutex
    equalizerPreset,
    headphonePreset,
    zphPreset,
    librarySection,   // no value of its own: guards requests answered from the "library" section
    count
};

// What one request that answers with a slot's value collects: the value a
// setter stored for it while its listener call ran.
struct ReplyCaptureState
{
    std::thread::id thread;
    value pending = value::null();
    bool hasPending = false;
};

// One reply slot. `stored` is what the slot holds (emptied by every delivered
// status document). While requests of this kind run, each has a capture here: a
// setter called on a request's own thread stores into that request's capture
// alone, so that requests of the same kind run at once without one answering
// what another's listener stored (one waiting on a slow service would otherwise
// hold up all the others). A setter called on any other thread (a listener that
// hands its work on) stores into every capture, as nothing tells whose it is.
struct ReplySlotState
{
    value stored = value::null();
    std::vector<ReplyCaptureState*> captures;

    // The captures a setter on this thread stores into; the caller holds the
    // slot's mutex.
    std::vector<ReplyCaptureState*> capturesOfCaller() const;
};

// The members stored into one status section while a request that answers with
// that section runs; see SectionCapture.
struct SectionCaptureState
{
    StatusDocument::Section section;
    std::thread::id thread = std::this_thread::get_id();
    value members = value::object();
    // What the request's own listener call stores is answered to it alone: the
    // shared section, and so every status poll and the deliveries kept for
    // late polls, never hold it (a long list with its pictures, many times over).
    bool keepsOwnMembers = false;
    // The request asked for each picture of its answer once (see LibraryItemJson).
    bool picturesOnce = false;
};

class SectionCapture;

// What a handler derives from a request once.
class RestRequest
{
public:
    explicit RestRequest (web::http::http_request request);

    web::http::http_request request;
    std::vector<std::string> segments;           // not percent-decoded, no empty ones
    std::map<std::string, std::string> query;    // not percent-decoded
    std::string decodedPath;                     // the relative path, percent-decoded
    bool replied = false;
    // Headers the route adds to its answer (e.g. which side refused a command).
    std::vector<std::pair<std::string, std::string>> replyHeaders;
    // The sending of an answer large enough that its memory is handed back to
    // the system once it and the request's own values are gone.
    std::optional<pplx::task<void>> largeAnswer;

    bool has (const std::string& name) const { return query.count (name) > 0; }
    // The raw value, or `fallback` when absent.
    std::string get (const std::string& name, const std::string& fallback = {}) const;
    // The raw value; BadRequest when absent.
    std::string required (const std::string& name) const;
    // The value percent-decoded (UTF-8); BadRequest when malformed.
    static std::string decode (const std::string& raw);
    // Decimal integer (leading blanks and a sign allowed, trailing characters
    // ignored); BadRequest when absent, not a number or outside 32 bits.
    int integer (const std::string& name) const;
    static int parseInteger (const std::string& text, const std::string& name);
    // True for exactly "true" or "1".
    bool flag (const std::string& name) const;
    // Segment `index`; BadRequest when the path is shorter.
    const std::string& segment (size_t index) const;
    std::string header (const std::string& name) const;
};

} // namespace OrvaneRest

struct OrvaneRestService::Impl
{
    using value = web::json::value;

    Impl (OrvaneRestService& owner, int basePort, std::shared_ptr<IServiceNotifier> advertiser);

    OrvaneRestService& owner;
    // The first port a start tries; set before a start only.
    std::atomic<int> basePort;

    // Lifecycle.
    mutable std::mutex lifecycleMutex;
    std::shared_ptr<web::http::experimental::listener::http_listener> listener;
    // The public socket in front of the listener, which listens on loopback only.
    RestConnectionGate gate;
    std::shared_ptr<IServiceNotifier> advertiser;
    std::atomic<int> port;
    // What the last start that bound no port tried, in words; empty otherwise
    // (lifecycle mutex).
    std::string startFailure;

    // Listener lists.
    SafeListenerList<IOrvanePlaybackServiceListener> playbackListeners;
    SafeListenerList<IOrvaneEqualizerServiceListener> equalizerListeners;
    SafeListenerList<IOrvaneZPHServiceListener> zphListeners;
    SafeListenerList<IOrvaneWKServiceListener> wkListeners;
    SafeListenerList<IOrvaneHPServiceListener> hpListeners;
    SafeListenerList<IOrvaneLibraryServiceListener> libraryListeners;
    SafeListenerList<IOrvaneSettingsServiceListener> settingsListeners;
    SafeListenerList<IOrvaneRemoteServiceListener> remoteListeners;

    // Sessions (session mutex).
    std::mutex sessionMutex;
    RemoteSessionList sessions { OrvaneRestService::kMaxSessions };

    // Artwork digests the client holds (own mutex).
    ArtworkCache artworkCache;

    // Status document, reply slots, persist store, stash (status mutex; the
    // heartbeat and player-state slots: player mutex).
    std::mutex statusMutex;
    std::mutex playerMutex;
    std::condition_variable statusCondition;
    bool updatedFlag = false;
    bool stopping = false;
    // How long a poll waits for a change before it answers 304.
    std::atomic<int> pollWaitMs { 1000 };
    // Documents delivered lately, by their delivery number: a poll that was
    // waiting while another took a document gets it too, so that every open page
    // and remote hears of every change, not only the one whose poll came first.
    std::uint64_t deliveries = 0;
    std::deque<std::pair<std::uint64_t, value>> recentDeliveries;
    // Status polls from their arrival until their answer has gone out; shared
    // with the answers' completions, which may run after the server has gone.
    const std::shared_ptr<std::atomic<int>> pollsInFlight = std::make_shared<std::atomic<int>> (0);
    StatusDocument status;
    std::array<OrvaneRest::ReplySlotState, (size_t) OrvaneRest::ReplySlot::count> slots;
    value persist = value::null();
    std::string stashText;
    // The requests now answering with a status section (SectionCapture).
    std::vector<OrvaneRest::SectionCaptureState*> sectionCaptures;

    // Access.
    RestAccessPolicy accessPolicy;
    std::mutex peerOverrideMutex;
    std::string peerOverride;

    mutable std::mutex webRootMutex;
    juce::File webRoot;

    // --- status and slots (Setters source) ---
    std::mutex& mutexOf (OrvaneRest::ReplySlot slot);
    void setStatusMember (StatusDocument::Section section, const std::string& key, value member);
    // Stores a member into the section and into every capture of that section;
    // false when it went to the calling request's own capture alone.
    bool putStatusMember (StatusDocument::Section section, const std::string& key, value member);   // caller holds the status mutex
    // A builder for one answer of a setter called on this thread: each picture
    // once when the request on this thread asked for that.
    LibraryItemJson itemJsonForCaller (StatusDocument::Section section);
    void storeReply (OrvaneRest::ReplySlot slot, value reply);
    void clearAfterDelivery();   // caller holds the status mutex
    void wake();                 // caller holds the status mutex

    // --- requests (Service source) ---
    void handleGet (web::http::http_request request);
    void handlePost (web::http::http_request request);
    void handlePutDelete (web::http::http_request request);
    // Host, Origin, Sec-Fetch-Site and peer checks; false after a refusal reply.
    bool admit (OrvaneRest::RestRequest& r, bool staticFile, bool tokenExempt);
    // Whether the token a request carries lets it in; nothing when it carries
    // none, or one that no session has.
    std::optional<bool> tokenAdmits (const OrvaneRest::RestRequest& r);
    bool hasAuthorizedToken (const OrvaneRest::RestRequest& r);
    // The token of a session that is not (or no longer) let in.
    bool hasEndedSessionToken (const OrvaneRest::RestRequest& r);
    std::string peerAddressOf (const web::http::http_request& request);
    bool serveStaticFile (OrvaneRest::RestRequest& r);   // true when the request was answered
    void dispatch (OrvaneRest::RestRequest& r);
    void handleStatus (OrvaneRest::RestRequest& r);
    void handleAuthenticate (OrvaneRest::RestRequest& r);
    void disconnectSession (int code, bool fromRemote);
    void disconnectRemote (int code);
    std::vector<ConnectedRemote> connectedRemotes();
    void handleRemotes (OrvaneRest::RestRequest& r);

    // --- replies ---
    void reply (OrvaneRest::RestRequest& r, web::http::status_code code, const value* body, bool cors);
    void replyMessage (OrvaneRest::RestRequest& r, const std::string& text);
    void replyError (OrvaneRest::RestRequest& r, web::http::status_code code, const std::string& text);
    void replyJson (OrvaneRest::RestRequest& r, const value& body, bool omitNull);
    // `section` was opened before the listener was notified.
    void replyLibraryResult (OrvaneRest::RestRequest& r, bool tokenPresent, OrvaneRest::SectionCapture& section);
    void replyIfUnanswered (OrvaneRest::RestRequest& r);
    static void clearArtworkData (value& json);

    // --- routes and commands (Routes source) ---
    bool runRoute (OrvaneRest::RestRequest& r, const std::string& word);
    void routeProcessor (OrvaneRest::RestRequest& r, const std::string& word);
    void routePlayback (OrvaneRest::RestRequest& r);
    void routePersist (OrvaneRest::RestRequest& r);
    void routeLibrary (OrvaneRest::RestRequest& r);
    void routeSettings (OrvaneRest::RestRequest& r);

    // Calls a listener operation; what a listener throws becomes ListenerFailure.
    template <typename Listener, typename... Params, typename... Args>
    void notify (SafeListenerList<Listener>& list, void (Listener::*operation) (Params...), Args&&... args)
    {
        try
        {
            list.notify (operation, std::forward<Args> (args)...);
        }
        catch (const std::exception& e)
        {
            throw OrvaneRest::ListenerFailure (e.what());
        }
        catch (...)
        {
            throw OrvaneRest::ListenerFailure ("listener failed");
        }
    }
};

namespace OrvaneRest
{
// Collects, from the notification to the reply, what a setter stores into the
// slot for this request (see ReplySlotState).
class ReplyCapture
{
public:
    ReplyCapture (OrvaneRestService::Impl& impl, ReplySlot slot);
    ~ReplyCapture();

    ReplyCapture (const ReplyCapture&) = delete;
    ReplyCapture& operator= (const ReplyCapture&) = delete;

    // What this request's listener stored, or else what the slot holds.
    value take();

private:
    OrvaneRestService::Impl& m_impl;
    ReplySlotState& m_slot;
    std::mutex& m_dataMutex;
    ReplyCaptureState m_state;
};

// A request answered with a status section keeps its own copy of what is stored
// into that section from the notification to the reply: a status poll delivered
// meanwhile empties the section, but not the request's reply.
class SectionCapture
{
public:
    // See SectionCaptureState for the flags.
    SectionCapture (OrvaneRestService::Impl& impl, StatusDocument::Section section, bool keepsOwnMembers = false,
                    bool picturesOnce = false);
    ~SectionCapture();

    SectionCapture (const SectionCapture&) = delete;
    SectionCapture& operator= (const SectionCapture&) = delete;

    // The section as it stands with the members stored during the request laid
    // over it; `thenNull` leaves the section JSON null (the library replies that
    // take it).
    value take (bool thenNull = false);

private:
    OrvaneRestService::Impl& m_impl;
    SectionCaptureState m_state;
};
} // namespace OrvaneRest
