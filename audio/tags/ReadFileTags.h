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
