// The library's own text files (library files, artwork indexes): UTF-16
// little-endian with a byte-order mark, written whole through a temporary file.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Threads: any; each call works on its own file.
namespace LibraryTextFile
{
// Writes `utf8` as UTF-16LE with the mark FF FE to a temporary file beside
// `target` and renames it over the target. Characters outside the Basic
// Multilingual Plane become surrogate pairs. False, with the old target left
// whole, when any step fails or `shouldAbort` (may be null) answers true before
// the rename.
bool writeUtf16 (const juce::File& target, const std::string& utf8, const std::function<bool()>& shouldAbort = {});
// The same for a text in parts, each of whole characters, written in order.
bool writeUtf16 (const juce::File& target, const std::vector<std::string_view>& utf8, const std::function<bool()>& shouldAbort = {});

// The same for a text of `numParts` parts made as the file is written:
// appendPart (i, out) appends part i (whole characters) to `out`, on any of the
// writing threads, each part once; `sizeOf (i)` is about its size. `partsMade`
// (may be empty) is called on this thread once every part is made, before the
// file is made durable and replaces the target; `shouldAbort` is also asked
// between rounds of parts.
bool writeUtf16 (const juce::File& target, size_t numParts, const std::function<size_t (size_t)>& sizeOf,
                 const std::function<void (size_t, std::string&)>& appendPart, const std::function<void()>& partsMade,
                 const std::function<bool()>& shouldAbort);

// Reads a whole text file: a UTF-16 mark (either byte order) selects UTF-16,
// with surrogate pairs joined; otherwise UTF-8 (with or without its mark).
// False when the file cannot be read.
bool read (const juce::File& file, juce::String& text);

// The same text as UTF-8 bytes, for the library files' parser. UTF-16 must be
// whole units without null characters, other text holds no null byte; false,
// with `error` saying why, otherwise or when the file cannot be read.
struct Utf8Text
{
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
};

bool readUtf8 (const juce::File& file, Utf8Text& utf8, juce::String& error);

// Tests only: the next write in a process stops it (std::_Exit) after this many
// bytes of the temporary file are on disk; 0 turns it off.
void exitAfterBytesForTesting (size_t bytes);
} // namespace LibraryTextFile
