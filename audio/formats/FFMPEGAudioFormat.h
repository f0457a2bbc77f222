// The FFmpeg entry of the audio format list: everything libavformat can
// demultiplex and libavcodec can decode, read from the framework's input
// stream through a custom I/O context. The format is registered on the message
// thread and creates readers on any thread; a reader is used by one thread at a
// time.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

class FFMPEGReader : public juce::AudioFormatReader
{
public:
    // Opens the stream at once; sampleRate stays 0 when there is no audio
    // stream or its decoder does not open.
    explicit FFMPEGReader (juce::InputStream* sourceStream);
    ~FFMPEGReader() override;

    // Frames come in stream order; a start other than the next frame seeks the
    // container to the nearest point before it and decodes from there (the
    // frames of a seek are placed by their time stamps). Samples are 32-bit
    // integers in the source's own channel layout.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // The container's duration is only an estimate (encoder padding that the
    // decoder drops, bit-rate guesses, frames past an edit list): the decoded
    // length is known once the decoder has run dry. True from then on, with
    // every decoded frame handed out; getFramesDelivered is the true length.
    bool hasDeliveredAll() const noexcept { return endOfData && storeHandedOut >= storeFrames; }
    juce::int64 getFramesDelivered() const noexcept { return framesDelivered; }

private:
    static int readCallback (void* opaque, uint8_t* buffer, int size);
    static int64_t seekCallback (void* opaque, int64_t offset, int whence);

    bool open();
    void readNextPacket();
    void receiveFrames();
    bool configureResampler (const AVFrame&);
    void appendFrame (const AVFrame&);
    void ensureStoreCapacity (int frames);
    // Moves decoding to `target`; false when the container cannot seek.
    bool seekTo (juce::int64 target);
    // After a seek: drops what the store holds before the target, once a
    // decoded frame says where it starts.
    void placeAfterSeek (juce::int64 frameStart);

    AVFormatContext* formatContext = nullptr;
    AVIOContext* ioContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* resampler = nullptr;
    int streamIndex = -1;
    bool endOfData = false;

    AVChannelLayout outputLayout {};
    AVChannelLayout resamplerInputLayout {};
    int resamplerInputFormat = -1;
    int resamplerInputRate = 0;

    // Planar output of the current packet: one array of ints per channel.
    std::vector<std::vector<int>> store;
    std::vector<uint8_t*> planes; // where the next conversion writes
    int storeCapacity = 0;
    int storeFrames = 0;
    int storeHandedOut = 0;
    juce::int64 framesDelivered = 0;
    // The frame a seek is heading for, until decoded frames reach it; -1 otherwise.
    juce::int64 seekTarget = -1;
    // Where the decoded data last ran out (-1 before it has): a read further on
    // is silence, found without a seek.
    juce::int64 dataEndedAt = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFMPEGReader)
};

class FFMPEGAudioFormat : public juce::AudioFormat
{
public:
    FFMPEGAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }
    juce::StringArray getQualityOptions() override { return { juce::String() }; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

protected:
    // Another entry of the list that reads through FFmpeg under its own name.
    FFMPEGAudioFormat (const juce::String& formatName, const juce::StringArray& extensions);
};
