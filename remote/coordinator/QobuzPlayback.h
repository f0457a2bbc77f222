// Playing Qobuz tracks: their stream addresses, and the Qobuz side of the
// library (loading lists, start reports, playlist additions).
#pragma once

#include "remote/StreamUrlRefresh.h"

class CTrack;
class QobuzLibraryHooks;

// Loader thread: a fresh signed stream address for a Qobuz track, with its rate,
// bit depth and quality, valid for the next hour. A failed request, an empty
// address or an id that is no decimal number leave the track untouched. Refused
// when the service will not deliver the track: it answered without an address
// (a track its rights holders withhold) or with an error below 500, or the track
// has no Qobuz id to ask by; unanswered when no answer came or the service failed.
StreamRefresh refreshQobuzStreamUrl (CTrack& track);

// One streaming report to the service (start, or end after `seconds` played);
// a failure is logged, never thrown.
void sendQobuzStreamReport (bool start, int trackId, int formatId, int seconds);

// The hooks the library calls, carried to the coordinator's Qobuz operations.
// One object for the whole run, so a late call never meets a deleted one.
QobuzLibraryHooks& qobuzLibraryHooks();
