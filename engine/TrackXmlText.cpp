// Element writers and readers of the track and track-list XML text.
#include "engine/TrackXmlText.h"

#include "app/XmlText.h"
#include "engine/PreparedTracks.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/stat.h>

namespace TrackXmlText
{
namespace
{
// The bytes that end a field's plain text: the five XML specials and the null
// that ends the string (a table: field texts are short, and a call to search
// each costs more than it finds).
constexpr auto endsPlainText = [] {
    std::array<bool, 256> ends {};

    for (const unsigned char c : { '\0', '"', '&', '\'', '<', '>' })
        ends[c] = true;

    return ends;
}();

// Appends <tag>, `size` bytes of room for the content and </tag> (the writers
// run for every field of every track of a library: one growth of the text per
// element); returns where the content goes.
char* appendElement (std::string& out, std::string_view tag, size_t size)
{
    const auto at = out.size();
    out.resize (at + tag.size() * 2 + 5 + size);
    auto* o = out.data() + at;
    *o++ = '<';
    std::memcpy (o, tag.data(), tag.size());
    o += tag.size();
    *o++ = '>';
    auto* content = o;
    o += size;
    *o++ = '<';
    *o++ = '/';
    std::memcpy (o, tag.data(), tag.size());
    o[tag.size()] = '>';
    return content;
}

// The first child of that name, and its text when it has any.
Field findText (const juce::XmlElement& parent, const char* tag, juce::String& text)
{
    auto* child = parent.getChildByName (tag);

    if (child == nullptr)
        return Field::missing;

    text = child->getAllSubText();
    return text.isEmpty() ? Field::empty : Field::read;
}

juce::int64 parseLeadingInteger (const juce::String& text)
{
    return (juce::int64) std::strtoll (text.toRawUTF8(), nullptr, 10);
}

} // namespace

void appendText (std::string& out, std::string_view tag, const juce::String& text)
{
    // The string's own UTF-8 bytes, without copies; most hold no XML special
    // and go in whole.
    const auto* utf8 = text.toRawUTF8();
    size_t plain = 0;

    while (! endsPlainText[(unsigned char) utf8[plain]])
        ++plain;

    if (utf8[plain] == 0)
    {
        std::memcpy (appendElement (out, tag, plain), utf8, plain);
        return;
    }

    std::string escaped;
    appendEscapedXml (escaped, utf8, plain + std::strlen (utf8 + plain));
    std::memcpy (appendElement (out, tag, escaped.size()), escaped.data(), escaped.size());
}

void appendUuid (std::string& out, std::string_view tag, const juce::Uuid& uuid)
{
    // As juce::Uuid::toString writes it: 32 lowercase hex digits.
    static constexpr char digits[] = "0123456789abcdef";
    auto* o = appendElement (out, tag, 32);

    for (size_t i = 0; i < 16; ++i)
    {
        *o++ = digits[uuid.getRawData()[i] >> 4];
        *o++ = digits[uuid.getRawData()[i] & 15];
    }
}

void appendInt (std::string& out, std::string_view tag, juce::int64 value)
{
    char buffer[24];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    std::memcpy (appendElement (out, tag, (size_t) (result.ptr - buffer)), buffer, (size_t) (result.ptr - buffer));
}

void appendFlag (std::string& out, std::string_view tag, bool value)
{
    *appendElement (out, tag, 1) = value ? '1' : '0';
}

void appendReal (std::string& out, std::string_view tag, double value)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    std::memcpy (appendElement (out, tag, (size_t) (result.ptr - buffer)), buffer, (size_t) (result.ptr - buffer));
}

std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text)
{
    // A field of spaces only is still the field's text.
    auto element = parseWholeXmlDocument (text, true);

    if (element == nullptr)
        return nullptr;

    // Nor does it check the names of closing tags, so a text cut inside one
    // ("...</KavelTrack></KavelTra") would parse without an error.
    const auto end = text.trimEnd();

    if (! end.endsWith ("</" + element->getTagName() + ">") && ! (end.endsWith ("/>") && element->getNumChildElements() == 0))
        return nullptr;

    return element;
}

Field readText (const juce::XmlElement& parent, const char* tag, juce::String& out)
{
    return findText (parent, tag, out);
}

Field readInt (const juce::XmlElement& parent, const char* tag, int& out)
{
    juce::int64 value = 0;
    const auto field = readInt64 (parent, tag, value);

    if (field == Field::read)
        out = (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                  (juce::int64) std::numeric_limits<int>::max(), value);

    return field;
}

Field readInt64 (const juce::XmlElement& parent, const char* tag, juce::int64& out)
{
    juce::String text;
    const auto field = findText (parent, tag, text);

    if (field == Field::read)
        out = parseLeadingInteger (text);

    return field;
}

Field readFlag (const juce::XmlElement& parent, const char* tag, bool& out)
{
    juce::int64 value = 0;
    const auto field = readInt64 (parent, tag, value);

    if (field == Field::read)
        out = value != 0;

    return field;
}

Field readFlag (const juce::XmlElement& parent, const char* tag, std::atomic<bool>& out)
{
    bool value = out.load();
    const auto field = readFlag (parent, tag, value);
    out.store (value);
    return field;
}

Field readReal (const juce::XmlElement& parent, const char* tag, double& out)
{
    juce::String text;
    const auto field = findText (parent, tag, text);

    if (field == Field::read)
        out = text.getDoubleValue();

    return field;
}

//==============================================================================
juce::String SharedTexts::get (const char* utf8, size_t numBytes)
{
    const std::string_view key (utf8, numBytes);

    if (auto it = m_texts.find (key); it != m_texts.end())
        return it->second;

    auto text = juce::String::fromUTF8 (utf8, (int) numBytes);
    m_texts.emplace (key, text);
    return text;
}

namespace
{
size_t hashName (const char* name) noexcept
{
    // FNV-1a over the bytes of the name.
    size_t h = 1469598103934665603ull;

    for (; *name != 0; ++name)
        h = (h ^ (unsigned char) *name) * 1099511628211ull;

    return h;
}

bool isText (pugi::xml_node node) noexcept
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The text of an element that holds one text and nothing else: the usual
// field. Null for any other shape. (A library file's parser keeps an element's
// first text in the element itself; other documents, in a node below it.)
const char* singleText (pugi::xml_node node) noexcept
{
    auto first = node.first_child();

    if (! first)
        return node.type() == pugi::node_element ? node.value() : "";

    if (node.type() == pugi::node_element && *node.value() != 0)
        return nullptr;

    return isText (first) && ! first.next_sibling() ? first.value() : nullptr;
}

// An element's text, and whether it is empty, as findText answers for the
// framework's elements.
Field findText (const IndexedElement& parent, const char* tag, juce::String& text, bool shared)
{
    const auto child = parent.getChildByName (tag);

    if (! child)
        return Field::missing;

    if (const auto* single = singleText (child))
    {
        const auto length = std::strlen (single);

        if (length == 0)
        {
            text = {};
            return Field::empty;
        }

        auto* texts = parent.getSharedTexts();
        text = shared && texts != nullptr ? texts->get (single, length) : juce::String::fromUTF8 (single, (int) length);
        return Field::read;
    }

    text = allSubText (child);
    return text.isEmpty() ? Field::empty : Field::read;
}

// The leading integer of a field, read straight from the document.
Field findInteger (const IndexedElement& parent, const char* tag, juce::int64& out)
{
    const auto child = parent.getChildByName (tag);

    if (! child)
        return Field::missing;

    if (const auto* single = singleText (child))
    {
        if (*single == 0)
            return Field::empty;

        out = (juce::int64) std::strtoll (single, nullptr, 10);
        return Field::read;
    }

    const auto text = allSubText (child);

    if (text.isEmpty())
        return Field::empty;

    out = parseLeadingInteger (text);
    return Field::read;
}
} // namespace

IndexedElement::IndexedElement (pugi::xml_node node, SharedTexts* shared, const PreparedTracks* prepared)
    : m_node (node), m_shared (shared), m_prepared (prepared)
{
}

pugi::xml_node IndexedElement::getContent() const noexcept
{
    return m_prepared != nullptr ? m_prepared->contentOf (m_node) : m_node;
}

void IndexedElement::makeIndex() const noexcept
{
    m_indexed = true;
    m_slots.fill (nullptr);
    size_t used = 0;

    for (auto child = getContent().first_child(); child; child = child.next_sibling())
    {
        if (child.type() != pugi::node_element)
            continue;

        for (auto slot = hashName (child.name()) % kSlots;; slot = (slot + 1) % kSlots)
        {
            auto*& entry = m_slots[slot];

            if (entry == nullptr)
            {
                // Past three quarters full the table stops taking names and
                // lookups walk the children instead.
                if (++used > kSlots * 3 / 4)
                {
                    m_overflow = true;
                    return;
                }

                entry = child.internal_object();
                break;
            }

            if (std::strcmp (pugi::xml_node (entry).name(), child.name()) == 0)
                break;
        }
    }
}

bool IndexedElement::hasTagName (const char* name) const noexcept
{
    return std::strcmp (m_node.name(), name) == 0;
}

pugi::xml_node IndexedElement::getChildByName (const char* tag) const noexcept
{
    if (! m_indexed)
        makeIndex();

    if (m_overflow)
        return getContent().child (tag);

    for (auto slot = hashName (tag) % kSlots;; slot = (slot + 1) % kSlots)
    {
        auto* entry = m_slots[slot];

        if (entry == nullptr)
            return {};

        const pugi::xml_node child (entry);

        if (std::strcmp (child.name(), tag) == 0)
            return child;
    }
}

juce::String allSubText (pugi::xml_node node)
{
    if (const auto* single = singleText (node))
        return juce::String::fromUTF8 (single);

    // Walked without recursion: a hostile file may nest deeply. An element's
    // own text comes before its children.
    std::string text;

    if (node.type() == pugi::node_element)
        text += node.value();

    for (auto it = node.first_child(); it;)
    {
        if (isText (it) || it.type() == pugi::node_element)
            text += it.value();

        if (it.first_child())
        {
            it = it.first_child();
            continue;
        }

        while (it != node && ! it.next_sibling())
            it = it.parent();

        if (it == node)
            break;

        it = it.next_sibling();
    }

    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String toXmlText (pugi::xml_node node)
{
    struct Writer : pugi::xml_writer
    {
        std::string text;
        void write (const void* data, size_t size) override { text.append (static_cast<const char*> (data), size); }
    } writer;

    node.print (writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return juce::String::fromUTF8 (writer.text.data(), (int) writer.text.size());
}

Field readText (const IndexedElement& parent, const char* tag, juce::String& out)
{
    return findText (parent, tag, out, false);
}

Field readSharedText (const IndexedElement& parent, const char* tag, juce::String& out)
{
    return findText (parent, tag, out, true);
}

Field readSharedText (const juce::XmlElement& parent, const char* tag, juce::String& out)
{
    return readText (parent, tag, out);
}

Field readInt (const IndexedElement& parent, const char* tag, int& out)
{
    juce::int64 value = 0;
    const auto field = findInteger (parent, tag, value);

    if (field == Field::read)
        out = (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                  (juce::int64) std::numeric_limits<int>::max(), value);

    return field;
}

Field readInt64 (const IndexedElement& parent, const char* tag, juce::int64& out)
{
    return findInteger (parent, tag, out);
}

Field readFlag (const IndexedElement& parent, const char* tag, bool& out)
{
    juce::int64 value = 0;
    const auto field = findInteger (parent, tag, value);

    if (field == Field::read)
        out = value != 0;

    return field;
}

Field readFlag (const IndexedElement& parent, const char* tag, std::atomic<bool>& out)
{
    bool value = out.load();
    const auto field = readFlag (parent, tag, value);
    out.store (value);
    return field;
}

Field readReal (const IndexedElement& parent, const char* tag, double& out)
{
    juce::String text;
    const auto field = findText (parent, tag, text, false);

    if (field == Field::read)
        out = text.getDoubleValue();

    return field;
}

bool isWebAddress (const juce::String& text)
{
    return ! text.startsWithChar ('/') && juce::URL::isProbablyAWebsiteURL (text);
}

StoredPath lookUpStoredPath (const juce::String& path)
{
    if (isWebAddress (path))
        return StoredPath::web;

    // An absolute path is looked up as it stands; others as localFileFor names them.
    struct stat info {};
    const auto found = path.startsWithChar ('/') ? ::stat (path.toRawUTF8(), &info) == 0
                                                 : ::stat (localFileFor (path).getFullPathName().toRawUTF8(), &info) == 0;

    if (! found)
        return StoredPath::missing;

    return S_ISDIR (info.st_mode) ? StoredPath::folder : StoredPath::file;
}

juce::File localFileFor (const juce::String& path)
{
    // An absolute path names its file without the working folder (what
    // getChildFile gives for it), which costs a system call to ask for.
    if (juce::File::isAbsolutePath (path))
        return juce::File (path);

    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace TrackXmlText
