// The process-wide list of audio formats through which every file is opened:
// the program's own FLAC, DSD and FFmpeg formats first, then the framework's.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// The shared list. Registration and clearing run on the message thread at
// start-up and shutdown; readers are created from it on any thread in between.
juce::AudioFormatManager& getAudioFormatManager();

// Clears the list, then appends the program's own formats; returns true.
bool registerKavelAudioFormats();

// Start-up step: clearAudioFormats, registerKavelAudioFormats, then the
// framework's WAV and AIFF formats and the Windows Media entry.
void registerAudioFormats();

// Deletes every format of the list.
void clearAudioFormats();
