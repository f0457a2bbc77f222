// The REST server: lifecycle, the front door of every request (access checks,
// static files, dispatch), replies, sessions and the status long poll.
#include "remote/OrvaneRestServiceImpl.h"

#include "remote/BonjourNotifier.h"
#include "platform/HttpThreadPool.h"

#include <cpprest/filestream.h>
#include <cpprest/producerconsumerstream.h>
#include <zlib.h>

#include <malloc.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

using namespace OrvaneRest;
using web::http::http_request;
using web::http::http_response;
using web::http::methods;
using web::http::status_codes;
using web::json::value;

namespace
{
constexpr const char* kVersion = "0.4.81";
// How many delivered documents a poll that waited meanwhile can still be given.
constexpr size_t kRecentDeliveries = 16;

// Copies the sections' members of `newer` over those of `into` (a section that
// is null in `newer` leaves `into`'s as it is).
void mergeStatusDocument (value& into, const value& newer)
{
    for (const auto& [name, section] : newer.as_object())
    {
        if (! into.has_field (name) || ! into.at (name).is_object() || ! section.is_object())
        {
            if (! into.has_field (name) || ! section.is_null())
                into[name] = section;
            continue;
        }

        for (const auto& [key, member] : section.as_object())
        {
            auto& kept = into[name][key];
            auto taken = member;

            if (name == StatusDocument::nameOf (StatusDocument::playback) && key == "playbackstate")
                StatusDocument::keepStopReason (kept, taken);

            kept = std::move (taken);
        }
    }
}
constexpr size_t kMaxUriLength = 16384;
constexpr size_t kMaxHeaderBytes = 65536;
constexpr size_t kMaxPostBody = 4 * 1024 * 1024;
constexpr int kMaxJsonDepth = 64;
// An answer of this size or more (a long list with its pictures) has its memory
// handed back to the system once it has gone out.
constexpr size_t kLargeAnswerBytes = 1024 * 1024;

std::mutex g_logMutex;

void logLine (const std::string& line)
{
    const std::lock_guard<std::mutex> lock (g_logMutex);
    std::cout << line << std::endl;
}

// The HTTP library's pool is sized when a server first needs it (it starts, or
// a test hands it a request), not while the program is loaded: a program that
// never serves starts none of its threads. The shared server is stopped at exit
// before the pool ends (a handler registered after the pool's start runs before
// the pool's end), as an answer still being written needs the pool.
void prepareThreadPool()
{
    static std::once_flag once;
    std::call_once (once, [] {
        HttpThreadPool::prepare();
        // The library fills its table of reason phrases on the first reply, behind
        // a one-time guard whose fast path the thread sanitizer cannot follow into
        // the library; a reply to a request of no connection fills it here, before
        // any request is served, so that later replies only read it.
        http_request().reply (status_codes::OK).wait();
        std::atexit ([] { OrvaneRestService::getSharedInstance()->stop(); });
    });
}

// Listening sockets are inherited by child processes (the web view's helper):
// ours is marked close-on-exec so that a child never keeps the port. Replies go
// out without waiting for the client's acknowledgement of the previous packet
// (accepted sockets inherit the option), or a reply written in two parts stalls
// a kept-alive connection.
void prepareListeningSocket (int port)
{
    DIR* fds = ::opendir ("/proc/self/fd");
    if (fds == nullptr)
        return;

    while (auto* entry = ::readdir (fds))
    {
        const int fd = std::atoi (entry->d_name);
        if (fd <= 2 || fd == ::dirfd (fds))
            continue;

        sockaddr_storage address {};
        socklen_t length = sizeof (address);
        if (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            continue;

        int localPort = -1;
        if (address.ss_family == AF_INET)
            localPort = ntohs (reinterpret_cast<sockaddr_in*> (&address)->sin_port);
        else if (address.ss_family == AF_INET6)
            localPort = ntohs (reinterpret_cast<sockaddr_in6*> (&address)->sin6_port);

        if (localPort == port)
        {
            ::fcntl (fd, F_SETFD, ::fcntl (fd, F_GETFD) | FD_CLOEXEC);
            const int yes = 1;
            ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));
        }
    }
    ::closedir (fds);
}

// Refuses JSON nested deeper than the parser can take safely.
bool isNestingShallow (const std::string& text)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > kMaxJsonDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

// Reply-completion tasks attached by `observe` that have not run yet. They run
// on the HTTP library's thread pool, which is torn down at exit without running
// what is still queued (they would be lost with what they hold), so a stopping
// server lets them run first; the shared server is stopped at exit while the pool
// still runs (prepareThreadPool).
std::atomic<int> g_observersQueued { 0 };

void observe (pplx::task<void> task)
{
    ++g_observersQueued;

    try
    {
        task.then ([] (pplx::task<void> done) {
            try
            {
                done.get();
            }
            catch (...)
            {
                // The client went away; nothing to do.
            }

            --g_observersQueued;
        });
    }
    catch (...)
    {
        --g_observersQueued;
        throw;
    }
}

// A body the server does not take (on a request that takes none, or too large).
// The connection gate refuses these before they reach the listener; this answers
// a local client that talks to the listener directly.
void refuseBody (web::http::http_request request, web::http::status_code code)
{
    web::http::http_response response (code);
    response.headers().add ("Connection", "close");
    observe (request.reply (response));
}

// True when the request carries a body: a length above zero or a chunked one.
bool hasBody (const web::http::http_request& request)
{
    return request.headers().content_length() > 0 || request.headers().has ("Transfer-Encoding");
}

// Requests run on many pool threads, each allocating from an arena of its own:
// the memory of a large answer, freed, stays with the arena of the thread that
// built it, and with a hundred threads each arena in time keeps as much as the
// largest answer it ever built. It is handed back once the answer has gone.
void releaseMemoryAfter (const pplx::task<void>& sent)
{
    observe (sent.then ([] (pplx::task<void> done) {
        try
        {
            done.get();
        }
        catch (...)
        {
            // The client went away: the answer is gone all the same.
        }
#ifdef __GLIBC__
        malloc_trim (0);
#endif
    }));
}

// The body of a large answer. A connection that stays open keeps the last
// answer it sent until its next request: this body gives its memory back as it
// is sent, piece by piece.
concurrency::streams::istream drainingBody (const std::string& text)
{
    constexpr size_t kPiece = 256 * 1024;
    concurrency::streams::producer_consumer_buffer<uint8_t> buffer (kPiece);
    const auto* bytes = reinterpret_cast<const uint8_t*> (text.data());
    for (size_t at = 0; at < text.size(); at += kPiece)
        buffer.putn_nocopy (bytes + at, std::min (kPiece, text.size() - at)).wait();
    buffer.close (std::ios_base::out).wait();
    return buffer.create_istream();
}

void waitForQueuedObservers()
{
    for (int i = 0; i < 200 && g_observersQueued.load() > 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

const char* mimeTypeOf (const std::string& decodedPath)
{
    static const std::map<std::string, const char*> types {
        { "html", "text/html" },      { "htm", "text/html" },      { "js", "application/javascript" },
        { "mjs", "application/javascript" }, { "css", "text/css" }, { "png", "image/png" },
        { "jpg", "image/jpeg" },      { "jpeg", "image/jpeg" },    { "gif", "image/gif" },
        { "svg", "image/svg+xml" },   { "ico", "image/x-icon" },   { "webp", "image/webp" },
        { "json", "application/json" }, { "txt", "text/plain" },   { "woff", "font/woff" },
        { "woff2", "font/woff2" },    { "ttf", "font/ttf" },       { "mp3", "audio/mpeg" },
        { "flac", "audio/flac" },     { "wav", "audio/wav" },      { "map", "application/json" }
    };
    const auto dot = decodedPath.rfind ('.');
    if (dot == std::string::npos)
        return "text/html";
    const auto found = types.find (decodedPath.substr (dot + 1));
    return found != types.end() ? found->second : "text/html";
}

bool leavesFolder (const std::string& decodedPath)
{
    size_t start = 0;
    while (start <= decodedPath.size())
    {
        const auto end = std::min (decodedPath.find ('/', start), decodedPath.size());
        if (decodedPath.compare (start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

// The number of UTF-16 units of UTF-8 text.
size_t utf16Length (const std::string& utf8)
{
    size_t units = 0;
    for (const unsigned char c : utf8)
        units += ((c & 0xC0) != 0x80 ? 1 : 0) + (c >= 0xF0 ? 1 : 0);
    return units;
}
} // namespace

//==============================================================================
// Request context

RestRequest::RestRequest (http_request r) : request (std::move (r))
{
    web::uri relative;
    try
    {
        relative = request.relative_uri();
    }
    catch (const std::exception&)
    {
        // A target the library accepted but cannot make relative, such as an
        // absolute address whose path begins with a segment holding ':'.
        throw BadRequest ("Invalid request target");
    }
    segments = web::uri::split_path (relative.path());
    query = web::uri::split_query (relative.query());
    decodedPath = decode (relative.path());
}

std::string RestRequest::get (const std::string& name, const std::string& fallback) const
{
    const auto found = query.find (name);
    return found != query.end() ? found->second : fallback;
}

std::string RestRequest::required (const std::string& name) const
{
    const auto found = query.find (name);
    if (found == query.end())
        throw BadRequest ("Missing parameter: " + name);
    return found->second;
}

std::string RestRequest::decode (const std::string& raw)
{
    try
    {
        return web::uri::decode (raw);
    }
    catch (const std::exception&)
    {
        throw BadRequest ("Invalid percent-encoding");
    }
}

int RestRequest::parseInteger (const std::string& text, const std::string& name)
{
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol (text.c_str(), &end, 10);
    if (end == text.c_str())
        throw BadRequest ("Not a number: " + name);
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        throw BadRequest ("Out of range: " + name);
    return static_cast<int> (parsed);
}

int RestRequest::integer (const std::string& name) const
{
    return parseInteger (required (name), name);
}

bool RestRequest::flag (const std::string& name) const
{
    const auto text = get (name);
    return text == "true" || text == "1";
}

const std::string& RestRequest::segment (size_t index) const
{
    if (index >= segments.size())
        throw BadRequest ("Missing path segment");
    return segments[index];
}

std::string RestRequest::header (const std::string& name) const
{
    std::string text;
    request.headers().match (name, text);
    return text;
}

//==============================================================================
// Reply capture

ReplyCapture::ReplyCapture (OrvaneRestService::Impl& impl, ReplySlot slot)
    : m_impl (impl),
      m_slot (impl.slots[(size_t) slot]),
      m_dataMutex (impl.mutexOf (slot))
{
    m_state.thread = std::this_thread::get_id();
    const std::lock_guard<std::mutex> lock (m_dataMutex);
    m_slot.captures.push_back (&m_state);
}

ReplyCapture::~ReplyCapture()
{
    const std::lock_guard<std::mutex> lock (m_dataMutex);
    auto& captures = m_slot.captures;
    captures.erase (std::remove (captures.begin(), captures.end(), &m_state), captures.end());
}

value ReplyCapture::take()
{
    const std::lock_guard<std::mutex> lock (m_dataMutex);
    return m_state.hasPending ? m_state.pending : m_slot.stored;
}

std::vector<ReplyCaptureState*> ReplySlotState::capturesOfCaller() const
{
    const auto self = std::this_thread::get_id();
    std::vector<ReplyCaptureState*> own;

    for (auto* capture : captures)
        if (capture->thread == self)
            own.push_back (capture);

    return own.empty() ? captures : own;
}

//==============================================================================
// Section capture

SectionCapture::SectionCapture (OrvaneRestService::Impl& impl, StatusDocument::Section section, bool keepsOwnMembers,
                                bool picturesOnce)
    : m_impl (impl), m_state { section }
{
    m_state.keepsOwnMembers = keepsOwnMembers;
    m_state.picturesOnce = picturesOnce;
    const std::lock_guard<std::mutex> lock (m_impl.statusMutex);
    m_impl.sectionCaptures.push_back (&m_state);
}

SectionCapture::~SectionCapture()
{
    const std::lock_guard<std::mutex> lock (m_impl.statusMutex);
    auto& captures = m_impl.sectionCaptures;
    captures.erase (std::remove (captures.begin(), captures.end(), &m_state), captures.end());
}

value SectionCapture::take (bool thenNull)
{
    const std::lock_guard<std::mutex> lock (m_impl.statusMutex);
    auto& section = m_impl.status[m_state.section];
    auto reply = section;
    if (m_state.members.size() > 0)
    {
        if (! reply.is_object())
            reply = value::object();
        for (const auto& member : m_state.members.as_object())
            reply[member.first] = member.second;
    }
    if (thenNull)
        section = value::null();
    return reply;
}

//==============================================================================
// Construction and lifecycle

OrvaneRestService::Impl::Impl (OrvaneRestService& o, int base, std::shared_ptr<IServiceNotifier> notifier)
    : owner (o), basePort (base), advertiser (std::move (notifier)), port (base)
{
    webRoot = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("bin");
}

OrvaneRestService::OrvaneRestService() : OrvaneRestService (firstPortFromEnvironment(), std::make_shared<BonjourNotifier>()) {}

int OrvaneRestService::firstPortFromEnvironment()
{
    const char* text = std::getenv (kFirstPortVariable);
    if (text == nullptr || *text == '\0')
        return kBasePort;

    char* end = nullptr;
    errno = 0;
    const long port = std::strtol (text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' && port >= 1024 && port <= 65535 - kPortCount + 1)
        return (int) port;

    std::fprintf (stderr, "Orvane: %s=%s is not a port from 1024 to %d; the server tries ports %d to %d.\n",
                  kFirstPortVariable, text, 65535 - kPortCount + 1, kBasePort, kBasePort + kPortCount - 1);
    return kBasePort;
}

OrvaneRestService::OrvaneRestService (int basePort, std::shared_ptr<IServiceNotifier> advertiser)
{
    m_impl = std::make_unique<Impl> (*this, basePort, std::move (advertiser));
    logLine (std::string ("Orvane Remote Service initiated. Version: ") + kVersion);
    if (m_impl->advertiser != nullptr)
        m_impl->advertiser->addListener (this);
}

OrvaneRestService::~OrvaneRestService()
{
    // The coordinator stops the server at quit; a server destroyed while running
    // (tests) must not leave handlers that reach a deleted object.
    stop();
    if (m_impl->advertiser != nullptr)
        m_impl->advertiser->removeListener (this);
}

std::shared_ptr<OrvaneRestService> OrvaneRestService::getSharedInstance()
{
    // Exists before the application object and outlives it.
    static const std::shared_ptr<OrvaneRestService> instance = std::make_shared<OrvaneRestService>();
    return instance;
}

namespace
{
// Created while the program is loaded, as the coordinator expects it.
const auto g_createdAtLoad = OrvaneRestService::getSharedInstance();
} // namespace

bool OrvaneRestService::isRunning() const
{
    const std::lock_guard<std::mutex> lock (m_impl->lifecycleMutex);
    return m_impl->listener != nullptr;
}

int OrvaneRestService::getPort() const
{
    return m_impl->port.load();
}

int OrvaneRestService::getStatusPollsInFlight() const
{
    return m_impl->pollsInFlight->load();
}

void OrvaneRestService::setStatusPollWaitForTests (std::chrono::milliseconds wait)
{
    m_impl->pollWaitMs = (int) wait.count();
}

void OrvaneRestService::setWebRoot (const juce::File& folder)
{
    const std::lock_guard<std::mutex> lock (m_impl->webRootMutex);
    m_impl->webRoot = folder;
}

juce::File OrvaneRestService::getWebRoot() const
{
    const std::lock_guard<std::mutex> lock (m_impl->webRootMutex);
    return m_impl->webRoot;
}

void OrvaneRestService::setPeerAddressForTests (const std::string& address)
{
    const std::lock_guard<std::mutex> lock (m_impl->peerOverrideMutex);
    m_impl->peerOverride = address;
}

void OrvaneRestService::handleRequestForTests (const http_request& request)
{
    prepareThreadPool();
    const auto method = request.method();
    if (method == methods::GET)
        m_impl->handleGet (request);
    else if (method == methods::POST)
        m_impl->handlePost (request);
    else if (method == methods::PUT || method == methods::DEL)
        m_impl->handlePutDelete (request);
    else
        observe (request.reply (status_codes::MethodNotAllowed));
}

void OrvaneRestService::start()
{
    using web::http::experimental::listener::http_listener;
    auto& m = *m_impl;
    const std::lock_guard<std::mutex> lock (m.lifecycleMutex);
    if (m.listener != nullptr)
        return;

    prepareThreadPool();

    {
        const std::lock_guard<std::mutex> statusLock (m.statusMutex);
        m.stopping = false;
    }

    const int base = m.basePort;
    m.startFailure.clear();

    for (m.port = base; m.port < base + kPortCount; ++m.port)
    {
        const int port = m.port;
        logLine ("Try to bind with port:  " + std::to_string (port));

        // Every IPv4 interface reaches the gate, which hands whole requests to the
        // listener on a loopback port of its own.
        const int backendPort = RestConnectionGate::findFreeLoopbackPort();
        if (backendPort == 0 || ! m.gate.open (port, backendPort))
        {
            logLine ("ERROR  unable to bind HTTP listener on port " + std::to_string (port));
            continue;
        }

        auto listener = std::make_shared<http_listener> ("http://127.0.0.1:" + std::to_string (backendPort) + "/");
        listener->support (methods::GET, [this] (http_request r) { m_impl->handleGet (std::move (r)); });
        listener->support (methods::POST, [this] (http_request r) { m_impl->handlePost (std::move (r)); });
        listener->support (methods::PUT, [this] (http_request r) { m_impl->handlePutDelete (std::move (r)); });
        listener->support (methods::DEL, [this] (http_request r) { m_impl->handlePutDelete (std::move (r)); });
        m.listener = listener;

        try
        {
            listener->open()
                .then ([this, port, backendPort] {
                    prepareListeningSocket (backendPort);
                    m_impl->accessPolicy.setPort (port);
                    const int result = m_impl->advertiser != nullptr ? m_impl->advertiser->publish (port) : 0;
                    // A failed publication is said once, in words, and not as a publication.
                    if (result == 0)
                        logLine ("Service published on port" + std::to_string (port) + " with status 0");
                    else
                        logLine (BonjourNotifier::describeFailure (result));
                })
                .wait();
            return;
        }
        catch (const web::http::http_exception& e)
        {
            logLine (std::string ("ERROR http_exception unable to bind HTTP listener") + e.what());
        }
        catch (const std::exception& e)
        {
            logLine (std::string ("ERROR std::exception unable to bind HTTP listener") + e.what());
        }
        catch (...)
        {
            logLine ("ERROR  unable to bind HTTP listener");
        }
        m.listener.reset();
        m.gate.close();
    }

    // Nothing listens: the window cannot show the interface and no phone can
    // connect. The user is told which ports were tried and what to do.
    m.startFailure = "Orvane Vell's server could not start: ports " + std::to_string (base) + " to "
                     + std::to_string (base + kPortCount - 1)
                     + " are all held by other programs (other players on this computer, for instance).\n"
                       "The interface cannot be shown and phones cannot connect until it runs.\n"
                       "Quit the programs that hold these ports and start Orvane Vell again, or start it with "
                     + std::string (kFirstPortVariable) + " set to the first of ten free ports.";
    logLine ("ERROR  no port of " + std::to_string (base) + " to " + std::to_string (base + kPortCount - 1) + " could be bound");
    std::fprintf (stderr, "Orvane: %s\n", m.startFailure.c_str());
    std::fflush (stderr);
}

std::string OrvaneRestService::getStartFailure() const
{
    const std::lock_guard<std::mutex> lock (m_impl->lifecycleMutex);
    return m_impl->listener != nullptr ? std::string() : m_impl->startFailure;
}

void OrvaneRestService::stop()
{
    auto& m = *m_impl;
    const std::lock_guard<std::mutex> lock (m.lifecycleMutex);
    if (m.listener == nullptr)
    {
        // Requests handed over without a listener (tests) were answered too.
        waitForQueuedObservers();
        return;
    }

    {
        // One waiting poll answers with the current document; the others end at
        // once as well, so that closing does not wait for their second.
        const std::lock_guard<std::mutex> statusLock (m.statusMutex);
        m.updatedFlag = true;
        m.stopping = true;
        m.statusCondition.notify_all();
    }

    // Let the woken polls' answers go out before the connections close.
    for (int i = 0; i < 200 && m.pollsInFlight->load() > 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // The gate closes first: it takes no request any more, and it returns once the
    // answers of the requests it passed on have reached their clients (bounded).
    // The HTTP library closes its connections only then: an answer it is still
    // writing, or one given after it closed, reaches a connection it has torn down
    // and crashes the program (as a phone's request in flight at the quit did).
    m.gate.close();
    waitForQueuedObservers();

    try
    {
        m.listener->close().wait();
    }
    catch (const std::exception& e)
    {
        logLine (std::string ("ERROR closing HTTP listener: ") + e.what());
    }
    m.listener.reset();
    waitForQueuedObservers();
}

void OrvaneRestService::setBasePort (int port)
{
    const std::lock_guard<std::mutex> lock (m_impl->lifecycleMutex);
    m_impl->basePort = port;
}

void OrvaneRestService::onServicePublished()
{
    // The configured base port, not the bound one.
    int port = m_impl->basePort;
    m_impl->notify (m_impl->remoteListeners, &IOrvaneRemoteServiceListener::onServiceStarted, port);
}

void OrvaneRestService::onServiceUnpublished()
{
    m_impl->notify (m_impl->remoteListeners, &IOrvaneRemoteServiceListener::onServiceStopped);
}

//==============================================================================
// Listener registration

ListenerResult OrvaneRestService::addRemoteServiceListener (IOrvaneRemoteServiceListener* l) { return m_impl->remoteListeners.add (l); }
ListenerResult OrvaneRestService::removeRemoteServiceListener (IOrvaneRemoteServiceListener* l) { return m_impl->remoteListeners.remove (l); }
ListenerResult OrvaneRestService::addListener (IOrvaneLibraryServiceListener* l) { return m_impl->libraryListeners.add (l); }
ListenerResult OrvaneRestService::removeListener (IOrvaneLibraryServiceListener* l) { return m_impl->libraryListeners.remove (l); }
ListenerResult OrvaneRestService::addListener (IOrvanePlaybackServiceListener* l) { return m_impl->playbackListeners.add (l); }
ListenerResult OrvaneRestService::removeListener (IOrvanePlaybackServiceListener* l) { return m_impl->playbackListeners.remove (l); }
ListenerResult OrvaneRestService::addListener (IOrvaneEqualizerServiceListener* l) { return m_impl->equalizerListeners.add (l); }
ListenerResult OrvaneRestService::removeListener (IOrvaneEqualizerServiceListener* l) { return m_impl->equalizerListeners.remove (l); }
ListenerResult OrvaneRestService::addListener (IOrvaneZPHServiceListener* l) { return m_impl->zphListeners.add (l); }
ListenerResult OrvaneRestService::removeListener (IOrvaneZPHServiceListener* l) { return m_impl->zphListeners.remove (l); }
ListenerResult OrvaneRestService::addListener (IOrvaneWKServiceListener* l) { return m_impl->wkListeners.add (l); }
ListenerResult OrvaneRestService::removeListener (IOrvaneWKServiceListener* l) { return m_impl->wkListeners.remove (l); }
ListenerResult OrvaneRestService::addListener (IOrvaneHPServiceListener* l) { return m_impl->hpListeners.add (l); }
ListenerResult OrvaneRestService::removeListener (IOrvaneHPServiceListener* l) { return m_impl->hpListeners.remove (l); }
ListenerResult OrvaneRestService::addListener (IOrvaneSettingsServiceListener* l) { return m_impl->settingsListeners.add (l); }
ListenerResult OrvaneRestService::removeListener (IOrvaneSettingsServiceListener* l) { return m_impl->settingsListeners.remove (l); }

//==============================================================================
// Replies

void OrvaneRestService::Impl::reply (RestRequest& r, web::http::status_code code, const value* body, bool cors)
{
    if (r.replied)
        return;
    r.replied = true;

    http_response response (code);
    bool large = false;
    if (body != nullptr)
    {
        auto text = body->serialize();
        large = text.size() >= kLargeAnswerBytes;
        if (large)
            response.set_body (drainingBody (text), text.size(), "application/json");
        else
            response.set_body (std::move (text), "application/json");
    }
    for (const auto& [name, text] : r.replyHeaders)
        response.headers().add (name, text);
    if (cors)
    {
        // Only the player's own origin is named, and only to a request that came
        // from it: no other page may read the answer.
        const auto origin = r.header ("Origin");
        if (! origin.empty() && accessPolicy.isOriginAllowed (origin))
            response.headers().add ("Access-Control-Allow-Origin", origin);
        response.headers().add ("Vary", "Origin");
        response.headers().add ("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
        response.headers().add ("Access-Control-Allow-Headers", "Origin,Content-Type,Accept,X-Requested-With");
    }
    const auto sent = r.request.reply (response);
    if (large)
        r.largeAnswer = sent;
    observe (sent);
}

void OrvaneRestService::Impl::replyMessage (RestRequest& r, const std::string& text)
{
    const auto body = value::string (text);
    reply (r, status_codes::OK, &body, true);
}

void OrvaneRestService::Impl::replyError (RestRequest& r, web::http::status_code code, const std::string& text)
{
    const auto body = value::string (text);
    reply (r, code, &body, true);
}

void OrvaneRestService::Impl::replyJson (RestRequest& r, const value& body, bool omitNull)
{
    reply (r, status_codes::OK, omitNull && body.is_null() ? nullptr : &body, true);
}

void OrvaneRestService::Impl::clearArtworkData (value& json)
{
    if (json.is_object())
    {
        json["artworkdata"] = value::null();
        for (auto& member : json.as_object())
            if (member.first != "artworkdata")
                clearArtworkData (member.second);
    }
    else if (json.is_array())
    {
        for (auto& element : json.as_array())
            clearArtworkData (element);
    }
}

void OrvaneRestService::Impl::replyLibraryResult (RestRequest& r, bool tokenPresent, SectionCapture& capture)
{
    if (tokenPresent)
    {
        reply (r, status_codes::OK, nullptr, false);
        return;
    }

    auto section = capture.take (true);
    clearArtworkData (section);
    reply (r, status_codes::OK, &section, true);
}

void OrvaneRestService::Impl::replyIfUnanswered (RestRequest& r)
{
    if (! r.replied)
        replyMessage (r, "");
}

//==============================================================================
// Access

std::string OrvaneRestService::Impl::peerAddressOf (const http_request& request)
{
    {
        const std::lock_guard<std::mutex> lock (peerOverrideMutex);
        if (! peerOverride.empty())
            return peerOverride;
    }
    // Requests from other machines come through the gate, which names their peer;
    // the listener itself is reachable from this machine only.
    const auto direct = request.remote_address();
    const auto& headers = request.headers();
    const auto named = headers.find (RestConnectionGate::kPeerHeader);
    if (named != headers.end() && RestAccessPolicy::isLoopbackPeer (direct))
        return named->second;
    return direct;
}

std::optional<bool> OrvaneRestService::Impl::tokenAdmits (const RestRequest& r)
{
    const auto found = r.query.find ("token");
    if (found == r.query.end())
        return std::nullopt;

    const std::lock_guard<std::mutex> lock (sessionMutex);
    const auto session = sessions.findByToken (found->second);
    if (session == nullptr)
        return std::nullopt;
    return session->authorized && ! session->disconnected;
}

bool OrvaneRestService::Impl::hasAuthorizedToken (const RestRequest& r)
{
    return tokenAdmits (r).value_or (false);
}

bool OrvaneRestService::Impl::hasEndedSessionToken (const RestRequest& r)
{
    return tokenAdmits (r) == false;
}

bool OrvaneRestService::Impl::admit (RestRequest& r, bool staticFile, bool tokenExempt)
{
    if (! accessPolicy.isHostAllowed (r.header ("Host")))
    {
        reply (r, status_codes::Forbidden, nullptr, false);
        return false;
    }

    // Every route, pages included, answers only the player's own pages and native
    // clients. A page of the web root may still be opened as a whole window from
    // elsewhere (a link, or the program's window moving from the copy on disk),
    // which shows the page without handing its content to the other site.
    const bool openedAsWindow = staticFile && RestAccessPolicy::isTopLevelNavigation (r.header ("Sec-Fetch-Mode"), r.header ("Sec-Fetch-Dest"));
    if (! accessPolicy.isOriginAllowed (r.header ("Origin"))
        || (! openedAsWindow && ! RestAccessPolicy::isFetchSiteAllowed (r.header ("Sec-Fetch-Site"))))
    {
        reply (r, status_codes::Forbidden, nullptr, false);
        return false;
    }

    // A request with the token of a session speaks for that remote from whichever
    // peer it comes: once the session is disconnected (by the remote, the user, or
    // the switch that turns remotes off) its token admits nothing, and the remote
    // has to pair again. The player's own pages on this machine send none.
    if (! tokenExempt && (hasEndedSessionToken (r) || (! RestAccessPolicy::isLoopbackPeer (peerAddressOf (r.request)) && ! hasAuthorizedToken (r))))
    {
        reply (r, status_codes::Unauthorized, nullptr, false);
        return false;
    }
    return true;
}

//==============================================================================
// Static files

bool OrvaneRestService::Impl::serveStaticFile (RestRequest& r)
{
    auto path = r.decodedPath;
    std::string contentType = mimeTypeOf (path);

    // A path that is not UTF-8 names no file here, and the framework's text
    // functions would read past such a sequence.
    if (path.find ('\0') != std::string::npos || ! juce::CharPointer_UTF8::isValidString (path.c_str(), (int) path.size()))
        throw BadRequest ("Invalid path");

    if (leavesFolder (path))
    {
        if (admit (r, true, true))
            reply (r, status_codes::Forbidden, nullptr, false);
        return true;
    }

    if (path.empty() || path.back() == '/')
        path += "index.html";

    juce::File file;
    const juce::File absolute (juce::String::fromUTF8 (path.c_str()));
    if (juce::File::isAbsolutePath (juce::String::fromUTF8 (path.c_str())) && absolute.existsAsFile())
    {
        // A file anywhere on this machine: only what the library owns, and only
        // to the player's own pages, native clients and authorized remotes.
        if (! admit (r, false, false))
            return true;

        bool allowed = false;
        const auto utf8 = absolute.getFullPathName().toStdString();
        notify (libraryListeners, &IOrvaneLibraryServiceListener::isFileServable, utf8.c_str(), allowed);
        if (! allowed)
        {
            reply (r, status_codes::Forbidden, nullptr, false);
            return true;
        }
        file = absolute;

        // The library's files come from outside (tags, downloads, pictures stored
        // under names without an extension): never sent as a page of the
        // player's own origin.
        if (contentType == "text/html")
            contentType = "application/octet-stream";
    }
    else
    {
        juce::File root;
        {
            const std::lock_guard<std::mutex> lock (webRootMutex);
            root = webRoot;
        }
        file = root.getChildFile (juce::String::fromUTF8 (path.c_str() + (path[0] == '/' ? 1 : 0)));
        if (! file.existsAsFile() || ! file.isAChildOf (root))
            return false;
        if (! admit (r, true, true))
            return true;
    }

    const auto size = file.getSize();
    r.replied = true;
    auto request = r.request;
    concurrency::streams::fstream::open_istream (file.getFullPathName().toStdString())
        .then ([request, size, contentType] (concurrency::streams::istream stream) mutable {
            // The file is closed once the answer is sent, while the server's
            // threads run: a file left to its destructor waits there for a close
            // on those threads, which never comes when the last reference goes
            // at the process's exit (the program then never ended).
            return request.reply (status_codes::OK, stream, (utility::size64_t) size, contentType)
                .then ([stream] (pplx::task<void> sent) {
                    return stream.close().then ([sent] (pplx::task<void> closed) {
                        try
                        {
                            closed.get();
                        }
                        catch (...)
                        {
                        }
                        sent.get();
                    });
                });
        })
        .then ([request] (pplx::task<void> done) mutable {
            try
            {
                done.get();
            }
            catch (...)
            {
                // The file vanished or the client left.
                try
                {
                    observe (request.reply (status_codes::NotFound));
                }
                catch (...)
                {
                }
            }
        });
    return true;
}

//==============================================================================
// GET, POST, PUT and DELETE

void OrvaneRestService::Impl::handleGet (http_request request)
{
    std::unique_ptr<RestRequest> context;
    try
    {
        if (request.request_uri().to_string().size() > kMaxUriLength)
        {
            observe (request.reply (status_codes::RequestUriTooLarge));
            return;
        }

        size_t headerBytes = 0;
        for (const auto& header : request.headers())
            headerBytes += header.first.size() + header.second.size() + 4;
        if (headerBytes > kMaxHeaderBytes)
        {
            observe (request.reply (431));
            return;
        }

        if (hasBody (request))
        {
            refuseBody (request, status_codes::BadRequest);
            return;
        }

        context = std::make_unique<RestRequest> (request);
        auto& r = *context;

        if (serveStaticFile (r))
            return;

        const bool tokenExempt = ! r.segments.empty() && r.segments[0] == "authenticate";
        if (! admit (r, false, tokenExempt))
            return;

        if (r.segments.empty())
        {
            replyIfUnanswered (r);
            return;
        }

        dispatch (r);
    }
    catch (const BadRequest& e)
    {
        if (context != nullptr)
            replyError (*context, status_codes::BadRequest, e.what());
        else
            observe (request.reply (status_codes::BadRequest, value::string (e.what())));
    }
    catch (const std::exception& e)
    {
        // A listener failed, or a reply could not be made.
        if (context == nullptr || ! context->replied)
            observe (request.reply (status_codes::InternalError));
    }

    // The request's own values are gone by now.
    if (context != nullptr && context->largeAnswer.has_value())
        releaseMemoryAfter (*context->largeAnswer);
}

void OrvaneRestService::Impl::dispatch (RestRequest& r)
{
    const auto& word = r.segments[0];
    if (word == "authenticate")
        handleAuthenticate (r);
    else if (word == "disconnect")
    {
        if (r.has ("code"))
            disconnectSession (r.integer ("code"), true);
    }
    else if (word == "remotes")
    {
        handleRemotes (r);
        return;
    }
    else if (word == "status")
    {
        handleStatus (r);
        return;   // answers 200 or 304 itself
    }
    else if (! runRoute (r, word))
    {
        const auto body = value::string (r.decodedPath);
        reply (r, status_codes::BadRequest, &body, false);
        return;
    }
    replyIfUnanswered (r);
}

void OrvaneRestService::Impl::handlePost (http_request request)
{
    try
    {
        // Checked before anything else, so that an oversized or unbounded body is
        // never waited for.
        if (request.headers().content_length() > kMaxPostBody || request.headers().has ("Transfer-Encoding"))
        {
            refuseBody (request, status_codes::RequestEntityTooLarge);
            return;
        }

        RestRequest r (request);
        // A token, when sent, is judged below, with the refusal these requests
        // have always had.
        if (! admit (r, false, r.query.find ("token") != r.query.end()))
            return;

        // The player's own pages on this computer hold no session: they report
        // the pictures they keep (which changes nothing but what answers send)
        // without one.
        const auto token = r.query.find ("token");
        const bool ownPageReport = token == r.query.end() && r.segments.size() == 2 && r.segments[0] == "artwork"
                                   && r.segments[1] == "cachedata" && RestAccessPolicy::isLoopbackPeer (peerAddressOf (r.request));
        if (token == r.query.end() && ! ownPageReport)
        {
            reply (r, status_codes::Forbidden, nullptr, false);
            return;
        }

        // Only an authorized, connected session may change the player.
        if (! ownPageReport && ! hasAuthorizedToken (r))
        {
            reply (r, status_codes::Forbidden, nullptr, false);
            return;
        }

        const auto& first = r.segment (0);
        std::string kind;
        if (first == "equalizer" || first == "zph" || first == "artwork")
            kind = first + "/" + r.segment (1);

        if (kind != "equalizer/setpreset" && kind != "zph/setpreset" && kind != "artwork/cachedata")
        {
            reply (r, status_codes::OK, nullptr, false);
            return;
        }

        // The body is read and checked before the answer, so that a body the
        // route cannot use is refused rather than acknowledged.
        r.replied = true;
        request.extract_string().then ([this, kind, request] (pplx::task<std::string> body) mutable {
            value json;
            try
            {
                const auto text = body.get();
                if (text.size() > kMaxPostBody || ! isNestingShallow (text))
                    throw BadRequest ("Body refused");
                json = value::parse (text);
                if (kind == "artwork/cachedata" && ! json.is_array())
                    throw BadRequest ("Not an array");
            }
            catch (...)
            {
                observe (request.reply (status_codes::BadRequest));
                return;
            }

            try
            {
                if (kind == "artwork/cachedata")
                {
                    std::vector<std::string> keys;
                    for (const auto& element : json.as_array())
                    {
                        auto key = element.serialize();
                        key.erase (std::remove (key.begin(), key.end(), '"'), key.end());
                        keys.push_back (key);
                    }
                    artworkCache.replaceKeys (keys);
                }
                else if (kind == "equalizer/setpreset")
                {
                    EqualizerPresetParams preset;
                    preset.id = json.at ("id").as_integer();
                    if (json.has_field ("paramset") && ! json.at ("paramset").is_null())
                        for (const auto& band : json.at ("paramset").as_array())
                            preset.paramset.push_back ({ band.at ("order").as_double(), band.at ("fband").as_double(),
                                                         band.at ("bband").as_double(), band.at ("qband").as_double(),
                                                         band.at ("filter").as_integer() });
                    preset.name = json.at ("name").as_string();
                    observe (request.reply (status_codes::OK));
                    notify (equalizerListeners, &IOrvaneEqualizerServiceListener::setPresetParams, preset);
                    return;
                }
                else
                {
                    PresetInfo preset;
                    preset.id = json.at ("id").as_integer();
                    preset.name = json.at ("name").as_string();
                    observe (request.reply (status_codes::OK));
                    notify (zphListeners, &IOrvaneZPHServiceListener::setPresetParams, preset);
                    return;
                }
                observe (request.reply (status_codes::OK));
            }
            catch (const web::json::json_exception&)
            {
                // A member missing or of the wrong type.
                observe (request.reply (status_codes::BadRequest));
            }
            catch (...)
            {
                // A listener failed after the answer went out.
            }
        });
    }
    catch (const BadRequest& e)
    {
        observe (request.reply (status_codes::BadRequest, value::string (e.what())));
    }
    catch (...)
    {
        observe (request.reply (status_codes::InternalError));
    }
}

void OrvaneRestService::Impl::handlePutDelete (http_request request)
{
    try
    {
        if (hasBody (request))
        {
            refuseBody (request, status_codes::BadRequest);
            return;
        }

        RestRequest r (request);
        if (admit (r, false, false))
            reply (r, status_codes::OK, nullptr, false);
    }
    catch (const BadRequest& e)
    {
        observe (request.reply (status_codes::BadRequest, value::string (e.what())));
    }
    catch (...)
    {
        observe (request.reply (status_codes::InternalError));
    }
}

//==============================================================================
// Status long poll

void OrvaneRestService::Impl::handleStatus (RestRequest& r)
{
    // The poll counts as active until its answer has gone out (or failed), so
    // that stop lets the answer leave before it closes the connections.
    struct Ticket
    {
        std::shared_ptr<std::atomic<int>> count;
        explicit Ticket (std::shared_ptr<std::atomic<int>> c) : count (std::move (c)) { ++*count; }
        ~Ticket() { --*count; }
    };
    const auto ticket = std::make_shared<Ticket> (pollsInFlight);
    const auto send = [&r, ticket] (http_response response) {
        r.replied = true;
        r.request.reply (response).then ([ticket] (pplx::task<void> sent) {
            try
            {
                sent.get();
            }
            catch (...)
            {
                // The client went away.
            }
        });
    };

    // A client that names the last delivery it had ("since", from the header of
    // its last answer) also gets what was delivered to others in the moment
    // between two of its polls; one that does not gets what comes from now on.
    const auto since = r.get ("since");
    value document;
    std::uint64_t delivered = 0;
    {
        std::unique_lock<std::mutex> lock (statusMutex);
        auto seen = deliveries;
        if (! since.empty() && std::all_of (since.begin(), since.end(), [] (char c) { return c >= '0' && c <= '9'; }) && since.size() < 19)
            seen = std::min (seen, (std::uint64_t) std::stoull (since));
        statusCondition.wait_for (lock, std::chrono::milliseconds (pollWaitMs.load()), [&] { return updatedFlag || stopping || deliveries != seen; });
        if (! updatedFlag && deliveries == seen)
        {
            lock.unlock();
            http_response response (status_codes::NotModified);
            response.headers().add ("X-Status-Delivery", std::to_string (seen));
            send (std::move (response));
            return;
        }

        // What was delivered to other polls while this one waited, then what
        // changed since, newer members over older ones.
        document = value::object();
        for (const auto& [number, delivered] : recentDeliveries)
            if (number > seen)
                mergeStatusDocument (document, delivered);

        if (updatedFlag)
        {
            const auto fresh = status.build();
            clearAfterDelivery();
            updatedFlag = false;
            recentDeliveries.emplace_back (++deliveries, fresh);
            while (recentDeliveries.size() > kRecentDeliveries)
                recentDeliveries.pop_front();
            mergeStatusDocument (document, fresh);
        }
        delivered = deliveries;
    }

    auto text = document.serialize();
    const auto characters = text.size() > kCompressionThreshold ? utf16Length (text) : text.size();
    if (characters <= kCompressionThreshold)
    {
        http_response response (status_codes::OK);
        response.set_body (std::move (text), "application/json");
        response.headers().add ("X-Status-Delivery", std::to_string (delivered));
        send (std::move (response));
        return;
    }

    auto bound = compressBound ((uLong) text.size());
    std::vector<unsigned char> packed (bound);
    std::vector<unsigned char> body;
    if (compress2 (packed.data(), &bound, reinterpret_cast<const Bytef*> (text.data()), (uLong) text.size(), Z_DEFAULT_COMPRESSION) == Z_OK)
    {
        packed.resize (bound);
        body = std::move (packed);
    }
    else
    {
        body.assign (text.begin(), text.end());
    }

    const auto gain = (int) (100.0f - (float) body.size() * 100.0f / (float) characters);
    logLine ("Responded zip. gain %  " + std::to_string (gain));

    http_response response (status_codes::OK);
    response.set_body (std::move (body));
    response.headers().set_content_type ("application/octet-stream");
    response.headers().add ("X-Status-Delivery", std::to_string (delivered));
    send (std::move (response));
}

//==============================================================================
// Sessions

void OrvaneRestService::Impl::handleAuthenticate (RestRequest& r)
{
    if (! r.has ("code"))
        return;

    std::shared_ptr<ConnectionDataEx> session;
    {
        const std::lock_guard<std::mutex> lock (sessionMutex);
        const int code = r.integer ("code");
        session = sessions.find (code);
        if (session == nullptr)
        {
            const auto name = RestRequest::decode (r.get ("name"));
            const int version = r.has ("version") ? r.integer ("version") : 0;
            session = sessions.create (code, name, version);
        }
        else if (! session->authorized || session->disconnected)
        {
            session->authorized = false;
            session->disconnected = false;
            const std::lock_guard<std::mutex> statusLock (statusMutex);
            status[StatusDocument::disconnect] = value::object();
        }
    }

    notify (remoteListeners, &IOrvaneRemoteServiceListener::onAuthenticate, *session);

    auto body = value::object();
    {
        const std::lock_guard<std::mutex> lock (sessionMutex);
        body["token"] = value::string (session->token);
        body["authstatus"] = value::boolean (session->authorized);
        body["disconnected"] = value::boolean (session->disconnected);
        if (session->authorized)
        {
            body["name"] = value::string ("");
            body["product"] = value::string (session->product);
            body["capabilities"] = value::number (session->capabilities);
        }
    }
    reply (r, status_codes::OK, &body, false);
}

void OrvaneRestService::Impl::disconnectSession (int code, bool fromRemote)
{
    logLine ("Calling disconnect for  " + std::to_string (code));

    bool wasAuthorized = false;
    {
        const std::lock_guard<std::mutex> lock (sessionMutex);
        const auto session = sessions.find (code);
        if (session == nullptr)
            return;

        wasAuthorized = session->authorized;
        session->authorized = false;
        session->disconnected = true;

        const std::lock_guard<std::mutex> statusLock (statusMutex);
        auto section = value::object();
        section["token"] = value::string (session->token);
        section["fromremote"] = value::boolean (fromRemote);
        status[StatusDocument::disconnect] = section;
        wake();
    }

    if (wasAuthorized)
        notify (remoteListeners, &IOrvaneRemoteServiceListener::onDisconnect, code);
}

void OrvaneRestService::Impl::handleRemotes (RestRequest& r)
{
    // The user drops a remote from the player's own page: the disconnection is
    // the player's, not the remote's.
    if (r.has ("disconnect"))
        disconnectRemote (r.integer ("disconnect"));

    auto list = value::array();
    size_t index = 0;
    for (const auto& remote : connectedRemotes())
    {
        auto entry = value::object();
        entry["code"] = value::number (remote.code);
        entry["name"] = value::string (remote.name);
        list[index++] = entry;
    }
    auto body = value::object();
    body["remotes"] = list;
    reply (r, status_codes::OK, &body, true);
}

void OrvaneRestService::Impl::disconnectRemote (int code)
{
    bool connected = false;
    {
        const std::lock_guard<std::mutex> lock (sessionMutex);
        if (const auto session = sessions.find (code))
            connected = ! session->disconnected;
    }
    if (connected)
        disconnectSession (code, false);
}

std::vector<ConnectedRemote> OrvaneRestService::Impl::connectedRemotes()
{
    std::vector<ConnectedRemote> result;
    const std::lock_guard<std::mutex> lock (sessionMutex);
    for (const auto& session : sessions.all())
        if (session->authorized && ! session->disconnected)
            result.push_back ({ session->code, std::string (session->name, strnlen (session->name, sizeof (session->name))) });
    return result;
}

void OrvaneRestService::disconnectRemote (int code)
{
    m_impl->disconnectRemote (code);
}

std::vector<ConnectedRemote> OrvaneRestService::getConnectedRemotes()
{
    return m_impl->connectedRemotes();
}

void OrvaneRestService::disconnectAll (int code)
{
    std::vector<std::shared_ptr<ConnectionDataEx>> copy;
    {
        const std::lock_guard<std::mutex> lock (m_impl->sessionMutex);
        copy = m_impl->sessions.all();
    }

    for (const auto& session : copy)
    {
        bool authorized = false;
        int ownCode = 0;
        {
            const std::lock_guard<std::mutex> lock (m_impl->sessionMutex);
            authorized = session->authorized;
            ownCode = session->code;
        }
        if (authorized)
            m_impl->disconnectSession (code != 0 ? code : ownCode, false);
    }
}

void OrvaneRestService::authorizeSession (int code, const char* name, int& capabilities)
{
    bool authorized = false;
    int version = 0;
    {
        const std::lock_guard<std::mutex> lock (m_impl->sessionMutex);
        if (const auto session = m_impl->sessions.find (code))
        {
            RemoteSessionList::copyText (session->product, name != nullptr ? name : "");
            session->authorized = true;
            session->capabilities = capabilities;
            authorized = true;
            version = session->version;
        }
    }
    m_impl->notify (m_impl->remoteListeners, &IOrvaneRemoteServiceListener::onSessionAuthorized, code, authorized, version);
}
