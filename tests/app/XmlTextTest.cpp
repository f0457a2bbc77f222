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

// The framework's parser never returns from an instruction between an element's
// children and its text, and reads past its buffer on an '&' that starts no
// plain reference; such texts are refused before they are parsed, while the
// declaration, comments, CDATA, the five entities and character references stay
// readable.
TEST (XmlText, WholeDocumentParseRefusesWhatTheReaderCannotTake)
{
    struct Case { const char* text; bool keepEmpty; bool parses; };
    const Case cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b>x</b></a>", false, true },
        { "<?xml version=\"1.0\"?><!-- note --><a> <b>x</b></a>", true, true },
        { "<a><b>&lt;?not an instruction?&gt;</b></a>", true, true },
        { "<a><b>x</b><?pi?>474</a>", true, false },
        { "<a><b>x</b><?pi?>474</a>", false, false },
        { "<a><?xml version=\"1.0\"?>text</a>", false, false },
        { "<a><b>x</b>", false, false }, // truncated: the parser hands back a part
        { "<a t=\"R&amp;B\">&lt;&GT;&quot;&apos;&#233;&#x1F600;</a>", false, true },
        { "<!-- Tom & Jerry --><a><![CDATA[a]]></a>", false, true },
        { "<a><!-- Tom & Jerry --></a>", false, false },
        { "<a></b<![CDATA[><?pi?>]]></a>", false, false },   // no CDATA: within a tag
        { "<a>Tom & Jerry</a>", false, false },
        { "<a>&<b>x</b><c>&#x1F600;</c></a>", false, false },   // the reader's overflow
        { "<a>&nbsp;</a>", false, false },
        { "<a>&#0;</a>", false, false },
        { "<a>&#x110000;</a>", false, false },
        { "<a>&#12a;</a>", false, false },
        { "<a>&#;</a>", false, false },
        { "<a t=\"&x\">y</a>", false, false },
        { "", false, false },
        // The reader finds its declaration and document type wherever they first
        // appear, and ends a document type by counting brackets.
        { "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//A//DTD PLIST 1.0//EN\" \"x.dtd\">\n<plist><a>x</a></plist>", false, true },
        { "<?xml version=\"1.0\"?><?pi?><a>x</a>", false, false },
        { "<?pi?><a>x</a>", false, false },
        { "<?xml version=\"1.0\"?><!DOCTYPE a <?xml v?> <b>>\n<a>t<?pi?>u</a>", false, false },
        { "<!-- <!DOCTYPE x --><a>x</a>", false, false },
        { "<a>x<!DOCTYPE b></a>", false, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseWholeXmlDocument (c.text, c.keepEmpty) != nullptr, c.parses) << c.text;
}

// File bytes become text as UTF-8 when they are UTF-8, else as Latin-1 whole:
// a sequence cut at the end of a file must never reach a string, whose text
// functions would read past it.
TEST (XmlText, FileBytesBecomeValidText)
{
    struct Case { std::string bytes; juce::String text; };
    const Case cases[] = {
        { "plain", "plain" },
        { "\xef\xbb\xbf" "caf\xc3\xa9", juce::String::fromUTF8 ("caf\xc3\xa9") },
        { "caf\xe9", juce::String::fromUTF8 ("caf\xc3\xa9") },              // Latin-1
        { "ab\xf0\x9f", juce::String::fromUTF8 ("ab\xc3\xb0\xc2\x9f") },    // cut 4-byte sequence
        { "\xf0\x9f\x98\x80", juce::String::fromUTF8 ("\xf0\x9f\x98\x80") }, // emoji
        { "", "" },
    };

    for (const auto& c : cases)
    {
        const auto text = textFromUtf8Bytes (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text, c.text) << c.bytes;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()));
    }
}
