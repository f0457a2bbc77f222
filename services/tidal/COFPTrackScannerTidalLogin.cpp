// Login of a Tidal operation through the shared session, and the sign-in check.
#include "services/tidal/COFPTrackScannerTidal.h"

#include "app/CAppSettings.h"
#include "services/tidal/TidalSession.h"

// Signs a Tidal operation in through the shared TidalSession and turns sign-in outcomes into
// numeric codes. With an owner, loginIfNeeded only copies a session that is already held; without
// one it goes through login, and both paths end in adoptSession. There a blank user id or country
// code leaves the earlier value in place, while the session id and sound quality are overwritten
// even by blanks.
void COFPTrackScannerTidal::adoptSession (const TidalSession::Session& session)
{
    m_sessionId = session.sessionId;

    if (session.userId.isNotEmpty())
        m_userId = session.userId;

    if (session.countryCode.isNotEmpty())
        m_countryCode = session.countryCode;

    m_highestSoundQuality = session.highestSoundQuality;
}

bool COFPTrackScannerTidal::login (const juce::String& userName, const juce::String& password)
{
    m_userName = userName;
    m_password = password;
    TidalSession::Session session;
    const auto outcome = TidalSession::acquire (userName, password, session, [this] { return stopRequested(); });
    // An unreadable answer counts as unanswered too, so loginUnanswered stays false for a refusal.
    m_loginUnanswered = outcome == TidalSession::Outcome::noAnswer || outcome == TidalSession::Outcome::unreadable;

    // Only a refusal drops the session id. After noAnswer or emptyCredentials an id held before
    // stays, so hasSession can be true although login returned false.
    if (outcome == TidalSession::Outcome::refused)
        m_sessionId.clear();

    if (outcome != TidalSession::Outcome::signedIn)
        return false;

    adoptSession (session);
    return true;
}

bool COFPTrackScannerTidal::loginIfNeeded()
{
    auto* settings = CAppSettings::getInstance();
    const auto userName = settings->getTidalUserName();
    const auto password = settings->getTidalPassword();

    // The owner signs this operation in before it runs it; a session already
    // held costs nothing to take.
    if (m_owner != nullptr)
    {
        TidalSession::Session session;

        if (m_sessionId.isEmpty() && TidalSession::acquireHeld (userName, password, session))
            adoptSession (session);

        // True even when no session was held, so with an owner this result does not prove that a
        // session id is set.
        return true;
    }

    return login (userName, password) && m_sessionId.isNotEmpty();
}

void COFPTrackScannerTidal::clearSession()
{
    m_sessionId.clear();
}

namespace
{
// The sign-in codes the coordinator answers with.
int loginCode (TidalSession::Outcome outcome)
{
    switch (outcome)
    {
        case TidalSession::Outcome::signedIn: return 0;
        case TidalSession::Outcome::emptyCredentials: return -101;
        case TidalSession::Outcome::noAnswer: return 154;
        case TidalSession::Outcome::unreadable: return 156;
        case TidalSession::Outcome::refused: break;
    }

    return 155;
}
} // namespace

int loginTidal (const juce::String& userName, const juce::String& password)
{
    TidalSession::Session session;
    return loginCode (TidalSession::signIn (userName, password, session));
}

int checkTidalLogin (const juce::String& userName, const juce::String& password)
{
    TidalSession::Session session;
    return loginCode (TidalSession::acquire (userName, password, session));
}
