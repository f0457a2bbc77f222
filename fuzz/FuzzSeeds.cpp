// Writes the seed corpus of every fuzz target: small valid inputs made by the
// program's own writers, by the test helpers and by the ffmpeg command line.
//   orvane_fuzz_seeds <corpus-folder>
#include "engine/CParamSet.h"
#include "engine/CTrackList.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistManager.h"
#include "fuzz/FuzzSupport.h"
#include "processors/KWMEQAudioProcessor.h"
#include "tests/audio/formats/FormatTestSupport.h"
#include "tests/audio/tags/DsfTestFile.h"
#include "tests/library/ITunesPlist.h"

#include <taglib/id3v2tag.h>

#include <cstdio>

namespace
{
// Fills a corpus folder with one subfolder per fuzz target, each writer producing the seeds of one
// or more targets. main sets up the program's environment and runs the writers one after another;
// they share nothing but the corpus folder. Where a target has several readers, the first byte of
// the seed picks one, as a raw number or as a digit. Seeds have fixed names and are replaced on
// each run, so the folder can be refreshed in place.
void writeText (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    folder.createDirectory();
    // The two false flags give UTF-8 without a byte order mark, and line ends are written as a
    // bare "\n" on every platform, which keeps the seeds the same everywhere.
    folder.getChildFile (name).replaceWithText (text, false, false, "\n");
}

// A file of the program's own behind the byte that selects it in the target,
// optionally turned from UTF-16 into UTF-8.
void writeSelectedFile (const juce::File& folder, char selector, const juce::File& source, const juce::String& name,
                        bool asUtf8 = false)
{
    folder.createDirectory();
    juce::MemoryBlock bytes;
    // If the source cannot be read, the block stays empty and the seed holds nothing but its
    // selector.
    source.loadFileAsData (bytes);
    juce::MemoryOutputStream seed;
    seed.writeByte (selector);
    // createStringFromData recognises UTF-16 by its byte order mark, and streaming the string
    // writes UTF-8 without a terminating zero.
    if (asUtf8)
        seed << juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    else
        seed.write (bytes.getData(), bytes.getSize());
    folder.getChildFile (name).replaceWithData (seed.getData(), seed.getDataSize());
}

void writeAudioSeeds (const juce::File& corpus, const juce::File& work)
{
    // A tenth of a second of a stereo tone in each layout a user's files have.
    struct Encoding
    {
        // The target is the subfolder the file goes to. The name's extension also tells ffmpeg
        // which container to write, so changing it changes the format under test.
        const char* target;
        const char* name;
        const char* arguments;
    };
    // The variants aim at different parser paths: "+faststart" puts the index of an MP4 file
    // before the audio instead of after it, and 24-bit FLAC has to be fed as 32-bit samples with
    // the true depth given apart.
    const Encoding encodings[] = {
        { "flac_reader", "tone.flac", "-c:a flac" },
        { "flac_reader", "tone-24.flac", "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24" },
        { "ffmpeg_reader", "tone.m4a", "-c:a aac -b:a 64k" },
        { "ffmpeg_reader", "tone-faststart.m4a", "-c:a aac -b:a 64k -movflags +faststart" },
        { "ffmpeg_reader", "tone-alac.m4a", "-c:a alac" },
        { "ffmpeg_reader", "tone.mp3", "-c:a libmp3lame -b:a 64k" },
        { "ffmpeg_reader", "tone.ogg", "-c:a libvorbis" },
        { "ffmpeg_reader", "tone.tta", "-c:a tta" },
        { "ffmpeg_reader", "tone.w64", "-c:a pcm_s16le" },
        { "ffmpeg_reader", "tone.caf", "-c:a pcm_s16le" },
        { "ffmpeg_reader", "tone.wv", "-c:a wavpack" },
    };
    for (const auto& e : encodings)
    {
        const auto folder = corpus.getChildFile (e.target);
        folder.createDirectory();
        const auto out = folder.getChildFile (e.name);
        // The pan filter copies the mono sine to both channels. "-nostdin" keeps ffmpeg from
        // waiting on the terminal, "-y" lets it replace an earlier seed, and the quotes allow
        // blanks in the path.
        const juce::String command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=997:duration=0.1:sample_rate=44100\" "
                                     "-af \"pan=stereo|c0=c0|c1=c0\" " + juce::String (e.arguments) + " \"" + out.getFullPathName() + "\"";
        // A failure is reported and the loop goes on, so an ffmpeg build without one of the
        // encoders costs only the seeds that need it.
        if (! FormatTestSupport::run (command))
            std::fprintf (stderr, "seeds: ffmpeg could not write %s\n", e.name);
    }

    // A surround FLAC and a damaged copy of it: STREAMINFO declares far more
    // frames than there are and bytes of the frames are inverted, the kind of
    // file that once kept the reader seeking for minutes.
    const auto flacFolder = corpus.getChildFile ("flac_reader");
    const auto surround = flacFolder.getChildFile ("tone-6ch-24.flac");
    // Six channels at falling levels, so that no two are alike. The damaged copy is derived from
    // this file and is made only when this run succeeds.
    if (FormatTestSupport::run ("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=997:duration=0.15:sample_rate=48000\" "
                                "-af \"pan=6c|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.7*c0|c4=0.6*c0|c5=0.5*c0\" "
                                "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24 \"" + surround.getFullPathName() + "\""))
    {
        juce::MemoryBlock bytes;
        surround.loadFileAsData (bytes);
        auto* b = static_cast<uint8_t*> (bytes.getData());
        // STREAMINFO's data starts at byte 8, and the low four bits of its byte 13 head the total.
        // Setting them declares at least 15 * 2^32 = 64424509440 frames, over 15 days at 48000 Hz,
        // where the tone has 7200.
        b[21] |= 0x0f;   // the top bits of the 36-bit total
        // The fixed seed makes the damage repeatable: a file of the same size is hit at the same
        // places on each run.
        juce::Random random (31);
        const int size = (int) bytes.getSize();
        // The size test keeps the argument of nextInt above zero. A shorter file gets the false
        // total but no inverted bytes.
        for (int i = 0; i < 30 && size > 8400; ++i)
        {
            // Positions run from 8400 to the last byte. One drawn twice is inverted back, so fewer
            // than 30 bytes may end up changed.
            const int pos = 8400 + random.nextInt (size - 8400);   // past the metadata and padding
            b[pos] = (uint8_t) ~b[pos];
        }
        flacFolder.getChildFile ("tone-6ch-24-damaged.flac").replaceWithData (bytes.getData(), bytes.getSize());
    }
    else
    {
        std::fprintf (stderr, "seeds: ffmpeg could not write tone-6ch-24.flac\n");
    }

    const auto dsf = corpus.getChildFile ("dsf_reader");
    dsf.createDirectory();
    // One bit stream serves as both channels. The rate 2822400 is given here and again to makeDsf;
    // change the two together.
    const auto bits = FormatTestSupport::sigmaDelta (0.5, 1000.0, 2822400.0, 4096 * 8);
    const auto file = FormatTestSupport::makeDsf ({ bits, bits }, 2822400);
    dsf.getChildFile ("tone.dsf").replaceWithData (file.getData(), file.getSize());

    const auto tags = corpus.getChildFile ("dsf_tags");
    tags.createDirectory();
    // The tag is rendered by TagLib and placed in one of two DSF files, so the corpus holds a file
    // with an ID3v2 tag and one without.
    TagLib::ID3v2::Tag tag;
    tag.setTitle ("Title");
    tag.setArtist ("Artist");
    tag.setAlbum ("Album");
    tag.setYear (2019);
    tag.setTrack (3);
    DsfTestFile::write (tags.getChildFile ("tagged.dsf"), {}, tag.render());
    DsfTestFile::write (tags.getChildFile ("untagged.dsf"), {});
    juce::ignoreUnused (work);
}

void writeXmlSeeds (const juce::File& corpus)
{
    CTrackList list;
    list.setCategory ("Album");
    // The ampersand, angle brackets, quotes and accented letters in these values make the writer
    // escape them, so the reader's unescaping is exercised too.
    list.setName ("Earth & Fire <Live>");
    const char* files[] = { "/music/a.flac", "https://example.invalid/s?a=1&b=2" };
    for (const auto* path : files)
    {
        CTrack::Ptr track (new CTrack());
        track->setFile (path);
        // A hex escape takes in every hex digit that follows, so text after "\xa9" must not start
        // with a digit or a letter from a to f unless the literal is split there.
        track->setTitle ("T\xc3\xa9tra \"one\"");
        track->setArtist ("Artist");
        track->setAlbum ("Album");
        track->setYear ("2019");
        list.addTrack (track);
    }
    juce::String text;
    list.writeXml (text);
    writeText (corpus.getChildFile ("track_list_xml"), "list.xml", text);

    KWMEQAudioProcessor equaliser;
    juce::String set;
    equaliser.getParamSet()->writeXml (set);
    writeText (corpus.getChildFile ("param_set_xml"), "equaliser.xml", set);
    // The same parameter set seeds two targets, as a stored set and as a preset file.
    writeText (corpus.getChildFile ("eq_preset"), "preset.eqp", set);

    // The three library files as the library writes them (in the seed program's
    // own home), each behind the byte that selects it.
    OFPPlaylistManager manager;
    auto* albums = manager.findOrCreateCollection (nullptr, "Local Albums", 2);
    auto* artist = manager.findOrCreateCollection (albums, "Earth & Fire", 3);
    // The chain of null checks leaves out the tracks when the artist or the album could not be
    // made; the save below still runs.
    if (auto* album = artist != nullptr ? artist->findOrCreateTrackList ("Live <1979>", 4) : nullptr)
        for (const auto* path : files)
        {
            CTrack::Ptr track (new CTrack());
            track->setFile (path);
            track->setTitle ("Caf\xc3\xa9 \xf0\x9f\x98\x80");
            album->addTrack (track);
        }
    // The change flags are raised before saveLibrary, and the loop after it reads the files back
    // from disk, so this order has to stay.
    manager.setLocalChanged (1);
    manager.setUserPlaylistsChanged (1);
    manager.setTidalChanged (true);
    manager.saveLibrary ("all", false);
    const char* sources[] = { "local", "UserPlaylists", "tidal" };
    // The selector is the raw byte 0, 1 or 2, not a digit character, and equals the index into
    // sources. Reordering that array would put the files behind the wrong selector.
    for (char i = 0; i < 3; ++i)
        writeSelectedFile (corpus.getChildFile ("library_xml"), i, OFPPlaylistManager::getLibraryFile (sources[(int) i]),
                           juce::String (sources[(int) i]) + ".xml");
}

void writeITunesSeeds (const juce::File& corpus)
{
    using namespace ITunesPlist;
    const auto folder = corpus.getChildFile ("itunes_library");
    // The entries differ on purpose: a path with an accent, an ampersand and a plus sign, a radio
    // stream with hardly any fields, and a protected file without artist or album. The second
    // playlist also refers to track 99, which does not exist.
    writeText (folder, "library.xml",
               makePlist ({ { 1, fileAddress ("/music/Caf\xc3\xa9 & Bar/01 A+B.flac"), "One", "Artist", "Album", "FLAC audio file", 245123, 96000 },
                            { 2, "http://radio.example.invalid/live.mp3", "Stream" },
                            { 3, fileAddress ("/music/03.m4a", false), "Three", "", "", "Protected AAC audio file" } },
                          { { "Music", { 1 } }, { "Road Trip", { 1, 3, 99 } } }));
}

void writeArtworkIndexSeeds (const juce::File& corpus)
{
    // Two pictures, one of them streamed, in both indexes as the cache writes
    // them, each behind the byte that selects its index.
    OFPArtworkManager manager;
    // The last argument clears the pixels, so the picture, and with it the PNG data, does not
    // depend on leftover memory.
    juce::Image picture (juce::Image::RGB, 4, 4, true);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);
    const auto* bytes = static_cast<const unsigned char*> (png.getData());
    const std::vector<unsigned char> data (bytes, bytes + png.getDataSize());
    manager.addArtworkFromData (data, "Caf\xc3\xa9 & <Co>", "Artist", "Album");
    auto copy = data;
    // One byte more makes the data differ from the first picture's, while it still decodes as a
    // PNG because the image ends at its own end chunk.
    copy.push_back (0);
    // Without a returned entry only the streaming details are left out; both indexes are still
    // written.
    if (auto* streamed = manager.addArtworkFromData (copy, "Streamed", "S", "T"))
    {
        streamed->setTidalId ("12345");
        streamed->setOriginalUrl ("https://example.invalid/cover.jpg?a=1&b=2");
    }
    const char* sets[] = { "local", "tidal" };
    for (char i = 0; i < 2; ++i)
    {
        // The index must be saved before writeSelectedFile reads it. It then goes out twice behind
        // the same selector, once byte for byte and once as UTF-8.
        manager.saveArtworkIndex (sets[(int) i]);
        const auto index = OFPArtworkManager::getArtworkIndexFile (sets[(int) i]);
        writeSelectedFile (corpus.getChildFile ("artwork_index"), i, index, juce::String (sets[(int) i]) + ".xml");
        // The reader takes UTF-8 as well.
        writeSelectedFile (corpus.getChildFile ("artwork_index"), i, index, juce::String (sets[(int) i]) + "-utf8.xml", true);
    }
}

void writeRestSeeds (const juce::File& corpus)
{
    // Requests as the phone remote and the player's own pages send them.
    const char* requests[] = {
        "GET /\n",
        "GET /pages/style.css\nHost: 127.0.0.1:35699\n",
        "GET /authenticate?code=1234&name=My%20Phone&version=2\n",
        "GET /status?token={token}\nX-Fuzz-Peer: 192.168.1.20\n",
        "GET /playback?volume=40&token={token}\nOrigin: http://localhost:35699\n",
        "GET /playback/play?itemid=T1&item=3\n",
        "GET /playback/move?trackid=A&position=2\n",
        "GET /equalizer/list\n",
        "GET /zph?enable=true&gain=3\n",
        "GET /settings/output?name=My%20DAC\n",
        "GET /settings/values?mqa=2&upsample=1&dsp=0\n",
        "GET /library/tracks?index=0&count=20&source=1\n",
        "GET /getLibrary?id=3&index=0&count=50&sortBy=1&reverseSort=0&filter=a\n",
        "GET /search?which=tracks&searchTerm=caf%C3%A9&index=0&count=10\n",
        "GET /setOptions?checkForUpdates=1&maxDownloads=3&addToITunes=0&createITunesPlaylist=0&retryTime=5&retryCount=2\n",
        "GET /persist?key=layout&value=%7B%22a%22%3A1%7D\n",
        "GET /disconnect?code=1234\n",
        "POST /equalizer/setpreset?token={token}\nContent-Type: application/json\n\n"
        "{\"id\":3,\"name\":\"Warm\",\"paramset\":[{\"order\":0,\"fband\":100,\"bband\":1,\"qband\":0.7,\"filter\":2}]}",
        "POST /artwork/cachedata?token={token}\n\n[\"0123456789abcdef0123456789abcdef01234567\"]",
        "PUT /persist?token={token}\n",
        "DELETE /x\nSec-Fetch-Site: cross-site\n",
    };
    // The requests are written as they stand, with "{token}" left in as literal text. An empty
    // line parts the headers from the body, as in the two POST requests that carry one.
    const auto requestFolder = corpus.getChildFile ("rest_request");
    // Files are numbered by position, so inserting a request renames those after it; appending
    // keeps the existing names.
    int n = 0;
    for (const auto* text : requests)
        writeText (requestFolder, "request-" + juce::String (n++), text);

    // The JSON texts, behind the byte that selects their command.
    struct Body
    {
        char kind;
        const char* text;
    };
    const Body bodies[] = {
        { 0, "{\"id\":3,\"name\":\"Warm \\u00e9\",\"paramset\":[{\"order\":0,\"fband\":100.5,\"bband\":1,\"qband\":0.7,\"filter\":2},"
             "{\"order\":1,\"fband\":8000,\"bband\":2,\"qband\":1.4,\"filter\":0}]}" },
        { 0, "{\"id\":1,\"name\":\"Flat\",\"paramset\":null}" },
        { 1, "{\"id\":7,\"name\":\"Living room\"}" },
        { 2, "[\"0123456789abcdef0123456789abcdef01234567\",\"ffffffffffffffffffffffffffffffffffffffff\"]" },
        { 3, "{\"item\":{\"title\":\"Encore\",\"recording\":{\"artistName\":\"Band\",\"title\":\"Live 1979\"}},"
             "\"streamObj\":{\"trackId\":42,\"streamLink\":\"https://example.invalid/s.m3u8\"}}" },
    };
    const auto jsonFolder = corpus.getChildFile ("rest_json");
    jsonFolder.createDirectory();
    n = 0;
    for (const auto& body : bodies)
    {
        // The count-and-character constructor keeps a kind of 0 as a real byte; read as a C string
        // it would be empty. For the same reason the seed is written as data rather than through
        // writeText.
        const auto seed = std::string (1, body.kind) + body.text;
        jsonFolder.getChildFile ("body-" + juce::String (n++)).replaceWithData (seed.data(), seed.size());
    }
}
void writeLyvoSeeds (const juce::File& corpus)
{
    const auto replies = corpus.getChildFile ("lyvo_reply");
    writeText (replies, "login.json", R"({"Response":{"tokenValue":"t-1","lvCustomerAuth":{"uid":"4242"}}})");
    writeText (replies, "info.json", R"({"Response":{"userID":4242,"subscriptionInfo":{"subscriptionID":"S"}}})");
    // The items mix a complete entry, a bare number and an entry whose filename is an array. All
    // of it is well-formed JSON, but the reader meets types it cannot take as a string or an
    // object.
    writeText (replies, "queue.json", R"({"items":[{"title":"One","filename":"01 One.flac","url":"https://example.invalid/1",)"
                                      R"("doItunes":"0","md5":"00"},7,{"filename":["x"]}],"status":null})");

    const auto state = corpus.getChildFile ("download_state");
    // One job with one item, both with the media id "s&1" once the entity is decoded. The item's
    // filename starts with a step to the parent folder, so path handling sees that case as well.
    writeText (state, "jobs.xml",
               "<DownloadManager><XmlVersion>1</XmlVersion><User>fuzz</User><DownloadInstance><m_mediaId>s&amp;1</m_mediaId>"
               "<m_state>4</m_state><m_percentTotalCompleted>0</m_percentTotalCompleted><m_percentCurrentCompleted>100"
               "</m_percentCurrentCompleted><m_outputLocation>/tmp</m_outputLocation><m_localLocation>/tmp/x</m_localLocation>"
               "<DownloadItem><m_mediaId>s&amp;1</m_mediaId><m_link>https://example.invalid/1</m_link><m_name>One</m_name>"
               "<m_filename>../01 One.flac</m_filename><m_localLocation>/tmp/x</m_localLocation><m_state>4</m_state>"
               "<m_percentComplete>100</m_percentComplete><m_signature>ab</m_signature></DownloadItem></DownloadInstance>"
               "</DownloadManager>");
    // Differs from jobs.xml in its version number, 2 against 1, and has neither a user nor any
    // jobs.
    writeText (state, "version.xml", "<DownloadManager><XmlVersion>2</XmlVersion></DownloadManager>");
}

// Adjacent literals join into one reply and only a comma starts the next, so a comma lost between
// replies would merge two of them into broken JSON. The values vary in type: ids come as numbers
// and as strings, and sampling rates as 96 and as 44.1.
void writeQobuzSeeds (const juce::File& corpus)
{
    // Replies as the service sends them: a favourites page of tracks with their
    // albums, an album with its track page, a playlist, the genres, a file address.
    const char* replies[] = {
        R"({"tracks":{"offset":0,"limit":50,"total":1,"items":[{"id":12345,"title":"Aurora","duration":215,"hires":true,)"
        R"("maximum_sampling_rate":96,"performer":{"id":5,"name":"A"},"album":{"id":"0060253780968","title":"N",)"
        R"("released_at":1562112000,"image":{"large":"https://x.invalid/l.jpg"},"label":{"name":"L"},"artist":{"id":5}}}]}})",
        R"({"id":"a1","title":"T","maximum_sampling_rate":44.1,"artist":{"id":5,"albums":{"offset":0,"limit":1,"total":1,"items":[{"id":"a2"}]}},)"
        R"("tracks":{"offset":0,"limit":2,"total":2,"items":[{"id":1,"title":"One"},{"id":"2","title":"Two"}]}})",
        R"({"tracks_count":1,"users_count":0,"id":456,"duration":20,"updated_at":1,"is_featured":false,"is_public":true,)"
        R"("description":"d","name":"n","images300":["s"],"image_rectangle":["r"],)"
        R"("tracks":{"offset":0,"limit":1,"total":1,"items":[{"id":12345,"album":{"id":"x"}}]}})",
        R"({"genres":{"limit":25,"offset":0,"total":1,"items":[{"id":112,"name":"Pop/Rock","slug":"pop-rock","color":"#5eabc1","path":[112]}]}})",
        R"({"track_id":12345,"duration":20,"url":"https://x.invalid/f.flac","format_id":6,"sampling_rate":44.1,"bit_depth":16})",
    };
    int n = 0;
    for (const auto* text : replies)
        writeText (corpus.getChildFile ("qobuz_records"), "reply-" + juce::String (n++) + ".json", text);
}
} // namespace

// A Tidal track page, a track and the item lists, each behind the digit that
// picks its reader.
void writeTidalSeeds (const juce::File& corpus)
{
    const auto folder = corpus.getChildFile ("tidal_json");
    // Shared by two seeds: it stands alone behind "1" and twice in the page behind "0", which
    // gives that page two items with the same id and agrees with its total of 2.
    const juce::String track = R"({"id":1022,"title":"Song é","url":"http://www.tidal.com/track/1022","duration":187,)"
                               R"("allowStreaming":true,"streamReady":false,"available":true,"audioQuality":"HI_RES",)"
                               R"("artist":{"id":3,"name":"Trio"},"album":{"id":503,"title":"Album","cover":"4f2a-61c4"}})";
    // The selector here is a printable digit, so writeText can be used. Wrapping it in
    // juce::String makes the plus signs join strings; two plain literals cannot be added.
    writeText (folder, "track_page.json", juce::String ("0") + R"({"limit":100,"offset":0,"totalNumberOfItems":2,"items":[)" + track + "," + track + "]}");
    writeText (folder, "track.json", juce::String ("1") + track);
    writeText (folder, "albums.json", juce::String ("2") + R"({"items":[{"id":501,"title":"A","cover":"a-b","numberOfTracks":10,"artist":{"id":1,"name":"X"}}]})");
    writeText (folder, "playlists.json", juce::String ("3") + R"({"items":[{"uuid":"c0ffee","title":"P","image":null,"numberOfTracks":3}]})");
    // The same artist id comes twice, the second time without a picture, which covers both a
    // duplicate and an absent field.
    writeText (folder, "artists.json", juce::String ("4") + R"({"items":[{"id":2,"name":"M","picture":"aa-11"},{"id":2,"name":"M"}]})");
    writeText (folder, "genres.json", juce::String ("5") + R"({"items":[{"name":"Jazz","path":"jazz","image":"0a-0b"}]})");
}

int main (int argc, char** argv)
{
    // Anything but exactly one argument ends the program with code 2 before a folder is made.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus-folder>\n", argv[0]);
        return 2;
    }
    // Comes before the writers, since they create the program's own managers and its equaliser.
    fuzzsupport::initialiseOnce();
    // A relative argument is resolved against the working directory; getChildFile takes an
    // absolute one as it is.
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    corpus.createDirectory();
    writeAudioSeeds (corpus, corpus.getChildFile (".work"));
    writeXmlSeeds (corpus);
    writeArtworkIndexSeeds (corpus);
    writeITunesSeeds (corpus);
    writeRestSeeds (corpus);
    writeLyvoSeeds (corpus);
    writeQobuzSeeds (corpus);
    writeTidalSeeds (corpus);
    // Failed ffmpeg runs show up on stderr only and leave the exit code at 0.
    return 0;
}
