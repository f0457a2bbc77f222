// Login and subscription of a Tidal operation, and the stateless login check.
#include "services/tidal/COFPTrackScannerTidal.h"
#include "services/ServiceJson.h"

#include "app/CAppSettings.h"
#include "services/tidal/TidalApi.h"

namespace
{
struct LoginAnswer
{
    bool answered = false;
    juce::String userId, sessionId, countryCode;
};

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
    answer.answered = reply.opened;

    if (! reply.isSuccess())
        return answer;

    const auto json = ServiceJson::parse (reply.body);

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
} // namespace

bool COFPTrackScannerTidal::login (const juce::String& userName, const juce::String& password)
{
    m_userName = userName;
    m_password = password;

    if (userName.isEmpty() || password.isEmpty())
        return false;

    const auto answer = postLogin (userName, password, [this] { return stopRequested(); });

    if (! answer.answered)
        return false;

    // A refused login leaves no session behind: later requests must not go
    // out with a session the service has just said is not this user's.
    if (answer.sessionId.isEmpty())
    {
        m_sessionId.clear();
        return false;
    }

    m_sessionId = answer.sessionId;

    if (answer.userId.isNotEmpty())
        m_userId = answer.userId;

    if (answer.countryCode.isNotEmpty())
        m_countryCode = answer.countryCode;

    m_highestSoundQuality = "LOW";

    TidalHttp::Request request;
    request.url = TidalApi::getApiBase() + "users/" + TidalApi::encode (m_userId) + "/subscription?sessionId="
                  + TidalApi::encode (m_sessionId) + "&token=" + TidalApi::encode (TidalApi::getToken())
                  + "&countryCode=" + TidalApi::encode (m_countryCode);
    request.shouldStop = [this] { return stopRequested(); };
    const auto reply = TidalHttp::send (request);

    if (reply.isSuccess())
    {
        const auto json = ServiceJson::parse (reply.body);

        if (auto* object = json.getDynamicObject())
            for (const auto& property : object->getProperties())
                if (property.name.toString() == "highestSoundQuality" && ! property.value.isVoid())
                {
                    m_highestSoundQuality = TidalApi::valueText (property.value);
                    CAppSettings::getInstance()->setHighestStreamQualityLevel (m_highestSoundQuality);
                }
    }

    return true;
}

bool COFPTrackScannerTidal::loginIfNeeded()
{
    auto* settings = CAppSettings::getInstance();
    const auto userName = settings->getTidalUserName();
    const auto password = settings->getTidalPassword();

    if (m_owner != nullptr)
        return true;

    return login (userName, password) && m_sessionId.isNotEmpty();
}

void COFPTrackScannerTidal::clearSession()
{
    m_sessionId.clear();
}

int loginTidal (const juce::String& userName, const juce::String& password)
{
    if (userName.isEmpty() || password.isEmpty())
        return -101;

    const auto answer = postLogin (userName, password, {});

    if (! answer.answered)
        return 154;

    return answer.sessionId.isNotEmpty() ? 0 : 155;
}
