// Track elements read ahead on several threads.
#include "engine/PreparedTracks.h"

#include "engine/CTrackList.h"

#include <atomic>
#include <sched.h>
#include <thread>

// Spreads the reading of a library's tracks and lists over threads, and defers the writing of
// track texts. forEachInParallel deals out index ranges; prepare uses it to fill one entry per
// track element, and prepareLists, which must follow, builds lists that look those entries up
// through find. takeList then hands each list to the tree's builder. For writing,
// appendTrackElement notes in PreparedTrackTexts where each track belongs, and appendPart later
// yields the stretches and track texts in order.
bool forEachInParallel (size_t count, int numThreads, const std::function<void (size_t, int)>& each,
                        const std::function<bool()>& shouldStop, size_t batch)
{
    std::atomic<size_t> next { 0 };
    std::atomic<bool> stopped { false };
    // A batch of 0 would never advance `next`, and the workers would loop for ever.
    batch = std::max<size_t> (1, batch);

    const auto work = [&] (int worker) {
        for (;;)
        {
            if (stopped.load() || (shouldStop && shouldStop()))
            {
                // Passes the stop on to the other workers, which see it before their next batch; a
                // batch already begun runs to its end.
                stopped = true;
                return;
            }

            // Each fetch_add claims a range no other worker gets. With 600 calls in batches of 256
            // the ranges start at 0, 256 and 512, the last ending at 599; the next claim, 768,
            // ends its worker.
            const auto start = next.fetch_add (batch);

            if (start >= count)
                return;

            for (auto i = start; i < std::min (count, start + batch); ++i)
                each (i, worker);
        }
    };

    // Caps the total at 16 threads with the caller. Worker numbers stay below max (1, numThreads),
    // which is what lets callers index per-worker storage by them.
    const auto helpers = (size_t) juce::jlimit (0, 15, numThreads - 1);
    std::vector<std::thread> threads;

    // Starts no helper without a batch for it: 600 calls in batches of 256 need only 2 helpers
    // beside the caller.
    for (size_t t = 1; t <= helpers && t * batch < count; ++t)
        threads.emplace_back (work, (int) t);

    work (0);

    for (auto& thread : threads)
        thread.join();

    return ! stopped.load();
}

int libraryReadThreads()
{
    cpu_set_t cpus;
    CPU_ZERO (&cpus);

    // The affinity mask counts only the cores this process may use, which can be fewer than the
    // machine has.
    if (sched_getaffinity (0, sizeof (cpus), &cpus) == 0 && CPU_COUNT (&cpus) > 0)
        return CPU_COUNT (&cpus);

    // hardware_concurrency may answer 0 when the count is unknown, hence the floor of 1.
    return (int) std::max (1u, std::thread::hardware_concurrency());
}

PreparedTracks::PreparedTracks() = default;
PreparedTracks::~PreparedTracks() = default;

bool PreparedTracks::prepare (const std::vector<pugi::xml_node>& elements, const std::vector<size_t>& sameAs, int numThreads,
                              const std::function<bool()>& shouldStop)
{
    m_entries.clear();
    m_index.clear();
    // Sized before the workers start, so each writes its own slot without a lock and no slot
    // moves.
    m_entries.resize (elements.size());

    // Follows `sameAs` only to an index that is in range and names itself. With {0, 0, 1}, element
    // 1 copies 0, but element 2 is read itself because element 1 names another.
    const auto firstOfSame = [&sameAs] (size_t i) {
        return i < sameAs.size() && sameAs[i] < sameAs.size() && sameAs[sameAs[i]] == sameAs[i] ? sameAs[i] : i;
    };

    m_shared.clear();
    m_shared.resize ((size_t) juce::jmax (1, numThreads));

    const auto read = [&] (size_t i, int worker) {
        // Duplicates wait for the copying pass, when the entry they copy is sure to be complete.
        if (firstOfSame (i) != i)
            return;

        const TrackXmlText::IndexedElement element (contentOf (elements[i]), &m_shared[(size_t) worker]);
        auto& entry = m_entries[i];
        entry.file = TrackXmlText::readText (element, "File", entry.path);

        if (entry.path.isEmpty())
            return;

        entry.stored = TrackXmlText::lookUpStoredPath (entry.path);

        if (entry.stored == TrackXmlText::StoredPath::folder)
            return;

        entry.track = new CTrack();
        entry.read = entry.track->readXml (element, entry.stored);
    };

    // Every field of the track, the folder and the equaliser preset among them.
    const auto copy = [&] (size_t i, int) {
        const auto from = firstOfSame (i);

        if (from == i)
            return;

        const auto& first = m_entries[from];
        auto& entry = m_entries[i];
        entry.file = first.file;
        entry.path = first.path;
        entry.stored = first.stored;
        entry.read = first.read;

        if (first.track != nullptr)
            entry.track = CTrack::createFullCopy (first.track.get());
    };

    // The index of the elements is made on a thread of its own meanwhile.
    std::thread indexer ([this, &elements] {
        // Touches only m_index, which the reading and copying workers leave alone, so no lock is
        // needed.
        m_index.reserve (elements.size());

        for (size_t i = 0; i < elements.size(); ++i)
            m_index.emplace (elements[i].internal_object(), i);
    });

    // The first pass joins its workers before the second begins, so copies see finished entries.
    const auto prepared = forEachInParallel (elements.size(), numThreads, read, shouldStop)
                          && forEachInParallel (elements.size(), numThreads, copy, shouldStop);
    // Must come before either return: the thread writes m_index, and destroying a thread not yet
    // joined ends the program.
    indexer.join();

    if (! prepared)
    {
        m_entries.clear();
        m_index.clear();
        return false;
    }

    return true;
}

void PreparedTrackTexts::appendContent (std::string& out, const CTrack& track)
{
    // Offsets never decrease as long as `out` only grows; appendPart relies on that. The track is
    // held by pointer and must live until its part is made.
    m_placed.emplace_back (out.size(), &track);
}

void PreparedTrackTexts::appendPart (const std::string& out, size_t part, std::string& to) const
{
    // With tracks placed at 10 and 25 in 40 bytes, parts 0, 2 and 4 are bytes 0-9, 10-24 and
    // 25-39, and parts 1 and 3 are the two tracks.
    const auto k = part / 2;

    if (part % 2 == 1)
    {
        m_placed[k].second->appendXml (to);
        return;
    }

    const auto from = k == 0 ? 0 : m_placed[k - 1].first;
    const auto end = k < m_placed.size() ? m_placed[k].first : out.size();
    to.append (out, from, end - from);
}

size_t PreparedTrackTexts::estimatedSizeOf (const std::string& out, size_t part) const noexcept
{
    // A library's track takes some 1,500 bytes.
    if (part % 2 == 1)
        return 1536;

    const auto k = part / 2;
    return (k < m_placed.size() ? m_placed[k].first : out.size()) - (k == 0 ? 0 : m_placed[k - 1].first);
}

void appendTrackElement (std::string& out, const CTrack& track, PreparedTrackTexts* texts)
{
    // The tags go into `out` either way, so a noted place falls between them.
    out += "<KavelTrack>";

    if (texts != nullptr)
        texts->appendContent (out, track);
    else
        track.appendXml (out);

    out += "</KavelTrack>";
}

const PreparedTracks::Entry* PreparedTracks::find (pugi::xml_node element) const
{
    // Keyed by the node's address in the parsed document, so a copied handle to the same node
    // still finds its entry, while an equal node elsewhere does not.
    const auto found = m_index.find (element.internal_object());
    return found != m_index.end() ? &m_entries[found->second] : nullptr;
}

bool PreparedTracks::prepareLists (const std::vector<pugi::xml_node>& lists, int numThreads, const std::function<bool()>& shouldStop)
{
    m_lists.clear();
    m_listIndex.clear();
    m_lists.resize (lists.size());
    // Resized without clearing, so texts the remaining workers gathered in prepare are shared with
    // the lists.
    m_shared.resize ((size_t) juce::jmax (1, numThreads));

    const auto read = [&] (size_t i, int worker) {
        const TrackXmlText::IndexedElement element (lists[i], &m_shared[(size_t) worker], this);
        auto& entry = m_lists[i];
        entry.list = std::make_unique<CTrackList>();
        entry.read = entry.list->readXml (element, -1, nullptr);
    };

    if (! forEachInParallel (lists.size(), numThreads, read, shouldStop, 1))
    {
        m_lists.clear();
        return false;
    }

    // Filled only after success; a stopped run leaves the index empty, so takeList finds nothing.
    m_listIndex.reserve (lists.size());

    for (size_t i = 0; i < lists.size(); ++i)
        m_listIndex.emplace (lists[i].internal_object(), i);

    return true;
}

std::unique_ptr<CTrackList> PreparedTracks::takeList (pugi::xml_node element, bool& read) const
{
    const auto found = m_listIndex.find (element.internal_object());

    if (found == m_listIndex.end())
        return nullptr;

    auto& entry = m_lists[found->second];
    read = entry.read;
    // Moving the list out leaves null in the entry, which is what a second call returns.
    return std::move (entry.list);
}
