// JSON objects whose members are written sorted by key (upper-case letters before
// lower-case ones), as the web interface's status replies are.
#pragma once

#include <juce_core/juce_core.h>

#include <map>

// Any thread; one object per reply.
class SortedJsonObject
{
public:
    SortedJsonObject& set (const juce::String& key, const juce::var& value)
    {
        members[key] = value;
        return *this;
    }

    juce::var toVar() const
    {
        auto* object = new juce::DynamicObject();

        for (const auto& [key, value] : members)
            object->setProperty (key, value);

        return juce::var (object);
    }

private:
    // juce::String orders by code point, which for the ASCII keys used here is
    // the order of their UTF-16 code units.
    std::map<juce::String, juce::var> members;
};
