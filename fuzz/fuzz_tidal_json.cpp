// Fuzz target: the Tidal client's readers of the service's JSON answers. The
// first byte picks the reader by its value modulo 6 (the seeds use the digits
// "0" to "5": track page, one track, album, playlist, artist and genre items);
// the rest is the answer's text.
#include "fuzz/FuzzSupport.h"
#include "services/ServiceJson.h"
#include "engine/CTrackList.h"
#include "library/OFPPlaylistCollection.h"
#include "services/tidal/COFPTrackScannerTidal.h"

namespace
{
// The item readers are the operation's own; this opens them to the target.
struct TidalReaders : COFPTrackScannerTidal
{
    void readItems (const juce::var& answer, int which)
    {
        OFPPlaylistCollection scratch (nullptr);
        const auto* items = answer.getProperty ("items", juce::var()).getArray();

        if (items == nullptr)
            return;

        for (const auto& item : *items)
        {
            if (! isJsonObject (item))
                continue;

            switch (which)
            {
                case 0: readAlbumItem (item, scratch, "/320x320.jpg", 9); break;
                case 1: readPlaylistItem (item, scratch, "/320x214.jpg", 25, true); break;
                case 2: readArtistItem (item, scratch, "/320x214.jpg"); break;
                default: readNamedItem (item, scratch, "/220x146.jpg"); break;
            }
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseOnce();

    if (size == 0)
        return 0;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), (int) size - 1);
    juce::var answer;

    if (ServiceJson::parse (text, answer).failed())
        return 0;

    TidalReaders readers;

    switch (data[0] % 6)
    {
        case 0:
        {
            CTrackList list;
            readers.readTrackPage (answer, &list);

            if (list.m_totalNumberOfItems < 0 && list.getNumTracks() > 0)
                abort(); // a read page always leaves a usable count
            break;
        }
        case 1:
        {
            CTrack::Ptr track;
            readers.readTrack (answer, track);
            break;
        }
        default:
            readers.readItems (answer, data[0] % 6 - 2);
            break;
    }

    return 0;
}
