// Captures what the code under test writes to the standard error stream (or,
// given its descriptor, the standard output), for tests of the program's
// diagnostic lines.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

class StderrCapture
{
public:
    explicit StderrCapture (const juce::File& file, int stream = 2) : m_file (file), m_stream (stream)
    {
        std::fflush (nullptr);
        m_saved = ::dup (m_stream);
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2 (fd, m_stream);
        ::close (fd);
    }

    ~StderrCapture() { finish(); }

    StderrCapture (const StderrCapture&) = delete;
    StderrCapture& operator= (const StderrCapture&) = delete;

    // Runs `action` with the stream (1: standard output) captured into `file`;
    // returns what it wrote.
    static juce::String outputOf (const juce::File& file, const std::function<void()>& action, int stream = 1)
    {
        StderrCapture capture (file, stream);
        action();
        return capture.finish();
    }

    // Restores the stream and returns what was written.
    juce::String finish()
    {
        if (m_saved >= 0)
        {
            std::fflush (nullptr);
            ::dup2 (m_saved, m_stream);
            ::close (m_saved);
            m_saved = -1;
        }

        return m_file.loadFileAsString();
    }

private:
    juce::File m_file;
    int m_stream;
    int m_saved = -1;
};
