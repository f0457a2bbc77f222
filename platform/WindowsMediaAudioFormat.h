// The Windows Media entry of the audio format list. Linux has no Windows Media
// runtime, so the entry reads its files (".wma", and the audio of ".wmv", ".asf"
// and ".wm" containers) through FFmpeg.
#pragma once

#include "audio/formats/FFMPEGAudioFormat.h"

class WindowsMediaAudioFormat : public FFMPEGAudioFormat
{
public:
    WindowsMediaAudioFormat()
        : FFMPEGAudioFormat ("Windows Media", juce::StringArray { ".mp3", ".wmv", ".asf", ".wm", ".wma" })
    {
    }
};
