// Structure of the converter: prototype tables, chains, delays, rate classes,
// run-time designs, flushing and the channel limit.
#include "audio/resampler/KavelResampler.h"
#include "audio/resampler/ResamplerPrototypes.h"
#include "ResamplerTestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>

namespace
{
using namespace ResamplerTestSignals;

struct TableCase
{
    PrototypeTable table;
    int taps;
    double centre;
    double sum;
};

TEST (ResamplerPrototypes, TablesHaveTheirLengthCentreAndSum)
{
    const TableCase cases[] = {
        { PrototypeTable::A, 353, 0.9646951642459264, 2.0 },
        { PrototypeTable::B, 61, 0.7908157033113531, 2.0 },
        { PrototypeTable::C, 41, 0.7171541744817947, 2.0 },
        { PrototypeTable::D, 1205, 0.9634203055637593, 8.0 },
        { PrototypeTable::E, 1681, 0.9332713748123467, 21.0 },
    };

    for (const auto& c : cases)
    {
        // A table stores one half of a symmetric filter with the centre tap last. Table A has 177
        // values, so len is 176 and the mirrored filter has 2 * 176 + 1 = 353 taps.
        const auto& half = getPrototypeTable (c.table);
        const int len = (int) half.size() - 1;
        ASSERT_EQ (2 * len + 1, c.taps);
        EXPECT_DOUBLE_EQ (half[(size_t) len], c.centre);

        // The centre occurs once in the full filter, while each stored value before it stands for
        // two mirrored taps and counts double.
        double sum = half[(size_t) len];
        for (int k = 0; k < len; ++k)
            sum += 2.0 * half[(size_t) k];
        EXPECT_NEAR (sum, c.sum, 1.0e-12) << "table " << (int) c.table;
    }
}

TEST (ResamplerPrototypes, TableANeighboursOfTheCentreMatchTheirValues)
{
    // The centre of table A is at index 176, so these are the two taps just before it.
    const auto& a = getPrototypeTable (PrototypeTable::A);
    EXPECT_NEAR (a[174], 0.03519682020407785, 1.0e-7);
    EXPECT_NEAR (a[175], 0.6354800750419709, 1.0e-7);
}

TEST (ResamplerRateClasses, BoundariesLieHalfwayBetweenStandardRates)
{
    // Each limit is the mean of two neighbouring standard rates and belongs to the upper class:
    // (44100 + 48000) / 2 = 46050, so 46049 is still class 0 and 46050 is class 1. The ends are
    // open: 8000 falls into class 0 and 768000 into class 7.
    const std::pair<int, int> cases[] = {
        { 8000, 0 }, { 44100, 0 }, { 46049, 0 }, { 46050, 1 }, { 68099, 1 }, { 68100, 2 },
        { 92099, 2 }, { 92100, 3 }, { 136199, 3 }, { 136200, 4 }, { 184199, 4 }, { 184200, 5 },
        { 272399, 5 }, { 272400, 6 }, { 368399, 6 }, { 368400, 7 }, { 768000, 7 },
    };
    for (const auto& [rate, rateClass] : cases)
        EXPECT_EQ (getRateClass (rate), rateClass) << rate;

    // This numbering has one more class at the bottom, split off at 36000, so the others move up
    // by one: 46050 is class 1 above and class 2 here, 184200 goes from 5 to 6.
    EXPECT_EQ (getLowRateClass (35999), 0);
    EXPECT_EQ (getLowRateClass (36000), 1);
    EXPECT_EQ (getLowRateClass (46049), 1);
    EXPECT_EQ (getLowRateClass (46050), 2);
    EXPECT_EQ (getLowRateClass (184200), 6);
}

struct ChainCase
{
    int source, target;
    std::vector<std::tuple<int, int, int>> stages;   // L, M, taps per phase
};

TEST (ResamplerChains, StandardRatePairsUseTheFixedStages)
{
    // The L / M factors of a chain multiply to the exact rate ratio: 8/7 * 20/21 = 160/147 =
    // 48000/44100. The taps per phase agree with a table's half length divided by L and rounded
    // down, such as 602 / 8 = 75, 840 / 20 = 42 and 176 / 2 = 88. Equal rates still give one
    // stage, with no taps.
    const ChainCase cases[] = {
        { 44100, 44100, { { 1, 1, 0 } } },
        { 44100, 48000, { { 8, 7, 75 }, { 20, 21, 42 } } },
        { 44100, 88200, { { 2, 1, 88 } } },
        { 44100, 384000, { { 8, 7, 75 }, { 20, 21, 42 }, { 2, 1, 88 }, { 2, 1, 15 }, { 2, 1, 10 } } },
        { 96000, 44100, { { 1, 2, 176 }, { 21, 20, 40 }, { 7, 8, 86 } } },
        { 192000, 176400, { { 21, 20, 40 }, { 7, 8, 86 } } },
        { 384000, 44100, { { 1, 2, 20 }, { 1, 2, 30 }, { 1, 2, 176 }, { 21, 20, 40 }, { 7, 8, 86 } } },
        { 176400, 44100, { { 1, 2, 30 }, { 1, 2, 176 } } },
    };

    for (const auto& c : cases)
    {
        const auto description = createConverter (c.source, c.target);
        ASSERT_NE (description, nullptr);
        // Has to be fatal, because the loop below indexes c.stages by the description's own stage
        // count.
        ASSERT_EQ (description->numStages, (int) c.stages.size()) << c.source << " -> " << c.target;

        for (int s = 0; s < description->numStages; ++s)
        {
            const auto& stage = description->stages[s];
            const auto [up, down, taps] = c.stages[(size_t) s];
            EXPECT_EQ (stage.up, up);
            EXPECT_EQ (stage.down, down);
            EXPECT_EQ (stage.tapsPerPhase, taps);
            // The gain is 1 when a stage goes up and L / M when it goes down. A prototype that
            // sums to 8, split over 7 phases, gives each about 8/7, and the gain 7/8 brings the
            // level back to one.
            EXPECT_DOUBLE_EQ (stage.gain, (double) up / std::max (up, down));
        }
    }
}

TEST (ResamplerChains, DelayIsTheSumOfTheStageDelaysInOutputSamples)
{
    // Each stage carries the delay before it into its own output rate and rounds down. For 44100
    // to 48000, with half lengths 602 and 840, the first stage gives 602 / 7 = 86 and the second
    // (840 + 20 * 86) / 21 = 121. For the doubling it is the half length itself, 176.
    EXPECT_EQ (getConverterDelay (*createConverter (44100, 44100)), 0);
    EXPECT_EQ (getConverterDelay (*createConverter (44100, 88200)), 176);
    EXPECT_EQ (getConverterDelay (*createConverter (44100, 48000)), 121);
}

TEST (ResamplerChains, IdentityPassesSamplesUnchanged)
{
    const auto input = sine (1000.0, 44100.0, 5000);
    EXPECT_EQ (convert (44100, 44100, input), input);
}

TEST (ResamplerDesigns, ThirtyTwoKilohertzToCdRateUsesTheRunTimeDesign)
{
    // The ratio is reduced by the common factor 100, to 441 / 320. The 137 taps are 2 * 68 + 1,
    // which is where the 68 in the coefficient count below comes from.
    const auto design = getRuntimeDesign (32000, 44100);
    EXPECT_EQ (design.up, 441);
    EXPECT_EQ (design.down, 320);
    EXPECT_EQ (design.numTaps, 137);
    EXPECT_DOUBLE_EQ (design.beta, 15.0);
    EXPECT_DOUBLE_EQ (design.cutoff, 0.9433106575963719);

    const auto description = createConverter (32000, 44100);
    ASSERT_NE (description, nullptr);
    ASSERT_EQ (description->numStages, 1);
    // The list is again one half with the centre last. Its last index is 29987, and 29987 / 441
    // rounds down to the 67 taps per phase.
    const auto& stage = description->stages[0];
    EXPECT_EQ ((int) stage.coefficients.size(), 29988);   // L * e with e = 68
    EXPECT_EQ (stage.tapsPerPhase, 67);
    EXPECT_DOUBLE_EQ (stage.coefficients.back(), 1.0);    // the centre, t = 0
}

TEST (ResamplerDesigns, SlowSourcesToSlowTargetsHaveNoConverter)
{
    // It takes a slow rate on both sides to be refused: 22050 to 44100 has a converter in the next
    // test. Zero and negative rates give null as well.
    EXPECT_EQ (createConverter (22050, 32000), nullptr);
    EXPECT_EQ (createConverter (0, 44100), nullptr);
    EXPECT_EQ (createConverter (44100, -1), nullptr);
}

TEST (ResamplerDesigns, RatesOutsideTheStandardClassesKeepTheirTrueRatio)
{
    // The expected factors are target over source in lowest terms, 48000 / 11025 = 640 / 147.
    // Snapping to classes would give other numbers: 50000 shares class 1 with 48000, whose ratio
    // to 44100 is 147 / 160, not 441 / 500. 46049 and 44100 share no factor and stay as they are.
    const std::tuple<int, int, int, int> cases[] = {
        { 22050, 44100, 2, 1 }, { 11025, 48000, 640, 147 }, { 40000, 44100, 441, 400 },
        { 50000, 44100, 441, 500 }, { 32000, 88200, 441, 160 }, { 46049, 44100, 44100, 46049 },
    };
    for (const auto& [source, target, up, down] : cases)
    {
        const auto description = createConverter (source, target);
        ASSERT_NE (description, nullptr) << source;
        ASSERT_EQ (description->numStages, 1);
        EXPECT_EQ (description->stages[0].up, up) << source << " -> " << target;
        EXPECT_EQ (description->stages[0].down, down) << source << " -> " << target;
    }
}

TEST (ResamplerState, MoreThanEightChannelsAreRefused)
{
    const auto description = createConverter (44100, 48000);
    ResamplerState state;
    // A result of zero or less means refusal, here for too many channels, no channels and an empty
    // block. The same state can still be set up afterwards.
    EXPECT_LE (initConverter (state, *description, 1024, 9), 0);
    EXPECT_LE (initConverter (state, *description, 1024, 0), 0);
    EXPECT_LE (initConverter (state, *description, 0, 2), 0);

    // Eight channels are the most accepted, with indices 0 to 7, so index 8 in the calls below is
    // the first one out of range.
    EXPECT_GT (initConverter (state, *description, 1024, 8), 0);
    std::vector<float> in (1024, 0.25f), out ((size_t) state.maxOutput);
    EXPECT_EQ (process (state, 8, in.data(), 1024, out.data()), 0);   // no such channel
    EXPECT_EQ (flush (state, 8, out.data()), -1);
}

TEST (ResamplerState, InitReturnsTheBlockCarriedThroughEveryStage)
{
    ResamplerState state;
    // 1024 -> ceil(1024 * 8 / 7) = 1171 -> ceil(1171 * 20 / 21) = 1116
    EXPECT_EQ (initConverter (state, *createConverter (44100, 48000), 1024, 2), 1116);
    EXPECT_EQ (initConverter (state, *createConverter (44100, 88200), 1024, 2), 2048);
    // Rounding up happens after each stage, not once at the end: 1024 -> 512 -> ceil(512 * 21 /
    // 20) = 538 -> ceil(538 * 7 / 8) = 471. The result is the room a block may need, which callers
    // use to size their output buffers.
    EXPECT_EQ (initConverter (state, *createConverter (96000, 44100), 1024, 2), 471);
}

TEST (ResamplerFlush, DeliversExactlyTheOwedLengthThenMinusOne)
{
    const std::pair<int, int> pairs[] = { { 44100, 88200 }, { 44100, 48000 }, { 96000, 44100 }, { 384000, 44100 }, { 32000, 44100 } };
    for (const auto& [source, target] : pairs)
    {
        for (int length : { 1, 777, 10000 })
        {
            const auto output = convert (source, target, sine (440.0, source, length));
            // The owed length is length * target / source rounded up: 777 samples from 44100 to
            // 48000 give 845.7, so 846, and a single sample still yields one when the rate goes
            // down.
            const auto expected = (size_t) ((int64_t) length * target / source + ((int64_t) length * target % source != 0 ? 1 : 0));
            EXPECT_EQ (output.size(), expected) << source << " -> " << target << ", " << length;
        }
    }

    ResamplerState state;
    // No input has been processed, so the very first flush() already reports the end instead of
    // delivering the filter's silent tail.
    initConverter (state, *createConverter (44100, 48000), 1024, 1);
    std::vector<float> out ((size_t) state.maxOutput);
    EXPECT_EQ (flush (state, 0, out.data()), -1);   // owed nothing
}

// Bit for bit, on every vector width: the stages' outputs are computed in
// groups whose make-up follows the block boundaries.
TEST (ResamplerProcess, OutputDoesNotDependOnTheBlockSplit)
{
    const std::pair<int, int> pairs[] = { { 44100, 48000 }, { 48000, 44100 }, { 44100, 192000 },
                                          { 192000, 44100 }, { 22050, 48000 }, { 32000, 44100 } };
    for (const auto& [source, target] : pairs)
        for (auto level : availableSimdLevels())
        {
            const auto input = sine (997.0, source, 20000);
            // Both runs use the same vector level, so a difference can come from the block split
            // alone; results of different levels are not compared with each other here.
            const auto whole = convert (source, target, input, 1024, level);
            const auto pieces = convert (source, target, input, 100, level);
            ASSERT_EQ (whole.size(), pieces.size()) << source << " -> " << target << ", " << simdLevelName (level);
            for (size_t i = 0; i < whole.size(); ++i)
                ASSERT_EQ (whole[i], pieces[i]) << source << " -> " << target << ", " << simdLevelName (level) << ", sample " << i;
        }
}

// The long stages compute their outputs a batch ahead and hand them on as the
// stages after them have room: whatever the block length, no call gives more
// than the room initConverter asked for, tiny blocks still flush to the whole
// length, and the samples are those of 1024-sample blocks, bit for bit.
TEST (ResamplerProcess, BatchedStagesGiveNoCallMoreThanItsRoom)
{
    const std::pair<int, int> pairs[] = { { 96000, 44100 }, { 44100, 88200 }, { 44100, 48000 }, { 48000, 192000 }, { 32000, 48000 } };
    for (const auto& [source, target] : pairs)
    {
        const auto input = sine (997.0, source, 9000);
        const auto reference = convert (source, target, input, 1024);
        for (int blockLength : { 1, 7, 333 })
        {
            const auto where = std::to_string (source) + " -> " + std::to_string (target) + ", blocks of " + std::to_string (blockLength);
            ResamplerState state;
            const int maxOutput = initConverter (state, *createConverter (source, target), blockLength, 1);
            ASSERT_GT (maxOutput, 0) << where;
            // The 64 spare samples let a call that exceeds its room by a little show up in the
            // check on largest instead of writing past the vector.
            std::vector<float> output, block ((size_t) maxOutput + 64);
            int largest = 0;
            auto append = [&] (int n) {
                largest = std::max (largest, n);
                // The copy is capped at the buffer's size, so an excessive count is recorded in
                // largest without reading beyond the end.
                output.insert (output.end(), block.begin(), block.begin() + std::min (n, (int) block.size()));
            };

            for (size_t pos = 0; pos < input.size(); pos += (size_t) blockLength)
                append (process (state, 0, input.data() + pos, (int) std::min<size_t> ((size_t) blockLength, input.size() - pos), block.data()));
            // Drains until the negative end mark. A count of 0 does not stop the loop, and flushed
            // pieces are held to the same maxOutput as processed ones.
            for (int n; (n = flush (state, 0, block.data())) >= 0;)
                append (n);

            EXPECT_LE (largest, maxOutput) << where;
            ASSERT_EQ (output.size(), reference.size()) << where;
            EXPECT_EQ (std::memcmp (output.data(), reference.data(), output.size() * sizeof (float)), 0) << where;
        }
    }
}

// All channels of a block at once (two per pass) against the same converter fed
// one channel at a time: bit for bit, on every vector width, for chains of
// every kind, an odd channel out, blocks longer and shorter than the block
// length, and the flushed tail.
TEST (ResamplerProcess, AllChannelsAtOnceMatchOneChannelAtATime)
{
    struct Case
    {
        int source, target, channels;
    };
    const Case cases[] = { { 44100, 48000, 2 }, { 96000, 44100, 2 }, { 44100, 192000, 3 }, { 192000, 48000, 2 },
                           { 48000, 88200, 1 }, { 32000, 44100, 2 }, { 46049, 48000, 2 }, { 352800, 44100, 4 } };
    // 2500 exceeds the 1024 the converters are set up for, and 17 is far below it. The lengths add
    // up to 5889 samples per channel.
    const int blocks[] = { 1024, 300, 2500, 1024, 17, 1024 };
    const int total = std::accumulate (std::begin (blocks), std::end (blocks), 0);

    for (const auto& test : cases)
        for (auto level : availableSimdLevels())
        {
            const auto description = createConverter (test.source, test.target);
            ASSERT_NE (description, nullptr);
            ResamplerState states[2];   // all at once, one at a time
            const int maxOutput = initConverter (states[0], *description, 1024, test.channels, level);
            ASSERT_EQ (initConverter (states[1], *description, 1024, test.channels, level), maxOutput);

            // maxOutput is the room for 1024 input samples. The longest block, 2500, is less than
            // three of those, so four times the room is enough.
            std::vector<std::vector<float>> input, results[2], out ((size_t) test.channels, std::vector<float> ((size_t) maxOutput * 4));
            // Each channel gets its own frequency, 700, 2000, 3300 and 4600 Hz, so that mixed-up
            // channels cannot compare equal.
            for (int c = 0; c < test.channels; ++c)
                input.push_back (sine (700.0 + 1300.0 * c, test.source, total));
            for (auto& result : results)
                result.resize ((size_t) test.channels);

            auto append = [&] (int which, int c, int n) {
                auto& result = results[which][(size_t) c];
                result.insert (result.end(), out[(size_t) c].begin(), out[(size_t) c].begin() + n);
            };

            int pos = 0;
            for (int block : blocks)
            {
                std::vector<const float*> ins;
                std::vector<float*> outs;
                for (int c = 0; c < test.channels; ++c)
                {
                    ins.push_back (input[(size_t) c].data() + pos);
                    outs.push_back (out[(size_t) c].data());
                }
                // One count comes back for the whole call and holds for each channel. These
                // outputs must be appended before the loop with process() runs, because it writes
                // into the same out buffers.
                const int written = processChannels (states[0], ins.data(), block, outs.data());
                for (int c = 0; c < test.channels; ++c)
                    append (0, c, written);
                for (int c = 0; c < test.channels; ++c)
                    append (1, c, process (states[1], c, ins[(size_t) c], block, outs[(size_t) c]));
                pos += block;
            }

            // Both states are flushed one channel at a time, so the tail also shows that
            // processChannels() left each channel's history as process() would have.
            for (int which : { 0, 1 })
            {
                for (int c = 0; c < test.channels; ++c)
                    for (int n; (n = flush (states[which], c, out[(size_t) c].data())) >= 0;)
                        append (which, c, n);
                release (states[which]);
            }

            for (int c = 0; c < test.channels; ++c)
            {
                const auto& a = results[0][(size_t) c];
                const auto& b = results[1][(size_t) c];
                const auto where = std::to_string (test.source) + " -> " + std::to_string (test.target) + ", " + simdLevelName (level)
                                 + ", channel " + std::to_string (c);
                ASSERT_EQ (a.size(), b.size()) << where;
                // Checked on its own, since two results could agree and both be wrong in length.
                // From 44100 to 48000 the 5889 samples give 6409.8, rounded up to 6410.
                EXPECT_EQ ((int64_t) a.size(), ((int64_t) total * test.target + test.source - 1) / test.source) << where;
                EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0) << where;
            }
        }
}

// Channels that process() has left at different points cannot share passes:
// the call is refused and nothing is consumed; once they stand together again
// they go together.
TEST (ResamplerProcess, AllChannelsAtOnceRefuseChannelsOutOfStep)
{
    const auto description = createConverter (44100, 96000);
    ResamplerState state, reference;
    const int maxOutput = initConverter (state, *description, 1024, 2);
    initConverter (reference, *description, 1024, 2);
    const auto left = sine (1000.0, 44100.0, 2048), right = sine (3000.0, 44100.0, 2048);
    std::vector<float> a ((size_t) maxOutput), b ((size_t) maxOutput), expected ((size_t) maxOutput);

    // Feeds channel 0 alone, which leaves it 1024 samples ahead of channel 1 in both converters.
    for (auto* converter : { &state, &reference })
        process (*converter, 0, left.data(), 1024, a.data());
    // Each pointer is at the input its channel needs next, so the refusal is due to the channels'
    // positions and not to the data.
    const float* ahead[] = { left.data() + 1024, right.data() };
    float* outs[] = { a.data(), b.data() };
    EXPECT_EQ (processChannels (state, ahead, 1024, outs), -1);

    // Channel 1 catches up here. The reference never gets the refused call, so equal samples below
    // show that the call changed nothing in state.
    for (auto* converter : { &state, &reference })
        process (*converter, 1, right.data(), 1024, b.data());
    const float* next[] = { left.data() + 1024, right.data() + 1024 };
    const int n = process (reference, 0, next[0], 1024, expected.data());
    ASSERT_EQ (processChannels (state, next, 1024, outs), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (a[(size_t) i], expected[(size_t) i]) << "left " << i;
    // expected is reused for the right channel, so the left one has to be compared before this
    // call overwrites it.
    ASSERT_EQ (process (reference, 1, next[1], 1024, expected.data()), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (b[(size_t) i], expected[(size_t) i]) << "right " << i;
}

TEST (ResamplerProcess, ChannelsAreIndependent)
{
    const auto description = createConverter (44100, 96000);
    ResamplerState state;
    const int maxOutput = initConverter (state, *description, 1024, 2);
    const auto left = sine (1000.0, 44100.0, 1024), right = sine (3000.0, 44100.0, 1024);
    std::vector<float> a ((size_t) maxOutput), b ((size_t) maxOutput);

    const int na = process (state, 0, left.data(), 1024, a.data());
    const int nb = process (state, 1, right.data(), 1024, b.data());
    // How many samples come out depends on how many went in, not on their values, so two channels
    // fed alike must return equal counts.
    ASSERT_EQ (na, nb);

    // convert() also flushes and so returns the whole owed length, whereas process() has delivered
    // nb samples so far; the comparison covers just those.
    const auto alone = convert (44100, 96000, right);
    for (int i = 0; i < nb; ++i)
        ASSERT_EQ (b[(size_t) i], alone[(size_t) i]);
}
} // namespace
