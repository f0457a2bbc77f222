// Element writers and readers shared by the track and track-list XML text: one
// element per field, no declaration and no white space between elements.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string>

namespace TrackXmlText
{
// Each writer appends <tag>content</tag> to UTF-8 text.
void appendText (std::string& out, const char* tag, const juce::String& text); // escaped
void appendInt (std::string& out, const char* tag, juce::int64 value);
void appendFlag (std::string& out, const char* tag, bool value);
// The shortest text that reads back as the same double.
void appendReal (std::string& out, const char* tag, double value);

// The document element of a text that parses whole, with the white space of
// every field kept; null for text that does not parse or stops early.
std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text);

enum class Field
{
    missing, // no element of that name
    empty,   // the element holds no text
    read     // the field was read
};

// Each reader looks at the first child of that name and changes `out` only when
// the result is Field::read. Text arrives decoded by the parser; integers and
// flags are read like atoi (leading digits, 0 when there are none).
Field readText (const juce::XmlElement& parent, const char* tag, juce::String& out);
Field readInt (const juce::XmlElement& parent, const char* tag, int& out);
Field readInt64 (const juce::XmlElement& parent, const char* tag, juce::int64& out);
Field readFlag (const juce::XmlElement& parent, const char* tag, bool& out);
Field readFlag (const juce::XmlElement& parent, const char* tag, std::atomic<bool>& out);
Field readReal (const juce::XmlElement& parent, const char* tag, double& out);

// The local file a stored path names; a relative path is taken against the
// process's current folder.
juce::File localFileFor (const juce::String& path);
} // namespace TrackXmlText
