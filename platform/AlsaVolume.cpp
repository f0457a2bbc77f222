// The card volume through alsa-lib's simple mixer interface.
#include "platform/AlsaVolume.h"

#include "platform/AlsaDevices.h"

#include <alsa/asoundlib.h>

namespace AlsaVolume
{
namespace
{
// An opened mixer of one card, closed on destruction.
class Mixer
{
public:
    // Each failed step leaves m_handle null, so a Mixer that could not open the card is still a
    // valid object: findPlaybackVolume then finds nothing and the destructor has nothing to close.
    explicit Mixer (const juce::String& name)
    {
        silenceAlsaLibraryErrors();

        if (name.isEmpty() || snd_mixer_open (&m_handle, 0) < 0)
        {
            m_handle = nullptr;
            return;
        }

        // The order matters: the card is attached, the simple element class registered, and only
        // the load fills in the elements that the search walks. A failure here closes the handle
        // at once, because the destructor skips a null one.
        if (snd_mixer_attach (m_handle, name.toRawUTF8()) < 0 || snd_mixer_selem_register (m_handle, nullptr, nullptr) < 0
            || snd_mixer_load (m_handle) < 0)
        {
            snd_mixer_close (m_handle);
            m_handle = nullptr;
        }
    }

    ~Mixer()
    {
        if (m_handle != nullptr)
            snd_mixer_close (m_handle);
    }

    // A copy would close the same handle twice.
    Mixer (const Mixer&) = delete;
    Mixer& operator= (const Mixer&) = delete;

    // The control that sets what the listener hears: the usual master names first,
    // then the first element with a playback volume.
    snd_mixer_elem_t* findPlaybackVolume() const
    {
        if (m_handle == nullptr)
            return nullptr;

        // The names are the outer loop, so their order decides and not the card's: "Master" wins
        // even when the card lists "PCM" first. The match is exact, including case.
        for (const char* preferred : { "Master", "PCM", "Speaker", "Headphone", "Digital" })
            for (auto* e = snd_mixer_first_elem (m_handle); e != nullptr; e = snd_mixer_elem_next (e))
                if (snd_mixer_selem_is_active (e) && snd_mixer_selem_has_playback_volume (e)
                    && std::strcmp (snd_mixer_selem_get_name (e), preferred) == 0)
                    return e;

        for (auto* e = snd_mixer_first_elem (m_handle); e != nullptr; e = snd_mixer_elem_next (e))
            if (snd_mixer_selem_is_active (e) && snd_mixer_selem_has_playback_volume (e))
                return e;

        return nullptr;
    }

private:
    snd_mixer_t* m_handle = nullptr;
};
} // namespace

std::optional<float> getLevel (const juce::String& mixerName)
{
    // The element belongs to the opened mixer, so the Mixer has to stay in scope for as long as
    // the element is used.
    const Mixer mixer (mixerName);
    auto* element = mixer.findPlaybackVolume();
    long minimum = 0, maximum = 0;

    // An empty range is refused because the level is a division by maximum - minimum.
    if (element == nullptr || snd_mixer_selem_get_playback_volume_range (element, &minimum, &maximum) < 0 || maximum <= minimum)
        return std::nullopt;

    double sum = 0.0;
    int channels = 0;

    for (int ch = 0; ch <= (int) SND_MIXER_SCHN_LAST; ++ch)
    {
        const auto channel = (snd_mixer_selem_channel_id_t) ch;
        long value = 0;

        if (snd_mixer_selem_has_playback_channel (element, channel)
            && snd_mixer_selem_get_playback_volume (element, channel, &value) >= 0)
        {
            // With a range of 0..80, a left channel at 40 and a right one at 60 give 0.5 and 0.75,
            // so the level is 0.625.
            sum += (double) (value - minimum) / (double) (maximum - minimum);
            ++channels;
        }
    }

    // No channel could be read, so there is no mean to take.
    if (channels == 0)
        return std::nullopt;

    return (float) (sum / channels);
}

bool setLevel (const juce::String& mixerName, float level)
{
    const Mixer mixer (mixerName);
    auto* element = mixer.findPlaybackVolume();
    long minimum = 0, maximum = 0;

    if (element == nullptr || snd_mixer_selem_get_playback_volume_range (element, &minimum, &maximum) < 0 || maximum <= minimum)
        return false;

    // A NaN would pass through the clamp, so a level that is not finite becomes 0, which is the
    // quietest setting; that includes positive infinity.
    const auto clamped = juce::jlimit (0.0f, 1.0f, std::isfinite (level) ? level : 0.0f);
    // The level lands on the nearest hardware step: 0.5 in a range of 0..87 is 43.5, rounded to
    // 44, which getLevel reads back as about 0.506.
    const auto value = minimum + (long) std::lround ((double) clamped * (double) (maximum - minimum));
    return snd_mixer_selem_set_playback_volume_all (element, value) >= 0;
}

bool isSupported (const juce::String& mixerName)
{
    const Mixer mixer (mixerName);
    return mixer.findPlaybackVolume() != nullptr;
}
} // namespace AlsaVolume
