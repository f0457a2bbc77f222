// Fresh stream addresses of Tidal tracks: for one track before the player opens
// it, or for every track of a list whose address is missing or too old.
#pragma once

#include "services/tidal/COFPTrackScannerTidal.h"

// Threads: run on its own thread (the player's refresh waits for it, bounded)
// or on the caller's; each use has its own object.
class COFPTrackStreamURLScannerTidal : public COFPTrackScannerTidal
{
public:
    // owner: the thread that runs the body itself (the player's loader); its
    // stop request ends the transfers.
    explicit COFPTrackStreamURLScannerTidal (juce::Thread* owner = nullptr);
    ~COFPTrackStreamURLScannerTidal() override;

    // Fetches the addresses, then sends a change message.
    void run() override;
    // Keeps the track and logs in with the stored account; true with a session.
    virtual bool setTrackAndLogin (CTrack* track);
    // The stream address of one track id; false without a "url", or when a
    // "status" of 401 comes with it.
    bool fetchStreamUrl (const juce::String& trackId, juce::String& url);

    // What a stream answer says of the file behind the address.
    struct Delivered
    {
        juce::String quality; // the level asked, or the answer's "soundQuality"
        juce::String codec;   // the answer's "codec", else the level's usual one
    };
    bool fetchStreamUrl (const juce::String& trackId, juce::String& url, Delivered& delivered);
    // The file type and word length a track of that delivery shows (lossless
    // levels are 16-bit FLAC; the lossy ones have no word length).
    static void describeDelivery (CTrack& track, const Delivered& delivered);

    // What the last request for an address came to.
    enum class Answer
    {
        address,   // a "url" came
        refused,   // the service answered without one (an error status below 500, or no "url")
        unanswered // no answer, a server failure (5xx), or the transfer's bound ran out
    };
    Answer getLastAnswer() const noexcept { return m_lastAnswer; }

    // The level asked for: by the account's highest level alone ("LOW",
    // "HIGH", otherwise "LOSSLESS").
    static juce::String chooseSoundQuality (const juce::String& highest);

private:
    void refresh (CTrack& track, juce::int64 now);

    CTrack* m_track = nullptr;
    Answer m_lastAnswer = Answer::address;
};
