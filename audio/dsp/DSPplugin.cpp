// The float form of every kernel: chunks through the double-precision path.
#include "audio/dsp/DSPplugin.h"

#include <algorithm>

void DSPplugin::process (const float* in, float* out, int frames)
{
    processThroughScratch (in, out, frames);
}

void DSPplugin::processThroughScratch (const float* in, float* out, int frames)
{
    const int channels = (int) count;
    // The scratch area holds 256 interleaved values: up to 8 channels keep the full 32 frames, 16
    // would get 16.
    const int chunkFrames = std::min (kChunkFrames, kScratchValues / channels);

    for (int start = 0; start < frames; start += chunkFrames)
    {
        const int n = std::min (chunkFrames, frames - start) * channels;
        const size_t offset = (size_t) start * (size_t) channels;

        // The whole chunk is read before any result is written, so out may equal in.
        for (int i = 0; i < n; ++i)
            m_scratch[i] = (double) in[offset + (size_t) i];

        process (m_scratch, m_scratch, n / channels);

        // With a null out the kernel has still run over the chunk; only the results are dropped.
        if (out != nullptr)
            for (int i = 0; i < n; ++i)
                out[offset + (size_t) i] = (float) m_scratch[i];
    }
}
