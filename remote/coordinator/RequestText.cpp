// Reading request texts.
#include "remote/coordinator/RequestText.h"

#include <cstring>
#include <limits>
#include <string>

int readLeadingInt (const juce::String& text)
{
    // Text such as "12abc" gives 12 and "abc" gives 0, because reading stops at the first
    // character that is not a digit.
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    juce::int64 value = 0;

    while (p.isDigit())
    {
        value = value * 10 + (juce::int64) (*p - '0');

        // One above the int maximum is kept so that "-2147483648" still comes out exactly.
        // Clamping after each digit also keeps the next step, at most 21474836489, far inside 64
        // bits however long the number is.
        if (value > (juce::int64) std::numeric_limits<int>::max() + 1)
            value = (juce::int64) std::numeric_limits<int>::max() + 1;

        ++p;
    }

    if (negative)
        value = -value;

    // A positive 2147483648 left by the loop comes down to 2147483647 here.
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

bool readFlag (const juce::String& text)
{
    return readLeadingInt (text) != 0;
}

juce::String requestText (const char* bytes)
{
    if (bytes == nullptr || *bytes == 0)
        return {};

    const auto length = std::strlen (bytes);

    if (juce::CharPointer_UTF8::isValidString (bytes, (int) length))
        return juce::String::fromUTF8 (bytes, (int) length);

    juce::String text;
    // A character below 256 takes at most two bytes in UTF-8.
    text.preallocateBytes (length * 2);

    for (size_t i = 0; i < length; ++i)
        text += (juce::juce_wchar) (unsigned char) bytes[i];

    return text;
}

juce::String requestId (const char* bytes)
{
    if (bytes == nullptr || std::strchr (bytes, '%') == nullptr)
        return requestText (bytes);

    const auto hex = [] (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c); };
    std::string decoded;

    for (const char* p = bytes; *p != 0; ++p)
    {
        // The terminating NUL is no hexadecimal digit, so a "%" at the very end stops the test
        // before p[2] is read.
        if (*p == '%' && hex (p[1]) >= 0 && hex (p[2]) >= 0)
        {
            decoded += (char) (hex (p[1]) * 16 + hex (p[2]));
            p += 2;
        }
        else
        {
            decoded += *p;
        }
    }

    // UTF-8 is judged only after decoding: "%C3%A9" first becomes two bytes, which then read as
    // one letter.
    return requestText (decoded.c_str());
}
