// Stream-address refresh. The streaming services' clients are not part of this
// build yet: no source has a refresh, so every track keeps its address.
#include "remote/StreamUrlRefresh.h"

#include "engine/CTrack.h"

void refreshStreamUrl (CTrack* track)
{
    if (track == nullptr)
        return;
}
