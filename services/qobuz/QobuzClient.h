// The process-wide Qobuz client: the account's credentials as the coordinator
// handed them over, the user and session token of the last login, and the login
// itself ("user/login" with the password's MD5 digest and this installation's
// device id).
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct QobuzCredentialParameters
{
    bool lossy_streaming = false;
    bool lossless_streaming = false;
    bool mobile_streaming = false;
    bool hires_streaming = false;
    bool hfp_purchase = false;
    bool offline_streaming = false;
    std::vector<int> included_format_group_ids;
    std::string label;
    std::string short_label;
    bool hires_purchases_streaming = false;
    std::string logo; // "logo" of "color_scheme"
};

struct QobuzCredential
{
    int id = 0;
    std::string label;
    std::string description;
    QobuzCredentialParameters parameters;
};

struct QobuzDevice
{
    int id = 0;
    std::string device_manufacturer_id;
};

struct QobuzUser
{
    int id = 0;
    std::string publicId;
    std::string email;
    std::string login;
    std::string firstname;
    std::string lastname;
    std::string country_code;
    std::string language_code;
    std::string zone;
    std::string store;
    std::string country;
    std::string avatar;
    QobuzCredential credential;
    QobuzDevice device;
};

struct QobuzLoginResult
{
    QobuzUser user;
    std::string token; // "user_auth_token"
};

// What a login came to: a service that failed or could not be reached has not
// judged the account.
enum class QobuzLoginOutcome
{
    signedIn,
    refused,
    noAnswer,
    // The service answered, but not with its JSON (cut short, a web page,
    // empty, far too long): the account was not judged.
    unreadable
};

// Threads: any. The credentials and the stored login sit behind one lock held
// only while they are copied; `loginLock` serialises the automatic login, so two
// threads that find no token send one login between them.
class QobuzClient
{
public:
    static QobuzClient& instance();

    // Stores the owner (non-null: the automatic login is on) and the account.
    void setCredentials (const void* owner, const std::string& userName, const std::string& password);
    void setUserNameAndPassword (const std::string& userName, const std::string& password);
    std::string userName() const;
    std::string password() const;

    // Logs in first when an owner is set and no token is stored; then a copy of
    // the stored user and token.
    QobuzLoginResult currentUser();
    QobuzLoginResult storedLogin() const;
    void storeLogin (const QobuzLoginResult& login);
    // Forgets the stored login and empties the token store, but only while they
    // still hold `token` (a newer login made meanwhile stays).
    void forgetLogin (const std::string& token);

    // Logs in with the stored account; true when the user has an id. A failure
    // forgets the stored login and the token together and writes one "ERROR "
    // line with the status and the service's message.
    bool login();
    // The same, saying whether the service refused the account or did not answer.
    QobuzLoginOutcome loginWithOutcome();
    // The held login when there is one, else a login under the automatic login's lock.
    QobuzLoginOutcome ensureLogin();

private:
    QobuzClient() = default;

    std::mutex loginLock;
    mutable std::mutex fieldsLock;
    const void* ownerHandle = nullptr;
    QobuzLoginResult stored;
    std::string storedUserName;
    std::string storedPassword;
};

// The installation's device id sent with every login: an uppercase GUID made
// once and kept in the settings (kQobuzDeviceManufacturerId).
std::string qobuzDeviceManufacturerId();

void qobuzSetCredentials (const void* owner, const std::string& userName, const std::string& password);
bool qobuzLogin();
// The same login, saying what it came to.
QobuzLoginOutcome qobuzLoginWithOutcome();
// Whether a login is held for the stored account, logging in only when none is.
QobuzLoginOutcome qobuzEnsureLogin();
// The "user/login" request and its reply; throws what the sender and the JSON
// library throw (a reply without "included_format_group_ids" is "not an array").
QobuzLoginResult requestQobuzLogin (const std::string& userName, const std::string& password);
