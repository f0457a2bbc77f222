// A page of a list's tracks, sorted as the client asked, for the library views.
#include "remote/OrvaneRemoteManager.h"

#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/Favourites.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/LibrarySorting.h"
#include "remote/coordinator/PageWindow.h"
#include "remote/coordinator/RequestText.h"

// Sorts a list of tracks in place, then hands the requested window of it to the coordinator's
// library service as records. buildTrackPage remembers the sort, orders the list and passes it to
// publishTrackPage, which only reads it and so needs it already in order. Each of the two steps
// takes the library lock for itself, so the lock is released between them and is not held during
// the call to the service.
void OrvaneRemoteManager::buildTrackPage (CTrackList& list, const juce::String& index, const juce::String& count,
                                          int total, const juce::String& sortBy, const juce::String& reverseSort,
                                          bool pageMode, const juce::String& etag)
{
    rememberSort (sortBy, reverseSort);

    {
        // The tracks are the library's: their fields are read under its lock.
        auto* library = host->getPlaylistManager();
        // ScopedLock needs a section even when there is no library; this local one keeps no other
        // thread out.
        juce::CriticalSection none;
        const juce::ScopedLock lock (library != nullptr ? library->getLibraryLock() : none);
        sortTrackPage (list, readLeadingInt (sortBy), readFlag (reverseSort));
    }

    publishTrackPage (list, index, count, total, pageMode, etag);
}

void OrvaneRemoteManager::publishTrackPage (const CTrackList& list, const juce::String& index,
                                            const juce::String& count, int total, bool pageMode,
                                            const juce::String& etag)
{
    const auto window = PageWindow::of (list.getNumTracks(), readLeadingInt (index), readLeadingInt (count));
    // Declared outside the locked block so that the records still exist when their pointers are
    // passed on below.
    RecordBatch<TrackImpl, Track> records;

    {
        auto* library = host->getPlaylistManager();
        juce::CriticalSection none;
        const juce::ScopedLock lock (library != nullptr ? library->getLibraryLock() : none);

        for (int i = window.start; i < window.end; ++i)
        {
            auto* track = list.getTrack (i);
            auto& record = records.add (std::make_unique<TrackImpl> (kRemoteSourceLocal, track->getUuidText().toRawUTF8()));
            fillTrackPageRecord (record, *track, library != nullptr ? library->getTrackArtwork (track, true) : juce::String());

            if (library != nullptr)
                record.setFavorite (Favourites::stateOf (*library, Favourites::of (*track)));
        }
    }

    auto server = getCoordinator();

    if (server == nullptr)
        return;

    // Only page mode passes on the etag and the two counts: the list's full length, not the
    // window's, and the caller's total.
    if (pageMode)
        server->getLibraryService()->setLibraryTracksPage (records.pointers(), etag.toRawUTF8(), list.getNumTracks(), total);
    else
        server->getLibraryService()->setTracks (records.pointers());
}
