// The order of names and the search match: accents and letter case aside, the
// same answers in any character setting, ASCII text as the framework's natural
// comparison has it, and an order that sorts and halving searches can rely on.
#include "library/NameOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

int sign (int v)
{
    return (v > 0) - (v < 0);
}

// Runs `body` with the character setting `name` (when the machine has it), then restores the one before.
template <typename Body>
void inCharacterSetting (const char* name, Body&& body)
{
    const std::string before = std::setlocale (LC_ALL, nullptr);

    if (std::setlocale (LC_ALL, name) == nullptr)
        return;

    body();
    std::setlocale (LC_ALL, before.c_str());
}

// Texts with accents in each place the comparison looks at, beside their base letters.
juce::StringArray accentedTexts()
{
    return { utf8 ("\xc3\x89lan Vital"), "Elan Vital", utf8 ("\xc3\xa9lan vital"), "Ezra", "Delta", "Echo",
             utf8 ("\xc3\x9cnder Glass"), "Under Glass", "Upstream", "Twin Rivers", "Zebra",
             utf8 ("\xc5\x81\xc3\xb3""d\xc5\xba"), "Lodz", utf8 ("No\xc3\xabl 2"), "Noel 10", utf8 ("\xc3\x86ther"), "Af",
             utf8 ("\xc3\x97 sign"), "(live)", utf8 ("\xe6\x97\xa5\xe6\x9c\xac"), utf8 ("\xce\xb1\xce\xb2"), "", " " };
}
} // namespace

// Each row: a, b and the sign of compareNames (a, b), in the program's own
// setting ("C") and in a UTF-8 one.
TEST (NameOrder, AccentedNamesSortAmongTheirBaseLettersInAnyCharacterSetting)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };

    const Case cases[] = {
        { "\xc3\x89lan Vital", "Ezra", -1 },                // É among the E's
        { "\xc3\x89lan Vital", "Delta", 1 },
        { "\xc3\x89lan Vital", "Elan Vital", 1 },           // the plain letter first when all else is equal
        { "\xc3\xa9lan vital", "\xc3\x89LAN VITAL", 0 },    // letter case aside, also for accented letters
        { "\xc3\x9cnder Glass", "Upstream", -1 },
        { "\xc3\x9cnder Glass", "Twin Rivers", 1 },
        { "\xc3\xbc" "ber", "\xc3\x9c" "BER", 0 },
        { "\xc3\xbf", "\xc5\xb8", 0 },                      // ÿ and Ÿ, which lie in different blocks
        { "\xc4\x81", "\xc4\x80", 0 },                      // ā and Ā
        { "\xc5\x81\xc3\xb3" "d\xc5\xba", "Lodz", 1 },
        { "\xc5\x81\xc3\xb3" "d\xc5\xba", "Lodzia", -1 },
        { "No\xc3\xabl 2", "Noel 10", -1 },                 // numbers by value after an accent
        { "\xc3\x86ther", "Af", 1 },                        // Æ counts as A
        { "\xc3\x98rsted", "Oasis", 1 },
        { "\xc3\x97 sign", "A", -1 },                       // × is a sign, before letters
        { "\xc2\xbf Qu\xc3\xa9?", "A", -1 },                // so is ¿
        { "\xce\xb1\xce\xb2", "Zebra", 1 },                 // other letters after the Latin ones
        { "\xf0\x9f\x8e\xb5 song", "A", -1 },               // a picture before letters
        { "a\xe2\x80\x83" "b", "a b", 0 },                  // a wide space is white space
        { "Track 2", "track 10", -1 },
    };

    for (const auto* setting : { "C", "C.UTF-8" })
    {
        inCharacterSetting (setting, [&] {
            for (const auto& c : cases)
            {
                const auto a = utf8 (c.a), b = utf8 (c.b);
                EXPECT_EQ (compareNames (a, b), c.expected) << setting << ": \"" << a << "\" | \"" << b << "\"";
                EXPECT_EQ (compareNames (b, a), -c.expected) << setting << ": \"" << b << "\" | \"" << a << "\"";
            }
        });
    }
}

// The import's halving searches and the pages' sorts need an order: no two
// names before each other, and before and equal carried through a third.
TEST (NameOrder, IsAConsistentOrder)
{
    auto texts = accentedTexts();
    texts.addArray ({ "Song 2 of 10", "song 10 of 2", "Song 02 of 10", "Song 2  of 10", "Track 007", "Track 7", "010", "9", "a\tb", "zebra!" });

    inCharacterSetting ("C", [&] {
        for (const auto& a : texts)
        {
            EXPECT_EQ (compareNames (a, a), 0) << a;

            for (const auto& b : texts)
            {
                const auto ab = compareNames (a, b);
                ASSERT_EQ (ab, -compareNames (b, a)) << "\"" << a << "\" | \"" << b << "\"";

                for (const auto& c : texts)
                {
                    if (const auto bc = compareNames (b, c); ab <= 0 && bc <= 0)
                    {
                        EXPECT_EQ (compareNames (a, c), std::min (ab, bc)) << "\"" << a << "\" | \"" << b << "\" | \"" << c << "\"";
                    }
                }
            }
        }
    });
}

// Every ordered pair of texts that reach each step of the comparison (white
// space in runs, leading, trailing and beside a number; numbers with and
// without leading zeros; letter case; punctuation against letters).
TEST (NameOrder, AsciiTextComparesAsTheFrameworksNaturalComparison)
{
    const juce::StringArray texts {
        "", " ", "a", "A", "b", "Song 2 of 10", "song 10 of 2", "Song 02 of 10", "Song 2 of 010", "Song 2  of 10", " Song 2 of 10",
        "Song 2 of 10 ", "Song2of10", "Song 2 of 10a", "song_2", "song-2", "song.2", "Track 007", "Track 7", "Track 70", "Track 0",
        "Track 00", "10", "9", "010", "1.5", "1.05", "a\tb", "a\nb", "a b", "(live)", "[live]", "Zebra", "zebra!", "~", "{x}",
    };

    for (const auto& a : texts)
        for (const auto& b : texts)
            EXPECT_EQ (compareNames (a, b), sign (a.compareNatural (b, false))) << "\"" << a << "\" | \"" << b << "\"";
}

TEST (NameOrder, SearchTermsMatchWithAccentsAndCaseAside)
{
    struct Case
    {
        const char* text;
        const char* term;
        bool found;
    };

    const Case cases[] = {
        { "\xc3\x89lan Vital", "elan", true },
        { "Elan Vital", "\xc3\xa9lan", true },
        { "\xc3\x89LAN", "\xc3\xa9lan", true },
        { "The \xc3\x9cnder Glass", "UNDER", true },
        { "\xc3\x9c" "ber", "\xc3\xbc" "ber", true },
        { "Mot\xc3\xb6rhead", "torh", true },
        { "\xc5\x81\xc3\xb3" "d\xc5\xba", "lodz", true },
        { "\xc3\x89lan", "elans", false },                 // the term runs past the text's end
        { "Deep Field", "elan", false },
        { "Caf\xc3\xa9", "cafe ", false },
        { "anything", "", true },
        { "", "a", false },
    };

    inCharacterSetting ("C", [&] {
        for (const auto& c : cases)
            EXPECT_EQ (nameContains (utf8 (c.text), utf8 (c.term)), c.found) << "\"" << c.text << "\" | \"" << c.term << "\"";
    });
}

TEST (NameOrder, AccentsComeOffInTheLettersCase)
{
    const std::pair<const char*, const char*> cases[] = {
        { "\xc3\x89lan Vital", "Elan Vital" },
        { "\xc3\x9cnder \xc3\xbc" "ber", "Under uber" },
        { "\xc3\x98\xc3\xb8 \xc3\x9f \xc5\x93 \xc5\xbf \xc3\xbf", "Oo s o s y" },
        { "\xc3\x97 \xc3\xb7 \xc2\xbf", "\xc3\x97 \xc3\xb7 \xc2\xbf" },   // signs stay
        { "\xe6\x97\xa5\xe6\x9c\xac \xce\xb1", "\xe6\x97\xa5\xe6\x9c\xac \xce\xb1" },
        { "plain", "plain" },
        { "", "" },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (withoutAccents (utf8 (text)), utf8 (expected)) << text;
}
