// Stream addresses of Tidal tracks at the level the account allows.
#include "services/tidal/COFPTrackStreamURLScannerTidal.h"

#include "app/CAppSettings.h"
#include "engine/CTrackList.h"
#include "services/tidal/TidalApi.h"

// Refreshes the stream addresses of tracks whose stored address is no longer valid. The body of
// the thread takes the target list if there is one, otherwise the single track kept by the login
// step, which therefore has to come first for a lone track. Each stale track goes through one
// request, and the answer updates its address, its age and the format it shows. Failures are left
// in m_result and m_lastAnswer.
COFPTrackStreamURLScannerTidal::COFPTrackStreamURLScannerTidal (juce::Thread* owner) : COFPTrackScannerTidal (owner) {}
COFPTrackStreamURLScannerTidal::~COFPTrackStreamURLScannerTidal() = default;

// The comparison is exact, so "HIGH" stays "HIGH", while "HI_RES", an empty text or "high" all
// give the lossless name.
juce::String COFPTrackStreamURLScannerTidal::chooseSoundQuality (const juce::String& highest)
{
    if (highest == "LOW" || highest == "HIGH")
        return highest;

    return TidalApi::getLosslessQualityName();
}

bool COFPTrackStreamURLScannerTidal::setTrackAndLogin (CTrack* track)
{
    // Stored before the login, so the track stays set even when the login fails. Only the pointer
    // is kept: the track must outlive the run that uses it.
    m_track = track;
    auto* settings = CAppSettings::getInstance();
    return login (settings->getTidalUserName(), settings->getTidalPassword()) && hasSession();
}

void COFPTrackStreamURLScannerTidal::refresh (CTrack& track, juce::int64 now)
{
    juce::String url;
    Delivered delivered;

    if (! fetchStreamUrl (track.getTidalId(), url, delivered))
    {
        // Only ever lowered here: one failed track marks the whole run as failed, yet run goes on
        // to the next one.
        m_result = false;
        return;
    }

    // An empty address is no fresh address: the track keeps its old one and age.
    if (track.setTempStreamUrl (url))
    {
        track.m_urlTime = now;
        describeDelivery (track, delivered);
    }
}

void COFPTrackStreamURLScannerTidal::run()
{
    m_result = true;
    // In seconds, and read once, so every track of the run is judged and stamped by the same
    // moment.
    const auto now = (juce::int64) (juce::Time::currentTimeMillis() / 1000);

    if (m_targetList != nullptr)
    {
        const int n = m_targetList->getNumTracks();

        // The count is read again on each turn because the list may change during the requests; n
        // serves the progress alone, so track 5 of 20 shows 0.25.
        for (int i = 0; i < m_targetList->getNumTracks() && ! stopRequested(); ++i)
        {
            m_progress = n > 0 ? (double) i / (double) n : 0.0;
            auto track = m_targetList->getTrackPtr (i);

            if (track != nullptr && ! track->hasValidStreamUrlAt (now))
                refresh (*track, now);
        }
    }
    else if (m_track != nullptr)
    {
        if (! m_track->hasValidStreamUrlAt (now))
            refresh (*m_track, now);
    }

    sendChangeMessage();
}

void COFPTrackStreamURLScannerTidal::describeDelivery (CTrack& track, const Delivered& delivered)
{
    const bool lossless = delivered.quality == "LOSSLESS" || delivered.quality == "HI_RES";
    auto codec = delivered.codec.toUpperCase();

    // Without a codec the level decides: "LOSSLESS" gives FLAC at 16 bits, "HI_RES" FLAC at 24,
    // and "HIGH" gives AAC with -1.
    if (codec.isEmpty())
        codec = lossless ? "FLAC" : "AAC";

    track.setFileType (codec);
    // A lossless stream is CD quality unless the service says it is more.
    track.m_bitDepth = codec == "FLAC" ? (delivered.quality == "HI_RES" ? 24 : 16) : -1;
}

bool COFPTrackStreamURLScannerTidal::fetchStreamUrl (const juce::String& trackId, juce::String& url)
{
    Delivered delivered;
    return fetchStreamUrl (trackId, url, delivered);
}

bool COFPTrackStreamURLScannerTidal::fetchStreamUrl (const juce::String& trackId, juce::String& url, Delivered& delivered)
{
    if (trackId.isEmpty())
    {
        m_lastAnswer = Answer::refused;
        return false;
    }

    auto* settings = CAppSettings::getInstance();
    const auto quality = chooseSoundQuality (settings->getHighestStreamQualityLevel());
    settings->setStreamQualityLevel (quality);
    delivered = { quality, {} };

    // The address is put together inside the callback, so the session id and country code are read
    // when sendRequest calls it.
    const auto reply = sendRequest ([&]
    {
        return TidalApi::getApiBase() + "tracks/" + TidalApi::encode (trackId) + "/streamurl?soundQuality="
               + TidalApi::encode (quality) + "&sessionId=" + TidalApi::encode (m_sessionId) + "&token="
               + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode);
    });

    juce::var json;
    const bool answered = reply.opened && reply.status > 0 && reply.status < 500;
    // Set before parsing, so it also stands for a body that is no JSON object: a 404 counts as
    // refused, a 503 or no status as unanswered.
    m_lastAnswer = answered ? Answer::refused : Answer::unanswered;

    if (! parseObject (reply, json))
        return false;

    bool result = false;

    for (const auto& property : json.getDynamicObject()->getProperties())
    {
        const auto name = property.name.toString();

        if (name == "url" && ! property.value.isVoid())
        {
            url = TidalApi::valueText (property.value);
            result = true;
            m_lastAnswer = Answer::address;
        }
        else if (name == "status" && TidalApi::valueText (property.value) == "401")
        {
            m_lastAnswer = Answer::refused;
            // A 401 in the body outranks a "url" met earlier in the loop, so url may already be
            // filled when this returns false.
            return false;
        }
        else if (name == "soundQuality" && TidalApi::valueText (property.value).isNotEmpty())
        {
            delivered.quality = TidalApi::valueText (property.value);
        }
        else if (name == "codec")
        {
            delivered.codec = TidalApi::valueText (property.value);
        }
    }

    return result;
}
