// Opens one local file or web address and decodes it whole into memory,
// converting it to the playback rate on the way.
#pragma once

#include "audio/TrackBufferPager.h"
#include "audio/TrackWindow.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

struct ResamplerState;

// Used on one thread at a time: the track loader thread (or the folder
// scanner, which only calls open); notifications arrive on that thread.
class CKavelAudioFile : public juce::Thread
{
public:
    // Progress receiver of a load.
    class KavelAudioCallback
    {
    public:
        virtual ~KavelAudioCallback() = default;
        virtual void notify (int code, juce::int64 value) = 0;
        // Where the track buffer lives, when the receiver keeps it (sized by the
        // audio file, filled from frame 0); null lets the audio file create one
        // and hand it over through readFile.
        virtual juce::AudioSampleBuffer* provideBuffer (int, int) { return nullptr; }
        // A window of numFrames frames through a track of totalFrames, for a
        // track whose decoded audio exceeds the memory cap; null cuts such a
        // track at the cap instead.
        virtual TrackWindow* provideWindow (int /*numChannels*/, int /*numFrames*/, juce::int64 /*totalFrames*/) { return nullptr; }
    };

    enum KavelAudioCallbackCode
    {
        kOpened = 2,     // value: the playback rate (-1 when none was requested)
        kProgress = 4,   // value: frames now valid in the track buffer
        kLoaded = 5,     // value: 100 for a local file, 0 for a stream
        kStopped = 6     // value: 0 after an exit request, kLoadFailed when the load failed
    };

    static constexpr juce::int64 kLoadFailed = 1;

    // Largest track buffer one load creates: the loader's memory cap.
    static constexpr juce::int64 kMaxTrackBytes = (juce::int64) 1 << 30;
    static constexpr int kBlockLength = 1024;
    // Size of the window through a track longer than the cap allows.
    static constexpr juce::int64 kWindowBytes = (juce::int64) 256 << 20;

    CKavelAudioFile (const juce::String& path, juce::Thread* ownerThread);
    ~CKavelAudioFile() override;

    // Finds a reader (local file) or probes the connection (web address) and
    // records the format; the callback is owned from here on.
    bool open (int playbackRate, int dsdMode, int dsdPcmRate, bool keepNativeRate,
               KavelAudioCallback* callback, double dsdGain);

    // Creates the track buffer, publishes it through `out` before the first
    // sample is read, and reads the whole source into it.
    void readFile (juce::AudioSampleBuffer** out);

    // Reads numSamples frames from fileStart into buffer at destStart.
    void readSamples (juce::AudioSampleBuffer* buffer, juce::int64 destStart, juce::int64 fileStart, int numSamples);

    juce::String getFormatName() const;

    // Whether the load went into a window (readFile then returns once the
    // window is full, and feedWindow keeps it up to date while the track plays).
    bool isWindowed() const noexcept { return window != nullptr; }
    // Loader thread: follows the window's wanted frame, starting the window
    // anew where a seek left it, and decodes up to maxBlocks blocks into it.
    // True when it decoded anything.
    bool feedWindow (int maxBlocks);

    // Format of the source, valid after open (local file) or once readFile has
    // found a reader (stream).
    int m_sampleRate = 0;
    int m_bitsPerSample = 0;
    int m_numChannels = 0;
    juce::int64 m_numSamples = 0;

    bool loaded = false;

    // A stream that broke off for good part-way: `loaded` holds what arrived,
    // which ends the track where the data stopped.
    bool wasCutShort() const noexcept { return cutShort; }

private:
    class SourceGuard;

    void run() override;

    bool isLocalFile() const;
    // Walks the format list; withDsdArguments: ".dsf" files get a DSD reader
    // with the arguments of open.
    bool openLocalReader (bool withDsdArguments);
    void recordFormat();
    bool shouldExit();
    void notify (int code, juce::int64 value);
    // Connects (GET only), finds the format by the content and opens a reader
    // on a seekable body; false on failure, reported through the callback
    // unless no connection could be made at all.
    bool openStreamReader();
    // Reads the whole source into the track buffer.
    void readSource (juce::AudioSampleBuffer** out);

    // Sets up conversion (when asked for) and creates the track buffer for
    // sourceFrames (cut to the memory budget) plus `spare` at the playback rate;
    // false on failure.
    bool prepareBuffers (juce::int64& sourceFrames, juce::int64 spare, juce::AudioSampleBuffer** out);
    // After reading up to pos: where the source's data really ends, when that
    // is known by now (kNoEnd otherwise). The decoder's own count where it has
    // one; else a source that ran out of bytes well before pos.
    juce::int64 dataEndAfter (juce::int64 pos);
    // Whether the reader's decoder tells where its output ended (dataEndAfter).
    bool decoderKnowsItsEnd() const;
    // Whether the reader has read up to `sourceBytes` of its source.
    bool readerReached (juce::int64 sourceBytes) const;
    // Frames beyond the declared length that the buffer makes room for.
    juce::int64 lengthHeadroom() const;
    // Frames at the playback rate that sourceFrames convert to.
    juce::int64 convertedLength (juce::int64 sourceFrames) const;
    // Frames of the track buffer that hold the first sourceFrames of the source.
    juce::int64 framesValid (juce::int64 sourceFrames) const;
    // Ends a local load at `end` source frames: the length becomes that, and the
    // converter hands over exactly what it owes for them.
    void finishAt (juce::int64 end);
    // Reads n frames at pos into the track buffer (converting when needed)
    // and advances the written position.
    void readBlock (juce::int64 pos, int n);
    // Lets the converter emit what it still owes into the track buffer.
    void drainConverter();
    void releaseConverter();
    // Sets up the converter for the source and playback rates; false on failure.
    bool startConverter();
    // Decodes the next block of the source at windowSource into the window.
    void decodeIntoWindow();

    juce::String sourcePath;
    juce::Thread* ownerThread = nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader;
    SourceGuard* sourceGuard = nullptr;   // inside the reader's stream
    juce::int64 sourceEndedAt = -1;
    std::unique_ptr<KavelAudioCallback> callback;

    int playbackRate = -1;
    bool keepNativeRate = false;
    int dsdMode = 0;
    double dsdPcmRate = 0.0;
    double dsdGain = 0.0;
    bool headerNotified = false;
    bool streamFailed = false;
    bool cutShort = false;

    std::unique_ptr<juce::AudioSampleBuffer> ownBuffer;

    // One load's working state.
    juce::AudioSampleBuffer* track = nullptr;
    TrackBufferPager trackPager;
    std::unique_ptr<ResamplerState> converter;
    juce::AudioSampleBuffer inputBlock;
    juce::AudioSampleBuffer outputBlock;
    double ratio = 1.0;
    juce::int64 outPos = 0;

    // Windowed load: the window (owned by the callback's receiver), the next
    // source frame to decode and where the source's data ends.
    TrackWindow* window = nullptr;
    juce::int64 windowSource = 0;
    juce::int64 windowSourceEnd = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKavelAudioFile)
};
