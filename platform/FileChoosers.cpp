// File and folder choosers through the framework's chooser, or through the
// handler that tests and headless runs install.
#include "platform/FileChoosers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
FileChoosers::Handler& handler()
{
    static FileChoosers::Handler instance;
    return instance;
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
    }

    return juce::FileBrowserComponent::openMode;
}
} // namespace

void FileChoosers::setHandler (Handler newHandler)
{
    handler() = std::move (newHandler);
}

void FileChoosers::show (const Request& request, Answer answer)
{
    if (handler())
    {
        answer (handler() (request));
        return;
    }

    if (const auto* preset = std::getenv ("ORVANE_CHOOSER_ANSWER"); preset != nullptr)
    {
        const auto chosen = juce::String::fromUTF8 (preset);
        std::fprintf (stderr, "Orvane: chooser \"%s\" answered \"%s\"\n", request.title.toRawUTF8(), chosen.toRawUTF8());
        answer (chosen);
        return;
    }

    // The chooser lives until its answer has been given.
    auto chooser = std::make_shared<juce::FileChooser> (request.title, request.initialLocation,
                                                        request.filePattern.isEmpty() ? juce::String ("*") : request.filePattern);
    chooser->launchAsync (flagsFor (request.pick), [chooser, answer] (const juce::FileChooser& closed) mutable {
        answer (closed.getResult() == juce::File() ? juce::String() : closed.getResult().getFullPathName());
        // Released by a later message: not from inside its own callback.
        juce::MessageManager::callAsync ([keep = std::move (chooser)] {});
    });
}
