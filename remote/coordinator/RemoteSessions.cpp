// Phone remotes and paired pages: which session is authorised, the two pairing
// slots that remember remotes by name, the pairing window, and the words with
// which a page opens the player's native windows.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistManager.h"
#include "remote/ConnectionDataEx.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
constexpr int kSlots = 2;
// The name a paired remote shows for this player, before the computer's name.
constexpr const char* kSessionApplicationName = "Orvane Vell";
// Main-window commands the pairing words run.
constexpr int kEqualiserCommand = 0x30006;
constexpr int kPairingCommand = 0x30007;
constexpr int kRoomCorrectionCommand = 0x30009;
} // namespace

int OrvaneRemoteManager::computeRemoteCapabilities() const
{
    return kRemoteCapabilities;
}

int OrvaneRemoteManager::slotOfCode (int code)
{
    // Code 0 marks an empty slot: it never names a remote.
    if (code == 0)
        return -1;

    auto* settings = CAppSettings::getInstance();

    for (int slot = 0; slot < kSlots; ++slot)
        if (settings->getRemoteCode (slot) == code)
            return slot;

    return -1;
}

//==============================================================================
void OrvaneRemoteManager::onAuthenticate (int code, const juce::String& name)
{
    if (! host->isStartupComplete())
        return;

    bool pairingNeeded = false;

    {
        // The decision only: nothing on the message thread waits for this lock,
        // and nothing here waits for the message thread.
        const std::lock_guard<std::mutex> lock (sessionLock);
        auto* settings = CAppSettings::getInstance();
        auto* library = host->getPlaylistManager();

        if (! settings->getRemoteEnabled() || host->isQuitInProgress() || (library != nullptr && library->isBusy()))
            return;

        // A session that a slot already holds (a phone or page that asks again
        // once it is in) stays where it is: it is neither asked for its code
        // again nor given a second slot.
        if (slotOfCode (code) >= 0)
            return;

        // A remembered name is let in without its code only when the user asked
        // for automatic connection; otherwise the remote pairs with its code again.
        int rememberedSlot = -1;

        if (settings->getRemoteAutoConnect() != 0 && name.isNotEmpty())
            for (int slot = 0; slot < kSlots && rememberedSlot < 0; ++slot)
                if (settings->getRemoteName (slot) == name)
                    rememberedSlot = slot;

        if (rememberedSlot >= 0)
        {
            std::cerr << "Remote: \"" << name << "\" is remembered and connects without pairing (slot "
                      << rememberedSlot + 1 << ")" << std::endl;
            // A session still connected in that slot (the same name under another
            // code) gives way: no remote keeps control without being listed.
            const auto previous = settings->getRemoteCode (rememberedSlot);
            settings->setRemoteCode (code, rememberedSlot);
            authorizeRemote (code);

            if (previous != 0 && previous != code)
                if (auto server = getCoordinator())
                    server->disconnectRemote (previous);
        }
        else
        {
            pairingNeeded = onNewRemote (code, name);
        }
    }

    // The pairing panel starts over with an empty code field for this remote.
    sendChangeMessage();

    if (pairingNeeded)
    {
        onMessageThread ([this] { openPairingWindow(); });
        setNavigation ("pairing", {});
    }
}

int OrvaneRemoteManager::chooseSlotForNewRemote (int code, const juce::String& name) const
{
    // The slots as they are now; the settings are read outside pairingLock, which
    // is never held around another lock.
    auto* settings = CAppSettings::getInstance();
    int codes[kSlots] {};
    juce::String names[kSlots];
    int pending[kSlots] {};

    for (int slot = 0; slot < kSlots; ++slot)
    {
        codes[slot] = settings->getRemoteCode (slot);
        names[slot] = settings->getRemoteName (slot);
    }

    {
        const std::lock_guard<std::mutex> lock (pairingLock);

        for (int slot = 0; slot < kSlots; ++slot)
            pending[slot] = pendingCode[slot];
    }

    // The same request again keeps its place.
    for (int slot = 0; slot < kSlots; ++slot)
        if (pending[slot] == code && codes[slot] != code)
            return slot;

    // A remote pairs again in the slot that remembers its name, also while an
    // older session of it is connected there (an app started again): one phone
    // never holds both slots, and the older session gives way once the new code
    // is typed.
    if (name.isNotEmpty())
        for (int slot = 0; slot < kSlots; ++slot)
            if (names[slot] == name)
                return slot;

    // Otherwise a slot that holds no connected remote: an empty one first, then
    // one where nobody else waits, the second slot before the first (the remote
    // remembered there gives way). A connected remote never gives way: it would
    // keep control without being listed anywhere.
    for (int slot = 0; slot < kSlots; ++slot)
        if (codes[slot] == 0 && names[slot].isEmpty() && pending[slot] == 0)
            return slot;

    for (int slot = kSlots - 1; slot >= 0; --slot)
        if (codes[slot] == 0 && pending[slot] == 0)
            return slot;

    for (int slot = kSlots - 1; slot >= 0; --slot)
        if (codes[slot] == 0)
            return slot;

    return -1;
}

bool OrvaneRemoteManager::onNewRemote (int code, const juce::String& name)
{
    const auto slot = chooseSlotForNewRemote (code, name);

    if (slot < 0)
    {
        std::cerr << "Remote: \"" << name << "\" cannot pair while two remotes are connected" << std::endl;
        return false;
    }

    {
        const std::lock_guard<std::mutex> lock (pairingLock);
        pendingCode[slot] = code;
        pendingName[slot] = name;
    }

    // A slot whose remote is connected keeps it (and its name, which is this
    // one's) until the new code is typed.
    auto* settings = CAppSettings::getInstance();

    if (settings->getRemoteCode (slot) == 0)
        settings->setRemoteName (slot, name);

    return true;
}

int OrvaneRemoteManager::authorizeRemote (int code)
{
    // Only a remote that asked to pair (its code pending in a slot) or one that a
    // slot holds is let in: any other would have control without being listed.
    bool known = code != 0 && slotOfCode (code) >= 0;

    {
        const std::lock_guard<std::mutex> lock (pairingLock);

        for (int slot = 0; slot < kSlots && ! known; ++slot)
            known = code != 0 && pendingCode[slot] == code;
    }

    if (! known || ! CAppSettings::getInstance()->getRemoteEnabled())
    {
        onSessionAuthorized (code, false, 0);
        return 0;
    }

    const juce::String product = juce::String (kSessionApplicationName) + ": "
                               + juce::SystemStats::getComputerName();
    auto capabilities = computeRemoteCapabilities();

    if (auto server = getCoordinator())
        server->authorizeSession (code, product.toRawUTF8(), capabilities);

    int pendingSlot = -1;
    juce::String name;

    {
        const std::lock_guard<std::mutex> lock (pairingLock);

        for (int slot = 0; slot < kSlots && pendingSlot < 0; ++slot)
            if (code != 0 && pendingCode[slot] == code)
            {
                pendingSlot = slot;
                name = pendingName[slot];
            }
    }

    auto* settings = CAppSettings::getInstance();

    if (pendingSlot >= 0 && settings->getRemoteCode (pendingSlot) != code)
    {
        // The remote takes its slot; an older session of the same phone that held
        // it gives way, so that every connected remote is listed once.
        const auto previous = settings->getRemoteCode (pendingSlot);
        settings->setRemoteName (pendingSlot, name);
        settings->setRemoteCode (code, pendingSlot);

        if (previous != 0)
            if (auto server = getCoordinator())
                server->disconnectRemote (previous);
    }

    return 0;
}

void OrvaneRemoteManager::onSessionAuthorized (int code, bool authorized, int version)
{
    remoteVersion = version;

    auto* settings = CAppSettings::getInstance();
    const auto slot = slotOfCode (code);

    // Another remote still connected keeps the player connected, also when the
    // session that went held no slot (an older session of a phone that paired
    // again, or a typed code of no session).
    bool otherConnected = false;

    for (int other = 0; other < kSlots; ++other)
        if (other != slot && settings->getRemoteCode (other) != 0)
            otherConnected = true;

    connected = authorized || otherConnected;

    if (connected)
        if (auto server = getCoordinator())
        {
            server->getEqualizerService()->setEnabled (settings->getEQEnabled());
            server->getZPHService()->setEnabled (false);
            server->getWKService()->setEnabled (false);
            server->getHPService()->setEnabled (false);
        }

    if (slot >= 0)
    {
        if (authorized)
        {
            settings->setRemoteCode (code, slot);
        }
        else
        {
            settings->setRemoteCode (0, slot);
            const std::lock_guard<std::mutex> lock (pairingLock);
            pendingCode[slot] = 0;
        }
    }

    sendChangeMessage();
}

void OrvaneRemoteManager::forgetRemote (int code)
{
    const auto slot = slotOfCode (code);
    onSessionAuthorized (code, false, 0);

    const auto server = getCoordinator();

    if (server == nullptr)
        return;

    if (slot >= 0)
    {
        auto* settings = CAppSettings::getInstance();
        settings->setRemoteCode (0, slot);
        settings->setRemoteName (slot, {});

        const std::lock_guard<std::mutex> lock (pairingLock);
        pendingCode[slot] = 0;
        pendingName[slot] = {};
    }

    // Forgotten means let out: the server ends the session, and reports that back
    // through onDisconnect, which then finds nothing left to forget. Code 0 names
    // an empty slot, never a session.
    if (code != 0)
        server->disconnectRemote (code);
}

void OrvaneRemoteManager::setRemotesEnabled (bool enabled)
{
    CAppSettings::getInstance()->setRemoteEnabled (enabled);

    if (enabled)
        return;

    {
        const std::lock_guard<std::mutex> lock (pairingLock);

        for (auto& pending : pendingCode)
            pending = 0;
    }

    if (auto server = getCoordinator())
        server->disconnectAll (0);

    sendChangeMessage();
}

void OrvaneRemoteManager::releaseRemotes()
{
    // At quit the remotes are let go, but their names stay for the next run.
    auto* settings = CAppSettings::getInstance();

    for (int slot = 0; slot < kSlots; ++slot)
        settings->setRemoteCode (0, slot);

    const std::lock_guard<std::mutex> lock (pairingLock);

    for (auto& pending : pendingCode)
        pending = 0;

    connected = false;
}

int OrvaneRemoteManager::getPendingCode (int slot) const
{
    const std::lock_guard<std::mutex> lock (pairingLock);
    return juce::isPositiveAndBelow (slot, kSlots) ? pendingCode[slot] : 0;
}

juce::String OrvaneRemoteManager::getPendingName (int slot) const
{
    const std::lock_guard<std::mutex> lock (pairingLock);
    return juce::isPositiveAndBelow (slot, kSlots) ? pendingName[slot] : juce::String();
}

//==============================================================================
void OrvaneRemoteManager::openPairingWindow()
{
    host->invokeCommand (kPairingCommand);
}

void OrvaneRemoteManager::onPairing (const juce::String& word)
{
    if (word == "eq")
        host->invokeCommand (kEqualiserCommand);
    else if (word == "zph")
        host->invokeCommand (kRoomCorrectionCommand);
    else if (word == "pairing")
        host->invokeCommand (kPairingCommand);
    else if (word == "quit")
        host->requestQuit();
}

void CoordinatorHost::requestQuit()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}
