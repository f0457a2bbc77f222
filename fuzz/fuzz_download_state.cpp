// Fuzz target: the download list "DownloadManager.xml" as the download manager
// reads it when the user "fuzz" signs in: the file's text, its jobs and items,
// their states and the files they name.
#include "fuzz/FuzzSupport.h"
#include "services/downloads/CDownloadManager.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseOnce();
    static const juce::TemporaryFile folder;
    // A file of another version is put aside beside it: start clean each time.
    folder.getFile().deleteRecursively();
    const auto stateFile = folder.getFile().getChildFile ("DownloadManager.xml");
    stateFile.getParentDirectory().createDirectory();
    if (! stateFile.replaceWithData (data, size))
        abort();

    CDownloadManager manager (stateFile);
    manager.initDownloadFolder (folder.getFile().getChildFile ("Music").getFullPathName());
    manager.setUser ("fuzz");

    // Whatever loaded must describe itself and save again.
    const juce::ScopedLock sl (manager.getListLock());
    for (auto& job : manager.getInstances())
    {
        job->isCompleteOnDisk();
        for (auto& item : job->getItems())
            job->getLocalFileName (*item);
    }
    manager.saveState();
    return 0;
}
