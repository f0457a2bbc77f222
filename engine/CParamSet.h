// Observable parameters of processors, track lists and library objects, and
// their "ParamSet" XML text (processor state, plug-in state, equaliser presets).
#pragma once

#include "app/CKavelError.h"
#include "engine/ParamDefinition.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CKavelProcessor;
class CKavelProcessorEditor;
class CParamSet;

// One parameter: a juce::Value with an id, names and a range. The framework's
// Value class is final, so the parameter holds its value and converts to a
// juce::Value reference wherever one is expected (binding a control, listening).
//
// Threads: structural calls on the message thread. Values may be written from
// any thread: a write off the message thread goes into an atomic mirror that
// readers of this object see at once, and the owning set's publisher copies it
// into the juce::Value on the message thread (within about 10 ms, while the
// message loop runs), where listeners hear of it. The audio thread reads through
// getValueFromAnyThread only.
class CParamValue
{
public:
    CParamValue();
    CParamValue (int id, const juce::String& nameLong, const juce::String& nameShort);
    CParamValue (int id, const juce::String& nameLong, const juce::String& nameShort,
                 double minimum, double maximum, double defaultValue);
    virtual ~CParamValue();

    juce::Value& getValueObject() noexcept { return m_value; }
    const juce::Value& getValueObject() const noexcept { return m_value; }
    operator juce::Value&() noexcept { return m_value; }
    operator const juce::Value&() const noexcept { return m_value; }
    bool refersToSameSourceAs (const juce::Value& other) const { return m_value.refersToSameSourceAs (other); }
    void addListener (juce::Value::Listener* listener) { m_value.addListener (listener); }
    void removeListener (juce::Value::Listener* listener) { m_value.removeListener (listener); }

    int getId() const noexcept { return m_id; }
    CKavelError setId (int id);
    juce::String getNameLong() const { return m_nameLong; }
    CKavelError setNameLong (const juce::String& name);
    juce::String getNameShort() const { return m_nameShort; }
    CKavelError setNameShort (const juce::String& name);
    double getMinimum() const noexcept { return m_minimum; }
    double getMaximum() const noexcept { return m_maximum; }
    double getDefault() const noexcept { return m_default; }

    // Any thread. On the message thread (or with no message loop at all) the
    // juce::Value is written directly; elsewhere the write is deferred.
    void setValue (const juce::var& newValue);
    CParamValue& operator= (const juce::var& newValue);

    // The current value including a write of another thread that is not yet
    // published. Message thread, or the thread that builds the set.
    juce::var getValue() const;
    juce::String toString() const { return getValue().toString(); }

    // Any thread, lock-free for int, int64, bool and double values; a text value
    // is copied under a short spin lock.
    juce::var getValueFromAnyThread() const;

    // Copies id, names, current value (kind kept), then the range and default.
    void copyFrom (const CParamValue& other);

    // Appends the element body: Id, NameLong, NameShort, Value, Type.
    CKavelError writeXml (juce::String& out) const;
    // Reads one "ParamValue" element; 0, or 3 for unreadable text or a missing
    // or unknown Type.
    CKavelError readXml (const juce::String& text);
    CKavelError readXml (const juce::XmlElement& element);

private:
    friend class CParamSet;

    // A var that one thread stores and others load without waiting: numbers
    // lock-free, other kinds (text) under a short spin lock.
    class AtomicVar
    {
    public:
        void store (const juce::var& v);
        juce::var load() const;

    private:
        enum Kind : juce::uint8
        {
            kVoid,
            kInt,
            kInt64,
            kBool,
            kDouble,
            kOther
        };

        std::atomic<juce::uint8> m_kind { kVoid };
        std::atomic<juce::int64> m_bits { 0 };
        mutable juce::SpinLock m_otherLock;
        juce::var m_other;
    };

    // Message thread: writes a pending value of another thread into the juce::Value.
    void publishPendingWrite();
    // Message thread: follows a write made through another juce::Value of the source.
    void refreshMirror();

    juce::Value m_value;
    int m_id = 0;
    juce::String m_nameLong, m_nameShort;
    double m_minimum = 0.0, m_maximum = 0.0, m_default = 0.0;

    // What readers off the message thread see; follows every write.
    AtomicVar m_mirror;
    // The latest write of another thread, until the message thread publishes it.
    AtomicVar m_pending;
    std::atomic<bool> m_pendingWrite { false };
    CParamSet* m_owner = nullptr;

    JUCE_DECLARE_NON_COPYABLE (CParamValue)
};

// Owner of a parameter set that is not a processor (track lists, library lists).
class CParamSetListener
{
public:
    virtual ~CParamSetListener() = default;
    virtual void parameterChanged (int id, juce::Value& value) = 0;
};

// An ordered list of owned parameters; a change of any value notifies, on the
// message thread and in this order, the listener, the processor and the editor.
//
// Threads: built, read from XML and destroyed on the message thread (or on a
// worker that builds it before anyone else sees it); values may be written from
// any thread (see CParamValue).
class CParamSet : public juce::Value::Listener
{
public:
    explicit CParamSet (CKavelProcessor* processor = nullptr);
    explicit CParamSet (CParamSetListener* listener);
    ~CParamSet() override;

    juce::String getName() const { return m_name; }
    void setName (const juce::String& name) { m_name = name; }
    juce::String getProcessorName() const { return m_processorName; }
    void setProcessorName (const juce::String& name) { m_processorName = name; }
    juce::String getCategory() const { return m_category; }
    void setCategory (const juce::String& category) { m_category = category; }

    // Takes ownership.
    void addValue (CParamValue* value);
    int getNumValues() const noexcept { return (int) m_values.size(); }
    CParamValue* getParamValue (unsigned int index) const noexcept;

    CKavelError setValue (unsigned int index, const juce::var* value);
    CKavelError addValueListener (unsigned int index, juce::Value::Listener* listener);
    // Code 4 (nothing removed) for an index out of range or a null listener.
    CKavelError removeValueListener (unsigned int index, juce::Value::Listener* listener);
    // Makes `value` share the parameter's source, so a control bound to it edits
    // the parameter.
    CKavelError referToValue (unsigned int index, juce::Value& value);
    virtual CKavelError listenToValues();
    void removeAllValues();

    // Whether table rows carry their range into the values (the equaliser and the
    // room-correction and headphone sets do; the others start at range 0).
    enum class TableRange
    {
        without,
        with
    };

    // Appends one value per row, holding the row's default var with its kind.
    void addValuesFromTable (const ParamDefinition* rows, size_t numRows, TableRange range);
    template <size_t N>
    void addValuesFromTable (const std::array<ParamDefinition, N>& rows, TableRange range)
    {
        addValuesFromTable (rows.data(), N, range);
    }

    void setEditor (CKavelProcessorEditor* editor) noexcept { m_editor = editor; }
    CKavelProcessorEditor* getEditor() const noexcept { return m_editor; }
    CKavelProcessor* getProcessor() const noexcept { return m_processor; }
    CParamSetListener* getListener() const noexcept { return m_listener; }

    // Values of `other` into this set, position by position; false (and no value
    // copied) when this set has fewer values. Names and category follow in any case.
    bool copyFrom (const CParamSet& other);
    // This set's values into `other`; false when `other` has more values.
    bool copyValuesTo (CParamSet& other) const;

    // Appends the "ParamSet" text; text fields are escaped.
    CKavelError writeXml (juce::String& out) const;
    // Reads a "ParamSet" document. The document is read whole before anything
    // changes, so a failed read leaves the set as it was.
    CKavelError readXml (const juce::String& text);

    void valueChanged (juce::Value& value) override;

private:
    friend class CParamValue;
    friend class ParamWritePublisher;

    void markPendingWrite() noexcept { m_pendingWrites.store (true, std::memory_order_release); }
    // Message thread: copies values written by other threads into their juce::Values.
    void publishPendingWrites();

    juce::String m_name, m_processorName, m_category;
    std::vector<std::unique_ptr<CParamValue>> m_values;
    CKavelProcessor* m_processor = nullptr;
    CKavelProcessorEditor* m_editor = nullptr;
    CParamSetListener* m_listener = nullptr;

    std::atomic<bool> m_pendingWrites { false };
    // Set when a running publisher serves this set; without one, values are
    // written directly whatever the thread.
    bool m_publisherAttached = false;
    // Keeps the publisher away from the list while it changes.
    std::mutex m_structureLock;

    JUCE_DECLARE_NON_COPYABLE (CParamSet)
};
