// Processors of the graph's node kinds.
#include "engine/GraphNodeProcessors.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphNodeKind.h"
#include "engine/PassThroughProcessor.h"
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KavelMeterAudioProcessor.h"

namespace
{
template <size_t N>
std::unique_ptr<CKavelProcessor> passThrough (const char* name, const std::array<ParamDefinition, N>& table,
                                              CParamSet::TableRange range)
{
    auto processor = std::make_unique<PassThroughProcessor> (name, table.data(), N, range);
    processor->initialiseOnce();
    return processor;
}
} // namespace

// Each case makes the concrete processor, runs its set-up and only then returns it as the base
// type, so a caller does not receive one without set-up. The set-up method has a different name in
// each class, so it is called while the concrete type is still known.
std::unique_ptr<CKavelProcessor> createGraphNodeProcessor (int kind)
{
    switch (kind)
    {
        case kGraphNodeFilePlayer:
        {
            auto player = std::make_unique<CKavelFilePlayerAudioProcessor>();
            player->setUpOnce();
            return player;
        }
        case kGraphNodeEqualizer:
        {
            auto equaliser = std::make_unique<KWMEQAudioProcessor>();
            equaliser->initialiseFromSettings();
            return equaliser;
        }
        case kGraphNodeMeters:
        {
            auto outputStage = std::make_unique<KavelMeterAudioProcessor>();
            outputStage->setUp();
            return outputStage;
        }
        // Covers kinds 1 and 3, which pass audio through without a processor, as well as the
        // plug-in and spare numbers, so callers must expect null.
        default:
            return nullptr;
    }
}
