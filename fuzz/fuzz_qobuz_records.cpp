// Fuzz target: the Qobuz client's readers of the service's JSON (every page and
// record parser, the file-address members) and the conversions into the
// facade's records; whatever they accept must convert without a fault.
#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif

#include "fuzz/FuzzSupport.h"
#include "services/qobuz/QobuzFacade.h"
#include "services/qobuz/QobuzRecords.h"
#include "services/qobuz/QobuzRequest.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    web::json::value reply;

    try
    {
        reply = web::json::value::parse (std::string (reinterpret_cast<const char*> (data), size));
    }
    catch (const std::exception&)
    {
        return 0;
    }

    // Each reader on its own: one that refuses the input must not keep another from running.
    const auto attempt = [] (auto&& read)
    {
        try
        {
            read();
        }
        catch (const std::exception&)
        {
        }
    };

    attempt ([&] { for (const auto& a : parseAlbumPage (reply).items) makeQobuzAlbum (*a, true); });
    attempt ([&] { for (const auto& a : parseArtistPage (reply).items) makeQobuzArtist (*a, true); });
    attempt ([&] { for (const auto& t : parseTrackPage (reply, nullptr, nullptr).items) makeQobuzTrack (t); });
    attempt ([&] { for (const auto& p : parsePlaylistPage (reply).items) makeQobuzPlaylist (p); });
    attempt ([&] { parseGenrePage (reply); });
    attempt ([&] { makeQobuzAlbum (*parseAlbum (reply), true); });
    attempt ([&] { makeQobuzArtist (parseArtist (reply), true); });
    attempt ([&] {
        const auto playlist = parsePlaylist (reply);
        for (const auto& t : playlist.tracks.items)
            makeQobuzTrack (t);
    });
    attempt ([&] {
        getJsonString (reply, "url", {});
        getJsonDouble (reply, "sampling_rate", 0.0);
        getJsonInt (reply, "bit_depth", 0);
        getJsonBool (reply, "hires", false);
    });
    return 0;
}
