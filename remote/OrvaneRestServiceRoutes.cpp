// The REST server's route table: the path routes (processors, playback, persist,
// library, settings) and the command words, each turned into a listener call and
// answered from its status and the value the listener stored.
#include "remote/OrvaneRestServiceImpl.h"

#include <functional>
#include <iostream>

using namespace OrvaneRest;
using web::http::status_codes;
using web::json::value;
using Impl = OrvaneRestService::Impl;
using L = IOrvaneLibraryServiceListener;

namespace
{
using Call = std::function<void (int& status)>;

// The status a library edit answers for an item that is not there.
constexpr int kNoSuchItem = -2;
// The status of an item request whose streaming service did not answer.
constexpr int kServiceUnanswered = 4;
// The status of a request whose service answered with what could not be read.
constexpr int kUnreadableAnswer = 8;
const std::string kUnreadableAnswerText = "The service's answer could not be read.";

// The library answer when the user chose at start-up not to load the library:
// asking again cannot help, the client is told why and what to do.
const std::string kLibraryNotLoadedText = "Your music library was not loaded: you chose to skip it when Orvane Vell "
                                          "started. To load it, quit Orvane Vell and start it again.";

// Runs the call at once with a status that starts at 0 and hands back what is left in it, so a
// call that never writes the status counts as a success. Because the call has finished when this
// returns, the lambdas passed in may capture local strings by reference and pass on their c_str()
// pointers.
int statusOf (const Call& call)
{
    int status = 0;
    call (status);
    return status;
}

// The reply of a service request that failed with `status`: a service that gave
// no reply (7) or an answer that could not be read says so, anything else is
// refused with `failText`.
void serviceFailure (Impl& m, RestRequest& r, int status, const std::string& failText)
{
    // These two statuses put the failure on the service's side and not on the request: 7 becomes a
    // 503 and 8 a 502. The rest, for example 1, becomes a 401 with the caller's own text.
    if (status == 7)
        m.replyError (r, status_codes::ServiceUnavailable, "Connection to Lyvo Server Failed.");
    else if (status == kUnreadableAnswer)
        m.replyError (r, status_codes::BadGateway, kUnreadableAnswerText);
    else
        m.replyError (r, status_codes::Unauthorized, failText);
}

// A live-concert command: "SUCCESS" on status 0, else serviceFailure.
void liveConcertCommand (Impl& m, RestRequest& r, const Call& call, const std::string& failText)
{
    // Only the status matters here, so no capture is set up. The difference from commandMessage is
    // the failure path, which can tell a silent or unreadable service from a refusal.
    const auto status = statusOf (call);
    if (status == 0)
        m.replyMessage (r, "SUCCESS");
    else
        serviceFailure (m, r, status, failText);
}

// A service request answered with the value its listener stored in `slot` on
// status 0, else serviceFailure.
void serviceSlot (Impl& m, RestRequest& r, ReplySlot slot, const Call& call, bool omitNull, const std::string& failText)
{
    // The capture has to stand before the call runs, because the listener stores its value during
    // the call and take() collects it afterwards. It must also stay in scope until the reply has
    // been built.
    ReplyCapture capture (m, slot);
    const auto status = statusOf (call);
    // The status is tested before take(), so a value stored by a call that then failed is not sent
    // to the client.
    if (status != 0)
        serviceFailure (m, r, status, failText);
    else
        m.replyJson (r, capture.take(), omitNull);
}

// A command answered "SUCCESS" (or `success`) on status 0.
void commandMessage (Impl& m, RestRequest& r, const Call& call, web::http::status_code failCode,
                     const std::string& failText, const std::string& success = "SUCCESS")
{
    // Each non-zero status gets the same code and text. Statuses 7 and 8 are not told apart as
    // serviceFailure does, so a command that needs that difference goes through serviceSlot or
    // liveConcertCommand instead.
    if (statusOf (call) != 0)
        m.replyError (r, failCode, failText);
    else
        m.replyMessage (r, success);
}

// A command answered with the value its listener stored in `slot`.
void commandSlot (Impl& m, RestRequest& r, ReplySlot slot, const Call& call, bool omitNull,
                  web::http::status_code failCode, const std::string& failText)
{
    // Same order as in serviceSlot: capture, call, then take. Only the failure path differs, with
    // one code and one text chosen by the caller whatever the non-zero status was.
    ReplyCapture capture (m, slot);
    if (statusOf (call) != 0)
        m.replyError (r, failCode, failText);
    else
        m.replyJson (r, capture.take(), omitNull);
}

// A command answered with the status document's "library" section. What its
// listener stores there is this request's answer alone: no status poll sends
// it again, and no delivery kept for a late poll holds it. With `picturesOnce`
// each picture of the answer goes out once (the client keeps them by digest).
void commandLibrarySection (Impl& m, RestRequest& r, const Call& call, const std::string& member, bool picturesOnce = false)
{
    // Both captures are in place before the listener runs, since what it stores during the call is
    // what library.take() returns below. The slot capture is held for its lifetime alone; nothing
    // is taken from it.
    ReplyCapture capture (m, ReplySlot::librarySection);
    SectionCapture library (m, StatusDocument::library, true, picturesOnce);
    const auto status = statusOf (call);
    // Status 4 has to be tested before the general failure below, or a service that did not answer
    // would be reported as an item that does not exist.
    if (status == kServiceUnanswered)
    {
        m.replyError (r, status_codes::ServiceUnavailable, "Service unavailable");
        return;
    }
    if (status != 0)
    {
        // The member name decides the wording too: it is empty for an item request and names a
        // part of the section for the genre request, so one 404 branch serves both.
        m.replyError (r, status_codes::NotFound, member.empty() ? "Item ID not found" : "Error getting Genres from Qobuz");
        return;
    }

    auto section = library.take();
    if (! member.empty())
    {
        // Looking up a name in a JSON value that is neither an object nor null throws. Starting
        // from an empty object instead turns a section without usable content into a null member
        // in the answer.
        if (! section.is_object())
            section = value::object();
        section = section[member];
    }
    // The last argument is the omitNull switch of the other helpers: on when the whole section is
    // sent, off when a single member was picked out of it.
    m.replyJson (r, section, member.empty());
}

//==============================================================================
// Library browsing

void getLibrary (Impl& m, RestRequest& r)
{
    // Only the id has to be there; the other values fall back to the defaults given here. All of
    // them stay text, so index and count reach the listener as "-1" when the client sent none.
    const auto id = r.required ("id");
    const auto index = r.get ("index", "-1"), count = r.get ("count", "-1");
    const auto sortBy = r.get ("sortBy", "1"), reverseSort = r.get ("reverseSort", "0");
    const auto etag = r.get ("etag"), filter = r.get ("filter");

    // The listener may answer in either of two places, and which one is known only from its
    // status: 0 means the page slot, 5 means the library section. Both are therefore captured
    // before the call.
    ReplyCapture page (m, ReplySlot::libraryPage);
    ReplyCapture section (m, ReplySlot::librarySection);
    SectionCapture library (m, StatusDocument::library);
    const int status = statusOf ([&] (int& s) {
        m.notify (m.libraryListeners, &L::onGetLibrary, id.c_str(), index.c_str(), count.c_str(), sortBy.c_str(),
                  reverseSort.c_str(), etag.c_str(), filter.c_str(), s);
    });

    // The numbers are read in the sense of this one operation. Status 8 here means that nothing
    // changed and becomes a 304, whereas serviceFailure takes the same number for an unreadable
    // answer, so the two mappings must not be merged.
    switch (status)
    {
        case 0:
        {
            // The body is a local value, changed by clearArtworkData before it is sent. Only the
            // page of status 0 goes through this step; the section of status 5 is sent as it was
            // taken.
            auto body = page.take();
            Impl::clearArtworkData (body);
            m.replyJson (r, body, false);
            break;
        }
        case 5: m.replyJson (r, library.take(), false); break;
        case 8: m.replyError (r, status_codes::NotModified, "Not Mofified"); break;
        case 4: m.replyError (r, status_codes::ServiceUnavailable, "Service unavailable"); break;
        case 9: m.replyError (r, status_codes::Conflict, kLibraryNotLoadedText); break;
        default: m.replyError (r, status_codes::NotFound, "Item ID not found"); break;
    }
}

// Serves the artistv2 route and also the artist route when no token was sent. Its sortBy falls
// back to "1", while itemV2 falls back to "0", so the two default blocks cannot be shared as they
// stand.
void artistV2 (Impl& m, RestRequest& r)
{
    const auto id = r.required ("id");
    const auto index = r.get ("index", "-1"), count = r.get ("count", "-1");
    const auto sortBy = r.get ("sortBy", "1"), reverseSort = r.get ("reverseSort", "0"), ll = r.get ("ll");
    commandSlot (m, r, ReplySlot::artistInfo, [&] (int& s) {
        m.notify (m.libraryListeners, &L::onArtistV2Requested, id.c_str(), index.c_str(), count.c_str(), sortBy.c_str(),
                  reverseSort.c_str(), "", ll.c_str(), s);
    }, true, status_codes::NotFound, "Item ID not found");
}

// "artworkonce" (1 or true): a client that keeps the pictures it receives by
// their digest gets each picture of the list once, the later tracks showing it
// carrying its "sha1".
void itemV2 (Impl& m, RestRequest& r)
{
    // The trackv2 and albumv2 routes and the album route without a token all end here. The empty
    // member name passed below makes commandLibrarySection send the whole section and word a
    // failure as an unknown item.
    const auto id = r.required ("id");
    const auto index = r.get ("index", "-1"), count = r.get ("count", "-1");
    const auto sortBy = r.get ("sortBy", "0"), reverseSort = r.get ("reverseSort", "0");
    commandLibrarySection (m, r, [&] (int& s) {
        m.notify (m.libraryListeners, &L::onItemV2Requested, id.c_str(), index.c_str(), count.c_str(), sortBy.c_str(),
                  reverseSort.c_str(), s);
    }, {}, r.flag ("artworkonce"));
}

// The caller passes the slot together with the operation, and the two must belong together: the
// reply is taken from that slot, whatever the listener wrote elsewhere. Only operations taking id,
// ll and a status fit the pointer type.
void infoCommand (Impl& m, RestRequest& r, ReplySlot slot, void (L::*operation) (const char*, const char*, int&))
{
    const auto id = r.required ("id"), ll = r.required ("ll");
    commandSlot (m, r, slot, [&] (int& s) { m.notify (m.libraryListeners, operation, id.c_str(), ll.c_str(), s); },
                 true, status_codes::NotFound, "Item ID not found");
}

// Separate from infoCommand because this listener call takes the id alone, so a request without
// "ll" is accepted here.
void playlistInfo (Impl& m, RestRequest& r)
{
    const auto id = r.required ("id");
    commandSlot (m, r, ReplySlot::playlistInfo, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetPlaylistInfo, id.c_str(), s); },
                 true, status_codes::NotFound, "Item ID not found");
}

// Writes the four descriptive texts of a playlist in one listener call. They are optional and are
// decoded before they are passed on, while the id is required and goes through as received.
void setPlaylistInfoCommand (Impl& m, RestRequest& r)
{
    const auto id = r.required ("id");
    const auto info = RestRequest::decode (r.get ("info")), name = RestRequest::decode (r.get ("name"));
    const auto artwork = RestRequest::decode (r.get ("artwork")), artist = RestRequest::decode (r.get ("artist"));
    commandMessage (m, r, [&] (int& s) {
        m.notify (m.libraryListeners, &L::onSetPlaylistInfo, id.c_str(), info.c_str(), name.c_str(), artwork.c_str(),
                  artist.c_str(), s);
    }, status_codes::Unauthorized, "SetPlaylistInfo FAILED");
}

// An id that names no playlist (one deleted before, or never there) is answered
// like any unknown id; a list that may not be deleted here is refused, and a
// refusal says whether the player or the streaming service turned it down.
void deletePlaylist (Impl& m, RestRequest& r)
{
    const auto uuid = r.required ("uuid");
    // The listener is called directly and not through commandMessage, because one status has to
    // choose a header as well as one of three replies.
    const int status = statusOf ([&] (int& s) { m.notify (m.libraryListeners, &L::onDeletePlaylist, uuid.c_str(), s); });

    // The header must be added before the reply is made below. Status 4 gives "service" and status
    // 1 gives "player", both with a 401; status -2 gets no header and a 404, since nobody refused
    // anything.
    if (status != 0 && status != kNoSuchItem)
        r.replyHeaders.emplace_back ("X-Refused-By", status == kServiceUnanswered ? "service" : "player");

    if (status == kNoSuchItem)
        m.replyError (r, status_codes::NotFound, "Item ID not found");
    else if (status != 0)
        m.replyError (r, status_codes::Unauthorized, "handleDeletePlaylist FAILED");
    else
        m.replyMessage (r, "SUCCESS");
}

// Handles only the path qobuz/genres. For another second segment it returns without calling a
// listener or making a reply itself.
void qobuz (Impl& m, RestRequest& r)
{
    if (r.segment (1) != "genres")
        return;
    // Passing "genres" makes the reply that one member and not the whole section, and words a
    // failure as a genre error.
    commandLibrarySection (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetQobuzGenres, s); }, "genres");
}

// A command with one text (the "which" value, or a fixed text) answered by a message.
void whichCommand (Impl& m, RestRequest& r, void (L::*operation) (const char*, int&), const std::string& which,
                   const std::string& failText, const std::string& success = "SUCCESS")
{
    // Each failure is a 401 with the caller's text. The operation is a member pointer, so commands
    // that take one text and report a status, such as logout, scan and setPlayState, share this
    // code.
    commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, operation, which.c_str(), s); },
                    status_codes::Unauthorized, failText, success);
}

//==============================================================================
// Search

void search (Impl& m, RestRequest& r, void (L::*operation) (const char*, const char*, const char*, const char*, int&))
{
    const auto which = r.required ("which"), term = r.required ("searchTerm");
    const auto index = r.get ("index"), count = r.get ("count");

    // Each search answers only what it found itself.
    ReplyCapture capture (m, ReplySlot::search);
    {
        // The inner block releases statusMutex before the listeners run. The mutex is not
        // recursive, so keeping it through the call would block a listener that takes it on the
        // same thread.
        const std::lock_guard<std::mutex> lock (m.statusMutex);
        // Clearing comes after the capture is set up and before the call. Without it, a search
        // that reports status 0 but stores nothing could hand back the result of an earlier one.
        m.slots[(size_t) ReplySlot::search].stored = value::null();
    }
    const int status = statusOf ([&] (int& s) {
        m.notify (m.libraryListeners, operation, which.c_str(), term.c_str(), index.c_str(), count.c_str(), s);
    });
    // A search of a service signed in to that did not answer, or one that cannot run.
    if (status == kServiceUnanswered)
        m.replyError (r, status_codes::ServiceUnavailable, "Service unavailable");
    else if (status != 0)
        m.replyError (r, status_codes::Unauthorized, "Search FAILED");
    else
        m.replyJson (r, capture.take(), true);
}

//==============================================================================
// Live-concert player

void playerSetItem (Impl& m, RestRequest& r)
{
    // These texts stay empty when the request has no "item", and the listener is called all the
    // same. With an "item", all five must be found in the document before the listener is reached.
    std::string streamLink, trackId, artistName, recordingTitle, title;
    const auto isNext = r.get ("isNext");

    if (r.has ("item"))
    {
        const auto text = RestRequest::decode (r.get ("item"));
        value document;
        try
        {
            // A missing member reads as null, and as_string() or as_integer() on a value of the
            // wrong kind throws, so an incomplete document ends in the catch below. The track id
            // has to be a JSON number: 123 is accepted and passed on as "123", while "123" in
            // quotes is refused.
            document = value::parse (text);
            title = document["item"]["title"].as_string();
            artistName = document["item"]["recording"]["artistName"].as_string();
            recordingTitle = document["item"]["recording"]["title"].as_string();
            trackId = std::to_string (document["streamObj"]["trackId"].as_integer());
            streamLink = document["streamObj"]["streamLink"].as_string();
        }
        catch (const std::exception& e)
        {
            // Turns a parse or field error into the request's own error type, so the client is
            // told what was wrong with its item. Throwing here also keeps a half-filled set of
            // texts from reaching the listener.
            throw BadRequest (std::string ("Invalid item: ") + e.what());
        }
    }

    commandMessage (m, r, [&] (int& s) {
        m.notify (m.libraryListeners, &L::onPlayerSetItem, streamLink.c_str(), trackId.c_str(), isNext.c_str(),
                  artistName.c_str(), recordingTitle.c_str(), title.c_str(), "", s);
    }, status_codes::Unauthorized, "PlayerSetURL FAILED");
}

void playerStateCommand (Impl& m, RestRequest& r, const Call& call, const std::string& failText)
{
    // Ping, heartbeat, play and pause all answer through the playerState slot, so the client gets
    // the state back with each of them and needs no second request.
    commandSlot (m, r, ReplySlot::playerState, call, true, status_codes::Unauthorized, failText);
}

//==============================================================================
// Processor routes: one shape for the four processors; only room correction has
// a gain.

template <typename Listener>
void processorRoute (Impl& m, RestRequest& r, SafeListenerList<Listener>& list)
{
    // Known at compile time from the listener type. It picks the gain branches for the one
    // listener that has them, so the other three types need no gain methods at all.
    constexpr bool hasGain = std::is_same_v<Listener, IOrvaneZPHServiceListener>;
    // The query wins over the path, and "enable" wins over "gain": zph?enable=1&gain=3 only
    // switches the processor on and leaves the gain alone. The second segment is looked at only
    // when neither applies.
    if (r.has ("enable"))
    {
        bool enabled = r.flag ("enable");
        m.notify (list, &Listener::setEnabled, enabled);
    }
    else if (hasGain && r.has ("gain"))
    {
        // The plain test above is not enough on its own, because its body is still compiled for
        // each listener type. This inner if constexpr drops the setGain call where the type has no
        // such method.
        if constexpr (hasGain)
        {
            int gain = r.integer ("gain");
            m.notify (list, &Listener::setGain, gain);
        }
    }
    else
    {
        const auto& sub = r.segment (1);
        if (sub == "list")
            m.notify (list, &Listener::requestPresetList);
        else if (sub == "state")
            m.notify (list, &Listener::requestState);
        else if (sub == "getpreset")
            m.notify (list, &Listener::requestPreset);
        else if constexpr (hasGain)
        {
            // Within the same compile-time guard as setGain, since requestGain is needed only from
            // the room correction listener. For the other processors "gain" matches none of the
            // words.
            if (sub == "gain")
                m.notify (list, &Listener::requestGain);
        }
    }
    // These listener calls report no status, so the reply says only that the request was handled
    // here. What a request such as "state" or "list" asks for is not part of this reply.
    m.replyMessage (r, "SUCCESS");
}

//==============================================================================
// Processor preset commands

template <typename Listener>
void presetGet (Impl& m, RestRequest& r, SafeListenerList<Listener>& list, void (Listener::*operation) (int&),
                ReplySlot slot, const std::string& failText)
{
    // Used for the preset list as well as the current preset; the caller picks the operation and
    // the slot its answer is taken from. Nulls are kept in the reply.
    commandSlot (m, r, slot, [&] (int& s) { m.notify (list, operation, s); }, false, status_codes::Unauthorized, failText);
}

// Passes "enable" and "preset" on as text in one call, each optional. A failure is a 400 here,
// while reading a preset through presetGet fails with a 401.
template <typename Listener>
void presetSet (Impl& m, RestRequest& r, SafeListenerList<Listener>& list, const std::string& failText)
{
    const auto enable = r.get ("enable"), preset = r.get ("preset");
    commandMessage (m, r, [&] (int& s) { m.notify (list, &Listener::setPreset, enable.c_str(), preset.c_str(), s); },
                    status_codes::BadRequest, failText);
}

//==============================================================================
// The command table

struct Command
{
    // Compared as a whole word with the request's. A word accepted in any case has to be written
    // in lower case here, because it is compared with the lowered request word.
    const char* word;
    // Gets the server object as an argument and captures nothing, which lets a single table serve
    // all requests.
    std::function<void (Impl&, RestRequest&)> run;
};

// Reads the query value `name` for a command that passes it on as it was sent.
#define ORVANE_TEXT(name) const auto name##Text = r.get (#name)

// The table is a function-local static: built on the first call, safely even if several threads
// arrive together, and constant from then on. runRoute goes through it from the top and takes the
// first match, so a second entry with the same word would not be reached.
const std::vector<Command>& commands()
{
    static const std::vector<Command> table {
        { "playerping", [] (Impl& m, RestRequest& r) {
              playerStateCommand (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onPlayerPing, s); }, "handlePlayerPing FAILED"); } },
        { "playerheartbeat", [] (Impl& m, RestRequest& r) {
              playerStateCommand (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onPlayerHeartBeat, s); }, "handlePlayerHeartBeat FAILED"); } },
        { "playerplay", [] (Impl& m, RestRequest& r) {
              std::cerr << "playerplay" << std::endl;
              const auto playState = r.get ("playState"), itemId = r.get ("itemID");
              playerStateCommand (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onPlayerPlay, playState.c_str(), itemId.c_str(), s); },
                                  "handlePlayerPlay FAILED"); } },
        { "playerpause", [] (Impl& m, RestRequest& r) {
              playerStateCommand (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onPlayerPause, s); }, "handlePlayerPause FAILED"); } },
        { "getHeartbeat", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::heartbeat, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetHeartbeat, s); },
                           true, status_codes::Unauthorized, "GetHeartbeat FAILED"); } },
        { "scanGetProgress", [] (Impl& m, RestRequest& r) {
              // A scan query without "which" asks about the local scan. The "scan" command has a
              // different default, "itunes", so a client that starts one without naming it must
              // name it when asking for progress.
              const auto which = r.get ("which", "local");
              commandSlot (m, r, ReplySlot::scanProgress, [&] (int& s) { m.notify (m.libraryListeners, &L::onScanGetProgress, which.c_str(), s); },
                           true, status_codes::Unauthorized, "ScanGetProgress FAILED"); } },
        { "login", [] (Impl& m, RestRequest& r) {
              // User name and password are decoded because they can hold characters that were
              // escaped in the query. The service name in "which" is passed on as received.
              const auto username = RestRequest::decode (r.get ("username")), password = RestRequest::decode (r.get ("password"));
              const auto which = r.get ("which");
              // Goes through serviceSlot so that a sign-in that failed because the service was
              // silent (7) or unreadable (8) is not reported as a 401, which would read like a
              // wrong password.
              serviceSlot (m, r, ReplySlot::login, [&] (int& s) {
                  m.notify (m.libraryListeners, &L::onLogin, username.c_str(), password.c_str(), which.c_str(), s);
              }, true, "Login FAILED"); } },
        { "getLogin", [] (Impl& m, RestRequest& r) {
              const auto which = r.get ("which");
              // Reads from the same slot as login but keeps nulls in the reply, where login leaves
              // them out.
              serviceSlot (m, r, ReplySlot::login, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetLogin, which.c_str(), s); },
                           false, "GetLogin FAILED"); } },
        { "logout", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onLogout, r.required ("which"), "Logout FAILED"); } },
        { "quit", [] (Impl& m, RestRequest& r) {
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onQuit, s); }, status_codes::Unauthorized, "Quit FAILED"); } },
        { "ping", [] (Impl& m, RestRequest& r) {
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onPing, s); }, status_codes::Unauthorized, "Ping FAILED"); } },
        { "pairing", [] (Impl& m, RestRequest& r) {
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onPairing, s); }, status_codes::Unauthorized, "Pairing FAILED"); } },
        { "playersetitem", playerSetItem },
        { "save", [] (Impl& m, RestRequest& r) {
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onSave, s); }, status_codes::Unauthorized, "Save FAILED"); } },
        { "getStash", [] (Impl& m, RestRequest& r) {
              // This answer does not use a reply slot: it is read from stashText, which holds it
              // as JSON text. That is why the status is handled by hand here and not through
              // serviceSlot.
              const int status = statusOf ([&] (int& s) { m.notify (m.libraryListeners, &L::onGetStash, s); });
              if (status != 0)
                  serviceFailure (m, r, status, "GetStash FAILED");
              else
              {
                  value stash;
                  {
                      // The text is shared with other requests, so it is tested and parsed under
                      // the lock. An empty text is answered as null without being parsed, and the
                      // reply is made after the lock is released.
                      const std::lock_guard<std::mutex> lock (m.statusMutex);
                      stash = m.stashText.empty() ? value::null() : value::parse (m.stashText);
                  }
                  m.replyJson (r, stash, true);
              } } },
        { "getDevices", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::devices, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetDevices, s); },
                           false, status_codes::Unauthorized, "Get Devices FAILED"); } },
        { "setDevice", [] (Impl& m, RestRequest& r) {
              // All four parts of the device setup must be sent together; there is no default for
              // one that is left out. The answer comes from the same slot as getDevices, so both
              // commands reply in the same way.
              const auto device = r.required ("currentDevice"), channels = r.required ("currentChannels");
              const auto rate = r.required ("currentSampleRate"), buffer = r.required ("currentBufferSize");
              commandSlot (m, r, ReplySlot::devices, [&] (int& s) {
                  m.notify (m.libraryListeners, &L::onSetDevice, device.c_str(), channels.c_str(), rate.c_str(), buffer.c_str(), s);
              }, false, status_codes::Unauthorized, "SetDevice FAILED"); } },
        { "getOptions", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::options, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetOptions, s); },
                           false, status_codes::Unauthorized, "GetOptions FAILED"); } },
        { "setOptions", [] (Impl& m, RestRequest& r) {
              static const char* const names[] = { "checkForUpdates", "maxDownloads", "addToITunes", "createITunesPlaylist",
                                                   "retryTime", "retryCount" };
              // Called for the check alone, the returned values being dropped. The six names
              // listed must be in the request before the listener is called; the eleven further
              // options read below may be missing.
              for (const auto* name : names)
                  r.required (name);
              // The macro builds both names from one word: ORVANE_TEXT (retryTime) reads the query
              // value "retryTime" into a local called retryTimeText. The spelling here is
              // therefore the spelling the client has to use.
              ORVANE_TEXT (checkForUpdates); ORVANE_TEXT (maxDownloads); ORVANE_TEXT (addToITunes);
              ORVANE_TEXT (createITunesPlaylist); ORVANE_TEXT (retryTime); ORVANE_TEXT (retryCount);
              ORVANE_TEXT (dsdEnabled); ORVANE_TEXT (dsdFilterEnabled); ORVANE_TEXT (dsdGain); ORVANE_TEXT (tidalQuality);
              ORVANE_TEXT (qobuzQuality); ORVANE_TEXT (upSample); ORVANE_TEXT (bypassMode); ORVANE_TEXT (adec);
              ORVANE_TEXT (remoteEnabled); ORVANE_TEXT (showTidalInfo); ORVANE_TEXT (showQobuzInfo);
              commandMessage (m, r, [&] (int& s) {
                  // Seventeen texts of the same type are passed by position, so swapping two of
                  // them would still compile and would quietly set the wrong options. The order
                  // has to follow the listener's declaration.
                  m.notify (m.libraryListeners, &L::onSetOptions, checkForUpdatesText.c_str(), maxDownloadsText.c_str(),
                            addToITunesText.c_str(), createITunesPlaylistText.c_str(), retryTimeText.c_str(), retryCountText.c_str(),
                            dsdEnabledText.c_str(), dsdFilterEnabledText.c_str(), dsdGainText.c_str(), tidalQualityText.c_str(),
                            qobuzQualityText.c_str(), upSampleText.c_str(), bypassModeText.c_str(), adecText.c_str(),
                            remoteEnabledText.c_str(), showTidalInfoText.c_str(), showQobuzInfoText.c_str(), s);
              }, status_codes::BadRequest, "Options Stale"); } },
        { "getAppConfig", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::options, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetAppConfig, s); },
                           false, status_codes::Unauthorized, "GetAppConfig FAILED"); } },
        { "setSubscriptionsInfo", [] (Impl& m, RestRequest& r) {
              // Only the number 1 turns this on: hq=1 gives true, hq=0 and hq=2 give false. The
              // two switches further down are read through flag() instead.
              const bool hq = r.integer ("hq") == 1;
              int id = r.integer ("ID");
              const auto subId = r.required ("subID");
              bool canStream = r.flag ("canStream"), lossless = r.flag ("lossless");
              bool hqFlag = hq;
              commandMessage (m, r, [&] (int& s) {
                  m.notify (m.libraryListeners, &L::onSetSubscriptionsInfo, hqFlag, id, subId.c_str(), canStream, lossless, s);
              }, status_codes::Unauthorized, "SetSubscriptionsInfo FAILED", ""); } },
        { "addToLibrary", [] (Impl& m, RestRequest& r) {
              // The answer is taken from the slot that the download location commands also use, so
              // the listener's result for this command has to be stored there.
              commandSlot (m, r, ReplySlot::localDownloadLocation, [&] (int& s) { m.notify (m.libraryListeners, &L::onAddToLibrary, "", s); },
                           true, status_codes::Unauthorized, "handleAddToLibrary FAILED"); } },
        { "deviceWindow", [] (Impl& m, RestRequest& r) {
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onDeviceWindow, s); }, status_codes::Unauthorized,
                              "handleDeviceWindow FAILED"); } },
        { "selectLocalArtworkLocation", [] (Impl& m, RestRequest& r) {
              const auto id = r.get ("id");
              commandSlot (m, r, ReplySlot::localArtworkLocation, [&] (int& s) { m.notify (m.libraryListeners, &L::onSelectLocalArtworkLocation, id.c_str(), s); },
                           true, status_codes::Unauthorized, "handleLocalSelectArtworkLocation FAILED"); } },
        { "getLocalArtworkLocation", [] (Impl& m, RestRequest& r) {
              const auto id = r.get ("id");
              commandSlot (m, r, ReplySlot::localArtworkLocation, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetLocalArtworkLocation, id.c_str(), s); },
                           false, status_codes::Unauthorized, "handleGetLocalArtworkLocation FAILED"); } },
        { "selectLocalDownloadLocation", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::localDownloadLocation, [&] (int& s) { m.notify (m.libraryListeners, &L::onSelectLocalDownloadLocation, s); },
                           false, status_codes::Unauthorized, "SelectLocalDownloadLocation FAILED"); } },
        { "getLocalDownloadLocation", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::localDownloadLocation, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetLocalDownloadLocation, s); },
                           false, status_codes::Unauthorized, "GetLocalDownloadLocation FAILED"); } },
        { "getItemsForSkuId", [] (Impl& m, RestRequest& r) {
              const auto sku = r.required ("sku");
              // The items come from the service, so a silent or unreadable service is reported as
              // such and not as a refusal.
              serviceSlot (m, r, ReplySlot::itemsForSku, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetItemsForSkuId, sku.c_str(), s); },
                           false, "GetItemsForSkuId FAILED"); } },
        { "addDownload", [] (Impl& m, RestRequest& r) {
              const auto sku = r.get ("sku"), url = r.get ("url"), title = r.get ("title"), mediaId = r.get ("mediaId");
              // Adding, starting and resuming a download go through liveConcertCommand, which
              // reports statuses 7 and 8 as service errors. Removing, cancelling and pausing go
              // through whichCommand, where each failure is a 401.
              liveConcertCommand (m, r, [&] (int& s) {
                  m.notify (m.libraryListeners, &L::onAddDownload, sku.c_str(), url.c_str(), title.c_str(), mediaId.c_str(), s);
              }, "AddStashItem FAILED"); } },
        { "removeDownload", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onRemoveDownload, r.required ("sku"), "RemoveStashItem FAILED"); } },
        { "startDownload", [] (Impl& m, RestRequest& r) {
              const auto sku = r.required ("sku");
              liveConcertCommand (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onStartDownload, sku.c_str(), s); }, "StartDownload FAILED"); } },
        { "cancelDownload", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onCancelDownload, r.required ("sku"), "CancelDownload FAILED"); } },
        { "pauseDownload", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onPauseDownload, r.required ("sku"), "PauseDownload FAILED"); } },
        { "resumeDownload", [] (Impl& m, RestRequest& r) {
              const auto sku = r.required ("sku");
              liveConcertCommand (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onResumeDownload, sku.c_str(), s); }, "ResumeDownload FAILED"); } },
        { "getDownloadStatus", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::downloadStatus, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetDownloadStatus, "", s); },
                           false, status_codes::Unauthorized, "GetDownloadStatus FAILED"); } },
        { "scan", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onScan, r.get ("which", "itunes"), "ScanLocalAudioFiles FAILED"); } },
        { "scanLocalAudioFiles", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onScan, "local", "ScanLocalAudioFiles FAILED"); } },
        { "scanCancel", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onScanCancel, r.get ("which", "local"), "scanCancel", "CANCELLED"); } },
        { "clearLocalCache", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onClearCache, r.get ("which", "local"), "clearLocalCache FAILED"); } },
        { "clearCache", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onClearCache, r.get ("which", "local"), "clearLocalCache FAILED"); } },
        { "getLocalLibrary", getLibrary },
        { "getLibrary", getLibrary },
        { "inputmode", [] (Impl& m, RestRequest& r) {
              // The listener takes "enabled" first and "source" second, the reverse of the order
              // read here. Both are plain texts, so the compiler would not notice a swap.
              const auto source = r.required ("source"), enabled = r.required ("enabled");
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onSetInputMode, enabled.c_str(), source.c_str(), s); },
                              status_codes::Unauthorized, "Set Input Mode FAILED"); } },
        { "setPlayState", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onSetPlayState, r.required ("state"), "SetPlayState FAILED"); } },
        { "getPlayState", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::playState, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetPlayState, s); },
                           true, status_codes::Unauthorized, "GetPlayState FAILED"); } },
        { "setPlaybackItem", [] (Impl& m, RestRequest& r) {
              // The item and the play switch are required, while the sort order and the parent may
              // be left out. All five are handed on as text for the listener to interpret.
              const auto uuid = r.required ("uuid"), play = r.required ("play");
              const auto sortBy = r.get ("sortBy"), reverseSort = r.get ("reverseSort"), parent = r.get ("parentuuid");
              commandMessage (m, r, [&] (int& s) {
                  m.notify (m.libraryListeners, &L::onSetPlaybackItem, uuid.c_str(), play.c_str(), sortBy.c_str(), reverseSort.c_str(), parent.c_str(), s);
              }, status_codes::Unauthorized, "SetPlaybackItem FAILED"); } },
        { "showTrackFile", [] (Impl& m, RestRequest& r) { whichCommand (m, r, &L::onShowTrackFile, r.required ("uuid"), "ShowTrackFile FAILED"); } },
        { "getAvailableYearsForArtist", [] (Impl& m, RestRequest& r) {
              const auto uuid = r.required ("uuid");
              commandSlot (m, r, ReplySlot::availableYears, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetAvailableYearsForArtist, uuid.c_str(), s); },
                           true, status_codes::Unauthorized, "GetAvailableYearsForArtist FAILED"); } },
        { "getNowPlaying", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::nowPlaying, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetNowPlaying, s); },
                           true, status_codes::Unauthorized, "GetNowPlaying FAILED"); } },
        { "setHistory", [] (Impl& m, RestRequest& r) {
              std::string history;
              // Flattens the whole query into one text, with a comma after each pair, the last one
              // included: a=1 and b=2 become "a=1,b=2,". Names and values are neither checked nor
              // escaped, so a comma inside a value looks like a separator.
              for (const auto& entry : r.query)
                  history += entry.first + "=" + entry.second + ",";
              whichCommand (m, r, &L::onSetHistory, history, "handleSetHistory FAILED"); } },
        { "getHistory", [] (Impl& m, RestRequest& r) {
              commandSlot (m, r, ReplySlot::history, [&] (int& s) { m.notify (m.libraryListeners, &L::onGetHistory, s); },
                           true, status_codes::Unauthorized, "handleGetHistory FAILED"); } },
        { "createPlaylist", [] (Impl& m, RestRequest& r) {
              // The name is checked for presence first and decoded afterwards. The reply comes
              // from the playlistInfo slot, the one the playlistInfo route also answers from.
              const auto name = RestRequest::decode (r.required ("name"));
              commandSlot (m, r, ReplySlot::playlistInfo, [&] (int& s) { m.notify (m.libraryListeners, &L::onCreatePlaylist, name.c_str(), s); },
                           true, status_codes::Unauthorized, "handleCreatePlaylist FAILED"); } },
        { "deletePlaylist", deletePlaylist },
        { "deleteItem", [] (Impl& m, RestRequest& r) {
              const auto uuid = r.required ("uuid"), id = r.required ("id"), remove = r.required ("removeFromComputer");
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onDeleteItem, uuid.c_str(), id.c_str(), remove.c_str(), s); },
                              status_codes::Unauthorized, "handleDeleteItem FAILED"); } },
        { "addItemToPlaylist", [] (Impl& m, RestRequest& r) {
              const auto list = r.required ("playlistUuid"), item = r.required ("itemUuid");
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onAddItemToPlaylist, list.c_str(), item.c_str(), s); },
                              status_codes::Unauthorized, "handleAddItemToPlaylist FAILED"); } },
        { "removeItemFromPlaylist", [] (Impl& m, RestRequest& r) {
              const auto list = r.required ("playlistUuid"), item = r.required ("itemUuid");
              // A refusal says whether the player (no such list or track) or
              // the streaming service (refused or did not answer) turned it down.
              const auto status = statusOf ([&] (int& s) { m.notify (m.libraryListeners, &L::onRemoveItemFromPlaylist, list.c_str(), item.c_str(), "false", s); });
              // The header is chosen from the status before the reply is made. Status 4 gives
              // "service" and each other failure gives "player"; on success no header is added.
              if (status == kServiceUnanswered)
                  r.replyHeaders.emplace_back ("X-Refused-By", "service");
              else if (status != 0)
                  r.replyHeaders.emplace_back ("X-Refused-By", "player");
              // The listener has already run above, so this call only hands its status on. Passing
              // the real call here would remove a second entry from the playlist. Unlike
              // deletePlaylist, status -2 is a 401 here as well.
              commandMessage (m, r, [&] (int& s) { s = status; }, status_codes::Unauthorized, "handleRemoveItemFromPlaylist FAILED"); } },
        { "moveItemInPlaylist", [] (Impl& m, RestRequest& r) {
              // The target position is passed on as text without being checked for a number or a
              // range here.
              const auto list = r.required ("playlistUuid"), item = r.required ("itemUuid"), position = r.required ("toPosition");
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onMoveItemInPlaylist, list.c_str(), item.c_str(), position.c_str(), s); },
                              status_codes::Unauthorized, "handleMoveItemInPlaylist FAILED"); } },
        { "search", [] (Impl& m, RestRequest& r) { search (m, r, &L::onSearchLocal); } },
        { "searchTidal", [] (Impl& m, RestRequest& r) { search (m, r, &L::onSearchTidal); } },
        { "searchQobuz", [] (Impl& m, RestRequest& r) { search (m, r, &L::onSearchQobuz); } },
        { "getEQPresetList", [] (Impl& m, RestRequest& r) {
              // The preset list and the current preset share the equalizerPreset slot, which works
              // because each request sets up its own capture before its call.
              presetGet (m, r, m.equalizerListeners, &IOrvaneEqualizerServiceListener::getPresetListJson, ReplySlot::equalizerPreset, "handleGetEQPresetList FAILED"); } },
        { "getEQ", [] (Impl& m, RestRequest& r) {
              presetGet (m, r, m.equalizerListeners, &IOrvaneEqualizerServiceListener::getPresetJson, ReplySlot::equalizerPreset, "handleGetEQPreset FAILED"); } },
        { "setEQ", [] (Impl& m, RestRequest& r) { presetSet (m, r, m.equalizerListeners, "SetEQPreset FAILED"); } },
        { "getHPPresetList", [] (Impl& m, RestRequest& r) {
              presetGet (m, r, m.hpListeners, &IOrvaneHPServiceListener::getPresetListJson, ReplySlot::headphonePreset, "handleGetHPPresetList FAILED"); } },
        { "getHP", [] (Impl& m, RestRequest& r) {
              presetGet (m, r, m.hpListeners, &IOrvaneHPServiceListener::getPresetJson, ReplySlot::headphonePreset, "handleGetHPPreset FAILED"); } },
        { "setHP", [] (Impl& m, RestRequest& r) { presetSet (m, r, m.hpListeners, "handleSetHPPreset FAILED"); } },
        { "navigation", [] (Impl& m, RestRequest& r) {
              // The text is decoded and optional, and a failure is a 400, not the 401 that most
              // listener commands here give.
              const auto which = RestRequest::decode (r.get ("which"));
              commandMessage (m, r, [&] (int& s) { m.notify (m.libraryListeners, &L::onNavigation, which.c_str(), s); },
                              status_codes::BadRequest, "Navigation FAILED"); } },
        { "getZPHPresetList", [] (Impl& m, RestRequest& r) {
              presetGet (m, r, m.zphListeners, &IOrvaneZPHServiceListener::getPresetListJson, ReplySlot::zphPreset, "handleGetZPHPresetList FAILED"); } },
        { "getZPH", [] (Impl& m, RestRequest& r) {
              presetGet (m, r, m.zphListeners, &IOrvaneZPHServiceListener::getPresetJson, ReplySlot::zphPreset, "handleGetZPHPreset FAILED"); } },
        { "setZPH", [] (Impl& m, RestRequest& r) { presetSet (m, r, m.zphListeners, "handleSetZPHPreset FAILED"); } },
        { "getWKPresetList", [] (Impl& m, RestRequest& r) {
              // These two commands take their answers from the headphonePreset slot, just as the
              // HP commands do, although they call a different listener list.
              presetGet (m, r, m.wkListeners, &IOrvaneWKServiceListener::getPresetListJson, ReplySlot::headphonePreset, "handleGetWKPresetList FAILED"); } },
        { "getWK", [] (Impl& m, RestRequest& r) {
              presetGet (m, r, m.wkListeners, &IOrvaneWKServiceListener::getPresetJson, ReplySlot::headphonePreset, "handleGetWKPreset FAILED"); } },
        { "setWK", [] (Impl& m, RestRequest& r) { presetSet (m, r, m.wkListeners, "handleSetWKPreset FAILED"); } },
        { "log", [] (Impl&, RestRequest& r) { r.get ("message"); } },
        { "qobuz", qobuz },
        { "debug", [] (Impl&, RestRequest&) {} },
    };
    return table;
}

#undef ORVANE_TEXT

// Words that name the same command as another.
const std::map<std::string, std::string>& aliases()
{
    // Looked up by the exact word, so case counts. Each target must be a word of the command
    // table, and it is not looked up again here, so an alias of an alias would find nothing.
    static const std::map<std::string, std::string> table {
        { "inputMode", "inputmode" }, { "addItemToList", "addItemToPlaylist" }, { "removeItemFromList", "removeItemFromPlaylist" },
        { "getEq", "getEQ" }, { "setEq", "setEQ" }, { "getHp", "getHP" }, { "setHp", "setHP" }
    };
    return table;
}

// Tells which table words runRoute may match without regard to case. It is asked about the table's
// word, not the client's, so the words are listed in lower case.
bool matchesAnyCase (const std::string& word)
{
    return word == "playerping" || word == "playerheartbeat" || word == "playerplay" || word == "playerpause" || word == "playersetitem";
}

// Changes only the letters A to Z and leaves other bytes as they are, independent of the locale:
// "PlayerPing" becomes "playerping". The text is taken by value, so the caller's word is
// untouched.
std::string lowerAsciiWord (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return text;
}
} // namespace

//==============================================================================

bool Impl::runRoute (RestRequest& r, const std::string& word)
{
    // The path routes are tried before the command table, so a command given one of these words
    // would not be reached. They return true whatever the handler did, so true means the word was
    // known, not that a reply was made.
    if (word == "zph" || word == "wk" || word == "vyke" || word == "equalizer")
        routeProcessor (r, word);
    else if (word == "playback")
        routePlayback (r);
    else if (word == "persist")
        routePersist (r);
    else if (word == "library")
        routeLibrary (r);
    else if (word == "settings")
        routeSettings (r);
    else
    {
        auto name = word;
        if (const auto alias = aliases().find (word); alias != aliases().end())
            name = alias->second;
        // Lowered from the word as it was sent and not from the alias target, because it serves
        // only the player commands, which have no aliases.
        const auto lower = lowerAsciiWord (word);

        // For example "getEq" becomes "getEQ" through the alias and matches exactly, and
        // "PlayerPing" matches through its lowered form. "PING" matches nothing, as "ping" is not
        // among the words accepted in any case, and the result is false.
        for (const auto& command : commands())
            if (name == command.word || (matchesAnyCase (command.word) && lower == command.word))
            {
                command.run (*this, r);
                return true;
            }
        return false;
    }
    return true;
}

// Picks the listener list, and the list's type then picks the version of processorRoute. The last
// branch needs no test because runRoute passes only four words, and the remaining one is
// "equalizer".
void Impl::routeProcessor (RestRequest& r, const std::string& word)
{
    if (word == "zph")
        processorRoute (*this, r, zphListeners);
    else if (word == "wk")
        processorRoute (*this, r, wkListeners);
    else if (word == "vyke")
        processorRoute (*this, r, hpListeners);
    else
        processorRoute (*this, r, equalizerListeners);
}

void Impl::routePlayback (RestRequest& r)
{
    using P = IOrvanePlaybackServiceListener;
    if (r.has ("volume"))
    {
        int volume = r.integer ("volume");
        notify (playbackListeners, &P::setVolume, volume);
        replyMessage (r, "SUCCESS");
    }
    if (r.has ("mute"))
    {
        bool mute = r.flag ("mute");
        notify (playbackListeners, &P::setMute, mute);
        replyMessage (r, "SUCCESS");
    }
    // A request made of the route word alone ends here. The check is needed because segments[1] is
    // indexed directly below.
    if (r.segments.size() < 2)
        return;

    // The reads answer with the playback section, holding what their own
    // listener call stored even when a status poll emptied the section meanwhile.
    const auto replySection = [&] (void (P::*read)()) {
        // The section capture must stand before the read is sent, since the listener's answer is
        // stored during that call and taken right after it.
        SectionCapture playback (*this, StatusDocument::playback);
        notify (playbackListeners, read);
        replyJson (r, playback.take(), false);
    };

    const auto& sub = r.segments[1];
    if (sub == "play" || sub == "pause")
    {
        const auto itemId = r.required ("itemid");
        PlayItemRequest request;
        request.pause = sub == "pause" ? 1 : 0;
        // Only "play" reads the item number; for "pause" it is set to 0 and the request need not
        // carry one. The item id is required for both.
        request.item = sub == "play" ? r.integer ("item") : 0;
        // The request holds a pointer into the local string, valid only until this block ends. A
        // listener that needs the id later has to make its own copy.
        request.itemId = itemId.c_str();
        notify (playbackListeners, &P::playItem, request);
        replyMessage (r, "SUCCESS");
    }
    else if (sub == "getvolume") replySection (&P::requestVolume);
    else if (sub == "getmute") replySection (&P::requestMute);
    else if (sub == "getplayerstate") replySection (&P::requestPlayerState);
    else if (sub == "getmode") replySection (&P::requestMode);
    else if (sub == "next") { notify (playbackListeners, &P::next); replyMessage (r, "SUCCESS"); }
    else if (sub == "previous") { notify (playbackListeners, &P::previous); replyMessage (r, "SUCCESS"); }
    else if (sub == "mode")
    {
        int mode = r.integer ("mode");
        notify (playbackListeners, &P::setMode, mode);
        replyMessage (r, "SUCCESS");
    }
    else if (sub == "move")
    {
        const auto trackId = r.get ("trackid");
        int position = r.integer ("position");
        notify (playbackListeners, &P::moveTrack, trackId.c_str(), position);
        replyMessage (r, "SUCCESS");
    }
}

// One route both writes and reads: with "value" in the query the key is set, without it the key is
// read. The shared persist object is touched only under statusMutex, and both replies are made
// after the lock is released.
void Impl::routePersist (RestRequest& r)
{
    const auto key = r.required ("key");
    if (r.has ("value"))
    {
        {
            const std::lock_guard<std::mutex> lock (statusMutex);
            // Whatever is not an object yet, such as a null value, is replaced by an empty object
            // first, so that the key can be set on it.
            if (! persist.is_object())
                persist = value::object();
            // Stored as a JSON string whatever it looks like: value=5 is kept, and later read
            // back, as "5". An earlier value under the same key is overwritten.
            persist[key] = value::string (r.get ("value"));
        }
        replyMessage (r, "SUCCESS");
        return;
    }

    auto body = value::object();
    {
        const std::lock_guard<std::mutex> lock (statusMutex);
        if (! persist.is_object())
            persist = value::object();
        // Indexing a changeable JSON object adds a missing key with a null value, so even this
        // read can alter persist and needs the lock. A key that was never written reads as null.
        body["value"] = persist[key];
    }
    replyJson (r, body, false);
}

// The names are tested one after another and each match returns, so the code after the last test
// serves whatever is left. Some branches answer through libraryResult or a helper, while others
// only notify the listeners and make no reply here.
void Impl::routeLibrary (RestRequest& r)
{
    const auto& sub = r.segment (1);
    const bool tokenPresent = r.has ("token");
    // The third path segment turns a read into a deletion: library/track/delete?id=7 calls the
    // delete operation, and library/track?id=7 asks for the track. Only the branches that look at
    // this flag can delete through it.
    const bool deleting = r.segments.size() >= 3 && r.segments[2] == "delete";
    // A lambda and not a value, so that the id is demanded only in the branches that use it.
    // Reading it up front would also demand one from requests such as search or playnext.
    const auto id = [&] { return r.required ("id"); };

    // Each request answered from the "library" section takes what its own
    // listener call stored there, so several run at once and one request's
    // items never reach another.
    const auto libraryResult = [&] (const std::function<void()>& call) {
        ReplyCapture capture (*this, ReplySlot::librarySection);
        SectionCapture library (*this, StatusDocument::library);
        // The call runs while both captures are alive, and the reply is built from them before
        // they go out of scope. Moving the call out of this span would lose its result.
        call();
        replyLibraryResult (r, tokenPresent, library);
    };

    if (sub == "trackv2" || sub == "albumv2")
        return itemV2 (*this, r);
    if (sub == "track")
    {
        const auto itemId = id();
        return libraryResult ([&] { notify (libraryListeners, deleting ? &L::onDeleteTrackRequested : &L::onTrackRequested, itemId.c_str()); });
    }
    if (sub == "artwork")
    {
        const auto itemId = id();
        return notify (libraryListeners, &L::onArtworkRequested, itemId.c_str());
    }
    if (sub == "search")
    {
        const auto param = RestRequest::decode (r.get ("param"));
        return libraryResult ([&] { notify (libraryListeners, &L::onSearchRequested, param.c_str()); });
    }
    if (sub == "playnext")
        return notify (libraryListeners, &L::onPlayNextRequested);
    if (sub == "genres")
    {
        if (! r.has ("id"))
            return libraryResult ([&] { notify (libraryListeners, &L::onGenresRequested); });
        int index = r.has ("index") ? r.integer ("index") : 0;
        // Without a count the largest 32-bit int is passed, which in effect means no limit. A
        // listener that adds index and count must allow for overflow: 1 + 2147483647 no longer
        // fits an int.
        int count = r.has ("count") ? r.integer ("count") : 2147483647;
        const auto itemId = id();
        return libraryResult ([&] { notify (libraryListeners, &L::onGenreRequested, index, count, itemId.c_str()); });
    }
    if (sub == "playlist")
    {
        // Exactly three segments mean a change to the playlists, create or delete, and this branch
        // returns without a reply of its own. With two segments the request is a read, of one
        // playlist if an id is given and of the list otherwise.
        if (r.segments.size() == 3)
        {
            if (r.segments[2] == "delete")
            {
                const auto itemId = id();
                notify (libraryListeners, &L::onDeletePlaylistRequested, itemId.c_str());
            }
            else if (r.segments[2] == "create")
            {
                const auto name = RestRequest::decode (r.required ("name"));
                notify (libraryListeners, &L::onCreatePlaylistRequested, name.c_str());
            }
            return;
        }
        if (r.has ("id"))
        {
            const auto itemId = id();
            // The captures are set up by hand because this reply has its own shape: the section is
            // placed under a "library" member and not passed to replyLibraryResult.
            ReplyCapture capture (*this, ReplySlot::librarySection);
            SectionCapture library (*this, StatusDocument::library);
            notify (libraryListeners, &L::onPlaylistRequested, itemId.c_str());
            auto body = value::object();
            body["library"] = library.take (true);
            return reply (r, status_codes::OK, &body, false);
        }
        int index = r.integer ("index"), count = r.integer ("count"), source = r.integer ("source");
        return libraryResult ([&] { notify (libraryListeners, &L::onPlaylistsRequested, index, count, source); });
    }
    if (sub == "mood")
    {
        if (! r.has ("id"))
            return libraryResult ([&] { notify (libraryListeners, &L::onMoodsRequested); });
        const auto itemId = id();
        return libraryResult ([&] { notify (libraryListeners, &L::onMoodRequested, itemId.c_str()); });
    }
    if (sub == "album" || sub == "artist")
    {
        const auto itemId = id();
        // Without a token the request is answered directly with the item's content. With one, the
        // listener is only notified and no reply is made here, and it is only in this form that
        // the "delete" segment has an effect.
        if (! tokenPresent)
            return sub == "album" ? itemV2 (*this, r) : artistV2 (*this, r);
        if (sub == "album")
            return notify (libraryListeners, deleting ? &L::onDeleteAlbumRequested : &L::onAlbumRequested, itemId.c_str());
        return notify (libraryListeners, deleting ? &L::onDeleteArtistRequested : &L::onArtistRequested, itemId.c_str());
    }
    if (sub == "artistv2")
        return artistV2 (*this, r);
    if (sub == "addtomymusic")
    {
        const int type = r.integer ("type");
        const auto itemId = id();
        // The type number is the index into this table, so the order of the entries is part of the
        // interface: type=2 calls onAddToMyMusicType2.
        static void (L::*const operations[]) (const char*) = { &L::onAddToMyMusicType0, &L::onAddToMyMusicType1,
                                                               &L::onAddToMyMusicType2, &L::onAddToMyMusicType3 };
        // Guards the table index. A type of -1 or 4 calls no listener instead of reading outside
        // the array.
        if (type >= 0 && type <= 3)
            notify (libraryListeners, operations[type], itemId.c_str());
        return;
    }
    if (sub == "addtoplaylist")
    {
        const auto itemId = id(), playlistId = r.required ("playlistid");
        return notify (libraryListeners, &L::onAddToPlaylistRequested, itemId.c_str(), playlistId.c_str());
    }
    if (sub == "artistInfo")
        return infoCommand (*this, r, ReplySlot::artistInfo, &L::onGetArtistInfo);
    if (sub == "albumInfo")
        return infoCommand (*this, r, ReplySlot::albumInfo, &L::onGetAlbumInfo);
    if (sub == "playlistInfo")
        return playlistInfo (*this, r);
    if (sub == "setPlaylistInfo")
        return setPlaylistInfoCommand (*this, r);

    // All three numbers are read before the name is tested, so they are asked for even when the
    // name is none of the three below. In that case no listener is called, and the reply is made
    // from whatever the captures hold.
    int index = r.integer ("index"), count = r.integer ("count"), source = r.integer ("source");
    libraryResult ([&] {
        if (sub == "tracks")
            notify (libraryListeners, &L::onTracksRequested, index, count, source);
        else if (sub == "artists")
            notify (libraryListeners, &L::onArtistsRequested, index, count, source);
        else if (sub == "albums")
            notify (libraryListeners, &L::onAlbumsRequested, index, count, source);
    });
}

// Both branches work alike: without the deciding parameter the listeners are asked for the current
// state, with it they are told to change it. No reply is made in this route itself.
void Impl::routeSettings (RestRequest& r)
{
    using S = IOrvaneSettingsServiceListener;
    const auto& sub = r.segment (1);
    if (sub == "output")
    {
        if (! r.has ("name"))
            notify (settingsListeners, &S::requestOutputDevices);
        else
        {
            const auto name = RestRequest::decode (r.get ("name"));
            notify (settingsListeners, &S::setOutputDevice, name.c_str());
        }
    }
    else if (sub == "values")
    {
        if (! r.has ("mqa"))
            notify (settingsListeners, &S::requestValues);
        else
        {
            // "mqa" alone decides that this is a change, and the three switches are then read and
            // set together. Only 1 counts as on: mqa=1, upsample=0, dsp=2 gives true, false,
            // false.
            bool mqa = r.integer ("mqa") == 1, upsample = r.integer ("upsample") == 1, dsp = r.integer ("dsp") == 1;
            notify (settingsListeners, &S::setValues, mqa, upsample, dsp);
        }
    }
}
