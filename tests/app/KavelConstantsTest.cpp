/*
 * Checks the constant tables by value: source names are looked up by number, parameter rows must
 * sit at the index equal to their id, and a fresh error object is taken through setting and
 * copying its code. The cases share no state, so their order does not matter.
 */
#include "app/CKavelError.h"
#include "app/KavelConstants.h"

#include <gtest/gtest.h>

TEST (KavelConstants, SourceNumbersMapToTheirWords)
{
    const char* expected[] = { "local", "tidal", "lyvo", "qobuz" };

    for (int source = 0; source < kNumLibrarySources; ++source)
        EXPECT_STREQ (getLibrarySourceName (source), expected[source]);

    EXPECT_STREQ (getLibrarySourceName (kSourceLyvo), "lyvo");
    // 4 is one past the last name, and the result must be an empty string, not a null pointer.
    EXPECT_STREQ (getLibrarySourceName (4), "");
}

TEST (KavelConstants, EventTablesNumberTheirRowsAndKeepTheFullIndexRange)
{
    for (size_t i = 0; i < kTrackListParams.size(); ++i)
        EXPECT_EQ (kTrackListParams[i].id, (int) i);

    EXPECT_EQ ((int) kTrackListParams[kSelectedTrack].defaultValue, -1);
    EXPECT_EQ ((int) kTrackListParams[kSelectedTrackPlayNow].defaultValue, 0);
    EXPECT_STREQ (kTrackListParams[kSelectedTrackFromProcessBlock].name, "Selected Track from processBlock");

    // 2^32 - 1 as a 64-bit value, not -1.
    EXPECT_TRUE (kTrackListParams[kPlayingTrack].maximum.isInt64());
    EXPECT_EQ ((juce::int64) kTrackListParams[kPlayingTrack].maximum, 4294967295LL);
    EXPECT_EQ ((juce::int64) kPlaylistCollectionParams[0].maximum, 4294967295LL);
    EXPECT_EQ ((int) kPlaylistCollectionParams[0].defaultValue, -1);
    EXPECT_STREQ (kPlaylistManagerParams[kRemoteCalling].name, "Remote Calling");
}

TEST (CKavelError, StartsAtSuccessAndKeepsItsCodeWhenCopied)
{
    // The constructor's 42 is not the code: a new object still reads 0.
    CKavelError error (42);
    EXPECT_EQ (error.code, 0);

    EXPECT_TRUE (error.setCode (CKavelError::kIndexOutOfRange));
    const CKavelError copy (error);
    EXPECT_EQ (copy.code, 4);
}
