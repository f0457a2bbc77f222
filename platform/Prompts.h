// The program's message boxes (warnings and questions at start-up and quit),
// behind one call per box kind so that tests and headless runs can answer them.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>

// Message thread only. Boxes are synchronous: each call returns the answer.
namespace Prompts
{
enum class Answer
{
    yes, // also OK
    no,
    cancel
};

enum class Buttons
{
    ok,
    okCancel,
    yesNoCancel
};

enum class Icon
{
    warning,
    information,
    question
};

struct Request
{
    Icon icon;
    Buttons buttons;
    juce::String title;
    juce::String text;
};

// Answers every box in place of the native one; an empty handler restores the
// default. Without a handler, the environment variable ORVANE_PROMPT_ANSWER
// ("yes", "no" or "cancel"; "ok" is "yes") answers every box and writes it to
// the standard error stream, for runs without anyone at the screen; otherwise the
// native box is shown. An OK/Cancel box takes "no" as Cancel (as the README says);
// an OK box is answered OK.
using Handler = std::function<Answer (const Request&)>;
void setHandler (Handler handler);

// One OK button.
void showWarning (const juce::String& title, const juce::String& text);
void showInformation (const juce::String& title, const juce::String& text);

// True for OK.
bool askOkCancel (const juce::String& title, const juce::String& text);

Answer askYesNoCancel (const juce::String& title, const juce::String& text);

// Paints again what the program's windows show within the area of the screen
// (where a box or chooser that closed lay).
void repaintWindowsUnder (juce::Rectangle<int> screenArea);

// The answer a headless run gives to a box with these buttons, from the text of
// ORVANE_PROMPT_ANSWER; false when the text names no answer.
bool parseHeadlessAnswer (const juce::String& text, Buttons buttons, Answer& answer);
} // namespace Prompts
