// Whole-file loading of one local file or web address into a track buffer.
#include "audio/CKavelAudioFile.h"

#include "audio/AudioFormatList.h"
#include "audio/formats/DsdAudioFormatReader.h"
#include "audio/resampler/KavelResampler.h"

#include <cstdio>
#include <limits>
#include <new>

namespace
{
constexpr int kProbeTimeoutMs = 10000;
constexpr int kReadTimeoutMs = 30000;
constexpr int kMaxRedirects = 5;
constexpr int kLocalSpareFrames = 128;
constexpr int kStreamSpareFrames = 32768;
// Room to rewind while the formats take turns at a stream's header.
constexpr int kStreamProbeBufferBytes = 1 << 16;
// Frames a decoder may still hold after its input ran out (a FLAC block is at
// most 65535 frames); beyond that, the declared length was not real.
constexpr juce::int64 kFramesAfterSourceEnd = 1 << 17;

juce::String extensionOfUrlFileName (const juce::String& path)
{
    const auto name = juce::URL (path).getFileName().upToFirstOccurrenceOf ("?", false, false);
    return name.containsChar ('.') ? "." + name.fromLastOccurrenceOf (".", false, false) : juce::String();
}

bool formatAcceptsExtension (juce::AudioFormat& format, const juce::String& extension)
{
    for (const auto& e : format.getFileExtensions())
        if (e.equalsIgnoreCase (extension))
            return true;
    return false;
}
} // namespace

// Passes the source's bytes through and notes where its data stopped: a read
// that came back short (the data has ended), and whether that happened before
// the announced length or through a transfer error (the data was cut off).
// The framework's readers fill both with silence, which must not pass for a
// loaded track.
class CKavelAudioFile::SourceGuard : public juce::InputStream
{
public:
    explicit SourceGuard (std::unique_ptr<juce::InputStream> sourceStream)
        : source (std::move (sourceStream)), web (dynamic_cast<juce::WebInputStream*> (source.get()))
    {
    }

    bool wasTruncated() const noexcept { return truncated; }
    bool hasEnded() const noexcept { return ended; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const int got = source->read (destBuffer, maxBytesToRead);

        if (got < maxBytesToRead)
        {
            ended = true;
            const auto total = source->getTotalLength();
            if ((web != nullptr && web->isError()) || (total >= 0 && source->getPosition() < total))
                truncated = true;
        }

        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    juce::WebInputStream* web;
    bool truncated = false;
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
        const bool found = openLocalReader (true);
        notify (kOpened, playbackRate);
        return found;
    }

    if (reader != nullptr)
        return false;

    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData)
                             .withExtraHeaders ({})
                             .withConnectionTimeoutMs (kProbeTimeoutMs)
                             .withNumRedirectsToFollow (kMaxRedirects);
    return juce::URL (sourcePath).createInputStream (options) != nullptr;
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
        sourceGuard = nullptr;

    if (reader == nullptr)
        return false;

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

    if (isLocalFile())
        readLocalFile (out);
    else
        readStream (out);

    releaseConverter();
    signalThreadShouldExit();
}

bool CKavelAudioFile::prepareBuffers (juce::int64 spare, juce::AudioSampleBuffer** out)
{
    if (m_numChannels < 1 || m_sampleRate <= 0)
        return false;

    const bool converting = ! keepNativeRate && playbackRate != -1 && playbackRate != m_sampleRate;
    ratio = 1.0;

    if (converting)
    {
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
        outputBlock.setSize (1, maxOutput);
    }

    // The declared length comes from the file or the server: cap the buffer at
    // the loader's memory budget and at what one buffer can index.
    const juce::int64 maxFrames = std::min<juce::int64> (kMaxTrackBytes / ((juce::int64) sizeof (float) * m_numChannels),
                                                         std::numeric_limits<int>::max() - 8);
    if (! converting)
        spare = 0;

    auto framesFor = [&] (juce::int64 numSamples) { return (juce::int64) ((double) numSamples * ratio + (double) spare); };

    if (framesFor (m_numSamples) > maxFrames)
    {
        const auto capped = (juce::int64) ((double) (maxFrames - spare) / ratio);
        std::fprintf (stderr, "Audio File: %lld frames exceed the memory limit, loading %lld\n",
                      (long long) m_numSamples, (long long) capped);
        m_numSamples = capped;
    }

    if (callback != nullptr)
    {
        try
        {
            if (auto* provided = callback->provideBuffer (m_numChannels, (int) framesFor (m_numSamples)))
            {
                track = provided;
                *out = track;
                return true;
            }
        }
        catch (const std::bad_alloc&)
        {
            std::fprintf (stderr, "Audio File: no memory for %lld frames\n", (long long) framesFor (m_numSamples));
            releaseConverter();
            return false;
        }
    }

    // Zero-filled on demand by the system: memory is only committed as the
    // blocks arrive, so an exaggerated length costs address space, not RAM.
    auto buffer = std::make_unique<juce::AudioSampleBuffer>();
    try
    {
        buffer->setSize (m_numChannels, (int) framesFor (m_numSamples), false, true, false);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "Audio File: no memory for %lld frames\n", (long long) framesFor (m_numSamples));
        releaseConverter();
        return false;
    }

    track = buffer.release();
    *out = track;
    return true;
}

void CKavelAudioFile::readBlock (juce::int64 pos, int n)
{
    if (n <= 0)
        return;

    if (converter == nullptr)
    {
        readSamples (track, pos, pos, n);
        return;
    }

    reader->read (&inputBlock, 0, n, pos, true, true);

    const juce::int64 room = track->getNumSamples() - outPos;
    int written = 0;

    for (int ch = 0; ch < m_numChannels; ++ch)
    {
        written = process (*converter, ch, inputBlock.getReadPointer (ch), n, outputBlock.getWritePointer (0));
        const int kept = (int) std::min<juce::int64> (written, room);
        if (kept > 0)
            track->copyFrom (ch, (int) outPos, outputBlock, 0, 0, kept);
    }

    outPos += std::min<juce::int64> (written, room);
}

void CKavelAudioFile::drainConverter()
{
    for (;;)
    {
        const juce::int64 room = track->getNumSamples() - outPos;
        int written = -1;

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

void CKavelAudioFile::endAtDataIfSourceRanOut (juce::int64 pos)
{
    if (sourceGuard == nullptr || ! sourceGuard->hasEnded() || pos >= m_numSamples)
        return;

    if (sourceEndedAt < 0)
        sourceEndedAt = pos;
    else if (pos - sourceEndedAt > kFramesAfterSourceEnd)
    {
        std::fprintf (stderr, "Audio File: data ends at %lld of %lld declared frames\n", (long long) pos, (long long) m_numSamples);
        m_numSamples = pos;
    }
}

void CKavelAudioFile::releaseConverter()
{
    if (converter != nullptr)
        release (*converter);
    converter.reset();
}

void CKavelAudioFile::readLocalFile (juce::AudioSampleBuffer** out)
{
    if (reader == nullptr && (! juce::File (sourcePath).existsAsFile() || ! openLocalReader (false)))
        return;

    if (m_numSamples < 0)
    {
        m_numSamples = (juce::int64) (m_sampleRate * 60.0);
        std::fprintf (stderr, "Illegal number of samples\n");
    }

    if (! prepareBuffers (kLocalSpareFrames, out))
    {
        notify (kStopped, kLoadFailed);
        callback.reset();
        return;
    }

    const double stopPoint = (double) track->getNumSamples() / ratio;
    int blockLength = kBlockLength;
    juce::int64 pos = 0;

    for (bool lastPass = false; ! lastPass;)
    {
        if (shouldExit())
        {
            std::fprintf (stderr, "Audio File : Should Exit\n");
            loaded = false;
            notify (kStopped, 0);
            callback.reset();
            sourceGuard = nullptr;
            reader.reset();
            return;
        }

        if (pos >= m_numSamples)
        {
            if (converter != nullptr)
            {
                // The silence read past the end pushed most of the delayed output
                // out; the converter still owes the rest of the buffer.
                drainConverter();
                notify (kProgress, outPos);
            }

            loaded = true;
            std::fprintf (stderr, "Audio File loaded: %s\n", sourcePath.toRawUTF8());
            notify (kLoaded, 100);
            callback.reset();
            lastPass = true;
        }

        int n = lastPass ? 0 : blockLength;
        if ((double) (pos + n) > stopPoint)
        {
            n = std::max (0, (int) (stopPoint - (double) pos));
            blockLength = n;
        }

        readBlock (pos, n);
        pos += n;
        if (n == 0)
            pos = std::max (pos, m_numSamples);
        endAtDataIfSourceRanOut (pos);

        notify (kProgress, converter != nullptr ? outPos : pos);
    }
}

void CKavelAudioFile::readStream (juce::AudioSampleBuffer** out)
{
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (kReadTimeoutMs)
                             .withNumRedirectsToFollow (kMaxRedirects);

    SourceGuard* guard = nullptr;
    std::unique_ptr<juce::InputStream> stream;

    if (auto web = juce::URL (sourcePath).createInputStream (options))
    {
        auto guarded = std::make_unique<SourceGuard> (std::move (web));
        guard = guarded.get();
        stream = std::make_unique<juce::BufferedInputStream> (guarded.release(), kStreamProbeBufferBytes, true);
    }

    auto fail = [this, &stream] (bool tellCallback) {
        signalThreadShouldExit();
        stream.reset();
        loaded = false;
        if (tellCallback)
            notify (kStopped, kLoadFailed);
        callback.reset();
        sourceGuard = nullptr;
        reader.reset();
    };

    const auto extension = extensionOfUrlFileName (sourcePath);
    juce::int64 pos = 0;

    for (bool lastPass = false; ! lastPass;)
    {
        if (shouldExit() || guard == nullptr)
        {
            fail (false);
            return;
        }

        if (reader == nullptr)
        {
            auto& formats = getAudioFormatManager();
            for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
            {
                auto* format = formats.getKnownFormat (i);
                if (extension.isNotEmpty() && ! formatAcceptsExtension (*format, extension))
                    continue;

                stream->setPosition (0);
                reader.reset (format->createReaderFor (stream.get(), false));
                if (reader != nullptr)
                {
                    stream.release();   // the reader owns it now
                    sourceGuard = guard;
                }
            }

            if (reader == nullptr)
            {
                // No format reads it: a failure, not a loaded track.
                fail (true);
                return;
            }

            recordFormat();
            std::fprintf (stderr, "AudioFile::readFile m_numSamples = %lld, samplerate = %d, playback = %d, max samplerate = %g\n",
                          (long long) m_numSamples, m_sampleRate, playbackRate, dsdPcmRate);

            if (m_numSamples < 0 || ! prepareBuffers (kStreamSpareFrames, out))
            {
                fail (true);
                return;
            }
        }

        if (! headerNotified)
        {
            headerNotified = true;
            notify (kOpened, playbackRate);
        }

        if (pos >= m_numSamples)
        {
            loaded = true;
            lastPass = true;
        }

        const int n = (int) std::min<juce::int64> (kBlockLength, m_numSamples - pos);
        readBlock (pos, n);

        if (guard->wasTruncated())
        {
            std::fprintf (stderr, "Audio File: stream ended early: %s\n", sourcePath.toRawUTF8());
            fail (true);
            return;
        }

        pos += std::max (0, n);
        endAtDataIfSourceRanOut (pos);
        notify (kProgress, converter != nullptr ? outPos : pos);

        if (converter != nullptr && loaded)
        {
            drainConverter();
            notify (kProgress, outPos);
        }
    }

    notify (kLoaded, 0);
}
