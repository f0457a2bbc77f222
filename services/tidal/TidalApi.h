// Addresses, value texts and small readers shared by every Tidal operation: the
// service's base addresses from the settings, the catalogue-list address table,
// percent-encoding, the JSON value-text rules, image addresses and the track
// factory.
#pragma once

#include "engine/CTrack.h"

#include <juce_core/juce_core.h>

namespace TidalApi
{
// The API base up to and including its version segment, always ending in "/"
// ("https://api.example.com/v1/"), from kTidalApiBaseUrl.
juce::String getApiBase();

// The application token (kTidalToken), sent as token= with every request.
juce::String getToken();

// Letters, digits and "_-.*!'()" stay; every other UTF-8 byte becomes %XX.
juce::String encode (const juce::String& text);

// A JSON value as text: strings unchanged, whole numbers in decimal, booleans
// "1"/"0", other numbers in the framework's text form, null and arrays empty.
juce::String valueText (const juce::var& value);
// The text read as the C library's atoi reads it.
int valueInt (const juce::var& value);
inline bool valueFlag (const juce::var& value) { return valueInt (value) != 0; }

// Image by id: the image host, the id with "-" turned into "/", then the size
// suffix ("/160x160.jpg"); empty for a missing value.
juce::String imageUrl (const juce::var& imageId, const juce::String& sizeSuffix);
// The artist picture by query on the image-scaling host; empty without a host
// setting or an id.
juce::String artistPictureUrl (const juce::String& artistId);
// The collage of a user playlist on the collage host; empty without a host.
juce::String collageUrl (const juce::String& uuid);

// Removes the service's "[wimpLink ...]" and "[/wimpLink]" tags, keeping the
// words between them.
juce::String removeLinkMarkup (const juce::String& text);

// The quality name the stream-address rule falls back to.
juce::String getLosslessQualityName();
} // namespace TidalApi

// The request address of a catalogue list kind, or an empty text for a kind
// without one. The country code is encoded; offset and limit are numbers.
juce::String buildListUrl (int kind, int offset, const juce::String& countryCode, const juce::String& limit);

// The application token (see TidalApi::getToken).
juce::String getTidalToken();

// A new Tidal track, or null when the address is not usable as a track file.
// A duration above 0 sets the duration and end position.
CTrack::Ptr createTidalTrack (const juce::String& file, const juce::String& title, const juce::String& artist,
                              const juce::String& album, const juce::String& artworkUrl, int duration);
