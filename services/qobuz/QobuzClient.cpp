// Qobuz client and login.
#include "services/qobuz/QobuzClient.h"

#include "app/CAppSettings.h"
#include "services/qobuz/QobuzRequest.h"

#include <iostream>

namespace
{
// The member `key` of an object; a missing member or another kind reads as an
// empty object, so its fields take their defaults.
web::json::value memberObject (const web::json::value& object, const std::string& key)
{
    if (object.is_object() && object.has_field (key) && object.at (key).is_object())
        return object.at (key);

    return web::json::value::object();
}

// A missing member reads as null, so a strict reader fails on it.
web::json::value memberOrNull (const web::json::value& object, const std::string& key)
{
    return object.is_object() && object.has_field (key) ? object.at (key) : web::json::value::null();
}

// Follows the reply's nesting: user, credential, parameters, color_scheme. Plain fields that are
// missing become 0, false or empty text. The format group list is the exception, so a reply
// without a "user" object throws there instead of giving an empty user.
QobuzUser readUser (const web::json::value& reply)
{
    const auto user = memberObject (reply, "user");
    QobuzUser result;
    result.id = getJsonInt (user, "id", 0);
    result.publicId = getJsonString (user, "publicId", {});
    result.email = getJsonString (user, "email", {});
    result.login = getJsonString (user, "login", {});
    result.firstname = getJsonString (user, "firstname", {});
    result.lastname = getJsonString (user, "lastname", {});
    result.country_code = getJsonString (user, "country_code", {});
    result.language_code = getJsonString (user, "language_code", {});
    result.zone = getJsonString (user, "zone", {});
    result.store = getJsonString (user, "store", {});
    result.country = getJsonString (user, "country", {});
    result.avatar = getJsonString (user, "avatar", {});

    const auto credential = memberObject (user, "credential");
    result.credential.id = getJsonInt (credential, "id", 0);
    result.credential.label = getJsonString (credential, "label", {});
    result.credential.description = getJsonString (credential, "description", {});

    const auto parameters = memberObject (credential, "parameters");
    auto& p = result.credential.parameters;
    p.lossy_streaming = getJsonBool (parameters, "lossy_streaming", false);
    p.lossless_streaming = getJsonBool (parameters, "lossless_streaming", false);
    p.mobile_streaming = getJsonBool (parameters, "mobile_streaming", false);
    p.hires_streaming = getJsonBool (parameters, "hires_streaming", false);
    p.hfp_purchase = getJsonBool (parameters, "hfp_purchase", false);
    p.offline_streaming = getJsonBool (parameters, "offline_streaming", false);
    p.label = getJsonString (parameters, "label", {});
    p.short_label = getJsonString (parameters, "short_label", {});
    p.hires_purchases_streaming = getJsonBool (parameters, "hires_purchases_streaming", false);

    // Held in a local because as_array returns a reference into the value it is called on, and the
    // loop needs that value alive. On null as_array throws a json_exception, which
    // loginWithOutcome reports as unreadable.
    const auto groups = memberOrNull (parameters, "included_format_group_ids");

    for (const auto& id : groups.as_array())
        p.included_format_group_ids.push_back (id.as_integer());

    p.logo = getJsonString (memberObject (parameters, "color_scheme"), "logo", {});

    const auto device = memberObject (user, "device");
    result.device.id = getJsonInt (device, "id", 0);
    result.device.device_manufacturer_id = getJsonString (device, "device_manufacturer_id", {});
    return result;
}
} // namespace

QobuzClient& QobuzClient::instance()
{
    // Never destroyed: requests on late threads may still reach it.
    static auto* client = new QobuzClient();
    return *client;
}

// A null owner turns the automatic login off. A changed name or password also drops the login held
// for the old account; handing over the same pair again keeps it.
void QobuzClient::setCredentials (const void* owner, const std::string& userName, const std::string& password)
{
    std::string heldToken;
    {
        const std::lock_guard<std::mutex> guard (fieldsLock);
        ownerHandle = owner;

        // A login belongs to the account it was made for.
        if (userName != storedUserName || password != storedPassword)
            heldToken = stored.token;

        storedUserName = userName;
        storedPassword = password;
    }

    // Runs after the guard has ended: forgetLogin takes fieldsLock itself, and one thread may not
    // lock a std::mutex twice.
    if (! heldToken.empty())
        forgetLogin (heldToken);
}

// Replaces only the account; unlike setCredentials it leaves the owner and the stored login as
// they are.
void QobuzClient::setUserNameAndPassword (const std::string& userName, const std::string& password)
{
    const std::lock_guard<std::mutex> guard (fieldsLock);
    storedUserName = userName;
    storedPassword = password;
}

std::string QobuzClient::userName() const
{
    const std::lock_guard<std::mutex> guard (fieldsLock);
    return storedUserName;
}

std::string QobuzClient::password() const
{
    const std::lock_guard<std::mutex> guard (fieldsLock);
    return storedPassword;
}

QobuzLoginResult QobuzClient::storedLogin() const
{
    const std::lock_guard<std::mutex> guard (fieldsLock);
    return stored;
}

void QobuzClient::storeLogin (const QobuzLoginResult& login)
{
    const std::lock_guard<std::mutex> guard (fieldsLock);
    stored = login;
}

void QobuzClient::forgetLogin (const std::string& token)
{
    {
        const std::lock_guard<std::mutex> guard (fieldsLock);

        if (stored.token == token)
            stored = {};
    }

    clearQobuzAuthTokenIf (token);
}

// Returns whatever is stored after the attempt and does not report a failed login; callers have to
// look at the token or the user id. Without an owner it starts no login.
QobuzLoginResult QobuzClient::currentUser()
{
    const auto needsLogin = [this]
    {
        const std::lock_guard<std::mutex> guard (fieldsLock);
        return ownerHandle != nullptr && stored.token.empty();
    };

    if (needsLogin())
    {
        // The order is loginLock first, then fieldsLock inside it. Nothing called from here, login
        // included, may take loginLock again.
        const std::lock_guard<std::mutex> guard (loginLock);

        // Asked again under the lock because another thread may have finished its login while this
        // one waited; otherwise each waiting thread would send its own.
        if (needsLogin())
            login();
    }

    return storedLogin();
}

bool QobuzClient::login()
{
    return loginWithOutcome() == QobuzLoginOutcome::signedIn;
}

// Does not take loginLock, since currentUser and ensureLogin call it with that lock held. Errors
// from the request are turned into an outcome by the handlers below, which are tried in order, so
// the general one has to stay last.
QobuzLoginOutcome QobuzClient::loginWithOutcome()
{
    const auto name = userName();
    const auto secret = password();
    // Noted before the request, so the cleanup after a failure can name the login that was held
    // when this attempt began.
    const auto previous = storedLogin().token;

    // The login request goes out without the old token.
    setQobuzAuthToken ({});
    // Stands for failures that say nothing about the account, and the handlers change it only when
    // they know more: status 401 becomes refused, while 0 or 503 leaves it as it is.
    auto outcome = QobuzLoginOutcome::noAnswer;

    try
    {
        const auto result = requestQobuzLogin (name, secret);
        setQobuzAuthToken (result.token);
        storeLogin (result);

        if (result.user.id != 0)
            return QobuzLoginOutcome::signedIn;

        outcome = QobuzLoginOutcome::refused;
    }
    catch (const QobuzError& e)
    {
        std::cout << "ERROR " << e.status() << " " << e.what() << std::endl;
        // Status 0: no answer came; a server error says nothing of the account.
        if (e.status() != 0 && e.status() < 500)
            outcome = QobuzLoginOutcome::refused;
    }
    catch (const web::json::json_exception& e)
    {
        // A reply came (2xx) that is not the service's JSON.
        std::cout << "ERROR the login answer could not be read: " << e.what() << std::endl;
        outcome = QobuzLoginOutcome::unreadable;
    }
    catch (const std::exception& e)
    {
        std::cout << "ERROR " << e.what() << std::endl;
    }

    // A failed login leaves no token anywhere, so the next call logs in again.
    forgetLogin (previous);
    setQobuzAuthToken ({});
    return outcome;
}

// Asks for more than currentUser does: both a token and a user id must be present. It also needs
// no owner to start a login.
QobuzLoginOutcome QobuzClient::ensureLogin()
{
    const auto held = [this]
    {
        const auto login = storedLogin();
        return ! login.token.empty() && login.user.id != 0;
    };

    if (held())
        return QobuzLoginOutcome::signedIn;

    const std::lock_guard<std::mutex> guard (loginLock);
    return held() ? QobuzLoginOutcome::signedIn : loginWithOutcome();
}

std::string qobuzDeviceManufacturerId()
{
    static std::mutex creation;
    // The guard covers reading, creating and saving the id, so two first logins at once agree on
    // one. Without it each could make its own, and the later would replace the earlier in the
    // settings.
    const std::lock_guard<std::mutex> guard (creation);
    auto* settings = CAppSettings::getInstance();
    auto id = settings->getQobuzDeviceManufacturerId();

    if (id.isEmpty())
    {
        id = juce::Uuid().toDashedString().toUpperCase();
        settings->setQobuzDeviceManufacturerId (id);
    }

    return id.toStdString();
}

void qobuzSetCredentials (const void* owner, const std::string& userName, const std::string& password)
{
    QobuzClient::instance().setCredentials (owner, userName, password);
}

bool qobuzLogin()
{
    return QobuzClient::instance().login();
}

QobuzLoginOutcome qobuzLoginWithOutcome()
{
    return QobuzClient::instance().loginWithOutcome();
}

QobuzLoginOutcome qobuzEnsureLogin()
{
    return QobuzClient::instance().ensureLogin();
}

QobuzLoginResult requestQobuzLogin (const std::string& userName, const std::string& password)
{
    // The builder serves only to encode the fields and join them with ampersands; its query
    // becomes the POST body, so a user name containing "&" stays in one piece.
    web::uri_builder form;
    form.append_query ("username", userName);
    form.append_query ("password", md5Hex (password));
    form.append_query ("extra", "partner");
    form.append_query ("email", std::string());
    form.append_query ("device_manufacturer_id", qobuzDeviceManufacturerId());

    // A sign-in answer is a few kilobytes; one far larger is not read.
    constexpr std::size_t maxLoginReplyBytes = 1 << 20;
    const auto reply = sendQobuzRequest ("POST", form.query(), web::uri_builder().set_path ("user/login"), maxLoginReplyBytes);

    // Rejects an array, a string or null up front; the exception type makes loginWithOutcome
    // report the answer as unreadable.
    if (! reply.is_object())
        throw web::json::json_exception ("the login answer is not a JSON object");

    QobuzLoginResult result;
    // A missing token reads as empty text and is not an error at this point.
    result.token = getJsonString (reply, "user_auth_token", {});
    result.user = readUser (reply);
    return result;
}
