// "Add To Library...": the user picks a folder or a file, which joins the local
// library, and its folder becomes the library's location.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class OFPPlaylistManager;

// Message thread only.
namespace LibraryChooser
{
// Shows the chooser (a folder or a file, starting at the library's location)
// and adds what was chosen: a folder by a scan behind its progress window, a
// file on its own. Nothing happens on Cancel.
void chooseAndAdd (OFPPlaylistManager& library);

// Answers the chooser in place of the native one (an empty file is Cancel); an
// empty function restores the native chooser.
using Chooser = std::function<juce::File (const juce::String& title, const juce::File& initial)>;
void setChooser (Chooser chooser);
} // namespace LibraryChooser
