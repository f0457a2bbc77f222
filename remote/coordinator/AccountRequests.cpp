// Signing in to the services from the web pages: login, getLogin (sign in again
// with the stored account and report it) and logout. The live-concert branch
// lives here; no password or token ever reaches a log line or a reply.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/LibraryRoutes.h"
#include "services/downloads/CDownloadManager.h"
#include "services/lyvo/LyvoClient.h"
#include "services/qobuz/QobuzClient.h"
#include "services/tidal/COFPTrackScannerTidal.h"
#include "remote/coordinator/RequestCodes.h"

namespace
{
// onLogin gives this for a Tidal or Qobuz sign-in that failed with an answer that could be read. A
// refused Lyvo sign-in there, and a Tidal or Qobuz refusal in onGetLogin, give kStatusFailed
// instead.
constexpr int kStatusAccountRefused = 6;
// What the Tidal sign-in check answers when the service did not.
constexpr int kTidalLoginNoAnswer = 154;
// What it answers when the service's answer could not be read.
constexpr int kTidalLoginUnreadable = 156;

// What login and getLogin hand to the server.
struct LoginRecord
{
    // The general account: the typed one in onLogin, the stored Lyvo one in onGetLogin. The token
    // is filled only by a Lyvo sign-in that succeeded.
    juce::String userName, password, token;
    juce::String tidalUserName, tidalPassword, qobuzUserName, qobuzPassword;
    juce::String service;
    LyvoSubscriptionInfo subscription;
};

// Passes the record as raw UTF-8 pointers into its own strings. They stay valid only while the
// caller's record lives unchanged, which covers the call itself and no longer.
void sendLoginRecord (IOrvaneRemoteCoordinator* server, const LoginRecord& r, const juce::String& developerKey)
{
    // Without a coordinator only the report is dropped; what the sign-in changed in the settings
    // and the clients stands.
    if (server == nullptr)
        return;

    server->getLibraryService()->setLoginInfo (
        r.userName.toRawUTF8(), r.password.toRawUTF8(), r.token.toRawUTF8(), developerKey.toRawUTF8(),
        r.tidalUserName.toRawUTF8(), r.tidalPassword.toRawUTF8(), r.qobuzUserName.toRawUTF8(),
        r.qobuzPassword.toRawUTF8(), r.service.toRawUTF8(), r.subscription.userId,
        r.subscription.subscriptionId.toRawUTF8(), r.subscription.canStreamSubContent, r.subscription.lossless);
}

// A Tidal sign-in or sign-out changes every list the web interface shows.
void markLibraryChanged (OFPPlaylistManager* library)
{
    if (library == nullptr)
        return;
    library->m_tracksChanged = true;
    library->m_artistsChanged = true;
    library->m_albumsChanged = true;
    library->m_playlistsChanged = true;
}

// Tests by exclusion and ignores case: any word other than the three named counts as a Lyvo site,
// the empty one included. onGetLogin relies on that, since an empty word has to reach its Lyvo
// branch to be replaced by the stored service.
bool isLyvoWord (const juce::String& which)
{
    return ! which.equalsIgnoreCase ("tidal") && ! which.equalsIgnoreCase ("qobuz") && ! which.equalsIgnoreCase ("local");
}
} // namespace

// Signs in with the typed account at the service that `which` names. The record starts with the
// typed values, and each branch corrects it by outcome. It goes to the server on every path, so a
// failed Tidal or Qobuz sign-in is reported with that service's fields empty.
void OrvaneRemoteManager::onLogin (const juce::String& userName, const juce::String& password, const juce::String& which,
                                   int& status)
{
    status = kStatusFailed;
    auto* settings = CAppSettings::getInstance();

    LoginRecord record;
    record.userName = userName;
    record.password = password;
    record.service = which;
    // The subscription held before this sign-in. Only a successful Lyvo sign-in replaces it below;
    // the other branches send it as it is.
    record.subscription = lyvoUser->getSubscriptionInfo();

    if (isLyvoWord (which))
    {
        // A reference to the shared credentials, not a copy: the typed name, password and site
        // stay in them even when no token comes back.
        auto& credentials = lyvoUser->credentials;
        credentials.setService (lyvoConfigFromSettings());
        lyvoSelectSite (credentials, which);
        credentials.setUserName (userName);
        credentials.setPassword (password);
        credentials.setSite (which);
        // Emptied before the request, so that a failed sign-in can't leave the previous account's
        // token beside the new name.
        credentials.setToken ({});
        forgetLyvoReplies();

        int error = 0;
        const auto token = lyvoGetUserToken (credentials, error);

        if (token.isEmpty())
        {
            // `error` is looked at only when the token is empty. A value other than the two named
            // here counts as a plain failure.
            if (error == kLyvoNoReply)
                status = kStatusNoReply;
            else
                status = error == kLyvoUnreadableReply ? kStatusUnreadableAnswer : kStatusFailed;
        }
        else
        {
            credentials.setToken (token);
            lyvoUser->getSubscriberInfo();
            // The reply describes the account just signed in to.
            record.subscription = lyvoUser->getSubscriptionInfo();
            record.token = token;

            // Stored only once a token has arrived, so a refused attempt leaves the earlier stored
            // account for signInStoredLyvoUser to use.
            settings->setLoginLyvoUser (userName);
            settings->setLoginLyvoPassword (password);
            settings->setLoginService (which);
            downloadManager->setUser (userName);
            settings->save();
            resumeInterruptedDownloads();
            status = kStatusDone;
        }
    }
    else if (which.equalsIgnoreCase ("tidal"))
    {
        record.tidalUserName = userName;
        record.tidalPassword = password;
        settings->setTidalUserName (userName);
        settings->setTidalPassword (password);
        // The typed account now sits in the Tidal fields, so the general fields go back to the
        // login kept in the settings.
        record.userName = settings->getLoginUser();
        record.password = settings->getLoginPassword();

        const auto answer = loginTidal (userName, password);
        // Zero means signed in. Of the others, 154 becomes kStatusNoReply, 156 becomes
        // kStatusUnreadableAnswer, and any other number, say 1, becomes kStatusAccountRefused. All
        // of them empty the stored Tidal account, which was written before the request.
        if (answer != 0)
        {
            record.tidalUserName.clear();
            record.tidalPassword.clear();
            settings->setTidalUserName ({});
            settings->setTidalPassword ({});
            // Only the service's refusal judges the account: no answer, or one
            // that could not be read, says so instead of a wrong password.
            status = answer == kTidalLoginNoAnswer     ? kStatusNoReply
                   : answer == kTidalLoginUnreadable ? kStatusUnreadableAnswer
                                                     : kStatusAccountRefused;
        }
        else
        {
            // The flag picks the service: false for Tidal, true for Qobuz, here and in onLogout.
            LibraryRoutes::forgetLearnedFavourites (false);
            markLibraryChanged (host->getPlaylistManager());
            status = kStatusDone;
        }
        // Outside the if, so that the emptied account of a failed sign-in is saved as well.
        settings->save();
    }
    else if (which.equalsIgnoreCase ("qobuz"))
    {
        record.qobuzUserName = userName;
        record.qobuzPassword = password;
        // Must come before the sign-in, which takes no arguments and so depends on the credentials
        // set here.
        qobuzSetCredentials (this, userName.toStdString(), password.toStdString());

        const auto outcome = qobuzLoginWithOutcome();
        if (outcome == QobuzLoginOutcome::signedIn)
        {
            LibraryRoutes::forgetLearnedFavourites (true);
            settings->setQobuzUserName (userName);
            settings->setQobuzPassword (password);
            status = kStatusDone;
        }
        else
        {
            record.qobuzUserName.clear();
            record.qobuzPassword.clear();
            settings->setQobuzUserName ({});
            settings->setQobuzPassword ({});
            status = outcome == QobuzLoginOutcome::noAnswer     ? kStatusNoReply
                   : outcome == QobuzLoginOutcome::unreadable ? kStatusUnreadableAnswer
                                                              : kStatusAccountRefused;
        }
        settings->save();
    }
    // "local" leaves the status failed.

    sendLoginRecord (getCoordinator().get(), record, settings->getLyvoDeveloperKey());
}

// Loads the stored account into the shared credentials and asks for a token. Returns the token, or
// an empty string with the reason in `error`. The settings are only read, so a failure here
// doesn't lose the stored account.
juce::String OrvaneRemoteManager::signInStoredLyvoUser (const juce::String& site, int& error)
{
    error = 0;
    auto* settings = CAppSettings::getInstance();
    const auto userName = settings->getLoginLyvoUser();
    const auto password = settings->getLoginLyvoPassword();

    auto& credentials = lyvoUser->credentials;
    credentials.setService (lyvoConfigFromSettings());

    credentials.setUserName (userName);
    credentials.setPassword (password);
    credentials.setSite (site);
    credentials.setToken ({});
    lyvoSelectSite (credentials, site);

    // No request is made without a full account, and `error` stays 0. The shared credentials have
    // already taken the stored values and an empty token by then.
    if (userName.isEmpty() || password.isEmpty())
        return {};

    const auto token = lyvoGetUserToken (credentials, error);

    if (token.isNotEmpty())
    {
        credentials.setToken (token);
        downloadManager->setUser (userName);
        resumeInterruptedDownloads();
    }

    return token;
}

// Reports the stored account after checking it with its service. `status` is written only when
// there is an outcome to tell: for "local", or with no Tidal or Qobuz account stored, it keeps the
// caller's value. The record is sent in every case.
void OrvaneRemoteManager::onGetLogin (const juce::String& which, int& status)
{
    auto* settings = CAppSettings::getInstance();

    LoginRecord record;
    record.userName = settings->getLoginLyvoUser();
    record.password = settings->getLoginLyvoPassword();
    record.tidalUserName = settings->getTidalUserName();
    record.tidalPassword = settings->getTidalPassword();
    record.qobuzUserName = settings->getQobuzUserName();
    record.qobuzPassword = settings->getQobuzPassword();
    record.service = which;

    if (which.equalsIgnoreCase ("qobuz"))
    {
        if (record.qobuzUserName.isNotEmpty() && record.qobuzPassword.isNotEmpty())
        {
            qobuzSetCredentials (this, record.qobuzUserName.toStdString(), record.qobuzPassword.toStdString());

            // The session of the sign-in (or of any request since) answers;
            // only when none is held is the account signed in again.
            const auto outcome = qobuzEnsureLogin();

            if (outcome == QobuzLoginOutcome::signedIn)
            {
                status = kStatusDone;
            }
            else if (outcome == QobuzLoginOutcome::noAnswer)
            {
                // Still signed in: the service has not said otherwise.
                status = kStatusNoReply;
            }
            else if (outcome == QobuzLoginOutcome::unreadable)
            {
                // Nor has an answer that could not be read.
                status = kStatusUnreadableAnswer;
            }
            else
            {
                // Only the reported copy is emptied. The settings keep the account, so the next
                // getLogin tries it again.
                record.qobuzUserName.clear();
                record.qobuzPassword.clear();
                status = kStatusFailed;
            }
        }
    }
    else if (which.equalsIgnoreCase ("tidal"))
    {
        if (record.tidalUserName.isNotEmpty())
        {
            const auto answer = checkTidalLogin (record.tidalUserName, record.tidalPassword);

            if (answer == 0)
            {
                status = kStatusDone;
            }
            else if (answer == kTidalLoginNoAnswer)
            {
                // Still signed in: the service has not said otherwise.
                status = kStatusNoReply;
            }
            else if (answer == kTidalLoginUnreadable)
            {
                // Nor has an answer that could not be read.
                status = kStatusUnreadableAnswer;
            }
            else
            {
                record.tidalUserName.clear();
                record.tidalPassword.clear();
                status = kStatusFailed;
            }
        }
    }
    else if (isLyvoWord (which))
    {
        // An empty word means the site of the last successful Lyvo sign-in, which onLogin stored.
        // The sign-in and the reply both use it.
        if (record.service.isEmpty())
            record.service = settings->getLoginService();

        int error = 0;
        record.token = signInStoredLyvoUser (record.service, error);

        if (record.token.isNotEmpty())
            status = kStatusDone;
        // Still signed in: a service that did not answer, or whose answer
        // could not be read, has not said otherwise. Only its refusal is left
        // as it was.
        else if (error == kLyvoNoReply)
            status = kStatusNoReply;
        else if (error == kLyvoUnreadableReply)
            status = kStatusUnreadableAnswer;
    }

    record.subscription = lyvoUser->getSubscriptionInfo();
    sendLoginRecord (getCoordinator().get(), record, settings->getLyvoDeveloperKey());
}

// Removes the account of one service from the settings and from what is held in memory for it. The
// result is kStatusDone for every word, even one that matches no branch.
void OrvaneRemoteManager::onLogout (const juce::String& which, int& status)
{
    // Runs while the account is still in place. Whatever it writes to `status` is replaced at the
    // end.
    onSetPlayState ("0", status);
    auto* settings = CAppSettings::getInstance();

    if (which == "lyvo")
    {
        // Both copies have to go: the shared credentials in use now, and the settings, from which
        // onGetLogin would sign in again.
        lyvoUser->credentials.setUserName ({});
        lyvoUser->credentials.setPassword ({});
        lyvoUser->credentials.setToken ({});
        forgetLyvoReplies();
        settings->setLoginLyvoUser ({});
        settings->setLoginLyvoPassword ({});
    }
    else if (which.equalsIgnoreCase ("tidal"))
    {
        settings->setLoginUser ({});
        settings->setLoginPassword ({});
        settings->setLoginService ({});
        downloadManager->setUser ({});
        settings->setTidalUserName ({});
        settings->setTidalPassword ({});
        // Takes the status of the cache clearing, which isn't used further.
        int cleared = 0;
        onClearCache ("tidal", cleared);
        LibraryRoutes::forgetLearnedFavourites (false);
        markLibraryChanged (host->getPlaylistManager());
    }
    else if (which.equalsIgnoreCase ("qobuz"))
    {
        settings->setQobuzUserName ({});
        settings->setQobuzPassword ({});
        int cleared = 0;
        onClearCache ("qobuz", cleared);
        LibraryRoutes::forgetLearnedFavourites (true);
        // Overwrites the credentials given at sign-in, which emptying the settings alone would not
        // touch.
        qobuzSetCredentials (this, {}, {});
    }

    settings->save();
    status = kStatusDone;
}
