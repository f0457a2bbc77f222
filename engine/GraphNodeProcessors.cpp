// Processors of the graph's node kinds.
#include "engine/GraphNodeProcessors.h"

#include "app/KavelConstants.h"
#include "engine/GraphNodeKind.h"
#include "engine/PassThroughProcessor.h"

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

std::unique_ptr<CKavelProcessor> createGraphNodeProcessor (int kind)
{
    switch (kind)
    {
        case kGraphNodeFilePlayer:
            return passThrough ("Kavel File Player", kFilePlayerParams, CParamSet::TableRange::without);
        case kGraphNodeEqualizer:
            return passThrough ("Equalizer", kEqualizerParams, CParamSet::TableRange::with);
        case kGraphNodeMeters:
            return passThrough ("Kavel Meter", kMeterParams, CParamSet::TableRange::without);
        default:
            return nullptr;
    }
}
