// The source of the playback chain: plays the queue from memory while its loader
// thread decodes the current and the next track, picks each track's playback
// rate and switches the device to it.
#pragma once

#include "engine/CKavelProcessor.h"
#include "engine/CTrackList.h"
#include "engine/player/FilePlayerQueue.h"
#include "engine/player/PlaybackRatePolicy.h"
#include "engine/player/SampleRetirement.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CAudioFileReadThread;
class FilePlayerLibraryLink;
class DeviceRateSwitcher;
class GraphDocumentComponent;
class PlayedTrackListener;

// Values of "Play State".
enum PlayState
{
    kPlayStateStopped = 0,
    kPlayStateStopRequested = 1,
    kPlayStatePlaying = 2,
    kPlayStatePauseCompleted = 3,
    kPlayStatePauseRequested = 4,
    kPlayStateStoppedToo = 5, // written by some callers; played as stopped
    kPlayStateTop = 6         // top of the range; played as stopped
};

// Ids of the player's parameters (positions in kFilePlayerParams).
enum FilePlayerParam
{
    kFpMute = 0,
    kFpPlayState,
    kFpSamplePosition,
    kFpStartSamplePosition,
    kFpTrackLength,
    kFpCurrentFile,
    kFpPercentLoaded,
    kFpTotalTracks,
    kFpRepeatMode,
    kFpShuffleMode,
    kFpDeviceMaxRate,
    kFpUpSample,
    kFpDop,
    kFpDsdFilter,
    kFpDsdGain,
    kFpBypassMode,
    kFpPassThrough,
    kFpCurrentUuid
};

// What the player reports to the remote coordinator.
struct PlaybackStatus
{
    int index = -1;
    double duration = 0.0; // seconds
    double position = 0.0; // seconds
    double loaded = 0.0;   // seconds
    double playbackRate = 0.0;
    juce::String uuid;
};

// Threads: built, destroyed, parameterChanged, changeListenerCallback, onSetFile,
// timerCallback and followTrackSampleRate on the message thread; setPlaylist,
// stopAndWait, getNextTrackIndex and getPlaybackStatus on any thread except the
// audio thread (getNextTrackIndex also on the audio thread); processBlock on the
// audio thread; the loader on its own thread.
//
// The work is split by concern: the queue and its hand-over (engine/player/
// FilePlayerHandOver.cpp with FilePlayerQueue), playback rates and device
// switches (FilePlayerRates.cpp with PlaybackRatePolicy and DeviceRateSwitcher),
// rendering (FilePlayerRendering.cpp) and buffer retirement (SampleRetirement);
// this file's source keeps the parameters, the timer and the loaders.
class CKavelFilePlayerAudioProcessor : public CKavelProcessor,
                                       public juce::Timer,
                                       public juce::ChangeListener
{
public:
    CKavelFilePlayerAudioProcessor();
    ~CKavelFilePlayerAudioProcessor() override;

    // Where the device switches happen: the graph whose audio is stopped and
    // restarted around a switch, and the device manager that runs it. Either may
    // be null (no switching).
    void attachToAudioChain (GraphDocumentComponent* graph, juce::AudioDeviceManager* deviceManager);
    // Hears of each track that begins to play and of each one passed over
    // because it could not be played (may be null).
    void setPlayedTrackListener (PlayedTrackListener* listener) noexcept { m_playedTrackListener = listener; }
    // The library the player's editor follows and navigates (may be null).
    void setLibraryLink (FilePlayerLibraryLink* library) noexcept { m_libraryLink = library; }
    FilePlayerLibraryLink* getLibraryLink() const noexcept { return m_libraryLink; }

    void setUpOnce();

    //==============================================================================
    const juce::String getName() const override { return "Kavel File Player"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override { writeParamSetState (destData); }
    void setStateInformation (const void* data, int sizeInBytes) override { readParamSetState (data, sizeInBytes); }

    void parameterChanged (int id, juce::Value& value) override;
    CKavelError createParameters() override;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    // Queue hand-over and preparation.
    void setPlaylist (CTrackList* list, bool share);
    void stopAndWait();
    bool onSetFile();
    // A client's choice of what to play, numbered as it arrives (any thread). A
    // preparation still waiting for its track's load (a stream address on its
    // way) when a newer choice arrives ends without starting that track: the
    // newer choice is then handed over at once, and the earlier track's late
    // load starts nothing.
    unsigned int noteChoice() noexcept { return ++m_choicesMade; }
    // Message thread, as a choice is handed over: false when a newer choice has
    // arrived since (this one is not to be handed over any more).
    bool takeChoice (unsigned int choice) noexcept;
    // Any thread: no newer choice than `choice` has arrived.
    bool isLatestChoice (unsigned int choice) const noexcept { return m_choicesMade.load() == choice; }
    int getNextTrackIndex();
    void getPlaybackStatus (PlaybackStatus& status);
    // Moves playback of the current track to `frame` at once, also when that is 0
    // or the position sought last time ("Start Sample Position" follows).
    void seek (juce::int64 frame);

    // Loader threads.
    bool startReadThread();
    bool stopReadThreads();
    // Stops every loader, lets the tracks it had loaded be read again when
    // `reloadTracks` is set, and starts one loader.
    void restartLoaders (bool reloadTracks);
    int getNumReadThreads() const noexcept { return m_numReadThreads.load(); }

    // Playback rate and device switching.
    int choosePlaybackRate (const CTrack* track);
    // The rate a track is converted to with the current settings: its own rate
    // for an MQA track, else choosePlaybackRate with up-sampling as set.
    int playbackRateFor (const CTrack& track);
    int getDeviceMaxRate();
    bool deviceOffersRate (int rate) const;
    void refreshDeviceRates();
    void followTrackSampleRate();
    bool isSwitchingDevice() const noexcept;

    //==============================================================================
    CTrackList& getPlayList() noexcept { return m_playList; }
    // Any thread: the name and uuid text (empty for none) of the player's own
    // list as it was when its queue was last published.
    void getPlayListIdentity (juce::String& name, juce::String& uuid) const;
    // Any thread but the audio thread: appends `track` to the player's own list
    // as the queue's last track; what plays goes on playing.
    void appendToQueue (CTrack::Ptr track);
    // The queue as the loader and the audio thread see it.
    FilePlayerQueueView::Ptr getQueueView() const { return m_queue.getView(); }

    // Reads of the player's state for the loader, the tests and the windows.
    juce::var getParam (int id) const;
    void setParam (int id, const juce::var& value);
    juce::int64 getPlayPosition() const noexcept { return m_playPosition.load(); }
    // Any thread: where playback is, a seek the audio thread has not yet landed
    // (it lands at its next block) counted already; what "Sample Position" reports.
    juce::int64 getPositionWithSeek() const noexcept;
    juce::int64 getStartPosition() const noexcept { return m_startPosition.load(); }
    int getDesiredRate() const noexcept { return m_desiredRate.load(); }
    double getDeviceRate() const noexcept { return m_deviceRate.load(); }
    int getDeviceMaximumRate() const noexcept { return m_deviceMaxRate.load(); }
    bool isSwitchPending() const noexcept { return m_switchPending.load(); }
    std::vector<int> getPlayedMarks() const { return m_queue.getPlayedMarks(); }
    int getNextShuffleIndex() const noexcept { return m_queue.getNextShuffleIndex(); }

    // Loader: keeps a buffer that left a track alive until the audio thread no
    // longer reads it, then frees it on the calling thread.
    void retireSamples (CTrackSamples::Ptr samples) { m_retirement.retire (samples.get()); }
    // Frees retired buffers and queue orders that the audio thread has let go.
    void reclaimRetired() { m_retirement.reclaim(); }

    // Longest a message-thread wait of the player may take before it gives up
    // (stop, loader start, first data); shortened by tests only.
    static void setWaitScale (double scale);

    // The loader's memory cap: whether `bytes` of decoded audio still allow a load.
    static bool isWithinMemoryCap (juce::int64 bytes) noexcept { return bytes <= kMemoryCapBytes; }
    static constexpr juce::int64 kMemoryCapBytes = (juce::int64) 1 << 30;

private:
    friend class CAudioFileReadThread;
    struct Block;

    //==============================================================================
    // Hand-over (FilePlayerHandOver.cpp).
    // Prepares the track at "Current File" and, when asked or already playing,
    // starts it at `startFrame`.
    bool prepareAndStart (juce::int64 startFrame);
    // A preparation a newer choice replaced ends here; false.
    bool abandonPreparation();
    // The queue followed a change of the list it was handed.
    void followSourceList (const CTrackList& source);
    void publishQueue();
    // Keeps the list's name and uuid for getPlayListIdentity (with m_listLock held).
    void noteListIdentity();
    // Writes "Start Sample Position" without applying it as a seek.
    void writeOwnStartPosition (juce::int64 frame);

    //==============================================================================
    // Rendering (FilePlayerRendering.cpp), audio thread.
    void renderTracks (Block& block);
    bool beginTrack (Block& block, const CTrack& track);
    // The current track's samples ran out after `written` frames of the block:
    // the index that plays next, or FilePlayerQueue::kEndOfList.
    int finishTrack (Block& block, int current, int framesOfTrack, int written);
    // Makes `next` current at its frame 0 and, when it can play at once, true:
    // its frames follow from `written` on.
    bool startNext (Block& block, int current, int next, int written);
    void renderWithoutData (Block& block, bool validIndex);
    // `asked` is the state read as the block began.
    void completeRequests (juce::AudioBuffer<float>& buffer, int ps, int asked, bool dop);
    void moveToTrack (const FilePlayerQueueView& view, int index);
    // The first frames of `track` were played, or it was passed over: noted for
    // the timer, once per track. `stops`: playback stopped on it (nothing after
    // it could be played) instead of going on to another track.
    void noteHeard (const CTrack& track);
    void notePassedOver (const CTrack& track, bool stops = false);
    void requestPrepare (int index);
    bool needsSwitchTo (int rate) const noexcept;
    void silence (juce::AudioBuffer<float>& buffer, int start, int num, bool dop) const;
    void silenceExtraChannels (juce::AudioBuffer<float>& buffer, bool dop) const;

    //==============================================================================
    // Rates (FilePlayerRates.cpp).
    PlaybackRateSettings rateSettings() const;
    void applyPlaybackRate (CTrack* track);
    int trackRate (const CTrack* track) const noexcept;

    // Timer: tells the listener what the audio thread noted.
    void reportTrackEvents();

    // Waits until `condition` holds, at most maxPolls periods of pollMs (scaled
    // for tests); `polls` receives the periods that passed.
    bool waitFor (const std::function<bool()>& condition, int maxPolls, int pollMs, int* polls = nullptr);
    juce::AudioDeviceManager* getDeviceManager() const noexcept { return m_deviceManager; }
    // Whether the attached device manager runs an open device, so that blocks
    // reach the player (true while none is attached): asked of the device manager
    // on the message thread, else the timer's last look.
    bool isDeviceRunning() const;
    CParamValue* value (int id) const noexcept;
    CParamValue* listValue (int id) const noexcept;

    std::recursive_mutex m_listLock;
    CTrackList m_playList;
    mutable std::mutex m_identityLock;
    juce::String m_listName, m_listUuid;
    FilePlayerLibraryLink* m_libraryLink = nullptr;

    SampleRetirement m_retirement;
    FilePlayerQueue m_queue { m_retirement };
    PlaybackRatePolicy m_ratePolicy;
    std::unique_ptr<DeviceRateSwitcher> m_switcher;

    mutable std::mutex m_readThreadsLock;
    std::vector<std::unique_ptr<CAudioFileReadThread>> m_readThreads;
    std::atomic<int> m_numReadThreads { 0 };

    std::atomic<double> m_deviceRate { 0.0 };
    std::atomic<int> m_desiredRate { 0 };
    std::atomic<int> m_deviceMaxRate { 96000 };
    std::atomic<int> m_blockSize { 512 };

    std::atomic<juce::int64> m_startPosition { 0 };
    std::atomic<juce::int64> m_playPosition { 0 };
    // Where the audio thread was when it completed the last stop or pause
    // request (the faded block included); -1 until one completes.
    std::atomic<juce::int64> m_stoppedAtPosition { -1 };
    // A "Start Sample Position" the player wrote itself, not to be applied as a seek.
    std::atomic<juce::int64> m_ownStartPosition { -1 };

    // A seek the audio thread applies at its next block (-1: none).
    std::atomic<juce::int64> m_pendingSeek { -1 };
    // Audio thread: the last block played the track at full level.
    bool m_sounding = false;

    // The timer's last look at the device, for the other threads.
    std::atomic<bool> m_deviceRunning { true };
    std::atomic<bool> m_dopActive { false };
    std::atomic<bool> m_switchPending { false };
    int m_silentBlocks = 0;

    // The audio thread's own record of what it plays, so that a re-ordered queue
    // keeps playing the same track. A track started by hand is recorded before it
    // plays: an edit of the queue that comes before its first block must not send
    // playback back to the track it replaced.
    const FilePlayerQueueView* m_audioView = nullptr;
    std::atomic<const CTrack*> m_audioTrack { nullptr };

    // Tracks the audio thread names to the timer, which tells the listener,
    // without waiting: the newest kSize entries are kept.
    struct TrackNotes
    {
        static constexpr unsigned int kSize = 16;
        std::array<std::atomic<const CTrack*>, kSize> tracks {};
        // Whether playback stopped on the track noted in the same place.
        std::array<std::atomic<bool>, kSize> stops {};
        std::atomic<unsigned int> count { 0 };
        unsigned int reported = 0; // message thread

        void note (const CTrack& track, bool stopped = false) noexcept
        {
            const auto c = count.load (std::memory_order_relaxed);
            tracks[c % kSize].store (&track, std::memory_order_relaxed);
            stops[c % kSize].store (stopped, std::memory_order_relaxed);
            count.store (c + 1, std::memory_order_release);
        }
    };
    // The tracks whose first frames were played, and those passed over.
    TrackNotes m_heard, m_passedOver;
    // Audio thread: the tracks it noted last, so that a track is noted once
    // however many blocks it plays (or is passed over in).
    const CTrack* m_lastHeard = nullptr;
    const CTrack* m_lastPassedOver = nullptr;
    // A start by hand: a track that fails again is passed over again, also when
    // it was the last one. (A track heard again right after itself is not
    // noted again: it already heads the list of what was played.)
    std::atomic<bool> m_noteAgain { false };
    // Client choices made (noteChoice), and the one being handed over, which
    // the next preparation counts from (0: none).
    std::atomic<unsigned int> m_choicesMade { 0 };
    std::atomic<unsigned int> m_choiceServed { 0 };

    // Requests of the audio thread that the message thread carries out.
    std::atomic<bool> m_loaderRequested { false };
    std::atomic<bool> m_prepareRequested { false };
    std::atomic<bool> m_uuidChanged { false };

    GraphDocumentComponent* m_graph = nullptr;
    juce::AudioDeviceManager* m_deviceManager = nullptr;
    PlayedTrackListener* m_playedTrackListener = nullptr;
    // The list last handed over, followed for its edits; the library owns it and
    // may delete it at any time (a deleted playlist, a reloaded library).
    juce::WeakReference<CTrackList> m_givenList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKavelFilePlayerAudioProcessor)
};
