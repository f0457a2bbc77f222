// Everything a music file says about itself (tags, technical properties and
// embedded pictures) as ordered name/value pairs for the library.
#pragma once

#include "app/CMetadataSet.h"

#include <juce_core/juce_core.h>

#include <vector>

// Appends the pairs of the file at `path` to `pairs` (never removes) and returns
// true: a file nothing can read simply yields fewer pairs. `scanFolders` are the
// folders of the running scan; a file below one of them gets a "Folder" pair
// with its path relative to that folder. Safe to call on several threads at once.
bool readFileTags (const juce::String& path,
                   std::vector<CNameValuePair*>& pairs,
                   const std::vector<juce::String>& scanFolders);

// The names of the pairs that every scanned file gets, made once and shared by
// every set: a scan of many files then allocates and frees one text fewer per
// pair, and the sets of a batch, freed together on the scan's own thread, are
// freed faster.
namespace PairNames
{
inline const juce::String url { "URL" }, time { "TIME" }, title { "Title" }, artist { "Artist" }, album { "Album" },
    year { "Year" }, comment { "Comment" }, trackNumber { "Track Number" }, folder { "Folder" }, genre { "Genre" },
    bitrate { "Bitrate" }, sampleRate { "Sample Rate" }, channels { "Channels" }, duration { "Duration" },
    bitDepth { "Bit Depth" }, fileType { "File Type" }, compilation { "Compilation" }, disk { "Disk" },
    image0 { "Image0" }, setNumber { "Set Number" };
} // namespace PairNames
