// One whole-file load as the track loader runs it, with every notification
// kept, for the loading tests.
#pragma once

#include "audio/CKavelAudioFile.h"

#include <memory>
#include <utility>
#include <vector>

namespace LoadWhole
{
using Notes = std::vector<std::pair<int, juce::int64>>;

class NoteTaker : public CKavelAudioFile::KavelAudioCallback
{
public:
    // Keeps a reference, not a copy, so the Notes vector has to outlive this object.
    explicit NoteTaker (Notes& n) : notes (n) {}
    void notify (int code, juce::int64 value) override { notes.emplace_back (code, value); }

private:
    Notes& notes;
};

struct Loaded
{
    bool opened = false;
    bool loaded = false;
    int sampleRate = 0;
    juce::int64 numSamples = 0;
    juce::String formatName;
    std::unique_ptr<juce::AudioSampleBuffer> buffer;
    Notes notes;

    // The last count of valid frames reported.
    juce::int64 published() const
    {
        // Searches from the back, so the newest kProgress value wins even when other codes were
        // noted after it; with no such note the count is 0.
        for (auto it = notes.rbegin(); it != notes.rend(); ++it)
            if (it->first == CKavelAudioFile::kProgress)
                return it->second;
        return 0;
    }
};

inline Loaded loadWhole (const juce::String& path, int playbackRate, int dsdMode = 0, int dsdPcmRate = 96000)
{
    // Declared before the file and so destroyed after it, which keeps result.notes valid while the
    // file exists.
    Loaded result;
    CKavelAudioFile file (path, nullptr);
    result.opened = file.open (playbackRate, dsdMode, dsdPcmRate, false, new NoteTaker (result.notes), 0.0);
    // Stays null if readFile() sets nothing, leaving result.buffer empty; otherwise the unique_ptr
    // takes over deleting the buffer. The read runs even after open() returned false.
    juce::AudioSampleBuffer* buffer = nullptr;
    file.readFile (&buffer);
    result.buffer.reset (buffer);
    result.loaded = file.loaded;
    result.sampleRate = file.m_sampleRate;
    result.numSamples = file.m_numSamples;
    result.formatName = file.getFormatName();
    return result;
}
} // namespace LoadWhole
