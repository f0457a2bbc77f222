// Small generated audio files for the tag and scanner tests, made with the
// ffmpeg command-line tool, under a temporary folder each test owns.
#pragma once

#include <juce_core/juce_core.h>

namespace TagTestFiles
{
// A temporary folder, deleted with the object.
class Folder
{
public:
    Folder();
    ~Folder();
    Folder (const Folder&) = delete;
    Folder& operator= (const Folder&) = delete;

    const juce::File& root() const { return folder; }
    juce::File operator[] (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

private:
    juce::File folder;
};

// Writes a short 440 Hz tone with ffmpeg; `codec` are ffmpeg's output options
// ("-c:a", "flac" ...). The file carries no metadata of ffmpeg's own.
// Fails the calling test (and returns false) when ffmpeg fails.
bool makeTone (const juce::File& target, const juce::StringArray& codec, int sampleRate = 44100, int channels = 2, double seconds = 0.2);

// The same as makeTone, with the codec chosen from the file's extension
// (flac, mp3, wav, aiff, m4a as ALAC).
bool makeToneFor (const juce::File& target, int sampleRate = 44100);
} // namespace TagTestFiles
