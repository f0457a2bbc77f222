// The answer codes that the coordinator's requests share, and the kinds of list
// that the web interface names in its requests.
#pragma once

#include <juce_core/juce_core.h>

constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusRefused = 1;
constexpr int kStatusNotFound = 1;
constexpr int kStatusNoReply = 7;
// A service answered, but its answer could not be read (cut short, a web page,
// empty, far too long): nothing was judged.
constexpr int kStatusUnreadableAnswer = 8;
// A streaming service did not answer, and the library holds nothing in its place.
constexpr int kStatusServiceUnanswered = 4;
// What the library and playlist edits answer for an item that is not there.
constexpr int kStatusNoSuchItem = -2;

constexpr int kKindGenres = 11;
constexpr int kKindMoods = 15;
constexpr int kKindMyPlaylists = 26;
constexpr int kKindMyArtists = 27;
constexpr int kKindMyAlbums = 28;
constexpr int kKindMyTracks = 29;
constexpr int kKindFavoriteAlbums = 61;
constexpr int kKindQobuzPlaylists = 65;

// How far into a track "previous" starts it again instead of going back a track:
// a time, so that a double press means the same at every sample rate.
constexpr double kPreviousRestartSeconds = 1.0;
