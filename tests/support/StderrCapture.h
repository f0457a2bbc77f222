// Captures what the code under test writes to the standard error stream, for
// tests of the program's diagnostic lines.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

class StderrCapture
{
public:
    explicit StderrCapture (const juce::File& file) : m_file (file)
    {
        std::fflush (stderr);
        m_saved = ::dup (2);
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2 (fd, 2);
        ::close (fd);
    }

    ~StderrCapture() { finish(); }

    StderrCapture (const StderrCapture&) = delete;
    StderrCapture& operator= (const StderrCapture&) = delete;

    // Restores the stream and returns what was written.
    juce::String finish()
    {
        if (m_saved >= 0)
        {
            std::fflush (stderr);
            ::dup2 (m_saved, 2);
            ::close (m_saved);
            m_saved = -1;
        }

        return m_file.loadFileAsString();
    }

private:
    juce::File m_file;
    int m_saved = -1;
};
