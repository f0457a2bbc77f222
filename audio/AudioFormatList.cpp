// The process-wide list of audio formats.
#include "audio/AudioFormatList.h"

juce::AudioFormatManager& getAudioFormatManager()
{
    static juce::AudioFormatManager manager;
    return manager;
}

bool registerKavelAudioFormats()
{
    clearAudioFormats();
    return true;
}

void registerAudioFormats()
{
    clearAudioFormats();
    registerKavelAudioFormats();

    auto& manager = getAudioFormatManager();
    manager.registerFormat (new juce::WavAudioFormat(), false);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
}

void clearAudioFormats()
{
    getAudioFormatManager().clearFormats();
}
