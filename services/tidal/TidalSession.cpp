// The shared Tidal session: the login and subscription requests, and the one
// session they gave, kept for the account and service address it belongs to.
#include "services/tidal/TidalSession.h"

#include "app/CAppSettings.h"
#include "services/ServiceJson.h"
#include "services/tidal/TidalApi.h"
#include "services/tidal/TidalHttp.h"

#include <mutex>

namespace
{
struct LoginAnswer
{
    bool answered = false;
    bool unreadable = false;
    juce::String userId, sessionId, countryCode;
};

// The largest sign-in answer read; a larger one is not the service's.
constexpr size_t kMaxLoginAnswerBytes = 1 << 20;

LoginAnswer postLogin (const juce::String& userName, const juce::String& password, const std::function<bool()>& stop)
{
    TidalHttp::Request request;
    request.method = "POST";
    request.url = TidalApi::getApiBase() + "login/username";
    request.body = "token=" + TidalApi::encode (TidalApi::getToken()) + "&username=" + TidalApi::encode (userName)
                   + "&password=" + TidalApi::encode (password);
    request.headers.add ("Content-Type: application/x-www-form-urlencoded");
    request.shouldStop = stop;
    const auto reply = TidalHttp::send (request);

    LoginAnswer answer;
    // A server error is the service failing, not a verdict on the account.
    answer.answered = reply.opened && reply.status < 500;

    if (! reply.isSuccess())
        return answer;

    juce::var json;
    if (reply.body.getNumBytesAsUTF8() > kMaxLoginAnswerBytes || ServiceJson::parse (reply.body, json).failed()
        || json.getDynamicObject() == nullptr)
    {
        answer.unreadable = true;
        return answer;
    }

    if (auto* object = json.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            const auto name = property.name.toString();

            if (name == "userId")
                answer.userId = TidalApi::valueText (property.value);
            else if (name == "sessionId")
                answer.sessionId = TidalApi::valueText (property.value);
            else if (name == "countryCode")
                answer.countryCode = TidalApi::valueText (property.value);
        }
    }

    return answer;
}

// The account's highest quality, "LOW" when the subscription gives none; a
// quality read is stored in the settings for the stream-address rule.
juce::String readSubscription (const TidalSession::Session& session, const std::function<bool()>& stop)
{
    TidalHttp::Request request;
    request.url = TidalApi::getApiBase() + "users/" + TidalApi::encode (session.userId) + "/subscription?sessionId="
                  + TidalApi::encode (session.sessionId) + "&token=" + TidalApi::encode (TidalApi::getToken())
                  + "&countryCode=" + TidalApi::encode (session.countryCode);
    request.shouldStop = stop;
    const auto reply = TidalHttp::send (request);
    juce::String quality ("LOW");

    if (reply.isSuccess())
    {
        const auto json = ServiceJson::parse (reply.body);

        if (auto* object = json.getDynamicObject())
            for (const auto& property : object->getProperties())
                if (property.name.toString() == "highestSoundQuality" && ! property.value.isVoid())
                {
                    quality = TidalApi::valueText (property.value);
                    CAppSettings::getInstance()->setHighestStreamQualityLevel (quality);
                }
    }

    return quality;
}

// What a session was made for: another account, service or token needs its own.
struct Key
{
    juce::String apiBase, token, userName, password;

    bool operator== (const Key& other) const
    {
        return apiBase == other.apiBase && token == other.token && userName == other.userName && password == other.password;
    }
};

Key currentKey (const juce::String& userName, const juce::String& password)
{
    return { TidalApi::getApiBase(), TidalApi::getToken(), userName, password };
}

struct Store
{
    // Held while a login is sent, so that callers arriving meanwhile wait and
    // share its session instead of sending their own.
    std::mutex loginLock;
    // Guards `held` and `key`, only while they are copied.
    std::mutex stateLock;
    TidalSession::Session held;
    Key key;
};

Store& store()
{
    static Store instance;
    return instance;
}

bool heldFor (const Key& key, TidalSession::Session& session)
{
    auto& s = store();
    const std::lock_guard<std::mutex> guard (s.stateLock);

    if (s.held.sessionId.isEmpty() || ! (s.key == key))
        return false;

    session = s.held;
    return true;
}

// Sends one login (the caller holds loginLock) and keeps what it gave.
TidalSession::Outcome loginNow (const Key& key, TidalSession::Session& session, const std::function<bool()>& stop)
{
    const auto answer = postLogin (key.userName, key.password, stop);

    if (! answer.answered)
        return TidalSession::Outcome::noAnswer;

    // An answer that could not be read leaves the held session as it was.
    if (answer.unreadable)
        return TidalSession::Outcome::unreadable;

    auto& s = store();

    if (answer.sessionId.isEmpty())
    {
        // A refused login leaves no session behind: later requests must not go
        // out with a session the service has just said is not this user's.
        const std::lock_guard<std::mutex> guard (s.stateLock);

        if (s.key == key)
            s.held = {};

        return TidalSession::Outcome::refused;
    }

    TidalSession::Session fresh;
    fresh.sessionId = answer.sessionId;
    fresh.userId = answer.userId;
    fresh.countryCode = answer.countryCode;
    fresh.highestSoundQuality = readSubscription (fresh, stop);

    {
        const std::lock_guard<std::mutex> guard (s.stateLock);
        s.held = fresh;
        s.key = key;
    }

    session = fresh;
    return TidalSession::Outcome::signedIn;
}
} // namespace

namespace TidalSession
{
Outcome acquire (const juce::String& userName, const juce::String& password, Session& session,
                 const std::function<bool()>& shouldStop)
{
    if (userName.isEmpty() || password.isEmpty())
        return Outcome::emptyCredentials;

    const auto key = currentKey (userName, password);

    if (heldFor (key, session))
        return Outcome::signedIn;

    const std::lock_guard<std::mutex> login (store().loginLock);

    if (heldFor (key, session))
        return Outcome::signedIn;

    return loginNow (key, session, shouldStop);
}

bool acquireHeld (const juce::String& userName, const juce::String& password, Session& session)
{
    return userName.isNotEmpty() && password.isNotEmpty() && heldFor (currentKey (userName, password), session);
}

Outcome signIn (const juce::String& userName, const juce::String& password, Session& session,
                const std::function<bool()>& shouldStop)
{
    if (userName.isEmpty() || password.isEmpty())
        return Outcome::emptyCredentials;

    const std::lock_guard<std::mutex> login (store().loginLock);
    return loginNow (currentKey (userName, password), session, shouldStop);
}

void invalidate (const juce::String& sessionId)
{
    auto& s = store();
    const std::lock_guard<std::mutex> guard (s.stateLock);

    if (sessionId.isNotEmpty() && s.held.sessionId == sessionId)
        s.held = {};
}

void forget()
{
    auto& s = store();
    const std::lock_guard<std::mutex> guard (s.stateLock);
    s.held = {};
}
} // namespace TidalSession
