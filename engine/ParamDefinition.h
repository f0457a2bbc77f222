// One row of a constant parameter table; owners build their parameter sets from
// such tables, and a row's id equals its position.
#pragma once

#include <juce_core/juce_core.h>

struct ParamDefinition
{
    int id;
    const char* name;   // long name
    const char* label;  // short name
    juce::var defaultValue; // its kind (int, int64, double, bool, string) is the value's kind
    juce::var minimum;
    juce::var maximum;
};
