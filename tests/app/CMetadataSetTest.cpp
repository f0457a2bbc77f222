/*
 * Checks the ordered list of name and value pairs: adding a pair only when its name is new,
 * replacing the pairs of a name, and what the pair constructors fill.
 */
#include "app/CMetadataSet.h"

#include <gtest/gtest.h>

namespace
{
std::vector<juce::String> names (const CMetadataSet& set)
{
    std::vector<juce::String> result;
    for (auto* p : set.pairs)
        result.push_back (p->name + "=" + p->value);
    return result;
}
} // namespace

TEST (CMetadataSet, AddIfAbsentKeepsTheFirstPairAndLeavesTheRejectedOneToTheCaller)
{
    CMetadataSet set;
    EXPECT_TRUE (set.addIfAbsent (new CNameValuePair ("Title", "One")));

    auto rejected = std::make_unique<CNameValuePair> ("Title", "Two");
    // Passes get(), not release(): a refused pair still belongs to the caller, and the unique_ptr
    // frees it. The accepted pairs are left to the set.
    EXPECT_FALSE (set.addIfAbsent (rejected.get()));
    EXPECT_TRUE (set.addIfAbsent (new CNameValuePair ("title", "case differs")));

    EXPECT_EQ (names (set), (std::vector<juce::String> { "Title=One", "title=case differs" }));
}

TEST (CMetadataSet, ReplacePairDropsEveryPairOfTheNameAndAppends)
{
    CMetadataSet set;
    set.pairs.push_back (new CNameValuePair ("Artist", "A"));
    set.pairs.push_back (new CNameValuePair ("Genre", "G"));
    set.pairs.push_back (new CNameValuePair ("Artist", "B"));
    set.pairs.push_back (new CNameValuePair ("Year", "1977"));

    // Both Artist pairs go, the others keep their order, and the new one lands at the end, not in
    // the first one's place.
    set.replacePair (new CNameValuePair ("Artist", "C"));

    EXPECT_EQ (names (set), (std::vector<juce::String> { "Genre=G", "Year=1977", "Artist=C" }));
}

TEST (CNameValuePair, ConstructorsFillTextOrBytes)
{
    const char text[] = "R\xc3\xa9mi and more";
    // The length counts bytes: R, two for the accented letter, m and i make 5 bytes but four
    // characters.
    CNameValuePair fromBytes ("Artist", text, 5);
    EXPECT_EQ (fromBytes.value, juce::String::fromUTF8 ("R\xc3\xa9mi"));
    EXPECT_TRUE (fromBytes.data.empty());

    CNameValuePair picture ("Image0", std::vector<unsigned char> { 0xff, 0xd8, 0xff });
    EXPECT_TRUE (picture.value.isEmpty());
    EXPECT_EQ (picture.data.size(), 3u);
    EXPECT_EQ (picture.attachment, nullptr);
}
