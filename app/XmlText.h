// Escaping of element text for the hand-written XML files (track lists, library,
// artwork, metadata, downloads).
#pragma once

#include <juce_core/juce_core.h>
#include <string>

// Replaces the five XML specials (" & ' < >) by their entities.
juce::String escapeXmlText (const juce::String& text);

// The same five replacements, byte by byte; other bytes (UTF-8 sequences) are
// copied. `out` is cleared first.
void escapeXml (const std::string& in, std::string& out);

// The same, appended to `out`.
void appendEscapedXml (std::string& out, const char* bytes, size_t size);

// UTF-8 bytes of `text` with the five specials escaped.
std::string escapeXmlToStdString (const juce::String& text);

// UTF-8 bytes of `text`.
std::string toStdString (const juce::String& text);

// Decodes the five entities in place, "&amp;" first and each one everywhere
// before the next, so "&amp;lt;" becomes "<".
void unescapeXmlText (juce::String& text);

// Whether the framework's XML reader can be given the text: it loops for ever on
// a processing instruction ("<?") after the document element has begun, and reads
// past the end of its own buffer when an '&' starts anything but one of the five
// named entities or a character reference (it takes the text up to the next ';'
// for an entity of the document type and parses what that holds). No writer of
// ours puts either there; only comments before the document element are skipped.
// One pass over the text.
bool isSafeForXmlReader (const juce::String& text);

// The document element of a whole text, or null where the framework's parser
// reported an error (it hands back the part it read of a truncated text) or the
// text is not safe for it (above). `keepEmptyText` keeps text elements of white
// space only.
std::unique_ptr<juce::XmlElement> parseWholeXmlDocument (const juce::String& text, bool keepEmptyText = false);

// The text of a file's bytes, as UTF-8 (a leading byte-order mark skipped).
// Older files written a byte per character may hold bytes that are not UTF-8;
// the whole text is then taken as Latin-1, so that no invalid sequence (which
// the framework's text functions would read past its end) reaches a string.
juce::String textFromUtf8Bytes (const char* bytes, size_t size);
