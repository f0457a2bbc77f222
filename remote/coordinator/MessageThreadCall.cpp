// The bounded hand-over to the message thread.
#include "remote/coordinator/MessageThreadCall.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace
{
// Who gets the work first decides: the message thread starts it, or the waiter
// gives it up; once started it runs to its end, and the waiter waits for that,
// since the work may use what the waiter handed it by reference.
enum HandOverState
{
    waiting,
    running,
    abandoned
};

struct HandOver
{
    std::function<void()> work;
    juce::WaitableEvent done;
    std::atomic<int> state { waiting };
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
                                                             auto expected = (int) waiting;

                                                             if (handOver->state.compare_exchange_strong (expected, running))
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

    // Not started in time: it must not run once the caller has moved on.
    auto expected = (int) waiting;

    if (handOver->state.compare_exchange_strong (expected, abandoned))
        return false;

    // Started meanwhile: it is short and the message thread is running it.
    handOver->done.wait (-1);
    return true;
}
