// Writes the seed corpus of every fuzz target: small valid inputs made by the
// program's own writers, by the test helpers and by the ffmpeg command line.
//   orvane_fuzz_seeds <corpus-folder>
#include "engine/CParamSet.h"
#include "engine/CTrackList.h"
#include "library/OFPPlaylistManager.h"
#include "fuzz/FuzzSupport.h"
#include "processors/KWMEQAudioProcessor.h"
#include "tests/audio/formats/FormatTestSupport.h"
#include "tests/audio/tags/DsfTestFile.h"

#include <taglib/id3v2tag.h>

#include <cstdio>

namespace
{
void writeText (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    folder.createDirectory();
    folder.getChildFile (name).replaceWithText (text, false, false, "\n");
}

void writeAudioSeeds (const juce::File& corpus, const juce::File& work)
{
    // A tenth of a second of a stereo tone in each layout a user's files have.
    struct Encoding
    {
        const char* target;
        const char* name;
        const char* arguments;
    };
    const Encoding encodings[] = {
        { "flac_reader", "tone.flac", "-c:a flac" },
        { "flac_reader", "tone-24.flac", "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24" },
        { "ffmpeg_reader", "tone.m4a", "-c:a aac -b:a 64k" },
        { "ffmpeg_reader", "tone-faststart.m4a", "-c:a aac -b:a 64k -movflags +faststart" },
        { "ffmpeg_reader", "tone-alac.m4a", "-c:a alac" },
        { "ffmpeg_reader", "tone.mp3", "-c:a libmp3lame -b:a 64k" },
        { "ffmpeg_reader", "tone.ogg", "-c:a libvorbis" },
        { "ffmpeg_reader", "tone.tta", "-c:a tta" },
        { "ffmpeg_reader", "tone.w64", "-c:a pcm_s16le" },
        { "ffmpeg_reader", "tone.caf", "-c:a pcm_s16le" },
        { "ffmpeg_reader", "tone.wv", "-c:a wavpack" },
    };
    for (const auto& e : encodings)
    {
        const auto folder = corpus.getChildFile (e.target);
        folder.createDirectory();
        const auto out = folder.getChildFile (e.name);
        const juce::String command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=997:duration=0.1:sample_rate=44100\" "
                                     "-af \"pan=stereo|c0=c0|c1=c0\" " + juce::String (e.arguments) + " \"" + out.getFullPathName() + "\"";
        if (! FormatTestSupport::run (command))
            std::fprintf (stderr, "seeds: ffmpeg could not write %s\n", e.name);
    }

    const auto dsf = corpus.getChildFile ("dsf_reader");
    dsf.createDirectory();
    const auto bits = FormatTestSupport::sigmaDelta (0.5, 1000.0, 2822400.0, 4096 * 8);
    const auto file = FormatTestSupport::makeDsf ({ bits, bits }, 2822400);
    dsf.getChildFile ("tone.dsf").replaceWithData (file.getData(), file.getSize());

    const auto tags = corpus.getChildFile ("dsf_tags");
    tags.createDirectory();
    TagLib::ID3v2::Tag tag;
    tag.setTitle ("Title");
    tag.setArtist ("Artist");
    tag.setAlbum ("Album");
    tag.setYear (2019);
    tag.setTrack (3);
    DsfTestFile::write (tags.getChildFile ("tagged.dsf"), {}, tag.render());
    DsfTestFile::write (tags.getChildFile ("untagged.dsf"), {});
    juce::ignoreUnused (work);
}

void writeXmlSeeds (const juce::File& corpus)
{
    CTrackList list;
    list.setCategory ("Album");
    list.setName ("Earth & Fire <Live>");
    const char* files[] = { "/music/a.flac", "https://example.invalid/s?a=1&b=2" };
    for (const auto* path : files)
    {
        CTrack::Ptr track (new CTrack());
        track->setFile (path);
        track->setTitle ("T\xc3\xa9tra \"one\"");
        track->setArtist ("Artist");
        track->setAlbum ("Album");
        track->setYear ("2019");
        list.addTrack (track);
    }
    juce::String text;
    list.writeXml (text);
    writeText (corpus.getChildFile ("track_list_xml"), "list.xml", text);

    KWMEQAudioProcessor equaliser;
    juce::String set;
    equaliser.getParamSet()->writeXml (set);
    writeText (corpus.getChildFile ("param_set_xml"), "equaliser.xml", set);
    writeText (corpus.getChildFile ("eq_preset"), "preset.eqp", set);

    // The three library files as the library writes them (in the seed program's
    // own home), each behind the byte that selects it.
    OFPPlaylistManager manager;
    auto* albums = manager.findOrCreateCollection (nullptr, "Local Albums", 2);
    auto* artist = manager.findOrCreateCollection (albums, "Earth & Fire", 3);
    if (auto* album = artist != nullptr ? artist->findOrCreateTrackList ("Live <1979>", 4) : nullptr)
        for (const auto* path : files)
        {
            CTrack::Ptr track (new CTrack());
            track->setFile (path);
            track->setTitle ("Caf\xc3\xa9 \xf0\x9f\x98\x80");
            album->addTrack (track);
        }
    manager.setLocalChanged (1);
    manager.setUserPlaylistsChanged (1);
    manager.setTidalChanged (true);
    manager.saveLibrary ("all", false);
    const char* sources[] = { "local", "UserPlaylists", "tidal" };
    const auto folder = corpus.getChildFile ("library_xml");
    folder.createDirectory();
    for (char i = 0; i < 3; ++i)
    {
        juce::MemoryBlock bytes;
        OFPPlaylistManager::getLibraryFile (sources[(int) i]).loadFileAsData (bytes);
        juce::MemoryOutputStream seed;
        seed.writeByte (i);
        seed.write (bytes.getData(), bytes.getSize());
        folder.getChildFile (juce::String (sources[(int) i]) + ".xml").replaceWithData (seed.getData(), seed.getDataSize());
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus-folder>\n", argv[0]);
        return 2;
    }
    fuzzsupport::initialiseOnce();
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    corpus.createDirectory();
    writeAudioSeeds (corpus, corpus.getChildFile (".work"));
    writeXmlSeeds (corpus);
    return 0;
}
