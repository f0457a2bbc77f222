// Fuzz target: the live-concert service's replies as the client reads them: the
// values under "Response" (the login, the user id) and the download queue's
// file records.
#include "fuzz/FuzzSupport.h"
#include "services/lyvo/LyvoClient.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseOnce();
    const auto reply = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    for (auto* key : { "tokenValue", "uid", "userID" })
        lyvoFindResponseValue (reply, key);

    std::vector<std::unique_ptr<CDLQueueItem>> items;
    lyvoParseDownloadQueue (reply, items);
    for (auto& item : items)
        if (item == nullptr)
            abort();
    return 0;
}
