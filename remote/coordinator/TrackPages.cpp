// A page of a list's tracks, sorted as the client asked, for the library views.
#include "remote/OrvaneRemoteManager.h"

#include "remote/OrvaneServices.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/LibrarySorting.h"
#include "remote/coordinator/PageWindow.h"
#include "remote/coordinator/RequestText.h"

void OrvaneRemoteManager::buildTrackPage (CTrackList& list, const juce::String& index, const juce::String& count,
                                          int total, const juce::String& sortBy, const juce::String& reverseSort,
                                          bool pageMode, const juce::String& etag)
{
    const auto kind = readLeadingInt (sortBy);
    const auto reverse = readFlag (reverseSort);
    lastSortKind = kind;
    lastSortReverse = reverse;
    sortTrackPage (list, kind, reverse);

    const auto window = PageWindow::of (list.getNumTracks(), readLeadingInt (index), readLeadingInt (count));
    RecordBatch<TrackImpl, Track> records;

    for (int i = window.start; i < window.end; ++i)
    {
        const auto& track = *list.getTrack (i);
        fillTrackPageRecord (records.add (std::make_unique<TrackImpl> (kRemoteSourceLocal, track.getUuidText().toRawUTF8())),
                             track);
    }

    auto server = getCoordinator();

    if (server == nullptr)
        return;

    if (pageMode)
        server->getLibraryService()->setLibraryTracksPage (records.pointers(), etag.toRawUTF8(), list.getNumTracks(), total);
    else
        server->getLibraryService()->setTracks (records.pointers());
}
