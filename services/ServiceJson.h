// JSON from a web service, read with the framework's parser. That parser adds up
// a number's digits in a 64-bit integer without a check, so a number of more
// than 18 digits (from a faulty or hostile server) is refused before it is read.
#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

namespace ServiceJson
{
// Any thread. Fails, leaving `result` void, for text holding a number of more
// than 18 digits (its fraction and exponent counted) outside a string; otherwise juce::JSON::parse.
inline juce::Result parse (const juce::String& text, juce::var& result)
{
    bool inString = false, escaped = false;
    int digits = 0;

    // Byte by byte: quotes, backslashes and digits are single bytes in UTF-8, and
    // the walk cannot run past the end of text that is not valid UTF-8.
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = *p;

        if (inString)
        {
            inString = escaped || c != '"';
            escaped = ! escaped && c == '\\';
            continue;
        }

        inString = c == '"';
        // The parser adds up every digit of a number, its fraction and exponent
        // included.
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
            digits = 0;

        if (digits > 18)
        {
            result = juce::var();
            return juce::Result::fail ("a number too long to read");
        }
    }

    return juce::JSON::parse (text, result);
}

inline juce::var parse (const juce::String& text)
{
    juce::var result;
    parse (text, result);
    return result;
}

// Any thread. A service's number as `Number`, held at the type's limits when it
// lies outside them (a cast would be undefined), 0 when it is not finite.
template <typename Number>
Number heldInRange (double number)
{
    if (! std::isfinite (number))
        return 0;

    // As doubles the largest integers round up to a value no cast may take:
    // the limits themselves are answered without a cast.
    constexpr auto lowest = (double) std::numeric_limits<Number>::lowest();
    constexpr auto highest = (double) std::numeric_limits<Number>::max();

    if (number <= lowest)
        return std::numeric_limits<Number>::lowest();

    if (number >= highest)
        return std::numeric_limits<Number>::max();

    return (Number) number;
}
} // namespace ServiceJson
