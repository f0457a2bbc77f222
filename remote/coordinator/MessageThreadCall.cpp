// The bounded hand-over to the message thread.
#include "remote/coordinator/MessageThreadCall.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace
{
struct HandOver
{
    std::function<void()> work;
    juce::WaitableEvent done;
    std::atomic<bool> abandoned { false };
};
} // namespace

bool callOnMessageThreadAndWait (std::function<void()> work, int timeoutMs, const std::atomic<bool>* giveUp)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr)
        return false;

    if (messageManager->isThisTheMessageThread())
    {
        work();
        return true;
    }

    auto handOver = std::make_shared<HandOver>();
    handOver->work = std::move (work);

    const auto posted = juce::MessageManager::callAsync ([handOver]
                                                         {
                                                             if (! handOver->abandoned.load())
                                                                 handOver->work();

                                                             handOver->done.signal();
                                                         });

    if (! posted)
        return false;

    constexpr int sliceMs = 20;

    for (int waited = 0; waited < timeoutMs; waited += sliceMs)
    {
        if (handOver->done.wait (sliceMs))
            return true;

        if (giveUp != nullptr && giveUp->load())
            break;
    }

    // Not started in time: it must not run once the caller has moved on. Work that
    // has started is left to finish.
    handOver->abandoned = true;
    return handOver->done.wait (0);
}
