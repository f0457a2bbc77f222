// The program's own sample-rate converter: chains of rational polyphase FIR
// stages in double precision, used to convert a track to the playback rate
// while it is loaded into memory.
#pragma once

#include "audio/SimdVectors.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ResamplerFftPlan;

// Highest number of stages in one chain and channels in one converter.
constexpr int kMaxResamplerStages = 5;
constexpr int kMaxResamplerChannels = 8;

// The filter of one stage laid out by phase: row r holds the taps that meet
// consecutive input samples, already multiplied by the stage gain. Stages with
// very many phases keep a finer grid of fractional positions instead and
// interpolate between neighbouring rows.
struct ResamplerPolyphaseBank
{
    int numRows = 0;
    int rowLength = 0;
    bool interpolated = false;
    std::vector<double> rows;   // numRows (+1 when interpolated) x rowLength
};

// One rational step: insert up - 1 zeros after every sample, low-pass with the
// symmetric prototype whose first half and centre are `coefficients`
// (c[len] is the centre), keep every down-th sample, multiply by gain.
struct ResamplerStage
{
    std::vector<double> coefficients;
    int len = 0;
    double gain = 1.0;
    int tapsPerPhase = 0;
    int up = 1;
    int down = 1;
    std::shared_ptr<const ResamplerPolyphaseBank> bank;
};

struct ResamplerDescription
{
    int numStages = 0;
    ResamplerStage stages[kMaxResamplerStages];
};

// Per-converter working memory; filled by initConverter, freed by release.
struct ResamplerState
{
    // One channel's part of a stage's memory (see stageMemory).
    struct StageBuffer
    {
        double* samples = nullptr;
        int capacity = 0;
        int fill = 0;          // samples held
        int readPos = 0;       // first sample still in use
        int phase = 0;
        // A stage computed by transforms computes its outputs a batch at a
        // time and hands them on as the next stage has room.
        double* pending = nullptr;
        int pendingFill = 0;
        int pendingPos = 0;
    };

    // How an exact-phase stage computes its outputs, shared by the channels.
    // Outputs go in groups of `groupOutputs` consecutive ones held in
    // `vectors` vectors, each group summed over the input samples from its
    // first output's first sample on: group table `phase` (the phase of the
    // group's first output) holds, for every such sample in turn, the tap each
    // lane of the group gives it (zero where an output's taps do not reach,
    // and in lanes past the group's outputs). groupOutputs 0: one output at a
    // time (stages with so many phases that the tables would not pay).
    struct StageKernel
    {
        int groupOutputs = 0;
        int vectors = 0;
        int steps = 0;               // samples per group, one table row each
        int period = 1;              // groups after which the phase of a group comes back
        std::vector<double> tables;  // up x steps x lanes, after the alignment offset
        std::shared_ptr<const ResamplerFftPlan> fft;   // set instead where the stage runs by transforms
    };

    struct Channel
    {
        int64_t inputCount = 0;
        int64_t outputPosition = 0;   // starts at minus the delay
        int64_t delivered = 0;
        StageBuffer stages[kMaxResamplerStages];
        double* output = nullptr;     // this channel's part of the finished output's memory
        int outputCapacity = 0;
        int outputFill = 0;
    };

    ResamplerState() = default;
    ResamplerState (const ResamplerState&) = delete;   // the channels point into the state's memory
    ResamplerState& operator= (const ResamplerState&) = delete;

    ResamplerDescription description;
    int numChannels = 0;
    int blockLength = 0;
    int maxOutput = 0;
    int64_t delay = 0;
    Simd::Level simdLevel = Simd::Level::sse2;
    int stageBlockLength[kMaxResamplerStages + 1] {};
    StageKernel stageKernels[kMaxResamplerStages];
    std::vector<Channel> channels;

    // Every channel's samples at the input of stage s (the finished output at
    // s = numStages) in one block, channel c at c x stageStride[s]: a pass over
    // two channels reaches the second's samples at a fixed distance from the
    // first's.
    std::vector<double> stageMemory[kMaxResamplerStages + 1];
    int stageStride[kMaxResamplerStages + 1] {};

    // The batches of the stages run by transforms, every channel's, and the
    // transforms' working memory; blocks of silence flush may need before the
    // last output comes out.
    std::vector<double> fftMemory;
    double* fftWork = nullptr;
    int flushBlocks = 0;
};

// Rate class of the fixed tables (0 = 44100 ... 7 = 384000) and the rate classes
// of the run-time designs for slow sources (0 below 36000 ... 6 from 184200).
int getRateClass (int rate);
int getLowRateClass (int rate);
bool isStandardRate (int rate);

// Parameters of one run-time Kaiser-windowed sinc stage.
struct ResamplerDesign
{
    int up = 0;        // L
    int down = 0;      // M
    int numTaps = 0;   // N, in source samples
    double beta = 0.0;
    double cutoff = 0.0;   // fc, relative to the source's Nyquist frequency
};

// The design record used for a converter from sourceRate to targetRate that
// does not take the fixed chain; up/down are 0 when there is none.
ResamplerDesign getRuntimeDesign (int sourceRate, int targetRate);

// Builds one stage from a design record.
ResamplerStage designRuntimeStage (const ResamplerDesign& design);

// The chain from sourceRate to targetRate, or null when there is none.
std::unique_ptr<ResamplerDescription> createConverter (int sourceRate, int targetRate);

// Start-up delay of a chain in output samples; dropped by process.
int64_t getConverterDelay (const ResamplerDescription& description);

// Prepares `state` for blocks of at most blockLength samples per channel and
// returns the largest number of output samples one block can yield; 0 or less
// means failure (bad block length, no stages, more than 8 channels, no memory).
// The filters run on the widest vectors the machine has unless `level` names
// narrower ones (every level gives the same outputs within rounding).
int initConverter (ResamplerState& state, const ResamplerDescription& description,
                   int blockLength, int numChannels, Simd::Level level = Simd::getSimdLevel());

// Pushes count samples of one channel through the chain and writes the
// finished output to `output` (room for the result of initConverter per
// blockLength of input); returns how many were written. Allocates nothing.
int process (ResamplerState& state, int channel, const float* input, int count, float* output);

// Pushes count samples of every channel (input[c] to output[c], c below the
// converter's channel count) through the chain, two channels at a time so that
// each filter row loaded serves both. The outputs are bit for bit those that
// process() gives channel by channel. Returns how many samples each channel
// got, or -1 without consuming anything when process() has left the channels
// at different points. Allocates nothing.
int processChannels (ResamplerState& state, const float* const* input, int count, float* const* output);

// After the last block: feeds silence through one channel and writes what it is
// still owed (room for the result of initConverter); returns how many were
// written, or -1 once nothing remains.
int flush (ResamplerState& state, int channel, float* output);

// Frees every channel's buffers.
void release (ResamplerState& state);
