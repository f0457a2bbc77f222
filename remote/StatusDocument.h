// The long-polled status document of the REST server: nine sections that the
// service setters fill and that each delivered document empties.
#pragma once

// cpprestsdk's U() macro clashes with template parameters of other libraries
// (GoogleTest's); nothing here uses it.
#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif
#include <cpprest/json.h>

#include <array>

// Threads: guarded by the server's status mutex.
class StatusDocument
{
public:
    enum Section
    {
        settings,
        equalizer,
        zph,
        wk,
        vyke,
        playback,
        library,
        disconnect,
        updated,
        sectionCount
    };

    static const char* nameOf (Section section);

    // Every section starts as JSON null.
    StatusDocument();

    web::json::value& operator[] (Section section) { return m_sections[(size_t) section]; }

    // The document: an object with the nine sections as members.
    web::json::value build() const;

    // Makes every section an empty object.
    void clear();

    // `newer` replaces `older` as the playback section's "playbackstate". Why the
    // music stopped ("error") rides on until a client has had it: the state
    // pushed a moment after it (the stopped player, its meters) would otherwise
    // replace it before a busy client polls again. A state that plays again
    // (state 1) after one that did not, or has an error of its own, keeps its
    // own; a message given while the music played (a track passed over) rides
    // on with the next position.
    static void keepStopReason (const web::json::value& older, web::json::value& newer);

private:
    std::array<web::json::value, sectionCount> m_sections;
};
