// The body of a web address as a seekable input stream: readers that look at
// the end of a file while they open it (an index or a tag stored last) or
// that seek while they decode get there with byte ranges, or, from a server
// without them, by reading the body again up to the position. A connection
// that breaks off before the body's end is asked again for the rest, from
// where it stopped, a bounded number of times.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Threads: one thread at a time (the track loader).
class HttpRangeInputStream : public juce::InputStream
{
public:
    // Fetches the address with GET. Null when no connection could be made;
    // otherwise `status` is the server's answer, and only a 2xx answer gives a
    // stream (a 3xx is followed up to maxRedirects times).
    static std::unique_ptr<HttpRangeInputStream> open (const juce::String& address, int timeoutMs, int maxRedirects, int& status);

    ~HttpRangeInputStream() override;

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

    bool acceptsRanges() const noexcept { return ranges; }
    // The server's media type, without parameters ("audio/flac").
    juce::String getContentType() const { return contentType; }

    // Gaps this short are read through rather than asked for anew.
    static constexpr juce::int64 kReadThroughBytes = 256 * 1024;
    // Requests in a row for the rest of a body that bring none of it before
    // the stream gives up; and requests for the rest over the stream's life.
    static constexpr int kResumeTries = 3;
    static constexpr int kMaxResumes = 16;

private:
    HttpRangeInputStream (const juce::String& address, int timeoutMs, int maxRedirects);

    // A new request for the body from `offset` on; false when it cannot be had.
    bool connectAt (juce::int64 offset, int& status);
    bool skip (juce::int64 bytes);
    // Whether the body ended before its end: the connection broke off.
    bool brokeOff() const;
    // Asks for the rest of the body from the position; false once the tries are spent.
    bool resume();

    juce::String address;
    int timeoutMs;
    int maxRedirects;
    std::unique_ptr<juce::InputStream> body;
    juce::int64 position = 0;
    juce::int64 total = -1;
    bool ranges = false;
    bool failed = false;
    juce::String contentType;
    // Where the last request for the rest started, and how many brought nothing.
    juce::int64 resumedAt = -1;
    int fruitlessResumes = 0;
    int resumes = 0;
    bool gaveUp = false;
};
