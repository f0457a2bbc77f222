// What the player reports of the tracks it plays and passes over.
#include "app/RecentlyPlayedReporter.h"

#include "app/KavelConstants.h"
#include "engine/CTrack.h"

// Turns a failed track into one sentence for the user and hands it to the sink, if one is set.
// Early returns choose the wording, going from streaming service to stream fault, web address and
// finally the disk, so the order of the tests decides which cause is named.
void RecentlyPlayedReporter::trackCouldNotPlay (const CTrack& track, bool playbackStopped)
{
    if (m_sink != nullptr)
        m_sink (couldNotPlayMessage (track, playbackStopped));
}

juce::String RecentlyPlayedReporter::couldNotPlayMessage (const CTrack& track, bool playbackStopped)
{
    // What the player did next: went on to the next track, or stopped there.
    const auto said = [&track, playbackStopped] (const juce::String& why) {
        return "\"" + track.getTitle() + "\" cannot be played: " + why
               + (playbackStopped ? ". Playback stopped." : ". It was skipped.");
    };
    // An empty name means neither service; a named one returns before the path is looked at.
    const auto service = track.m_libraryLocation == kSourceQobuz   ? juce::String ("Qobuz")
                         : track.m_libraryLocation == kSourceTidal ? juce::String ("Tidal")
                                                                   : juce::String();
    if (service.isNotEmpty() && track.m_streamFault.load() == CTrack::kStreamFaultUnanswered)
        return said (service + " did not answer (try again once it is back)");
    if (service.isNotEmpty())
        return said (service + " did not deliver it (it may not be available for streaming)");

    const auto path = track.getFile();
    // Bypasses said: part of the track was heard, so "cannot be played" would be wrong.
    if (track.m_streamFault.load() == CTrack::kStreamFaultCut)
        return "\"" + track.getTitle() + "\" stopped part-way: its stream broke off and could not be resumed.";
    if (juce::URL::isProbablyAWebsiteURL (path) && track.m_unreachable.load())
        return said ("its address could not be reached");
    if (juce::URL::isProbablyAWebsiteURL (path))
        return said ("its address did not deliver audio");
    // Catches empty and relative paths, as juce::File expects an absolute one.
    if (! juce::File::isAbsolutePath (path))
        return said ("its file is missing");
    const juce::File file (path);
    // A folder at this path also counts as missing.
    if (! file.existsAsFile())
        return said ("its file is missing from " + file.getParentDirectory().getFullPathName());
    return said ("its file (" + file.getFileName() + ") could not be read");
}
