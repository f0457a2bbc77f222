// Records what the virtual output devices are given, so that tests and
// diagnostics can compare the program's output with what it should have been.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// start, stop and the readers run on any thread but the audio thread; write runs
// on the audio thread of the one device that plays at a time and never blocks or
// allocates.
namespace VirtualOutputRecorder
{
// Where the device (re)started while recording, in recorded frames.
struct Segment
{
    juce::int64 firstFrame;
    double sampleRate;
    double startedAtMs; // juce::Time::getMillisecondCounterHiRes at its first block
};

// The first block that carried anything but silence: where it lies in the
// recording and when the device handed it out. frame is -1 while none came.
struct FirstSound
{
    juce::int64 frame = -1;
    double atMs = 0.0; // juce::Time::getMillisecondCounterHiRes
};

// Starts a new recording of up to maxFrames frames of numChannels channels,
// dropping the previous one. Frames past the capacity are not kept.
void start (int numChannels, int maxFrames);

// Stops recording; what was recorded stays readable.
void stop();

bool isRecording();

// Frames recorded so far (also while recording).
juce::int64 getNumFramesRecorded();

// A copy of the frames recorded so far.
juce::AudioBuffer<float> getRecording();

// One entry per device start seen while recording, in order.
std::vector<Segment> getSegments();

FirstSound getFirstSound();

// Device side: called for every block a virtual device hands out. `firstBlock`
// marks the first block after the device started.
void write (const float* const* channels, int numChannels, int numFrames, double sampleRate, bool firstBlock) noexcept;
} // namespace VirtualOutputRecorder
