// Seekable web bodies through HTTP byte ranges.
#include "audio/HttpRangeInputStream.h"

#include <cstdio>

std::unique_ptr<HttpRangeInputStream> HttpRangeInputStream::open (const juce::String& address, int timeoutMs, int maxRedirects,
                                                                  int& status)
{
    std::unique_ptr<HttpRangeInputStream> stream (new HttpRangeInputStream (address, timeoutMs, maxRedirects));
    status = 0;

    if (! stream->connectAt (0, status))
        return nullptr;

    return stream;
}

HttpRangeInputStream::HttpRangeInputStream (const juce::String& a, int t, int r)
    : address (a), timeoutMs (t), maxRedirects (r)
{
}

HttpRangeInputStream::~HttpRangeInputStream() = default;

bool HttpRangeInputStream::connectAt (juce::int64 offset, int& status)
{
    body.reset();
    juce::StringPairArray headers;
    status = 0;

    // Always GET: a stream address is fetched, never posted to.
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (timeoutMs)
                             .withNumRedirectsToFollow (maxRedirects)
                             .withStatusCode (&status)
                             .withResponseHeaders (&headers)
                             .withExtraHeaders (offset > 0 ? "Range: bytes=" + juce::String (offset) + "-" : juce::String());

    auto stream = juce::URL (address).createInputStream (options);

    if (stream == nullptr)
    {
        status = 0;
        return false;
    }

    auto header = [&headers] (const char* name)
    {
        for (const auto& key : headers.getAllKeys())
            if (key.equalsIgnoreCase (name))
                return headers[key].trim();
        return juce::String();
    };

    if (status < 200 || status > 299)
        return false;

    if (offset == 0)
    {
        contentType = header ("Content-Type").upToFirstOccurrenceOf (";", false, false).trim().toLowerCase();
        ranges = header ("Accept-Ranges").containsIgnoreCase ("bytes");
        total = stream->getTotalLength();
    }

    body = std::move (stream);
    position = 0;

    if (status == 206)
    {
        // "bytes first-last/total": the body starts at `first`.
        const auto range = header ("Content-Range");
        const auto first = range.fromFirstOccurrenceOf ("bytes", false, true).trim().upToFirstOccurrenceOf ("-", false, false).getLargeIntValue();
        const auto whole = range.fromLastOccurrenceOf ("/", false, false).trim();
        ranges = true;
        if (whole.isNotEmpty() && whole != "*")
            total = whole.getLargeIntValue();
        position = first;
        return position == offset || skip (offset - position);
    }

    // The whole body again: a server that ignores ranges.
    if (offset > 0)
        ranges = false;
    return skip (offset);
}

bool HttpRangeInputStream::skip (juce::int64 bytes)
{
    char scratch[16384];

    while (bytes > 0)
    {
        const int got = body != nullptr ? body->read (scratch, (int) juce::jmin<juce::int64> (bytes, (juce::int64) sizeof (scratch))) : 0;
        if (got <= 0)
            return false;
        position += got;
        bytes -= got;
    }

    return true;
}

bool HttpRangeInputStream::isExhausted()
{
    if (total >= 0)
        return position >= total;
    return body == nullptr || body->isExhausted();
}

int HttpRangeInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (body == nullptr || failed || maxBytesToRead <= 0)
        return 0;

    int done = 0;
    auto* dest = static_cast<char*> (destBuffer);

    // The connection hands over what has arrived: keep reading until the
    // request is met or the body ends. A body cut off before its end goes on
    // with the rest, asked for from where it stopped.
    while (done < maxBytesToRead)
    {
        const int got = body->read (dest + done, maxBytesToRead - done);
        if (got > 0)
        {
            done += got;
            position += got;
            continue;
        }

        if (! brokeOff())
            break;

        if (! resume())
        {
            failed = true;
            break;
        }
    }

    return done;
}

bool HttpRangeInputStream::brokeOff() const
{
    if (body == nullptr)
        return false;
    if (total >= 0)
        return position < total;

    // Without a length only the transfer's own error tells a cut from the end.
    const auto* web = dynamic_cast<const juce::WebInputStream*> (body.get());
    return web != nullptr && web->isError();
}

bool HttpRangeInputStream::resume()
{
    // A break where the last request for the rest started: it brought nothing.
    if (position == resumedAt)
        ++fruitlessResumes;
    else
        fruitlessResumes = 0;
    resumedAt = position;

    while (fruitlessResumes < kResumeTries && resumes < kMaxResumes)
    {
        ++resumes;
        // A moment's pause before asking again: a server restarting, a network
        // changing hands.
        if (fruitlessResumes > 0)
            juce::Thread::sleep (250 * fruitlessResumes);

        std::fprintf (stderr, "Audio File: the stream broke off at byte %lld of %lld; asking for the rest\n",
                      (long long) resumedAt, (long long) total);
        int status = 0;
        if (connectAt (resumedAt, status) && position == resumedAt)
            return true;

        ++fruitlessResumes;
    }

    std::fprintf (stderr, "Audio File: could not continue the stream at byte %lld\n", (long long) resumedAt);
    gaveUp = true;
    body.reset();
    position = resumedAt;
    return false;
}

bool HttpRangeInputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition == position && body != nullptr)
        return true;
    // Given up on: nothing more is asked of the server, wherever a reader goes.
    if (gaveUp)
        return false;
    if (newPosition < 0 || (total >= 0 && newPosition > total))
        return false;

    const auto ahead = newPosition - position;
    int status = 0;

    if (body != nullptr && ahead > 0 && (ahead <= kReadThroughBytes || ! ranges))
    {
        if (skip (ahead))
            return true;
        // The connection ended on the way: ask again from the position.
    }

    if (total >= 0 && newPosition == total)
    {
        // Nothing to ask a server for at the end: reads give nothing.
        body.reset();
        position = newPosition;
        return true;
    }

    const bool connected = connectAt (ranges ? newPosition : 0, status) && (ranges || skip (newPosition));
    if (! connected)
        std::fprintf (stderr, "Audio File: could not continue the stream at byte %lld (status %d)\n", (long long) newPosition, status);
    failed = ! connected;
    return connected;
}
