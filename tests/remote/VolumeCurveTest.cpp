// The remote volume curve, both ways, and the request texts' numbers and bytes.
#include "remote/coordinator/RequestText.h"
#include "remote/coordinator/VolumeCurve.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (VolumeCurve, MapsVolumesToGainsAndBack)
{
    struct Case
    {
        int volume;
        double gainDb;
    };

    // Gains are in dB, rounded to one decimal, hence the 0.05 tolerance below. Volume 0 sits on
    // the -144 floor, well under the -98.5 of volume 1.
    const Case cases[] = { { 100, 0.0 }, { 75, -10.0 }, { 50, -22.9 }, { 25, -42.2 }, { 1, -98.5 }, { 0, -144.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.volume);
        // This form takes a fraction, so level 75 goes in as 0.75; the next takes the whole level.
        EXPECT_NEAR (gainForVolume (c.volume * 0.01), c.gainDb, 0.05);
        EXPECT_NEAR (gainForVolumeLevel (c.volume), c.gainDb, 0.05);
        // The round trip must be exact: a level that came back one lower would make the volume
        // drift each time it is read and set again.
        EXPECT_EQ (volumeLevelForGain (gainForVolumeLevel (c.volume)), c.volume);
    }
}

TEST (VolumeCurve, InverseClampsGainsOutsideTheRange)
{
    EXPECT_DOUBLE_EQ (volumeForGain (0.0), 1.0);
    EXPECT_DOUBLE_EQ (volumeForGain (6.0), 1.0);
    EXPECT_DOUBLE_EQ (volumeForGain (-144.0), 0.0);
    EXPECT_DOUBLE_EQ (volumeForGain (-500.0), 0.0);
    EXPECT_DOUBLE_EQ (volumeForGain (-std::numeric_limits<double>::infinity()), 0.0);
    // NaN compares false with both bounds, so a plain clamp would let it through; it has to end as
    // silence.
    EXPECT_DOUBLE_EQ (volumeForGain (std::nan ("")), 0.0);
    EXPECT_NEAR (volumeForGain (-6.0), 0.84, 0.005);
    EXPECT_EQ (volumeLevelForGain (-6.0), 84);
}

TEST (VolumeCurve, VolumesOutsideZeroToHundredAreClampedBeforeTheyBecomeGains)
{
    EXPECT_DOUBLE_EQ (gainForVolumeLevel (150), 0.0);
    // The extreme int shows that the limit applies before any arithmetic that could overflow.
    EXPECT_DOUBLE_EQ (gainForVolumeLevel (std::numeric_limits<int>::max()), 0.0);
    EXPECT_DOUBLE_EQ (gainForVolumeLevel (-20), -144.0);
}

TEST (RequestText, ReadsTheLeadingInteger)
{
    struct Case
    {
        const char* text;
        int value;
    };

    // Reading stops at the first character that cannot continue the integer, so "1.9" gives 1, not
    // 2. Text without leading digits gives 0, and values beyond int saturate instead of wrapping.
    const Case cases[] = { { "42", 42 },     { "  7x", 7 },    { "-1", -1 },   { "+3", 3 }, { "abc", 0 },
                           { "", 0 },        { "1.9", 1 },     { "-", 0 },     { "2,5", 2 },
                           { "99999999999", std::numeric_limits<int>::max() },
                           { "-99999999999", std::numeric_limits<int>::min() } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (readLeadingInt (c.text), c.value);
    }

    EXPECT_TRUE (readFlag ("1"));
    EXPECT_TRUE (readFlag ("-2"));
    // A flag is a nonzero leading integer: "-2" counts as set, while "true" has no digits, reads
    // as 0 and is unset.
    EXPECT_FALSE (readFlag ("true"));
    EXPECT_FALSE (readFlag ("0"));
}

TEST (RequestText, DecodesUtf8AndKeepsOtherBytesOnePerCharacter)
{
    EXPECT_EQ (requestText ("Caf\xc3\xa9 \xe6\x97\xa5"), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe6\x97\xa5")));
    // A lone 0xe9 opens a three-byte UTF-8 sequence that never follows, so the byte itself becomes
    // character U+00E9.
    EXPECT_EQ (requestText ("Caf\xe9"), juce::String ("Caf") + juce::String::charToString (0xe9));
    EXPECT_EQ (requestText (nullptr), "");
    EXPECT_EQ (requestText (""), "");
}
