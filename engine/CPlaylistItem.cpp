// Library item base, kind names and the library save progress.
#include "engine/CPlaylistItem.h"

#include "audio/CKavelMetadata.h"
#include "engine/CParamSet.h"

namespace
{
// Names the kinds of library items, frees an item's metadata and keeps the progress of a library
// save. A save stores its item total and sets the percent to 0, then each item written adds one
// share. Total and percent are separate atomics, so the thread that saves and the one that reads
// need no lock.
struct KindName
{
    int kind;
    const char* name;
    bool translated;
};

constexpr KindName kKindNames[] = {
    { 1, "New Tracks", false },
    { 2, "New Albums", false },
    { 3, "New Playlists", false },
    { 4, "Recommended Tracks", false },
    { 5, "Recommended Artists", false },
    { 6, "Recommended Albums", false },
    { 7, "Recommended Playlists", false },
    { 8, "Top Tracks", false },
    { 9, "Top Albums", false },
    { 10, "Top Playlists", false },
    { 11, "Genres", false },
    { 12, "Playlists", false },
    { 13, "Albums", false },
    { 14, "Tracks", false },
    { 15, "Moods", false },
    { 17, "Search", false },
    { 18, "Search Tracks", false },
    { 19, "Search Artists", false },
    { 20, "Search Albums", false },
    { 21, "Search Playlists", false },
    { 22, "Search Genres", false },
    { 23, "My Music", true },
    { 25, "My Playlists", true },
    { 26, "My Playlists", true },
    { 27, "My Artists", true },
    { 28, "My Albums", true },
    { 29, "My Tracks", true },
    { 30, "My Searches", true },
    { 34, "Now Playing", true },
    { 50, "Master Albums", false },
    { 51, "Master Playlists", false },
};
} // namespace

juce::String getCategoryName (int kind)
{
    for (const auto& entry : kKindNames)
        if (entry.kind == kind)
            return entry.translated ? juce::translate (entry.name) : juce::String (entry.name);

    return {};
}

//==============================================================================
CPlaylistItem::CPlaylistItem() = default;

// Defined here because the header only forward-declares CParamSet and CKavelMetadata, and the
// unique_ptr members need the complete types to delete them.
CPlaylistItem::~CPlaylistItem() = default;

void CPlaylistItem::clearMetadata()
{
    while (! m_metadata.empty())
        m_metadata.pop_back();
}

//==============================================================================
LibrarySaveProgress& LibrarySaveProgress::getInstance()
{
    static LibrarySaveProgress instance;
    return instance;
}

void LibrarySaveProgress::start (int itemTotal) noexcept
{
    m_itemTotal.store (itemTotal);
    m_percent.store (0.0f);
}

void LibrarySaveProgress::addWrittenItem() noexcept
{
    const int total = m_itemTotal.load();
    const float step = total > 0 ? 100.0f / (float) total : 100.0f;
    float percent = m_percent.load();

    // A failed exchange loads the current percent into `percent`, so the share is added again to
    // what another thread stored and no share is lost. With 3 items the percent goes 33.3, 66.7,
    // 100, and jmin holds it there if more items follow.
    while (! m_percent.compare_exchange_weak (percent, juce::jmin (100.0f, percent + step)))
    {
    }
}
