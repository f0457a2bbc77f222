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
StreamRefresh refreshTidalStreamUrl (CTrack& track)
{
    COFPTrackStreamURLScannerTidal scanner (juce::Thread::getCurrentThread());

    // Without a session the address request could only be refused.
    if (! scanner.setTrackAndLogin (&track))
        return scanner.loginUnanswered() ? StreamRefresh::unanswered : StreamRefresh::refused;

    scanner.run();

    if (track.hasValidStreamUrl())
        return StreamRefresh::tried;

    return scanner.getLastAnswer() == COFPTrackStreamURLScannerTidal::Answer::unanswered ? StreamRefresh::unanswered
                                                                                       : StreamRefresh::refused;
}
} // namespace

StreamRefresh refreshStreamUrl (CTrack* track)
{
    if (track == nullptr)
        return StreamRefresh::tried;

    if (track->m_libraryLocation == kSourceTidal)
        return refreshTidalStreamUrl (*track);

    if (track->m_libraryLocation == kSourceQobuz)
        return refreshQobuzStreamUrl (*track);

    return StreamRefresh::tried;
}
