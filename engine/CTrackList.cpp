// Track lists: their tracks, live parameters, copies and "KavelTrackList" XML text.
#include "engine/CTrackList.h"

#include "app/AppState.h"
#include "app/KavelConstants.h"
#include "engine/PreparedTracks.h"
#include "engine/TrackXmlText.h"

using namespace TrackXmlText;

// Keeps an ordered vector of counted track references, edits and copies it, and turns it into XML
// text and back. The editing methods change the vector and then call noteTracksChanged, so the
// change counter moves; telling listeners is a separate step that only some of them take. Reading
// runs from the readXml overloads into readElement, which replaces the tracks and hands track
// elements to addTrackFromElement, while writeXml is a thin wrapper around appendXml. The selected
// track lives in the parameter set rather than in a plain field, so saving and loading the
// selection both go through that set.
CTrackList::CTrackList()
{
    // Virtual, but during construction a derived override would not run anyway; the qualified name
    // says so. A derived class with parameters of its own has to create them itself.
    CTrackList::createParameters();
}

CTrackList::~CTrackList()
{
    deleteAllTracks();
    // The set calls back into this object, so it goes while the object is whole.
    m_paramSet.reset();
}

CKavelError CTrackList::createParameters()
{
    // Replaces any set made before, so a second call drops the earlier parameter values.
    m_paramSet = std::make_unique<CParamSet> (static_cast<CParamSetListener*> (this));
    m_paramSet->addValuesFromTable (kTrackListParams, CParamSet::TableRange::without);
    return m_paramSet->listenToValues();
}

void CTrackList::parameterChanged (int id, juce::Value&)
{
    // The other parameters change without a message. Messages are asynchronous and merged, so
    // several quick selections may reach a listener as one.
    if (id == kSelectedTrack)
        sendChangeMessage();
}

//==============================================================================
CTrack* CTrackList::getTrack (int index) const noexcept
{
    // The pointer holds no reference: it stays valid only while this list or another owner keeps
    // the track. With 3 tracks, 0 to 2 give a track; -1 and 3 give null.
    return juce::isPositiveAndBelow (index, getNumTracks()) ? m_tracks[(size_t) index].get() : nullptr;
}

CTrack::Ptr CTrackList::getTrackPtr (int index) const noexcept
{
    // Takes a reference of its own, so the track outlives its removal from the list for as long as
    // the caller keeps the result.
    return juce::isPositiveAndBelow (index, getNumTracks()) ? m_tracks[(size_t) index] : nullptr;
}

// Some callers get here without having changed anything, as addTrack does for a null track. A
// different count therefore means that the tracks may have changed, while an equal count means
// that no method here has touched them.
void CTrackList::noteTracksChanged() noexcept
{
    ++m_trackChanges;
    noteContentChange();
}

void CTrackList::addTrack (CTrack::Ptr track)
{
    if (track != nullptr)
        m_tracks.push_back (std::move (track));

    noteTracksChanged();
}

void CTrackList::insertTrack (int index, CTrack::Ptr track)
{
    if (track == nullptr)
        return;

    // An index equal to the count fails this test and appends, which is the same place. With 3
    // tracks, 1 inserts before the second, while 3 and -1 both append.
    if (juce::isPositiveAndBelow (index, getNumTracks()))
        m_tracks.insert (m_tracks.begin() + index, std::move (track));
    else
        m_tracks.push_back (std::move (track));

    noteTracksChanged();
}

bool CTrackList::addTrackCopy (const CTrack* track, bool atFront)
{
    if (track == nullptr)
        return false;

    auto copy = CTrack::createCopy (track);

    // On an empty list index 0 is out of range, so insertTrack appends and the copy is still
    // first.
    if (atFront)
        insertTrack (0, copy);
    else
        addTrack (copy);

    // addTrack and insertTrack leave this field alone; here the real count overwrites whatever
    // number was stored.
    m_numTracks = getNumTracks();
    m_mqa = m_mqa || track->m_mqa;
    return true;
}

void CTrackList::removeTrack (int index)
{
    // Later tracks move down by one and the selection parameter is not adjusted. An index out of
    // range removes nothing but still counts as a change.
    if (juce::isPositiveAndBelow (index, getNumTracks()))
        m_tracks.erase (m_tracks.begin() + index);

    noteTracksChanged();
}

void CTrackList::deleteAllTracks()
{
    // A track is destroyed here only if no other list, queue or caller still holds a reference to
    // it.
    while (! m_tracks.empty())
        m_tracks.pop_back();

    noteTracksChanged();
}

bool CTrackList::clear()
{
    deleteAllTracks();
    sendChangeMessage();
    return true;
}

void CTrackList::takeTracksFrom (CTrackList& other)
{
    // Without this test the loop would append to the vector it is walking, which invalidates its
    // iterators, and the clear below would then drop everything.
    if (&other == this)
        return;

    // Moving hands over the references without touching the counts, but leaves null entries behind
    // in the other list. They must be cleared before anything indexes that list.
    for (auto& track : other.m_tracks)
        m_tracks.push_back (std::move (track));

    other.m_tracks.clear();
    noteTracksChanged();
    other.noteTracksChanged();
}

int CTrackList::indexOfUuid (const juce::String& uuid) const
{
    for (size_t i = 0; i < m_tracks.size(); ++i)
        if (m_tracks[i]->getUuidText() == uuid)
            return (int) i;

    return -1;
}

bool CTrackList::copyFrom (const CTrackList* other, bool tracksOnly, int maxTracks)
{
    if (other == nullptr)
        return false;

    if (other == this)
        return true;

    if (tracksOnly)
    {
        // Both lists now refer to the same track objects, so an edit of a track shows in both.
        // maxTracks, the descriptive fields and the parameters play no part, and no change message
        // goes out.
        m_tracks = other->m_tracks;
        noteTracksChanged();
        return true;
    }

    // Comes after the self test above, since it would otherwise empty the very list to be copied.
    deleteAllTracks();

    // The uuid is not among the copied fields, so this list keeps its own identity.
    Category = other->Category;
    Name = other->Name;
    Artist = other->Artist;
    ArtistId = other->ArtistId;
    Year = other->Year;
    TidalPlaylistUuid = other->TidalPlaylistUuid;
    TidalAlbumId = other->TidalAlbumId;
    m_tidalArtistId = other->m_tidalArtistId;
    TidalETag = other->TidalETag;
    Description = other->Description;
    m_playlistId = other->m_playlistId;
    SearchTerm = other->SearchTerm;
    m_totalNumberOfItems = other->m_totalNumberOfItems;
    m_lastNumberOfItems = other->m_lastNumberOfItems;
    m_scannerOffset = other->m_scannerOffset;
    m_duration = other->m_duration;
    m_numTracks = other->m_numTracks;
    m_image = other->m_image;
    m_localImageFile = other->m_localImageFile;
    m_localThumbImageFile = other->m_localThumbImageFile;
    m_available = other->m_available.load();
    m_libraryLocation = other->m_libraryLocation;
    m_isCompilation = other->m_isCompilation;
    m_artworkUrl = other->m_artworkUrl;
    m_mqa = other->m_mqa;
    m_streamingQuality = other->m_streamingQuality;
    m_labelName = other->m_labelName;
    m_releaseDate = other->m_releaseDate;
    rememberedSortKind = other->rememberedSortKind;
    rememberedSortReverse = other->rememberedSortReverse;

    auto count = other->getNumTracks();

    // A limit also replaces the copied m_numTracks. With 10 tracks, a limit of 4 gives 4 copies
    // and m_numTracks 4, and a limit of 20 gives 10 and 10. Without a limit m_numTracks stays as
    // the other list had it, even if that differs from its real count.
    if (maxTracks > 0)
    {
        count = juce::jmin (count, maxTracks);
        m_numTracks = count;
    }

    m_tracks.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
        m_tracks.push_back (CTrack::createCopy (other->m_tracks[(size_t) i].get()));

    noteTracksChanged();

    if (other->m_paramSet != nullptr)
        m_paramSet->copyFrom (*other->m_paramSet);

    sendChangeMessage();
    return true;
}

// Takes ownership: the other list is destroyed on return. Its tracks are copied, not moved, so
// pointers to its track objects do not lead to the ones listed here.
void CTrackList::absorb (std::unique_ptr<CTrackList> other)
{
    if (other == nullptr || other.get() == this)
        return;

    copyFrom (other.get(), false, -1);
    other->m_tracks.clear();
    other->noteTracksChanged();
    m_labelName = other->m_labelName;
    m_releaseDate = other->m_releaseDate;
}

void CTrackList::updateDuration()
{
    int total = 0;

    for (auto& track : m_tracks)
        total += track->m_duration;

    m_duration = total;
}

//==============================================================================
bool CTrackList::writeXml (juce::String& out) const
{
    std::string text;
    appendXml (text);
    out = juce::String::fromUTF8 (text.data(), (int) text.size());
    return true;
}

void CTrackList::appendXml (std::string& out, PreparedTrackTexts* texts) const
{
    LibrarySaveProgress::getInstance().addWrittenItem();

    // The writer may run on the library's save thread.
    int selectedTrack = 0;

    // Without a parameter set, or without this parameter, the selection is written as 0.
    if (auto* selected = m_paramSet != nullptr ? m_paramSet->getParamValue (kSelectedTrack) : nullptr)
        selectedTrack = (int) selected->getValueFromAnyThread();

    // The element names are the keys readElement looks up. Renaming one on this side alone loses
    // that field on the next load, and for PlaylistId, Category or Name makes the read return
    // false.
    out += "<KavelTrackList>";
    appendUuid (out, "m_uuid", m_uuid);
    appendInt (out, "PlaylistId", m_playlistId);
    appendText (out, "Category", Category);
    appendText (out, "Name", Name);
    appendText (out, "Artist", Artist);
    appendText (out, "ArtistId", ArtistId);
    appendText (out, "Year", Year);
    appendText (out, "TidalPlaylistUuid", TidalPlaylistUuid);
    appendText (out, "TidalAlbumId", TidalAlbumId);
    appendText (out, "m_tidalArtistId", m_tidalArtistId);
    appendText (out, "TidalETag", TidalETag);
    appendText (out, "m_localImageFile", m_localImageFile);
    appendText (out, "m_localThumbImageFile", m_localThumbImageFile);
    appendText (out, "m_artworkUrl", m_artworkUrl);
    appendText (out, "SearchTerm", SearchTerm);
    appendText (out, "Description", Description);
    appendInt (out, "m_totalNumberOfItems", m_totalNumberOfItems);
    appendInt (out, "m_lastNumberOfItems", m_lastNumberOfItems);
    appendInt (out, "m_scannerOffset", m_scannerOffset);
    appendInt (out, "m_duration", m_duration);
    appendInt (out, "m_numTracks", m_numTracks);
    appendFlag (out, "m_available", m_available);
    appendInt (out, "m_libraryLocation", m_libraryLocation);
    appendFlag (out, "m_isCompilation", m_isCompilation);
    appendFlag (out, "m_mqa", m_mqa);
    appendText (out, "m_streamingQuality", m_streamingQuality);
    appendInt (out, "m_selectedTrack", selectedTrack);
    appendText (out, "m_labelName", m_labelName);
    appendText (out, "m_releaseDate", m_releaseDate);

    for (auto& track : m_tracks)
        appendTrackElement (out, *track, texts);

    out += "</KavelTrackList>";
}

//==============================================================================
bool CTrackList::readXml (const juce::String& text, int maxCount)
{
    return readXml (text, maxCount, nullptr);
}

bool CTrackList::readXml (const juce::String& text, int maxCount, juce::Thread* cancelThread)
{
    // Parsed whole before anything changes, so a damaged file leaves the list as it was.
    const auto document = parseDocument (text);
    // The type of the parsed root picks the element overload, which does the remaining work.
    return document != nullptr && readXml (*document, maxCount, cancelThread);
}

// A template so that both kinds of parsed element go through the same steps and cannot drift
// apart.
template <typename Element>
bool CTrackList::readElement (const Element& element, int maxCount, juce::Thread* cancelThread)
{
    if (! hasTagName (element, "KavelTrackList"))
        return false;

    const auto* document = &element;
    // From here on the old tracks are gone, whatever the result; only the root test above can
    // still refuse without a change.
    deleteAllTracks();
    // A missing required field clears this but does not stop the reading, so a false result can
    // come with a filled list.
    bool ok = true;
    juce::String uuidText;

    if (readText (*document, "m_uuid", uuidText) == Field::read)
        m_uuid = juce::Uuid (uuidText);

    if (readInt (*document, "PlaylistId", m_playlistId) == Field::missing)
        ok = false;

    if (readSharedText (*document, "Category", Category) == Field::missing)
        ok = false;

    if (readText (*document, "Name", Name) == Field::missing)
        ok = false;

    readSharedText (*document, "Artist", Artist);
    readText (*document, "ArtistId", ArtistId);
    readSharedText (*document, "Year", Year);
    readText (*document, "Description", Description);
    readText (*document, "SearchTerm", SearchTerm);
    readText (*document, "TidalPlaylistUuid", TidalPlaylistUuid);
    readText (*document, "TidalAlbumId", TidalAlbumId);
    readText (*document, "m_tidalArtistId", m_tidalArtistId);
    readText (*document, "TidalETag", TidalETag);
    readText (*document, "m_localImageFile", m_localImageFile);
    readText (*document, "m_localThumbImageFile", m_localThumbImageFile);
    readText (*document, "m_artworkUrl", m_artworkUrl);
    readInt (*document, "m_totalNumberOfItems", m_totalNumberOfItems);
    readInt (*document, "m_lastNumberOfItems", m_lastNumberOfItems);
    readInt (*document, "m_duration", m_duration);
    readInt (*document, "m_numTracks", m_numTracks);

    int selectedTrack = 0;

    if (m_paramSet != nullptr && readInt (*document, "m_selectedTrack", selectedTrack) == Field::read)
        if (auto* selected = m_paramSet->getParamValue (kSelectedTrack))
            selected->setValue (selectedTrack);

    readFlag (*document, "m_available", m_available);
    readFlag (*document, "m_mqa", m_mqa);
    readInt (*document, "m_libraryLocation", m_libraryLocation);
    readFlag (*document, "m_isCompilation", m_isCompilation);
    readText (*document, "m_streamingQuality", m_streamingQuality);
    readText (*document, "m_labelName", m_labelName);
    readText (*document, "m_releaseDate", m_releaseDate);

    const auto shouldStop = [cancelThread] {
        return (cancelThread != nullptr && cancelThread->threadShouldExit()) || AppState::isQuitting();
    };

    if (cancelThread != nullptr && cancelThread->threadShouldExit())
        return false;

    int handled = 0;
    auto stopped = false;

    // Returning false from the callback ends the walk. That happens for a missing file, for a
    // cancelled read and when maxCount is reached, so the flags outside tell these cases apart.
    forEachChild (*document, "KavelTrack", [&] (const auto& trackElement) {
        juce::String path;
        const auto* prepared = findPreparedTrack (trackElement);
        const auto file = prepared != nullptr ? prepared->file : readText (trackElement, "File", path);

        if (prepared != nullptr)
            path = prepared->path;

        // One track element without a file entry fails the whole list. An entry that is present
        // but empty only skips that track.
        if (file == Field::missing)
        {
            deleteAllTracks();
            ok = false;
            return false;
        }

        if (path.isNotEmpty())
        {
            // The result is ignored on purpose of the flow: a folder or an unreadable track is
            // left out and the list still counts as read.
            addTrackFromElement (path, &trackElement);

            if (shouldStop())
            {
                deleteAllTracks();
                stopped = true;
                return false;
            }
        }

        // Counts elements handled, not tracks added. With maxCount 3 and a folder among the first
        // three elements, the list ends with 2 tracks. Without a positive limit the counter never
        // moves.
        return ! (maxCount > 0 && ++handled >= maxCount);
    });

    // A cancelled read has already dropped its partial tracks and leaves before the paging offset
    // is set.
    if (stopped)
        return false;

    // Derived from the tracks really held, so the offset that appendXml writes is not read back.
    m_scannerOffset = getNumTracks();
    m_mqa = false;
    return ok;
}

template <typename Element>
bool CTrackList::addTrackFromElement (const juce::String& path, const Element* element)
{
    // A track read ahead of the tree comes with its look-up and its reading.
    const auto* prepared = element != nullptr ? findPreparedTrack (*element) : nullptr;
    const auto stored = prepared != nullptr ? prepared->stored : lookUpStoredPath (path);

    // Leaves before a track is made or the list is touched.
    if (stored == StoredPath::folder)
        return false;

    // A prepared track is listed as the same object, with a reference added, not as a copy.
    CTrack::Ptr track (prepared != nullptr ? prepared->track.get() : new CTrack());
    // The element's "File" is `path`: the track takes the look-up made here.
    const bool added = prepared != nullptr ? prepared->read
                       : element != nullptr ? track->readXml (*element, stored) : track->setFile (path);

    if (added)
    {
        m_tracks.push_back (std::move (track));
        noteTracksChanged();
    }

    m_mqa = false;

    if (added)
        sendChangeMessage();

    return added;
}

bool CTrackList::readXml (const juce::XmlElement& element, int maxCount, juce::Thread* cancelThread)
{
    return readElement (element, maxCount, cancelThread);
}

bool CTrackList::readXml (const TrackXmlText::IndexedElement& element, int maxCount, juce::Thread* cancelThread)
{
    return readElement (element, maxCount, cancelThread);
}

// With a null element the track is made from the path alone. With one, the track's data comes from
// the element and the path serves only for the file look-up, so it should be the element's own
// file entry.
bool CTrackList::addTrackFromXml (const juce::String& path, const juce::XmlElement* element)
{
    return addTrackFromElement (path, element);
}
