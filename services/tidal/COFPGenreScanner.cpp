// The lists of the selected Tidal genre or mood.
#include "services/tidal/COFPGenreScanner.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistCollection.h"

// Loads the lists of one selected genre or mood, choosing between the two by the nodes it was
// given. Three nodes whose second is of kind 12 mean a genre; otherwise the first node is taken as
// the moods node and its selected child is fetched. The vector is held by pointer, so the caller
// must keep it alive until run returns. A session shared by an owner thread is used as it is;
// without one, run logs in first.
COFPGenreScanner::COFPGenreScanner (std::vector<OFPPlaylistCollection*>* collections, const juce::String& uuid,
                                    juce::Thread* owner, OFPPlaylistManager* library)
    : COFPTrackScannerTidal (owner, library), m_collections (collections)
{
    m_uuid = uuid;
    m_attachArtwork = false;
}

COFPGenreScanner::~COFPGenreScanner() = default;

void COFPGenreScanner::run()
{
    // Run by the load-all thread, the operation was logged in by its owner.
    if (m_owner == nullptr || ! hasSession())
    {
        auto* settings = CAppSettings::getInstance();

        if (! login (settings->getTidalUserName(), settings->getTidalPassword()) || ! hasSession())
        {
            m_finished = true;
            m_result = false;
            return;
        }
    }

    reportProgress (true, {}, 0.0);

    // The size is tested before index 1 is read, so a shorter vector falls through to the mood
    // branch.
    if (m_collections != nullptr && m_collections->size() >= 3 && (*m_collections)[1] != nullptr
        && kindOf (*(*m_collections)[1]) == 12)
    {
        fetchSelectedGenre ((*m_collections)[0], (*m_collections)[1], (*m_collections)[2]);
    }
    else if (m_collections != nullptr && ! m_collections->empty() && (*m_collections)[0] != nullptr)
    {
        auto* moods = (*m_collections)[0];
        juce::String path, name, artwork, description;
        {
            // The mood's texts are copied under the lock, so the fetch below needs neither the
            // lock nor the child node.
            const juce::ScopedLock sl (libraryLock());
            const int index = moods->getSelectedPlaylist();

            if (index >= 0 && index < (int) moods->getChildren().size())
            {
                auto& mood = moods->getChildren()[(size_t) index];
                path = mood->m_tidalPath;
                name = mood->Name;
                artwork = mood->getArtworkUrl();
                description = mood->getDescription();
            }
        }

        // With nothing selected, or an index past the last mood, the name stays empty and no
        // request is made.
        if (name.isNotEmpty())
            m_result = fetchMoodPlaylists (path, name, artwork, description, moods);
    }

    reportProgress (false, {}, 0.0);
    m_finished = true;
    sendChangeMessage();
}
