// The running application as the remote coordinator sees it.
#pragma once

#include "remote/coordinator/CoordinatorHost.h"

// Threads: as CoordinatorHost. Reads the application object afresh on every call,
// so it answers "none" once the application or its window has gone.
class ApplicationCoordinatorHost final : public CoordinatorHost
{
public:
    GraphDocumentComponent* getGraphDocument() override;
    OFPPlaylistManager* getPlaylistManager() override;
    CDeviceManager* getDeviceManager() override;
    juce::AudioDeviceManager* getAudioDeviceManager() override;
    bool isStartupComplete() override;
    bool isLibraryLoaded() override;
    bool isLibrarySkipped() override;
    bool isQuitInProgress() override;
    bool invokeCommand (int commandId) override;
};
