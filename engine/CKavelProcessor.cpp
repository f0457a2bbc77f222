// Parameter queries, state blobs and editor hooks shared by every processor.
#include "engine/CKavelProcessor.h"

CKavelProcessor::CKavelProcessor() = default;

CKavelProcessor::~CKavelProcessor()
{
    // The set goes first: it unlinks itself, so no notification reaches a
    // processor that is being torn down.
    m_paramSet.reset();
}

int CKavelProcessor::getNumParameters()
{
    return m_paramSet != nullptr ? m_paramSet->getNumValues() : 0;
}

const juce::String CKavelProcessor::getParameterName (int index)
{
    if (m_paramSet == nullptr || index < 0)
        return {};

    if (auto* value = m_paramSet->getParamValue ((unsigned int) index))
        return value->getNameLong();

    return {};
}

// With ids 5, 7, 5 a search for 5 gives the third value, because the loop runs on after a match.
// Null means that there is no set or no such id.
const CParamValue* CKavelProcessor::findLastValueWithId (int id) const noexcept
{
    if (m_paramSet == nullptr)
        return nullptr;

    const CParamValue* found = nullptr;

    for (int i = 0; i < m_paramSet->getNumValues(); ++i)
    {
        auto* value = m_paramSet->getParamValue ((unsigned int) i);

        if (value->getId() == id)
            found = value;
    }

    return found;
}

float CKavelProcessor::getParameter (int id)
{
    if (auto* value = findLastValueWithId (id))
        return (float) (double) value->getValueFromAnyThread();

    return 0.0f;
}

const juce::String CKavelProcessor::getParameterText (int id)
{
    if (auto* value = findLastValueWithId (id))
        return value->getValueFromAnyThread().toString();

    return {};
}

// Writes to all values with the id, while the getters read the last of them, so a shared id reads
// back what was written here. The number goes in as given, without clamping to the value's range.
void CKavelProcessor::setParameter (int id, float newValue)
{
    if (m_paramSet == nullptr)
        return;

    for (int i = 0; i < m_paramSet->getNumValues(); ++i)
    {
        auto* value = m_paramSet->getParamValue ((unsigned int) i);

        if (value->getId() == id)
            value->setValue ((double) newValue);
    }
}

CKavelError CKavelProcessor::createParamSetFromTable (const ParamDefinition* rows, size_t numRows,
                                                      CParamSet::TableRange range)
{
    m_paramSet = std::make_unique<CParamSet> (this);
    m_paramSet->setProcessorName (getName());
    m_paramSet->addValuesFromTable (rows, numRows, range);
    // Listening starts after the rows are in, since listenToValues reaches just the values present
    // at the call.
    return m_paramSet->listenToValues();
}

void CKavelProcessor::writeParamSetState (juce::MemoryBlock& destData) const
{
    if (m_paramSet == nullptr)
        return;

    juce::String text;
    m_paramSet->writeXml (text);

    // copyXmlToBinary takes an element, so the text is parsed back first. With no set or
    // unparsable text, destData keeps what it held.
    if (auto xml = juce::parseXML (text))
        copyXmlToBinary (*xml, destData);
}

CKavelError CKavelProcessor::readParamSetState (const void* data, int sizeInBytes)
{
    CKavelError result;
    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || m_paramSet == nullptr)
    {
        // A missing set gives the same code as a blob without XML.
        result.setCode (CKavelError::kBadParamXml);
        return result;
    }

    return m_paramSet->readXml (xml->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()));
}

//==============================================================================
CKavelProcessorEditor::CKavelProcessorEditor (CKavelProcessor* owner)
    : juce::AudioProcessorEditor (owner), m_owner (*owner)
{
}

CKavelProcessorEditor::~CKavelProcessorEditor()
{
    // valueChanged calls through the set's editor pointer, so it must be cleared before this
    // object goes. The processor must still exist here, as m_owner is a reference.
    detachFromParamSet();
}

void CKavelProcessorEditor::setPanelSize (int, int) {}

void CKavelProcessorEditor::parameterChanged (int, juce::Value&) {}

void CKavelProcessorEditor::attachToParamSet()
{
    if (auto* set = m_owner.getParamSet())
        set->setEditor (this);
}

void CKavelProcessorEditor::detachFromParamSet()
{
    // The set holds one editor pointer. Comparing it first keeps an editor that goes late from
    // cutting off another that has attached since.
    if (auto* set = m_owner.getParamSet(); set != nullptr && set->getEditor() == this)
        set->setEditor (nullptr);
}
