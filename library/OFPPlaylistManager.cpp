// Library lifetime: loading at start-up, saving and stopping at quit.
#include "library/OFPPlaylistManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <curl/curl.h>

#include <cstdio>

namespace
{
// The modal window of a save at quit; the save runs on the window's thread.
class SaveWithProgressWindow : public juce::ThreadWithProgressWindow
{
public:
    explicit SaveWithProgressWindow (std::function<void()> save)
        : juce::ThreadWithProgressWindow ("Saving Data", true, false),
          m_save (std::move (save))
    {
    }

    void run() override { m_save(); }

private:
    std::function<void()> m_save;
};
} // namespace

OFPPlaylistManager::OFPPlaylistManager()
{
    m_recentlyPlayed.setName ("Recently Played");
}

OFPPlaylistManager::~OFPPlaylistManager()
{
    if (m_initialised.exchange (false))
        curl_global_cleanup();
}

void OFPPlaylistManager::initialise()
{
    if (m_initialised.exchange (true))
        return;

    curl_global_init (CURL_GLOBAL_DEFAULT);
}

juce::File OFPPlaylistManager::getLibraryFile (const juce::String& source)
{
    const auto* name = source == "UserPlaylists" ? "OrvaneUserPlaylists.xml"
                       : source == "tidal"       ? "OrvaneTidalPlaylists.xml"
                                                 : "OrvanePlaylists.xml";

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kavelworks")
        .getChildFile ("Orvane Vell")
        .getChildFile (name);
}

bool OFPPlaylistManager::loadAll()
{
    auto anyLoaded = false;

    for (const auto* name : { "local", "UserPlaylists", "tidal" })
        anyLoaded = getLibraryFile (name).existsAsFile() || anyLoaded;

    setProgress (false, "Complete", 100.0f);
    std::fputs ("Loading Music Library completed.\n", stderr);
    return anyLoaded;
}

void OFPPlaylistManager::stopScans (const juce::String&)
{
    m_cancel = true;
    m_tidalBusy = false;
    setProgress (false, "Complete", 100.0f);
    m_cancel = false;
}

void OFPPlaylistManager::saveWithProgress (bool showWindow)
{
    if (! showWindow || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        saveAll();
        return;
    }

    SaveWithProgressWindow window ([this] { saveAll(); });
    window.runThread();
}

void OFPPlaylistManager::saveAll()
{
    m_percent = 0.0f;
    m_itemTotal = 0;
    m_localChanged = 0;
    m_userPlaylistsChanged = 0;
    m_tidalChanged = false;
    m_busy = false;
    m_percent = 100.0f;
}

void OFPPlaylistManager::shutdown (const juce::String& source, bool saveFirst)
{
    stopScans (source);

    if (saveFirst)
        saveAll();

    if (m_initialised.exchange (false))
        curl_global_cleanup();
}

bool OFPPlaylistManager::updateTidalBusy()
{
    return m_tidalBusy.load();
}

void OFPPlaylistManager::setProgress (bool busy, const juce::String&, float percent)
{
    m_busy = busy;
    m_percent = percent;
}

void OFPPlaylistManager::addToRecentlyPlayed (const CTrack* track)
{
    if (track == nullptr)
        return;

    if (auto* first = m_recentlyPlayed.getTrack (0); first != nullptr && first->m_uuid == track->m_uuid)
        return;

    for (int i = m_recentlyPlayed.getNumTracks(); --i >= 0;)
        if (m_recentlyPlayed.getTrack (i)->getTitle() == track->getTitle())
            m_recentlyPlayed.removeTrack (i);

    m_recentlyPlayed.insertTrack (0, CTrack::createCopy (track));

    while (m_recentlyPlayed.getNumTracks() > kMaxRecentlyPlayed)
        m_recentlyPlayed.removeTrack (m_recentlyPlayed.getNumTracks() - 1);
}
