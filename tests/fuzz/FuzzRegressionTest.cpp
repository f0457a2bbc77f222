// Every input a fuzz target once failed on, replayed through that target's own
// entry point in the ordinary suites: fuzz/regressions/<target>/<input>.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// Compiles many fuzz targets into one test and runs saved files through them. Each target source
// defines the same entry name, LLVMFuzzerTestOneInput, so a macro gives it a name of its own while
// that source is included, and the #undef frees the macro for the next one. The table kTargets
// pairs each renamed function with a folder name, and the test walks it folder by folder, file by
// file. Since the sources share one translation unit, their file-level names must not clash, even
// inside anonymous namespaces.
#define LLVMFuzzerTestOneInput fuzzTrackListXml
#include "fuzz/fuzz_track_list_xml.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzParamSetXml
#include "fuzz/fuzz_param_set_xml.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzLibraryXml
#include "fuzz/fuzz_library_xml.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzEqPreset
#include "fuzz/fuzz_eq_preset.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzDsfTags
#include "fuzz/fuzz_dsf_tags.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzFlacReader
#include "fuzz/fuzz_flac_reader.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzDsfReader
#include "fuzz/fuzz_dsf_reader.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzFfmpegReader
#include "fuzz/fuzz_ffmpeg_reader.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzArtworkIndex
#include "fuzz/fuzz_artwork_index.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzRestRequest
#include "fuzz/fuzz_rest_request.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzRestJson
#include "fuzz/fuzz_rest_json.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzLyvoReply
#include "fuzz/fuzz_lyvo_reply.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzDownloadState
#include "fuzz/fuzz_download_state.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzQobuzRecords
#include "fuzz/fuzz_qobuz_records.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzTidalJson
#include "fuzz/fuzz_tidal_json.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzITunesLibrary
#include "fuzz/fuzz_itunes_library.cpp"
#undef LLVMFuzzerTestOneInput

namespace
{
using FuzzEntry = int (*) (const uint8_t*, size_t);

struct Target
{
    // Must equal the folder's name under fuzz/regressions: a misspelt one finds no files, and its
    // target is passed over without a failure.
    const char* name;
    FuzzEntry entry;
};

// A new target needs its include block above and a row here; with the block alone it compiles but
// is not replayed.
const Target kTargets[] = {
    { "track_list_xml", fuzzTrackListXml },
    { "param_set_xml", fuzzParamSetXml },
    { "library_xml", fuzzLibraryXml },
    { "eq_preset", fuzzEqPreset },
    { "dsf_tags", fuzzDsfTags },
    { "flac_reader", fuzzFlacReader },
    { "dsf_reader", fuzzDsfReader },
    { "ffmpeg_reader", fuzzFfmpegReader },
    { "artwork_index", fuzzArtworkIndex },
    { "rest_request", fuzzRestRequest },
    { "rest_json", fuzzRestJson },
    { "lyvo_reply", fuzzLyvoReply },
    { "download_state", fuzzDownloadState },
    { "qobuz_records", fuzzQobuzRecords },
    { "tidal_json", fuzzTidalJson },
    { "itunes_library", fuzzITunesLibrary },
};

juce::File regressionsFolder()
{
    return juce::File (ORVANE_SOURCE_DIR).getChildFile ("fuzz").getChildFile ("regressions");
}
} // namespace

// Each kept input runs to its end through the target (a crash, a failed check
// or an endless loop fails the test); a target without inputs passes.
TEST (FuzzRegression, EveryKeptInputRunsCleanThroughItsTarget)
{
    int replayed = 0;
    for (const auto& target : kTargets)
    {
        const auto folder = regressionsFolder().getChildFile (target.name);
        // Not recursive: eq_preset/a is replayed, eq_preset/old/a is not.
        for (const auto& input : folder.findChildFiles (juce::File::findFiles, false))
        {
            SCOPED_TRACE (input.getFullPathName().toStdString());
            juce::MemoryBlock bytes;
            // An unreadable file ends the whole test here, while a nonzero result below is
            // recorded and the loop goes on.
            ASSERT_TRUE (input.loadFileAsData (bytes));
            EXPECT_EQ (0, target.entry (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize()));
            ++replayed;
        }
    }
    // With a wrong source path every folder would look empty and the loops would pass; one
    // replayed file in any folder is enough.
    EXPECT_GT (replayed, 0);
}
