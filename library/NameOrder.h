// The order the library lists names and titles in, and how a search term
// matches them: letters with accents count as their base letters, whatever
// the character setting the program runs in.
#pragma once

#include <juce_core/juce_core.h>

// Threads: any (pure functions).

// The base letter of a Latin letter with an accent or stroke (Latin-1
// Supplement and Latin Extended-A), in the letter's case: "É" gives "E", "ø"
// gives "o", "ß" gives "s". Any other character is itself.
juce::juce_wchar withoutAccent (juce::juce_wchar c) noexcept;

// The text with withoutAccent applied to each character (tests, sort keys).
juce::String withoutAccents (const juce::String& text);

// The natural order of names (numbers by value, runs of white space as one,
// punctuation before letters and digits) with letter case and accents left
// aside; of two names equal so, the one without an accent where they first
// differ comes first ("Elan" before "Élan"), and names that differ only in
// case or white space are equal. For ASCII text it is the framework's
// compareNatural. Returns -1, 0 or 1.
int compareNames (const juce::String& a, const juce::String& b) noexcept;

// Whether `term` occurs in `text`, with letter case and accents left aside
// ("elan" in "Élan Vital", "ÉLAN" in "elan"). An empty term occurs everywhere.
bool nameContains (const juce::String& text, const juce::String& term) noexcept;
