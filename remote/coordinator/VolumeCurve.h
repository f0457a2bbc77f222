// The remote volume scale (0..100) and the output stage's gain in dB: a fourth-root
// curve, so that the lower half of the scale still spans most of the gain range.
#pragma once

// Any thread; pure functions.

// Gain in dB for a volume fraction x (0..1): 144 * x^(1/4) - 144; x <= 0 gives -144.
double gainForVolume (double x);

// Volume fraction for a gain in dB: ((g + 144) / 144)^4 with g clamped to -144..0.
double volumeForGain (double gainDb);

// The remote's integer volume for a gain: volumeForGain * 100, rounded, 0..100.
int volumeLevelForGain (double gainDb);

// The gain for the remote's integer volume, the volume first clamped to 0..100.
double gainForVolumeLevel (int volume);
