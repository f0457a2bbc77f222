// The report of the last local folder scan: the heartbeat's counts of the files
// it met and could not add, and the whole report that the scan progress gives.
#pragma once

#include <juce_core/juce_core.h>

class OFPPlaylistManager;
class SortedJsonObject;

// Any thread. Adds "localScanFilesFound" and "localScanFilesRejected" once a
// local scan has run in this run of the program.
void addLocalScanCounts (OFPPlaylistManager& library, SortedJsonObject& heartbeat);

// Any thread. Adds "libraryFolderMissing": true when the library folder the
// user chose cannot be found (its drive is not connected), false otherwise.
void addLibraryFolderState (SortedJsonObject& heartbeat);

// Any thread. {"folder", "scanning", "filesFound", "added", "alreadyInLibrary",
// "notAdded": [{"file", "reason"}...], "interrupted"} of the last local scan, or
// a void var before the first. "added" counts the tracks new to the library;
// "interrupted" says that a quit cut a scan of "folder" short and no scan of it
// has ended whole since (then, before any scan of this run, the counts are 0).
juce::var localScanReport (const OFPPlaylistManager& library);
// Any thread. The same for the last iTunes import; its "folder" is the library
// file it read.
juce::var iTunesImportReport (const OFPPlaylistManager& library);
