/*
 * Runs KavelLocalFileScanner over real files in a temporary folder and checks which ones it takes,
 * what it reads from them and what it logs. Most tests fill the music folder, set a batch limit
 * and paths, call run() and then compare the result slots, the counters and the two logs. A slot
 * can be null: its file was listed but not taken, so the tests look at slots as well as counts.
 * Log lines compared as a list are sorted first, so the order they were written in does not
 * matter.
 */
#include "audio/AudioFormatList.h"
#include "audio/KavelLocalFileScanner.h"
#include "tests/audio/tags/DsfTestFile.h"
#include "tests/audio/tags/TagTestFiles.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/xiphcomment.h>

#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using TagTestFiles::Folder;

// gtest builds a new fixture object for each test, so the paths below are set up afresh each time
// and the tone is made by the first copyOfTone() call that finds none.
class LocalFileScanner : public ::testing::Test
{
protected:
    // Runs before each test body, so the formats are registered and the folders exist before a
    // scanner is set up.
    void SetUp() override
    {
        // Repeated for each test in the same process, so registering the formats has to bear being
        // called more than once.
        registerAudioFormats();
        music.createDirectory();
        // Both logs share this parent folder, so one call serves both. The log files themselves
        // are not created here.
        scanLog.getParentDirectory().createDirectory();
    }

    // A 44.1 kHz FLAC made once per test and copied, so large folders stay cheap.
    juce::File copyOfTone (const juce::File& target)
    {
        if (! tone.existsAsFile())
        {
            // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot
            // be used in a function that returns one.
            EXPECT_TRUE (TagTestFiles::makeToneFor (tone));
        }

        // Targets such as "Band/Live 1977/f.flac" name folders that do not exist yet. JUCE's
        // createDirectory() makes the missing parents as well.
        target.getParentDirectory().createDirectory();
        EXPECT_TRUE (tone.copyFileTo (target));
        return target;
    }

    // Only sets the scanner up; the test still has to call run(). The default limit of 200 is
    // above the number of files in the small tests, so one run reads them all.
    void scanFolder (KavelLocalFileScanner& scanner, int batchLimit = 200)
    {
        scanner.setBatchLimit (batchLimit);
        scanner.setFolders ({ music.getFullPathName() }, {}, scanLog.getFullPathName(), skipLog.getFullPathName());
    }

    // Drops lines with no characters but keeps those holding only blanks, which is what the false
    // argument asks for. A log that was never written gives an empty array, so a size check fails
    // plainly instead of crashing.
    juce::StringArray lines (const juce::File& log) const
    {
        juce::StringArray result;
        log.readLines (result);
        result.removeEmptyStrings (false);
        return result;
    }

    // The pairs of the first slot, as "Name=value".
    static juce::StringArray pairsOf (const CMetadataSet* set)
    {
        // A null set gives an empty list, so a check for an expected pair fails with its message
        // instead of following a null pointer.
        juce::StringArray result;
        if (set != nullptr)
            for (auto* p : set->pairs)
                result.add (p->name + "=" + p->value);
        return result;
    }

    // Must stay the first member: the four files below are initialised from it, and C++
    // initialises members in the order they are declared.
    Folder temp;
    juce::File music = temp["Music"];
    // Lies beside the music folder and not in it, so a folder scan does not count the master copy.
    juce::File tone = temp["source/tone.flac"];
    juce::File scanLog = temp["logs/OrvaneScanFiles.txt"];
    juce::File skipLog = temp["logs/OrvaneSkipFiles.txt"];
};

juce::String pathOf (const juce::File& f)
{
    return f.getFullPathName();
}
} // namespace

// Judges names alone. A table pairs each relative path with the expected answer, and a failure
// prints the path it belongs to.
TEST (LocalFileScannerFiles, SupportedFileTestFollowsNameAndExtensionRules)
{
    // Nothing is created under this path, so the answer has to come from the name and not from the
    // file's content.
    const juce::File root ("/music");
    struct Case
    {
        const char* relative;
        bool supported;
    };
    // Case does not matter in the extension, as "b.FLAC" and "c.Dsf" show. A good extension is not
    // enough: a leading dot, a .Trashes folder at any depth shown here, or the ending
    // ".pmbmf.flac" refuses the file. The bare name "flac" has no extension at all.
    const Case cases[] = {
        { "a.flac", true },       { "b.FLAC", true },        { "c.Dsf", true },       { "d.aifc", true },
        { "e.aif", true },        { "f.aiff", true },        { "g.m4a", true },       { "h.wav", true },
        { "i.bwf", true },        { "j.ogg", true },         { "k.mp3", true },       { "l.mp4", true },
        { "m.aac", true },        { "n.alac", true },        { "o.wmv", true },       { "p.wma", true },
        { "q.asf", true },        { "e.dff", false },        { "d.txt", false },      { "noextension", false },
        { "._c.flac", false },    { ".hidden.mp3", false },  { ".Trashes/x.flac", false }, { "Band/.Trashes/501/y.wav", false },
        { "z.pmbmf.flac", false }, { "flac", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KavelLocalFileScanner::isSupportedFile (root.getChildFile (c.relative)), c.supported) << c.relative;
}

// Seven files go in: three to be taken, two of an unsupported kind, one with a leading dot and one
// in the trash. The counters, both logs and the list of skipped files must each tell the same
// story in their own way.
TEST_F (LocalFileScanner, FolderScanTakesSupportedFilesAndLogsTheRest)
{
    copyOfTone (music.getChildFile ("a.flac"));
    copyOfTone (music.getChildFile ("b.FLAC"));
    copyOfTone (music.getChildFile ("._c.flac"));
    music.getChildFile ("d.txt").replaceWithText ("notes");
    music.getChildFile ("e.dff").replaceWithText ("FRM8");
    copyOfTone (music.getChildFile ("Band/Live 1977/f.flac"));
    copyOfTone (music.getChildFile (".Trashes/501/g.flac"));

    KavelLocalFileScanner scanner;
    scanFolder (scanner);
    // Called directly, run() works on the test's own thread, so everything is finished and can be
    // read once it returns.
    scanner.run();

    // Refused names take no slot: of the seven files only a.flac, b.FLAC and f.flac are counted
    // here.
    EXPECT_EQ (scanner.getTotal(), 3);
    EXPECT_EQ (scanner.getProcessedCount(), 3);
    EXPECT_EQ (scanner.getNextIndex(), 3);
    EXPECT_FLOAT_EQ (scanner.getPercentComplete(), 100.0f);
    ASSERT_EQ (scanner.getResults().size(), 3u);

    auto accepted = lines (scanLog);
    // One heading and three files. The heading is checked and removed before sorting, or it would
    // be sorted in among the paths.
    ASSERT_EQ (accepted.size(), 4);
    EXPECT_EQ (accepted[0], "Scanning folder" + pathOf (music));
    accepted.remove (0);
    // The sort minds case, so "Band" comes before "a.flac": capital letters have lower character
    // codes than small ones.
    accepted.sort (false);
    EXPECT_EQ (accepted, (juce::StringArray { pathOf (music.getChildFile ("Band/Live 1977/f.flac")),
                                              pathOf (music.getChildFile ("a.flac")),
                                              pathOf (music.getChildFile ("b.FLAC")) }));

    auto skipped = lines (skipLog);
    ASSERT_EQ (skipped.size(), 5);
    EXPECT_EQ (skipped[0], "Scanning folder" + pathOf (music));
    skipped.remove (0);
    skipped.sort (false);
    // The expected lines must be in sorted order too. ".Trashes" precedes "._c.flac" because a
    // capital T has a lower code than the underscore.
    EXPECT_EQ (skipped, (juce::StringArray { "File not supported: " + pathOf (music.getChildFile (".Trashes/501/g.flac")),
                                             "File not supported: " + pathOf (music.getChildFile ("._c.flac")),
                                             "File not supported: " + pathOf (music.getChildFile ("d.txt")),
                                             "File not supported: " + pathOf (music.getChildFile ("e.dff")) }));

    // Every file met is counted, and each one not added is named with its
    // reason; hidden files and the trash are not the user's music.
    EXPECT_EQ (scanner.getFilesFound(), 5);
    // The five found are the three taken plus d.txt and e.dff. The dot file and the one in the
    // trash are named in the skip log but are neither counted as found nor listed here. A map
    // keyed by path makes the comparison independent of order.
    std::map<juce::String, juce::String> skippedFiles;
    for (const auto& file : scanner.getSkippedFiles())
        skippedFiles[file.path] = KavelLocalFileScanner::describe (file.reason);
    EXPECT_EQ (skippedFiles, (std::map<juce::String, juce::String> { { pathOf (music.getChildFile ("d.txt")), "unsupported format" },
                                                                     { pathOf (music.getChildFile ("e.dff")), "unsupported format" } }));

    for (auto* set : scanner.getResults())
    {
        ASSERT_NE (set, nullptr);
        const auto url = set->find ("URL")->value;
        const auto folder = set->find ("Folder");
        ASSERT_NE (folder, nullptr) << url;
        // The Folder pair holds the path below the scan root with the file name included, for
        // example "Band/Live 1977/f.flac".
        EXPECT_EQ (folder->value, juce::File (url).getRelativePathFrom (music)) << url;
        EXPECT_EQ (set->find ("File Type")->value, "FLAC");
        EXPECT_EQ (set->find ("Sample Rate")->value, "44100");
    }

    scanner.clearResults();
    EXPECT_TRUE (scanner.getResults().empty());
}

// Four files carry bytes that are not valid UTF-8 in their own name or their folder's: two real
// tracks, one unsupported kind and one with no audio in it. The scan is run with a link folder and
// without one, since the link folder decides whether the tracks can be read at all.
TEST_F (LocalFileScanner, NamesThatAreNotUtf8AreReadByTheirBytesAndReportedWhenNotAdded)
{
    // Names from an older system: Latin-1 bytes, in a file name and in a folder name.
    const auto root = pathOf (music).toStdString();
    // A \x escape takes in every hex digit that follows it, so the character after each such byte
    // must not be 0-9 or a-f. Here a dot, j, a blank, v and s end the escapes.
    const std::string cafe = root + "/caf\xe9.flac";
    const std::string folder = root + "/D\xe9j\xe0 Vu";
    // The folder and files are made through mkdir and the shell, which pass the bytes on as they
    // are. A juce::String holds Unicode text and could not carry a lone 0xE9.
    ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
    const std::string inFolder = folder + "/01.flac";
    const std::string other = root + "/na\xefve.opus";
    const std::string damaged = root + "/s\xfcss.flac";

    const auto tonePath = copyOfTone (temp["source/copy.flac"]).getFullPathName().toStdString();
    // The single quotes keep the blank in the folder name inside one argument. The paths must
    // therefore hold no single quote themselves.
    for (const auto& target : { cafe, inFolder })
        ASSERT_EQ (std::system (("cp '" + tonePath + "' '" + target + "'").c_str()), 0);
    // The first is refused for its extension, whatever it holds. The second has a supported
    // extension, so its content matters once it can be opened.
    for (const auto& target : { other, damaged })
        ASSERT_EQ (std::system (("printf 'not audio' > '" + target + "'").c_str()), 0);

    // Kept outside the music folder, so the links are not met by the scan as further files.
    const auto links = temp["links"];

    for (const bool withLinks : { true, false })
    {
        SCOPED_TRACE (withLinks ? "with a link folder" : "without one");
        KavelLocalFileScanner scanner;
        if (withLinks)
            scanner.setNameLinkFolder (links);
        scanFolder (scanner);
        scanner.run();

        EXPECT_EQ (scanner.getFilesFound(), 4);
        std::map<juce::String, juce::String> skipped;
        // Keyed by file name alone, which is enough because the four names differ.
        for (const auto& file : scanner.getSkippedFiles())
            skipped[juce::File (file.path).getFileName()] = KavelLocalFileScanner::describe (file.reason);

        std::vector<juce::String> read;
        for (auto* set : scanner.getResults())
            if (set != nullptr)
                read.push_back (set->find ("URL")->value);

        // The readable names show each byte as its Latin-1 character.
        const auto latin1 = [] (const char* utf8) { return juce::String::fromUTF8 (utf8); };

        if (withLinks)
        {
            // The two real tracks. The file without audio is not among them, since its slot gives
            // no set.
            ASSERT_EQ (read.size(), 2u);
            for (const auto& url : read)
            {
                // Each is read through a link whose target is the original bytes.
                EXPECT_TRUE (url.startsWith (pathOf (links))) << url;
                // readlink() does not end its result with a zero. The buffer starts zeroed and one
                // byte is held back from the call, so the target is a proper string whatever its
                // length.
                char target[4096] = {};
                ASSERT_GT (::readlink (url.toRawUTF8(), target, sizeof (target) - 1), 0);
                // Compared as raw bytes, because the target must be the original name and not its
                // readable form. Either track may come first.
                EXPECT_TRUE (std::string (target) == cafe || std::string (target) == inFolder) << target;
            }

            // With a link the file can be opened, so the one without audio is reported for its
            // content and not for its name.
            EXPECT_EQ (skipped, (std::map<juce::String, juce::String> { { latin1 ("na\xc3\xafve.opus"), "unsupported format" },
                                                                        { latin1 ("s\xc3\xbcss.flac"), "damaged" } }));
        }
        else
        {
            // Without a link folder none of the three FLAC names can be opened, so even the one
            // without audio is reported as "unreadable name". The .opus file keeps "unsupported
            // format", as its extension alone rules it out. "01.flac" is plain itself; its
            // folder's name is the unreadable part.
            EXPECT_TRUE (read.empty());
            EXPECT_EQ (skipped, (std::map<juce::String, juce::String> { { latin1 ("na\xc3\xafve.opus"), "unsupported format" },
                                                                        { latin1 ("caf\xc3\xa9.flac"), "unreadable name" },
                                                                        { "01.flac", "unreadable name" },
                                                                        { latin1 ("s\xc3\xbcss.flac"), "unreadable name" } }));
        }
    }

    // A second scan meets the same files under the same links.
    KavelLocalFileScanner again;
    // Three links are expected at the end: two tracks and the file without audio. The unsupported
    // file gets none. If a scan made new links instead of meeting the old ones, there would be
    // more than three.
    again.setNameLinkFolder (links);
    scanFolder (again);
    again.run();
    EXPECT_EQ (links.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size(), 3);
}

// The file's path below the root is just its name, so that is the value of its Folder pair.
TEST_F (LocalFileScanner, FileDirectlyUnderTheScanRootGetsItsNameAsFolder)
{
    copyOfTone (music.getChildFile ("top.flac"));

    KavelLocalFileScanner scanner;
    scanner.setBatchLimit (200);
    // The root is given with a slash at its end, which must not change the relative path: the
    // expected value is "top.flac", with nothing cut off and no slash in front.
    scanner.setFolders ({ pathOf (music) + "/" }, {}, scanLog.getFullPathName(), skipLog.getFullPathName());
    scanner.run();

    ASSERT_EQ (scanner.getResults().size(), 1u);
    ASSERT_NE (scanner.getResults()[0], nullptr);
    EXPECT_EQ (scanner.getResults()[0]->find ("Folder")->value, "top.flac");
}

// One scanner goes through a long list in several runs. The list is set once, and each run
// continues where the previous one stopped.
TEST_F (LocalFileScanner, BatchesOf200ReadFourHundredAndFiftyFilesIn200_200_50)
{
    // Integer division spreads the files over five folders: 0 to 99 go to "Disc 0", and 400 to 449
    // to "Disc 4". Padding turns 7 into "007 Track.flac".
    for (int i = 0; i < 450; ++i)
        copyOfTone (music.getChildFile ("Disc " + juce::String (i / 100)).getChildFile (juce::String (i).paddedLeft ('0', 3) + " Track.flac"));

    KavelLocalFileScanner scanner;
    scanFolder (scanner);

    const int expectedSizes[] = { 200, 200, 50 };
    // The index runs on over the batches: 200, then 200 + 200 = 400, then 400 + 50 = 450. The last
    // batch is short because the list ends, not because of the limit.
    const int expectedNext[] = { 200, 400, 450 };
    for (int batch = 0; batch < 3; ++batch)
    {
        scanner.setBatchLimit (200);
        scanner.run();
        EXPECT_EQ (scanner.getTotal(), 450);
        EXPECT_EQ ((int) scanner.getResults().size(), expectedSizes[batch]);
        EXPECT_EQ (scanner.getNextIndex(), expectedNext[batch]);
        EXPECT_EQ (scanner.getProcessedCount(), expectedNext[batch]);
        for (auto* set : scanner.getResults())
            EXPECT_NE (set, nullptr);
        // The list is emptied before the next run, so the size checked there belongs to that batch
        // alone.
        scanner.clearResults();
    }

    // Removing one line must leave exactly 450, so the heading is written once and not by each
    // run; one per run would leave 452. The count after dropping duplicates shows that no file was
    // logged twice.
    auto accepted = lines (scanLog);
    accepted.remove (0);
    EXPECT_EQ (accepted.size(), 450);
    accepted.removeDuplicates (false);
    EXPECT_EQ (accepted.size(), 450);

    // A fourth run has nothing left to read.
    scanner.run();
    // The limit still stands at 200, but the index has reached the total, so the run adds nothing
    // and the index does not move past the end.
    EXPECT_TRUE (scanner.getResults().empty());
    EXPECT_EQ (scanner.getNextIndex(), 450);
}

// Zero and a negative limit are opposites: zero lists the files without reading them, and -1 sets
// no limit.
TEST_F (LocalFileScanner, NegativeBatchLimitReadsEverythingAndZeroReadsNothing)
{
    for (int i = 0; i < 5; ++i)
        copyOfTone (music.getChildFile (juce::String (i) + ".flac"));

    KavelLocalFileScanner scanner;
    scanFolder (scanner, 0);
    scanner.run();
    EXPECT_EQ (scanner.getTotal(), 5);
    EXPECT_TRUE (scanner.getResults().empty());
    // The files are counted but the index stays at 0, which lets the next run begin with the first
    // file.
    EXPECT_EQ (scanner.getNextIndex(), 0);

    // Same scanner and same list: only the limit changes, so the five files listed by the first
    // run are read by the second.
    scanner.setBatchLimit (-1);
    scanner.run();
    EXPECT_EQ (scanner.getResults().size(), 5u);
    EXPECT_EQ (scanner.getNextIndex(), 5);
}

// The files open properly, but their 22050 Hz rate is refused. Three formats are tried so that the
// rule is seen to hold beyond one reader.
TEST_F (LocalFileScanner, LowSampleRateIsRejectedWithOneSkipLine)
{
    const auto low = music.getChildFile ("low.flac");
    ASSERT_TRUE (TagTestFiles::makeToneFor (low, 22050));
    const auto lowWav = music.getChildFile ("low.wav");
    ASSERT_TRUE (TagTestFiles::makeToneFor (lowWav, 22050));
    const auto lowMp3 = music.getChildFile ("low.mp3");
    ASSERT_TRUE (TagTestFiles::makeToneFor (lowMp3, 22050));

    KavelLocalFileScanner scanner;
    scanner.setBatchLimit (3);
    scanner.setFiles ({ pathOf (low), pathOf (lowWav), pathOf (lowMp3) }, scanLog.getFullPathName(), skipLog.getFullPathName());
    scanner.run();

    ASSERT_EQ (scanner.getResults().size(), 3u);
    // A refused file keeps its slot, as a null pointer, and counts as processed.
    for (auto* set : scanner.getResults())
        EXPECT_EQ (set, nullptr);
    EXPECT_EQ (scanner.getProcessedCount(), 3);

    auto skipped = lines (skipLog);
    skipped.remove (0);
    skipped.sort (false);
    EXPECT_EQ (skipped, (juce::StringArray { "Invalid Sample Rate: 22050 " + pathOf (low),
                                             "Invalid Sample Rate: 22050 " + pathOf (lowMp3),
                                             "Invalid Sample Rate: 22050 " + pathOf (lowWav) }));
    // No file was accepted, so the heading stands alone. A list of files has no folder to name, so
    // the heading carries no path here.
    EXPECT_EQ (lines (scanLog), juce::StringArray { "Scanning folder" });
}

TEST_F (LocalFileScanner, SetAndTrackNumbersComeFromFileNamesWhenNoTrackTagSaysOtherwise)
{
    struct Case
    {
        const char* name;
        int trackTag;
        const char* setNumber;
        const char* trackNumber;
    };
    // The number after "d" gives the set and the next one the track, kept as text: "03" keeps its
    // zero. A track tag of 9 overrides the track but not the set. Digits at the start, as in "07
    // Song", give a track only. "d" without a digit, or "d2" with nothing before it, gives neither
    // number.
    const Case cases[] = {
        { "xy1977-05-08d2_03_Song.flac", 0, "2", "03" },
        { "xy1977-05-08d2_03_Song.flac", 9, "2", "9" },
        { "07 Song.flac", 0, "<none>", "07" },
        { "07 Song.mp3", 0, "<none>", "07" },
        { "Song.mp3", 0, "<none>", "<none>" },
        { "Song.flac", 0, "<none>", "<none>" },
        { "Song Title.flac", 0, "<none>", "<none>" },
        { "gd77d_01_x.flac", 0, "<none>", "<none>" },
        { "d2_03_x.flac", 0, "<none>", "<none>" },
    };

    std::vector<juce::String> paths;
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // Each case gets a folder of its own, named by its index, because the first two share one
        // file name and would overwrite each other.
        const auto target = music.getChildFile (juce::String ((int) i)).getChildFile (cases[i].name);
        // A copy of the FLAC tone would be wrong under an .mp3 name, so those files are generated
        // in their own format below.
        const auto file = target.hasFileExtension ("mp3") ? target : copyOfTone (target);
        if (target.hasFileExtension ("mp3"))
        {
            ASSERT_TRUE (TagTestFiles::makeToneFor (target));
        }
        if (cases[i].trackTag != 0)
        {
            // The true argument creates the comment block if the file has none. The block scope
            // closes the file before the scanner opens it. A trackTag of 0 stands for writing no
            // tag.
            TagLib::FLAC::File f (file.getFullPathName().toRawUTF8());
            f.xiphComment (true)->setTrack ((unsigned int) cases[i].trackTag);
            ASSERT_TRUE (f.save());
        }
        paths.push_back (pathOf (file));
    }

    KavelLocalFileScanner scanner;
    scanner.setBatchLimit ((int) paths.size());
    // Both log paths are empty, as this test looks only at the results.
    scanner.setFiles (paths, {}, {});
    scanner.run();
    ASSERT_EQ (scanner.getResults().size(), std::size (cases));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // Slot i belongs to path i, whatever order the files are finished in. The URL check at the
        // end of the loop holds the scanner to that.
        const auto* set = scanner.getResults()[i];
        ASSERT_NE (set, nullptr) << cases[i].name;
        auto text = [set] (const char* name) { auto* p = set->find (name); return p != nullptr ? p->value : juce::String ("<none>"); };
        EXPECT_EQ (text ("Set Number"), cases[i].setNumber) << cases[i].name;
        EXPECT_EQ (text ("Track Number"), cases[i].trackNumber) << cases[i].name;
        EXPECT_EQ (set->find ("URL")->value, paths[i]);
    }
}

// The generated files are given no title, so the expected Title has to come from the file name,
// and the technical values from the opened audio.
TEST_F (LocalFileScanner, MissingValuesAreFilledFromTheOpenedFile)
{
    const auto wav = music.getChildFile ("Take Five.wav");
    ASSERT_TRUE (TagTestFiles::makeTone (wav, { "-c:a", "pcm_s24le", "-f", "wav" }, 48000, 1, 2.5));
    const auto aiff = music.getChildFile ("b.aiff");
    ASSERT_TRUE (TagTestFiles::makeToneFor (aiff, 96000));

    KavelLocalFileScanner scanner;
    scanner.setBatchLimit (-1);
    scanner.setFiles ({ pathOf (wav), pathOf (aiff) }, {}, {});
    scanner.run();
    ASSERT_EQ (scanner.getResults().size(), 2u);
    ASSERT_NE (scanner.getResults()[0], nullptr);
    ASSERT_NE (scanner.getResults()[1], nullptr);

    const auto w = pairsOf (scanner.getResults()[0]);
    // The tone lasts 2.5 seconds and the expected duration is 2: whole seconds, with the fraction
    // dropped.
    for (const auto* expected : { "Title=Take Five", "Sample Rate=48000", "Channels=1", "Duration=2", "Bit Depth=24", "File Type=WAV" })
        EXPECT_TRUE (w.contains (expected)) << expected << " in " << w.joinIntoString (", ");
    // Finding a pair does not show that it is alone. This counts each name, so a value filled in
    // beside one already present would fail with a count of 2.
    for (const auto* name : { "Title", "Sample Rate", "Channels", "Duration", "Bit Depth", "File Type" })
    {
        int count = 0;
        for (auto* p : scanner.getResults()[0]->pairs)
            count += p->name == name ? 1 : 0;
        EXPECT_EQ (count, 1) << name;
    }

    const auto a = pairsOf (scanner.getResults()[1]);
    EXPECT_TRUE (a.contains ("File Type=AIFF")) << "a plain AIFF is no AIFC: " << a.joinIntoString (", ");
    EXPECT_TRUE (a.contains ("Sample Rate=96000")) << a.joinIntoString (", ");
}

TEST_F (LocalFileScanner, DsfFileIsReadThroughTheDsfClassAndTheDsdReader)
{
    TagLib::ID3v2::Tag id3;
    id3.setTitle ("Dark Star");
    DsfTestFile::Header h;
    // 4096 * 8 = 32768 one-bit samples fill 4096 bytes for each channel.
    h.sampleCount = 4096 * 8;
    const auto dsf = DsfTestFile::write (music.getChildFile ("Live 1977/01 Dark Star.dsf"), h, id3.render());

    KavelLocalFileScanner scanner;
    scanFolder (scanner);
    scanner.run();

    ASSERT_EQ (scanner.getResults().size(), 1u);
    const auto* set = scanner.getResults()[0];
    // On failure the skip log is printed, which names the reason the file was refused.
    ASSERT_NE (set, nullptr) << lines (skipLog).joinIntoString ("\n");
    // The title comes from the ID3v2 tag. The tag has no album, so the folder name "Live 1977"
    // stands in for it. The "01" in the file name is not used as track number: 0 is expected.
    // DSD64 means 64 times 44100, which is 2822400.
    const auto p = pairsOf (set);
    // The file type names the one-bit rate; the rate stays the PCM rate it is read at.
    for (const auto* expected : { "Title=Dark Star", "Album=Live 1977", "File Type=DSD64", "Track Number=0", "Channels=2" })
        EXPECT_TRUE (p.contains (expected)) << expected << " in " << p.joinIntoString (", ");
    EXPECT_GE (set->find ("Sample Rate")->value.getIntValue(), 44100);
    EXPECT_NE (set->find ("Sample Rate")->value, "2822400");
    // Although this is a folder scan, a DSF file gets no Folder pair, unlike the FLAC files above.
    EXPECT_EQ (set->find ("Folder"), nullptr);
}

// Four files have a supported extension but cannot be opened as audio, and one good file stands
// among them. The bad ones must not stop the scan or cost the good one its result.
TEST_F (LocalFileScanner, CorruptAndTruncatedFilesAreSkippedWithALogLine)
{
    const auto empty = music.getChildFile ("empty.flac");
    empty.create();
    const auto garbage = music.getChildFile ("garbage.mp3");
    garbage.replaceWithText (juce::String::repeatedString ("no frames here ", 500));
    const auto badWav = music.getChildFile ("bad.wav");
    badWav.replaceWithText ("RIFF\x10\0\0\0WAVEjunk");
    const auto cut = copyOfTone (music.getChildFile ("cut.flac"));
    {
        juce::MemoryBlock head;
        cut.loadFileAsData (head);
        // 30 bytes end inside the stream information that opens a FLAC file, which with its marker
        // and block header takes 42 bytes.
        cut.replaceWithData (head.getData(), 30);
    }
    const auto good = copyOfTone (music.getChildFile ("good.flac"));

    KavelLocalFileScanner scanner;
    scanFolder (scanner);
    scanner.run();

    // The names decide the total, so all five are listed; a file that fails to open still counts
    // as processed.
    EXPECT_EQ (scanner.getTotal(), 5);
    EXPECT_EQ (scanner.getProcessedCount(), 5);

    int accepted = 0;
    for (auto* set : scanner.getResults())
        accepted += set != nullptr ? 1 : 0;
    EXPECT_EQ (accepted, 1);

    auto skipped = lines (skipLog);
    skipped.remove (0);
    skipped.sort (false);
    // One line for each bad file and the same wording for each kind of damage. The good file must
    // not appear.
    EXPECT_EQ (skipped, (juce::StringArray { "Unable to open kavel file " + pathOf (badWav),
                                             "Unable to open kavel file " + pathOf (cut),
                                             "Unable to open kavel file " + pathOf (empty),
                                             "Unable to open kavel file " + pathOf (garbage) }));
}

// All 120 files are refused, so the skip log gets as many lines as possible in one run. The lines
// are compared whole, so two that ran into each other would not match.
TEST_F (LocalFileScanner, SkipLogLinesFromManyWorkersStayWhole)
{
    const auto low = temp["source/low.wav"];
    ASSERT_TRUE (TagTestFiles::makeToneFor (low, 22050));

    std::vector<juce::String> paths;
    juce::StringArray expected;
    for (int i = 0; i < 120; ++i)
    {
        const auto copy = music.getChildFile ("low " + juce::String (i) + ".wav");
        ASSERT_TRUE (low.copyFileTo (copy));
        paths.push_back (pathOf (copy));
        expected.add ("Invalid Sample Rate: 22050 " + pathOf (copy));
    }

    KavelLocalFileScanner scanner;
    scanner.setBatchLimit (-1);
    scanner.setFiles (paths, scanLog.getFullPathName(), skipLog.getFullPathName());
    scanner.run();

    auto skipped = lines (skipLog);
    skipped.remove (0);
    skipped.sort (false);
    // Both lists are sorted by the same rule, so it does not matter that "low 10.wav" then comes
    // before "low 2.wav".
    expected.sort (false);
    EXPECT_EQ (skipped, expected);
}

TEST_F (LocalFileScanner, ExitRequestLeavesTheRemainingSlotsEmptyAndUncounted)
{
    for (int i = 0; i < 4; ++i)
        copyOfTone (music.getChildFile (juce::String (i) + ".flac"));

    KavelLocalFileScanner scanner;
    scanFolder (scanner);
    // The request is made before run() is called directly. Starting the thread instead would clear
    // it, as JUCE's startThread() resets the exit flag.
    scanner.signalThreadShouldExit();
    scanner.run();

    EXPECT_EQ (scanner.getTotal(), 4);
    EXPECT_EQ (scanner.getProcessedCount(), 0);
    // The index moves on by the whole batch, while the processed count holds only files that were
    // dealt with: 4 against 0. The slots exist but stay null.
    EXPECT_EQ (scanner.getNextIndex(), 4);
    ASSERT_EQ (scanner.getResults().size(), 4u);
    for (auto* set : scanner.getResults())
        EXPECT_EQ (set, nullptr);
}

TEST_F (LocalFileScanner, SingleFileRunsOnTheScannerThread)
{
    const auto file = copyOfTone (music.getChildFile ("one.flac"));

    KavelLocalFileScanner scanner;
    scanner.setBatchLimit (1);
    scanner.setFile (pathOf (file));
    // The thread must have ended before the results are read below, since it fills them in. 20
    // seconds is only an upper limit, and running into it fails the test.
    ASSERT_TRUE (scanner.startThread());
    ASSERT_TRUE (scanner.waitForThreadToExit (20000));

    EXPECT_TRUE (scanner.isReady());
    ASSERT_EQ (scanner.getResults().size(), 1u);
    ASSERT_NE (scanner.getResults()[0], nullptr);
    EXPECT_EQ (scanner.getResults()[0]->find ("Title")->value, "one");
    // setFile() names no scan root, so there is nothing for a Folder pair to be relative to.
    EXPECT_EQ (scanner.getResults()[0]->find ("Folder"), nullptr);
}

TEST_F (LocalFileScanner, MissingFoldersArePassedOverSilently)
{
    KavelLocalFileScanner scanner;
    scanner.setBatchLimit (200);
    // Two kinds of useless folder: an absolute path that does not exist and a relative path.
    scanner.setFolders ({ pathOf (temp["nowhere"]), "relative/folder" }, {}, scanLog.getFullPathName(), skipLog.getFullPathName());
    scanner.run();

    EXPECT_EQ (scanner.getTotal(), 0);
    EXPECT_TRUE (scanner.getResults().empty());
    // The absolute path still gets its heading although nothing is there; the relative one leaves
    // no line at all.
    EXPECT_EQ (lines (skipLog), juce::StringArray { "Scanning folder" + pathOf (temp["nowhere"]) });
}

// The scan list holds what the framework's recursive search finds: the same
// files, hidden folders walked, links to files and broken links listed, a link to
// a directory followed unless its target was walked already (a link back up the
// tree ends there).
TEST_F (LocalFileScanner, FolderWalkListsWhatTheFrameworksSearchFinds)
{
    // Folders at several depths, one of them hidden, so that the walk has to go down and come back
    // up.
    for (auto* relative : { "a.flac", "Band/b.flac", "Band/Live/c.flac", "Band/Live/d.FLAC", ".hidden/e.flac",
                            "Other/f.flac", "Other/Deeper/g.flac" })
        copyOfTone (music.getChildFile (relative));
    music.getChildFile ("Band/notes.txt").replaceWithText ("notes");
    music.getChildFile ("Band/cover.jpg").replaceWithText ("jpeg");

    ASSERT_TRUE (music.createSymbolicLink (music.getChildFile ("Band/up"), true));            // back to the root
    ASSERT_TRUE (music.getChildFile ("Other").createSymbolicLink (music.getChildFile ("Band/Live/other"), true));
    ASSERT_TRUE (music.getChildFile ("a.flac").createSymbolicLink (music.getChildFile ("linked.flac"), true));
    // The target is never created, so this link leads nowhere: it has a slot in the list but
    // nothing to read.
    ASSERT_TRUE (temp["gone.flac"].createSymbolicLink (music.getChildFile ("broken.flac"), true));
    // A relative link to a sibling directory.
    ASSERT_EQ (symlink ("Band", music.getChildFile ("band-again").getFullPathName().toRawUTF8()), 0);

    juce::StringArray expectedScan, expectedSkips;
    for (const auto& file : music.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles))
    {
        if (file.getFileName() == "broken.flac")
            continue;    // listed, but no file to read: its slot stays empty
        // The same rule sorts the expected files as the scanner offers to its callers, so this
        // test is about which files the walk finds and not about which names are supported.
        if (KavelLocalFileScanner::isSupportedFile (file))
            expectedScan.add (pathOf (file));
        else
            expectedSkips.add ("File not supported: " + pathOf (file));
    }
    // Seven copies and the link linked.flac make eight at most. More than eight means that at
    // least one file was also reached through a link to a directory, so the comparison does cover
    // followed links.
    ASSERT_GT (expectedScan.size(), 8);

    KavelLocalFileScanner scanner;
    scanFolder (scanner, -1);
    scanner.run();

    // The broken link was left out of expectedScan but still takes a slot, hence the one more.
    ASSERT_EQ (scanner.getTotal(), expectedScan.size() + 1);
    juce::StringArray scanned;
    int empty = 0;
    for (const auto* set : scanner.getResults())
    {
        if (set == nullptr)
            ++empty;
        else
            scanned.add (set->find ("URL")->value);
    }
    EXPECT_EQ (empty, 1);
    scanned.sort (false);
    expectedScan.sort (false);
    EXPECT_EQ (scanned, expectedScan);

    auto skipped = lines (skipLog);
    skipped.remove (0);
    // The line for the broken link is taken out if it is there, as expectedSkips does not hold it.
    skipped.removeString ("Unable to open kavel file " + pathOf (music.getChildFile ("broken.flac")));
    skipped.sort (false);
    expectedSkips.sort (false);
    EXPECT_EQ (skipped, expectedSkips);
}

// Each folder is walked in name order with case ignored, whatever order the file
// system lists it in, so an album's files are filed as its folder shows them; a
// subfolder is walked where its name falls among the files.
TEST_F (LocalFileScanner, FolderWalkTakesEachFolderInNameOrder)
{
    // Created out of order, so the order of creation cannot pass for a sorted one. B.flac and
    // b.flac are two files only on a file system that tells case apart; elsewhere one would
    // replace the other and the list would be one short.
    for (auto* relative : {"Album/04 Four.flac", "Album/Disc 2/02 Two.flac", "Album/02 Two.flac", "Album/b.flac",
                           "Album/01 One.flac", "Album/Disc 2/01 One.flac", "Album/A.flac", "Album/03 Three.flac",
                           "Album/C.flac", "Album/B.flac", "Zed.flac", "alpha.flac", "Album/10 Ten.flac"})
        copyOfTone (music.getChildFile (relative));

    KavelLocalFileScanner scanner;
    scanFolder (scanner, -1);
    scanner.run();

    juce::StringArray scanned;
    // Strips the root and its slash, so the expected names can be written relative to the music
    // folder.
    for (const auto* set : scanner.getResults())
        if (set != nullptr)
            scanned.add (set->find ("URL")->value.fromFirstOccurrenceOf (music.getFullPathName() + "/", false, false));

    // Character by character with case ignored; numbers are not read as numbers.
    const juce::StringArray expected { "Album/01 One.flac",        "Album/02 Two.flac",        "Album/03 Three.flac",
                                       "Album/04 Four.flac",       "Album/10 Ten.flac",        "Album/A.flac",
                                       "Album/B.flac",             "Album/b.flac",             "Album/C.flac",
                                       "Album/Disc 2/01 One.flac", "Album/Disc 2/02 Two.flac", "alpha.flac",
                                       "Zed.flac" };
    // Joined into one string, so a failure shows both orders in full. "Disc 2" follows C.flac
    // because d comes after c, and "B.flac" precedes "b.flac" where ignoring case leaves a tie.
    EXPECT_EQ (scanned.joinIntoString (" | "), expected.joinIntoString (" | "));
}
