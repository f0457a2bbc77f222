// Turns one-bit DSD into PCM: a 384-tap first stage that yields one value per
// byte (decimation by 8) through byte lookup tables, then s half-band stages
// that each halve the rate. Used by the DSD reader on its loading thread.
#pragma once

#include "audio/formats/DsdFilterDesign.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class DsdDecimator
{
public:
    static constexpr int kBlockBytes = 4096;
    static constexpr int kHistoryBytes = 47;
    static constexpr int kMaxHalvingStages = DsdFilterDesign::kNumHalvingStages;

    // The one-bit idle pattern: alternating bits, which the filters turn into
    // exactly 0.0.
    static constexpr uint8_t kIdleByte = 0x55;

    // Sets the decimator up for one DSD stream and returns its delay in output
    // samples. gainDb scales every output sample.
    int create (int64_t dsdRate, int64_t pcmRate, double gainDb, int numChannels);

    // Back to the state right after create (idle history, empty stages).
    void reset();

    // Filters one block of 4096 bytes (earliest bit least significant) of one
    // channel and hands out up to `wanted` samples; what is not wanted stays
    // queued for the next call. Returns the number of samples written.
    int decimate (int channel, const uint8_t* block, float* dest, int wanted);

    int getDelay() const noexcept { return delay; }
    int getNumHalvingStages() const noexcept { return numStages; }
    int getDecimationFactor() const noexcept { return 8 << numStages; }
    int getOutputSamplesPerBlock() const noexcept { return kBlockBytes >> numStages; }
    double getLinearGain() const noexcept { return linearGain; }

    // The byte with its bit order reversed (earliest bit moved to the top).
    static uint8_t reverseBits (uint8_t byte) noexcept;

private:
    // A halving stage's input split by position: 2n - 1 pairs of history,
    // then the pairs of the block being filtered.
    struct StageBuffer
    {
        std::vector<double> even, odd;
    };

    struct Channel
    {
        std::vector<uint8_t> history; // 47 bytes of the previous block, then the current one
        std::vector<StageBuffer> stages;
        std::vector<double> queue;
        std::vector<double> scratchEven, scratchOdd, scratchOut; // between stages
        size_t queueStart = 0, queueCount = 0;
    };

    void runFirstStage (Channel&, const uint8_t* block);
    static size_t runHalvingStage (const HalfBandStage&, StageBuffer&, double* out);

    const HalfBandStage* stages = nullptr;
    int numStages = 0;
    int delay = 0;
    double linearGain = 1.0;
    std::vector<Channel> channels;
};
