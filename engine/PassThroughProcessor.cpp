// Pass-through stand-ins for the chain's processors.
#include "engine/PassThroughProcessor.h"

// Builds a parameter set from a caller's table, which is kept by pointer, so the rows must outlive
// the processor.
PassThroughProcessor::PassThroughProcessor (const juce::String& name, const ParamDefinition* rows, size_t numRows,
                                            CParamSet::TableRange range)
    : m_name (name), m_rows (rows), m_numRows (numRows), m_range (range)
{
    // During construction this virtual call reaches this class's own version, which needs the
    // fields set above.
    createParameters();
}

CKavelError PassThroughProcessor::createParameters()
{
    return createParamSetFromTable (m_rows, m_numRows, m_range);
}
