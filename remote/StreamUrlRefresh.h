// Fresh stream addresses for streamed tracks, fetched just before the loader
// opens them.
#pragma once

class CTrack;

// What a refresh learnt of a track's stream.
enum class StreamRefresh
{
    tried,      // a new address, or the one the track holds is still good
    refused,    // the service answered that it delivers no stream of this track
    unanswered  // the service did not answer (down, or slower than the request's bound)
};

// Fetches a new stream address for a Tidal or Qobuz track and stores it in the
// track; other sources are left as they are. When the request fails the track
// keeps its previous address. Runs on the calling thread (the loader).
StreamRefresh refreshStreamUrl (CTrack* track);
