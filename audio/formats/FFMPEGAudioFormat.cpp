// Decoding through FFmpeg: demultiplexer over a custom I/O context, the first
// audio stream's decoder, and a resampler that only reformats to planar 32-bit.
#include "audio/formats/FFMPEGAudioFormat.h"

#include "audio/formats/ReaderAcceptance.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace
{
constexpr int kIoBufferBytes = 4096;

// FFmpeg takes the sizes a file's tags state at their word: an APE tag item of
// a file of a few hundred bytes asks for half a gigabyte, which it then holds
// until the reader closes. No block that reading an audio file needs (an
// embedded picture, the seek index of a long track) comes near this bound; a
// larger one is refused and the tag item is skipped.
constexpr size_t kMaxFfmpegBlockBytes = 64u << 20;

void limitFfmpegBlocks()
{
    static const bool limited = (av_max_alloc (kMaxFfmpegBlockBytes), true);
    (void) limited;
}

FFMPEGReader& readerOf (void* opaque)
{
    return *static_cast<FFMPEGReader*> (opaque);
}

// A layout FFmpeg could not name (unspecified order) gets the default layout
// of its channel count, so the resampler keeps every channel where it is.
void copyUsableLayout (AVChannelLayout& out, const AVChannelLayout& in)
{
    av_channel_layout_uninit (&out);

    if (in.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check (&in) == 0)
        av_channel_layout_default (&out, in.nb_channels);
    else
        av_channel_layout_copy (&out, &in);
}
} // namespace

FFMPEGReader::FFMPEGReader (juce::InputStream* sourceStream)
    : juce::AudioFormatReader (sourceStream, "M4A file")
{
    sampleRate = 0;
    usesFloatingPointData = false;

    if (input == nullptr || ! open())
        sampleRate = 0;
}

FFMPEGReader::~FFMPEGReader()
{
    avcodec_free_context (&codecContext);
    av_frame_free (&frame);
    av_packet_free (&packet);
    swr_free (&resampler);
    avformat_close_input (&formatContext); // leaves the custom I/O context to us

    if (ioContext != nullptr)
        av_freep (&ioContext->buffer);
    avio_context_free (&ioContext);

    av_channel_layout_uninit (&outputLayout);
    av_channel_layout_uninit (&resamplerInputLayout);
}

bool FFMPEGReader::open()
{
    limitFfmpegBlocks();
    formatContext = avformat_alloc_context();
    auto* ioBuffer = static_cast<unsigned char*> (av_malloc (kIoBufferBytes));
    if (formatContext == nullptr || ioBuffer == nullptr)
    {
        av_free (ioBuffer);
        return false;
    }

    ioContext = avio_alloc_context (ioBuffer, kIoBufferBytes, 0, this, readCallback, nullptr, seekCallback);
    if (ioContext == nullptr)
    {
        av_free (ioBuffer);
        return false;
    }

    formatContext->pb = ioContext;
    formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;

    // On failure FFmpeg frees the format context and clears the pointer.
    if (avformat_open_input (&formatContext, nullptr, nullptr, nullptr) < 0
        || avformat_find_stream_info (formatContext, nullptr) < 0)
        return false;

    for (unsigned i = 0; i < formatContext->nb_streams; ++i)
    {
        if (formatContext->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        {
            streamIndex = (int) i;
            break;
        }
    }

    if (streamIndex < 0)
        return false;

    const AVStream* stream = formatContext->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder (stream->codecpar->codec_id);
    if (codec == nullptr)
        return false;

    codecContext = avcodec_alloc_context3 (codec);
    if (codecContext == nullptr || avcodec_parameters_to_context (codecContext, stream->codecpar) < 0)
        return false;

    codecContext->pkt_timebase = stream->time_base;

    // A stream whose decoder does not open would only ever yield silence.
    if (avcodec_open2 (codecContext, codec, nullptr) < 0)
        return false;

    if (codecContext->sample_rate <= 0 || codecContext->ch_layout.nb_channels <= 0)
        return false;

    copyUsableLayout (outputLayout, codecContext->ch_layout);

    sampleRate = codecContext->sample_rate;
    numChannels = (unsigned int) codecContext->ch_layout.nb_channels;
    // Lossy codecs have no resolution (0); FFmpeg leaves it unset for plain PCM,
    // whose resolution is the codec's own.
    const int rawBits = codecContext->bits_per_raw_sample > 0 ? codecContext->bits_per_raw_sample
                                                              : av_get_bits_per_sample (codecContext->codec_id);
    bitsPerSample = (unsigned int) std::max (0, rawBits);

    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        lengthInSamples = av_rescale_q (stream->duration, stream->time_base, AVRational { 1, codecContext->sample_rate });
    else if (formatContext->duration != AV_NOPTS_VALUE && formatContext->duration > 0)
        lengthInSamples = av_rescale (formatContext->duration, codecContext->sample_rate, AV_TIME_BASE);
    else
        lengthInSamples = -1; // unknown: the whole-file loader assumes a length

    frame = av_frame_alloc();
    packet = av_packet_alloc();
    store.resize (numChannels);
    planes.resize (numChannels);
    return frame != nullptr && packet != nullptr;
}

bool FFMPEGReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                juce::int64 startSampleInFile, int numSamples)
{
    const int channels = std::min (numDestChannels, (int) numChannels);

    // Past the end of the data nothing is decoded again: a seek there would
    // decode from the last packets the demuxer can find to the end once for
    // every block the caller asks for (a damaged file whose packets claim far
    // more frames than they hold has a length of days, and was read so).
    const bool pastTheData = dataEndedAt >= 0 && startSampleInFile > framesDelivered && startSampleInFile >= dataEndedAt;

    if (startSampleInFile != framesDelivered && formatContext != nullptr && (pastTheData || ! seekTo (startSampleInFile)))
    {
        for (int c = 0; c < channels; ++c)
            if (destChannels[c] != nullptr)
                std::memset (destChannels[c] + startOffsetInDestBuffer, 0, (size_t) numSamples * sizeof (int));
        return true;
    }

    while (numSamples > 0 && formatContext != nullptr)
    {
        if (storeHandedOut < storeFrames)
        {
            const int n = std::min (numSamples, storeFrames - storeHandedOut);

            for (int c = 0; c < channels; ++c)
                if (destChannels[c] != nullptr)
                    std::memcpy (destChannels[c] + startOffsetInDestBuffer, store[(size_t) c].data() + storeHandedOut,
                                 (size_t) n * sizeof (int));

            storeHandedOut += n;
            framesDelivered += n;
            startOffsetInDestBuffer += n;
            numSamples -= n;
            continue;
        }

        if (endOfData)
            break;

        storeFrames = storeHandedOut = 0;
        readNextPacket();
    }

    if (hasDeliveredAll())
        dataEndedAt = framesDelivered;

    for (int c = 0; c < channels; ++c)
        if (destChannels[c] != nullptr && numSamples > 0)
            std::memset (destChannels[c] + startOffsetInDestBuffer, 0, (size_t) numSamples * sizeof (int));

    return true;
}

void FFMPEGReader::readNextPacket()
{
    if (av_read_frame (formatContext, packet) < 0)
    {
        // End of file, or a read error, which ends the data the same way: drain
        // what the decoder still holds.
        avcodec_send_packet (codecContext, nullptr);
        receiveFrames();
        endOfData = true;
        return;
    }

    // Other streams (video, cover art) never reach the audio decoder.
    if (packet->stream_index == streamIndex && avcodec_send_packet (codecContext, packet) >= 0)
        receiveFrames();

    av_packet_unref (packet);
}

void FFMPEGReader::receiveFrames()
{
    for (;;)
    {
        const int result = avcodec_receive_frame (codecContext, frame);

        if (result == AVERROR_EOF)
        {
            endOfData = true;
            return;
        }

        if (result < 0)
            return; // needs more input, or a damaged packet: go on with the next one

        if (frame->nb_samples > 0 && configureResampler (*frame))
        {
            const int before = storeFrames;
            appendFrame (*frame);

            if (seekTarget >= 0)
            {
                const auto stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
                const auto* stream = formatContext->streams[streamIndex];
                const auto origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
                placeAfterSeek (stamp == AV_NOPTS_VALUE ? -1
                                                        : av_rescale_q (stamp - origin, stream->time_base, AVRational { 1, (int) sampleRate })
                                                              - before);
            }
        }

        av_frame_unref (frame);
    }
}

bool FFMPEGReader::configureResampler (const AVFrame& f)
{
    if (resampler != nullptr && f.format == resamplerInputFormat && f.sample_rate == resamplerInputRate
        && av_channel_layout_compare (&f.ch_layout, &resamplerInputLayout) == 0)
        return true;

    swr_free (&resampler);
    av_channel_layout_uninit (&resamplerInputLayout);
    resamplerInputFormat = -1;

    AVChannelLayout inputLayout {};
    copyUsableLayout (inputLayout, f.ch_layout);

    // Output in the source's own layout and rate, planar 32-bit: only the sample
    // format changes, so mono and multichannel files keep every channel.
    const int result = swr_alloc_set_opts2 (&resampler, &outputLayout, AV_SAMPLE_FMT_S32P, (int) sampleRate,
                                            &inputLayout, (AVSampleFormat) f.format, f.sample_rate, 0, nullptr);
    av_channel_layout_uninit (&inputLayout);

    if (result < 0 || resampler == nullptr || swr_init (resampler) < 0)
    {
        swr_free (&resampler);
        return false;
    }

    av_channel_layout_copy (&resamplerInputLayout, &f.ch_layout);
    resamplerInputFormat = f.format;
    resamplerInputRate = f.sample_rate;
    return true;
}

void FFMPEGReader::appendFrame (const AVFrame& f)
{
    const int room = swr_get_out_samples (resampler, f.nb_samples);
    if (room <= 0)
        return;

    ensureStoreCapacity (storeFrames + room);

    for (size_t c = 0; c < planes.size(); ++c)
        planes[c] = reinterpret_cast<uint8_t*> (store[c].data() + storeFrames);

    const int converted = swr_convert (resampler, planes.data(), room,
                                       const_cast<const uint8_t**> (f.extended_data), f.nb_samples);
    if (converted > 0)
        storeFrames += converted;
}

bool FFMPEGReader::seekTo (juce::int64 target)
{
    const auto* stream = formatContext->streams[streamIndex];
    const auto origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const auto stamp = origin + av_rescale_q (std::max<juce::int64> (0, target), AVRational { 1, (int) sampleRate }, stream->time_base);

    if (av_seek_frame (formatContext, streamIndex, stamp, AVSEEK_FLAG_BACKWARD) < 0)
    {
        std::fprintf (stderr, "FFMPEG: cannot seek to frame %lld\n", (long long) target);
        return false;
    }

    avcodec_flush_buffers (codecContext);
    endOfData = false;
    storeFrames = storeHandedOut = 0;
    framesDelivered = target;
    seekTarget = target;
    return true;
}

void FFMPEGReader::placeAfterSeek (juce::int64 frameStart)
{
    // Without a time stamp the frame is taken as the target's own.
    if (frameStart < 0)
    {
        seekTarget = -1;
        return;
    }

    const auto skip = seekTarget - frameStart;

    if (skip >= storeFrames)
    {
        // Still before the target: nothing of it is kept.
        storeFrames = storeHandedOut = 0;
        return;
    }

    // The store from the target on; a frame that starts beyond it leaves the
    // frames in between out.
    storeHandedOut = (int) std::max<juce::int64> (0, skip);
    seekTarget = -1;
}

void FFMPEGReader::ensureStoreCapacity (int frames)
{
    if (frames <= storeCapacity)
        return;

    storeCapacity = (frames + 3) & ~3;
    for (auto& channel : store)
        channel.resize ((size_t) storeCapacity);
}

int FFMPEGReader::readCallback (void* opaque, uint8_t* buffer, int size)
{
    const int got = readerOf (opaque).input->read (buffer, size);
    return got > 0 ? got : AVERROR_EOF;
}

int64_t FFMPEGReader::seekCallback (void* opaque, int64_t offset, int whence)
{
    auto* in = readerOf (opaque).input;
    const juce::int64 total = in->getTotalLength();
    juce::int64 target;

    switch (whence & ~AVSEEK_FORCE)
    {
        case AVSEEK_SIZE: return total >= 0 ? total : AVERROR (ENOSYS);
        case SEEK_SET:    target = offset; break;
        case SEEK_CUR:    target = in->getPosition() + offset; break;
        case SEEK_END:
            if (total < 0)
                return AVERROR (ESPIPE);
            target = total + offset;
            break;
        default: return AVERROR (EINVAL);
    }

    // FFmpeg takes a non-negative result as the new position.
    if (target < 0 || ! in->setPosition (target))
        return AVERROR (EIO);

    return target;
}

//==============================================================================
FFMPEGAudioFormat::FFMPEGAudioFormat()
    : juce::AudioFormat ("M4A file",
                         juce::StringArray { ".ape", ".avi", ".caf", ".flv", ".m4v", ".matroska", ".webm", ".mov", ".mp4",
                                             ".3gp", ".3g2", ".mj2", ".mpc", ".mpc8", ".mpeg", ".tta", ".w64", ".xmv",
                                             ".xwma", ".aac", ".ac3", ".amr", ".au", ".dts", ".m4a", ".mka", ".mp1",
                                             ".mp2", ".mp3", ".mpa", ".ra", ".snd", ".spx", ".wma",
                                             // What a folder scan adds and no other entry reads.
                                             ".ogg", ".aifc", ".alac" })
{
}

FFMPEGAudioFormat::FFMPEGAudioFormat (const juce::String& formatName, const juce::StringArray& extensions)
    : juce::AudioFormat (formatName, extensions)
{
}

juce::AudioFormatReader* FFMPEGAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<FFMPEGReader> (sourceStream);
    const bool opened = reader->sampleRate > 0;
    return acceptReader (std::move (reader), opened, deleteStreamIfOpeningFails);
}
