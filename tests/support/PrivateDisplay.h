// A virtual display server of a test's own, on the first free display number:
// the program under test shows its windows there, where no other test's windows
// are, and the test can end the display at any moment.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();

    PrivateDisplay (const PrivateDisplay&) = delete;
    PrivateDisplay& operator= (const PrivateDisplay&) = delete;

    // ":N", or empty when the server did not start.
    juce::String name() const { return m_name; }

    // Whether a window of that title is mapped on the display now.
    bool showsWindowNamed (const juce::String& title) const;

    // The X window of that title that is mapped now; 0 when none is.
    unsigned long windowNamed (const juce::String& title) const;

    // Where the mapped window of that title is on the screen; empty when none is.
    juce::Rectangle<int> boundsOfWindowNamed (const juce::String& title) const;

    // What the screen shows now; a null image when the server is gone.
    juce::Image screenshot() const;

    // As a crash would: the clients' connections break without a word.
    void end();

private:
    pid_t m_pid = 0;
    juce::String m_name;
};
