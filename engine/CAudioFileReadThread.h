// The file player's loader thread "File Read": keeps the current track of the
// queue and the next one decoded in memory and frees every other track's audio.
#pragma once

#include "audio/CKavelAudioFile.h"
#include "engine/CTrack.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class CKavelFilePlayerAudioProcessor;
class CTrackList;

// Progress of one load into its track. Runs on the loader thread; owned by the
// audio file it is handed to.
class CAudioFileReadCallback : public CKavelAudioFile::KavelAudioCallback
{
public:
    CAudioFileReadCallback (CTrack* track, CKavelAudioFile* file);
    ~CAudioFileReadCallback() override;

    void notify (int code, juce::int64 value) override;
    juce::AudioSampleBuffer* provideBuffer (int numChannels, int numFrames) override;
    TrackWindow* provideWindow (int numChannels, int numFrames, juce::int64 totalFrames) override;

private:
    CTrack* m_track;
    CKavelAudioFile* m_file;
    // Held while the audio file writes into it.
    CTrackSamples::Ptr m_samples;
};

// Threads: started and stopped by the player (message thread or a caller of
// setPlaylist); run on its own thread at a high priority.
class CAudioFileReadThread : public juce::Thread
{
public:
    CAudioFileReadThread (CKavelFilePlayerAudioProcessor* player, CTrackList* playList);
    ~CAudioFileReadThread() override;

    void run() override;

    // Whether a stream address fetched at urlTime is too old to open at `now`
    // (seconds since 1970); an address dated in the future counts as fresh.
    static bool needsStreamRefresh (const CTrack& track, juce::int64 nowSeconds);
    // Decoded bytes of every track of the queue that holds samples.
    static juce::int64 decodedBytes (const std::vector<CTrack::Ptr>& tracks);

private:
    // One pass of the load loop; false when there was nothing to load.
    bool loadOnePass (int window);
    void unloadTrack (CTrack& track);
    // After a failed stream: waits longer each time, up to a bound.
    void backOff();
    // Counts a try at `track`'s stream that found no connection; the tries in a
    // row at that track so far.
    int noteUnreachable (const CTrack& track);
    // Keeps the windows of the long tracks being played up to date; true when
    // one of them decoded anything. Drops the loads of tracks that were unloaded.
    bool feedWindows();

    // The load of a track too long to hold whole, kept while the track holds
    // its window.
    struct WindowFeed
    {
        CTrack::Ptr track;
        CTrackSamples::Ptr samples;
        std::unique_ptr<CKavelAudioFile> file;
    };
    std::vector<WindowFeed> m_feeds;

    CKavelFilePlayerAudioProcessor* m_player;
    CTrackList* m_playList;
    CAudioFileReadCallback* m_callback = nullptr;
    int m_failedStreamAttempts = 0;
    // Compared, never followed: the track whose stream found no connection last.
    const CTrack* m_unreachableTrack = nullptr;
    int m_unreachableTries = 0;
};
