// Element writers and readers of the track and track-list XML text.
#include "engine/TrackXmlText.h"

#include "app/XmlText.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace TrackXmlText
{
namespace
{
void openTag (std::string& out, const char* tag)
{
    out += '<';
    out += tag;
    out += '>';
}

void closeTag (std::string& out, const char* tag)
{
    out += "</";
    out += tag;
    out += '>';
}

// The first child of that name, and its text when it has any.
Field findText (const juce::XmlElement& parent, const char* tag, juce::String& text)
{
    auto* child = parent.getChildByName (tag);

    if (child == nullptr)
        return Field::missing;

    text = child->getAllSubText();
    return text.isEmpty() ? Field::empty : Field::read;
}

juce::int64 parseLeadingInteger (const juce::String& text)
{
    return (juce::int64) std::strtoll (text.toRawUTF8(), nullptr, 10);
}

} // namespace

void appendText (std::string& out, const char* tag, const juce::String& text)
{
    openTag (out, tag);
    out += escapeXmlToStdString (text);
    closeTag (out, tag);
}

void appendInt (std::string& out, const char* tag, juce::int64 value)
{
    openTag (out, tag);
    out += std::to_string (value);
    closeTag (out, tag);
}

void appendFlag (std::string& out, const char* tag, bool value)
{
    openTag (out, tag);
    out += value ? '1' : '0';
    closeTag (out, tag);
}

void appendReal (std::string& out, const char* tag, double value)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);

    openTag (out, tag);
    out.append (buffer, result.ptr);
    closeTag (out, tag);
}

std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text)
{
    // A field of spaces only is still the field's text.
    auto element = parseWholeXmlDocument (text, true);

    if (element == nullptr)
        return nullptr;

    // Nor does it check the names of closing tags, so a text cut inside one
    // ("...</KavelTrack></KavelTra") would parse without an error.
    const auto end = text.trimEnd();

    if (! end.endsWith ("</" + element->getTagName() + ">") && ! (end.endsWith ("/>") && element->getNumChildElements() == 0))
        return nullptr;

    return element;
}

Field readText (const juce::XmlElement& parent, const char* tag, juce::String& out)
{
    return findText (parent, tag, out);
}

Field readInt (const juce::XmlElement& parent, const char* tag, int& out)
{
    juce::int64 value = 0;
    const auto field = readInt64 (parent, tag, value);

    if (field == Field::read)
        out = (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                  (juce::int64) std::numeric_limits<int>::max(), value);

    return field;
}

Field readInt64 (const juce::XmlElement& parent, const char* tag, juce::int64& out)
{
    juce::String text;
    const auto field = findText (parent, tag, text);

    if (field == Field::read)
        out = parseLeadingInteger (text);

    return field;
}

Field readFlag (const juce::XmlElement& parent, const char* tag, bool& out)
{
    juce::int64 value = 0;
    const auto field = readInt64 (parent, tag, value);

    if (field == Field::read)
        out = value != 0;

    return field;
}

Field readFlag (const juce::XmlElement& parent, const char* tag, std::atomic<bool>& out)
{
    bool value = out.load();
    const auto field = readFlag (parent, tag, value);
    out.store (value);
    return field;
}

Field readReal (const juce::XmlElement& parent, const char* tag, double& out)
{
    juce::String text;
    const auto field = findText (parent, tag, text);

    if (field == Field::read)
        out = text.getDoubleValue();

    return field;
}

juce::File localFileFor (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace TrackXmlText
