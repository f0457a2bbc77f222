/*
 * Checks how CKavelMetadata turns its type number and its list of name/value pairs into XML text
 * and back. The text from writeXml lacks the root element that readXml expects, so wrap adds it
 * between the two calls. pairsOf flattens a list into strings, so one comparison covers count,
 * order and content.
 */
#include "audio/CKavelMetadata.h"

#include <gtest/gtest.h>

namespace
{
juce::String wrap (const juce::String& body)
{
    return "<CKavelMetadata>" + body + "</CKavelMetadata>";
}

std::vector<juce::String> pairsOf (const CKavelMetadata& metadata)
{
    std::vector<juce::String> result;
    for (int i = 0; i < metadata.getNumPairs(); ++i)
        result.push_back (metadata.getPair (i)->getName() + "=" + metadata.getPair (i)->getValue());
    return result;
}
} // namespace

TEST (CKavelMetadata, WritesTheExactEscapedBody)
{
    CKavelMetadata metadata;
    // Starts non-empty to show that writeXml replaces the text instead of appending to it.
    juce::String text ("replaced");
    metadata.writeXml (text);
    EXPECT_EQ (text, "<Type>0</Type>");

    metadata.setType (1);
    metadata.addPair (new CKavelNameValuePair ("Genre", "R&B"));
    EXPECT_TRUE (metadata.writeXml (text));
    EXPECT_EQ (text, "<Type>1</Type><CKavelNameValuePair><Name>Genre</Name><Value>R&amp;B</Value></CKavelNameValuePair>");
}

TEST (CKavelMetadata, TextsRoundTripIncludingSpecialsAndEntityLookalikes)
{
    const juce::String values[] = {
        "R&B",
        "& < > \" '",
        juce::String::fromUTF8 ("Bj\xc3\xb6rk \xe2\x80\x94 Hom\xc3\xb3geni"),
        "",
    };

    CKavelMetadata written;
    written.setType (-3);
    int i = 0;
    // The names carry angle brackets, so escaping is tested in names as well as in values.
    for (auto& v : values)
        written.addPair (new CKavelNameValuePair ("Name<" + juce::String (i++) + ">", v));

    juce::String body;
    written.writeXml (body);
    CKavelMetadata read;
    ASSERT_TRUE (read.readXml (wrap (body)));
    EXPECT_EQ (read.getType(), -3);
    EXPECT_EQ (pairsOf (read), pairsOf (written));

    // The five characters of an entity come back as the entity's character: the
    // reader unescapes once more after the parser.
    CKavelMetadata lookalike;
    lookalike.addPair (new CKavelNameValuePair ("Title", "Tom &amp; Jerry"));
    lookalike.writeXml (body);
    // The parser turns &amp;amp; back into &amp; and the second unescape leaves a bare &, so the
    // value read is shorter than the one written.
    EXPECT_TRUE (body.contains ("<Value>Tom &amp;amp; Jerry</Value>"));
    read.readXml (wrap (body));
    EXPECT_EQ (read.getPair (0)->getValue(), "Tom & Jerry");
}

TEST (CKavelMetadata, PairsAreFoundInAnyCaseAndOtherElementsAreSkipped)
{
    CKavelMetadata metadata;
    // Type keeps the leading digits of 2x. The empty pair element still yields a pair, "=", and
    // the last element ends up with its second Name, not the empty first one.
    metadata.readXml (wrap ("<Type>2x</Type><ckavelnamevaluepair><NAME>a</NAME><value>1</value></ckavelnamevaluepair>"
                            "<Other><Name>skip</Name></Other>"
                            "<CKavelNameValuePair></CKavelNameValuePair>"
                            "<CKavelNameValuePair><Name></Name><Name>second</Name><Value>v</Value></CKavelNameValuePair>"));
    EXPECT_EQ (metadata.getType(), 2);
    EXPECT_EQ (pairsOf (metadata), (std::vector<juce::String> { "a=1", "=", "second=v" }));
}

TEST (CKavelMetadata, UnreadableTextEmptiesTheListButKeepsTheType)
{
    // The Type of 5 in the last three texts must not replace the 7 set below.
    const juce::String texts[] = { "not xml", "<Other><Type>5</Type></Other>", "<CKavelMetadata><Type>5</Type>", "<CKavelMetadata><Type>5" };

    for (auto& text : texts)
    {
        CKavelMetadata metadata;
        metadata.setType (7);
        metadata.addPair (new CKavelNameValuePair ("Artist", "A"));
        // The result is true even for unreadable text, so it does not tell a caller that parsing
        // failed.
        EXPECT_TRUE (metadata.readXml (text));
        EXPECT_EQ (metadata.getNumPairs(), 0) << text;
        EXPECT_EQ (metadata.getType(), 7) << text;
    }
}

TEST (CKavelMetadata, CopyFromMakesADeepCopyAndANullSourceEmptiesTheList)
{
    CKavelMetadata source;
    source.setType (4);
    source.addPair (new CKavelNameValuePair ("Album", "One"));
    source.addPair (new CKavelNameValuePair ("Year", "1999"));

    CKavelMetadata copy;
    copy.addPair (new CKavelNameValuePair ("Old", "x"));
    EXPECT_TRUE (copy.copyFrom (&source));
    // Changed after the copy: if the two lists shared pair objects, the copy would show "Changed"
    // instead of "One".
    source.getPair (0)->setValue ("Changed");
    EXPECT_EQ (copy.getType(), 4);
    EXPECT_EQ (pairsOf (copy), (std::vector<juce::String> { "Album=One", "Year=1999" }));

    EXPECT_FALSE (copy.copyFrom (nullptr));
    EXPECT_EQ (copy.getNumPairs(), 0);
    EXPECT_EQ (copy.getType(), 4);
}
