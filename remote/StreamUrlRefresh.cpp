// Stream-address refresh of streamed tracks, on the loader's thread: each
// streaming service's client fetches its own.
#include "remote/StreamUrlRefresh.h"

#include "app/KavelConstants.h"
#include "engine/CTrack.h"
#include "remote/coordinator/QobuzPlayback.h"
#include "services/tidal/COFPTrackStreamURLScannerTidal.h"

namespace
{
// The request runs on the loader's own thread: the loader's stop request (at
// quit, or when the queue changes) ends it, and every transfer is bounded.
void refreshTidalStreamUrl (CTrack& track)
{
    COFPTrackStreamURLScannerTidal scanner (juce::Thread::getCurrentThread());
    scanner.setTrackAndLogin (&track);
    scanner.run();
}
} // namespace

StreamRefresh refreshStreamUrl (CTrack* track)
{
    if (track == nullptr)
        return StreamRefresh::tried;

    if (track->m_libraryLocation == kSourceTidal)
        refreshTidalStreamUrl (*track);
    else if (track->m_libraryLocation == kSourceQobuz && ! refreshQobuzStreamUrl (*track))
        return StreamRefresh::refused;

    return StreamRefresh::tried;
}
