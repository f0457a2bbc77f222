// Name/value records in which the folder scanner and the library import hand a
// file's metadata (tags, technical values, embedded pictures) to the library.
#pragma once

#include <juce_core/juce_core.h>
#include <memory>
#include <string>
#include <vector>

// One metadata item: a text value or a value given as raw bytes (cover art).
class CNameValuePair
{
public:
    // Text given as `numBytes` UTF-8 bytes.
    CNameValuePair (const juce::String& name, const char* utf8, size_t numBytes);
    CNameValuePair (const juce::String& name, const std::vector<unsigned char>& bytes);
    CNameValuePair (const juce::String& name, const juce::String& text);
    virtual ~CNameValuePair() = default;

    juce::String name;
    juce::String value;
    std::vector<unsigned char> data;

    // Shared attachment, released with the pair; empty after every constructor.
    std::shared_ptr<void> attachment;
};

// The metadata of one file; owns its pairs, kept in insertion order.
class CMetadataSet
{
public:
    CMetadataSet() = default;
    CMetadataSet (const CMetadataSet&) = delete;
    CMetadataSet& operator= (const CMetadataSet&) = delete;
    virtual ~CMetadataSet();

    void clear();

    // Appends `pair` (the set takes it) unless a pair of the same name exists;
    // returns whether it was taken. When false the caller still owns `pair`.
    bool addIfAbsent (CNameValuePair* pair);

    // Drops every pair named like `pair`, then appends `pair`.
    void replacePair (CNameValuePair* pair);

    // First pair of that name, or null.
    const CNameValuePair* find (const juce::String& name) const;

    std::vector<CNameValuePair*> pairs;
};
