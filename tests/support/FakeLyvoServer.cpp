// The live-concert service's fake: the secure API under /ld, the queue page under
// /web and the files under /files/<sku>/<index>.
#include "tests/support/FakeLyvoServer.h"

#include "app/CAppSettings.h"
#include "services/lyvo/LyvoClient.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_graphics/juce_graphics.h>
#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

namespace
{
// Leaves the status at the response's default, so the error objects built in secureApi() travel
// like a success, and a client has to tell them apart by reading the body.
LoopbackHttpServer::Response jsonReply (const juce::var& value)
{
    LoopbackHttpServer::Response response;
    response.contentType = "application/json";
    const auto text = juce::JSON::toString (value, true);
    response.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return response;
}

// Sends the text as it stands, without parsing it, so a queue reply set by a test may be broken
// JSON and still go out labelled as JSON.
LoopbackHttpServer::Response textReply (int status, const juce::String& text)
{
    LoopbackHttpServer::Response response;
    response.status = status;
    response.contentType = "application/json";
    response.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return response;
}

// The returned var holds a counted reference to the new DynamicObject, which is why nothing here
// deletes it. A name given twice keeps the later value.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o);
}

// The secure API wraps its answers in a "Response" member; the download queue does not, and calls
// object() directly.
juce::var response (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return object ({ { "Response", object (members) } });
}

// Cuts at "&" and "=" before decoding, so escaped separators inside a value survive:
// "pw=correct%20horse%20%26%20battery" gives "correct horse & battery". A path without "?" gives
// an empty list, a name without "=" an empty value, and a repeated name keeps its last value.
juce::StringPairArray queryOf (const juce::String& path)
{
    juce::StringPairArray query;
    for (auto& pair : juce::StringArray::fromTokens (path.fromFirstOccurrenceOf ("?", false, false), "&", ""))
        if (pair.isNotEmpty())
            query.set (juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false)),
                       juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false)));
    return query;
}
} // namespace

FakeLyvoServer::FakeLyvoServer()
{
    // The handler keeps a plain pointer to this object, so the server must not call it once the
    // object is being destroyed.
    server.setHandler ([this] (const LoopbackHttpServer::Request& request) { return answer (request); });
}

// Stops the server while the catalogue and the lock still exist. `server` is declared before them
// and so is destroyed after them; without this call a late request could reach members that are
// already gone.
FakeLyvoServer::~FakeLyvoServer()
{
    stop();
}

bool FakeLyvoServer::start (int port)
{
    return server.start (port);
}

void FakeLyvoServer::stop()
{
    server.stop();
}

// Works the addresses out from the server's base URL at each call, so take the config after
// start() and again after a restart on another port.
LyvoServiceConfig FakeLyvoServer::getConfig() const
{
    LyvoServiceConfig config;
    config.secureApiBase = getSecureApiBase();
    config.webBase = getWebBase();
    // answer() has no branch for /archive or /vault, so requests to either sister site get a 404.
    config.sisterSite1Base = getBaseUrl() + "/archive";
    config.sisterSite2Base = getBaseUrl() + "/vault";
    config.clientId = kClientId;
    config.developerKey = kDeveloperKey;
    config.queueSalt = kQueueSalt;
    return config;
}

// Overwrites the values in the shared settings object and does not put the old ones back; a test
// that needs them must save them first.
void FakeLyvoServer::storeInSettings() const
{
    auto* settings = CAppSettings::getInstance();
    const auto config = getConfig();
    settings->setLyvoSecureApiBaseUrl (config.secureApiBase);
    settings->setLyvoWebBaseUrl (config.webBase);
    settings->setLyvoSisterSite1BaseUrl (config.sisterSite1Base);
    settings->setLyvoSisterSite2BaseUrl (config.sisterSite2Base);
    settings->setLyvoClientId (config.clientId);
    settings->setLyvoDeveloperKey (config.developerKey);
    settings->setLyvoQueueSalt (config.queueSalt);
}

// file() reads the rate while it builds a reply, so a change reaches later requests and not a
// reply already built.
void FakeLyvoServer::setBytesPerSecond (int rate)
{
    const std::lock_guard<std::mutex> guard (lock);
    bytesPerSecond = rate;
}

// Does not look for an existing sku, so the caller must keep them unique. With a duplicate,
// updateTrack() changes both shows, getTrack() returns the first and file() serves the last.
void FakeLyvoServer::addShow (Show show)
{
    const std::lock_guard<std::mutex> guard (lock);
    shows.push_back (std::move (show));
}

// Runs `change` with the lock held, so the callback must not call another method of this class
// that takes the lock: the mutex is not recursive. An unknown sku or an index out of range is
// passed over silently. New bytes also change the checksum in the queue, which is worked out per
// request.
void FakeLyvoServer::updateTrack (const juce::String& sku, int index, const std::function<void (Track&)>& change)
{
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& show : shows)
        if (show.sku == sku && index >= 0 && index < (int) show.tracks.size())
            change (show.tracks[(size_t) index]);
}

// Returns a copy, so editing it does not touch the catalogue. An unknown sku or index gives a
// default Track, with empty data and no cut.
FakeLyvoServer::Track FakeLyvoServer::getTrack (const juce::String& sku, int index) const
{
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& show : shows)
        if (show.sku == sku && index >= 0 && index < (int) show.tracks.size())
            return show.tracks[(size_t) index];
    return {};
}

void FakeLyvoServer::setQueueReply (const juce::String& sku, const juce::String& body)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (body.isEmpty())
        queueReplies.erase (sku);
    else
        queueReplies[sku] = body;
}

void FakeLyvoServer::leaveQueueUnanswered (bool on)
{
    const std::lock_guard<std::mutex> guard (lock);
    queueUnanswered = on;
}

// Starts from a fresh reply, since append() would otherwise add the new body to the previous one.
// secureApi() checks the developer key before it uses this reply, so a wrong key still gets its
// own error.
void FakeLyvoServer::setSignInReply (int status, const juce::String& contentType, const juce::String& body)
{
    const std::lock_guard<std::mutex> guard (lock);
    signInReply = {};
    signInReplyOn = status != 0;
    signInReply.status = status;
    signInReply.contentType = contentType;
    signInReply.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
}

// nextToken is left alone, so numbers are not reused: after "token-1" and "token-2" are revoked,
// the next sign-in gets "token-3", and an old token cannot become valid again.
void FakeLyvoServer::revokeTokens()
{
    const std::lock_guard<std::mutex> guard (lock);
    issuedTokens.clear();
}

// Counts from the server's record of requests, not from the answers, so calls refused for a wrong
// key, password or token count too.
int FakeLyvoServer::countApiCalls (const juce::String& method) const
{
    int count = 0;
    for (auto& request : server.getRequests())
        if (request.path.startsWith ("/ld/secureApi.aspx?") && queryOf (request.path)["method"] == method)
            ++count;
    return count;
}

int FakeLyvoServer::countQueueCalls() const
{
    int count = 0;
    for (auto& request : server.getRequests())
        if (request.path.startsWith ("/web/deepwell/dlQueue.aspx"))
            ++count;
    return count;
}

// Picture and file requests are not part of this sum. A result of 0 shows that, of the secure API
// and the queue, nothing but sign-ins was asked for.
int FakeLyvoServer::countOtherServiceCalls() const
{
    int count = 0;
    for (auto& request : server.getRequests())
        if (request.path.startsWith ("/ld/secureApi.aspx?") && queryOf (request.path)["method"] != "session.getUserToken")
            ++count;
    return count + countQueueCalls();
}

int FakeLyvoServer::countPictureRequests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return pictureRequests;
}

// The "/" after the sku keeps "lv-100" from also counting "lv-1001/0". Requests for unknown or
// missing tracks are not in the map; those refused with failStatus or 416 are.
int FakeLyvoServer::countFileRequests (const juce::String& sku) const
{
    const std::lock_guard<std::mutex> guard (lock);
    int count = 0;
    for (auto& [path, n] : requestsPerFile)
        if (path.startsWith (sku + "/"))
            count += n;
    return count;
}

//==============================================================================
juce::MemoryBlock FakeLyvoServer::makeFlac (const juce::String& artist, const juce::String& album,
                                            const juce::String& title, int trackNumber, double seconds)
{
    constexpr double rate = 44100.0;
    // TagLib opens the FLAC by its path, so the audio goes to a temporary file, is tagged there
    // and is read back. The two blocks matter: the writer must be destroyed, and so have finished
    // the file, before TagLib opens it, and TagLib must have let go before the file is read and
    // deleted.
    const auto temporary = juce::File::createTempFile (".flac");
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (new juce::FileOutputStream (temporary), rate, 2, 16, {}, 0));
        if (writer == nullptr)
            return {};

        // A seed taken from the track number makes the noise repeatable and different per track:
        // track 1 uses 7920, track 2 uses 15839.
        juce::Random random ((juce::int64) trackNumber * 7919 + 1);
        const int total = (int) (seconds * rate);
        const int block = 4096;
        juce::AudioBuffer<float> buffer (2, block);
        // One semitone up per track from 220 Hz, so track 12 sounds at 440 Hz.
        const double frequency = 220.0 * std::pow (2.0, trackNumber / 12.0);

        for (int start = 0; start < total; start += block)
        {
            // The last block is usually shorter: 0.5 s is 22050 samples, five blocks of 4096 and
            // one of 1570. Passing n to the writer keeps the old samples behind it out of the
            // file.
            const int n = std::min (block, total - start);
            for (int i = 0; i < n; ++i)
            {
                const auto tone = 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (start + i) / rate);
                // The noise stays within 0.01 either way, so with the 0.2 tone the peak is about
                // 0.21 and cannot clip. Each channel draws its own random value, so left and right
                // differ.
                buffer.setSample (0, i, tone + 0.02f * (random.nextFloat() - 0.5f));
                buffer.setSample (1, i, tone + 0.02f * (random.nextFloat() - 0.5f));
            }
            writer->writeFromAudioSampleBuffer (buffer, 0, n);
        }
    }

    {
        TagLib::FLAC::File tagged (temporary.getFullPathName().toRawUTF8());
        // `true` creates the comment block when the file has none, so there is a tag to write to.
        // It belongs to `tagged` and must not be deleted here.
        auto* tag = tagged.xiphComment (true);
        tag->setArtist (TagLib::String (artist.toRawUTF8(), TagLib::String::UTF8));
        tag->setAlbum (TagLib::String (album.toRawUTF8(), TagLib::String::UTF8));
        tag->setTitle (TagLib::String (title.toRawUTF8(), TagLib::String::UTF8));
        tag->setTrack ((unsigned int) trackNumber);
        tagged.save();
    }

    juce::MemoryBlock data;
    temporary.loadFileAsData (data);
    temporary.deleteFile();
    return data;
}

// Uses the low 24 bits of the seed as red, green and blue and forces the alpha to opaque: 0x123456
// becomes 0xff123456. Negative seeds, which hashCode() can give, work as well. Seeds that differ
// only in their top 8 bits give the same picture.
juce::MemoryBlock FakeLyvoServer::makePicture (int seed)
{
    juce::Image image (juce::Image::RGB, 48, 48, true);
    image.clear (image.getBounds(), juce::Colour ((juce::uint32) (0xff000000u | ((juce::uint32) seed & 0xffffffu))));
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

FakeLyvoServer::Show FakeLyvoServer::makeShow (const juce::String& sku, const juce::String& artist,
                                               const juce::String& title, int trackCount, double seconds)
{
    // The values follow the declaration order of Show, with {} for the still empty track list, so
    // reordering its fields breaks this line. Date and venue are defaults that
    // addDefaultCatalogue() replaces.
    Show show { sku, artist, title, "2024-06-21", {}, makePicture (sku.hashCode()), "The Old Mill, Harbourside" };

    for (int i = 1; i <= trackCount; ++i)
    {
        // Titles count from 1 but indices from 0: "Track 1", named "01 Track 1.flac", is tracks[0]
        // and is served under /files/<sku>/0.
        Track track;
        track.title = "Track " + juce::String (i);
        track.filename = juce::String (i).paddedLeft ('0', 2) + " Track " + juce::String (i) + ".flac";
        track.data = makeFlac (artist, title, track.title, i, seconds);
        show.tracks.push_back (std::move (track));
    }

    return show;
}

// Lengths scale with `seconds`: 30 gives tracks of 30, 10, 15, 10 and 10 seconds in the five
// shows. A second call adds the same skus again.
void FakeLyvoServer::addDefaultCatalogue (double seconds)
{
    // Each show its own venue and date, as the service's purchases list gives them.
    const auto placed = [] (Show show, const char* venue, const char* date) {
        show.venue = venue;
        show.date = date;
        return show;
    };
    addShow (placed (makeShow ("lv-1001", "The Night Owls", "Live at the Harbour 2024-06-21", 3, seconds),
                     "The Harbour Stage, Portside", "2024-06-21"));
    addShow (placed (makeShow ("lv-1002", "Quiet Rivers", "Spring Session 2024-04-02", 2, seconds / 3),
                     "St Brigid's Chapel, Riverside", "2024-04-02"));

    auto cut = placed (makeShow ("lv-1003", "Copper Kettle", "Town Hall 2023-11-09", 3, seconds / 2),
                       "Town Hall, Millbrook", "2023-11-09");
    // The first request for the second track breaks off half-way and later ones are sent to the
    // end, so one retry or resume completes the show.
    cut.tracks[1].cutAt = (juce::int64) cut.tracks[1].data.getSize() / 2;
    cut.tracks[1].cutRequests = 1;
    addShow (std::move (cut));

    auto broken = placed (makeShow ("lv-1004", "Static Garden", "Warehouse 2022-02-12", 2, seconds / 3),
                          "The Warehouse, Eastgate", "2022-02-12");
    // cutRequests stays at -1, so the cut applies to every request. Resuming at the cut gives no
    // more bytes, and the track cannot be completed.
    broken.tracks[1].cutAt = (juce::int64) broken.tracks[1].data.getSize() * 3 / 5;
    addShow (std::move (broken));

    // Every file sent without a length and cut half-way: each arrives short,
    // does not match the queue's checksum, and the show fails saying so.
    auto unwhole = placed (makeShow ("lv-1005", "Paper Lanterns", "Riverside Sessions 2021-08-30", 1, seconds / 3),
                           "The Boathouse, Riverside", "2021-08-30");
    for (auto& track : unwhole.tracks)
    {
        track.withoutLength = true;
        track.cutAt = (juce::int64) track.data.getSize() / 2;
    }
    addShow (std::move (unwhole));
}

//==============================================================================
LoopbackHttpServer::Response FakeLyvoServer::answer (const LoopbackHttpServer::Request& request)
{
    // The lock is not held here: secureApi(), queue() and file() each take it themselves, and
    // taking it twice on one thread would hang.
    const auto path = request.path.upToFirstOccurrenceOf ("?", false, false);
    const auto query = queryOf (request.path);

    if (path == "/ld/secureApi.aspx")
        return secureApi (query);

    if (path == "/web/deepwell/dlQueue.aspx")
        return queue (query);

    if (path.startsWith ("/images/"))
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Counted before the lookup, so requests that end in a 404 are included.
        ++pictureRequests;
        // Cuts at the last dot, so a sku with dots in it stays whole: "/images/lv-1001.jpg" gives
        // "lv-1001".
        const auto sku = juce::URL::removeEscapeChars (path.fromFirstOccurrenceOf ("/images/", false, false).upToLastOccurrenceOf (".", false, false));
        for (auto& show : shows)
            if (show.sku == sku && show.picture.getSize() > 0)
            {
                LoopbackHttpServer::Response reply;
                reply.contentType = "image/jpeg";
                reply.body = show.picture;
                return reply;
            }
        return textReply (404, "{}");
    }

    if (path.startsWith ("/files/"))
    {
        // Splits at the last slash: "/files/lv-1001/2" is index 2 of "lv-1001". An index that is
        // not a number reads as 0, the first track.
        const auto rest = path.fromFirstOccurrenceOf ("/files/", false, false);
        return file (request, juce::URL::removeEscapeChars (rest.upToLastOccurrenceOf ("/", false, false)),
                     rest.fromLastOccurrenceOf ("/", false, false).getIntValue());
    }

    return textReply (404, "{}");
}

// Checks run in a fixed order: developer key, then the sign-in, which needs no token, then the
// token, then the method. An unknown method called with a bad token is therefore answered as a bad
// token.
LoopbackHttpServer::Response FakeLyvoServer::secureApi (const juce::StringPairArray& query)
{
    const auto method = query["method"];
    const std::lock_guard<std::mutex> guard (lock);

    if (query["developerKey"] != kDeveloperKey)
        return jsonReply (response ({ { "error", "unknown developer key" } }));

    if (method == "session.getUserToken")
    {
        if (signInReplyOn)
            return signInReply;

        if (query["clientID"] != kClientId || query["user"] != kUser || query["pw"] != kPassword)
            return jsonReply (response ({ { "error", "wrong user name or password" } }));

        // Earlier tokens stay valid after a new sign-in, until revokeTokens() clears them.
        const auto token = "token-" + juce::String (nextToken++);
        issuedTokens.insert (token);
        return jsonReply (response ({ { "tokenValue", token },
                                      { "lvCustomerAuth", object ({ { "uid", juce::String (kUserId) } }) } }));
    }

    // The service's own answer to a token it does not know (or no longer does).
    if (issuedTokens.count (query["token"]) == 0 || query["user"] != kUser)
        return jsonReply (response ({ { "errorCode", 401 }, { "errorMessage", "invalid token" } }));

    if (method == "user.getUserInfo")
        return jsonReply (response ({ { "userID", kUserId } }));

    if (method == "user.getSubscriberInfo")
        return jsonReply (response ({ { "userID", kUserId },
                                      { "subscriptionInfo", object ({ { "subscriptionID", "SUB-77" },
                                                                      { "canStreamSubContent", true },
                                                                      { "subCostplanIDAccessList", "std,hq,vip" } }) } }));

    if (method == "user.stash")
    {
        // A show without a picture still has its "imageUrl" member, holding an empty string.
        juce::Array<juce::var> items;
        // The service's own record of a purchase: no title or artist (the
        // download queue has those), its venue, date and picture.
        for (auto& show : shows)
            items.add (object ({ { "sku", show.sku },
                                 { "venueName", show.venue },
                                 { "showDate", show.date },
                                 { "imageUrl", show.picture.getSize() > 0 ? getBaseUrl() + "/images/" + juce::URL::addEscapeChars (show.sku, true) + ".jpg" : juce::String() },
                                 { "trackCount", (int) show.tracks.size() } }));
        return jsonReply (response ({ { "stash", items } }));
    }

    return jsonReply (response ({ { "error", "unknown method" } }));
}

LoopbackHttpServer::Response FakeLyvoServer::queue (const juce::StringPairArray& query)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Comes before the signature check, so even an unsigned request is left without an answer.
    if (queueUnanswered)
    {
        LoopbackHttpServer::Response none;
        none.status = LoopbackHttpServer::kNoAnswer;
        return none;
    }

    // The expected digest comes from lyvoQueueDigest() with the fake's own salt and user id. A
    // refusal has status 200 and null items, so a client has to look into the body.
    if (query["urs"] != juce::String (kUserId) || query["uauth"] != lyvoQueueDigest (kQueueSalt, kUserId))
        return textReply (200, "{\"error\": \"not signed\", \"items\": null}");

    juce::Array<juce::var> items;

    // One request may name several shows: "lv-1001|lv-1002" from the default catalogue gives 3 + 2
    // = 5 items in one list. Unknown skus add nothing.
    for (auto& id : juce::StringArray::fromTokens (query["mediaID"], "|", ""))
    {
        // A reply set for the sku itself wins over one set for "*". Either one replaces the whole
        // answer, including items already gathered for earlier skus.
        auto fixed = queueReplies.find (id);
        if (fixed == queueReplies.end())
            fixed = queueReplies.find ("*");
        if (fixed != queueReplies.end())
            return textReply (200, fixed->second);

        for (auto& show : shows)
        {
            if (show.sku != id)
                continue;

            // The checksum covers the track's full data even when file() will cut it, which is how
            // a client can notice a short file. The index in the address is the one file() looks
            // up.
            for (size_t i = 0; i < show.tracks.size(); ++i)
                items.add (object ({ { "showOrAlbumTitleNoArtist", show.title },
                                     { "artistName", show.artist },
                                     { "doItunes", "0" },
                                     { "title", show.tracks[i].title },
                                     { "filename", show.tracks[i].filename },
                                     { "md5", juce::MD5 (show.tracks[i].data).toHexString() },
                                     { "url", getBaseUrl() + "/files/" + juce::URL::addEscapeChars (show.sku, true) + "/"
                                                  + juce::String ((int) i) } }));
        }
    }

    return jsonReply (object ({ { "items", items } }));
}

LoopbackHttpServer::Response FakeLyvoServer::file (const LoopbackHttpServer::Request& request, const juce::String& sku,
                                                   int index)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Points into `shows`, so it is valid only while the lock is held, which is until the reply
    // has been built.
    const Track* track = nullptr;
    for (auto& show : shows)
        if (show.sku == sku && index >= 0 && index < (int) show.tracks.size())
            track = &show.tracks[(size_t) index];

    if (track == nullptr || track->missing)
        return textReply (404, "{}");

    // Counted before the failStatus and range checks, so refused requests also use up cutRequests:
    // with cutRequests 1, a first request answered 500 means that the second is no longer cut.
    const auto requestNumber = ++requestsPerFile[sku + "/" + juce::String (index)];

    if (track->failStatus != 0)
        return textReply (track->failStatus, "{\"error\": \"the file cannot be sent now\"}");
    const auto size = (juce::int64) track->data.getSize();

    // Only the open form "bytes=N-" is followed. Others, such as "bytes=0-499", leave `from` at 0
    // and get the whole file.
    juce::int64 from = 0;
    const auto range = request.headers["range"];
    if (range.startsWith ("bytes=") && range.endsWithChar ('-'))
        from = range.fromFirstOccurrenceOf ("=", false, false).getLargeIntValue();

    // For 1000 bytes, a start at 1000 is refused and 999 gives one byte. The second condition lets
    // an empty file asked for from 0 go out as an empty reply.
    if (from >= size && from > 0)
        return textReply (416, "{}");

    LoopbackHttpServer::Response reply;
    reply.contentType = "audio/flac";
    reply.bytesPerSecond = bytesPerSecond;
    reply.withoutLength = track->withoutLength;
    reply.headers.set ("Accept-Ranges", "bytes");

    // For a start at 400 of 1000 bytes the header reads "bytes 400-999/1000", its end being the
    // last byte's position. "bytes=0-" is answered as a plain request, without a 206.
    if (from > 0)
    {
        reply.status = 206;
        reply.headers.set ("Content-Range", "bytes " + juce::String (from) + "-" + juce::String (size - 1) + "/"
                                                + juce::String (size));
    }

    reply.body.append (static_cast<const char*> (track->data.getData()) + from, (size_t) (size - from));

    // cutAt counts from the start of the file and closeAfterBytes from the start of this reply,
    // hence the subtraction: a cut at 600 lets a resume from 400 have 200 more bytes, and one from
    // 700 none.
    if (track->cutAt >= 0 && (track->cutRequests < 0 || requestNumber <= track->cutRequests))
    {
        reply.closeAfterBytes = std::max ((juce::int64) 0, track->cutAt - from);
        reply.pauseBeforeCloseMs = 200;
    }

    return reply;
}
