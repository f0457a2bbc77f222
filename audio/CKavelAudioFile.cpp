// Whole-file loading of one local file or web address into a track buffer.
#include "audio/CKavelAudioFile.h"

#include "audio/AudioFormatList.h"
#include "audio/HttpRangeInputStream.h"
#include "audio/formats/DsdAudioFormatReader.h"
#include "audio/formats/FFMPEGAudioFormat.h"
#include "audio/formats/KavelFlacAudioFormat.h"
#include "audio/resampler/KavelResampler.h"

#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
constexpr int kProbeTimeoutMs = 10000;
constexpr int kMaxRedirects = 5;
constexpr int kLocalSpareFrames = 128;
constexpr int kStreamSpareFrames = 32768;
// Room to rewind while the formats take turns at a stream's header.
constexpr int kStreamProbeBufferBytes = 1 << 16;
// Frames a decoder may still hold after its input ran out (a FLAC block is at
// most 65535 frames); beyond that, the declared length was not real.
constexpr juce::int64 kFramesAfterSourceEnd = 1 << 17;
constexpr juce::int64 kNoEnd = std::numeric_limits<juce::int64>::max();

juce::String extensionOfUrlFileName (const juce::String& path)
{
    const auto name = juce::URL (path).getFileName().upToFirstOccurrenceOf ("?", false, false);
    return name.containsChar ('.') ? "." + name.fromLastOccurrenceOf (".", false, false) : juce::String();
}

// The extension of a file with these first bytes, as far as they tell; else
// what the server's media type names; else the address's own extension.
juce::String extensionForContent (const juce::uint8* b, int n, const juce::String& contentType, const juce::String& addressExtension)
{
    auto startsWith = [&] (int at, const char* magic)
    {
        const int length = (int) std::strlen (magic);
        return n >= at + length && std::memcmp (b + at, magic, (size_t) length) == 0;
    };

    if (startsWith (0, "RIFF") || startsWith (0, "RF64") || startsWith (0, "BW64"))
        return startsWith (8, "WAVE") ? ".wav" : juce::String();
    if (startsWith (0, "FORM") && (startsWith (8, "AIFF") || startsWith (8, "AIFC")))
        return ".aiff";
    if (startsWith (0, "fLaC"))
        return ".flac";
    if (startsWith (0, "DSD "))
        return ".dsf";
    if (startsWith (4, "ftyp"))
        return ".m4a";
    if (startsWith (0, "OggS"))
        return ".ogg";
    if (startsWith (0, "wvpk"))
        return ".wv";
    if (startsWith (0, "TTA1"))
        return ".tta";
    if (startsWith (0, "MAC "))
        return ".ape";
    if (startsWith (0, "caff"))
        return ".caf";
    if (n >= 4 && b[0] == 0x30 && b[1] == 0x26 && b[2] == 0xb2 && b[3] == 0x75)
        return ".wma";
    if (startsWith (0, "ID3") && n >= 10)
    {
        // A tag in front: FLAC behind it, or (as a rule) MPEG audio.
        const int size = ((b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f);
        return startsWith (10 + size, "fLaC") ? ".flac" : ".mp3";
    }
    if (n >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0)
        return (b[1] & 0x06) == 0 ? ".aac" : ".mp3";

    static const std::pair<const char*, const char*> types[] = {
        { "audio/wav", ".wav" }, { "audio/x-wav", ".wav" }, { "audio/wave", ".wav" }, { "audio/flac", ".flac" },
        { "audio/x-flac", ".flac" }, { "audio/mpeg", ".mp3" }, { "audio/mp4", ".m4a" }, { "audio/x-m4a", ".m4a" },
        { "audio/aac", ".aac" }, { "audio/ogg", ".ogg" }, { "audio/aiff", ".aiff" }, { "audio/x-aiff", ".aiff" },
        { "audio/dsf", ".dsf" }, { "audio/x-dsf", ".dsf" },
    };
    for (const auto& [type, extension] : types)
        if (contentType == type)
            return extension;

    return addressExtension;
}
} // namespace

// Passes the source's bytes through and notes where its data stopped: a read
// that came back short (the data has ended), and whether that happened before
// the announced length or through a transfer error (the data was cut off).
// The framework's readers fill both with silence, which must not pass for a
// loaded track. Readers look at the end of a file while they open it (an index
// or a tag stored last, a counting pass) and then go back: only a short read
// since the last reposition means the data has ended.
class CKavelAudioFile::SourceGuard : public juce::InputStream
{
public:
    explicit SourceGuard (std::unique_ptr<juce::InputStream> sourceStream)
        : source (std::move (sourceStream)), web (dynamic_cast<juce::WebInputStream*> (source.get()))
    {
    }

    bool wasTruncated() const noexcept { return truncated; }
    // Where the source's data stopped short, in source bytes (-1: it did not).
    juce::int64 truncatedAt() const noexcept { return truncatedPosition; }
    bool hasEnded() const noexcept { return ended; }
    void forgetEnd() noexcept { ended = false; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }

    bool setPosition (juce::int64 newPosition) override
    {
        ended = false;
        return source->setPosition (newPosition);
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const int got = source->read (destBuffer, maxBytesToRead);

        if (got < maxBytesToRead)
        {
            ended = true;
            const auto total = source->getTotalLength();
            if (! truncated && ((web != nullptr && web->isError()) || (total >= 0 && source->getPosition() < total)))
            {
                truncated = true;
                truncatedPosition = source->getPosition();
            }
        }

        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    juce::WebInputStream* web;
    bool truncated = false;
    juce::int64 truncatedPosition = -1;
    bool ended = false;
};

CKavelAudioFile::CKavelAudioFile (const juce::String& path, juce::Thread* owner)
    : juce::Thread ("CKavelAudioFile"), sourcePath (path), ownerThread (owner)
{
}

CKavelAudioFile::~CKavelAudioFile()
{
    ownBuffer.reset();
    callback.reset();

    if (isThreadRunning())
    {
        signalThreadShouldExit();
        // readFile polls the exit request once per block.
        while (isThreadRunning())
            juce::Thread::sleep (30);
    }

    reader.reset();
    releaseConverter();
}

void CKavelAudioFile::run()
{
    juce::AudioSampleBuffer* buffer = nullptr;
    readFile (&buffer);
    ownBuffer.reset (buffer);
}

bool CKavelAudioFile::isLocalFile() const
{
    // An absolute path is a file even when it cannot be opened: it must never
    // be handed to the network as an address.
    if (juce::File::isAbsolutePath (sourcePath))
        return true;
    return false;
}

bool CKavelAudioFile::open (int newPlaybackRate, int newDsdMode, int newDsdPcmRate, bool newKeepNativeRate,
                            KavelAudioCallback* newCallback, double newDsdGain)
{
    playbackRate = newPlaybackRate;
    dsdMode = newDsdMode;
    dsdPcmRate = newDsdPcmRate;
    keepNativeRate = newKeepNativeRate;
    dsdGain = newDsdGain;
    callback.reset (newCallback);

    if (isLocalFile())
    {
        const juce::File file (sourcePath);
        if (! file.existsAsFile())
            return false;

        sourceGuard = nullptr;
        reader.reset();

        if (! openLocalReader (true))
        {
            // An existing file that no format reads (a text file named ".wav", a
            // damaged header): a failure the caller must not retry, never "opened".
            std::fprintf (stderr, "Audio File: no format reads %s\n", sourcePath.toRawUTF8());
            notify (kStopped, kLoadFailed);
            return false;
        }

        notify (kOpened, playbackRate);
        return true;
    }

    if (reader == nullptr && ! openStreamReader())
        return false;

    headerNotified = true;
    notify (kOpened, playbackRate);
    return true;
}

bool CKavelAudioFile::openStreamReader()
{
    int status = 0;
    auto http = HttpRangeInputStream::open (sourcePath, kProbeTimeoutMs, kMaxRedirects, status);

    if (http == nullptr)
    {
        // No connection at all may pass: the loader tries again later. An
        // answer that is an error is final.
        if (status == 0)
        {
            std::fprintf (stderr, "Audio File: no connection to %s\n", sourcePath.toRawUTF8());
            return false;
        }

        std::fprintf (stderr, "Audio File: %s answered %d\n", sourcePath.toRawUTF8(), status);
        streamFailed = true;
        notify (kStopped, kLoadFailed);
        return false;
    }

    const auto contentType = http->getContentType();
    auto guard = std::make_unique<SourceGuard> (std::move (http));
    sourceGuard = guard.get();
    auto stream = std::make_unique<juce::BufferedInputStream> (guard.release(), kStreamProbeBufferBytes, true);

    // Addresses often end in an id, or name a container that is not what is
    // served: the first bytes decide, as a file's extension does locally.
    juce::uint8 head[64] = {};
    const int got = stream->read (head, (int) sizeof (head));
    const auto extension = extensionForContent (head, juce::jmax (0, got), contentType, extensionOfUrlFileName (sourcePath));

    auto& formats = getAudioFormatManager();
    auto* preferred = extension.isNotEmpty() ? formats.findFormatForFileExtension (extension) : nullptr;

    for (int i = -1; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto* format = i < 0 ? preferred : formats.getKnownFormat (i);
        if (format == nullptr || (i >= 0 && format == preferred))
            continue;

        if (! stream->setPosition (0))
            break;
        reader.reset (format->createReaderFor (stream.get(), false));
        if (reader != nullptr && reader->lengthInSamples == 0)
        {
            // A container with no frames (another format may see more in it).
            reader->input = nullptr;
            reader.reset();
        }
    }

    if (reader == nullptr)
    {
        std::fprintf (stderr, "Audio File: no format reads the stream %s\n", sourcePath.toRawUTF8());
        sourceGuard = nullptr;
        streamFailed = true;
        notify (kStopped, kLoadFailed);
        return false;
    }

    stream.release();   // the reader owns it now
    sourceGuard->forgetEnd();
    recordFormat();
    std::fprintf (stderr, "AudioFile::readFile m_numSamples = %lld, samplerate = %d, playback = %d, max samplerate = %g\n",
                  (long long) m_numSamples, m_sampleRate, playbackRate, dsdPcmRate);

    if (m_numSamples <= 0)
    {
        // A stream whose length no one knows cannot be held in memory.
        std::fprintf (stderr, "Audio File: the stream %s has no length\n", sourcePath.toRawUTF8());
        streamFailed = true;
        notify (kStopped, kLoadFailed);
        sourceGuard = nullptr;
        reader.reset();
        return false;
    }

    return true;
}

bool CKavelAudioFile::openLocalReader (bool withDsdArguments)
{
    const juce::File file (sourcePath);
    auto& formats = getAudioFormatManager();
    const bool isDsf = withDsdArguments && sourcePath.endsWithIgnoreCase (".dsf");

    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        auto stream = file.createInputStream();
        if (stream == nullptr)
            continue;
        stream->setPosition (0);

        auto guard = std::make_unique<SourceGuard> (std::move (stream));
        sourceGuard = guard.get();

        if (isDsf)
        {
            // The caller's DSD choices, not the ones the format's own reader
            // creation would use.
            auto dsd = std::make_unique<DsdAudioFormatReader> (guard.release(), dsdMode, (int) dsdPcmRate, dsdGain);
            if (dsd->sampleRate > 0 && dsd->numChannels > 0)
                reader = std::move (dsd);
        }
        else
        {
            reader.reset (format->createReaderFor (guard.release(), true));
        }
    }

    if (reader == nullptr)
    {
        sourceGuard = nullptr;
        return false;
    }

    // What the reader read while opening says nothing about where the data ends.
    sourceGuard->forgetEnd();
    recordFormat();
    return true;
}

void CKavelAudioFile::recordFormat()
{
    m_numSamples = reader->lengthInSamples;
    m_numChannels = (int) reader->numChannels;
    m_sampleRate = (int) reader->sampleRate;
    m_bitsPerSample = (int) reader->bitsPerSample;
}

juce::String CKavelAudioFile::getFormatName() const
{
    return reader != nullptr ? reader->getFormatName() : juce::String();
}

bool CKavelAudioFile::shouldExit()
{
    return ownerThread != nullptr ? ownerThread->threadShouldExit() : threadShouldExit();
}

void CKavelAudioFile::notify (int code, juce::int64 value)
{
    if (callback != nullptr)
        callback->notify (code, value);
}

void CKavelAudioFile::readSamples (juce::AudioSampleBuffer* buffer, juce::int64 destStart, juce::int64 fileStart, int numSamples)
{
    if (reader == nullptr || buffer == nullptr || numSamples <= 0)
        return;
    if (destStart < 0 || destStart + numSamples > buffer->getNumSamples())
        return;

    reader->read (buffer, (int) destStart, numSamples, fileStart, true, true);
}

void CKavelAudioFile::readFile (juce::AudioSampleBuffer** out)
{
    loaded = false;
    outPos = 0;
    ratio = 1.0;
    track = nullptr;
    trackPager.attach (nullptr);

    readSource (out);

    // A window goes on decoding through the converter as the track plays.
    if (window == nullptr)
        releaseConverter();
    signalThreadShouldExit();
}

bool CKavelAudioFile::startConverter()
{
    releaseConverter();
    auto description = createConverter (m_sampleRate, playbackRate);
    converter = std::make_unique<ResamplerState>();
    const int maxOutput = description != nullptr
                            ? initConverter (*converter, *description, kBlockLength, m_numChannels)
                            : 0;

    if (maxOutput <= 0)
    {
        std::printf ("FAILED TO CREATE SRC\n");
        std::fflush (stdout);
        converter.reset();
        return false;
    }

    ratio = (double) playbackRate / (double) m_sampleRate;
    inputBlock.setSize (m_numChannels, kBlockLength);
    inputBlock.clear();
    outputBlock.setSize (m_numChannels, maxOutput);
    return true;
}

bool CKavelAudioFile::prepareBuffers (juce::int64& sourceFrames, juce::int64 spare, juce::AudioSampleBuffer** out)
{
    if (m_numChannels < 1 || m_sampleRate <= 0)
        return false;

    const bool converting = ! keepNativeRate && playbackRate != -1 && playbackRate != m_sampleRate;
    ratio = 1.0;

    if (converting && ! startConverter())
        return false;

    // The declared length comes from the file or the server: cap the buffer at
    // the loader's memory budget and at what one buffer can index.
    const juce::int64 maxFrames = std::min<juce::int64> (kMaxTrackBytes / ((juce::int64) sizeof (float) * m_numChannels),
                                                         std::numeric_limits<int>::max() - 8);
    if (! converting)
        spare = 0;

    auto framesFor = [&] (juce::int64 numSamples) { return (juce::int64) ((double) numSamples * ratio + (double) spare); };

    if (framesFor (sourceFrames) > maxFrames && callback != nullptr)
    {
        // Too long to hold whole: a window that follows the play position.
        const auto ringFrames = std::min<juce::int64> (kWindowBytes / ((juce::int64) sizeof (float) * m_numChannels), maxFrames);
        try
        {
            window = callback->provideWindow (m_numChannels, (int) ringFrames, convertedLength (m_numSamples));
        }
        catch (const std::bad_alloc&)
        {
            std::fprintf (stderr, "Audio File: no memory for a window of %lld frames\n", (long long) ringFrames);
            releaseConverter();
            return false;
        }

        if (window != nullptr)
        {
            std::fprintf (stderr, "Audio File: %lld frames exceed the memory limit, playing through a window of %lld\n",
                          (long long) sourceFrames, (long long) ringFrames);
            if (converter == nullptr)
                inputBlock.setSize (m_numChannels, kBlockLength);
            windowSource = 0;
            windowSourceEnd = m_numSamples;
            outPos = 0;
            return true;
        }
    }

    if (framesFor (sourceFrames) > maxFrames)
    {
        const auto capped = (juce::int64) ((double) (maxFrames - spare) / ratio);
        std::fprintf (stderr, "Audio File: %lld frames exceed the memory limit, loading %lld\n",
                      (long long) sourceFrames, (long long) capped);
        sourceFrames = capped;
        m_numSamples = std::min (m_numSamples, capped);
    }

    if (callback != nullptr)
    {
        try
        {
            if (auto* provided = callback->provideBuffer (m_numChannels, (int) framesFor (sourceFrames)))
            {
                track = provided;
                trackPager.attach (track);
                *out = track;
                return true;
            }
        }
        catch (const std::bad_alloc&)
        {
            std::fprintf (stderr, "Audio File: no memory for %lld frames\n", (long long) framesFor (sourceFrames));
            releaseConverter();
            return false;
        }
    }

    // Zero-filled on demand by the system: memory is only committed as the
    // blocks arrive, so an exaggerated length costs address space, not RAM.
    auto buffer = std::make_unique<juce::AudioSampleBuffer>();
    try
    {
        buffer->setSize (m_numChannels, (int) framesFor (sourceFrames), false, true, false);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "Audio File: no memory for %lld frames\n", (long long) framesFor (sourceFrames));
        releaseConverter();
        return false;
    }

    track = buffer.release();
    trackPager.attach (track);
    *out = track;
    return true;
}

void CKavelAudioFile::readBlock (juce::int64 pos, int n)
{
    if (n <= 0)
        return;

    if (converter == nullptr)
    {
        trackPager.prepareUpTo (pos + n);
        readSamples (track, pos, pos, n);
        return;
    }

    trackPager.prepareUpTo (outPos + outputBlock.getNumSamples());

    reader->read (&inputBlock, 0, n, pos, true, true);

    const juce::int64 room = track->getNumSamples() - outPos;

    // All channels of the block go through the converter together.
    const int written = std::max (0, processChannels (*converter, inputBlock.getArrayOfReadPointers(), n,
                                                      outputBlock.getArrayOfWritePointers()));
    const int kept = (int) std::min<juce::int64> (written, room);
    for (int ch = 0; ch < m_numChannels && kept > 0; ++ch)
        track->copyFrom (ch, (int) outPos, outputBlock, ch, 0, kept);

    outPos += std::min<juce::int64> (written, room);
}

void CKavelAudioFile::drainConverter()
{
    for (;;)
    {
        const juce::int64 room = track->getNumSamples() - outPos;
        int written = -1;
        trackPager.prepareUpTo (outPos + outputBlock.getNumSamples());

        for (int ch = 0; ch < m_numChannels; ++ch)
        {
            written = flush (*converter, ch, outputBlock.getWritePointer (0));
            const int kept = (int) std::min<juce::int64> (written, room);
            if (kept > 0)
                track->copyFrom (ch, (int) outPos, outputBlock, 0, 0, kept);
        }

        if (written <= 0 || room <= 0)
            return;

        outPos += std::min<juce::int64> (written, room);
    }
}

juce::int64 CKavelAudioFile::dataEndAfter (juce::int64 pos)
{
    // A decoder that knows where its output ended is the authority. It also
    // reads ahead of what it has decoded: the end of the source's bytes can
    // come seconds of audio before the end of its frames (a FLAC block of
    // steady content takes a few bytes), so the source's end says nothing there.
    if (const auto* decoder = dynamic_cast<const FFMPEGReader*> (reader.get()))
        return decoder->hasDeliveredAll() ? decoder->getFramesDelivered() : kNoEnd;
    if (const auto* decoder = dynamic_cast<const KavelFlacReader*> (reader.get()))
        return decoder->hasDeliveredAll() ? decoder->getFramesDelivered() : kNoEnd;

    if (sourceGuard == nullptr || ! sourceGuard->hasEnded())
        return kNoEnd;

    if (sourceEndedAt < 0)
        sourceEndedAt = pos;
    else if (pos - sourceEndedAt > kFramesAfterSourceEnd)
        return pos;

    return kNoEnd;
}

bool CKavelAudioFile::decoderKnowsItsEnd() const
{
    return dynamic_cast<const FFMPEGReader*> (reader.get()) != nullptr || dynamic_cast<const KavelFlacReader*> (reader.get()) != nullptr;
}

bool CKavelAudioFile::readerReached (juce::int64 sourceBytes) const
{
    // The reader reads through its buffer: where that stands in the source.
    return reader == nullptr || reader->input == nullptr || sourceBytes < 0 || reader->input->getPosition() >= sourceBytes;
}

juce::int64 CKavelAudioFile::lengthHeadroom() const
{
    // The FFmpeg decoders' own count decides the length; their declared length
    // can fall short (bit-rate estimates, frames beyond an index's duration).
    if (dynamic_cast<const FFMPEGReader*> (reader.get()) == nullptr)
        return 0;

    return std::max<juce::int64> (0, m_numSamples) / 32 + m_sampleRate;
}

juce::int64 CKavelAudioFile::convertedLength (juce::int64 sourceFrames) const
{
    // What the converter owes for sourceFrames: no more, so that the silence it
    // was driven with never becomes part of the track.
    if (converter == nullptr || m_sampleRate <= 0)
        return sourceFrames;

    return (sourceFrames * (juce::int64) playbackRate + m_sampleRate - 1) / m_sampleRate;
}

juce::int64 CKavelAudioFile::framesValid (juce::int64 sourceFrames) const
{
    return converter != nullptr ? std::min (outPos, convertedLength (sourceFrames)) : sourceFrames;
}

void CKavelAudioFile::finishAt (juce::int64 end)
{
    if (end < m_numSamples)
        std::fprintf (stderr, "Audio File: data ends at %lld of %lld declared frames\n", (long long) end, (long long) m_numSamples);
    m_numSamples = end;

    if (converter != nullptr)
    {
        drainConverter();
        outPos = std::min (outPos, convertedLength (end));
        notify (kProgress, outPos);
    }
}

void CKavelAudioFile::releaseConverter()
{
    if (converter != nullptr)
        release (*converter);
    converter.reset();
}

void CKavelAudioFile::readSource (juce::AudioSampleBuffer** out)
{
    const bool stream = ! isLocalFile();

    if (reader == nullptr)
    {
        if (stream)
        {
            // A failure open has reported is not repeated.
            if (streamFailed || ! openStreamReader())
            {
                callback.reset();
                return;
            }
        }
        else if (! juce::File (sourcePath).existsAsFile() || ! openLocalReader (false))
        {
            return;
        }
    }

    // A stream read without open is announced once its reader exists.
    if (stream && ! headerNotified)
    {
        headerNotified = true;
        notify (kOpened, playbackRate);
    }

    if (m_numSamples < 0)
    {
        m_numSamples = (juce::int64) (m_sampleRate * 60.0);
        std::fprintf (stderr, "Illegal number of samples\n");
    }

    auto fail = [this] (juce::int64 code)
    {
        loaded = false;
        notify (kStopped, code);
        callback.reset();
        sourceGuard = nullptr;
        reader.reset();
    };

    // Reading stops at the end of the data: the converter is then drained of
    // exactly what it owes, so the track has its converted length and joins
    // the next one without a gap.
    juce::int64 end = m_numSamples + lengthHeadroom();

    if (! prepareBuffers (end, stream ? kStreamSpareFrames : kLocalSpareFrames, out))
    {
        fail (kLoadFailed);
        return;
    }

    if (window != nullptr)
    {
        // The first window's worth now; the rest as the track plays.
        while (! shouldExit() && feedWindow (64))
        {
        }

        if (shouldExit())
        {
            fail (0);
            return;
        }

        loaded = true;
        std::fprintf (stderr, "Audio File window ready: %s\n", sourcePath.toRawUTF8());
        notify (kLoaded, stream ? 0 : 100);
        return;
    }

    for (juce::int64 pos = 0; pos < end;)
    {
        if (shouldExit())
        {
            std::fprintf (stderr, "Audio File : Should Exit\n");
            fail (0);
            return;
        }

        const int n = (int) std::min<juce::int64> (kBlockLength, end - pos);
        readBlock (pos, n);

        // A stream that broke off for good (its rest could not be had) ends
        // where its data stopped: what arrived is the track, cut short. A
        // decoder that knows where its output ended says so itself; for the
        // others the block that reached the break may hold filler, and is left out.
        if (stream && sourceGuard != nullptr && sourceGuard->wasTruncated())
        {
            if (! cutShort)
                std::fprintf (stderr, "Audio File: stream ended early: %s\n", sourcePath.toRawUTF8());
            cutShort = true;

            if (! decoderKnowsItsEnd() && readerReached (sourceGuard->truncatedAt()))
            {
                end = pos;
                break;
            }
        }

        pos += n;
        end = std::min (end, dataEndAfter (pos));
        notify (kProgress, framesValid (std::min (pos, end)));
    }

    finishAt (end);

    if (m_numSamples <= 0)
    {
        // Nothing decoded: a failure, never a loaded track of no length.
        std::fprintf (stderr, "Audio File: no audio in %s\n", sourcePath.toRawUTF8());
        fail (kLoadFailed);
        return;
    }

    if (cutShort)
        std::fprintf (stderr, "Audio File: %lld frames of %s arrived before it broke off\n", (long long) m_numSamples,
                      sourcePath.toRawUTF8());

    loaded = true;
    std::fprintf (stderr, "Audio File loaded: %s\n", sourcePath.toRawUTF8());
    notify (kLoaded, stream ? 0 : 100);
    callback.reset();
}

//==============================================================================
bool CKavelAudioFile::feedWindow (int maxBlocks)
{
    if (window == nullptr || reader == nullptr)
        return false;

    const auto wanted = juce::jlimit ((juce::int64) 0, juce::jmax ((juce::int64) 0, window->getTotalFrames() - 1), window->getWanted());

    // A seek outside what the window holds or is about to hold: decoding starts
    // again at the nearest source frame at or before the wanted one.
    if (wanted < window->getStart() || wanted > window->getEnd() + (juce::int64) kBlockLength * 8)
    {
        windowSource = converter != nullptr ? (juce::int64) std::floor ((double) wanted / ratio) : wanted;
        windowSource = juce::jlimit ((juce::int64) 0, juce::jmax ((juce::int64) 0, windowSourceEnd - 1), windowSource);
        outPos = converter != nullptr ? (juce::int64) std::floor ((double) windowSource * ratio) : windowSource;
        if (converter != nullptr && ! startConverter())
            return false;
        // Where the source ended before says nothing of where decoding goes now.
        sourceEndedAt = -1;
        if (sourceGuard != nullptr)
            sourceGuard->forgetEnd();
        window->restartAt (outPos);
        notify (kProgress, outPos);
    }

    bool decoded = false;

    for (int i = 0; i < maxBlocks && outPos < window->getTotalFrames(); ++i)
    {
        if (! window->makeRoom (converter != nullptr ? outputBlock.getNumSamples() : kBlockLength))
            break;

        decodeIntoWindow();
        decoded = true;
    }

    if (decoded)
        notify (kProgress, window->getEnd());
    return decoded;
}

void CKavelAudioFile::decodeIntoWindow()
{
    const auto total = window->getTotalFrames();
    const int n = (int) std::min<juce::int64> (kBlockLength, windowSourceEnd - windowSource);

    if (n > 0)
    {
        reader->read (&inputBlock, 0, n, windowSource, true, true);
        windowSource += n;

        // Where the data really ends, once the decoder knows: the track ends there.
        const auto dataEnd = dataEndAfter (windowSource);
        if (dataEnd < windowSourceEnd)
        {
            std::fprintf (stderr, "Audio File: data ends at %lld of %lld declared frames\n", (long long) dataEnd, (long long) windowSourceEnd);
            windowSourceEnd = std::max<juce::int64> (0, dataEnd);
            window->setTotalFrames (convertedLength (windowSourceEnd));
        }
    }

    const auto room = [&] { return (int) juce::jlimit ((juce::int64) 0, (juce::int64) std::numeric_limits<int>::max(), window->getTotalFrames() - outPos); };

    if (converter == nullptr)
    {
        const int kept = std::min (std::max (0, n), room());
        window->append (inputBlock, kept);
        outPos += kept;
        return;
    }

    int written = 0;
    if (n > 0)
    {
        written = std::max (0, processChannels (*converter, inputBlock.getArrayOfReadPointers(), n, outputBlock.getArrayOfWritePointers()));
    }
    else
    {
        // The source is done: what the converter still owes, up to the length.
        for (int ch = 0; ch < m_numChannels; ++ch)
            written = flush (*converter, ch, outputBlock.getWritePointer (ch));
    }

    const int kept = std::min (std::max (0, written), room());
    window->append (outputBlock, kept);
    outPos += kept;

    // A drained converter that gave nothing more ends the track where it is.
    if (n <= 0 && written <= 0 && outPos < total)
        window->setTotalFrames (outPos);
    juce::ignoreUnused (total);
}
