/*
 * Checks the reading of DSF files at three levels: the header rules, the audio properties worked
 * out from the header, and the ID3v2 tag found at the offset the header gives. DsfTestFile turns a
 * Header struct into bytes, and its default values form a valid header, so a test changes only the
 * fields it is about. Header faults are reported on stderr, which the tests capture and compare.
 * Tests that need real files write them to a temporary folder and delete it as their last step.
 */
#include "audio/tags/DSFFile.h"
#include "audio/tags/DSFHeader.h"
#include "audio/tags/DSFProperties.h"
#include "tests/audio/tags/DsfTestFile.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

#include <fstream>
#include <functional>

namespace
{
struct HeaderCase
{
    const char* name;
    // Changes one thing in an otherwise valid header, so the message can only come from that rule.
    std::function<void (DsfTestFile::Header&)> spoil;
    const char* message; // null when the header must pass
};

class DSFHeaderRules : public ::testing::TestWithParam<HeaderCase>
{
};

// Limits are tried from both sides: channel type 7 passes while 0 and 8 fail, and 8 channels pass
// while 9 fail. Of the rates, 5644800 passes and 4 * 2822400 = 11289600 does not. Samples may have
// 1 or 8 bits, but not 2.
const HeaderCase headerCases[] = {
    { "Valid", [] (auto&) {}, nullptr },
    { "DsdMagic", [] (auto& h) { h.dsdMagic = "DSF "; }, "DSD::Header::parse(): DSD header's first 4 bytes != 'DSD '" },
    { "DsdChunkSize", [] (auto& h) { h.dsdChunkSize = 29; }, "DSD::Header::parse(): DSD header size is incorrect" },
    { "FmtMagic", [] (auto& h) { h.fmtMagic = "data"; }, "DSD::Header::parse(): FMT header's first 4 bytes != 'fmt '" },
    { "FmtChunkSize", [] (auto& h) { h.fmtChunkSize = 48; }, "DSD::Header::parse(): FMT header size is incorrect" },
    { "Version", [] (auto& h) { h.version = 2; }, "DSD::Header::parse(): format version != 1" },
    { "FormatId", [] (auto& h) { h.formatId = 1; }, "DSD::Header::parse(): format ID != 0" },
    { "ChannelTypeZero", [] (auto& h) { h.channelType = 0; }, "DSD::Header::parse(): channel type out of range" },
    { "ChannelTypeEight", [] (auto& h) { h.channelType = 8; }, "DSD::Header::parse(): channel type out of range" },
    { "ChannelTypeSeven", [] (auto& h) { h.channelType = 7; }, nullptr },
    { "EightChannels", [] (auto& h) { h.channelNum = 8; }, nullptr },
    { "NineChannels", [] (auto& h) { h.channelNum = 9; }, "DSD::Header::parse(): channel num out of range" },
    { "Dsd128", [] (auto& h) { h.samplingFrequency = 5644800; }, nullptr },
    { "Dsd256", [] (auto& h) { h.samplingFrequency = 4 * 2822400; }, "DSD::Header::parse(): invalid sampling frequency" },
    { "PcmRate", [] (auto& h) { h.samplingFrequency = 44100; }, "DSD::Header::parse(): invalid sampling frequency" },
    { "EightBits", [] (auto& h) { h.bitsPerSample = 8; }, nullptr },
    { "TwoBits", [] (auto& h) { h.bitsPerSample = 2; }, "DSD::Header::parse(): bits per sample invalid" },
    { "BlockSize", [] (auto& h) { h.blockSize = 2048; }, "DSD::Header::parse(): block size != 4096" },
};

// Gives the finished tag as bytes, to be placed in a file at the offset of the test's choice. An
// empty album is the default.
TagLib::ByteVector taggedId3v2 (const char* title, const char* album = "")
{
    TagLib::ID3v2::Tag tag;
    tag.setTitle (TagLib::String (title, TagLib::String::UTF8));
    tag.setArtist ("The Band");
    tag.setAlbum (TagLib::String (album, TagLib::String::UTF8));
    tag.setYear (1977);
    tag.setTrack (4);

    auto* disk = new TagLib::ID3v2::TextIdentificationFrame ("TPOS", TagLib::String::UTF8);
    disk->setText ("1/2");
    // The tag takes ownership of the frame and deletes it with itself, so it must not be deleted
    // here.
    tag.addFrame (disk);
    return tag.render();
}

juce::File tempFolder()
{
    // The random name keeps tests that run at the same time out of each other's files. Each caller
    // deletes its folder itself.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-dsf-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}
} // namespace

TEST_P (DSFHeaderRules, FirstFailingRuleIsReportedAndLeavesTheHeaderInvalid)
{
    const auto& c = GetParam();
    DsfTestFile::Header header;
    c.spoil (header);

    ::testing::internal::CaptureStderr();
    // Parsing happens in the constructor, so the capture has to be started before this line and
    // read after it. 1000 is the file size and 900 the tag offset written into the header.
    const DSFHeader parsed (DsfTestFile::headerBytes (header, 1000, 900));
    const auto printed = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ (parsed.isValid(), c.message == nullptr);
    // The whole output is compared, so a second message after the first failing rule would fail
    // the test as well.
    if (c.message != nullptr)
        EXPECT_EQ (printed, std::string (c.message) + "\n");
    else
        EXPECT_EQ (printed, "");
}

// The case names become part of the test names, so each must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P (Table, DSFHeaderRules, ::testing::ValuesIn (headerCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (DSFHeader, ShortDataIsRejectedAndValidHeaderGivesEveryField)
{
    ::testing::internal::CaptureStderr();
    // A full header has 80 bytes, so 79 is the longest input that is still too short.
    const DSFHeader shortHeader (DsfTestFile::headerBytes ({}, 1000, 900).mid (0, 79));
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "DSFHeader::parse(): header size incorrect\n");
    EXPECT_FALSE (shortHeader.isValid());
    EXPECT_EQ (shortHeader.samplingFrequency(), 0u);

    DsfTestFile::Header h;
    h.channelNum = 1;
    h.channelType = 1;
    h.samplingFrequency = 5644800;
    // Needs 33 bits. A count cut to 32 bits would come back as 0x23456789.
    h.sampleCount = 0x123456789ull;
    const uint64_t bigOffset = 0x100000010ull; // beyond 4 GiB: must survive whole
    const DSFHeader header (DsfTestFile::headerBytes (h, bigOffset + 100, bigOffset));
    ASSERT_TRUE (header.isValid());
    EXPECT_EQ (header.version(), 1u);
    EXPECT_EQ (header.channelNum(), 1);
    EXPECT_EQ (header.channelType(), 1);
    EXPECT_EQ (header.samplingFrequency(), 5644800u);
    EXPECT_EQ (header.bitsPerSample(), 1);
    EXPECT_EQ (header.sampleCount(), 0x123456789ull);
    EXPECT_EQ (header.ID3v2Offset(), bigOffset);
    EXPECT_EQ (header.fileSize(), bigOffset + 100);
}

TEST (DSFProperties, BitrateAndLengthFollowTheHeader)
{
    auto folder = tempFolder();
    DsfTestFile::Header h;
    // 28224000 samples at 2822400 per second make exactly 10 seconds.
    h.sampleCount = 28224000;
    const auto path = DsfTestFile::write (folder.getChildFile ("ten.dsf"), h).getFullPathName();

    DSFFile file (path.toRawUTF8());
    auto* p = file.audioProperties();
    ASSERT_NE (p, nullptr);
    // 2822400 / 1024 = 2756.25, reported as 2756. This is the figure for one channel; both
    // together would give 5512.
    EXPECT_EQ (p->bitrate(), 2756);
    EXPECT_EQ (p->length(), 10);
    EXPECT_EQ (p->sampleRate(), 2822400);
    EXPECT_EQ (p->channels(), 2);
    EXPECT_EQ (p->sampleCount(), 28224000u);
    EXPECT_EQ (p->bitsPerSample(), 1);
    folder.deleteRecursively();
}

TEST (DSFFile, InvalidHeaderKeepsDefaultsWithoutDividingByAZeroRate)
{
    auto folder = tempFolder();
    DsfTestFile::Header h;
    h.samplingFrequency = 4 * 2822400;
    // The file does hold a tag, so finding none further down shows that it was not read, and not
    // that it was missing.
    const auto path = DsfTestFile::write (folder.getChildFile ("dsd256.dsf"), h, taggedId3v2 ("Hidden")).getFullPathName();

    ::testing::internal::CaptureStderr();
    DSFFile file (path.toRawUTF8());
    const auto printed = ::testing::internal::GetCapturedStderr();

    // Searched for and not compared whole, because parsing the same header may print its own
    // message too.
    EXPECT_NE (printed.find ("DSFProperties::read(): file header is not valid"), std::string::npos);
    auto* p = file.audioProperties();
    ASSERT_NE (p, nullptr);
    // The refused rate is not passed on. It stays 0, and length and bitrate stay 0 with it, as
    // there is no rate to divide by.
    EXPECT_EQ (p->sampleRate(), 0);
    EXPECT_EQ (p->length(), 0);
    EXPECT_EQ (p->bitrate(), 0);
    EXPECT_EQ (p->version(), 1);
    EXPECT_EQ (p->bitsPerSample(), 1);
    EXPECT_EQ (p->channelType(), 2);
    EXPECT_EQ (p->ID3v2Offset(), 0u);

    // The offset stayed 0, so the tag stored in the file is never read.
    ASSERT_NE (file.tag(), nullptr);
    EXPECT_TRUE (file.tag()->isEmpty());
    EXPECT_FALSE (file.hasID3v2Tag());
    EXPECT_TRUE (file.properties().isEmpty());
    folder.deleteRecursively();
}

TEST (DSFFile, TagAtTheHeadersOffsetIsReadWithItsPropertyMap)
{
    auto folder = tempFolder();
    const auto path = DsfTestFile::write (folder.getChildFile ("tagged.dsf"), {}, taggedId3v2 ("Dark Star", "Live")).getFullPathName();

    DSFFile file (path.toRawUTF8());
    ASSERT_TRUE (file.isValid());
    EXPECT_TRUE (file.hasID3v2Tag());
    EXPECT_EQ (file.tag()->title(), "Dark Star");
    EXPECT_EQ (file.tag()->track(), 4u);
    EXPECT_EQ (file.tag()->frameList ("TPOS").size(), 1u);

    const auto map = file.properties();
    EXPECT_EQ (map["ALBUM"].front(), "Live");
    // TagLib's property map lists the TPOS frame as DISCNUMBER, and the text "1/2" comes through
    // undivided.
    EXPECT_EQ (map["DISCNUMBER"].front(), "1/2");
    folder.deleteRecursively();
}

TEST (DSFFile, MissingOrImpossibleOffsetGivesAnEmptyTag)
{
    auto folder = tempFolder();
    const auto untagged = DsfTestFile::write (folder.getChildFile ("plain.dsf"), {});

    // An offset past the end of the file (beyond 32 bits, too) names no tag.
    const auto pastEnd = DsfTestFile::write (folder.getChildFile ("past.dsf"), {});
    {
        // The stream opens the existing file without emptying it, so only the eight bytes written
        // below change. The block closes it before the file is read.
        juce::FileOutputStream out (pastEnd);
        // The tag offset starts at byte 20, after the 4-byte magic, the 8-byte chunk size and the
        // 8-byte file size.
        out.setPosition (20);
        // The header is little-endian, so the value is swapped on a big-endian machine.
        // 0x500000000 is 20 GiB, far past the end of this small file.
        const auto offset = juce::ByteOrder::swapIfBigEndian ((juce::uint64) 0x500000000ull);
        out.write (&offset, 8);
    }

    for (const auto& f : { untagged, pastEnd })
    {
        DSFFile file (f.getFullPathName().toRawUTF8());
        ASSERT_TRUE (file.isValid()) << f.getFileName();
        ASSERT_NE (file.tag(), nullptr);
        EXPECT_TRUE (file.tag()->isEmpty()) << f.getFileName();
        EXPECT_FALSE (file.hasID3v2Tag()) << f.getFileName();
        EXPECT_TRUE (file.properties().isEmpty()) << f.getFileName();
        // A useless offset affects the tag only; the audio properties are still read from the
        // header.
        EXPECT_EQ (file.audioProperties()->sampleRate(), 2822400);
    }
    folder.deleteRecursively();
}

TEST (DSFFile, TagBeyondFourGigabytesIsReadAtItsWholeOffset)
{
    auto folder = tempFolder();
    const auto file = folder.getChildFile ("long.dsf");
    const auto tag = taggedId3v2 ("Far Away");

    // A sparse file: the tag sits just past 4 GiB, where a 32-bit offset would
    // point into the audio data instead.
    const uint64_t offset = 0x100000000ull + 80 + 12;
    {
        std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
        const auto header = DsfTestFile::headerBytes ({}, offset + tag.size(), offset);
        out.write (header.data(), header.size());
        out.write ("data", 4);
        // Seeking past the end and writing there leaves a gap that reads as zeros. Cut to 32 bits
        // the offset would be 92, right behind the 80-byte header and 12 more bytes, and no tag
        // would be found there.
        out.seekp ((std::streamoff) offset);
        out.write (tag.data(), tag.size());
        ASSERT_TRUE (out.good());
    }

    DSFFile dsf (file.getFullPathName().toRawUTF8());
    EXPECT_TRUE (dsf.hasID3v2Tag());
    EXPECT_EQ (dsf.tag()->title(), "Far Away");
    folder.deleteRecursively();
}

TEST (DSFFile, SaveWritesTheTagAndAnEmptyTagCutsItOffAgain)
{
    auto folder = tempFolder();
    const auto f = DsfTestFile::write (folder.getChildFile ("save.dsf"), {});
    // The size without a tag is the yardstick for the rest of the test: saving nothing must keep
    // it, and removing the tag must bring it back.
    const auto audioSize = f.getSize();
    const auto path = f.getFullPathName();

    {
        // Nothing stored and nothing to store: the file must stay whole.
        DSFFile file (path.toRawUTF8());
        EXPECT_TRUE (file.save());
    }
    EXPECT_EQ (f.getSize(), audioSize);

    {
        DSFFile file (path.toRawUTF8());
        file.tag()->setTitle ("Written");
        EXPECT_TRUE (file.save());
    }
    {
        // The file is opened anew for each step, so the checks see what was stored on disk and not
        // what an earlier object still held.
        DSFFile file (path.toRawUTF8());
        EXPECT_TRUE (file.hasID3v2Tag());
        EXPECT_EQ (file.tag()->title(), "Written");
        // The tag was appended where the file used to end, so its offset equals the old size, and
        // the size in the header has grown with the file.
        EXPECT_EQ (file.audioProperties()->ID3v2Offset(), (uint64_t) audioSize);
        EXPECT_EQ (file.audioProperties()->fileSize(), (uint64_t) f.getSize());

        // The title was the only thing in the tag, so clearing it makes the tag empty and the next
        // save removes it.
        file.tag()->setTitle ("");
        EXPECT_TRUE (file.save());
    }
    EXPECT_EQ (f.getSize(), audioSize);
    {
        DSFFile file (path.toRawUTF8());
        EXPECT_FALSE (file.hasID3v2Tag());
        // Cutting off the tag has to update the header as well: the offset returns to 0, which
        // stands for no tag, and the stored size matches the shorter file.
        EXPECT_EQ (file.audioProperties()->ID3v2Offset(), 0u);
        EXPECT_EQ (file.audioProperties()->fileSize(), (uint64_t) audioSize);
    }
    folder.deleteRecursively();
}
