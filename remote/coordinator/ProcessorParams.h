// Reading and writing the processors' parameters from the coordinator's threads:
// reads see the latest write of any thread; writes off the message thread reach
// the parameter's listeners on the message thread.
#pragma once

#include "engine/CKavelProcessor.h"
#include "engine/CParamSet.h"

// Any thread. A missing processor, set or index reads as void and is not written.
inline CParamValue* processorParam (const CKavelProcessor* processor, int id)
{
    auto* set = processor != nullptr ? processor->getParamSet() : nullptr;
    return set != nullptr ? set->getParamValue ((unsigned int) id) : nullptr;
}

inline CParamValue* listParam (const CTrackList& list, int id)
{
    auto* set = list.getParamSet();
    return set != nullptr ? set->getParamValue ((unsigned int) id) : nullptr;
}

inline juce::var readParam (const CKavelProcessor* processor, int id)
{
    auto* value = processorParam (processor, id);
    return value != nullptr ? value->getValueFromAnyThread() : juce::var();
}

inline int readIntParam (const CKavelProcessor* processor, int id)
{
    return (int) readParam (processor, id);
}

inline void writeParam (const CKavelProcessor* processor, int id, const juce::var& newValue)
{
    if (auto* value = processorParam (processor, id))
        value->setValue (newValue);
}

// Whether `value` shares its source with the parameter.
inline bool isParam (const juce::Value& value, const CKavelProcessor* processor, int id)
{
    auto* param = processorParam (processor, id);
    return param != nullptr && param->refersToSameSourceAs (value);
}

inline juce::var listParamValue (const CTrackList& list, int id)
{
    auto* value = listParam (list, id);
    return value != nullptr ? value->getValueFromAnyThread() : juce::var();
}
