// The cover-art cache: artwork folders per source and the loader that fills the
// cache in the background.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// Threads: start and stop on the message thread.
class OFPArtworkManager
{
public:
    OFPArtworkManager() = default;
    ~OFPArtworkManager();

    OFPArtworkManager (const OFPArtworkManager&) = delete;
    OFPArtworkManager& operator= (const OFPArtworkManager&) = delete;

    // Start-up, once: takes the local artwork folder as the image folder.
    void startLoading();

    // Quit: stops the loader and forgets every artwork record.
    void stopLoaderAndClear();

    // Writes the index of an artwork set ("local", "tidal", "all"); always true.
    bool saveArtworkIndex (const juce::String& set);
    // Forgets the records of a set and deletes its images and index.
    void clearArtworkSet (const juce::String& set);

    bool isLoading() const noexcept { return m_loading.load(); }

    // The artwork folder of a source ("local" or "tidal"), created when missing,
    // and remembered under kArtworkPath.
    static juce::File getArtworkFolder (const juce::String& source);

private:
    juce::File m_imageFolder;
    std::atomic<bool> m_loading { false };
};
