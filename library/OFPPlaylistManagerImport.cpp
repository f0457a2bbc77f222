// Folder import: scanning folders in batches, turning tag sets into tracks,
// filing them into the local tree and moving files into album folders.
#include "library/OFPPlaylistManager.h"

#include "app/CAppSettings.h"
#include "app/CMetadataSet.h"
#include "audio/KavelLocalFileScanner.h"
#include "library/NameLinks.h"
#include "library/NameOrder.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPLibraryThreads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <optional>
#include <unordered_map>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Reads only the number a text begins with: "3/12" gives 3, "44100 Hz" gives 44100, and a text
// with no leading number gives 0. makeTracksFromMetadata relies on that 0 for its yes/no pairs and
// for the bit depth.
int leadingInteger (const juce::String& text)
{
    return (int) std::strtol (text.toRawUTF8(), nullptr, 10);
}

// Equality for artist and album names: case is ignored and digits compare as numbers. Spellings
// such as "ABBA" and "Abba" therefore meet in one node of the tree instead of making two.
bool naturallyEqual (const juce::String& a, const juce::String& b)
{
    return a.compareNatural (b, false) == 0;
}

// Moves without ever replacing what lies at the target: a hard link fails when
// the name exists, so the move is all or nothing.
bool moveWithoutOverwriting (const juce::File& source, const juce::File& target)
{
    // A hard link cannot cross file systems either. In that case the call fails and the file stays
    // where it is, under its old name.
    if (::link (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;

    // Until this succeeds the file has two names. If the old one cannot be removed, the new one is
    // taken away again, so a failed move leaves the file only at its source.
    if (::unlink (source.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (target.getFullPathName().toRawUTF8());
        return false;
    }

    return true;
}

// The names of the tag set's pairs that become track fields.
enum class Pair
{
    url, folder, title, artist, albumArtist, album, composer, genre, year, comment, trackNumber, diskNumber, setNumber,
    discNumber, sampleRate, bitDepth, duration, fileType, available, compilation, mqa, mqaEncoder, gain, peak, time,
    trackId, image0, other
};

// Names match exactly, case included, so "Disk Number" and "DISCNUMBER" stay two different pairs
// that fill two different fields. A name that is not in the table becomes Pair::other, which the
// caller ignores.
Pair pairOf (const juce::String& name)
{
    static const std::pair<const char*, Pair> names[] = {
        { "URL", Pair::url }, { "Folder", Pair::folder }, { "Title", Pair::title }, { "Artist", Pair::artist },
        { "ALBUMARTIST", Pair::albumArtist }, { "Album", Pair::album }, { "Composer", Pair::composer },
        { "Genre", Pair::genre }, { "Year", Pair::year }, { "Comment", Pair::comment }, { "Track Number", Pair::trackNumber },
        { "Disk Number", Pair::diskNumber }, { "Set Number", Pair::setNumber }, { "DISCNUMBER", Pair::discNumber },
        { "Sample Rate", Pair::sampleRate }, { "Bit Depth", Pair::bitDepth }, { "Duration", Pair::duration },
        { "File Type", Pair::fileType }, { "Available", Pair::available }, { "Compilation", Pair::compilation },
        { "MQA", Pair::mqa }, { "MQAENCODER", Pair::mqaEncoder }, { "GAIN", Pair::gain }, { "PEAK", Pair::peak },
        { "TIME", Pair::time }, { "Track ID", Pair::trackId }, { "Image0", Pair::image0 },
    };

    // The names are plain ASCII, so the text's own bytes compare.
    const auto* text = name.toRawUTF8();

    // The first byte rules out nearly all names before strcmp runs, which matters because this is
    // called for each pair of each file. An empty name begins with the zero byte, matches no entry
    // and falls through to Pair::other.
    for (auto& [known, pair] : names)
        if (known[0] == text[0] && std::strcmp (known, text) == 0)
            return pair;

    return Pair::other;
}

// The first of the folder's files, in path order, that the first pattern with any
// match names: what findChildFiles (findFiles) with each pattern in turn finds,
// from one listing of the folder (names matched as the framework matches them,
// ignoring case; a name is a file unless its status says folder), and one status
// call for each name that matches instead of two for each.
juce::File firstCoverBeside (const juce::File& folder)
{
    // If the folder cannot be opened the vector stays empty and the result is an empty File, the
    // same as for a folder without pictures.
    std::vector<juce::String> names;

    if (auto* listing = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = ::readdir (listing))
            names.emplace_back (juce::CharPointer_UTF8 (entry->d_name));

        ::closedir (listing);
    }

    const auto parent = juce::File::addTrailingSeparator (folder.getFullPathName());

    // The order of the patterns is their rank. In a folder with "a.jpg" and "Folder.jpg" the
    // second pattern already finds "Folder.jpg", so "a.jpg" is not considered although it sorts
    // first.
    for (auto* pattern : { "*cover.jpg", "*folder.jpg", "*front.jpg", "*.jpg" })
    {
        juce::Array<juce::File> found;

        for (auto& name : names)
        {
            // readdir also lists "." and "..", which the containsOnly test leaves out.
            if (::fnmatch (pattern, name.toRawUTF8(), FNM_CASEFOLD) != 0 || name.containsOnly ("."))
                continue;

            const auto path = parent + name;
            struct stat info {};

            if (::stat (path.toRawUTF8(), &info) == 0 && (info.st_mode & S_IFDIR) != 0)
                continue;

            found.add (juce::File::createFileWithoutCheckingPath (path));
        }

        if (! found.isEmpty())
        {
            // readdir gives names in no defined order. Sorting makes the same folder yield the
            // same cover on each scan.
            found.sort();
            return found.getFirst();
        }
    }

    return {};
}

// A scanned folder's path as a file, without a trailing separator (parsing one
// that is not absolute would assert).
juce::File scanFolderFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::createFileWithoutCheckingPath (path);
}

// Whether a scan of `scanned` read the whole of `folder`: the same folder or one inside it.
bool scanReachesFolder (const juce::String& scanned, const juce::String& folder)
{
    // A scan of /music reaches /music and /music/jazz, but a scan of /music/jazz does not reach
    // /music. Both sides become File objects first, so that a trailing separator makes no
    // difference, and /music2 does not count as inside /music. An empty scanned path reaches
    // nothing.
    const auto outer = scanFolderFile (scanned), inner = scanFolderFile (folder);
    return scanned.isNotEmpty() && (inner == outer || inner.isAChildOf (outer));
}
} // namespace

//==============================================================================
juce::String OFPPlaylistManager::getScanLogFile()
{
    // This only names the path and creates nothing. scanFolder makes the parent folder, which the
    // skip log shares, before it hands both names to the scanner.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kavelworks").getChildFile ("OrvaneScanFiles.txt").getFullPathName();
}

juce::String OFPPlaylistManager::getSkipLogFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kavelworks").getChildFile ("OrvaneSkipFiles.txt").getFullPathName();
}

// Turns an artist or album name into a single folder name for moveFilesIntoAlbumFolders. The
// result is never empty, holds no path separator and does not begin with a dot, so it cannot step
// out of the folder it is put in.
juce::String OFPPlaylistManager::makeSafePathComponent (const juce::String& text)
{
    juce::String out;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // Both kinds of slash become a dash, so "AC/DC" gives one folder "AC-DC" and not two
        // levels. Control characters and the delete character are dropped without a replacement.
        if (c == '/' || c == '\\')
            out << '-';
        else if (c >= 32 && c != 127)
            out << juce::String::charToString (c);
    }

    // No hidden names and no names that the file system treats specially.
    out = out.trim();

    while (out.startsWithChar ('.'))
        out = out.substring (1);

    out = out.trimEnd();

    // A name made only of dots or blanks has nothing left at this point. The underscore keeps such
    // an album from being moved straight into the artist's folder.
    if (out.isEmpty())
        return "_";

    // The limit counts bytes, because file systems limit a name by bytes, and leaves room below
    // the usual 255. Whole characters are removed, so no UTF-8 sequence is cut: 150 letters of two
    // bytes each, 300 bytes, end as 100 letters.
    while (out.getNumBytesAsUTF8() > 200)
        out = out.dropLastCharacters (1);

    return out;
}

//==============================================================================
CTrackList* OFPPlaylistManager::getLocalTracks()
{
    // The lock can be taken again by the thread that holds it, so methods already holding
    // m_libraryLock may call this. The node belongs to the tree and the caller gets a plain
    // pointer to it.
    const juce::ScopedLock sl (m_libraryLock);
    return findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic)->findOrCreateTrackList ("Local Tracks", kKindLocalTracks);
}

OFPPlaylistCollection* OFPPlaylistManager::getLocalArtists()
{
    const juce::ScopedLock sl (m_libraryLock);
    // The inner call makes the "Local Music" root when it is missing, so the artists node can be
    // asked for first, in a library that is still empty.
    return findOrCreateCollection (findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic), "Local Artists", kKindLocalArtists);
}

OFPPlaylistCollection* OFPPlaylistManager::getLocalAlbums()
{
    const juce::ScopedLock sl (m_libraryLock);
    return findOrCreateCollection (findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic), "Local Albums", kKindLocalAlbums);
}

OFPPlaylistCollection* OFPPlaylistManager::getLocalPlaylists()
{
    const juce::ScopedLock sl (m_libraryLock);
    return findOrCreateCollection (findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic), "Local Playlists", kKindLocalPlaylists);
}

// Turns each tag set into a track and adds those that pass the checks to target, leaving the
// library tree alone. The sets stay the caller's and null entries are skipped. Files refused here
// go to noteTrackDropped with a reason, and the result is true even when nothing was added or a
// cancel ended the loop early.
bool OFPPlaylistManager::makeTracksFromMetadata (const std::vector<CMetadataSet*>& results, CTrackList& target, bool reportProgress)
{
    // The files of an album share a folder: each folder is looked through once.
    std::unordered_map<juce::String, juce::File> coverOfFolder;
    OFPArtworkManager::StoredPicture storedPicture;
    int added = 0;

    // One line for what a batch added; the files not added are noted with their reason.
    const auto summary = [&added, &results, reportProgress] {
        if (reportProgress && ! results.empty())
            std::fprintf (stderr, "Orvane: %d of %d files added\n", added, (int) results.size());
    };

    for (auto* set : results)
    {
        if (set == nullptr)
            continue;

        // Tracks already added to target stay there when a cancel ends the loop. scanFolder lowers
        // m_cancel before it calls this, so that an earlier cancel does not lose a batch that has
        // been read.
        if (m_cancel.load())
            break;

        CTrack::Ptr track (new CTrack());
        track->m_libraryLocation = 0;
        bool hasCover = false;

        for (auto* pair : set->pairs)
        {
            if (m_cancel.load())
                break;

            const auto& name = pair->name;
            const auto& value = pair->value;
            const auto kind = pairOf (name);

            // Pairs are applied in the order the set holds them, so a later pair replaces what an
            // earlier one gave. This matters for the year, which both Album and Year can set.
            switch (kind)
            {
                case Pair::url:          track->setFile (value); break;
                case Pair::folder:       track->setFolder (value); break;
                case Pair::title:        track->setTitle (value); break;
                case Pair::artist:       track->setArtist (value); break;
                case Pair::albumArtist:  track->setAlbumArtist (value); break;
                case Pair::album:
                    track->setAlbum (value);

                    // An album text that starts with a date supplies the year: "1977/05/08 Live"
                    // has slashes at positions 4 and 7 and gives "1977". The length test comes
                    // first because position 7 has to exist.
                    if (value.length() > 7 && value[4] == '/' && value[7] == '/')
                        track->setYear (value.substring (0, 4));

                    break;
                case Pair::composer:     track->setComposer (value); break;
                case Pair::genre:        track->setGenre (value); break;
                // A year of "0" counts as no year and leaves alone one already taken from the
                // album's date.
                case Pair::year:         if (value != "0") track->setYear (value); break;
                case Pair::comment:      track->setDescription (value); break;
                case Pair::trackNumber:  track->TrackIndex = leadingInteger (value); break;
                case Pair::diskNumber:   track->DiskNumber = leadingInteger (value); break;
                case Pair::setNumber:    track->SetIndex = leadingInteger (value); break;
                case Pair::discNumber:   track->DiscNumber = leadingInteger (value); break;
                case Pair::sampleRate:   track->m_sampleRate = leadingInteger (value); break;
                // A bit depth of 0, or text without a leading number, is taken as 16 bits.
                case Pair::bitDepth:     { const auto bits = leadingInteger (value); track->m_bitDepth = bits == 0 ? 16 : bits; break; }
                // The end position is set together with the duration, so the track spans its whole
                // file.
                case Pair::duration:     track->m_duration = leadingInteger (value); track->EndPosition = track->m_duration; break;
                case Pair::fileType:     track->setFileType (value); break;
                case Pair::available:    track->m_available = leadingInteger (value) != 0; break;
                case Pair::compilation:  track->m_isCompilation = leadingInteger (value) != 0; break;
                case Pair::mqa:          track->m_mqa = leadingInteger (value) != 0; break;
                // The presence of this pair is enough; its value is not looked at.
                case Pair::mqaEncoder:   track->m_downloadedMqa = true; break;
                case Pair::gain:         track->setMqaGain (value); break;
                case Pair::peak:         track->setMqaPeak (value); break;
                case Pair::time:         track->Timestamp = (juce::int64) std::strtoll (value.toRawUTF8(), nullptr, 10); break;
                case Pair::trackId:      track->setLibraryNote (value); break;
                case Pair::image0:
                case Pair::other:        break;
            }

            // The first picture with data for which the artwork manager returns a record becomes
            // the cover. If it returns none, a later Image0 pair of the same set still gets its
            // turn. Title, artist and album are passed as read so far, so they depend on the order
            // of the pairs.
            if (kind == Pair::image0 && ! hasCover && m_artworkManager != nullptr && ! pair->data.empty())
            {
                if (auto* record = m_artworkManager->addArtworkFromData (pair->data, track->getTitle(), track->getArtist(), track->getAlbum(), &storedPicture))
                {
                    track->setLocalImageFile (record->getFilePath());
                    track->setLocalThumbImageFile (record->getThumbFilepath());
                    hasCover = true;
                }
            }
        }

        // Only a track without an embedded cover looks for a picture beside its file. A track with
        // no file name has no folder to look in.
        if (! hasCover && track->getFile().isNotEmpty())
        {
            const auto folder = juce::File::createFileWithoutCheckingPath (track->getFile()).getParentDirectory();
            auto known = coverOfFolder.find (folder.getFullPathName());

            // An empty answer is stored too, so a folder without pictures is listed once and not
            // again for each of its tracks.
            if (known == coverOfFolder.end())
                known = coverOfFolder.emplace (folder.getFullPathName(), firstCoverBeside (folder)).first;

            const auto cover = known->second;

            if (cover != juce::File())
            {
                track->setLocalImageFile (cover.getFullPathName());
                track->setLocalThumbImageFile (cover.getFullPathName());
            }
        }

        track->m_containsArtwork = track->getLocalImageFile().isNotEmpty();

        if (const auto* file = track->getFile().toRawUTF8(); std::strstr (file, "Recycle Bin") != nullptr || std::strstr (file, "/.local/share/Trash/") != nullptr)
        {
            std::fputs ("Orvane: do not add files in Recycle Bin\n", stderr);
            noteTrackDropped (track->getFile(), "in the trash");
            continue;
        }

        // Exactly 44100 passes. A missing file name is tested first when the reason is chosen, so
        // such a track is reported as damaged whatever its rate is.
        if (track->getPlaybackRate() < 44100 || track->getFile().isEmpty())
        {
            noteTrackDropped (track->getFile(), track->getFile().isEmpty() ? "damaged" : "below 44.1 kHz");
            continue;
        }

        ++added;

        if (reportProgress)
        {
            juce::String stage;
            // A batch of one file shows a fixed 50 percent, while a larger one asks
            // updateScanProgress for the figure of the running scan. The cast to int drops the
            // fraction before it is shown.
            const auto percent = results.size() == 1 ? 50.0 : (double) (int) updateScanProgress (stage);
            setProgress (true, track->getTitle(), percent);
        }

        target.addTrack (track);
    }

    summary();
    return true;
}

// Adds a copy of the track or, when the list already holds the same track, refreshes that entry
// where it stands. An order of 1 places by title, 2 places by disc and track number, and other
// values append. Orders 1 and 2 expect a list already sorted that way, since the place is found by
// halving.
void OFPPlaylistManager::addTrackToList (const CTrack* track, CTrackList* list, int order)
{
    if (track == nullptr || list == nullptr)
        return;

    const juce::ScopedLock sl (m_libraryLock);
    list->m_mqa = false;

    if (auto* entry = m_sameTrackIndex.find (*list, *track))
    {
        // The entry keeps its position and the list's count and duration stay as they were, even
        // if the title or the duration differs now.
        entry->copyFrom (track);
        return;
    }

    auto copy = CTrack::createCopy (track);
    list->m_numTracks += 1;
    list->m_duration += track->m_duration;

    // Binary search for the place after the last entry that is not greater.
    const auto placeAfter = [list] (const auto& greater) {
        // Equal entries keep their order of arrival. With titles A, B, B, D and a new B, the
        // middle 2 is not greater, so lo becomes 3; D at 3 is greater, so hi becomes 3. The new B
        // goes to 3, after both others.
        int lo = 0, hi = list->getNumTracks();

        while (lo < hi)
        {
            const auto mid = (lo + hi) / 2;

            if (greater (*list->getTrack (mid)))
                hi = mid;
            else
                lo = mid + 1;
        }

        return lo;
    };

    int index = list->getNumTracks();

    if (order == 1)
        index = placeAfter ([track] (const CTrack& t) { return compareNames (t.getTitleRef(), track->getTitleRef()) > 0; });
    else if (order == 2)
        index = placeAfter ([track] (const CTrack& t) {
            // The disc decides before the track number, so disc 2 track 1 comes after disc 1 track
            // 12.
            return std::make_pair (t.getDiscIndex(), t.TrackIndex) > std::make_pair (track->getDiscIndex(), track->TrackIndex);
        });

    list->insertTrack (index, copy);
    // The index is told after the insertion, so that a later search for the same track can meet
    // this copy instead of adding a second one.
    m_sameTrackIndex.added (*list, copy.get());
}

// Fills in missing artist names, then places the tracks by title in Local Tracks. The names are
// set on the tracks passed in, not only on the copies, because fileAlbum later picks the artist
// node from the same objects. Returns how many of the tracks the list already held.
int OFPPlaylistManager::addToLocalTracks (const std::vector<CTrack::Ptr>& tracks)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto* localTracks = getLocalTracks();

    for (auto& track : tracks)
    {
        if (track->getArtist().isEmpty() && track->getAlbumArtist().isEmpty())
        {
            // With no artist in the tags, the folder text may supply one. It must have exactly
            // three parts and the album must read "Unknown Album": "Band\Record\CD1" gives artist
            // "Band" and album "Record". Otherwise both artist fields become "Unknown Artist".
            auto parts = juce::StringArray::fromTokens (track->getFolder().replaceCharacter ('\\', '/'), "/", "");
            parts.removeEmptyStrings();

            if (track->getAlbum() == "Unknown Album" && parts.size() == 3)
            {
                track->setArtist (parts[0]);
                track->setAlbumArtist (parts[0]);
                track->setAlbum (parts[1]);
            }
            else
            {
                track->setArtist ("Unknown Artist");
                track->setAlbumArtist ("Unknown Artist");
            }
        }

        // When only one of the two names is present it serves for both, so fileAlbum can compare
        // either field without meeting an empty one.
        if (track->getArtist().isNotEmpty() && track->getAlbumArtist().isEmpty())
            track->setAlbumArtist (track->getArtist());
        else if (track->getArtist().isEmpty() && track->getAlbumArtist().isNotEmpty())
            track->setArtist (track->getAlbumArtist());

    }

    return addTracksByTitle (tracks, *localTracks);
}

// Gives the result of calling addTrackToList with order 1 for each track in turn, but changes the
// list's vector only once for the batch. Copies go into the list, while the tracks passed in stay
// with the caller. Returns how many were already known, counting a file that occurs twice in the
// same batch.
int OFPPlaylistManager::addTracksByTitle (const std::vector<CTrack::Ptr>& tracks, CTrackList& list)
{
    const juce::ScopedLock sl (m_libraryLock);

    // The list as each addTrackToList would meet it: the entries it held, with
    // the new copies placed among them. A placed copy is at `at` in that list
    // (copies placed later before it move it on) and after `entriesBefore` of
    // the entries the list held. The list itself changes once, at the end.
    struct Placed
    {
        // Placed copies are kept sorted by `at`, and for each of them `at` equals entriesBefore
        // plus its own index in `placed`. The searches and the final merge depend on this.
        int at, entriesBefore;
        CTrack::Ptr track;
        std::uint64_t key;
    };

    // This is a reference to the list's own vector, which must stay unchanged until the merge at
    // the end, because the positions computed here count its old entries.
    const auto& entries = list.getTrackVector();
    std::vector<Placed> placed;

    // The entries the tracks take are kept only while nothing else changed the list.
    if (m_localEntries.list != &list || m_localEntries.changes != list.getTrackChanges())
        m_localEntries = { &list, list.getTrackChanges(), {} };

    // The map is keyed by the track's address. The track is stored beside its entry to keep it
    // alive, so the address cannot pass to another track while the record exists.
    const auto keepEntry = [this] (const CTrack::Ptr& track, CTrack* entry) {
        m_localEntries.ofTrack[track.get()] = { track, CTrack::Ptr (entry) };
    };
    std::unordered_multimap<std::uint64_t, CTrack*> placedByFile;
    int known = 0;

    // Finds the first placed copy at or after a position by halving, which works because `placed`
    // is sorted by `at`.
    const auto firstPlacedFrom = [&placed] (int index) {
        return std::lower_bound (placed.begin(), placed.end(), index, [] (const Placed& p, int i) { return p.at < i; });
    };

    // Reads the merged list without building it. With entries A, C, E and B placed at 1, index 1
    // is B itself. For index 2 one copy lies before it, so it reads entry 2 - 1 = 1, which is C.
    const auto trackAt = [&] (int index) -> const CTrack& {
        const auto next = firstPlacedFrom (index);
        return next != placed.end() && next->at == index ? *next->track : *entries[(size_t) (index - (int) (next - placed.begin()))];
    };

    // The first entry or placed copy that isSameTrack the track, in the list's order.
    const auto findSame = [&] (const CTrack& track, std::uint64_t key) -> CTrack* {
        // The key is a hash of the file name, so different files can share it. Copies found under
        // the key are therefore confirmed with isSameTrack before they count as a match.
        auto* entry = m_sameTrackIndex.find (list, track, key);
        const Placed* copy = nullptr;
        const auto [first, last] = placedByFile.equal_range (key);

        for (auto it = first; it != last; ++it)
        {
            if (! it->second->isSameTrack (track))
                continue;

            for (auto& p : placed)
                if (p.track.get() == it->second && (copy == nullptr || p.at < copy->at))
                    copy = &p;
        }

        if (copy == nullptr || entry == nullptr)
            return copy != nullptr ? copy->track.get() : entry;

        // Both: the entry's place counts the copies placed before it.
        const auto index = (int) (std::find_if (entries.begin(), entries.end(), [entry] (auto& e) { return e.get() == entry; }) - entries.begin());
        // Copies placed at or before the entry's own index push it back. An entry at index 2, with
        // copies whose entriesBefore are 0 and 2, stands at place 4 of the merged list, and that
        // place is compared with the copy's.
        const auto before = std::count_if (placed.begin(), placed.end(), [index] (const Placed& p) { return p.entriesBefore <= index; });
        return index + (int) before < copy->at ? entry : copy->track.get();
    };

    for (auto& track : tracks)
    {
        list.m_mqa = false;
        const auto key = naturalKeyHash (track->getFile());
        const auto title = track->getTitle();

        // A known track refreshes the entry it matched and is remembered in m_tracksAlreadyKnown,
        // which keeps it out of "Recently Added". The mark stays until forgetAlreadyKnown removes
        // it.
        if (auto* same = findSame (*track, key))
        {
            same->copyFrom (track.get());
            keepEntry (track, same);
            m_tracksAlreadyKnown.insert (track.get());
            ++known;
            continue;
        }

        auto copy = CTrack::createCopy (track.get());
        // The totals grow here, while the vector itself grows only at the end. Both agree again by
        // the time the library lock is released.
        list.m_numTracks += 1;
        list.m_duration += track->m_duration;

        // After the last track whose title is not greater, found by the same
        // halving as a single insertion.
        int lo = 0, hi = (int) entries.size() + (int) placed.size();

        while (lo < hi)
        {
            const auto mid = (lo + hi) / 2;

            if (compareNames (trackAt (mid).getTitleRef(), title) > 0)
                hi = mid;
            else
                lo = mid + 1;
        }

        const auto next = firstPlacedFrom (lo);

        // The new copy takes position lo, so each copy at or after it moves on by one. Without
        // this the sorted order of `placed` and the index arithmetic in trackAt would no longer
        // hold.
        for (auto it = next; it != placed.end(); ++it)
            ++it->at;

        // Registering the copy now lets a later track of the same batch with the same file find
        // it, and refresh it instead of being placed a second time.
        placedByFile.emplace (key, copy.get());
        keepEntry (track, copy.get());
        placed.insert (next, { lo, lo - (int) (next - placed.begin()), copy, key });
    }

    // When only existing entries were refreshed there is nothing to merge, and the list's change
    // count is not raised here.
    if (placed.empty())
        return known;

    // The pointers are gathered before the merge, which moves the tracks out of `placed` and
    // leaves its pointers empty.
    std::vector<std::pair<std::uint64_t, CTrack*>> added;
    added.reserve (placed.size());

    for (auto& p : placed)
        added.emplace_back (p.key, p.track.get());

    // The copies go into their places in the list itself, from the back, each
    // entry moved once: a new list of every entry for each batch touched every
    // track held (its count, twice) and took new memory as the list grew.
    auto& held = list.getTrackVector();
    // With A, C, E held and B at 1 and D at 3, the size becomes 5. E moves to 4, D goes to 3, C
    // moves to 2 and B goes to 1. Working from the back means no entry is overwritten before it
    // has been moved.
    auto from = held.size();
    held.resize (from + placed.size());
    auto to = held.size();

    for (auto p = placed.rbegin(); p != placed.rend(); ++p)
    {
        while (to > (size_t) p->at + 1)
            held[--to] = std::move (held[--from]);

        held[--to] = std::move (p->track);
    }

    // When the last copy is in place, the entries before it have not moved at all, so both
    // positions must meet there.
    jassert (from == to);
    list.noteTracksChanged();
    m_sameTrackIndex.added (list, added);
    // This list's own change is recorded as expected. Without it the next batch, and
    // refreshLocalEntry, would take the merge for a change by someone else and drop the kept
    // entries.
    m_localEntries.changes = list.getTrackChanges();
    return known;
}

// Brings the Local Tracks entry up to date after fileAlbum has given the track its artist and
// album ids. The kept entry avoids a search for each track; when the list has changed in any other
// way, addTrackToList does the search instead.
void OFPPlaylistManager::refreshLocalEntry (const CTrack& track)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto* list = getLocalTracks();
    const auto kept = m_localEntries.ofTrack.find (&track);

    // What addTrackToList (track, list, 1) finds: the entry a batch gave the
    // track is still its first same track while only the batches changed the list.
    if (kept == m_localEntries.ofTrack.end() || m_localEntries.list != list || m_localEntries.changes != list->getTrackChanges())
    {
        addTrackToList (&track, list, 1);
        return;
    }

    list->m_mqa = false;
    kept->second.second->copyFrom (&track);
    // A kept entry serves one refresh. Erasing it also releases the references to the track and
    // its entry.
    m_localEntries.ofTrack.erase (kept);
}

// Returns null when the artist is missing and create is false. A new artist is inserted in name
// order, which needs the children to be sorted by compareNames already. The returned pointer stays
// valid when the vector grows, because the vector holds owning pointers and not the nodes
// themselves.
OFPPlaylistCollection* OFPPlaylistManager::findLocalArtist (const juce::String& name, bool create)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto& artists = getLocalArtists()->getChildren();

    for (auto& artist : artists)
        if (naturallyEqual (artist->Name, name))
            return artist.get();

    if (! create)
        return nullptr;

    auto artist = std::make_unique<OFPPlaylistCollection> (this);
    artist->Name = name;
    artist->m_libraryLocation = 0;
    const auto place = std::upper_bound (artists.begin(), artists.end(), name,
                                         [] (const juce::String& n, const auto& c) { return compareNames (n, c->Name) < 0; });
    return artists.insert (place, std::move (artist))->get();
}

// Looks only among this artist's lists and compares by name alone, so equal album titles of
// different artists stay apart. Returns null for a null artist, or when nothing matches and create
// is false.
CTrackList* OFPPlaylistManager::findAlbumList (OFPPlaylistCollection* artist, const CTrack* track, const juce::String& name, bool create)
{
    if (artist == nullptr)
        return nullptr;

    const juce::ScopedLock sl (m_libraryLock);
    auto& lists = artist->getTrackLists();

    for (auto& list : lists)
        if (naturallyEqual (list->getName(), name))
            return list.get();

    if (! create)
        return nullptr;

    auto list = std::make_unique<CTrackList>();
    list->setName (name);
    list->setArtist (artist->Name);
    list->setArtistId (artist->getUuidText());
    list->m_libraryLocation = 0;

    // Year and compilation flag come from the track that caused the list to be made. Tracks added
    // later do not change them here.
    if (track != nullptr)
    {
        list->m_isCompilation = track->m_isCompilation;
        list->setYear (track->getYear());
    }

    const auto place = std::upper_bound (lists.begin(), lists.end(), name,
                                         [] (const juce::String& n, const auto& l) { return compareNames (n, l->getName()) < 0; });
    return lists.insert (place, std::move (list))->get();
}

void OFPPlaylistManager::addAlbumToLocalAlbums (const CTrackList* album, OFPPlaylistCollection* localAlbums)
{
    addAlbumToLocalAlbums (album, localAlbums, nullptr);
}

// Puts a copy of an artist's album into Local Albums, or refreshes the one already there. The
// optional byName index saves a walk over all the lists for each album of a batch; without it the
// lists are searched one by one.
void OFPPlaylistManager::addAlbumToLocalAlbums (const CTrackList* album, OFPPlaylistCollection* localAlbums, AlbumListsByName* byName)
{
    if (album == nullptr || localAlbums == nullptr)
        return;

    const juce::ScopedLock sl (m_libraryLock);
    auto& lists = localAlbums->getTrackLists();

    // Lists of another name cannot match: with the lists by the natural key of
    // their names, only those of the album's key are compared.
    std::vector<CTrackList*>* sameName = nullptr;

    if (byName != nullptr)
    {
        // The index is built on first use for a collection and afterwards kept up to date only by
        // this method. It must not outlive a change to the lists made elsewhere, which is why
        // fileAlbums holds it just for one call under the library lock.
        if (byName->collection != localAlbums)
        {
            byName->collection = localAlbums;
            byName->lists.clear();

            for (auto& list : lists)
                byName->lists[naturalKey (list->getName())].push_back (list.get());
        }

        sameName = &byName->lists[naturalKey (album->getName())];
    }

    const auto matches = [album] (const CTrackList& list) {
        // A compilation already in the collection matches by name alone, since its tracks have
        // different artists. Other albums must match by artist too, so "Greatest Hits" by two
        // artists stays two lists. The flag tested is that of the list held, not of the album
        // passed in.
        return list.m_isCompilation ? naturallyEqual (list.getName(), album->getName())
                                    : naturallyEqual (list.getName(), album->getName()) && naturallyEqual (list.getArtist(), album->getArtist());
    };

    CTrackList* match = nullptr;

    if (sameName != nullptr)
    {
        for (auto* list : *sameName)
            if (matches (*list))
                match = match != nullptr ? match : list;
    }
    else
    {
        for (auto& list : lists)
            if (match == nullptr && matches (*list))
                match = list.get();
    }

    if (match != nullptr)
    {
        match->copyFrom (album, false, -1);
        // The copy carries the id of the artist's own list, so the ids given to the tracks lead to
        // the album in either place.
        match->m_uuid = album->m_uuid;
        return;
    }

    auto copy = std::make_unique<CTrackList>();
    copy->copyFrom (album, false, -1);
    copy->m_uuid = album->m_uuid;
    const auto place = std::upper_bound (lists.begin(), lists.end(), album->getName(), [] (const juce::String& n, const auto& l) {
        return compareNames (n, l->getName()) < 0;
    });
    auto* added = lists.insert (place, std::move (copy))->get();

    if (sameName != nullptr)
    {
        // Kept in the collection's order.
        sameName->push_back (added);
        // The first match wins, so the index has to list albums in the same order as the
        // collection. The new list was appended, but it may stand earlier among lists of the same
        // name.
        std::sort (sameName->begin(), sameName->end(), [&lists] (CTrackList* a, CTrackList* b) {
            const auto indexOf = [&lists] (CTrackList* l) {
                return std::find_if (lists.begin(), lists.end(), [l] (auto& e) { return e.get() == l; }) - lists.begin();
            };
            return indexOf (a) < indexOf (b);
        });
    }
}

// Uses the given track's picture or, failing that, the first one in the run from a track of the
// same album. When none has a picture, the album keeps what it had. The full picture's path goes
// into both the image and the thumbnail field.
void OFPPlaylistManager::setAlbumArtworkFromTracks (const std::vector<CTrack::Ptr>& run, const CTrack* track, CTrackList* album)
{
    const CTrack* source = track->getLocalImageFile().isNotEmpty() ? track : nullptr;

    for (size_t i = 0; source == nullptr && i < run.size(); ++i)
        if (run[i]->getAlbum() == track->getAlbum() && run[i]->getLocalImageFile().isNotEmpty())
            source = run[i].get();

    if (source != nullptr)
    {
        album->setLocalImageFile (source->getLocalImageFile());
        album->setLocalThumbImageFile (source->getLocalImageFile());
    }
}

// Works like setAlbumArtworkFromTracks, but a substitute picture must come from a track with the
// same artist as well as the same album. On a mixed album this avoids giving the artist another
// performer's file.
void OFPPlaylistManager::setArtistArtworkFromTracks (const std::vector<CTrack::Ptr>& run, const CTrack* track, OFPPlaylistCollection* artist)
{
    const CTrack* source = track->getLocalImageFile().isNotEmpty() ? track : nullptr;

    for (size_t i = 0; source == nullptr && i < run.size(); ++i)
        if (run[i]->getArtist() == track->getArtist() && run[i]->getAlbum() == track->getAlbum()
            && run[i]->getLocalImageFile().isNotEmpty())
            source = run[i].get();

    if (source != nullptr)
    {
        artist->setLocalImageFile (source->getLocalImageFile());
        artist->setLocalThumbImageFile (source->getLocalImageFile());
    }
}

void OFPPlaylistManager::addToRecentlyAdded (const CTrack* track)
{
    const juce::ScopedLock sl (m_libraryLock);
    ArtworkAnswers answers (*this);
    addToRecentlyAdded (track, answers);
}

// Puts a copy of the track at the front of "Recently Added". The caller passes the artwork
// answers, so that one set of them can serve a whole run of tracks.
void OFPPlaylistManager::addToRecentlyAdded (const CTrack* track, ArtworkAnswers& answers)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto* list = getLocalPlaylists()->findOrCreateTrackList ("Recently Added", kKindRecentlyAdded);

    // Dropping the last permitted entry before inserting keeps the list from growing beyond
    // kMaxRecentlyAdded.
    if (list->getNumTracks() >= kMaxRecentlyAdded)
        list->removeTrack (kMaxRecentlyAdded - 1);

    list->insertTrack (0, CTrack::createCopy (track));
    list->m_numTracks = list->getNumTracks();

    if (track->m_mqa)
        list->m_mqa = true;

    trackListArtwork (list, false, true, &answers);
    setCurrentListId (list->getUuidText());
    m_playlistsChanged = true;
    m_userPlaylistsChanged = 1;
}

void OFPPlaylistManager::fileAlbum (const std::vector<CTrack::Ptr>& run)
{
    const juce::ScopedLock sl (m_libraryLock);
    ArtworkAnswers answers (*this);
    fileAlbum (run, &answers, nullptr);
}

// Files one run of tracks, expected to share an album: it picks the artist, finds or makes the
// album list, adds the tracks and sets the artwork. The tracks should have been through
// addToLocalTracks before, since this refreshes the entries made there. A null `recent` leaves
// "Recently Added" alone.
void OFPPlaylistManager::fileAlbum (const std::vector<CTrack::Ptr>& run, ArtworkAnswers* recent, AlbumListsByName* albumsByName)
{
    if (run.empty())
        return;

    const juce::ScopedLock sl (m_libraryLock);
    const auto& first = *run.front();

    // A track agrees with a name if either its album artist or its artist matches, so a track
    // where only one of the two is right does not split the album.
    const auto everyTrackHas = [&run] (const juce::String& name) {
        for (auto& t : run)
            if (! naturallyEqual (t->getAlbumArtist(), name) && ! naturallyEqual (t->getArtist(), name))
                return false;

        return true;
    };

    // The first track's album artist is tried before its artist. Tracks by Ann and Bo that share
    // the album artist "Mix" go under "Mix"; if each names only its own artist, neither name fits
    // both tracks and the album goes under "Various Artists".
    const auto artistName = everyTrackHas (first.getAlbumArtist()) ? first.getAlbumArtist()
                            : everyTrackHas (first.getArtist())     ? first.getArtist()
                                                                    : juce::String ("Various Artists");

    auto* artist = findLocalArtist (artistName, true);
    const auto artistId = artist->getUuidText();
    CTrackList* album = nullptr;
    juce::String albumId;

    for (auto& track : run)
    {
        // The tracks of a run share the album's text, and so its list.
        if (album == nullptr || track->getAlbum() != album->getName())
        {
            // The list found may be spelled differently from the track's album, as "Live" for
            // "LIVE". The test above then repeats the search for each such track and gets the same
            // list again.
            album = findAlbumList (artist, track.get(), track->getAlbum(), true);
            albumId = album->getUuidText();
        }

        // Both ids must be set before the track is copied into the album list and into Local
        // Tracks, because each of them takes its values from this object.
        track->setArtistId (artistId);
        track->setAlbumId (albumId);
        // An album keeps its discs' and tracks' order whatever order its files
        // were met in: kept in arrival order, a list showed and played a track
        // where its file happened to come.
        addTrackToList (track.get(), album, 2);
        refreshLocalEntry (*track);

        if (recent != nullptr && ! isAlreadyKnown (track.get()))
            addToRecentlyAdded (track.get(), *recent);
    }

    // Set per album: what the last track of the run gives, as each track would
    // have set it in turn.
    setArtistArtworkFromTracks (run, run.back().get(), artist);
    setAlbumArtworkFromTracks (run, run.back().get(), album);

    // This comes last because Local Albums receives a copy of the list. Done earlier, the copy
    // would lack the run's tracks or its artwork.
    addAlbumToLocalAlbums (album, getLocalAlbums(), albumsByName);
}

// The filing step for tracks that addToLocalTracks has just taken in, used when single files are
// added. The marks of known tracks are removed only after filing, which still needs them to keep
// those tracks out of "Recently Added".
void OFPPlaylistManager::fileNewTracks (const std::vector<CTrack::Ptr>& tracks)
{
    const juce::ScopedLock sl (m_libraryLock);
    fileAlbums (tracks, true);
    giveTracksTheirArtists();
    forgetAlreadyKnown (tracks);
    m_localEntries = {};
}

void OFPPlaylistManager::forgetAlreadyKnown (const std::vector<CTrack::Ptr>& tracks)
{
    const juce::ScopedLock sl (m_libraryLock);

    // A folder new to the library knows none of its tracks.
    if (m_tracksAlreadyKnown.empty())
        return;

    // The marks are addresses, so they have to go while the tracks are still alive. A later track
    // created at the same address would otherwise pass for one the library knew.
    for (auto& track : tracks)
        m_tracksAlreadyKnown.erase (track.get());
}

// Cuts the tracks into runs of neighbours with the same album text and files each run. One name
// index serves all the runs, and "Recently Added" is filled along the way only when asked for.
void OFPPlaylistManager::fileAlbums (const std::vector<CTrack::Ptr>& tracks, bool withRecentlyAdded)
{
    const juce::ScopedLock sl (m_libraryLock);
    std::optional<ArtworkAnswers> answers;
    AlbumListsByName albumsByName;

    if (withRecentlyAdded)
        answers.emplace (*this);

    for (size_t start = 0; start < tracks.size();)
    {
        auto end = start + 1;

        // Only neighbours are joined: albums A, A, B, A make runs of 2, 1 and 1. The last run
        // finds the list made by the first, so its track still joins the same album.
        while (end < tracks.size() && tracks[end]->getAlbum() == tracks[start]->getAlbum())
            ++end;

        fileAlbum ({ tracks.begin() + (long) start, tracks.begin() + (long) end }, answers ? &*answers : nullptr, &albumsByName);
        start = end;
    }
}

void OFPPlaylistManager::addAllToRecentlyAdded (const std::vector<CTrack::Ptr>& tracks)
{
    // The lock is let go every 2,000 tracks, and after 200 picture look-ups
    // that may read pictures (each may make a thumbnail).
    constexpr size_t tracksPerHold = 2000;

    for (size_t start = 0; start < tracks.size();)
    {
        const juce::ScopedLock sl (m_libraryLock);
        // The answers are made afresh for each hold of the lock, because the library may change
        // between two holds. Their count of look-ups also starts again, so each hold handles at
        // least one track.
        ArtworkAnswers answers (*this);
        auto* list = getLocalPlaylists()->findOrCreateTrackList ("Recently Added", kKindRecentlyAdded);
        RecentEntries entries;

        // An entry that was already in the list is stored as both source and own, which marks it
        // as one to keep as it is. New tracks have no own entry and are copied at the end.
        for (auto& held : list->getTrackVector())
            entries.push_back ({ held, held });

        // What addToRecentlyAdded does for each track in turn, the list changed once.
        for (const auto end = std::min (tracks.size(), start + tracksPerHold); start < end && answers.getNumAsked() < kScanBatchFiles; ++start)
        {
            auto& track = tracks[start];

            if (isAlreadyKnown (track.get()))
                continue;

            if ((int) entries.size() >= kMaxRecentlyAdded)
                entries.erase (entries.begin() + (kMaxRecentlyAdded - 1));

            // Each track goes to the front, so the last one filed ends up first. Copying waits
            // until the end, so a track pushed out again by later ones in the same hold is not
            // copied at all.
            entries.push_front ({ track, nullptr });

            if (track->m_mqa)
                list->m_mqa = true;

            trackListArtwork (list, false, true, &answers, &entries);
        }

        std::vector<CTrack::Ptr> kept;
        kept.reserve (entries.size());

        for (auto& entry : entries)
            kept.push_back (entry.own != nullptr ? entry.own : CTrack::createCopy (entry.source.get()));

        // The finished list replaces the old one in a single step while the lock is held. The
        // change is then announced and the count set from the real size.
        list->getTrackVector().swap (kept);
        list->noteTracksChanged();
        list->m_numTracks = list->getNumTracks();
        setCurrentListId (list->getUuidText());
        m_playlistsChanged = true;
        m_userPlaylistsChanged = 1;
    }
}

void OFPPlaylistManager::giveTracksTheirArtists()
{
    // Runs after filing, because a track's own artist may get a node only from a later album. The
    // search does not create nodes, so a performer with no album of their own gets no empty artist
    // entry and the track keeps its present id.
    const juce::ScopedLock sl (m_libraryLock);

    // Tracks of a "Various Artists" album take the id of their own artist.
    for (auto& artist : getLocalArtists()->getChildren())
        for (auto& album : artist->getTrackLists())
            for (int i = 0; i < album->getNumTracks(); ++i)
                if (auto* track = album->getTrack (i); track->getArtist() != artist->Name)
                    if (auto* own = findLocalArtist (track->getArtist(), false))
                        track->setArtistId (own->getUuidText());
}

//==============================================================================
bool OFPPlaylistManager::moveFilesIntoAlbumFolders (const std::vector<CTrack::Ptr>& tracks, juce::String& lastTargetFolder, bool fromGrandparent)
{
    // Moves each file under an artist and album folder and updates its track. A file that cannot
    // be moved is passed over and keeps its path. A cancel stops before the next file, leaves
    // finished moves as they are and still returns true.
    const auto n = (double) tracks.size();

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        setStage ("Creating folders from Albums");
        // The figure covers the files already dealt with: at the third of four, i is 2 and it
        // shows 50 percent. With no tracks the loop does not run, so there is no division by zero.
        m_percent = (float) ((double) i / n * 100.0);

        if (m_cancel.load())
            return true;

        auto& track = tracks[i];
        const juce::File file (track->getFile());

        if (! juce::File::isAbsolutePath (track->getFile()) || ! file.existsAsFile())
            continue;

        // A file whose name is not UTF-8 is held through a name link: the file
        // itself moves, from its own folder, under the link's readable name (and
        // stays where it is when its folder's name is not readable either).
        const auto linked = NameLinks::targetOf (file).has_value();
        const auto linkedFolder = linked ? NameLinks::folderOfTarget (file) : std::nullopt;

        if (linked && ! linkedFolder)
            continue;

        const auto folderOfFile = linked ? *linkedFolder : file.getParentDirectory();

        juce::StringArray parts;

        // An empty name is left out instead of getting a placeholder, so a track without an artist
        // goes into a folder for the album alone.
        for (auto& text : { track->getArtist(), track->getAlbum() })
            if (text.isNotEmpty())
                parts.add (makeSafePathComponent (text));

        if (parts.isEmpty())
            continue;

        const auto relative = "/" + parts.joinIntoString ("/") + "/";

        // A file already in place is not moved again: /music/Band/Live/01.flac contains
        // "/Band/Live/". Without this, each pass would nest the same folders one level deeper.
        if (folderOfFile.getChildFile (file.getFileName()).getFullPathName().containsIgnoreCase (relative))
            continue;

        // For /in/box/a.flac the folders are made in /in/box, or in /in when fromGrandparent is
        // set.
        const auto base = fromGrandparent ? folderOfFile.getParentDirectory() : folderOfFile;
        auto targetFolder = base;

        for (auto& part : parts)
            targetFolder = targetFolder.getChildFile (part);

        // Safe components cannot leave the base, but the check stays cheap.
        if (! targetFolder.isAChildOf (base) || ! targetFolder.createDirectory())
            continue;

        lastTargetFolder = targetFolder.getFullPathName();
        auto target = targetFolder.getChildFile (file.getFileName());

        // A taken name gets a number from 2 on, so "Song.flac" becomes "Song 2.flac", then "Song
        // 3.flac". The numbers end at 9999; if that name is taken as well, moveWithoutOverwriting
        // still refuses to replace the file.
        for (int number = 2; target.exists() && number < 10000; ++number)
            target = targetFolder.getChildFile (file.getFileNameWithoutExtension() + " " + juce::String (number) + file.getFileExtension());

        // The path changes only after a successful move, so the track keeps pointing at the place
        // where its file really is.
        if (linked ? NameLinks::moveTargetTo (file, target) : moveWithoutOverwriting (file, target))
            track->setFile (target.getFullPathName());
    }

    return true;
}

//==============================================================================
void OFPPlaylistManager::fileScannedBatch (const std::vector<CMetadataSet*>& sets, ScanFiling& filing, bool moveIntoAlbumFolders,
                                           bool fromGrandparent, juce::String& lastTargetFolder)
{
    fileTracksOfBatch (tracksOfBatch (sets, moveIntoAlbumFolders, fromGrandparent, lastTargetFolder), filing);
}

// The half of the batch work that needs no library lock: making tracks and, if asked, moving their
// files. It runs before filing, so the tree receives the paths as they are after the move.
std::vector<CTrack::Ptr> OFPPlaylistManager::tracksOfBatch (const std::vector<CMetadataSet*>& sets, bool moveIntoAlbumFolders,
                                                            bool fromGrandparent, juce::String& lastTargetFolder)
{
    CTrackList batch;
    makeTracksFromMetadata (sets, batch, true);
    // The vector shares ownership of the tracks, so they outlive the temporary list they were
    // collected in.
    const std::vector<CTrack::Ptr> tracks (batch.getTrackVector().begin(), batch.getTrackVector().end());

    if (moveIntoAlbumFolders)
        moveFilesIntoAlbumFolders (tracks, lastTargetFolder, fromGrandparent);

    return tracks;
}

// Enters a batch in Local Tracks at once but files it by album only as far as its albums are
// complete. The rest waits in `filing` for the next batch or for finishScanFiling. With 200 tracks
// of which 30 were known, the added count rises by 170.
void OFPPlaylistManager::fileTracksOfBatch (const std::vector<CTrack::Ptr>& tracks, ScanFiling& filing)
{
    const auto known = addToLocalTracks (tracks);
    m_scanTracksAdded += (int) tracks.size() - known;
    m_scanTracksKnown += known;
    auto& unfiled = filing.unfiled;
    unfiled.insert (unfiled.end(), tracks.begin(), tracks.end());

    // Every album but the last of the batch is whole.
    auto whole = unfiled.size();

    // With albums A, A, B, B, B, C, C the count stops at 5: A and B are filed now and C waits,
    // since the next batch may bring more of it. If one album fills everything, the count reaches
    // 0 and nothing is filed yet.
    while (whole > 0 && unfiled[whole - 1]->getAlbum() == unfiled.back()->getAlbum())
        --whole;

    fileAlbums ({ unfiled.begin(), unfiled.begin() + (long) whole }, false);
    filing.filed.insert (filing.filed.end(), unfiled.begin(), unfiled.begin() + (long) whole);
    unfiled.erase (unfiled.begin(), unfiled.begin() + (long) whole);
}

// Files the last album, which fileTracksOfBatch held back, and then does what needs the whole
// scan. "Recently Added" comes before forgetAlreadyKnown because it skips the tracks marked as
// known. The calls take the library lock themselves, so others can use the library between them.
void OFPPlaylistManager::finishScanFiling (ScanFiling& filing)
{
    fileAlbums (filing.unfiled, false);
    filing.filed.insert (filing.filed.end(), filing.unfiled.begin(), filing.unfiled.end());
    filing.unfiled.clear();
    addAllToRecentlyAdded (filing.filed);
    forgetAlreadyKnown (filing.filed);
    filing.filed.clear();
    giveTracksTheirArtists();

    const juce::ScopedLock sl (m_libraryLock);
    m_localEntries = {};
}

// Scans one folder from start to end on the calling thread and returns whether the scanner
// accepted the folder. m_scanLock lets one scan run at a time. Batches pass from the scanner's
// thread through this one to the filing thread, then the library is saved if asked.
bool OFPPlaylistManager::scanFolder (const juce::String& folder, juce::String& lastTargetFolder, bool moveIntoAlbumFolders,
                                     bool fromGrandparent, bool saveWhenDone, LibraryWorkRunner* progressThread)
{
    const juce::ScopedLock scan (m_scanLock);
    m_scanProgressThread = progressThread;
    m_cancel = false;
    setStage ("Scanning " + folder);
    m_busy = true;
    m_scanning = true;
    setProgress (true, "Scanning " + folder, 1.0);

    // A save still writing the last change finishes first; the scan's own
    // save follows when it ends.
    waitForBackgroundSave();

    auto& scanner = *m_localScanner;
    // The scanner object is used again for each scan, so its previous thread has to be gone before
    // the counters are reset and new folders are set.
    scanner.signalThreadShouldExit();
    scanner.waitForThreadToExit (-1);
    m_tracksDropped = 0;
    m_scanTracksAdded = 0;
    m_scanTracksKnown = 0;
    m_scanFilesSettled = 0;
    m_scanFigure = 0;
    m_scanSaving = false;

    {
        // getLocalScanReport reads these from other threads under the same lock.
        const juce::ScopedLock sl (m_textLock);
        m_droppedFiles.clear();
        m_scanFolder = folder;
    }

    // Files whose path is not UTF-8 are read through links kept beside the library files.
    scanner.setNameLinkFolder (NameLinks::getFolder());

    setProgress (true, "Scan Files", 1.0);
    juce::File (getScanLogFile()).getParentDirectory().createDirectory();
    const auto accepted = scanner.setFolders ({ folder }, {}, getScanLogFile(), getSkipLogFile());
    m_localScanRan = true;
    m_scanCounted = true;

    // Only the filing thread touches this until filer.end() has joined it, and after that only
    // this thread does. It therefore needs no lock of its own.
    ScanFiling filing;

    // Three stages, each a batch at a time: the scanner's thread reads batch
    // after batch without waiting, this thread turns each read batch into
    // tracks, and a thread of the scan's own files them (under the library
    // lock, a batch at a time) and then deletes the batch's sets.
    using Sets = std::vector<std::unique_ptr<CMetadataSet>>;

    // Queue and thread for the last stage. `lock` guards the queue and the ended flag only, and
    // the filing itself runs outside it.
    struct Filer
    {
        OFPPlaylistManager& manager;
        ScanFiling& filing;
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::pair<std::vector<CTrack::Ptr>, Sets>> batches;
        bool ended = false;
        // The thread starts as soon as it is constructed, so it has to stay the last member: run()
        // uses the lock, the condition and the queue, which are initialised before it.
        std::thread thread { [this] { run(); } };

        void run()
        {
            for (;;)
            {
                std::unique_lock<std::mutex> sl (lock);
                changed.wait (sl, [this] { return ended || ! batches.empty(); });

                // An empty queue after a wake-up means that the end was announced. Because the
                // queue is tested and not the flag, batches still waiting at that moment are filed
                // first.
                if (batches.empty())
                    return;

                auto batch = std::move (batches.front());
                batches.pop_front();
                // Released before filing, so that handing over the next batch does not wait for
                // the library.
                sl.unlock();
                manager.fileTracksOfBatch (batch.first, filing);
                manager.m_scanFilesSettled += (int) batch.second.size();
            }
        }

        void add (std::vector<CTrack::Ptr> tracks, Sets sets)
        {
            {
                const std::lock_guard<std::mutex> sl (lock);
                batches.emplace_back (std::move (tracks), std::move (sets));
            }

            changed.notify_one();
        }

        // Once every batch handed over is filed.
        void end()
        {
            {
                const std::lock_guard<std::mutex> sl (lock);
                ended = true;
            }

            changed.notify_one();
            thread.join();
        }

        // Covers leaving scanFolder by an exception, since destroying a std::thread that is still
        // joinable ends the program.
        ~Filer()
        {
            if (thread.joinable())
                end();
        }
    } filer { *this, filing };

    // The batches the scanner's thread has read and this thread not yet taken;
    // a few at most, so that a slow library does not hold the whole scan's sets.
    constexpr size_t maxWaiting = 4;

    // A bounded queue between the scanner's thread and this one. Each batch carries a flag telling
    // whether more will follow, and the last one has it false.
    struct Reading
    {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::pair<Sets, bool>> batches;
        bool dropping = false;

        // On the scanner's thread: waits while the batches ahead are many.
        void hand (Sets sets, bool more)
        {
            {
                std::unique_lock<std::mutex> sl (lock);
                // Dropping ends the wait as well. Otherwise a scanner held up by a full queue
                // would never return once this thread stopped taking batches.
                changed.wait (sl, [this] { return dropping || batches.size() < maxWaiting; });

                if (dropping)
                    return;

                batches.emplace_back (std::move (sets), more);
            }

            changed.notify_all();
        }

        std::optional<std::pair<Sets, bool>> take (int timeoutMs)
        {
            std::unique_lock<std::mutex> sl (lock);

            if (! changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this] { return ! batches.empty(); }))
                return std::nullopt;

            auto batch = std::move (batches.front());
            batches.pop_front();
            sl.unlock();
            // The reader and the taker wait on the same condition, so all waiters are woken and
            // each tests its own state again.
            changed.notify_all();
            return batch;
        }

        // No batch is taken any more: those read and those still to come are deleted.
        void drop()
        {
            // Declared outside the locked block, so the sets are deleted after the lock is
            // released and the scanner's thread has been woken.
            Sets dropped;

            {
                const std::lock_guard<std::mutex> sl (lock);
                dropping = true;

                for (auto& batch : batches)
                    std::move (batch.first.begin(), batch.first.end(), std::back_inserter (dropped));

                batches.clear();
            }

            changed.notify_all();
        }
    } reading;

    const auto fileBatch = [&] (Sets results) {
        std::vector<CMetadataSet*> sets;

        for (auto& set : results)
            sets.push_back (set.get());

        // A cancel already pending is put aside, because makeTracksFromMetadata and the file moves
        // would stop at it at once and lose a batch that has been read. It is restored below,
        // combined with any cancel that arrived meanwhile.
        const auto cancelled = m_cancel.exchange (false);
        auto made = tracksOfBatch (sets, moveIntoAlbumFolders, fromGrandparent, lastTargetFolder);
        // Moving the owning pointers does not move the sets themselves. They live on in the
        // filer's queue until their batch has been filed.
        filer.add (std::move (made), std::move (results));
        m_cancel = m_cancel.load() || cancelled;
    };

    if (! m_cancel.load())
    {
        // A test that follows a scan from a page makes it last by a pause after
        // each batch read; the variable is unset in use.
        const auto* pauseText = std::getenv ("ORVANE_SCAN_BATCH_PAUSE_MS");
        const auto pauseMs = pauseText != nullptr ? juce::jlimit (0, 2000, std::atoi (pauseText)) : 0;

        scanner.startReading (kScanBatchFiles, [&reading, pauseMs] (Sets sets, bool more) {
            if (pauseMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));

            reading.hand (std::move (sets), more);
        });

        for (auto more = true; more;)
        {
            // A cancel reaches the scan through the stop request of the thread
            // that runs it (the window's cancel button) or through m_cancel. The
            // wait ends as soon as a batch is read.
            auto batch = reading.take (20);

            while (! batch.has_value())
            {
                if (m_cancel.load() || juce::Thread::currentThreadShouldExit())
                {
                    m_cancel = true;
                    scanner.signalThreadShouldExit();
                }

                // Every reading hands over a last batch; a thread gone without one ends the scan too.
                const auto ended = scanner.waitForBatch (0);
                // Whether the thread has ended is asked before the queue is looked at once more. A
                // batch handed over just before the end is therefore still taken, and an empty
                // last one is invented only when there is really none.
                batch = reading.take (ended ? 0 : 20);

                if (ended && ! batch.has_value())
                    batch.emplace (Sets {}, false);
            }

            // A stop request to the scanner (stopScans) cancels the scan.
            if (scanner.threadShouldExit())
                m_cancel = true;

            more = batch->second && ! m_cancel.load();

            // A batch already read is filed even when a cancel came meanwhile.
            fileBatch (std::move (batch->first));

            // A cancel that came while it was filed: the batches read since are not filed.
            if (m_cancel.load())
                more = false;

            // The flag is still readable, since only the sets were moved out of the pair. If the
            // scanner meant to go on but this loop does not, it is told to stop reading.
            if (batch->second && ! more)
                scanner.signalThreadShouldExit();
        }

        // Dropping comes before waiting, so that a scanner blocked on a full queue can finish. The
        // wait is needed because its callback refers to `reading`, which is destroyed at the end
        // of this function.
        reading.drop();
        scanner.waitForBatch (-1);
    }

    // Once this returns, every batch handed over is filed and the filing thread has ended, which
    // finishScanFiling needs because it works on the same `filing`.
    filer.end();
    finishScanFiling (filing);

    // Also when every file was known: tags refreshed in place change what the
    // library's sorted views show.
    stampChanges (true, true, true, false);

    if (accepted && saveWhenDone)
    {
        m_localChanged = 1;
        relinkLocalPlaylists();
        // Raised before the save starts, so that there is no moment at which the scan looks
        // finished but unsaved. If no background save exists afterwards, the flag is lowered here.
        m_scanSaving = true;
        m_freePagesAfterSave = true;
        saveLibrary ("local", true);

        const juce::ScopedLock sl (m_workerLock);

        if (m_backgroundSave == nullptr)
            m_scanSaving = false;
    }

    m_percent = 100.0f;
    setStage ("Complete");
    setStatusText ({});

    // Before the scan is seen to end, so that no report of it still says interrupted.
    if (accepted && ! m_cancel.load())
        forgetInterruptedScanWithin (folder);

    m_busy = false;
    m_scanning = false;
    m_scanCounted = false;
    m_cancel = false;
    // The progress thread belongs to the caller, so its pointer is not kept beyond this scan.
    m_scanProgressThread = nullptr;
    sendChangeMessage();
    return accepted;
}

// Adds what the given path leads to with a scanner of its own, apart from the one scanFolder uses,
// and waits for it to finish. The results stay owned by that local scanner, which lives to the end
// of the method.
void OFPPlaylistManager::addFiles (const juce::String& path, juce::String& lastTargetFolder, bool moveIntoAlbumFolders, bool handToITunes)
{
    KavelLocalFileScanner scanner;
    m_scanning = true;
    m_cancel = false;
    setProgress (true, {}, 1.0);

    scanner.setFile (path);
    scanner.setBatchLimit (1);
    scanner.startThread();
    scanner.waitForThreadToExit (-1);

    CTrackList list;

    if (! scanner.getResults().empty())
    {
        setStage ("Parsing Metadata");
        makeTracksFromMetadata (scanner.getResults(), list, true);
        setStage ({});

        std::vector<CTrack::Ptr> tracks;

        for (int i = 0; i < list.getNumTracks(); ++i)
            tracks.push_back (list.getTrackPtr (i));

        if (moveIntoAlbumFolders)
            moveFilesIntoAlbumFolders (tracks, lastTargetFolder, false);

        if (! tracks.empty())
        {
            // Local Tracks must take the tracks first. It completes their artist names and marks
            // the known ones, and fileNewTracks depends on both.
            addToLocalTracks (tracks);
            fileNewTracks (tracks);
        }

        if (handToITunes && CAppSettings::getInstance()->getUserAddToITunes() && ! tracks.empty())
            std::fputs ("Orvane: handing files to iTunes is not available on this system.\n", stderr);
    }

    stampChanges (true, true, true, false);
    ++m_finishedOperations;
    m_cancel = false;
    m_localChanged = 1;
    setProgress (false, "Complete", 100.0);
    setStatusText ("Complete");
    setStage ("Complete");
    m_busy = false;
    m_scanning = false;
    m_percent = 100.0f;
    sendChangeMessage();
}

bool OFPPlaylistManager::getLocalScanCounts (int& found, int& rejected) const
{
    // Pictures that were skipped do not count as rejected, but tracks dropped after reading do: 5
    // skipped files with 3 pictures among them, plus 1 dropped track, give 3. The result tells
    // whether a folder scan has run at all.
    found = m_localScanner->getFilesFound();
    const auto skipped = m_localScanner->getSkippedFiles();
    rejected = (int) std::count_if (skipped.begin(), skipped.end(),
                                    [] (const auto& file) { return ! KavelLocalFileScanner::isPictureFile (file.path); })
             + m_tracksDropped.load();
    return m_localScanRan.load();
}

void OFPPlaylistManager::noteTrackDropped (const juce::String& path, const juce::String& reason)
{
    // Count and list change together under the text lock. The path and reason recorded here appear
    // later in the scan report.
    const juce::ScopedLock sl (m_textLock);
    ++m_tracksDropped;
    m_droppedFiles.push_back ({ path, reason });
}

// Reports on the current or latest folder scan of this run or, before any, on one that was
// interrupted earlier. Returns false with an empty report when there is neither. Unlike
// getLocalScanCounts, it lists skipped picture files too.
bool OFPPlaylistManager::getLocalScanReport (LocalScanReport& report) const
{
    report = {};
    const auto ran = m_localScanRan.load();

    if (ran)
    {
        report.running = m_scanning.load();
        report.found = m_localScanner->getFilesFound();
        report.added = m_scanTracksAdded.load();
        report.alreadyInLibrary = m_scanTracksKnown.load();

        for (auto& skipped : m_localScanner->getSkippedFiles())
            report.notAdded.push_back ({ skipped.path, KavelLocalFileScanner::describe (skipped.reason) });
    }

    const juce::ScopedLock sl (m_textLock);

    if (ran)
    {
        report.folder = m_scanFolder;
        report.notAdded.insert (report.notAdded.end(), m_droppedFiles.begin(), m_droppedFiles.end());
    }
    else if (m_interruptedScanFolder.isNotEmpty())
    {
        // Nothing scanned yet in this run: the last scan is the one a quit cut short.
        report.folder = m_interruptedScanFolder;
    }
    else
    {
        return false;
    }

    // The paths are compared as File objects, so the same folder written with and without a
    // trailing separator is still recognised.
    report.interrupted = m_interruptedScanFolder.isNotEmpty()
                         && scanFolderFile (report.folder) == scanFolderFile (m_interruptedScanFolder);
    return true;
}

void OFPPlaylistManager::setInterruptedScan (const juce::String& folder)
{
    const juce::ScopedLock sl (m_textLock);
    m_interruptedScanFolder = folder;
}

void OFPPlaylistManager::forgetInterruptedScanWithin (const juce::String& scannedFolder)
{
    {
        const juce::ScopedLock sl (m_textLock);

        // The record goes only when the finished scan covered the interrupted folder: scanning its
        // parent clears it, while scanning a subfolder leaves it.
        if (m_interruptedScanFolder.isEmpty() || ! scanReachesFolder (scannedFolder, m_interruptedScanFolder))
            return;

        m_interruptedScanFolder.clear();
    }

    // Called after the text lock is released, so the callback does not run under it and may itself
    // ask for a report.
    if (m_interruptedScanCleared)
        m_interruptedScanCleared();
}

// Runs a folder scan in a worker and waits for it, then drops the worker and announces the
// changes. A call made while another import is running returns true at once, without starting or
// waiting for anything.
bool OFPPlaylistManager::addFolderToLibrary (const juce::String& folder)
{
    {
        const juce::ScopedLock sl (m_workerLock);

        if (m_addToLibraryThread != nullptr)
            return true;

        m_addToLibraryThread = std::make_unique<LibraryWorkRunner> ("Add to Library", "Add to Library", true, [this, folder] (LibraryWorkRunner& runner) {
            juce::String last;
            const auto scanned = scanFolder (folder, last, false, false, true, &runner);
            runner.setProgress (1.0);
            setProgress (false, "Complete", 100.0);

            if (scanned)
            {
                m_tracksChanged = true;
                m_artistsChanged = true;
                m_albumsChanged = true;
            }
        }, true);
    }

    // Waits without m_workerLock, because scanFolder takes that lock itself near its end. Holding
    // it here could leave both sides waiting for each other.
    m_addToLibraryThread->runAndWait();
    stopScans ("local");

    {
        // The pointer is cleared under the lock because it also serves as the sign that an import
        // is running. From here on a new one can start.
        const juce::ScopedLock sl (m_workerLock);
        m_addToLibraryThread.reset();
    }

    // Both nodes exist after an import, even one that added nothing.
    m_localChanged = 1;
    ++m_finishedOperations;
    getLocalTracks();
    stampChanges (true, true, true, false);
    m_playlistsChanged = true;
    sendChangeMessage();
    return true;
}
