// Helper of the DSP tests: sets one parameter of a plugin to a value.
#pragma once

#include "audio/dsp/DSPplugin.h"

inline void set (DSPplugin& plugin, int id, float value) { plugin.setParameter (id, &value); }
