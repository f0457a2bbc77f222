// Whole-file decoding speed of the FLAC and DSF readers, as the loader uses them
// (1024-frame reads into one in-memory buffer), against the bare library loop:
// libFLAC's own decoder callback loop, and for DSF the raw byte read (plus the
// bare decimation of those bytes, to show where the time goes) and FFmpeg's DSD
// decoder on one thread, compared in multiples of real time.
#include "audio/formats/DsdAudioFormatReader.h"
#include "audio/formats/KavelFlacAudioFormat.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <benchmark/benchmark.h>

#include "MedianReporter.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdio>
#include <map>

namespace
{
constexpr int kSeconds = 300;
constexpr int kFlacRate = 96000;
constexpr uint32_t kDsdRate = 2822400;

juce::File fixtureFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-bench-decoders", "", false);
        f.createDirectory();
        return f;
    }();
    return folder;
}

// Five minutes of 24/96 stereo: two tones and a little noise, as libFLAC's
// encoder writes them.
juce::File flacFixture()
{
    static const juce::File file = []
    {
        const auto f = fixtureFolder().getChildFile ("five-minutes-24-96.flac");
        FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels (encoder, 2);
        FLAC__stream_encoder_set_bits_per_sample (encoder, 24);
        FLAC__stream_encoder_set_sample_rate (encoder, kFlacRate);
        FLAC__stream_encoder_set_compression_level (encoder, 5);
        FLAC__stream_encoder_init_file (encoder, f.getFullPathName().toRawUTF8(), nullptr, nullptr);

        juce::Random random (7);
        std::vector<FLAC__int32> block (2 * 4096);
        const int64_t total = (int64_t) kSeconds * kFlacRate;
        for (int64_t pos = 0; pos < total; pos += 4096)
        {
            const int n = (int) std::min<int64_t> (4096, total - pos);
            for (int i = 0; i < n; ++i)
            {
                const double t = (double) (pos + i) / kFlacRate;
                const double noise = (random.nextDouble() - 0.5) * 1e-3;
                block[(size_t) (2 * i)] = (FLAC__int32) std::lrint ((0.5 * std::sin (2 * M_PI * 440 * t) + noise) * 8388607.0);
                block[(size_t) (2 * i + 1)] = (FLAC__int32) std::lrint ((0.5 * std::sin (2 * M_PI * 660 * t) + noise) * 8388607.0);
            }
            FLAC__stream_encoder_process_interleaved (encoder, block.data(), (unsigned) n);
        }

        FLAC__stream_encoder_finish (encoder);
        FLAC__stream_encoder_delete (encoder);
        return f;
    }();
    return file;
}

// Five minutes of DSD64 stereo. The decimator's cost does not depend on the
// bits, so they are pseudo-random.
juce::File dsfFixture()
{
    static const juce::File file = []
    {
        const auto f = fixtureFolder().getChildFile ("five-minutes-dsd64.dsf");
        const int64_t blocks = (int64_t) kSeconds * kDsdRate / 8 / 4096;
        const int64_t dataBytes = blocks * 2 * 4096;

        juce::FileOutputStream out (f);
        auto chunk = [&out] (const char* tag, int64_t size)
        {
            out.write (tag, 4);
            out.writeInt64 (size);
        };
        chunk ("DSD ", 28);
        out.writeInt64 (28 + 52 + 12 + dataBytes);
        out.writeInt64 (0);
        chunk ("fmt ", 52);
        for (int v : { 1, 0, 2, 2, (int) kDsdRate, 1 })
            out.writeInt (v);
        out.writeInt64 (blocks * 4096 * 8);
        out.writeInt (4096);
        out.writeInt (0);
        chunk ("data", 12 + dataBytes);

        uint64_t state = 0x9E3779B97F4A7C15ull;
        std::vector<uint8_t> block (2 * 4096);
        for (int64_t b = 0; b < blocks; ++b)
        {
            for (auto& byte : block)
            {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                byte = (uint8_t) state;
            }
            out.write (block.data(), block.size());
        }
        return f;
    }();
    return file;
}

void report (benchmark::State& state, int64_t frames)
{
    // Frames per iteration; the rate is taken from the CPU time.
    state.counters["frames"] = benchmark::Counter ((double) frames, benchmark::Counter::kAvgIterations);
}

// The loader's way: 1024-frame reads into one buffer for the whole track. The
// buffer is allocated and touched before the clock starts, as every other
// decoder here writes into memory it already has: a first touch of hundreds of
// megabytes costs page faults, which measure the machine, not the decoder.
juce::AudioBuffer<float>& trackBuffer (int channels, int frames)
{
    static juce::AudioBuffer<float> track;
    if (track.getNumChannels() != channels || track.getNumSamples() != frames)
    {
        track.setSize (channels, frames);
        track.clear();
    }
    return track;
}

int64_t readWhole (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& track)
{
    const auto frames = (int) reader.lengthInSamples;
    for (int pos = 0; pos < frames; pos += 1024)
        reader.read (&track, pos, std::min (1024, frames - pos), pos, true, true);
    benchmark::DoNotOptimize (track.getReadPointer (0));
    return frames;
}

void BM_FlacReader (benchmark::State& state)
{
    const auto file = flacFixture();
    int64_t frames = 0;
    auto& track = trackBuffer (2, kSeconds * kFlacRate);
    for (auto _ : state)
    {
        KavelFlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
        frames += readWhole (*reader, track);
    }
    report (state, frames);
}

struct BareFlac
{
    std::vector<int> left, right;
    size_t written = 0;
};

FLAC__StreamDecoderWriteStatus bareWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* client)
{
    auto& bare = *static_cast<BareFlac*> (client);
    const size_t n = frame->header.blocksize;
    if (bare.written + n > bare.left.size())
    {
        bare.left.resize (bare.written + n);
        bare.right.resize (bare.written + n);
    }
    std::copy (buffer[0], buffer[0] + n, bare.left.begin() + (std::ptrdiff_t) bare.written);
    std::copy (buffer[1], buffer[1] + n, bare.right.begin() + (std::ptrdiff_t) bare.written);
    bare.written += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void bareError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

void BM_FlacBareLibrary (benchmark::State& state)
{
    const auto file = flacFixture();
    int64_t frames = 0;
    BareFlac bare;
    bare.left.resize ((size_t) kSeconds * kFlacRate);
    bare.right.resize ((size_t) kSeconds * kFlacRate);
    for (auto _ : state)
    {
        bare.written = 0;
        FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
        FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), bareWrite, nullptr, bareError, &bare);
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        FLAC__stream_decoder_delete (decoder);
        frames += (int64_t) bare.written;
        benchmark::DoNotOptimize (bare.left.data());
    }
    report (state, frames);
}

void BM_DsfReader (benchmark::State& state)
{
    const auto file = dsfFixture();
    int64_t frames = 0;
    auto& track = trackBuffer (2, (int) DsdAudioFormatReader (file.createInputStream().release(), 0, 96000, 6.0).lengthInSamples);
    for (auto _ : state)
    {
        DsdAudioFormatReader reader (file.createInputStream().release(), 0, 96000, 6.0);
        frames += readWhole (reader, track);
    }
    report (state, frames);
}

// Frames counted at the reader's output rate, so the rates compare directly.
void BM_DsfRawByteRead (benchmark::State& state)
{
    const auto file = dsfFixture();
    int64_t frames = 0;
    std::vector<char> chunk (1 << 20);
    for (auto _ : state)
    {
        auto in = file.createInputStream();
        int64_t bytes = 0;
        for (int got; (got = in->read (chunk.data(), (int) chunk.size())) > 0;)
            bytes += got;
        benchmark::DoNotOptimize (chunk.data());
        frames += bytes * 8 / (2 * 32);
    }
    report (state, frames);
}

// The file's blocks straight through a decimator to pcmRate; frames are
// counted at the reader's output rate (88200 Hz, a quarter of the bytes).
void decimateFile (benchmark::State& state, int pcmRate)
{
    const auto file = dsfFixture();
    int64_t frames = 0;
    std::vector<uint8_t> group (2 * 4096);
    std::vector<float> out (4096);
    for (auto _ : state)
    {
        DsdDecimator decimator;
        decimator.create (kDsdRate, pcmRate, 6.0, 2);
        auto in = file.createInputStream();
        in->setPosition (92);
        while (in->read (group.data(), (int) group.size()) == (int) group.size())
        {
            decimator.decimate (0, group.data(), out.data(), 4096);
            decimator.decimate (1, group.data() + 4096, out.data(), 4096);
            frames += 4096 / 4;
        }
        benchmark::DoNotOptimize (out.data());
    }
    report (state, frames);
}

void BM_DsfBareDecimation (benchmark::State& state)
{
    decimateFile (state, 88200);
}

// The decimator's first stage alone (no halving stages: one output per byte,
// 384 taps as 48 byte lookups each), the floor under the whole decimation.
void BM_DsfFirstStageOnly (benchmark::State& state)
{
    decimateFile (state, (int) kDsdRate / 8);
}

// FFmpeg's DSD decoder over the same file, one thread, packets from its own DSF
// demuxer; it filters to a float stream at an eighth of the DSD rate. Frames
// are counted at our reader's output rate (88200 Hz), so the rates compare as
// multiples of real time.
void BM_DsfFfmpegDecoder (benchmark::State& state)
{
    const auto file = dsfFixture();
    int64_t frames = 0;
    for (auto _ : state)
    {
        AVFormatContext* format = nullptr;
        if (avformat_open_input (&format, file.getFullPathName().toRawUTF8(), nullptr, nullptr) < 0
            || avformat_find_stream_info (format, nullptr) < 0)
        {
            state.SkipWithError ("FFmpeg cannot open the DSF file");
            return;
        }

        const AVStream* stream = format->streams[0];
        const AVCodec* codec = avcodec_find_decoder (stream->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3 (codec);
        avcodec_parameters_to_context (context, stream->codecpar);
        context->thread_count = 1;
        if (codec == nullptr || avcodec_open2 (context, codec, nullptr) < 0)
        {
            state.SkipWithError ("FFmpeg has no DSD decoder");
            return;
        }

        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int64_t decoded = 0;
        auto drain = [&]
        {
            while (avcodec_receive_frame (context, frame) == 0)
            {
                decoded += frame->nb_samples;
                benchmark::DoNotOptimize (frame->extended_data[0]);
            }
        };

        while (av_read_frame (format, packet) >= 0)
        {
            if (packet->stream_index == 0 && avcodec_send_packet (context, packet) == 0)
                drain();
            av_packet_unref (packet);
        }
        avcodec_send_packet (context, nullptr);
        drain();

        frames += decoded * 88200 / context->sample_rate;
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&context);
        avformat_close_input (&format);
    }
    report (state, frames);
}

// Frames per CPU second of a benchmark (the median run when repeated).
double rateOf (const MedianReporter& reporter, const std::string& prefix)
{
    const auto* result = reporter.find (prefix);
    if (result == nullptr || result->cpuSeconds <= 0.0 || result->counters.count ("frames") == 0)
        return 0.0;
    return result->counters.at ("frames") / result->cpuSeconds;
}
} // namespace

BENCHMARK (BM_FlacReader)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_FlacBareLibrary)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_DsfReader)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_DsfRawByteRead)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_DsfBareDecimation)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_DsfFirstStageOnly)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_DsfFfmpegDecoder)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    MedianReporter collector;
    benchmark::RunSpecifiedBenchmarks (&collector);
    benchmark::Shutdown();

    auto ratio = [&] (const char* label, const std::string& bare, const std::string& reader)
    {
        const double b = rateOf (collector, bare), r = rateOf (collector, reader);
        if (b > 0.0 && r > 0.0)
            std::fprintf (benchSummary(), "%-44s %.2f (bare %.3g frames/s, reader %.3g frames/s)\n", label, b / r, b, r);
    };

    ratio ("FLAC: libFLAC loop / KavelFlacReader", "BM_FlacBareLibrary", "BM_FlacReader");
    ratio ("DSF: raw byte read / DsdAudioFormatReader", "BM_DsfRawByteRead", "BM_DsfReader");
    ratio ("DSF: bare decimation / DsdAudioFormatReader", "BM_DsfBareDecimation", "BM_DsfReader");
    ratio ("DSF: FFmpeg DSD decoder / DsdAudioFormatReader", "BM_DsfFfmpegDecoder", "BM_DsfReader");
    ratio ("DSF: FFmpeg DSD decoder / first stage alone", "BM_DsfFfmpegDecoder", "BM_DsfFirstStageOnly");

    for (const char* name : { "BM_DsfReader", "BM_DsfBareDecimation", "BM_DsfFirstStageOnly", "BM_DsfFfmpegDecoder" })
        std::fprintf (benchSummary(), "%-44s %.1fx real time (CPU time, median when repeated)\n", name, rateOf (collector, name) / 88200.0);

    fixtureFolder().deleteRecursively();
    return 0;
}
