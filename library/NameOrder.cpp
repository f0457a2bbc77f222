// Names compared and searched with accents and letter case left aside.
#include "library/NameOrder.h"

namespace
{
// The base letters of U+00C0 to U+017F, in each letter's case; '.' marks the
// two signs among them (multiplication and division), which stay themselves.
constexpr char kBaseLetters[] =
    "AAAAAAACEEEEIIIIDNOOOOO.OUUUUYTs"  // U+00C0
    "aaaaaaaceeeeiiiidnooooo.ouuuuyty"  // U+00E0
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLl" // U+0100
    "NnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";      // U+0143

constexpr juce::juce_wchar kFirstAccented = 0xc0, kEndAccented = 0x180;
static_assert (sizeof (kBaseLetters) == (size_t) (kEndAccented - kFirstAccented) + 1);

juce::juce_wchar asciiUpper (juce::juce_wchar c) noexcept
{
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

// Upper case without the C library for the letters the table covers, whose
// answer would otherwise depend on the character setting.
juce::juce_wchar upperCase (juce::juce_wchar c) noexcept
{
    if (c < 0x80)
        return asciiUpper (c);

    if (c >= 0xe0 && c <= 0xfe && c != 0xf7)
        return c - 0x20;

    if (c == 0xff)
        return 0x178;

    // Latin Extended-A pairs its letters upper then lower, from an even or an odd place.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14a && c <= 0x177))
        return c & ~(juce::juce_wchar) 1;

    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e))
        return (c & 1) != 0 ? c : c - 1;

    return c < kEndAccented ? c : juce::CharacterFunctions::toUpperCase (c);
}

// What a character counts as when names are compared or searched.
juce::juce_wchar keyOf (juce::juce_wchar c) noexcept
{
    if (c >= kFirstAccented && c < kEndAccented && kBaseLetters[c - kFirstAccented] != '.')
        return asciiUpper ((juce::juce_wchar) kBaseLetters[c - kFirstAccented]);

    return upperCase (c);
}

// White space as a UTF-8 character setting has it, in any setting.
bool isSpace (juce::juce_wchar c) noexcept
{
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a && c != 0x2007)
        || c == 0x2028 || c == 0x2029 || c == 0x205f || c == 0x3000;
}

bool isDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

// Letters and digits sort after punctuation. Outside ASCII and the table, a
// character counts as a letter unless it lies in a block of punctuation,
// signs or pictures.
bool isLetterOrDigit (juce::juce_wchar c) noexcept
{
    if (c < 0x80)
        return isDigit (c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');

    if (c < kFirstAccented)
        return false;

    if (c < kEndAccented)
        return c != 0xd7 && c != 0xf7;

    return ! ((c >= 0x2000 && c < 0x2c00) || (c >= 0x3000 && c < 0x3040) || (c >= 0x1f000 && c < 0x1fb00));
}

// Numbers with a leading zero compare digit by digit, others by their length first.
int compareDigitsLeft (juce::CharPointer_UTF8 s1, juce::CharPointer_UTF8 s2) noexcept
{
    for (;;)
    {
        const auto digit1 = isDigit (*s1);
        const auto digit2 = isDigit (*s2);

        if (! (digit1 || digit2)) return 0;
        if (! digit1) return -1;
        if (! digit2) return 1;

        const auto c1 = s1.getAndAdvance();
        const auto c2 = s2.getAndAdvance();

        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
    }
}

int compareDigitsRight (juce::CharPointer_UTF8 s1, juce::CharPointer_UTF8 s2) noexcept
{
    for (int bias = 0;;)
    {
        const auto c1 = s1.getAndAdvance();
        const auto digit1 = isDigit (c1);
        const auto c2 = s2.getAndAdvance();
        const auto digit2 = isDigit (c2);

        if (! (digit1 || digit2)) return bias;
        if (! digit1) return -1;
        if (! digit2) return 1;

        if (c1 != c2 && bias == 0)
            bias = c1 < c2 ? -1 : 1;
    }
}
} // namespace

juce::juce_wchar withoutAccent (juce::juce_wchar c) noexcept
{
    if (c >= kFirstAccented && c < kEndAccented && kBaseLetters[c - kFirstAccented] != '.')
        return (juce::juce_wchar) kBaseLetters[c - kFirstAccented];

    return c;
}

juce::String withoutAccents (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (! p.isEmpty() && withoutAccent (*p) == *p)
        ++p;

    // Most names have no accent: they are shared, not copied.
    if (p.isEmpty())
        return text;

    std::u32string folded;
    folded.reserve ((size_t) text.length());

    for (auto c = text.getCharPointer(); ! c.isEmpty();)
        folded.push_back ((char32_t) withoutAccent (c.getAndAdvance()));

    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (folded.c_str())));
}

int compareNames (const juce::String& a, const juce::String& b) noexcept
{
    auto s1 = a.getCharPointer();
    auto s2 = b.getCharPointer();
    // Where the names first differ in an accent, for names otherwise equal.
    int accent = 0;

    for (bool firstLoop = true;; firstLoop = false)
    {
        const auto hasSpace1 = isSpace (*s1);
        const auto hasSpace2 = isSpace (*s2);

        if (! firstLoop && (hasSpace1 != hasSpace2))
        {
            if (s1.isEmpty()) return -1;
            if (s2.isEmpty()) return 1;

            return hasSpace2 ? 1 : -1;
        }

        while (isSpace (*s1))
            ++s1;

        while (isSpace (*s2))
            ++s2;

        if (isDigit (*s1) && isDigit (*s2))
        {
            const auto result = (*s1 == '0' || *s2 == '0') ? compareDigitsLeft (s1, s2) : compareDigitsRight (s1, s2);

            if (result != 0)
                return result;
        }

        const auto c1 = s1.getAndAdvance();
        const auto c2 = s2.getAndAdvance();

        if (c1 == c2)
        {
            if (c1 == 0)
                return accent;

            continue;
        }

        const auto k1 = keyOf (c1);
        const auto k2 = keyOf (c2);

        if (k1 == k2)
        {
            if (accent == 0)
                if (const auto u1 = upperCase (c1), u2 = upperCase (c2); u1 != u2)
                    accent = u1 < u2 ? -1 : 1;

            continue;
        }

        const auto letterOrDigit1 = isLetterOrDigit (k1);
        const auto letterOrDigit2 = isLetterOrDigit (k2);

        if (letterOrDigit2 && ! letterOrDigit1) return -1;
        if (letterOrDigit1 && ! letterOrDigit2) return 1;

        return k1 < k2 ? -1 : 1;
    }
}

bool nameContains (const juce::String& text, const juce::String& term) noexcept
{
    if (term.isEmpty())
        return true;

    for (auto start = text.getCharPointer(); ! start.isEmpty(); ++start)
    {
        auto t = start;
        auto w = term.getCharPointer();

        while (! w.isEmpty() && keyOf (*t) == keyOf (*w))
        {
            ++t;
            ++w;
        }

        if (w.isEmpty())
            return true;
    }

    return false;
}
