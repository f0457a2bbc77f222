// The heartbeat's report of the last local folder scan: how many music files it
// found and how many it could not add.
#pragma once

class OFPPlaylistManager;
class SortedJsonObject;

// Any thread. Adds "localScanFilesFound" and "localScanFilesRejected" once a
// local scan has run in this run of the program.
void addLocalScanCounts (OFPPlaylistManager& library, SortedJsonObject& heartbeat);
