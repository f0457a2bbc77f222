// The web interface's library browsing through the real REST server on loopback:
// pages of 100 tracks of a 100,000-track library (requests per second and the
// 99th-percentile latency, in the same sort and just after the library changed),
// the heartbeat polled by 20 clients at once while a track plays, and pages of
// the albums merged from 5,000 local albums and 2,000 favourites each of the
// Tidal and Qobuz fakes; picture requests of tracks' pictures, and the start-up
// with the 100,000-track library file in place (each track in three lists, as a
// folder import files it) to the first page answered; and the local albums page
// of a library without pictures whose files changed since they were read.
// The closing table gives the figures against their goals.
#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "audio/AudioFormatList.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/InternalPluginFormats.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "remote/OrvaneRemoteManager.h"
#include "remote/OrvaneRestService.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/PlayerQueue.h"
#include "services/qobuz/QobuzClient.h"
#include "tests/support/FakeQobuzServer.h"
#include "tests/support/FakeTidalServer.h"
#include "tests/support/PlayerLists.h"

#include "bench/MedianReporter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif
#include <cpprest/http_client.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <random>
#include <thread>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kLibraryTracks = 100000;
constexpr int kPageSize = 100;
constexpr int kHeartbeatClients = 20;
constexpr int kLocalAlbums = 5000;
constexpr int kServiceFavouriteAlbums = 2000;

juce::File benchHome()
{
    static const juce::File home = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-bench-pages", "", false);
        f.getChildFile (".config").createDirectory();
        return f;
    }();
    return home;
}

class BenchHost final : public CoordinatorHost
{
public:
    GraphDocumentComponent* graph = nullptr;
    OFPPlaylistManager* library = nullptr;
    juce::AudioDeviceManager* audio = nullptr;

    GraphDocumentComponent* getGraphDocument() override { return graph; }
    OFPPlaylistManager* getPlaylistManager() override { return library; }
    CDeviceManager* getDeviceManager() override { return nullptr; }
    juce::AudioDeviceManager* getAudioDeviceManager() override { return audio; }
    bool isStartupComplete() override { return true; }
    bool isLibraryLoaded() override { return true; }
    bool isQuitInProgress() override { return false; }
    bool invokeCommand (int) override { return true; }
};

// A library as a scan of a large collection leaves it: titles, artists, albums,
// disc and track numbers, in the order the files were found.
void fillLibrary (OFPPlaylistManager& library)
{
    auto* music = library.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
    auto* tracks = music->findOrCreateTrackList ("Local Tracks", kKindLocalTracks);
    std::mt19937 random (7);
    static const char* words[] = { "Blue", "night", "River", "Song", "the", "Dance", "of", "Light", "Rain", "Road" };
    std::uniform_int_distribution<int> word (0, 9);

    for (int i = 0; i < kLibraryTracks; ++i)
    {
        CTrack::Ptr track (new CTrack());
        track->setTitle (juce::String (words[word (random)]) + " " + words[word (random)] + " " + juce::String (i % 977));
        track->setArtist ("Artist " + juce::String (i / 120));
        track->setAlbum ("Album " + juce::String (i / 12));
        track->SetIndex = 1 + (i % 24) / 12;
        track->TrackIndex = 1 + i % 12;
        track->setFile ("/music/missing/" + juce::String (i) + ".flac");
        track->m_sampleRate = 44100;
        track->m_duration = 240;
        tracks->addTrack (track);
    }

    // The albums a scan files, with a few tracks each.
    auto* albums = library.getLocalAlbums();

    for (int a = 0; a < kLocalAlbums; ++a)
    {
        auto* album = albums->findOrCreateTrackList ("Album " + juce::String (a), kKindLocalAlbums);
        album->setArtist ("Artist " + juce::String (a / 10));

        for (int t = 0; t < 3; ++t)
            album->addTrack (tracks->getTrackPtr (a * 12 + t));

        album->m_numTracks = 3;
    }
}

// The Tidal and Qobuz fakes with the user's favourite albums, and the settings
// and the Qobuz client pointed at them.
struct ServiceFakes
{
    ServiceFakes()
    {
        tidal.start();
        tidal.addFavouriteAlbums (kServiceFavouriteAlbums - (int) tidal.favouriteIds ("albums").size());
        qobuz.start();
        qobuz.setGeneratedLists (0, 0, kServiceFavouriteAlbums);
        qobuz.pointSettingsHere();
        tidal.pointSettingsHere();
        CAppSettings::getInstance()->setTidalToken ("bench-token");
        qobuzSetCredentials (this, FakeQobuzServer::kUserName, FakeQobuzServer::kPassword);
    }

    ~ServiceFakes()
    {
        qobuzSetCredentials (nullptr, {}, {});
        tidal.stop();
        qobuz.stop();
    }

    FakeTidalServer tidal;
    FakeQobuzServer qobuz;
};

// The program as the web interface meets it: the chain on a virtual device,
// the library, the coordinator and the real server on a loopback port.
struct Program
{
    Program()
    {
        VirtualDeviceDescription device;
        device.sampleRates = { 44100.0, 48000.0, 96000.0 };
        VirtualAudioIODeviceType::setDeviceDescriptions ({ device });
        formats.addFormat (new InternalPluginFormat());
        formats.addFormat (new KavelInternalPluginFormat());
        deviceManager.initialise (0, 2, nullptr, false);
        graph = std::make_unique<GraphDocumentComponent> (formats, &deviceManager);
        graph->createDefaultNodes (nullptr);
        graph->connectGraph (kSourceFilePlayer);
        player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (graph->getInternalProcessor (0));
        player->attachToAudioChain (graph.get(), &deviceManager);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

        fillLibrary (library);
        host = std::make_shared<BenchHost>();
        host->graph = graph.get();
        host->library = &library;
        host->audio = &deviceManager;

        std::mt19937 random (std::random_device {}());
        const auto basePort = std::uniform_int_distribution<int> (40000, 50000) (random);
        server = std::make_shared<OrvaneRestService> (basePort, nullptr);
        manager = std::make_unique<OrvaneRemoteManager> (host, server);
        client = std::make_unique<web::http::client::http_client> ("http://127.0.0.1:" + std::to_string (server->getPort()));

        playSomething();
    }

    ~Program()
    {
        client.reset();
        manager.reset();
        server.reset();
        graph.reset();
        deviceManager.closeAudioDevice();
    }

    // A minute of a tone plays while the heartbeat is polled.
    void playSomething()
    {
        const auto file = benchHome().getChildFile ("minute.wav");
        juce::AudioBuffer<float> buffer (2, 44100 * 60);
        buffer.clear();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 44100, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        writer.reset();

        auto list = std::make_shared<CTrackList>();
        CTrack::Ptr track (new CTrack());
        track->setFile (file.getFullPathName());
        track->setTitle ("Tone");
        track->m_sampleRate = 44100;
        track->m_duration = 60;
        list->addTrack (track);
        startPlayerList (*player, list, 0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    }

    // One GET; its latency in milliseconds (negative when it failed).
    double get (web::http::client::http_client& through, const std::string& pathAndQuery)
    {
        const auto start = Clock::now();
        const auto response = through.request (web::http::methods::GET, pathAndQuery).get();
        const auto body = response.extract_string (true).get();
        const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        return response.status_code() == 200 && ! body.empty() ? ms : -1.0;
    }

    juce::AudioPluginFormatManager formats;
    PlatformAudioDeviceManager deviceManager;
    std::unique_ptr<GraphDocumentComponent> graph;
    CKavelFilePlayerAudioProcessor* player = nullptr;
    OFPPlaylistManager library;
    std::shared_ptr<BenchHost> host;
    std::shared_ptr<OrvaneRestService> server;
    std::unique_ptr<OrvaneRemoteManager> manager;
    std::unique_ptr<web::http::client::http_client> client;
};

std::unique_ptr<Program> g_program;

// Built once, on first use, and ended before the framework shuts down.
Program& program()
{
    if (g_program == nullptr)
        g_program = std::make_unique<Program>();

    return *g_program;
}

double percentile (std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (size_t) (share * (double) values.size()))];
}

void reportLatencies (benchmark::State& state, const std::vector<double>& latencies, double seconds)
{
    state.counters["requests_per_s"] = seconds > 0.0 ? (double) latencies.size() / seconds : 0.0;
    state.counters["p50_ms"] = percentile (latencies, 0.50);
    state.counters["p99_ms"] = percentile (latencies, 0.99);
}

std::string pageRequest (int index, int sortBy)
{
    return "/getLibrary?id=40&index=" + std::to_string (index) + "&count=" + std::to_string (kPageSize)
           + "&sortBy=" + std::to_string (sortBy) + "&reverseSort=0";
}

// Arg: the sort kind (1 title, 3 artist, album and numbers). Pages at random
// places of the library in one sort, as a client scrolling through it.
// The pictures of the library's last tracks, as real files: what the picture
// requests ask for (a lookup that walked the tracks would walk them all).
std::vector<juce::String> picturesOfLastTracks (OFPPlaylistManager& library, int count)
{
    juce::Image image (juce::Image::RGB, 64, 64, true);
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (image, jpeg);
    std::vector<juce::String> paths;
    const juce::ScopedLock lock (library.getLibraryLock());
    auto* tracks = library.findTrackListByKind (kKindLocalTracks);

    for (int i = tracks->getNumTracks() - count; i < tracks->getNumTracks(); ++i)
    {
        const auto file = benchHome().getChildFile ("pictures").getChildFile (juce::String (i) + ".jpg");
        file.getParentDirectory().createDirectory();
        file.replaceWithData (jpeg.getData(), jpeg.getDataSize());
        tracks->getTrack (i)->setLocalImageFile (file.getFullPathName());
        paths.push_back (file.getFullPathName());
    }

    return paths;
}

// The local albums with no picture anywhere: each album's 12 tracks are real
// FLAC files (links to one) without pictures, changed since the import read
// them (as files copied to another disk are), so that an album's picture
// look-up cannot answer from what the import recorded.
void giveAlbumsFilesWithoutPictures (Program& p)
{
    const auto folder = benchHome().getChildFile ("albums");
    const auto source = benchHome().getChildFile ("source.flac");
    juce::ChildProcess ffmpeg;

    if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", source.getFullPathName() }, 0)
        || ! ffmpeg.waitForProcessToFinish (60000))
        return;

    const juce::ScopedLock lock (p.library.getLibraryLock());
    auto* tracks = p.library.findTrackListByKind (kKindLocalTracks);
    int a = 0;

    for (auto& album : p.library.getLocalAlbums()->getTrackLists())
    {
        const auto albumFolder = folder.getChildFile (juce::String (a));
        albumFolder.createDirectory();
        album->deleteAllTracks();

        for (int t = 0; t < 12; ++t)
        {
            const auto file = albumFolder.getChildFile (juce::String (t) + ".flac");
            ::link (source.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
            auto copy = CTrack::createCopy (tracks->getTrack (a * 12 + t));
            copy->setFile (file.getFullPathName());
            copy->setLocalImageFile ({});
            copy->setLocalThumbImageFile ({});
            copy->m_containsArtwork = false;
            copy->Timestamp = 1;
            album->addTrack (copy);
        }

        album->m_numTracks = 12;
        ++a;
    }
}

std::string localAlbumsRequest (int index, int count)
{
    return "/getLibrary?id=42&index=" + std::to_string (index) + "&count=" + std::to_string (count) + "&sortBy=2&reverseSort=0&filter=local";
}

// The whole list of local albums, as the interface's Albums page asks for it,
// within `bound` (the interface's own is a minute; a reply later than that
// counts as the bound); its latency in milliseconds, negative when it failed.
double wholeAlbumsList (Program& p, std::chrono::seconds bound = std::chrono::seconds (60))
{
    web::http::client::http_client_config config;
    config.set_timeout (bound);
    web::http::client::http_client client ("http://127.0.0.1:" + std::to_string (p.server->getPort()), config);
    const auto asked = Clock::now();

    try
    {
        return p.get (client, localAlbumsRequest (0, -1));
    }
    catch (const std::exception&)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - asked).count();
    }
}

// Pages of 100 of the local albums at random places, none with a picture,
// once the whole list was shown (a first look at an album after its files
// changed reads them).
void BM_AlbumsPageWithoutPictures (benchmark::State& state)
{
    auto& p = program();
    // Whatever it takes, so that the pages come after it.
    static const double firstWholeList = (giveAlbumsFilesWithoutPictures (p), wholeAlbumsList (p, std::chrono::seconds (900)));
    std::mt19937 random (17);
    std::uniform_int_distribution<int> place (0, kLocalAlbums / kPageSize - 1);
    std::vector<double> latencies;
    const auto start = Clock::now();

    for (auto _ : state)
    {
        const auto ms = p.get (*p.client, localAlbumsRequest (place (random) * kPageSize, kPageSize));

        if (ms < 0.0)
            state.SkipWithError ("an albums page request failed");

        latencies.push_back (ms);
    }

    reportLatencies (state, latencies, std::chrono::duration<double> (Clock::now() - start).count());
    state.counters["first_whole_list_ms"] = firstWholeList;
}

// The whole list again.
void BM_WholeAlbumsListWithoutPictures (benchmark::State& state)
{
    auto& p = program();
    std::vector<double> latencies;
    const auto start = Clock::now();

    for (auto _ : state)
    {
        const auto ms = wholeAlbumsList (p);

        if (ms < 0.0)
            state.SkipWithError ("the albums list request failed");

        latencies.push_back (ms);
    }

    reportLatencies (state, latencies, std::chrono::duration<double> (Clock::now() - start).count());
}

// A picture request of a track's picture, as the pages ask for each row's.
void BM_PictureRequest (benchmark::State& state)
{
    auto& p = program();
    static const auto pictures = picturesOfLastTracks (p.library, 100);
    std::mt19937 random (5);
    std::uniform_int_distribution<size_t> which (0, pictures.size() - 1);
    std::vector<double> latencies;
    const auto start = Clock::now();

    for (auto _ : state)
    {
        const auto ms = p.get (*p.client, pictures[which (random)].toStdString());

        if (ms < 0.0)
            state.SkipWithError ("a picture request failed");

        latencies.push_back (ms);
    }

    reportLatencies (state, latencies, std::chrono::duration<double> (Clock::now() - start).count());
}

// The library file as a folder import leaves it: each of the 100,000 tracks in
// "Local Tracks", in its album under its artist and in the album's copy under
// "Local Albums" (three entries of each track in the file).
void saveImportedLibrary (OFPPlaylistManager& library)
{
    OFPPlaylistManager imported;
    auto* tracks = imported.getLocalTracks();
    const juce::ScopedLock lock (library.getLibraryLock());
    const auto* source = library.findTrackListByKind (kKindLocalTracks);

    for (int i = 0; i < source->getNumTracks(); ++i)
    {
        const auto* track = source->getTrack (i);
        auto* artist = imported.findLocalArtist (track->getArtist(), true);
        auto* album = artist->findOrCreateTrackList (track->getAlbum(), 0);
        auto* copy = imported.getLocalAlbums()->findOrCreateTrackList (track->getAlbum(), kKindLocalAlbums);
        tracks->addTrack (CTrack::createCopy (track));
        album->addTrack (CTrack::createCopy (track));
        copy->addTrack (CTrack::createCopy (track));
    }

    imported.saveLocalLibrary();
    imported.saveUserPlaylists();
}

// The library file of the 100,000 tracks in place, a new library manager
// loads it and the real server answers the first page from it.
void BM_StartUpToFirstPage (benchmark::State& state)
{
    auto& p = program();
    saveImportedLibrary (p.library);
    state.counters["file_MB"] = (double) OFPPlaylistManager::getLibraryFile ("local").getSize() / 1.0e6;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        OFPPlaylistManager library;
        library.loadAll();
        p.host->library = &library;
        const auto ms = p.get (*p.client, pageRequest (0, 1));
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
        p.host->library = &p.library;

        if (ms < 0.0)
            state.SkipWithError ("the first page failed");

        state.SetIterationTime (seconds);
        state.counters["first_page_s"] = seconds;
    }
}

void BM_LibraryPageOf100 (benchmark::State& state)
{
    auto& p = program();
    const auto sortBy = (int) state.range (0);
    std::mt19937 random (11);
    std::uniform_int_distribution<int> place (0, kLibraryTracks / kPageSize - 1);
    p.get (*p.client, pageRequest (0, sortBy));

    std::vector<double> latencies;
    const auto start = Clock::now();

    for (auto _ : state)
    {
        const auto ms = p.get (*p.client, pageRequest (place (random) * kPageSize, sortBy));

        if (ms < 0.0)
            state.SkipWithError ("a page request failed");

        latencies.push_back (ms);
    }

    reportLatencies (state, latencies, std::chrono::duration<double> (Clock::now() - start).count());
}

// The first page after a track was added to the library: only it is placed in
// the kept order.
void BM_LibraryPageAfterAChange (benchmark::State& state)
{
    auto& p = program();
    const auto sortBy = (int) state.range (0);
    auto* tracks = p.library.findTrackListByKind (kKindLocalTracks);
    // The pages were shown in this sort before the change.
    p.get (*p.client, pageRequest (0, sortBy));
    std::vector<double> latencies;
    const auto start = Clock::now();

    for (auto _ : state)
    {
        {
            const juce::ScopedLock lock (p.library.getLibraryLock());
            CTrack::Ptr track (new CTrack());
            track->setTitle ("Added " + juce::String (latencies.size()));
            tracks->addTrack (track);
        }

        latencies.push_back (p.get (*p.client, pageRequest (0, sortBy)));
    }

    reportLatencies (state, latencies, std::chrono::duration<double> (Clock::now() - start).count());
}

// The first page after a change elsewhere in the library (a track added to a
// playlist): the tracks and their sorted fields are as they were, the order is
// kept.
void BM_LibraryPageAfterAChangeElsewhere (benchmark::State& state)
{
    auto& p = program();
    const auto sortBy = (int) state.range (0);
    juce::String playlist, track;

    {
        const juce::ScopedLock lock (p.library.getLibraryLock());
        playlist = p.library.getLocalPlaylists()->findOrCreateTrackList ("Bench", 0)->getUuidText();
        track = p.library.findTrackListByKind (kKindLocalTracks)->getTrack (0)->getUuidText();
    }

    p.get (*p.client, pageRequest (0, sortBy));
    std::vector<double> latencies;
    const auto start = Clock::now();

    for (auto _ : state)
    {
        int result = 0;
        p.library.addItemToPlaylist (playlist, track, result);
        latencies.push_back (p.get (*p.client, pageRequest ((int) latencies.size() * kPageSize, sortBy)));
    }

    reportLatencies (state, latencies, std::chrono::duration<double> (Clock::now() - start).count());
}

// 20 clients poll the heartbeat at once, each on its own connection.
void BM_HeartbeatUnder20Clients (benchmark::State& state)
{
    auto& p = program();
    constexpr int pollsPerClient = 50;
    std::vector<std::unique_ptr<web::http::client::http_client>> clients;

    for (int i = 0; i < kHeartbeatClients; ++i)
        clients.push_back (std::make_unique<web::http::client::http_client> (
            "http://127.0.0.1:" + std::to_string (p.server->getPort())));

    std::vector<double> latencies;
    auto failures = 0;
    double seconds = 0.0;

    for (auto _ : state)
    {
        std::vector<std::vector<double>> perClient (kHeartbeatClients);
        std::vector<std::thread> threads;
        const auto start = Clock::now();

        for (int i = 0; i < kHeartbeatClients; ++i)
            threads.emplace_back ([&, i] {
                for (int n = 0; n < pollsPerClient; ++n)
                    perClient[(size_t) i].push_back (p.get (*clients[(size_t) i], "/getHeartbeat"));
            });

        for (auto& thread : threads)
            thread.join();

        const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime (elapsed);

        for (const auto& polls : perClient)
            for (auto ms : polls)
                ms < 0.0 ? (void) ++failures : latencies.push_back (ms);
    }

    if (failures > 0)
        state.SkipWithError ("a heartbeat failed");

    reportLatencies (state, latencies, seconds);
}
// Pages of 100 of the merged albums at random places, sorted by name: every
// request loads the user's Tidal albums (revalidated) and fetches the Qobuz
// favourites anew before it merges and sorts the 9,000 albums.
void BM_MergedAlbumsPageOf100 (benchmark::State& state)
{
    auto& p = program();
    static ServiceFakes fakes;
    const auto request = [] (int index)
    {
        return "/getLibrary?id=42&index=" + std::to_string (index) + "&count=" + std::to_string (kPageSize)
               + "&sortBy=2&reverseSort=0&filter=all";
    };

    // The first page loads the services' albums whole and must merge them all.
    const auto first = p.client->request (web::http::methods::GET, request (0)).get();
    const auto body = first.extract_json (true).get();
    constexpr int expected = kLocalAlbums + 2 * kServiceFavouriteAlbums;

    if (first.status_code() != 200 || ! body.has_field ("itemCount") || body.at ("itemCount").as_integer() != expected)
    {
        state.SkipWithError ("the merged page does not hold every album");
        return;
    }

    std::mt19937 random (13);
    std::uniform_int_distribution<int> place (0, expected / kPageSize - 1);
    std::vector<double> latencies;
    const auto start = Clock::now();

    for (auto _ : state)
    {
        const auto ms = p.get (*p.client, request (place (random) * kPageSize));

        if (ms < 0.0)
            state.SkipWithError ("a merged page request failed");

        latencies.push_back (ms);
    }

    reportLatencies (state, latencies, std::chrono::duration<double> (Clock::now() - start).count());
}
} // namespace

BENCHMARK (BM_MergedAlbumsPageOf100)->MinTime (3.0)->UseRealTime()->Unit (benchmark::kMillisecond);
// After the merged page: these give the local albums files of their own.
BENCHMARK (BM_AlbumsPageWithoutPictures)->MinTime (3.0)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WholeAlbumsListWithoutPictures)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LibraryPageOf100)->Arg (1)->Arg (3)->MinTime (3.0)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LibraryPageAfterAChange)->Arg (1)->Arg (3)->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LibraryPageAfterAChangeElsewhere)->Arg (1)->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HeartbeatUnder20Clients)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PictureRequest)->MinTime (3.0)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StartUpToFirstPage)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

// The report, keeping each run's counters by its full name.
class CounterReporter : public MedianReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        MedianReporter::ReportRuns (runs);

        for (const auto& run : runs)
            for (const auto& [name, counter] : run.counters)
                counters[run.benchmark_name()][name] = counter.value;
    }

    // The counter of the first run whose name starts with prefix; -1 when none.
    double find (const std::string& prefix, const std::string& key) const
    {
        for (const auto& [name, values] : counters)
            if (name.rfind (prefix, 0) == 0 && values.count (key) != 0)
                return values.at (key);

        return -1.0;
    }

private:
    std::map<std::string, std::map<std::string, double>> counters;
};

static void printTable (const CounterReporter& results)
{
    const auto counter = [&results] (const char* name, const char* key) { return results.find (name, key); };

    const auto row = [] (const char* figure, double value, double goal, const char* unit) {
        std::fprintf (benchSummary(), "%-52s %9.2f %s  goal %6.2f %s  ratio %.2f\n", figure, value, unit, goal, unit, value / goal);
    };

    std::fprintf (benchSummary(), "\n%d tracks; each figure against its goal (ratio = figure / goal, at most 1 meets it)\n", kLibraryTracks);
    row ("start-up with the library file to the first page", counter ("BM_StartUpToFirstPage", "first_page_s"), 3.0, "s ");
    row ("page of 100 tracks by title, p99", counter ("BM_LibraryPageOf100/1", "p99_ms"), 20.0, "ms");
    row ("page of 100 tracks by artist and album, p99", counter ("BM_LibraryPageOf100/3", "p99_ms"), 20.0, "ms");
    row ("picture request, p99", counter ("BM_PictureRequest", "p99_ms"), 20.0, "ms");
    row ("local albums page of 100 without pictures, p99", counter ("BM_AlbumsPageWithoutPictures", "p99_ms"), 20.0, "ms");
    std::fprintf (benchSummary(), "%-52s %9.2f ms  (shown: the interface's Albums page asks for all %d)\n", "  the whole list of local albums",
                 counter ("BM_WholeAlbumsListWithoutPictures", "p50_ms"), kLocalAlbums);
    std::fprintf (benchSummary(), "%-52s %9.2f ms  (shown: each album's files read once)\n", "  the first whole list after the files changed",
                 counter ("BM_AlbumsPageWithoutPictures", "first_whole_list_ms"));
    row ("first page after a change, by title, p99", counter ("BM_LibraryPageAfterAChange/1", "p99_ms"), 20.0, "ms");
    row ("first page after a change, by artist and album, p99", counter ("BM_LibraryPageAfterAChange/3", "p99_ms"), 20.0, "ms");
    row ("first page after a change elsewhere, p99", counter ("BM_LibraryPageAfterAChangeElsewhere/1", "p99_ms"), 20.0, "ms");
    std::fprintf (benchSummary(), "(start-up: a %.0f MB library file, each track in three lists)\n", counter ("BM_StartUpToFirstPage", "file_MB"));
}

int main (int argc, char** argv)
{
    // The settings and library files go to a home of the benchmark's own.
    setenv ("HOME", benchHome().getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", benchHome().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("AVAHI_COMPAT_NOWARN", "1", 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        registerAudioFormats();
        benchmark::Initialize (&argc, argv);
        CounterReporter reporter;
        benchmark::RunSpecifiedBenchmarks (&reporter);
        printTable (reporter);
        benchmark::Shutdown();
        g_program.reset();
    }

    benchHome().deleteRecursively();
    return 0;
}
