// The program's file and folder choosers, behind one call so that tests and runs
// without anyone at the screen can answer them.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Message thread only. Choosers are asynchronous: `show` returns at once and the
// answer arrives later on the message thread, exactly once.
namespace FileChoosers
{
enum class Pick
{
    folder,
    file,
    fileOrFolder,
    // A file to write; an existing file is replaced only after a yes to the
    // overwrite question.
    save,
    // The overwrite question of a save (asked of a handler only): the request's
    // initialLocation is the existing file; any non-empty answer replaces it.
    confirmOverwrite
};

struct Request
{
    juce::String title;
    juce::File initialLocation;
    juce::String filePattern; // empty: every file
    Pick pick = Pick::folder;
};

// The chosen path, or an empty text when the user cancelled.
using Answer = std::function<void (const juce::String& chosen)>;

// Answers every chooser in place of the native one; an empty handler restores the
// default. Without a handler, the environment variable ORVANE_CHOOSER_ANSWER
// answers every chooser with its value (written to the standard error stream);
// otherwise the native chooser opens. A save that names an existing file asks the
// handler (or the variable) again with Pick::confirmOverwrite.
using Handler = std::function<juce::String (const Request&)>;
void setHandler (Handler handler);

void show (const Request& request, Answer answer);

// Closes every chooser still on the screen without an answer: the quit's last
// step before the windows go.
void closeAll();
} // namespace FileChoosers
