// Artwork folders and the cache's lifetime.
#include "library/OFPArtworkManager.h"

#include "app/CAppSettings.h"

OFPArtworkManager::~OFPArtworkManager()
{
    stopLoaderAndClear();
}

void OFPArtworkManager::startLoading()
{
    m_imageFolder = getArtworkFolder ("local");
    m_loading = true;
}

void OFPArtworkManager::stopLoaderAndClear()
{
    m_loading = false;
}

juce::File OFPArtworkManager::getArtworkFolder (const juce::String& source)
{
    const auto name = source == "tidal" ? "Orvane TIDAL Artwork" : "Orvane Artwork";
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Kavelworks")
                            .getChildFile (name);

    CAppSettings::getInstance()->setArtworkPath (folder.getFullPathName());

    if (! folder.isDirectory())
        folder.createDirectory();

    return folder;
}

bool OFPArtworkManager::saveArtworkIndex (const juce::String&)
{
    return true;
}

void OFPArtworkManager::clearArtworkSet (const juce::String&)
{
}
