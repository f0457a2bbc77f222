// Reading a Qobuz favourites page of 10,000 tracks: the JSON parse alone, the
// parse into the client's page record, and that record converted into the
// facade's records, as tracks per second (the ratio to the parse alone is the
// client's own share).
#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif

#include "services/qobuz/QobuzFacade.h"
#include "services/qobuz/QobuzRecords.h"

#include <benchmark/benchmark.h>

namespace
{
// The reply's "limit" and "total" are written out as 10000 in the JSON text below, so a change
// here must be made there too. The loop's item count and the tracks-per-second figures follow this
// constant.
constexpr int kTracks = 10000;

// A favourites reply as the service writes it: every track with its album (and
// the album's artist, label and images) and its performer.
const std::string& favouritesReply()
{
    // Built once, on the first call, and then shared by the three benchmarks, so they all parse
    // the same bytes.
    static const std::string text = []
    {
        std::string json = R"({"user":{"id":777},"tracks":{"offset":0,"limit":10000,"total":10000,"items":[)";

        for (int i = 0; i < kTracks; ++i)
        {
            // Track numbers and albums both step in twelves: i = 11 gives track 12 of album 0, and
            // i = 12 gives track 1 of album 1. The last album, 833, gets only four tracks (9996 to
            // 9999). Artists repeat every 500 tracks, while image links carry the track's own
            // number and so differ even within an album.
            const auto n = std::to_string (i);
            json += (i > 0 ? "," : "");
            json += R"({"id":)" + std::to_string (100000 + i) + R"(,"title":"Track )" + n
                  + R"(","duration":215,"track_number":)" + std::to_string (i % 12 + 1)
                  + R"(,"media_number":1,"isrc":"NOX0019000)" + n + R"(","copyright":"(P) 2019 Fjord Records",)"
                  + R"("performers":"Maren Solvik, MainArtist - Jonas Brekke, Producer","hires":true,"streamable":true,)"
                  + R"("purchasable":true,"previewable":true,"sampleable":true,"downloadable":true,"displayable":true,)"
                  + R"("maximum_sampling_rate":96,"maximum_bit_depth":24,"streamable_at":1561939200,)"
                  + R"("performer":{"id":)" + std::to_string (38135 + i % 500) + R"(,"name":"Artist )" + std::to_string (i % 500)
                  + R"("},"album":{"id":"00602537809)" + std::to_string (i / 12) + R"(","title":"Album )" + std::to_string (i / 12)
                  + R"(","released_at":1562112000,"duration":2580,"tracks_count":12,"hires":true,"maximum_sampling_rate":96,)"
                  + R"("maximum_bit_depth":24,"label":{"id":7,"name":"Fjord Records"},)"
                  + R"("image":{"thumbnail":"https://static.example.invalid/c/)" + n + R"(_50.jpg","small":"https://static.example.invalid/c/)"
                  + n + R"(_230.jpg","large":"https://static.example.invalid/c/)" + n + R"(_600.jpg"},)"
                  + R"("artist":{"id":)" + std::to_string (38135 + i % 500) + R"(,"name":"Artist )" + std::to_string (i % 500)
                  + R"(","albums_count":4}}})";
        }

        // Closes the items array, the "tracks" object and the outer object, in that order; "user"
        // was already closed in the opening text.
        return json + "]}}";
    }();
    return text;
}

void BM_JsonParseOnly (benchmark::State& state)
{
    // Fetched before the loop so that building the text is not timed.
    const auto& text = favouritesReply();

    // The parsed value is a temporary, so each iteration also pays for destroying it.
    for (auto _ : state)
        benchmark::DoNotOptimize (web::json::value::parse (text));

    state.SetItemsProcessed (state.iterations() * kTracks);
}

void BM_ParseTrackPage (benchmark::State& state)
{
    const auto& text = favouritesReply();

    // The text is parsed again in each iteration, so this time contains the whole of the
    // parse-only benchmark.
    for (auto _ : state)
        benchmark::DoNotOptimize (parseTrackPage (web::json::value::parse (text), nullptr, nullptr));

    state.SetItemsProcessed (state.iterations() * kTracks);
}

void BM_ParseAndConvertToFacadeRecords (benchmark::State& state)
{
    const auto& text = favouritesReply();

    for (auto _ : state)
    {
        const auto page = parseTrackPage (web::json::value::parse (text), nullptr, nullptr);
        std::vector<QobuzTrack> tracks;
        // Reserving keeps regrowth of the vector out of the conversion's cost.
        tracks.reserve (page.items.size());

        for (const auto& track : page.items)
            tracks.push_back (makeQobuzTrack (track));

        // Both the page and the converted records are freed at the end of each iteration, within
        // the measured time.
        benchmark::DoNotOptimize (tracks);
    }

    state.SetItemsProcessed (state.iterations() * kTracks);
}
} // namespace

// The unit affects only how times are shown; the items-per-second rate stays per second.
BENCHMARK (BM_JsonParseOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ParseTrackPage)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ParseAndConvertToFacadeRecords)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
