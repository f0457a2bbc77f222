// Message boxes through the framework's alert windows, or through the promptHandler
// that tests and headless runs install.
#include "platform/Prompts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

namespace
{
// Built on first use, so a handler can be set at any point, even while other static objects are
// being constructed.
Prompts::Handler& promptHandler()
{
    static Prompts::Handler instance;
    return instance;
}

juce::MessageBoxIconType toIconType (Prompts::Icon icon)
{
    switch (icon)
    {
        case Prompts::Icon::warning: return juce::MessageBoxIconType::WarningIcon;
        case Prompts::Icon::information: return juce::MessageBoxIconType::InfoIcon;
        case Prompts::Icon::question: return juce::MessageBoxIconType::QuestionIcon;
    }

    return juce::MessageBoxIconType::NoIcon;
}

// The box as the framework builds it, run until it is answered; its result is the
// framework's (the first button 1, a second of three 2, the last 0).
int runBox (const Prompts::Request& request, const juce::StringArray& buttons)
{
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    // Indexing a StringArray past its end gives an empty string, so one or two buttons can be
    // passed the same way as three; buttons.size() tells the window how many to show. The caller
    // owns the returned window, hence the unique_ptr.
    std::unique_ptr<juce::AlertWindow> box (look.createAlertWindow (request.title, request.text, buttons[0], buttons[1],
                                                                    buttons[2], toIconType (request.icon), buttons.size(),
                                                                    nullptr));
    box->setAlwaysOnTop (true);
    // Blocks here while the message loop keeps running, so other messages are handled before the
    // answer comes back.
    const auto result = box->runModalLoop();

    // What the box covered is painted again at once: some displays otherwise
    // keep its picture over the window beneath until that window is clicked.
    const auto covered = box->getScreenBounds();
    // The bounds are read before the box is deleted, and the box is gone before the repaint, so
    // the windows beneath are drawn without it.
    box.reset();
    Prompts::repaintWindowsUnder (covered);
    return result;
}

Prompts::Answer showNativeBox (const Prompts::Request& request)
{
    switch (request.buttons)
    {
        case Prompts::Buttons::ok:
            // The result is dropped: however a box with one button is closed, the answer is yes.
            runBox (request, { TRANS ("OK") });
            return Prompts::Answer::yes;

        case Prompts::Buttons::okCancel:
            // Only the first button gives 1; Cancel gives 0, and whatever is not 1 counts as
            // cancel.
            return runBox (request, { TRANS ("OK"), TRANS ("Cancel") }) == 1 ? Prompts::Answer::yes : Prompts::Answer::cancel;

        case Prompts::Buttons::yesNoCancel:
            switch (runBox (request, { TRANS ("Yes"), TRANS ("No"), TRANS ("Cancel") }))
            {
                case 1: return Prompts::Answer::yes;
                case 2: return Prompts::Answer::no;
                default: return Prompts::Answer::cancel;
            }
    }

    // Reached only by a value outside the enum; cancel is the answer that agrees to nothing.
    return Prompts::Answer::cancel;
}

const char* answerName (Prompts::Answer answer)
{
    switch (answer)
    {
        case Prompts::Answer::yes: return "yes";
        case Prompts::Answer::no: return "no";
        case Prompts::Answer::cancel: return "cancel";
    }

    return "";
}

// Every prompt passes through here, and the first source that can answer wins: the installed
// handler, then ORVANE_PROMPT_ANSWER, then a box on the screen. A handler's answer is returned as
// it is, without checking that it fits the request's buttons.
Prompts::Answer ask (const Prompts::Request& request)
{
    if (promptHandler())
        return promptHandler() (request);

    const auto headless = juce::SystemStats::getEnvironmentVariable ("ORVANE_PROMPT_ANSWER", {});
    Prompts::Answer answer;

    // The answer has no value until the parse succeeds. A word it does not know, such as "maybe"
    // for a yes/no/cancel prompt, falls through to the native box, which waits for a user.
    if (headless.isNotEmpty() && Prompts::parseHeadlessAnswer (headless, request.buttons, answer))
    {
        std::fprintf (stderr, "Orvane: prompt \"%s\": %s -> %s\n", request.title.trim().toRawUTF8(),
                      request.text.replace ("\n", " ").toRawUTF8(), answerName (answer));
        std::fflush (stderr);
        return answer;
    }

    return showNativeBox (request);
}
} // namespace

// Takes screen coordinates. The file choosers also call it, with the bounds of all displays, to
// repaint every showing window in full.
void Prompts::repaintWindowsUnder (juce::Rectangle<int> screenArea)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->isShowing())
            if (const auto area = window->getLocalArea (nullptr, screenArea).getIntersection (window->getLocalBounds()); ! area.isEmpty())
                window->repaint (area);
}

void Prompts::setHandler (Handler newHandler)
{
    // An empty handler makes ask go on to the environment variable and the native box again. No
    // lock guards the handler, so it must not be replaced while another thread is prompting.
    promptHandler() = std::move (newHandler);
}

void Prompts::showWarning (const juce::String& title, const juce::String& text)
{
    ask ({ Icon::warning, Buttons::ok, title, text });
}

void Prompts::showInformation (const juce::String& title, const juce::String& text)
{
    ask ({ Icon::information, Buttons::ok, title, text });
}

bool Prompts::askOkCancel (const juce::String& title, const juce::String& text)
{
    // Cancel and no both come back as false, so a handler may give either to decline.
    return ask ({ Icon::information, Buttons::okCancel, title, text }) == Answer::yes;
}

Prompts::Answer Prompts::askYesNoCancel (const juce::String& title, const juce::String& text)
{
    return ask ({ Icon::question, Buttons::yesNoCancel, title, text });
}

// Case and surrounding spaces do not matter. A "no" to an OK/Cancel box becomes cancel, since that
// box has no such button, so one preset word can serve every kind of prompt. On false, answer is
// left untouched and must not be read.
bool Prompts::parseHeadlessAnswer (const juce::String& text, Buttons buttons, Answer& answer)
{
    const auto word = text.trim().toLowerCase();

    if (buttons == Buttons::ok)
        answer = Answer::yes; // a box with one button has one answer
    else if (word == "yes" || word == "ok")
        answer = Answer::yes;
    else if (word == "no")
        answer = buttons == Buttons::okCancel ? Answer::cancel : Answer::no;
    else if (word == "cancel")
        answer = Answer::cancel;
    else
        return false;

    return true;
}
