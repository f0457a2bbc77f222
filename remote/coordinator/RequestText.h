// How the coordinator reads the texts of REST requests: numbers and flags as
// their leading decimal integer, and the client's bytes as UTF-8.
#pragma once

#include <juce_core/juce_core.h>

// Any thread; pure functions.

// The leading decimal integer of a text (optional white space and sign, then
// digits); 0 when there are none. Clamped to the int range.
int readLeadingInt (const juce::String& text);

// A flag: the leading integer is not 0.
bool readFlag (const juce::String& text);

// A request text as the server hands it over (UTF-8 bytes, NUL-terminated). Text
// that is not valid UTF-8 is taken one byte per character instead, so nothing a
// client sends is lost. Null gives the empty text.
juce::String requestText (const char* bytes);

// An id a client sends (a track or list uuid, "track uuid:list uuid", a service
// id, a list of ids): percent-encoded bytes are decoded first, so that an id
// quoted by a client's query builder means what the plain one means. Ids hold no
// "%" of their own; a "%" not followed by two hexadecimal digits stays as it is,
// and "+" stays a plus sign.
juce::String requestId (const char* bytes);
