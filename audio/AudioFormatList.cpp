// The process-wide list of audio formats.
#include "audio/AudioFormatList.h"

#include "audio/formats/DsdAudioFormat.h"
#include "audio/formats/FFMPEGAudioFormat.h"
#include "audio/formats/KavelFlacAudioFormat.h"
#include "platform/WindowsMediaAudioFormat.h"

juce::AudioFormatManager& getAudioFormatManager()
{
    static juce::AudioFormatManager manager;
    return manager;
}

bool registerKavelAudioFormats()
{
    clearAudioFormats();

    auto& manager = getAudioFormatManager();
    manager.registerFormat (new KavelFlacAudioFormat(), false);
    manager.registerFormat (new DsdAudioFormat(), false);
    manager.registerFormat (new FFMPEGAudioFormat(), false);
    return true;
}

void registerAudioFormats()
{
    clearAudioFormats();
    registerKavelAudioFormats();

    // The framework's MP3 reader is not part of this build: FFmpeg, earlier in
    // the list, reads ".mp3".
    auto& manager = getAudioFormatManager();
    manager.registerFormat (new juce::WavAudioFormat(), false);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new WindowsMediaAudioFormat(), false);
}

void clearAudioFormats()
{
    getAudioFormatManager().clearFormats();
}
