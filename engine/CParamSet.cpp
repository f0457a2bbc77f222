// Parameters as observable values, the publication of writes made by other
// threads, and the "ParamSet" text.
#include "engine/CParamSet.h"

#include "app/XmlText.h"
#include "engine/CKavelProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>
#include <unordered_set>

namespace
{
// How often values written by other threads reach the message thread's listeners.
constexpr int kPublishIntervalMs = 10;

const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}

// Integers are read like atoi/atoll; an element without text reads as `empty`.
int readInt32 (const juce::XmlElement& element, int empty)
{
    const auto text = element.getAllSubText();
    return text.isEmpty() ? empty : std::atoi (text.toRawUTF8());
}

juce::int64 readInt64 (const juce::XmlElement& element)
{
    const auto text = element.getAllSubText();
    return text.isEmpty() ? 0 : (juce::int64) std::atoll (text.toRawUTF8());
}

// "%.20g", independent of the process locale.
juce::String formatDouble (double value)
{
    // The classic locale keeps the decimal separator a point, which getDoubleValue expects in
    // readXml. Twenty digits bring a float back exactly: 0.1f is written as 0.10000000149011611938
    // and rounds to the same float on reading.
    std::ostringstream stream;
    stream.imbue (std::locale::classic());
    stream.precision (20);
    stream << value;
    return stream.str();
}

// Carries a double unchanged through the 64-bit atomic m_bits; bitsDouble is the inverse. memcpy
// is a defined way to reinterpret the bytes, which a pointer cast is not.
juce::int64 doubleBits (double value) noexcept
{
    juce::int64 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

double bitsDouble (juce::int64 bits) noexcept
{
    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

// Without a message manager nothing would collect a deferred write, so that case counts as the
// message thread and setValue writes straight through. The lookup avoids creating a manager as a
// side effect.
bool isMessageThreadOrNoLoop()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}
} // namespace

//==============================================================================
// Copies values that other threads wrote into the mirrors of the live sets into
// their juce::Values, on the message thread, so the framework's notifications
// follow as usual. A timer rather than a posted message, because posting may
// block the audio thread.
class ParamWritePublisher final : private juce::Timer,
                                  private juce::DeletedAtShutdown
{
public:
    // Returns whether a publisher now serves the set (it needs a message loop).
    // A set built on a worker (thousands while a library loads) waits only for
    // the short lock of the new-set list, never for a running publication.
    static bool add (CParamSet* set)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return false;

        {
            const std::lock_guard<std::mutex> lock (registryLock());

            if (instance == nullptr)
                instance = new ParamWritePublisher();
        }

        // A new set waits in this list until a tick with something pending moves it into sets.
        // registryLock has been released by now, so add holds one lock at a time.
        const std::lock_guard<std::mutex> lock (addedLock());
        added().push_back (set);
        return true;
    }

    // Must be called before the set dies. The timer holds registryLock for its whole walk, so a
    // call from another thread returns after a running walk has ended, and no later tick finds the
    // pointer.
    static void remove (CParamSet* set)
    {
        const std::lock_guard<std::mutex> lock (registryLock());

        if (instance != nullptr)
            instance->sets.erase (set);

        // The set may not have been moved to sets yet, so it is taken out of both lists. The
        // nesting, registryLock and then addedLock, is the same as in timerCallback; reversing it
        // in one place could deadlock.
        const std::lock_guard<std::mutex> addedGuard (addedLock());
        auto& list = added();
        list.erase (std::remove (list.begin(), list.end(), set), list.end());
    }

    // Any thread, the audio thread too: a set has a write to publish.
    static void notePendingWrite() noexcept { anyPending().store (true, std::memory_order_release); }

    ~ParamWritePublisher() override
    {
        stopTimer();
        const std::lock_guard<std::mutex> lock (registryLock());
        instance = nullptr;
    }

private:
    ParamWritePublisher() { startTimer (kPublishIntervalMs); }

    void timerCallback() override
    {
        // Nothing written off the message thread since the last tick: no walk.
        if (! anyPending().exchange (false, std::memory_order_acquire))
            return;

        // The flag was cleared before the walk, so a write that arrives during it raises the flag
        // again and is picked up by a later tick.
        const std::lock_guard<std::mutex> lock (registryLock());

        {
            const std::lock_guard<std::mutex> addedGuard (addedLock());
            sets.insert (added().begin(), added().end());
            added().clear();
        }

        for (auto* set : sets)
            set->publishPendingWrites();
    }

    static std::mutex& registryLock()
    {
        static std::mutex lock;
        return lock;
    }

    static std::mutex& addedLock()
    {
        static std::mutex lock;
        return lock;
    }

    static std::vector<CParamSet*>& added()
    {
        static std::vector<CParamSet*> list;
        return list;
    }

    static std::atomic<bool>& anyPending()
    {
        static std::atomic<bool> flag { false };
        return flag;
    }

    static ParamWritePublisher* instance;
    std::unordered_set<CParamSet*> sets;
};

ParamWritePublisher* ParamWritePublisher::instance = nullptr;

//==============================================================================
CParamValue::CParamValue() = default;

CParamValue::CParamValue (int id, const juce::String& nameLong, const juce::String& nameShort)
    : m_id (id), m_nameLong (nameLong), m_nameShort (nameShort)
{
}

CParamValue::CParamValue (int id, const juce::String& nameLong, const juce::String& nameShort,
                          double minimum, double maximum, double defaultValue)
    : m_id (id), m_nameLong (nameLong), m_nameShort (nameShort),
      m_minimum (minimum), m_maximum (maximum), m_default (defaultValue)
{
}

CParamValue::~CParamValue() = default;

CKavelError CParamValue::setId (int id)
{
    m_id = id;
    return {};
}

CKavelError CParamValue::setNameLong (const juce::String& name)
{
    m_nameLong = name;
    return {};
}

CKavelError CParamValue::setNameShort (const juce::String& name)
{
    m_nameShort = name;
    return {};
}

// Takes one of two paths. On the message thread, or with nothing to collect deferred writes, the
// juce::Value is written at once. Elsewhere the write is parked: if the audio thread writes 0.5,
// m_pending and m_mirror hold 0.5 immediately, and a later timer tick passes it to m_value, whose
// notification then leads to CParamSet::valueChanged.
void CParamValue::setValue (const juce::var& newValue)
{
    if (m_owner == nullptr || ! m_owner->m_publisherAttached || isMessageThreadOrNoLoop())
    {
        // Drops an older write that is still parked; otherwise the next tick would publish it over
        // this newer value.
        m_pendingWrite.store (false, std::memory_order_relaxed);
        m_mirror.store (newValue);
        m_value.setValue (newValue);
        return;
    }

    // The value is stored before its flag, and the flags are raised from the inside out: value,
    // set, publisher. The timer tests them in the opposite order, so a tick that sees the outer
    // flag finds the inner ones raised.
    m_pending.store (newValue);
    m_mirror.store (newValue);
    m_pendingWrite.store (true, std::memory_order_release);
    m_owner->markPendingWrite();
    ParamWritePublisher::notePendingWrite();
}

CParamValue& CParamValue::operator= (const juce::var& newValue)
{
    setValue (newValue);
    return *this;
}

// A parked write counts as the current value, so a thread that has just called setValue reads its
// own number back before the tick.
juce::var CParamValue::getValue() const
{
    if (m_pendingWrite.load (std::memory_order_acquire))
        return m_pending.load();

    return m_value.getValue();
}

void CParamValue::AtomicVar::store (const juce::var& v)
{
    // The bits go first, so a reader that sees the new kind never pairs it with
    // bits older than the write that set that kind.
    const auto storeNumber = [this] (juce::int64 bits, Kind kind)
    {
        m_bits.store (bits, std::memory_order_relaxed);
        m_kind.store (kind, std::memory_order_release);
    };

    // Numbers are packed into 64 bits and unpacked by load according to the kind: an int -1 is
    // sign-extended and cast back to -1, and true becomes 1. The kind must survive the trip
    // because writeXml picks the type name from it.
    if (v.isInt())
        storeNumber ((int) v, kInt);
    else if (v.isInt64())
        storeNumber ((juce::int64) v, kInt64);
    else if (v.isBool())
        storeNumber ((bool) v ? 1 : 0, kBool);
    else if (v.isDouble())
        storeNumber (doubleBits ((double) v), kDouble);
    else if (v.isVoid())
        m_kind.store (kVoid, std::memory_order_release);
    else
    {
        // Copying a var shares its text or object; the replaced one is released
        // after the lock.
        juce::var copy (v);
        {
            const juce::SpinLock::ScopedLockType lock (m_otherLock);
            std::swap (m_other, copy);
        }
        m_kind.store (kOther, std::memory_order_release);
    }
}

juce::var CParamValue::AtomicVar::load() const
{
    const auto kind = m_kind.load (std::memory_order_acquire);
    const auto bits = m_bits.load (std::memory_order_relaxed);

    switch (kind)
    {
        case kInt:    return (int) bits;
        case kInt64:  return bits;
        case kBool:   return bits != 0;
        case kDouble: return bitsDouble (bits);
        case kOther:
        {
            const juce::SpinLock::ScopedLockType lock (m_otherLock);
            return m_other;
        }
        case kVoid:
        default:      return {};
    }
}

juce::var CParamValue::getValueFromAnyThread() const
{
    return m_pendingWrite.load (std::memory_order_acquire) ? m_pending.load() : m_mirror.load();
}

// Clearing the flag before reading m_pending means that a write landing in between is published
// now or on a later tick rather than lost. Writes between two ticks collapse: after 0.2 and 0.7,
// just 0.7 is published.
void CParamValue::publishPendingWrite()
{
    if (m_pendingWrite.exchange (false, std::memory_order_acquire))
        m_value.setValue (m_pending.load());
}

void CParamValue::refreshMirror()
{
    // A write of another thread that is still pending wins; it is published next.
    if (! m_pendingWrite.load (std::memory_order_acquire))
        m_mirror.store (m_value.getValue());
}

void CParamValue::copyFrom (const CParamValue& other)
{
    m_id = other.m_id;
    m_nameLong = other.m_nameLong;
    m_nameShort = other.m_nameShort;
    setValue (other.getValue());
    m_minimum = other.m_minimum;
    m_maximum = other.m_maximum;
    m_default = other.m_default;
}

// Emits sibling elements without a root; CParamSet::writeXml puts them inside a ParamValue
// element. The Type text tells readXml which kind to rebuild: an int 7 gives the Value text 7 and
// the Type text int.
CKavelError CParamValue::writeXml (juce::String& out) const
{
    const auto v = getValue();
    juce::String type, text;

    if (v.isInt())
    {
        type = "int";
        text = juce::String ((int) v);
    }
    else if (v.isInt64())
    {
        type = "int64";
        text = juce::String ((juce::int64) v);
    }
    else if (v.isBool())
    {
        type = "bool";
        text = (bool) v ? "1" : "0";
    }
    else if (v.isDouble())
    {
        type = "double";
        text = formatDouble ((double) v);
    }
    else
    {
        if (v.isString())
            type = "string";

        text = escapeXmlText (v.toString());
    }

    out << "<Id>" << juce::String (m_id) << "</Id>"
        << "<NameLong>" << escapeXmlText (m_nameLong) << "</NameLong>"
        << "<NameShort>" << escapeXmlText (m_nameShort) << "</NameShort>"
        << "<Value>" << text << "</Value>"
        << "<Type>" << type << "</Type>";
    return {};
}

CKavelError CParamValue::readXml (const juce::String& text)
{
    const auto document = parseWholeXmlDocument (text);

    if (document == nullptr)
    {
        CKavelError error;
        error.setCode (CKavelError::kBadParamXml);
        return error;
    }

    return readXml (*document);
}

// Fields are assigned as they are found, so a bad or absent Type returns an error with the id and
// names already changed. A caller that needs all or nothing must read into a temporary object, as
// CParamSet::readXml does.
CKavelError CParamValue::readXml (const juce::XmlElement& element)
{
    CKavelError result;

    if (auto* id = findChildIgnoringCase (element, "Id"))
        m_id = readInt32 (*id, -1);

    if (auto* name = findChildIgnoringCase (element, "NameLong"))
        m_nameLong = name->getAllSubText();

    if (auto* name = findChildIgnoringCase (element, "NameShort"))
        m_nameShort = name->getAllSubText();

    auto* typeElement = findChildIgnoringCase (element, "Type");

    if (typeElement == nullptr)
    {
        result.setCode (CKavelError::kBadParamXml);
        return result;
    }

    const auto type = typeElement->getAllSubText();
    auto* valueElement = findChildIgnoringCase (element, "Value");
    juce::var newValue;

    // Type names are matched with case, unlike the tags. An empty Value reads as -1 for int but as
    // 0 for int64, and a bool text other than 1 or true is false.
    if (type == "int")
    {
        if (valueElement != nullptr)
            newValue = readInt32 (*valueElement, -1);
    }
    else if (type == "int64")
    {
        if (valueElement != nullptr)
            newValue = readInt64 (*valueElement);
    }
    else if (type == "bool")
    {
        if (valueElement != nullptr)
        {
            const auto text = valueElement->getAllSubText();
            newValue = text.equalsIgnoreCase ("true") || text == "1";
        }
    }
    else if (type == "double")
    {
        // Stored values are single precision: the nearest float to the text.
        if (valueElement != nullptr)
            newValue = (double) (float) valueElement->getAllSubText().getDoubleValue();
    }
    else if (type == "string")
    {
        if (valueElement != nullptr)
            newValue = valueElement->getAllSubText();
    }
    else
    {
        result.setCode (CKavelError::kBadParamXml);
        return result;
    }

    if (valueElement != nullptr)
        setValue (newValue);

    return result;
}

//==============================================================================
CParamSet::CParamSet (CKavelProcessor* processor)
    : m_processor (processor)
{
    // False without a message loop; the values of this set are then written directly on whichever
    // thread calls setValue.
    m_publisherAttached = ParamWritePublisher::add (this);
}

CParamSet::CParamSet (CParamSetListener* listener)
    : m_listener (listener)
{
    m_publisherAttached = ParamWritePublisher::add (this);
}

CParamSet::~CParamSet()
{
    // Leaving the publisher comes first, while the values still exist for a walk in progress. The
    // notification targets go next, so nothing reaches them while the values are released.
    ParamWritePublisher::remove (this);
    m_processor = nullptr;
    m_editor = nullptr;
    m_listener = nullptr;
    removeAllValues();
}

// Takes ownership and ignores null. Setting m_owner is what lets later setValue calls be deferred.
// The set is not registered as a listener here, so a new value needs a listenToValues call before
// its changes reach valueChanged. The lock keeps publishPendingWrites from walking the list while
// it may reallocate.
void CParamSet::addValue (CParamValue* value)
{
    if (value == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (m_structureLock);
    value->m_owner = this;
    m_values.emplace_back (value);
}

CParamValue* CParamSet::getParamValue (unsigned int index) const noexcept
{
    return index < m_values.size() ? m_values[index].get() : nullptr;
}

CKavelError CParamSet::setValue (unsigned int index, const juce::var* value)
{
    CKavelError result;

    if (value == nullptr || index >= m_values.size())
        result.setCode (CKavelError::kIndexOutOfRange);
    else
        m_values[index]->setValue (*value);

    return result;
}

CKavelError CParamSet::addValueListener (unsigned int index, juce::Value::Listener* listener)
{
    CKavelError result;

    if (listener == nullptr || index >= m_values.size())
        result.setCode (CKavelError::kIndexOutOfRange);
    else
        m_values[index]->addListener (listener);

    return result;
}

CKavelError CParamSet::removeValueListener (unsigned int index, juce::Value::Listener* listener)
{
    CKavelError result;

    if (listener == nullptr || index >= m_values.size())
        result.setCode (CKavelError::kIndexOutOfRange);
    else
        m_values[index]->removeListener (listener);

    return result;
}

// After the call the caller's Value shares the parameter's source, so edits to it bypass
// CParamValue::setValue; valueChanged then brings the mirror into line.
CKavelError CParamSet::referToValue (unsigned int index, juce::Value& value)
{
    CKavelError result;

    if (index >= m_values.size())
        result.setCode (CKavelError::kIndexOutOfRange);
    else
        value.referTo (m_values[index]->getValueObject());

    return result;
}

CKavelError CParamSet::listenToValues()
{
    // The framework's listener list ignores a listener it already holds.
    for (auto& value : m_values)
        value->addListener (this);

    return {};
}

void CParamSet::removeAllValues()
{
    const std::lock_guard<std::mutex> lock (m_structureLock);

    for (auto& value : m_values)
        value->removeListener (this);

    // Values are destroyed from the last to the first; clear would leave the order open.
    while (! m_values.empty())
        m_values.pop_back();
}

void CParamSet::addValuesFromTable (const ParamDefinition* rows, size_t numRows, TableRange range)
{
    for (size_t i = 0; i < numRows; ++i)
    {
        const auto& row = rows[i];
        auto* value = range == TableRange::with
                          ? new CParamValue (row.id, row.name, row.label,
                                             (double) row.minimum, (double) row.maximum, (double) row.defaultValue)
                          : new CParamValue (row.id, row.name, row.label);
        // The value has no owner yet, so the default is written directly whichever thread builds
        // the set, and nothing is left for the timer.
        value->setValue (row.defaultValue);
        addValue (value);
    }
}

// Copies by position. A set of 12 takes 10 values from a set of 10 and keeps its last two. A set
// of 10 given 12 takes no values and returns false, but still takes the name, processor name and
// category.
bool CParamSet::copyFrom (const CParamSet& other)
{
    const bool fits = m_values.size() >= other.m_values.size();

    if (fits)
        for (size_t i = 0; i < other.m_values.size(); ++i)
            m_values[i]->copyFrom (*other.m_values[i]);

    m_name = other.m_name;
    m_processorName = other.m_processorName;
    m_category = other.m_category;
    return fits;
}

// The target's size decides how many values are copied. If it has more values than this set, it is
// left untouched; its processor name and category stay as they are in either case.
bool CParamSet::copyValuesTo (CParamSet& other) const
{
    if (other.m_values.size() > m_values.size())
        return false;

    for (size_t i = 0; i < other.m_values.size(); ++i)
        other.m_values[i]->copyFrom (*m_values[i]);

    other.m_name = m_name;
    return true;
}

CKavelError CParamSet::writeXml (juce::String& out) const
{
    out << "<ParamSet>"
        << "<Category>" << escapeXmlText (m_category) << "</Category>"
        << "<Name>" << escapeXmlText (m_name) << "</Name>"
        << "<ProcessorName>" << escapeXmlText (m_processorName) << "</ProcessorName>";

    for (auto& value : m_values)
    {
        out << "<ParamValue>";
        value->writeXml (out);
        out << "</ParamValue>";
    }

    out << "</ParamSet>";
    return {};
}

CKavelError CParamSet::readXml (const juce::String& text)
{
    CKavelError result;
    const auto document = parseWholeXmlDocument (text);

    if (document == nullptr)
    {
        result.setCode (CKavelError::kBadParamXml);
        return result;
    }

    // The whole document is read into new objects first; the live set changes
    // only once every part has been read, because processors address their
    // values by position and must never be left with an empty or half-read set.
    auto name = m_name;
    auto category = m_category;
    auto processorName = m_processorName;

    if (auto* element = findChildIgnoringCase (*document, "Name"))
        name = element->getAllSubText();

    if (auto* element = findChildIgnoringCase (*document, "Category"))
        category = element->getAllSubText();

    auto* processorElement = findChildIgnoringCase (*document, "ProcessorName");

    // A set without a processor name, or a text without that element, takes the root tag as the
    // name. For text from writeXml that is "ParamSet", and a set so named refuses a text whose
    // processor name is "EQ Presets". In the remaining cases the set keeps its own name.
    if (m_processorName.isEmpty() || processorElement == nullptr)
        processorName = document->getTagName();
    else if (processorElement->getAllSubText() == "EQ Presets" && m_processorName == "ParamSet")
    {
        result.setCode (CKavelError::kBadParamXml);
        return result;
    }

    std::vector<const juce::XmlElement*> elements;

    for (auto* child : document->getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("ParamValue"))
            elements.push_back (child);

    // An empty set takes as many values as the text has; a filled one reads by position if the
    // counts match. With 10 values and 9 elements nothing is staged and the values stay, while the
    // names are still taken over and the call succeeds.
    const bool fillEmptySet = m_values.empty();
    const bool readByPosition = ! fillEmptySet && elements.size() == m_values.size();
    std::vector<std::unique_ptr<CParamValue>> staged;

    if (fillEmptySet || readByPosition)
    {
        for (size_t i = 0; i < elements.size(); ++i)
        {
            auto value = std::make_unique<CParamValue>();

            // The staged value starts as a copy of the live one, so a field that the element
            // leaves out keeps its present setting, and the range, which the text does not carry,
            // survives the copy back.
            if (readByPosition)
                value->copyFrom (*m_values[i]);
            else
                value->setId ((int) i); // an element without "Id" keeps its position

            const auto valueResult = value->readXml (*elements[i]);

            if (valueResult.code != CKavelError::kSuccess)
                return valueResult;

            staged.push_back (std::move (value));
        }
    }

    m_name = name;
    m_category = category;
    m_processorName = processorName;

    if (readByPosition)
    {
        for (size_t i = 0; i < staged.size(); ++i)
            m_values[i]->copyFrom (*staged[i]);
    }
    else if (fillEmptySet)
    {
        for (auto& value : staged)
            addValue (value.release());
    }

    return result;
}

// Values can share one source, so the search goes on after the first match to refresh the other
// mirrors, but one id is reported: if ids 4 and 9 share a source and 4 stands first, 4 goes out.
// The Value passed in may be a copy of the registered one, so sources are compared rather than
// addresses.
void CParamSet::valueChanged (juce::Value& value)
{
    CParamValue* first = nullptr;

    for (auto& candidate : m_values)
    {
        if (candidate->refersToSameSourceAs (value))
        {
            if (first == nullptr)
                first = candidate.get();

            // The mirrors are refreshed before the notifications, so a callee that queries the
            // parameter gets the new value.
            candidate->refreshMirror();
        }
    }

    if (first == nullptr)
        return;

    const int id = first->getId();

    if (m_listener != nullptr)
        m_listener->parameterChanged (id, value);

    if (m_processor != nullptr)
        m_processor->parameterChanged (id, value);

    if (m_editor != nullptr)
        m_editor->parameterChanged (id, value);
}

void CParamSet::publishPendingWrites()
{
    if (! m_pendingWrites.exchange (false, std::memory_order_acquire))
        return;

    // The list is changing on the thread that builds the set: try again next tick.
    std::unique_lock<std::mutex> lock (m_structureLock, std::try_to_lock);

    // Waiting for the lock would stall the message thread. Both outer flags have been cleared by
    // now, so they must be raised again; otherwise the parked writes would sit until some later
    // write raised them.
    if (! lock.owns_lock())
    {
        markPendingWrite();
        ParamWritePublisher::notePendingWrite();
        return;
    }

    for (auto& value : m_values)
        value->publishPendingWrite();
}
