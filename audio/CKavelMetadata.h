// Typed metadata of an opened audio file: a type code and text name/value pairs,
// stored inside the track-list XML as the body of a "CKavelMetadata" element.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class CKavelNameValuePair
{
public:
    CKavelNameValuePair() = default;
    CKavelNameValuePair (const juce::String& name, const juce::String& value) : m_name (name), m_value (value) {}
    virtual ~CKavelNameValuePair() = default;

    const juce::String& getName() const noexcept { return m_name; }
    void setName (const juce::String& name) { m_name = name; }
    const juce::String& getValue() const noexcept { return m_value; }
    void setValue (const juce::String& value) { m_value = value; }

private:
    juce::String m_name, m_value;
};

// Threads: owned and used by one thread at a time (the track that holds it).
class CKavelMetadata
{
public:
    CKavelMetadata() = default;
    virtual ~CKavelMetadata() { clear(); }

    int getType() const noexcept { return m_type; }
    void setType (int type) noexcept { m_type = type; }

    // Takes ownership.
    void addPair (CKavelNameValuePair* pair);
    int getNumPairs() const noexcept { return (int) m_pairs.size(); }
    CKavelNameValuePair* getPair (int index) const noexcept;

    // Deletes the pairs, last first; the type stays.
    void clear();

    // Replaces this list by a copy of `source`'s type and pairs; false (and an
    // empty list) without a source.
    bool copyFrom (const CKavelMetadata* source);

    // Sets `out` to the element body: Type, then one escaped pair element per pair.
    bool writeXml (juce::String& out) const;
    // Reads a whole "CKavelMetadata" element. Text that does not parse, or a root
    // of another name, leaves the list empty and the type as it was; always true.
    bool readXml (const juce::String& text);

private:
    int m_type = 0;
    std::vector<std::unique_ptr<CKavelNameValuePair>> m_pairs;

    JUCE_DECLARE_NON_COPYABLE (CKavelMetadata)
};
