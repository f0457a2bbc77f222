// The coordinator's lifetime, its registration with the REST server, and the
// status push that turns the processors' parameter changes into the server's
// status document.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/GraphNodeKind.h"
#include "library/OFPPlaylistManager.h"
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "remote/OrvaneRemoteListener.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/MessageThreadCall.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/QobuzPlayback.h"
#include "remote/coordinator/QobuzStreamReports.h"
#include "services/qobuz/QobuzClient.h"
#include "remote/coordinator/VolumeCurve.h"
#include "services/downloads/CDownloadManager.h"

#include <cmath>
#include <iostream>
#include <utility>

namespace
{
// Joins the player's processors, the settings and the library to a REST server. The constructor
// registers one listener with the server's services, starts the server and begins watching
// processor parameters. From then on changes flow outward: valueChanged finds which parameter
// moved, and the push methods build records and hand them to the matching service. Requests flow
// inward through the listener, and work for the message thread goes through onMessageThread.
// Teardown follows a strict order: raise `closing`, stop the fetches, stop the server, wait for
// requests to leave, and only then release the reports and the account.
std::atomic<OrvaneRemoteManager*> g_instance { nullptr };
constexpr int kStopSettleMs = 250;
// A position push needs this much movement forward (a step back pushes at once).
constexpr double kPositionPushStepSeconds = 0.3;

// Listeners of coordinators that have gone: a notification that the server began
// before the listener left its lists may still reach one, which then finds its
// gate closed. They are released at exit.
std::mutex g_retiredLock;
// Callers must hold g_retiredLock: the language makes only the construction of the static
// thread-safe, not the use of the vector. It gains one entry for each coordinator destroyed.
std::vector<std::unique_ptr<OrvaneRemoteListener>>& retiredListeners()
{
    static std::vector<std::unique_ptr<OrvaneRemoteListener>> listeners;
    return listeners;
}

// Gives null when there is no graph, no processor of that kind, or one of another class, so
// callers have a single test to make. The getters below look the processor up anew each time
// instead of keeping the pointer.
template <typename Processor>
Processor* remoteProcessorOfKind (CoordinatorHost& host, int kind)
{
    auto* graph = host.getGraphDocument();
    return graph != nullptr ? dynamic_cast<Processor*> (graph->getInternalProcessor (kind)) : nullptr;
}
} // namespace

// A null `server` is allowed: registration and start are skipped, the rest is set up, and
// valueChanged returns early. A null `host` is not, since it is used without a further test.
OrvaneRemoteManager::OrvaneRemoteManager (std::shared_ptr<CoordinatorHost> hostToUse,
                                          std::shared_ptr<IOrvaneRemoteCoordinator> server)
    : host (std::move (hostToUse)), trackList (std::make_shared<CTrackList>())
{
    jassert (host != nullptr);
    // Published before the steps below, so whatever they call can already find this object through
    // getInstance, though with members not yet filled. A later coordinator takes the place over.
    g_instance = this;
    setUpLiveConcerts();
    listener = std::make_unique<OrvaneRemoteListener> (*this);
    coordinator = std::move (server);

    if (coordinator != nullptr)
    {
        coordinator->addRemoteServiceListener (listener.get());
        coordinator->getEqualizerService()->addListener (listener.get());
        coordinator->getPlaybackService()->addListener (listener.get());
        coordinator->getLibraryService()->addListener (listener.get());
        coordinator->getSettingsService()->addListener (listener.get());
        coordinator->getHPService()->addListener (&listener->headphone());
        // Started only after all the registrations, so the first request finds its listener in
        // place.
        coordinator->start();
    }

    setNavigation ({}, {});
    reissueThread = std::make_unique<DeferredJobThread> ("Deferred request");
    attachParameterListeners();
    listenToLibrary();

    // Pairing codes never outlive a run; the remembered names do.
    auto* settings = CAppSettings::getInstance();
    settings->setRemoteCode (0, 0);
    settings->setRemoteCode (0, 1);

    // The player is fetched through a function at each use, and once `closing` is up the answer is
    // null even if the graph still has one. The senders capture nothing of this object, so they
    // still work when the destructor releases the reports. The first has no playing time to pass
    // and sends 0.
    qobuzReports = std::make_unique<QobuzStreamReports> (
        [this] { return closing.load() ? nullptr : getFilePlayer(); },
        QobuzStreamReports::Senders {
            [] (int trackId, int formatId) { sendQobuzStreamReport (true, trackId, formatId, 0); },
            [] (int trackId, int formatId, int seconds) { sendQobuzStreamReport (false, trackId, formatId, seconds); } });

    // The stored Qobuz account; the client logs in when a call first needs it.
    qobuzSetCredentials (this, settings->getQobuzUserName().toStdString(), settings->getQobuzPassword().toStdString());

    // The library gets a bare address, which the destructor replaces with null before the reports
    // and the Qobuz credentials are dropped.
    if (auto* library = host->getPlaylistManager())
        library->setQobuzHooks (&qobuzLibraryHooks());

    resumeDownloadsOfStoredAccount();
}

OrvaneRemoteManager::~OrvaneRemoteManager()
{
    shutDownLiveConcerts();
    // onMessageThread waits with an eye on this flag. If this destructor runs on the message
    // thread, a request waiting for that thread and the destructor waiting for the request would
    // otherwise block each other until their time ran out.
    closing = true;
    // A request (or the deferred one run again) waiting on a slow service gives
    // its fetch up now: the server's stop and the drain below wait for the
    // requests, which can then leave.
    listener->stopServiceFetches();

    // A scan that a request waits for ends now, so that the request can leave.
    if (scansInProgress.load() > 0)
        if (auto* library = host->getPlaylistManager())
            library->stopScans ("local");

    // No new request reaches the listener once the server has stopped and the
    // listener has left its lists; the ones already inside are waited for.
    if (auto server = getCoordinator())
    {
        // Skipped after forgetCoordinator, which leaves no server behind. After stopRemoteService
        // the server is still held, so it is stopped a second time here and the two registrations
        // left in place then come off as well.
        server->stop();
        removeListenersFrom (*server, true);
    }

    // A deferred request still queued is dropped; the one running has had its
    // fetch stopped and leaves.
    const auto deferredLeft = reissueThread->removeAllJobs (kRequestDrainMs);

    // This wait and the one for the deferred job each have their own limit of kRequestDrainMs, so
    // together they can take twice that. Running out of time is only reported; the teardown goes
    // on.
    if (! listener->close (kRequestDrainMs))
        std::cerr << "OR: requests still running at shutdown\n";

    if (! deferredLeft)
        std::cerr << "OR: a deferred request still running at shutdown\n";

    reissueThread.reset();

    detachParameterListeners();

    if (auto* library = host->getPlaylistManager())
        library->setQobuzHooks (nullptr);

    // The track sounding at the quit is reported as ended while the client
    // still has its account (nothing can wake the reports any more).
    qobuzReports.reset();

    // No coordinator, no automatic Qobuz login.
    QobuzClient::instance().setCredentials (nullptr, QobuzClient::instance().userName(), QobuzClient::instance().password());

    auto* settings = CAppSettings::getInstance();
    settings->setRemoteCode (0, 0);
    settings->setRemoteCode (0, 1);

    {
        const std::lock_guard<std::mutex> lock (g_retiredLock);
        // The listener is moved, not destroyed, because the server may still hold a call on its
        // way to it. The member is null from here on, so anything that needs it must come earlier.
        retiredListeners().push_back (std::move (listener));
    }

    // The exchange needs a variable it can overwrite, hence the copy of `this`. The entry is
    // cleared only if it still names this object; a newer coordinator that has taken the place
    // stays registered.
    auto* expected = this;
    g_instance.compare_exchange_strong (expected, nullptr);
}

OrvaneRemoteManager* OrvaneRemoteManager::getInstance() noexcept
{
    // Null before the first coordinator and after the last one has gone. The pointer does not keep
    // the object alive.
    return g_instance.load();
}

std::shared_ptr<IOrvaneRemoteCoordinator> OrvaneRemoteManager::getCoordinator() const
{
    // The copy made under the lock gives the caller its own share, so the server stays alive for
    // the caller even if forgetCoordinator drops the member a moment later.
    const std::lock_guard<std::mutex> lock (coordinatorLock);
    return coordinator;
}

// With `all` false the listener stays on the remote-service list and the headphone object on its
// own list. stopRemoteService uses that form; the destructor and forgetCoordinator remove
// everything.
void OrvaneRemoteManager::removeListenersFrom (IOrvaneRemoteCoordinator& server, bool all)
{
    server.getEqualizerService()->removeListener (listener.get());
    server.getPlaybackService()->removeListener (listener.get());
    server.getLibraryService()->removeListener (listener.get());
    server.getSettingsService()->removeListener (listener.get());

    if (all)
    {
        server.removeRemoteServiceListener (listener.get());
        server.getHPService()->removeListener (&listener->headphone());
    }
}

//==============================================================================
void OrvaneRemoteManager::stopRemoteService()
{
    // The server's stop waits for the requests it is serving: one waiting on a
    // slow service gives its fetch up first, and one waiting for a chooser that
    // nobody answers (a scan asked for from a phone) or for the message thread
    // stops waiting. The program is quitting: no request needs either again.
    closing = true;
    listener->stopServiceFetches();
    releaseRemotes();

    if (auto server = getCoordinator())
    {
        server->stop();
        // A plain pause that checks nothing, so it does not prove that every call has left.
        // Waiting for calls is the gate's job, and this method leaves the gate open.
        juce::Thread::sleep (kStopSettleMs);
        removeListenersFrom (*server, false);
    }
}

void OrvaneRemoteManager::forgetCoordinator()
{
    listener->stopServiceFetches();
    std::shared_ptr<IOrvaneRemoteCoordinator> server;

    {
        // The lock covers only the copy, not the stop below. stop waits for requests, and a
        // request that calls getCoordinator needs this same lock, so holding it across the stop
        // could block both.
        const std::lock_guard<std::mutex> lock (coordinatorLock);
        server = coordinator;
    }

    if (server != nullptr)
    {
        server->stop();
        removeListenersFrom (*server, true);
    }

    const std::lock_guard<std::mutex> lock (coordinatorLock);
    // Locals go in reverse order, so the lock is released before `server` gives up its share. If
    // that share is the last, the server is destroyed outside the lock.
    coordinator.reset();
}

void OrvaneRemoteManager::setNavigation (const juce::String& page, const juce::String& id)
{
    const std::lock_guard<std::mutex> lock (navigationLock);
    navigationPage = page;
    navigationId = id;
}

juce::String OrvaneRemoteManager::getNavigationPage() const
{
    const std::lock_guard<std::mutex> lock (navigationLock);
    return navigationPage;
}

juce::String OrvaneRemoteManager::getNavigationId() const
{
    const std::lock_guard<std::mutex> lock (navigationLock);
    return navigationId;
}

// Reads and empties both under one lock, so page and id belong together and a navigation is handed
// out once. After setNavigation("album", "7") the first call returns true with both values, the
// second returns false with both empty. Two separate getter calls could straddle a change.
bool OrvaneRemoteManager::takeNavigation (juce::String& page, juce::String& id)
{
    const std::lock_guard<std::mutex> lock (navigationLock);
    page = std::exchange (navigationPage, {});
    id = std::exchange (navigationId, {});
    return page.isNotEmpty();
}

bool OrvaneRemoteManager::onMessageThread (std::function<void()> work)
{
    // Passes the address of `closing`, not its value, so the flag can also end a wait that has
    // already begun.
    return callOnMessageThreadAndWait (std::move (work), kMessageThreadWaitMs, &closing);
}

//==============================================================================
CKavelFilePlayerAudioProcessor* OrvaneRemoteManager::getFilePlayer() const
{
    return remoteProcessorOfKind<CKavelFilePlayerAudioProcessor> (*host, kGraphNodeFilePlayer);
}

KWMEQAudioProcessor* OrvaneRemoteManager::getEqualiser() const
{
    return remoteProcessorOfKind<KWMEQAudioProcessor> (*host, kGraphNodeEqualizer);
}

KavelMeterAudioProcessor* OrvaneRemoteManager::getOutputStage() const
{
    return remoteProcessorOfKind<KavelMeterAudioProcessor> (*host, kGraphNodeMeters);
}

// The tests in valueChanged can match only what is listed here, so a new test there also needs its
// parameter id in these lists. A processor missing at this moment is skipped with all its
// parameters.
void OrvaneRemoteManager::attachParameterListeners()
{
    if (host->getGraphDocument() == nullptr)
        return;

    if (auto* eq = getEqualiser())
        for (auto id : { kEQParamBypass, kEQParamPreset, kEQParamPresetUpdate })
            listenTo (processorParam (eq, id));

    if (auto* output = getOutputStage())
        for (auto id : { kMeterParamGain, kMeterParamMeter1, kMeterParamMeter2, kMeterParamGainBypass })
            listenTo (processorParam (output, id));

    if (auto* player = getFilePlayer())
    {
        for (auto id : { kFpPlayState, kFpCurrentFile, kFpSamplePosition, kFpStartSamplePosition, kFpRepeatMode,
                         kFpShuffleMode, kFpPassThrough, kFpTotalTracks })
            listenTo (processorParam (player, id));
    }
}

void OrvaneRemoteManager::listenTo (CParamValue* param)
{
    if (param == nullptr)
        return;

    // A juce::Value built from another shares its source, but listeners belong to the individual
    // Value object, so the object has to be kept for as long as changes are wanted. The unique_ptr
    // keeps its address steady while the vector grows.
    auto value = std::make_unique<juce::Value> (param->getValueObject());
    value->addListener (this);
    listenedValues.push_back (std::move (value));
}

void OrvaneRemoteManager::detachParameterListeners()
{
    for (auto& value : listenedValues)
        value->removeListener (this);

    listenedValues.clear();
}

void OrvaneRemoteManager::getLibraryNowPlayingList (juce::String& name, juce::String& uuid) const
{
    // The library's answer comes first and the player's is the fallback. Both strings are cleared
    // in between, so nothing the library may have written remains, and with no player either they
    // come back empty.
    if (auto* library = host->getPlaylistManager(); library != nullptr && library->getNowPlayingList (name, uuid))
        return;

    name.clear();
    uuid.clear();

    if (auto* player = getFilePlayer())
        player->getPlayListIdentity (name, uuid);
}

//==============================================================================
void OrvaneRemoteManager::fillPlaybackTiming (PlaybackStateInfo& record, float& loaded) const
{
    // Zeros go in first, so each early way out, and a status with no current index, still leaves
    // defined numbers.
    record.duration = 0.0f;
    record.elapsed = 0.0f;
    loaded = 0.0f;

    auto* player = getFilePlayer();

    if (player == nullptr || player->getParamSet() == nullptr)
        return;

    PlaybackStatus status;
    player->getPlaybackStatus (status);

    if (status.index >= 0)
    {
        // Going through juce::int64 drops any fraction: 12.9 would be sent as 12.
        record.duration = (float) (juce::int64) status.duration;
        record.elapsed = (float) (juce::int64) status.position;
        loaded = (float) (juce::int64) status.loaded;
    }

    // Relies on the caller having set `record.trackId` already, as pushPlaybackState does. With
    // the id filled in later, a playing track would be reported with state 0.
    if (readIntParam (player, kFpPlayState) == kPlayStatePlaying && record.trackId == nullptr)
        record.state = 0;
}

// One handler serves all the watched parameters and the library's done value, and isParam tells
// which one changed. The parts are ordered by what they need: the equaliser and output parts run
// without a player, while the playback state and modes are reached only when there is one.
void OrvaneRemoteManager::valueChanged (juce::Value& value)
{
    auto server = getCoordinator();

    if (server == nullptr)
        return;

    // The library finished a fetch: the request that waited for it runs again.
    if (isLibraryDoneValue (value))
    {
        // A non-zero value means done, and the 0 written back makes the signal ready for the next
        // fetch. If that write is reported here too, this test ends it without running the request
        // again.
        if ((int) value.getValue() != 0)
        {
            reissuePendingRequest();
            writeLibraryMessage (kDoneScanning, 0);
        }

        return;
    }

    auto* eq = getEqualiser();

    if (eq != nullptr && eq->getParamSet() != nullptr)
    {
        if (connected && (isParam (value, eq, kEQParamPreset) || isParam (value, eq, kEQParamPresetUpdate)))
            pushEqualiserPreset (*server, *eq);

        if (isParam (value, eq, kEQParamBypass))
        {
            // The parameter says bypassed and the service and settings say enabled, so the sense
            // is turned round: bypass on is sent and stored as false.
            const auto enabled = ! (bool) readParam (eq, kEQParamBypass);
            server->getEqualizerService()->setEnabled (enabled);
            CAppSettings::getInstance()->setEQEnabled (enabled);
        }
    }

    auto* output = getOutputStage();
    auto meter = false;

    if (output != nullptr && output->getParamSet() != nullptr)
    {
        // Changes by any hand (the window's keys too) reach the clients waiting
        // on the status.
        if (isParam (value, output, kMeterParamGain))
        {
            // Read from the settings rather than the parameter, because setOutputVolumePercent
            // caps the parameter at 0 but stores up to 3. At 100 percent the parameter holds 0 and
            // the setting 1, and only the setting tells the whole gain.
            const auto gain = (double) CAppSettings::getInstance()->getMainGain();

            if (gain != lastVolume.load())
            {
                lastVolume = gain;
                server->getPlaybackService()->setVolumeLevel (volumeLevelForGain (gain));
            }
        }

        if (isParam (value, output, kMeterParamGainBypass))
            server->getPlaybackService()->setMuteState (readIntParam (output, kMeterParamGainBypass) != 0);

        // The channel levels travel inside the playback record, so a meter change is only noted
        // here and sent with the state further down.
        meter = isParam (value, output, kMeterParamMeter1) || isParam (value, output, kMeterParamMeter2);
    }

    auto* player = getFilePlayer();

    if (player == nullptr || player->getParamSet() == nullptr)
        return;

    if (isParam (value, player, kFpPassThrough))
    {
        auto* settings = CAppSettings::getInstance();
        bool adec = false, upsample = settings->getUpSample(), bypass = settings->getBypassMode();
        setValues (adec, upsample, bypass);
    }

    auto push = meter || isParam (value, player, kFpPlayState) || isParam (value, player, kFpStartSamplePosition);

    if (isParam (value, player, kFpSamplePosition))
    {
        const PlayerQueue queue (*player);

        if (auto* track = queue.current())
        {
            // Samples become seconds: 66150 at a rate of 44100 give 1.5. A rate of 0 counts as 1,
            // which avoids dividing by zero.
            const auto seconds = (double) (juce::int64) readParam (player, kFpSamplePosition)
                                 / juce::jmax (1, track->m_sampleRate);
            const auto last = lastElapsed.load();

            // `lastElapsed` moves only when something is pushed, so small steps add up. With 10.0
            // last sent, 10.2 is held back, 10.4 goes out, and a jump back to 9.0 goes out at
            // once.
            if (seconds < last || seconds - last > kPositionPushStepSeconds)
            {
                lastElapsed = seconds;
                push = true;
            }
        }
        else
        {
            // With no current track the mark goes below any real position. The next track's first
            // position, even 0.0, is then 1.0 past it, more than the step, and is pushed at once.
            lastElapsed = -1.0;
        }
    }

    if (push)
        pushPlaybackState (*server);

    if (isParam (value, player, kFpRepeatMode) || isParam (value, player, kFpShuffleMode))
        pushPlaybackMode (*server);
}

void OrvaneRemoteManager::pushEqualiserPreset (IOrvaneRemoteCoordinator& server, KWMEQAudioProcessor& eq)
{
    const auto preset = readIntParam (&eq, kEQParamPreset);
    const auto update = readIntParam (&eq, kEQParamPresetUpdate);

    if (update == 0 || preset < 0)
        return;

    // Taking the flag down uses the update up, even when the preset turns out to have no entry
    // below. The write is to a watched parameter, so valueChanged may call this method again; the
    // test above then finds 0 and stops the loop.
    writeParam (&eq, kEQParamPresetUpdate, 0);

    // A preset index past the list has no name to send: nothing is pushed.
    auto* presetSet = eq.getPreset (preset);

    if (presetSet == nullptr)
        return;

    EqualizerPresetParams record;
    record.name = presetSet->getName().toStdString();
    record.id = preset;

    for (int band = 0; band < 4; ++band)
    {
        // Each band takes five consecutive parameters, starting at 1: band 0 uses 1 to 5 and band
        // 3 uses 16 to 20, with the filter in the last place.
        const auto first = 1 + 5 * band;
        EqualizerBandParams params;
        params.order = (double) readParam (&eq, first);
        params.fband = (double) readParam (&eq, first + 1);
        params.bband = (double) readParam (&eq, first + 2);
        params.qband = (double) readParam (&eq, first + 3);
        params.filter = readIntParam (&eq, first + 4);
        record.paramset.push_back (params);
    }

    server.getEqualizerService()->setPreset (record);
    CAppSettings::getInstance()->setEQPreset (preset);
}

// The player is tested here because pushPlaybackState uses it without a test. `text` must live
// through the call, since only a pointer into it is passed on.
void OrvaneRemoteManager::reportPlaybackError (const juce::String& text)
{
    if (auto server = getCoordinator(); server != nullptr && getFilePlayer() != nullptr)
        pushPlaybackState (*server, text.toRawUTF8());
}

// The caller must have made sure that there is a player; it is dereferenced at once.
void OrvaneRemoteManager::pushPlaybackState (IOrvaneRemoteCoordinator& server, const char* error)
{
    auto* player = getFilePlayer();
    const PlayerQueue queue (*player);
    const auto playState = readIntParam (player, kFpPlayState);

    PlaybackStateInfo record;
    record.state = (playState == kPlayStatePlaying && queue.currentIndex >= 0) ? 1 : 0;
    record.error = error;

    // Declared outside the block below because the record keeps only a pointer into it. Inside the
    // block, that pointer would dangle by the time setPlaybackState reads it.
    std::string trackId;

    if (auto* track = queue.current())
    {
        juce::String name, uuid;
        getLibraryNowPlayingList (name, uuid);
        // The id joins track and list, as in "track:list". With no list identity it ends in the
        // colon, so a reader should split at the colon and accept an empty second part.
        trackId = (track->getUuidText() + ":" + uuid).toStdString();
        record.trackId = trackId.c_str();
    }

    // Channels 0 and 1 are both read, hence the need for two. When nothing is playing the gains
    // keep the record's initial values.
    if (auto* output = getOutputStage(); output != nullptr && output->getNumPreparedChannels() >= 2
                                         && playState == kPlayStatePlaying)
    {
        record.leftGain = meterShareOf (*output, 0);
        record.rightGain = meterShareOf (*output, 1);
    }

    float loaded = 0.0f;
    fillPlaybackTiming (record, loaded);
    server.getPlaybackService()->setPlaybackState (&record);
}

void OrvaneRemoteManager::pushPlaybackMode (IOrvaneRemoteCoordinator& server)
{
    reportPlaybackModes (server, *getFilePlayer());
}

void OrvaneRemoteManager::reportPlaybackModes (IOrvaneRemoteCoordinator& server, const CKavelFilePlayerAudioProcessor& player)
{
    // The player's repeat 3 repeats the list, as 1 does.
    const auto repeat = readIntParam (&player, kFpRepeatMode);
    // The repeat value sent is worked out apart from shuffle: 0 stays 0, 1 and 3 become 1, and 2
    // stays 2. The mode before it folds repeat and shuffle into one number.
    server.getPlaybackService()->setPlaybackModes (playbackModeOf (player), repeat == 2 ? 2 : repeat != 0 ? 1 : 0,
                                                   readIntParam (&player, kFpShuffleMode) != 0);
}

float OrvaneRemoteManager::meterShareOf (KavelMeterAudioProcessor& output, int channel)
{
    const auto meter = output.getChannelLevel (channel);

    if (! meter.has_value())
        return 0.0f;

    // The level becomes decibels first: 1.0 gives 0 and 0.1 gives -20. A level of 0 gives minus
    // infinity, so a share that is not finite is replaced by 0 and never reaches the record.
    const auto share = volumeForGain (20.0 * std::log10 ((double) meter->level));
    return std::isfinite (share) ? (float) share : 0.0f;
}

// Shuffle is tested first and gives 0 whatever the repeat is. Without it, repeat 1 gives 1, repeat
// 2 gives 3, and repeat off gives 2, so these numbers must not be mixed up with the player's own
// repeat values.
int OrvaneRemoteManager::playbackModeOf (const CKavelFilePlayerAudioProcessor& player)
{
    const auto repeat = readIntParam (&player, kFpRepeatMode);

    if (readIntParam (&player, kFpShuffleMode) != 0)
        return 0;

    if (repeat == 1)
        return 1;

    if (repeat == 2)
        return 3;

    return 2;
}

// A null `percent` means that no volume was given and leaves the present one alone. Values outside
// the range are clamped, so 150 acts as 100 and -5 as 0.
void OrvaneRemoteManager::setOutputVolumePercent (const int* percent)
{
    auto* output = getOutputStage();

    if (output == nullptr || percent == nullptr)
        return;

    // The panel's full scale stores 1 dB, which still reads back as volume 100.
    const auto clamped = juce::jlimit (0, 100, *percent);
    const auto gain = clamped == 100 ? 1.0 : gainForVolumeLevel (clamped);
    // The setting is stored before the parameter is written, because valueChanged answers the
    // parameter change by reading the setting. At 100 percent the setting becomes 1 while the
    // parameter stays at its cap of 0.
    CAppSettings::getInstance()->setMainGain ((float) juce::jmin (gain, 3.0));
    writeParam (output, kMeterParamGain, juce::jmin (gain, 0.0));
}

//==============================================================================
void OrvaneRemoteManager::onSave (int& status)
{
    // This request thread waits here while the message thread runs the command. The wait has a
    // limit and also ends when `closing` goes up, so a save cannot hold up the shutdown for good.
    onMessageThread ([this] { host->invokeCommand (kSaveCommand); });
    status = 0;
}

void OrvaneRemoteManager::onQuit (int& status)
{
    if (auto* player = getFilePlayer())
    {
        // Playback is stopped, and waited for, before the message thread takes the list away, so
        // the list does not go from under a playing track.
        player->stopAndWait();
        onMessageThread ([player] { player->setPlaylist (nullptr, false); });
    }

    onMessageThread ([this] { host->invokeCommand (kRefreshMenusCommand); });
    // Only a flag is raised. The server's stop waits for the requests being served, so ending the
    // program from within this request would make the two wait for each other.
    quitRequested = true;
    status = 0;
}
