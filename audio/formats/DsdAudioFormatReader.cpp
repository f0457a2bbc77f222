// DSF reading: header, PCM by decimation, and DoP packing.
#include "audio/formats/DsdAudioFormatReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
constexpr juce::int64 kDsd64Rate = 2822400;
constexpr juce::int64 kChunkHeaderBytes = 12;
constexpr juce::int64 kDsdChunkBytes = 28;
constexpr juce::int64 kFmtChunkBytes = 52;

// Bytes 2f and 2f + 1 of a channel make DoP frame f.
constexpr int kDoPFramesPerBlock = DsdAudioFormatReader::kBlockBytes / 2;

bool tagIs (const char* tag, const char* expected)
{
    return std::memcmp (tag, expected, 4) == 0;
}
} // namespace

DsdAudioFormatReader::DsdAudioFormatReader (juce::InputStream* sourceStream, int dsdMode, int pcmRateLimit, double gainDb)
    : juce::AudioFormatReader (sourceStream, "DSD file")
{
    sampleRate = 0;
    numChannels = 0;
    lengthInSamples = 0;
    bitsPerSample = 32;
    usesFloatingPointData = true;

    if (input == nullptr || ! readHeader())
    {
        sampleRate = 0;
        return;
    }

    chooseModeAndRate (dsdMode, pcmRateLimit, gainDb);
}

bool DsdAudioFormatReader::readHeader()
{
    input->setPosition (0);

    char tag[4];
    if (input->read (tag, 4) != 4)
        return false;

    // DFF files are recognised only to be refused.
    if (tagIs (tag, "FRM8") || ! tagIs (tag, "DSD "))
        return false;

    const juce::int64 dsdChunkSize = input->readInt64();
    const juce::int64 totalFileSize = input->readInt64();
    const juce::int64 metadataOffset = input->readInt64();

    if (dsdChunkSize < kDsdChunkBytes || input->isExhausted())
        return false;

    // Chunks must lie inside the file; where the stream cannot tell its length,
    // the header's total size stands in for it.
    const juce::int64 streamLength = input->getTotalLength();
    const juce::int64 fileEnd = streamLength >= 0 ? streamLength : totalFileSize;
    const juce::int64 scanEnd = std::min (totalFileSize, fileEnd);

    bool haveFormat = false, haveData = false;
    juce::int64 pos = dsdChunkSize;

    while (pos < scanEnd)
    {
        if (pos == metadataOffset)
            break; // the ID3 tag closes the file; it is read elsewhere

        if (! input->setPosition (pos) || input->read (tag, 4) != 4)
            return false;

        const juce::int64 chunkSize = input->readInt64();

        // A chunk that does not move forward or runs past the end of the file
        // is corrupt: stop rather than loop or read beyond it.
        if (chunkSize < kChunkHeaderBytes || chunkSize > fileEnd - pos)
            return false;

        if (tagIs (tag, "fmt "))
        {
            if (chunkSize < kFmtChunkBytes)
                return false;

            input->readInt(); // format version
            input->readInt(); // format id
            input->readInt(); // channel type
            const auto channelCount = (juce::uint32) input->readInt();
            dsdRate = (juce::int64) (juce::uint32) input->readInt();
            input->readInt(); // bits per sample
            sampleCount = input->readInt64();
            haveFormat = true;

            numChannels = (channelCount >= 1 && channelCount <= (juce::uint32) kMaxChannels) ? channelCount : 0;
        }
        else if (tagIs (tag, "data"))
        {
            dataStart = pos + kChunkHeaderBytes;
            dataBytes = chunkSize - kChunkHeaderBytes;
            haveData = true;
            std::fprintf (stderr, "Open DSD: dsd_sample_bytes %ld %ld %ld \n", (long) dataStart, (long) dataBytes, (long) dsdRate);
        }

        pos += chunkSize;
    }

    return haveFormat && haveData && numChannels > 0;
}

void DsdAudioFormatReader::chooseModeAndRate (int dsdMode, int pcmRateLimit, double gainDb)
{
    const juce::int64 multiple = dsdRate / kDsd64Rate;
    if (multiple < 1)
        return; // below DSD64: not a DSD rate this reader plays

    // Each DoP word carries 16 one-bit samples per channel, so only DSD rate / 16
    // plays DoP at its true speed; a limit below that gets PCM instead.
    const bool dopRequested = dsdMode != 0 && dsdMode != 3;
    const juce::int64 dopRate = dsdRate / 16;

    if (dopRequested && pcmRateLimit > 96000 && pcmRateLimit >= dopRate)
    {
        dop = true;
        sampleRate = (double) dopRate;
        lengthInSamples = std::min (dataBytes / (2 * (juce::int64) numChannels), bitsPerChannel() / 16);
        blockGroup.resize ((size_t) numChannels * kBlockBytes);
        return;
    }

    const juce::int64 targetRate = multiple * (pcmRateLimit < 88200 ? 44100 : 88200);
    decimator.create (dsdRate, targetRate, gainDb, (int) numChannels);

    // The rate the decimation really produces; equal to the target for the
    // 44.1 kHz family of DSD rates.
    sampleRate = (double) (dsdRate / decimator.getDecimationFactor());
    lengthInSamples = std::min (dataBytes * 8 / ((juce::int64) numChannels * decimator.getDecimationFactor()),
                                bitsPerChannel() / decimator.getDecimationFactor());

    outputsPerBlock = decimator.getOutputSamplesPerBlock();
    blockGroup.resize ((size_t) numChannels * kBlockBytes);
    pending.resize ((size_t) numChannels * (size_t) outputsPerBlock);
    restartDecodingAt (0);
}

juce::int64 DsdAudioFormatReader::bitsPerChannel() const
{
    // The data chunk ends with a whole block per channel; the fmt chunk's sample
    // count says where the signal ends inside it (the rest is padding, zero bytes
    // by the format's rule, which decode to full-scale DC). A count the data
    // cannot hold, or none, leaves the data's own length.
    const juce::int64 inData = dataBytes * 8 / std::max<juce::int64> (1, numChannels);
    return sampleCount > 0 ? std::min (sampleCount, inData) : inData;
}

bool DsdAudioFormatReader::loadBlockGroup (juce::int64 blockIndex)
{
    if (blockIndex == loadedGroup)
        return true;

    const juce::int64 groupBytes = (juce::int64) numChannels * kBlockBytes;
    const juce::int64 offset = blockIndex * groupBytes;
    juce::int64 got = 0;

    if (offset < dataBytes)
    {
        const auto wanted = (int) std::min (groupBytes, dataBytes - offset);
        if (input->setPosition (dataStart + offset))
            got = std::max (0, input->read (blockGroup.data(), wanted));
    }

    // Past the data (and where the file fails to deliver it) the stream idles,
    // which decodes to silence and lets the filters' tail run out cleanly.
    std::fill (blockGroup.begin() + (std::ptrdiff_t) got, blockGroup.end(), DsdDecimator::kIdleByte);
    idleAfterSignal (blockIndex);
    loadedGroup = blockIndex;
    return got > 0;
}

void DsdAudioFormatReader::idleAfterSignal (juce::int64 blockIndex)
{
    // The filters look ahead past the last sample: the padding behind the signal
    // must reach them as the idle pattern, not as the zero bytes stored there.
    const juce::int64 signalBits = bitsPerChannel();
    const juce::int64 firstBit = blockIndex * kBlockBytes * 8;
    if (signalBits >= firstBit + (juce::int64) kBlockBytes * 8)
        return;

    const auto keptBits = std::max<juce::int64> (0, signalBits - firstBit);
    const auto wholeBytes = (size_t) (keptBits / 8);
    const int partialBits = (int) (keptBits % 8);

    for (int c = 0; c < (int) numChannels; ++c)
    {
        uint8_t* block = blockGroup.data() + (size_t) c * kBlockBytes;
        size_t idleFrom = wholeBytes;

        if (partialBits > 0)
        {
            // The earliest bit is the least significant one.
            const auto mask = (uint8_t) ((1u << partialBits) - 1u);
            block[wholeBytes] = (uint8_t) ((block[wholeBytes] & mask) | (DsdDecimator::kIdleByte & ~mask));
            ++idleFrom;
        }

        std::fill (block + idleFrom, block + kBlockBytes, DsdDecimator::kIdleByte);
    }
}

void DsdAudioFormatReader::restartDecodingAt (juce::int64 blockIndex)
{
    decimator.reset();
    nextBlock = blockIndex;
    pendingStart = blockIndex * outputsPerBlock;
    pendingCount = 0;
}

void DsdAudioFormatReader::decodeNextBlock()
{
    loadBlockGroup (nextBlock);

    for (int c = 0; c < (int) numChannels; ++c)
        decimator.decimate (c, blockGroup.data() + (size_t) c * kBlockBytes,
                            pending.data() + (size_t) c * (size_t) outputsPerBlock, outputsPerBlock);

    pendingStart = nextBlock * outputsPerBlock;
    pendingCount = outputsPerBlock;
    ++nextBlock;
}

void DsdAudioFormatReader::readPcm (float* const* dest, int numDest, juce::int64 start, int count)
{
    // Frame f is decimator output f + delay. The filters remember less than one
    // block, so decoding restarted two blocks early gives exactly the samples a
    // sequential read from the start gives.
    juce::int64 wanted = start + decimator.getDelay();
    const juce::int64 pendingEnd = pendingStart + pendingCount;

    if (wanted < pendingStart || wanted > pendingEnd + 2 * (juce::int64) outputsPerBlock)
        restartDecodingAt (std::max<juce::int64> (0, wanted / outputsPerBlock - 2));

    int done = 0;
    while (done < count)
    {
        if (wanted >= pendingStart + pendingCount)
        {
            decodeNextBlock();
            continue;
        }

        const auto index = (int) (wanted - pendingStart);
        const int n = std::min (count - done, pendingCount - index);

        for (int c = 0; c < std::min (numDest, (int) numChannels); ++c)
            if (dest[c] != nullptr)
                std::memcpy (dest[c] + done, pending.data() + (size_t) c * (size_t) outputsPerBlock + (size_t) index,
                             (size_t) n * sizeof (float));

        done += n;
        wanted += n;
    }
}

void DsdAudioFormatReader::readDoP (float* const* dest, int numDest, juce::int64 start, int count)
{
    const int channels = std::min (numDest, (int) numChannels);

    for (int i = 0; i < count; ++i)
    {
        const juce::int64 frame = start + i;
        loadBlockGroup (frame / kDoPFramesPerBlock);
        const auto byteInBlock = (size_t) (frame % kDoPFramesPerBlock) * 2;

        // Markers alternate frame by frame through the whole stream.
        const juce::uint32 marker = (frame & 1) == 0 ? 0x05u : 0xFAu;

        for (int c = 0; c < channels; ++c)
        {
            if (dest[c] == nullptr)
                continue;

            const uint8_t* bytes = blockGroup.data() + (size_t) c * kBlockBytes + byteInBlock;
            const juce::uint32 word = (marker << 24) | ((juce::uint32) DsdDecimator::reverseBits (bytes[0]) << 16)
                                      | ((juce::uint32) DsdDecimator::reverseBits (bytes[1]) << 8);

            // The top 24 bits are the DoP sample; a float holds them exactly.
            dest[c][i] = (float) ((double) (juce::int32) word / 2147483648.0);
        }
    }
}

bool DsdAudioFormatReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples <= 0 || sampleRate <= 0)
        return true;

    float* dest[kMaxChannels] = {};
    const int numDest = std::min (numDestChannels, kMaxChannels);
    for (int c = 0; c < numDest; ++c)
        if (destChannels[c] != nullptr)
            dest[c] = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;

    // Frames past the end are not decoded; they read as a tiny constant
    // (the bytes 0xA5, -2.87e-16 as floats).
    const juce::int64 available = std::max<juce::int64> (0, lengthInSamples - std::max<juce::int64> (0, startSampleInFile));
    const int count = (int) std::min<juce::int64> (numSamples, available);

    for (int c = 0; c < numDest; ++c)
        if (dest[c] != nullptr && count < numSamples)
            std::memset (dest[c] + count, 0xA5, (size_t) (numSamples - count) * sizeof (float));

    if (count <= 0)
        return true;

    if (dop)
        readDoP (dest, numDest, startSampleInFile, count);
    else
        readPcm (dest, numDest, startSampleInFile, count);

    return true;
}
