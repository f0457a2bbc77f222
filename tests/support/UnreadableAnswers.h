// Answers a streaming service may give that are not its JSON, each with status
// 200: a JSON text cut short, a web page, nothing at all, and ten megabytes of
// padding. The fakes answer a sign-in with them when told to.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace UnreadableAnswers
{
struct Answer
{
    const char* kind;        // "cut", "html", "empty", "huge"
    juce::String contentType;
    juce::String body;
};

inline std::vector<Answer> all()
{
    juce::String padding;
    padding.preallocateBytes (10 * 1024 * 1024 + 64);
    padding << "{\"padding\": \"" << juce::String::repeatedString ("x", 10 * 1024 * 1024) << "\"}";

    return {
        { "cut", "application/json", "{\"Response\": {\"tokenValue\": \"tok-19\", \"userId\": 1234, \"sessionId\": \"5a1" },
        { "html", "text/html", "<!DOCTYPE html><html><head><title>Service maintenance</title></head>"
                               "<body><h1>We will be back shortly</h1></body></html>" },
        { "empty", "application/json", {} },
        { "huge", "application/json", padding },
    };
}

// The answer of that kind; false for a kind not listed.
inline bool find (const juce::String& kind, Answer& answer)
{
    for (auto& candidate : all())
        if (kind == candidate.kind)
        {
            answer = candidate;
            return true;
        }
    return false;
}
} // namespace UnreadableAnswers
