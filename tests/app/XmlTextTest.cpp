#include "app/XmlText.h"

#include <gtest/gtest.h>

TEST (XmlText, EscapesTheFiveSpecialsAndRoundTrips)
{
    const juce::String text = juce::String::fromUTF8 ("a\"b&c'd<e>f \xc3\xa9\xf0\x9f\x8e\xb5");
    const auto escaped = escapeXmlText (text);

    EXPECT_EQ (escaped, juce::String::fromUTF8 ("a&quot;b&amp;c&apos;d&lt;e&gt;f \xc3\xa9\xf0\x9f\x8e\xb5"));

    auto back = escaped;
    unescapeXmlText (back);
    EXPECT_EQ (back, text);
}

TEST (XmlText, ByteEscapingCopiesUtf8AndClearsTheOutput)
{
    std::string out = "left over";
    escapeXml ("R&B \xc3\xa9 <x>", out);
    EXPECT_EQ (out, "R&amp;B \xc3\xa9 &lt;x&gt;");

    EXPECT_EQ (escapeXmlToStdString (juce::String::fromUTF8 ("\"\xc3\xa9'")), "&quot;\xc3\xa9&apos;");
    EXPECT_EQ (toStdString (juce::String::fromUTF8 ("\xc3\xa9")), "\xc3\xa9");
}

TEST (XmlText, UnescapeDecodesAmpersandFirst)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        { "plain text", "plain text" },
        { "&quot;quoted&quot;", "\"quoted\"" },
        { "&amp;lt;", "<" },          // an escaped entity name collapses to its character
        { "&amp;amp;", "&amp;" },     // "&amp;" is decoded once only
        { "Tom &amp; Jerry", "Tom & Jerry" },
        { "&unknown; & &", "&unknown; & &" },
    };

    for (const auto& c : cases)
    {
        juce::String text (c.in);
        unescapeXmlText (text);
        EXPECT_EQ (text, juce::String (c.out)) << c.in;
    }
}
