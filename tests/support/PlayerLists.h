// Starting a list on a file player in tests and benchmarks the way the play
// requests do: through the library's playTrackList on the message thread.
#pragma once

#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/OFPPlaylistManager.h"

#include <map>
#include <memory>

// Message thread: hands the list to the player and starts it at `index`. The
// player follows the list it was handed, so the list is kept until the player
// is handed another one here. The player's library link is left as it was.
inline void startPlayerList (CKavelFilePlayerAudioProcessor& player, std::shared_ptr<CTrackList> list, int index)
{
    static std::map<const CKavelFilePlayerAudioProcessor*, std::shared_ptr<CTrackList>> handed;
    auto* link = player.getLibraryLink();
    {
        OFPPlaylistManager library;
        library.setFilePlayer (&player);
        library.playTrackList (list.get(), index, true);
        library.setFilePlayer (nullptr);
    }
    player.setLibraryLink (link);
    handed[&player] = std::move (list);
}
