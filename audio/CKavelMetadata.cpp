// Typed metadata list and its XML body.
#include "audio/CKavelMetadata.h"

#include "app/XmlText.h"

#include <cstdlib>

namespace
{
// Only direct children count: text buried in a nested element does not, so `<Name/>` is treated as
// if it were absent.
bool hasTextChild (const juce::XmlElement& element)
{
    for (auto* child : element.getChildIterator())
        if (child->isTextElement())
            return true;

    return false;
}

// The first child of that tag (any letter case) that holds text, decoded by the
// parser and then unescaped once more, as the writer's text may itself carry entities.
bool readTextChild (const juce::XmlElement& parent, juce::StringRef tag, juce::String& out)
{
    for (auto* child : parent.getChildIterator())
    {
        // A matching tag without text is passed over and the search goes on; `out` is written only
        // when true is returned.
        if (child->getTagName().equalsIgnoreCase (tag) && hasTextChild (*child))
        {
            out = child->getAllSubText();
            unescapeXmlText (out);
            return true;
        }
    }

    return false;
}
} // namespace

void CKavelMetadata::addPair (CKavelNameValuePair* pair)
{
    if (pair != nullptr)
        m_pairs.emplace_back (pair);
}

CKavelNameValuePair* CKavelMetadata::getPair (int index) const noexcept
{
    // The sign is tested before the cast, as a negative index would turn into a huge size_t.
    return index >= 0 && index < (int) m_pairs.size() ? m_pairs[(size_t) index].get() : nullptr;
}

void CKavelMetadata::clear()
{
    while (! m_pairs.empty())
        m_pairs.pop_back();
}

bool CKavelMetadata::copyFrom (const CKavelMetadata* source)
{
    clear();

    if (source == nullptr)
        return false;

    m_type = source->m_type;

    // New pairs are built from the strings, so the two lists never own the same object.
    for (auto& pair : source->m_pairs)
        m_pairs.push_back (std::make_unique<CKavelNameValuePair> (pair->getName(), pair->getValue()));

    return true;
}

bool CKavelMetadata::writeXml (juce::String& out) const
{
    // There is no root element here: readXml needs this body wrapped in "CKavelMetadata". Type 2
    // with the pair Artist, Bach starts "<Type>2</Type><CKavelNameValuePair><Name>Artist</Name>".
    std::string text = "<Type>" + std::to_string (m_type) + "</Type>";

    for (auto& pair : m_pairs)
        text += "<CKavelNameValuePair><Name>" + escapeXmlToStdString (pair->getName()) + "</Name><Value>"
                + escapeXmlToStdString (pair->getValue()) + "</Value></CKavelNameValuePair>";

    out = juce::String::fromUTF8 (text.data(), (int) text.size());
    return true;
}

bool CKavelMetadata::readXml (const juce::String& text)
{
    clear();
    const auto document = parseWholeXmlDocument (text);

    if (document == nullptr || document->getTagName() != "CKavelMetadata")
        return true;

    // Without a Type that holds text the earlier m_type stays, since clear() leaves it alone; text
    // that is no number gives 0.
    if (auto* type = document->getChildByName ("Type"); type != nullptr && hasTextChild (*type))
        m_type = std::atoi (type->getAllSubText().toRawUTF8());

    for (auto* child : document->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("CKavelNameValuePair"))
            continue;

        auto pair = std::make_unique<CKavelNameValuePair>();
        juce::String field;

        // `field` can serve both reads because it is used only after a successful one.
        if (readTextChild (*child, "Name", field))
            pair->setName (field);

        if (readTextChild (*child, "Value", field))
            pair->setValue (field);

        // A pair lacking its name or value is still added, with that string empty, so indices
        // follow the order of the elements.
        m_pairs.push_back (std::move (pair));
    }

    return true;
}
