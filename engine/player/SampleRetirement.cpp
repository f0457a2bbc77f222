// Deferred freeing of buffers and queue orders the audio thread may be reading.
#include "engine/player/SampleRetirement.h"

// Keeps retired objects in a list until no hazard slot names them. The audio thread publishes a
// pointer in a slot, and reclaim drops the list entries that no slot matches. The owner must
// replace its own pointer before retiring the object, or the audio thread could pick it up after
// the check.
SampleRetirement::SampleRetirement()
{
    for (auto& hazard : m_hazards)
        hazard.store (nullptr);
}

SampleRetirement::~SampleRetirement()
{
    clear();
}

void SampleRetirement::releaseAll() noexcept
{
    for (auto& hazard : m_hazards)
        hazard.store (nullptr);
}

bool SampleRetirement::isInUse (const void* object) const noexcept
{
    for (const auto& hazard : m_hazards)
        if (hazard.load() == object)
            return true;
    return false;
}

void SampleRetirement::retire (juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> object)
{
    if (object == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (m_lock);
    m_retired.push_back (std::move (object));
}

void SampleRetirement::reclaim()
{
    std::vector<juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject>> toFree;
    // Adding zero pairs with protect: either this thread sees the mark, or protect's second load
    // sees the replaced pointer.
    m_sync.fetch_add (0, std::memory_order_acq_rel);
    {
        const std::lock_guard<std::mutex> lock (m_lock);

        for (auto it = m_retired.begin(); it != m_retired.end();)
        {
            if (isInUse (it->get()))
                ++it;
            else
            {
                toFree.push_back (std::move (*it));
                it = m_retired.erase (it);
            }
        }
    }
    // Freed here, outside the lock, on this (never the audio) thread.
}

void SampleRetirement::clear()
{
    releaseAll();
    // Declared before the lock, so it is destroyed after the unlock.
    std::vector<juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject>> toFree;
    const std::lock_guard<std::mutex> lock (m_lock);
    toFree.swap (m_retired);
}
