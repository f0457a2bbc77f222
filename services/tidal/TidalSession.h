// The one Tidal session of the program: every operation signs in through it,
// so the service sees one login until it refuses the session (401), however
// many operations run and whatever thread runs them.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace TidalSession
{
struct Session
{
    juce::String sessionId, userId, countryCode, highestSoundQuality;
};

// What a login attempt came to.
enum class Outcome
{
    signedIn,    // a session is held (reused or new)
    emptyCredentials,
    noAnswer,
    refused,
    // The service answered, but not with its JSON (cut short, a web page,
    // empty, far too long): the account was not judged.
    unreadable
};

// The session held for these credentials (and the current service address and
// token), or a new one from one login when none is held. Callers that arrive
// while a login is under way wait for it and share its session. The new
// session's subscription is read once and its highest quality stored in the
// settings.
Outcome acquire (const juce::String& userName, const juce::String& password, Session& session,
                 const std::function<bool()>& shouldStop = {});

// The session held for these credentials, without a login; false when none is held.
bool acquireHeld (const juce::String& userName, const juce::String& password, Session& session);

// Always sends the login (a sign-in the user asked for): a success replaces the
// held session, a refusal drops it.
Outcome signIn (const juce::String& userName, const juce::String& password, Session& session,
                const std::function<bool()>& shouldStop = {});

// The service refused `sessionId`: the next acquire signs in again, unless a
// newer session has replaced it meanwhile.
void invalidate (const juce::String& sessionId);

// Forgets the held session (sign-out, changed account).
void forget();
} // namespace TidalSession
