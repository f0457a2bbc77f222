// FLAC decoding through libFLAC's stream decoder.
#include "audio/formats/KavelFlacAudioFormat.h"

#include "audio/formats/ReaderAcceptance.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstring>

namespace
{
// Seeks land on multiples of this many frames.
constexpr juce::int64 kSeekGranule = 512;
// Calls into the decoder that one block may take to get past damaged frames.
constexpr int kMaxResyncAttempts = 64;

// The client pointer is the reader that open() passes as `this`, so the static callbacks reach the
// reader's state through it.
KavelFlacReader& flacReaderOf (void* client)
{
    return *static_cast<KavelFlacReader*> (client);
}
} // namespace

// Failure is reported through sampleRate alone: createReaderFor takes 0 as "not opened". It is
// cleared again after a failed open() because metadataCallback may already have stored a rate
// before a later check failed.
KavelFlacReader::KavelFlacReader (juce::InputStream* sourceStream)
    : juce::AudioFormatReader (sourceStream, "FLAC file")
{
    sampleRate = 0;
    usesFloatingPointData = false;

    if (input == nullptr || ! open())
        sampleRate = 0;
}

// The decoder goes first, while the input stream its callbacks use still exists; the base class
// releases the stream afterwards.
KavelFlacReader::~KavelFlacReader()
{
    if (decoder != nullptr)
        FLAC__stream_decoder_delete (decoder);
}

bool KavelFlacReader::open()
{
    decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;

    decoderInitialised = FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                                           eofCallback, writeCallback, metadataCallback, errorCallback, this)
                         == FLAC__STREAM_DECODER_INIT_STATUS_OK;

    // Reading the metadata runs metadataCallback, which fills in rate, channels, length and
    // reservoir. sawStreamInfo catches a stream whose metadata ends without a STREAMINFO block.
    if (! decoderInitialised || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! sawStreamInfo)
        return false;

    if (sampleRate <= 0 || numChannels == 0 || ! hasAudioAfterMetadata())
        return false;

    // A total of 0 in STREAMINFO means "unknown", and readSamples would treat it as an empty file,
    // so the frames are counted here.
    if (lengthInSamples == 0 && ! countFrames())
        return false;

    return true;
}

// Compares the byte position the decoder has consumed up to with the stream's size: metadata that
// ends at byte 8192 of an 8192-byte stream leaves no audio. When either number is unavailable the
// stream gets the benefit of the doubt.
bool KavelFlacReader::hasAudioAfterMetadata()
{
    // libFLAC reads ahead, so the stream itself may be exhausted already; what
    // counts is whether the decoder has consumed everything.
    FLAC__uint64 position = 0;
    const juce::int64 total = input->getTotalLength();

    if (total < 0 || ! FLAC__stream_decoder_get_decode_position (decoder, &position))
        return true;

    return (juce::int64) position < total;
}

// While scanningForLength is set, writeCallback only adds up block sizes and leaves the reservoir
// alone. The pass reads the whole stream, so opening such a file costs a full decode.
bool KavelFlacReader::countFrames()
{
    // No total in STREAMINFO: decode once, counting, then start again.
    scanningForLength = true;
    countedFrames = 0;
    FLAC__stream_decoder_process_until_end_of_stream (decoder);
    scanningForLength = false;

    // Cleared so that the second pass over the metadata has to deliver STREAMINFO again before the
    // reader counts as open.
    sawStreamInfo = false;
    if (! FLAC__stream_decoder_reset (decoder) || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! sawStreamInfo)
        return false;

    // Must come after the second metadata pass, because metadataCallback sets lengthInSamples back
    // to the 0 that STREAMINFO states.
    lengthInSamples = countedFrames;
    return countedFrames > 0;
}

// Moves the decoder to `frame`. libFLAC hands over the block holding the target during the seek
// itself, through writeCallback, so success also requires wroteBlock: the reservoir is then
// already filled.
bool KavelFlacReader::seekTo (juce::int64 frame)
{
    // What was decoded before the jump says nothing about what follows it, so both the reservoir
    // and the lost range are dropped.
    reservoirFrames = 0;
    wroteBlock = false;
    lostFrom = -1;

    // A value of 0 or more switches on the byte budget in readCallback; -1 switches it off again,
    // so ordinary decoding is not limited.
    seekBytesRead = 0;
    const bool sought = FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) frame);
    seekBytesRead = -1;

    if (sought && wroteBlock)
        return true;

    // An abandoned seek leaves the decoder aborted: flushing makes it usable.
    if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_ABORTED)
        FLAC__stream_decoder_flush (decoder);

    // A failed seek leaves the decoder unusable until it is flushed.
    if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush (decoder);

    return false;
}

// Decodes forward until writeCallback has stored one block, and works out from the end of the
// previous block whether frames went missing. On false the reservoir is empty.
bool KavelFlacReader::decodeNextBlock()
{
    // Only a block decoded in sequence says where the next one would start.
    const juce::int64 previousEnd = reservoirFrames > 0 ? reservoirStart + reservoirFrames : -1;
    wroteBlock = false;

    // A damaged frame returns without a block while the decoder searches for the
    // next one: keep going while it moves through the stream.
    for (int attempt = 0; attempt < kMaxResyncAttempts && ! wroteBlock; ++attempt)
    {
        FLAC__uint64 before = 0, after = 0;
        const bool knowsPosition = FLAC__stream_decoder_get_decode_position (decoder, &before);

        if (! FLAC__stream_decoder_process_single (decoder))
            break;

        const auto state = FLAC__stream_decoder_get_state (decoder);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
            break;

        // No block and no advance in bytes means another call would meet the same data, so the
        // search ends before the attempts are used up.
        if (! wroteBlock && knowsPosition && FLAC__stream_decoder_get_decode_position (decoder, &after) && after <= before)
            break;
    }

    if (! wroteBlock)
    {
        // The end is recorded only when a block in sequence came before it; straight after a
        // failed seek the position would be unknown. Later reads stop at dataEnd even if the
        // declared length is greater.
        if (previousEnd >= 0 && FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
            dataEnd = previousEnd;
        reservoirFrames = 0;
        return false;
    }

    // Frames skipped on the way were in damaged blocks: they are lost, and
    // seeking back for them would only find the same damage again.
    lostFrom = previousEnd >= 0 && reservoirStart > previousEnd ? previousEnd : -1;
    // Example: the previous block ended at 8192 and this one starts at 12288, so lostFrom is 8192
    // and readSamples zeroes frames 8192 to 12287.
    return true;
}

// Each pass of the loop copies from the reservoir, zeroes lost frames, seeks, or decodes the next
// block, then looks again. Whatever cannot be delivered is zeroed at the end, so the caller gets a
// fully written range in the channels the file has.
bool KavelFlacReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    const int channels = std::min (numDestChannels, (int) numChannels);
    // Guards against an endless loop: set by a seek, cleared by a copy.
    bool seekedSinceCopy = false;
    // Frames at the start of the request that are zero: lost in damaged frames.
    auto skip = [&] (int n)
    {
        for (int c = 0; c < channels; ++c)
            if (destChannels[c] != nullptr)
                std::memset (destChannels[c] + startOffsetInDestBuffer, 0, (size_t) n * sizeof (int));
        startOffsetInDestBuffer += n;
        startSampleInFile += n;
        numSamples -= n;
    };

    // Beyond the end of the data there is nothing to seek for, whatever the
    // declared length says.
    const juce::int64 end = dataEnd >= 0 ? std::min (dataEnd, lengthInSamples) : lengthInSamples;

    while (numSamples > 0 && decoder != nullptr && startSampleInFile < end)
    {
        const juce::int64 reservoirEnd = reservoirStart + reservoirFrames;

        // The reservoir holds one block per channel, each channel starting reservoirCapacity ints
        // after the last.
        if (reservoirFrames > 0 && startSampleInFile >= reservoirStart && startSampleInFile < reservoirEnd)
        {
            const auto offset = (int) (startSampleInFile - reservoirStart);
            const int n = std::min (numSamples, (int) (reservoirEnd - startSampleInFile));

            for (int c = 0; c < channels; ++c)
                if (destChannels[c] != nullptr)
                    std::memcpy (destChannels[c] + startOffsetInDestBuffer,
                                 reservoir.data() + (size_t) c * (size_t) reservoirCapacity + (size_t) offset,
                                 (size_t) n * sizeof (int));

            startOffsetInDestBuffer += n;
            startSampleInFile += n;
            numSamples -= n;
            seekedSinceCopy = false;
            continue;
        }

        if (reservoirFrames > 0 && lostFrom >= 0 && startSampleInFile >= lostFrom && startSampleInFile < reservoirStart)
        {
            skip ((int) std::min<juce::int64> (numSamples, reservoirStart - startSampleInFile));
            continue;
        }

        // Near positions are reached by decoding on. A block at 4096 with 4096 frames makes 8192
        // the next block, not a seek. The granule bound covers short blocks: after a seek to 512
        // that yields 100 frames, a request for 1000 is still within 512 + 511 and is decoded
        // towards.
        const bool far = startSampleInFile < reservoirStart
                         || startSampleInFile > reservoirStart + std::max<juce::int64> (reservoirFrames, kSeekGranule - 1);

        // The target is rounded down to the granule: frame 1000 seeks to 1000 / 512 * 512 = 512.
        if (far)
        {
            // A second seek without anything copied means the stream does not
            // deliver that position: give up rather than loop.
            if (seekedSinceCopy || ! seekTo (startSampleInFile / kSeekGranule * kSeekGranule))
                break;

            seekedSinceCopy = true;
        }
        else if (! decodeNextBlock())
        {
            break;
        }
    }

    // Reached with frames left after a failed seek or decode, or when the request runs past the
    // end.
    if (numSamples > 0)
        skip (numSamples);

    return true;
}

FLAC__StreamDecoderReadStatus KavelFlacReader::readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
{
    auto& reader = flacReaderOf (client);
    if (*bytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

    if (reader.seekBytesRead >= 0)
    {
        // Counts the bytes asked for, not those received. Aborting here makes the seek fail, and
        // seekTo then flushes the decoder.
        reader.seekBytesRead += (juce::int64) *bytes;
        if (reader.seekBytesRead > kSeekReadBudget)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }

    const int got = reader.input->read (buffer, (int) std::min<size_t> (*bytes, INT_MAX));
    if (got <= 0)
    {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    *bytes = (size_t) got;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus KavelFlacReader::seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
{
    auto& reader = flacReaderOf (client);
    // A larger offset would turn negative in the signed position type.
    if (offset > (FLAC__uint64) std::numeric_limits<juce::int64>::max())
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;

    return reader.input->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                            : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus KavelFlacReader::tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
{
    const juce::int64 position = flacReaderOf (client).input->getPosition();
    if (position < 0)
        return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;

    *offset = (FLAC__uint64) position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus KavelFlacReader::lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
{
    const juce::int64 total = flacReaderOf (client).input->getTotalLength();
    // libFLAC needs the length to seek, so on such a stream seeks fail and only forward decoding
    // works.
    if (total < 0)
        return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;

    *length = (FLAC__uint64) total;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool KavelFlacReader::eofCallback (const FLAC__StreamDecoder*, void* client)
{
    return flacReaderOf (client).input->isExhausted();
}

// Stores one decoded block as planar 32-bit samples and notes where it lies in the file. It
// replaces the previous block.
FLAC__StreamDecoderWriteStatus KavelFlacReader::writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                               const FLAC__int32* const buffer[], void* client)
{
    auto& reader = flacReaderOf (client);
    const auto blockSize = (int) frame->header.blocksize;

    if (reader.scanningForLength)
    {
        reader.countedFrames += blockSize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // STREAMINFO's largest block size sized the reservoir; a damaged stream may
    // still carry a larger frame.
    if (blockSize > reader.reservoirCapacity)
    {
        // The capacity is also the distance between channels, so it must change together with the
        // buffer. The old contents may go, since this block overwrites them.
        reader.reservoirCapacity = blockSize;
        reader.reservoir.assign ((size_t) reader.numChannels * (size_t) blockSize, 0);
    }

    const int frameChannels = std::min ((int) frame->header.channels, (int) reader.numChannels);
    const int bits = std::clamp ((int) frame->header.bits_per_sample, 1, 32);
    // Moves samples to the top of the 32 bits: a 16-bit value of 1 becomes 65536. The clamp keeps
    // the shift within 0 to 31, and the unsigned cast below keeps shifting negative samples well
    // defined.
    const int shift = 32 - bits;

    for (int c = 0; c < (int) reader.numChannels; ++c)
    {
        int* out = reader.reservoir.data() + (size_t) c * (size_t) reader.reservoirCapacity;

        if (c >= frameChannels)
        {
            // A frame with fewer channels than STREAMINFO declared must not leave the previous
            // block's samples in the others.
            std::fill (out, out + blockSize, 0);
            continue;
        }

        const FLAC__int32* in = buffer[c];
        for (int i = 0; i < blockSize; ++i)
            out[i] = (int) ((juce::uint32) in[i] << shift);
    }

    // Frames numbered by frame rather than sample are converted: frame 3 with blocks of 4096
    // starts at 12288.
    reader.reservoirStart = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                ? (juce::int64) frame->header.number.sample_number
                                : (juce::int64) frame->header.number.frame_number * blockSize;
    reader.reservoirFrames = blockSize;
    reader.wroteBlock = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Runs on opening and again when countFrames starts over, so it sets every field afresh.
void KavelFlacReader::metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;

    auto& reader = flacReaderOf (client);
    const auto& info = metadata->data.stream_info;

    reader.sampleRate = info.sample_rate;
    reader.numChannels = info.channels;
    reader.bitsPerSample = info.bits_per_sample;
    reader.lengthInSamples = (juce::int64) info.total_samples;

    // At least one frame per channel even if the stream states 0; a stated 4096 gives room for
    // 8192.
    reader.reservoirCapacity = 2 * (int) std::max (info.max_blocksize, 1u);
    reader.reservoir.assign ((size_t) reader.numChannels * (size_t) reader.reservoirCapacity, 0);
    reader.reservoirFrames = 0;
    reader.sawStreamInfo = true;
}

// Only logs. The decoder looks for the next frame by itself, and decodeNextBlock deals with the
// gap.
void KavelFlacReader::errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void*)
{
    std::fprintf (stderr, "ERROR FLAC Got error callback: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
}

//==============================================================================
KavelFlacAudioFormat::KavelFlacAudioFormat()
    : juce::AudioFormat ("FLAC file", juce::StringArray { ".flac" })
{
}

// A list for callers to query; open() accepts the rate in STREAMINFO without comparing it with
// these.
juce::Array<int> KavelFlacAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
}

juce::Array<int> KavelFlacAudioFormat::getPossibleBitDepths()
{
    return { 16, 24 };
}

juce::StringArray KavelFlacAudioFormat::getQualityOptions()
{
    return { "0 (Fastest)", "1", "2", "3", "4", "5 (Default)", "6", "7", "8 (Highest quality)" };
}

juce::AudioFormatReader* KavelFlacAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<KavelFlacReader> (sourceStream);
    // Read before the reader is moved into the call below.
    const bool opened = reader->sampleRate > 0;
    return acceptReader (std::move (reader), opened, deleteStreamIfOpeningFails);
}
