// The source of the playback chain: plays the queue from memory while its loader
// thread decodes the current and the next track, picks each track's playback
// rate and switches the device to it.
#pragma once

#include "engine/CKavelProcessor.h"
#include "engine/CTrackList.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CAudioFileReadThread;
class GraphDocumentComponent;
class OFPPlaylistManager;

// Values of "Play State".
enum PlayState
{
    kPlayStateStopped = 0,
    kPlayStateStopRequested = 1,
    kPlayStatePlaying = 2,
    kPlayStatePauseCompleted = 3,
    kPlayStatePauseRequested = 4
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

// The queue's tracks as the audio thread and the loader see them: an immutable
// order, replaced as a whole and freed only when no reader holds it.
struct FilePlayerQueueView final : public juce::ReferenceCountedObject
{
    using Ptr = juce::ReferenceCountedObjectPtr<FilePlayerQueueView>;

    std::vector<CTrack::Ptr> tracks;

    int size() const noexcept { return (int) tracks.size(); }
    CTrack* get (int index) const noexcept
    {
        return juce::isPositiveAndBelow (index, size()) ? tracks[(size_t) index].get() : nullptr;
    }
};

// Threads: built, destroyed, parameterChanged, changeListenerCallback, onSetFile,
// timerCallback and followTrackSampleRate on the message thread; setPlaylist,
// stopAndWait, getNextTrackIndex and getPlaybackStatus on any thread except the
// audio thread (getNextTrackIndex also on the audio thread); processBlock on the
// audio thread; the loader on its own thread.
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
    // The library whose "Recently Played" list hears of each new track (may be null).
    void setPlaylistManager (OFPPlaylistManager* manager);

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
    int getNextTrackIndex();
    void getPlaybackStatus (PlaybackStatus& status);

    // Loader threads.
    bool startReadThread();
    bool stopReadThreads();
    int getNumReadThreads() const noexcept { return m_numReadThreads.load(); }

    // Playback rate and device switching.
    int choosePlaybackRate (const CTrack* track);
    int getDeviceMaxRate();
    bool deviceOffersRate (int rate) const;
    void refreshDeviceRates();
    void followTrackSampleRate();

    //==============================================================================
    CTrackList& getPlayList() noexcept { return m_playList; }
    // The queue as the loader and the audio thread see it.
    FilePlayerQueueView::Ptr getQueueView() const;

    // Reads of the player's state for the loader, the tests and the windows.
    juce::var getParam (int id) const;
    void setParam (int id, const juce::var& value);
    juce::int64 getPlayPosition() const noexcept { return m_playPosition.load(); }
    juce::int64 getStartPosition() const noexcept { return m_startPosition.load(); }
    int getDesiredRate() const noexcept { return m_desiredRate.load(); }
    double getDeviceRate() const noexcept { return m_deviceRate.load(); }
    int getDeviceMaximumRate() const noexcept { return m_deviceMaxRate.load(); }
    bool isSwitchPending() const noexcept { return m_switchPending.load(); }
    std::vector<int> getPlayedMarks() const;
    int getNextShuffleIndex() const noexcept { return m_nextShuffleIndex.load(); }

    // Loader: keeps a buffer that left a track alive until the audio thread no
    // longer reads it, then frees it on the calling thread.
    void retireSamples (CTrackSamples::Ptr samples);
    // Frees retired buffers and queue views that the audio thread has let go.
    void reclaimRetired();

    // Longest a message-thread wait of the player may take before it gives up
    // (stop, loader start, first data); shortened by tests only.
    static void setWaitScale (double scale);

    // The loader's memory cap: whether `bytes` of decoded audio still allow a load.
    static bool isWithinMemoryCap (juce::int64 bytes) noexcept { return bytes <= kMemoryCapBytes; }
    static constexpr juce::int64 kMemoryCapBytes = (juce::int64) 1 << 30;

private:
    friend class CAudioFileReadThread;

    // One pointer the audio thread is using in this block; buffers and views are
    // freed only while no slot names them.
    enum HazardSlot
    {
        kHazardQueue = 0,
        kHazardCurrent,
        kHazardNext,
        kNumHazards
    };

    // Audio thread: the samples of a track, protected for the rest of the block.
    CTrackSamples* protectSamples (const CTrack* track, HazardSlot slot) noexcept;
    bool isInUseByAudioThread (const void* object) const noexcept;

    void publishQueueView();
    // getNextTrackIndex over a view the caller holds (the audio thread's own).
    int nextTrackIndexIn (const FilePlayerQueueView* view);
    void rebuildPlayedMarks (int numTracks);
    void drawShuffleIndex();
    void silence (juce::AudioBuffer<float>& buffer, int start, int num, bool dop) const;
    void silenceExtraChannels (juce::AudioBuffer<float>& buffer, bool dop) const;
    void copyTrack (juce::AudioBuffer<float>& out, int outStart, const juce::AudioSampleBuffer& in, juce::int64 inStart, int num,
                    bool add) const;
    void moveToTrack (int index);
    int trackRate (const CTrack* track) const noexcept;
    void applyPlaybackRate (CTrack* track, bool upSampling);
    bool waitFor (const std::function<bool()>& condition, int maxPolls, int pollMs);
    juce::AudioDeviceManager* getDeviceManager() const noexcept { return m_deviceManager; }

    CParamValue* value (int id) const noexcept;
    CParamValue* listValue (int id) const noexcept;

    std::recursive_mutex m_listLock;
    CTrackList m_playList;
    juce::CriticalSection m_switchLock;

    mutable std::mutex m_readThreadsLock;
    std::vector<std::unique_ptr<CAudioFileReadThread>> m_readThreads;
    std::atomic<int> m_numReadThreads { 0 };

    mutable std::mutex m_queueViewLock;
    FilePlayerQueueView::Ptr m_queueView;
    std::atomic<FilePlayerQueueView*> m_queueViewForAudio { nullptr };

    std::array<std::atomic<const void*>, kNumHazards> m_hazards {};
    // Read-modify-writes on this one counter order each hazard store of the
    // audio thread against each hazard check of a freeing thread.
    std::atomic<int> m_hazardSync { 0 };
    std::mutex m_retiredLock;
    std::vector<juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject>> m_retired;

    std::atomic<double> m_deviceRate { 0.0 };
    std::atomic<int> m_desiredRate { 0 };
    std::atomic<int> m_deviceMaxRate { 96000 };
    mutable std::mutex m_deviceRatesLock;
    std::vector<double> m_deviceRates;
    std::atomic<int> m_blockSize { 512 };

    std::atomic<juce::int64> m_startPosition { 0 };
    std::atomic<juce::int64> m_playPosition { 0 };
    std::atomic<int> m_recordedIndex { -1 };

    mutable std::mutex m_marksLock;
    std::vector<int> m_playedMarks;
    std::atomic<int> m_nextShuffleIndex { -1 };

    std::atomic<bool> m_dopActive { false };
    std::atomic<bool> m_switchPending { false };
    int m_silentBlocks = 0;

    // Requests of the audio thread that the message thread carries out.
    std::atomic<bool> m_loaderRequested { false };
    std::atomic<bool> m_prepareRequested { false };
    std::atomic<bool> m_uuidChanged { false };

    GraphDocumentComponent* m_graph = nullptr;
    juce::AudioDeviceManager* m_deviceManager = nullptr;
    OFPPlaylistManager* m_playlistManager = nullptr;
    CTrackList* m_givenList = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKavelFilePlayerAudioProcessor)
};
