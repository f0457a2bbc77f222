// Lists and collections leave the library on whichever thread edits it (a REST
// request, a service reload), but the file player follows the list it was given
// on the message thread, through a weak reference read under the message
// manager's lock, and a list's parameters are message-thread values. So what
// leaves the tree is deleted on the message thread: at once when this is the
// message thread or there is none, otherwise by a message that holds it.
#pragma once

#include <juce_events/juce_events.h>

#include <memory>

template <typename Item>
void deleteOnMessageThread (std::unique_ptr<Item> item)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (item == nullptr || messageManager == nullptr || messageManager->isThisTheMessageThread())
        return;

    // The message holds the only reference, so the item goes with the message:
    // after it is delivered, or when the loop is shut down undelivered.
    juce::MessageManager::callAsync ([held = std::shared_ptr<Item> (std::move (item))] {});
}
