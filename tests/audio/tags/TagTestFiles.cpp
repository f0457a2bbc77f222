// Generated audio files for the tag and scanner tests.
#include "tests/audio/tags/TagTestFiles.h"

#include <gtest/gtest.h>

namespace TagTestFiles
{
// The random id gives each object a directory of its own, so tests running at the same time do not
// touch each other's files.
Folder::Folder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-tags-" + juce::Uuid().toString()))
{
    folder.createDirectory();
}

Folder::~Folder()
{
    folder.deleteRecursively();
}

bool makeTone (const juce::File& target, const juce::StringArray& codec, int sampleRate, int channels, double seconds)
{
    target.getParentDirectory().createDirectory();

    // Arguments are passed as a list, so a path with spaces such as "Song One.mp3" stays whole.
    // -nostdin keeps ffmpeg from waiting for input, and -y lets it overwrite the target.
    juce::StringArray args { "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=" + juce::String (sampleRate) + ":duration=" + juce::String (seconds),
                             "-ac", juce::String (channels), "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact" };
    // ffmpeg applies output options to the file named after them, so the codec must come before
    // the target path.
    args.addArray (codec);
    args.add (target.getFullPathName());

    juce::ChildProcess ffmpeg;
    // The exit code is asked for only once the process has ended; running beyond 30 seconds counts
    // as failure.
    const bool ok = ffmpeg.start (args, juce::ChildProcess::wantStdErr)
                    && ffmpeg.waitForProcessToFinish (30000)
                    && ffmpeg.getExitCode() == 0;
    EXPECT_TRUE (ok) << "ffmpeg failed for " << target.getFullPathName() << ": " << ffmpeg.readAllProcessOutput();
    return ok;
}

bool makeToneFor (const juce::File& target, int sampleRate)
{
    // Lower-casing makes ".FLAC" and ".flac" choose the same codec. An extension without a branch
    // fails the test.
    const auto ext = target.getFileExtension().toLowerCase();
    if (ext == ".flac")
        return makeTone (target, { "-c:a", "flac", "-f", "flac" }, sampleRate);
    if (ext == ".mp3")
        return makeTone (target, { "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3" }, sampleRate);
    if (ext == ".wav")
        return makeTone (target, { "-c:a", "pcm_s16le", "-f", "wav" }, sampleRate);
    if (ext == ".aiff" || ext == ".aif")
        return makeTone (target, { "-c:a", "pcm_s16be", "-f", "aiff" }, sampleRate);
    if (ext == ".m4a")
        return makeTone (target, { "-c:a", "alac", "-f", "ipod" }, sampleRate);

    ADD_FAILURE() << "no generator for " << target.getFileName();
    return false;
}
} // namespace TagTestFiles
