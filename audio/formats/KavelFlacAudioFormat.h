// The FLAC entry of the audio format list: libFLAC's stream decoder over the
// framework's input stream. The format is registered on the message thread and
// creates readers on any thread; a reader is used by one thread at a time.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <vector>

class KavelFlacReader : public juce::AudioFormatReader
{
public:
    // Reads the metadata at once (and, when the stream does not state its
    // length, decodes it once to count the frames). sampleRate stays 0 when
    // the stream is not FLAC or holds no audio.
    explicit KavelFlacReader (juce::InputStream* sourceStream);
    ~KavelFlacReader() override;

    // Samples come as 32-bit integers, shifted so every resolution fills the word.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // Whether decoding has reached the end of the stream; getFramesDelivered is
    // then where the audio really ends, whatever STREAMINFO declared.
    bool hasDeliveredAll() const noexcept { return dataEnd >= 0; }
    juce::int64 getFramesDelivered() const noexcept { return dataEnd; }

    // Bytes one seek may read before it is given up: libFLAC's search through a
    // damaged stream can otherwise go on for minutes.
    static constexpr juce::int64 kSeekReadBudget = (juce::int64) 64 << 20;

private:
    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client);
    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client);
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client);
    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client);
    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* client);
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame*,
                                                        const FLAC__int32* const buffer[], void* client);
    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void* client);
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client);

    bool open();
    bool hasAudioAfterMetadata();
    bool countFrames();
    bool seekTo (juce::int64 frame);
    bool decodeNextBlock();

    FLAC__StreamDecoder* decoder = nullptr;
    bool decoderInitialised = false;
    bool sawStreamInfo = false;
    bool scanningForLength = false;
    juce::int64 countedFrames = 0;
    // Bytes read since the current seek began; -1 outside a seek.
    juce::int64 seekBytesRead = -1;
    // End of the last block before the end of the stream, once decoding got there.
    juce::int64 dataEnd = -1;
    // Start of the frames lost to damage just before the reservoir; -1 when none.
    juce::int64 lostFrom = -1;

    // The last decoded block, one run of reservoirCapacity ints per channel.
    std::vector<int> reservoir;
    int reservoirCapacity = 0;
    juce::int64 reservoirStart = 0;
    int reservoirFrames = 0;
    bool wroteBlock = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelFlacReader)
};

class KavelFlacAudioFormat : public juce::AudioFormat
{
public:
    KavelFlacAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }
    juce::StringArray getQualityOptions() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};
