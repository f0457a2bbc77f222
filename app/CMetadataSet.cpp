// Name/value records of one file's metadata.
#include "app/CMetadataSet.h"

#include <algorithm>

// Stores metadata pairs as raw pointers that the set deletes itself, in clear() or on replacement.
// Both ways of adding a pair match names through sameName, and lookup is a linear scan from the
// front.
CNameValuePair::CNameValuePair (const juce::String& n, const char* utf8, size_t numBytes)
    : name (n), value (juce::String::fromUTF8 (utf8, (int) numBytes))
{
}

CNameValuePair::CNameValuePair (const juce::String& n, const std::vector<unsigned char>& bytes)
    : name (n), data (bytes)
{
}

CNameValuePair::CNameValuePair (const juce::String& n, const juce::String& text)
    : name (n), value (text)
{
}

CMetadataSet::~CMetadataSet()
{
    clear();
}

void CMetadataSet::clear()
{
    while (! pairs.empty())
    {
        delete pairs.back();
        pairs.pop_back();
    }
}

namespace
{
bool sameName (const juce::String& a, const juce::String& b)
{
    // Copies of a juce::String share one buffer, so equal pointers settle the match without
    // comparing characters.
    return a.getCharPointer() == b.getCharPointer() || a == b;
}
} // namespace

bool CMetadataSet::addIfAbsent (CNameValuePair* pair)
{
    if (pair == nullptr || find (pair->name) != nullptr)
        return false;

    pairs.push_back (pair);
    return true;
}

void CMetadataSet::replacePair (CNameValuePair* pair)
{
    if (pair == nullptr)
        return;

    // Keep the other pairs in order; the ones named like `pair` move to the tail.
    auto tail = std::stable_partition (pairs.begin(), pairs.end(), [pair] (CNameValuePair* p)
                                       { return p != pair && ! sameName (p->name, pair->name); });

    // `pair` may already be in the set; it must survive this loop because it is appended again
    // below. With names A, B, A, replacing A deletes both old ones and leaves B, A.
    for (auto it = tail; it != pairs.end(); ++it)
        if (*it != pair)
            delete *it;

    pairs.erase (tail, pairs.end());
    pairs.push_back (pair);
}

const CNameValuePair* CMetadataSet::find (const juce::String& name) const
{
    for (auto* p : pairs)
        if (sameName (p->name, name))
            return p;

    return nullptr;
}
