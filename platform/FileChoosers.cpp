// File and folder choosers through the framework's chooser, or through the
// chooserHandler that tests and headless runs install.
#include "platform/FileChoosers.h"

#include "platform/Prompts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
FileChoosers::Handler& chooserHandler()
{
    static FileChoosers::Handler instance;
    return instance;
}

// The choosers on the screen: each until its answer has been given, or until the
// program closes them as it quits.
std::vector<std::shared_ptr<juce::FileChooser>>& openChoosers()
{
    static std::vector<std::shared_ptr<juce::FileChooser>> open;
    return open;
}

int flagsFor (FileChoosers::Pick pick)
{
    switch (pick)
    {
        case FileChoosers::Pick::folder: return juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
        case FileChoosers::Pick::file: return juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        case FileChoosers::Pick::fileOrFolder:
            return juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                 | juce::FileBrowserComponent::canSelectDirectories;
        case FileChoosers::Pick::save:
        case FileChoosers::Pick::confirmOverwrite:
            return juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                 | juce::FileBrowserComponent::warnAboutOverwriting;
    }

    return juce::FileBrowserComponent::openMode;
}
} // namespace

void FileChoosers::setHandler (Handler newHandler)
{
    chooserHandler() = std::move (newHandler);
}

namespace
{
// The answer of the chooserHandler or of ORVANE_CHOOSER_ANSWER; false when neither is set.
bool answerWithoutChooser (const FileChoosers::Request& request, juce::String& chosen)
{
    if (chooserHandler())
    {
        chosen = chooserHandler() (request);
        return true;
    }

    if (const auto* preset = std::getenv ("ORVANE_CHOOSER_ANSWER"); preset != nullptr)
    {
        chosen = juce::String::fromUTF8 (preset);
        std::fprintf (stderr, "Orvane: chooser \"%s\" answered \"%s\"\n", request.title.toRawUTF8(), chosen.toRawUTF8());
        return true;
    }

    return false;
}
} // namespace

void FileChoosers::show (const Request& request, Answer answer)
{
    if (juce::String chosen; answerWithoutChooser (request, chosen))
    {
        if (request.pick == Pick::save && chosen.isNotEmpty() && juce::File::isAbsolutePath (chosen)
            && juce::File (chosen).existsAsFile())
        {
            Request question;
            question.title = juce::File (chosen).getFileName() + " already exists. Do you want to replace it?";
            question.initialLocation = juce::File (chosen);
            question.pick = Pick::confirmOverwrite;
            juce::String confirmed;
            answerWithoutChooser (question, confirmed);

            if (confirmed.isEmpty())
                chosen.clear();
        }

        answer (chosen);
        return;
    }

    auto chooser = std::make_shared<juce::FileChooser> (request.title, request.initialLocation,
                                                        request.filePattern.isEmpty() ? juce::String ("*") : request.filePattern);
    openChoosers().push_back (chooser);
    const std::weak_ptr<juce::FileChooser> shown (chooser);

    chooser->launchAsync (flagsFor (request.pick), [shown, answer] (const juce::FileChooser& closed) {
        // The program's windows are painted again wherever the chooser lay: some
        // displays otherwise keep its picture there until the next click.
        Prompts::repaintWindowsUnder (juce::Desktop::getInstance().getDisplays().getTotalBounds (false));
        answer (closed.getResult() == juce::File() ? juce::String() : closed.getResult().getFullPathName());
        // Released by a later message: not from inside its own callback.
        juce::MessageManager::callAsync ([shown] {
            auto& open = openChoosers();
            open.erase (std::remove_if (open.begin(), open.end(), [&] (const auto& chooser) {
                return ! chooser.owner_before (shown) && ! shown.owner_before (chooser);
            }), open.end());
        });
    });
}

void FileChoosers::closeAll()
{
    // A chooser that went with the framework's own end of the windows would be
    // freed twice (the program ended with "free(): invalid pointer").
    auto closing = std::move (openChoosers());
    openChoosers().clear();
    closing.clear();
}
