// Fresh stream addresses for streamed tracks, fetched just before the loader
// opens them.
#pragma once

class CTrack;

// Fetches a new stream address for a Tidal or Qobuz track and stores it in the
// track; other sources are left as they are. When the request fails the track
// keeps its previous address. Runs on the calling thread (the loader).
void refreshStreamUrl (CTrack* track);
