// The status document of the REST server.
#include "remote/StatusDocument.h"

const char* StatusDocument::nameOf (Section section)
{
    static const char* const names[sectionCount] = { "settings", "equalizer", "zph", "wk", "vyke",
                                                     "playback", "library", "disconnect", "updated" };
    return names[(size_t) section];
}

StatusDocument::StatusDocument()
{
    m_sections.fill (web::json::value::null());
}

web::json::value StatusDocument::build() const
{
    auto document = web::json::value::object();
    for (size_t i = 0; i < sectionCount; ++i)
        document[nameOf ((Section) i)] = m_sections[i];
    return document;
}

void StatusDocument::clear()
{
    for (auto& section : m_sections)
        section = web::json::value::object();
}

void StatusDocument::keepStopReason (const web::json::value& older, web::json::value& newer)
{
    if (! older.is_object() || ! newer.is_object() || ! older.has_string_field ("error"))
        return;

    // Two messages before a page's poll (two tracks failed in a row): the
    // page hears both, in their order, each once.
    if (newer.has_string_field ("error"))
    {
        const auto& before = older.at ("error").as_string();
        const auto& after = newer.at ("error").as_string();

        if (before.find (after) != std::string::npos)
            newer["error"] = older.at ("error");
        else if (after.find (before) == std::string::npos)
            newer["error"] = web::json::value::string (before + " " + after);

        return;
    }

    if (newer.has_field ("error"))
        return;

    const auto plays = [] (const web::json::value& state)
    { return state.has_number_field ("state") && state.at ("state").as_number().to_int32() == 1; };

    // Music that plays again ends why it stopped; a message given while it
    // played (a track passed over) rides on with the states after it.
    if (plays (newer) && ! plays (older))
        return;

    newer["error"] = older.at ("error");
}
