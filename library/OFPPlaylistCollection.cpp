// Library tree nodes: ownership, copies, finders and the "KavelPlaylistCollection" text.
#include "library/OFPPlaylistCollection.h"

#include "app/KavelConstants.h"
#include "engine/PreparedTracks.h"
#include "engine/TrackXmlText.h"
#include "library/MessageThreadDeletion.h"
#include "library/OFPPlaylistManager.h"

using namespace TrackXmlText;

// Makes the parameter set at once, so the selected index can be read and set from the start. The
// owner may be null: reading then reports no progress, and the children made by this collection
// get the same null owner.
OFPPlaylistCollection::OFPPlaylistCollection (OFPPlaylistManager* owner)
    : m_owner (owner)
{
    OFPPlaylistCollection::createParamSet();
}

OFPPlaylistCollection::~OFPPlaylistCollection()
{
    // The set was given this collection as its listener, so it goes first, while the listener is
    // still whole.
    m_paramSet.reset();
    clearAll();
}

CKavelError OFPPlaylistCollection::createParamSet()
{
    // Calling this again replaces the set, and with it the selected index. The values are added
    // from the table before listening starts.
    m_paramSet = std::make_unique<CParamSet> (static_cast<CParamSetListener*> (this));
    m_paramSet->addValuesFromTable (kPlaylistCollectionParams, CParamSet::TableRange::without);
    m_paramSet->listenToValues();
    return {};
}

void OFPPlaylistCollection::parameterChanged (int, juce::Value&)
{
}

int OFPPlaylistCollection::getSelectedPlaylist() const
{
    // The selected index is value 0 of the set. It is read through the any-thread accessor because
    // appendXml() asks for it too, and a save may run on a worker. Without a set or a value the
    // answer is 0.
    if (auto* value = m_paramSet != nullptr ? m_paramSet->getParamValue (0) : nullptr)
        return (int) value->getValueFromAnyThread();

    return 0;
}

void OFPPlaylistCollection::setSelectedPlaylist (int index)
{
    if (auto* value = m_paramSet != nullptr ? m_paramSet->getParamValue (0) : nullptr)
        value->setValue (index);
}

//==============================================================================
void OFPPlaylistCollection::clearTracks()
{
    while (! m_tracks.empty())
        m_tracks.pop_back();
}

void OFPPlaylistCollection::clearTrackLists()
{
    while (! m_trackLists.empty())
        m_trackLists.pop_back();
}

void OFPPlaylistCollection::clearChildren()
{
    while (! m_children.empty())
        m_children.pop_back();
}

void OFPPlaylistCollection::clearAll()
{
    // Noted before anything goes. The destructor comes through here as well, so deleting a subtree
    // notes a change for each collection in it.
    noteContentChange();
    // Deleting a child runs its own clearAll(), so the subtree goes down recursively.
    clearChildren();
    clearTrackLists();
    clearTracks();
}

bool OFPPlaylistCollection::copyFrom (const OFPPlaylistCollection* source)
{
    // Clears the contents alone. After a null source the name, ids and other fields still hold
    // their old values.
    clearAll();

    if (source == nullptr)
        return false;

    if (source == this)
        return true;

    m_playlistId = source->m_playlistId;
    // Both item pointers are taken as they are: the copy points at the same items as its source,
    // not at their counterparts in the copied tree.
    m_parentItem = source->m_parentItem;
    m_currentItem = source->m_currentItem;

    // This collection's own set is filled rather than replaced, since it was built with this
    // collection as its listener.
    if (m_paramSet != nullptr && source->m_paramSet != nullptr)
        m_paramSet->copyFrom (*source->m_paramSet);

    Name = source->Name;
    Description = source->Description;
    ArtistId = source->ArtistId;
    m_localImageFile = source->m_localImageFile;
    m_localThumbImageFile = source->m_localThumbImageFile;
    m_totalNumberOfItems = source->m_totalNumberOfItems;
    m_lastNumberOfItems = source->m_lastNumberOfItems;
    m_scannerOffset = source->m_scannerOffset;
    m_tidalETag1 = source->m_tidalETag1;
    m_tidalETag2 = source->m_tidalETag2;
    m_tidalUuid = source->m_tidalUuid;
    m_tidalPath = source->m_tidalPath;
    m_searchTerm = source->m_searchTerm;
    m_hasRemoteItems = source->m_hasRemoteItems;
    m_uuid = source->m_uuid;
    m_artworkUrl = source->m_artworkUrl;

    for (auto& child : source->m_children)
    {
        // The child is made for this collection's owner, which may differ from the source's. The
        // recursion then copies the whole subtree, uuids included, so a copy and its original
        // cannot be told apart by uuid.
        auto copy = std::make_unique<OFPPlaylistCollection> (m_owner);
        copy->copyFrom (child.get());
        m_children.push_back (std::move (copy));
    }

    for (auto& list : source->m_trackLists)
    {
        // A list that cannot be copied is left out, and the result is still true.
        auto copy = std::make_unique<CTrackList>();

        // A copy answers to its source's uuid, as the track list copy does not do itself.
        if (copy->copyFrom (list.get(), false, -1))
        {
            copy->m_uuid = list->m_uuid;
            m_trackLists.push_back (std::move (copy));
        }
    }

    // Loose tracks are copied, not shared with the source.
    for (auto& track : source->m_tracks)
        m_tracks.push_back (CTrack::createCopy (track.get()));

    return true;
}

int OFPPlaylistCollection::countItems() const
{
    // This collection itself is not counted. With two children that each hold one list of 10
    // tracks, each child gives 1 + 10 = 11, and this node gives 2 + 11 + 11 = 24.
    int count = (int) m_children.size() + (int) m_trackLists.size() + (int) m_tracks.size();

    for (auto& child : m_children)
        count += child->countItems();

    for (auto& list : m_trackLists)
        count += list->getNumTracks();

    return count;
}

CTrackList* OFPPlaylistCollection::findOrCreateTrackList (const juce::String& name, int kind)
{
    // Looks at this collection's own lists, not at those of its children. A list that is found
    // keeps the kind it has; the `kind` argument counts for a new list alone.
    for (auto& list : m_trackLists)
        if (list->getName() == name)
            return list.get();

    auto list = std::make_unique<CTrackList>();
    list->setName (name);
    list->m_playlistId = kind;
    m_trackLists.push_back (std::move (list));
    // The vector holds owning pointers, so the returned address stays good when the vector grows
    // and ends with the list itself.
    return m_trackLists.back().get();
}

bool OFPPlaylistCollection::removeItem (const CPlaylistItem* item)
{
    if (item == nullptr)
        return false;

    // Noted before the search, so a call that finds nothing also counts as a change; a null item
    // does not.
    noteContentChange();

    for (auto it = m_children.begin(); it != m_children.end(); ++it)
    {
        if (it->get() == item)
        {
            // Moved out of its slot first, so the erase drops an empty pointer and the item is
            // deleted by deleteOnMessageThread(), which takes the ownership.
            auto removed = std::move (*it);
            m_children.erase (it);
            deleteOnMessageThread (std::move (removed));
            return true;
        }

        // A child's whole subtree is searched before the next child is looked at, and before this
        // collection's own lists and tracks. Each hit returns straight away, because the erase has
        // made the loop's iterator invalid.
        if ((*it)->removeItem (item))
            return true;
    }

    for (auto it = m_trackLists.begin(); it != m_trackLists.end(); ++it)
    {
        if (it->get() == item)
        {
            auto removed = std::move (*it);
            m_trackLists.erase (it);
            deleteOnMessageThread (std::move (removed));
            return true;
        }
    }

    // Loose tracks only: a track that sits inside a track list is not found here, and the call
    // answers false for it.
    for (auto it = m_tracks.begin(); it != m_tracks.end(); ++it)
    {
        if (it->get() == item)
        {
            m_tracks.erase (it);
            return true;
        }
    }

    return false;
}

//==============================================================================
namespace
{
// Collection finders look at every direct child before they descend.
template <typename Match>
OFPPlaylistCollection* findChild (const OFPPlaylistCollection& node, const Match& match)
{
    for (auto& child : node.getChildren())
        if (match (*child))
            return child.get();

    // The descent goes branch by branch, so a hit deep below the first child comes before a direct
    // child of the second one.
    for (auto& child : node.getChildren())
        if (auto* found = findChild (*child, match))
            return found;

    return nullptr;
}

// List and track finders look at this node's lists before they descend.
template <typename Match>
CTrackList* findList (const OFPPlaylistCollection& node, const Match& match)
{
    // Unlike findChild(), the starting node takes part with its own lists.
    for (auto& list : node.getTrackLists())
        if (match (*list))
            return list.get();

    for (auto& child : node.getChildren())
        if (auto* found = findList (*child, match))
            return found;

    return nullptr;
}

template <typename Match>
CTrack* findTrack (const OFPPlaylistCollection& node, const Match& match)
{
    // Tracks held directly by a collection are not visited, so the finders built on this see the
    // tracks in lists and no others.
    for (auto& list : node.getTrackLists())
        for (int i = 0; i < list->getNumTracks(); ++i)
            if (auto* track = list->getTrack (i); match (*track))
                return track;

    for (auto& child : node.getChildren())
        if (auto* found = findTrack (*child, match))
            return found;

    return nullptr;
}
} // namespace

OFPPlaylistCollection* OFPPlaylistCollection::findChildByName (const juce::String& name) const
{
    // Without this check an empty name would find the first unnamed collection.
    if (name.isEmpty())
        return nullptr;

    return findChild (*this, [&name] (const OFPPlaylistCollection& c) { return c.Name == name; });
}

OFPPlaylistCollection* OFPPlaylistCollection::findChildById (const juce::String& id) const
{
    // A collection without an ArtistId or m_tidalUuid holds empty text there, and an empty id
    // would match the first such collection.
    if (id.isEmpty())
        return nullptr;

    return findChild (*this, [&id] (const OFPPlaylistCollection& c) {
        // A collection answers to any of three ids: its own uuid text, the artist id or the Tidal
        // uuid. The comparison is exact, letter case included, unlike in findTrackByUuid().
        return c.getUuidText() == id || c.ArtistId == id || c.m_tidalUuid == id;
    });
}

OFPPlaylistCollection* OFPPlaylistCollection::findChildByKind (int kind) const
{
    // No kind is refused, as 0 is a real one (kKindITunes).
    return findChild (*this, [kind] (const OFPPlaylistCollection& c) { return c.m_playlistId == kind; });
}

CTrackList* OFPPlaylistCollection::findTrackListById (const juce::String& id) const
{
    // As in findChildById(): lists without a Tidal album or playlist id would match an empty one.
    if (id.isEmpty())
        return nullptr;

    return findList (*this, [&id] (const CTrackList& l) {
        return l.getUuidText() == id || l.getTidalAlbumId() == id || l.getTidalPlaylistUuid() == id;
    });
}

CTrackList* OFPPlaylistCollection::findTrackListByKind (int kind) const
{
    return findList (*this, [kind] (const CTrackList& l) { return l.m_playlistId == kind; });
}

CTrackList* OFPPlaylistCollection::findTrackListByName (const juce::String& name) const
{
    if (name.isEmpty())
        return nullptr;

    return findList (*this, [&name] (const CTrackList& l) { return l.getName() == name; });
}

CTrack* OFPPlaylistCollection::findTrackByUuid (const juce::String& id) const
{
    // The framework's reading: letter case and separators do not matter.
    if (id.retainCharacters ("0123456789abcdefABCDEF").isEmpty())
        return nullptr;

    // Parsed once and then compared as a value for each track. Text without a single hex digit
    // would parse to the null uuid and could match a track that has none, which the check above
    // prevents.
    const juce::Uuid uuid (id);
    return findTrack (*this, [&uuid] (const CTrack& t) { return t.m_uuid == uuid; });
}

CTrack* OFPPlaylistCollection::findTrackByFile (const juce::String& path) const
{
    if (path.isEmpty())
        return nullptr;

    // The path must match character for character; nothing is normalised. This walks the tree,
    // whereas the manager's finder of the same name asks its path index.
    return findTrack (*this, [&path] (const CTrack& t) { return t.getFile() == path; });
}

CTrack* OFPPlaylistCollection::findTrackByPicture (const juce::String& path) const
{
    if (path.isEmpty())
        return nullptr;

    return findTrack (*this, [&path] (const CTrack& t) {
        // Either the full picture or the thumbnail is a match.
        return t.getLocalImageFile() == path || t.getLocalThumbImageFile() == path;
    });
}

CTrackList* OFPPlaylistCollection::findTrackListContainingTrack (const juce::String& id) const
{
    if (id.isEmpty())
        return nullptr;

    // Index 0 is a hit as well, so the test is for "not negative".
    return findList (*this, [&id] (const CTrackList& l) { return l.indexOfUuid (id) >= 0; });
}

bool OFPPlaylistCollection::findTrackListParent (const CTrackList* list, OFPPlaylistCollection*& parent, int& index) const
{
    // Compared by address and never dereferenced, so a null or already deleted list is simply not
    // found. On false, `parent` and `index` are left untouched.
    for (size_t i = 0; i < m_trackLists.size(); ++i)
    {
        if (m_trackLists[i].get() == list)
        {
            // The walk is const but callers get a parent they can change. The index is a position
            // in that parent's track lists and holds until those lists change.
            parent = const_cast<OFPPlaylistCollection*> (this);
            index = (int) i;
            return true;
        }
    }

    for (auto& child : m_children)
        if (child->findTrackListParent (list, parent, index))
            return true;

    return false;
}

bool OFPPlaylistCollection::findChildPosition (const OFPPlaylistCollection* child, OFPPlaylistCollection*& parent, int& index) const
{
    // Same scheme as findTrackListParent(), with the index counting children. The collection the
    // search starts from has no parent here, so asking for it answers false.
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        if (m_children[i].get() == child)
        {
            parent = const_cast<OFPPlaylistCollection*> (this);
            index = (int) i;
            return true;
        }
    }

    for (auto& c : m_children)
        if (c->findChildPosition (child, parent, index))
            return true;

    return false;
}

OFPPlaylistCollection* OFPPlaylistCollection::findChildParent (const OFPPlaylistCollection* child) const
{
    OFPPlaylistCollection* parent = nullptr;
    int index = 0;
    return findChildPosition (child, parent, index) ? parent : nullptr;
}

OFPPlaylistCollection* OFPPlaylistCollection::findCollectionHoldingList (const CTrackList* list) const
{
    if (list == nullptr)
        return nullptr;

    // Matched by uuid rather than address, so a copy that carries its source's uuid finds the
    // collection too.
    const auto uuid = list->m_uuid;
    OFPPlaylistCollection* holder = nullptr;

    // There is no early exit: when several direct children hold the list, the last of them is the
    // answer. The lists of this collection itself are not looked at, since the answer is always a
    // collection below it.
    for (auto& child : m_children)
        for (auto& l : child->m_trackLists)
            if (l->m_uuid == uuid)
                holder = child.get();

    if (holder != nullptr)
        return holder;

    // Deeper levels are tried only when no direct child holds the list, and there the first branch
    // with a hit decides.
    for (auto& child : m_children)
        if (auto* found = child->findCollectionHoldingList (list))
            return found;

    return nullptr;
}

//==============================================================================
bool OFPPlaylistCollection::writeXml (juce::String& out, int)
{
    std::string text;
    appendXml (text);
    // The text is built as UTF-8 bytes, and its length is passed explicitly rather than found by a
    // terminator.
    out = juce::String::fromUTF8 (text.data(), (int) text.size());
    return true;
}

void OFPPlaylistCollection::appendXml (std::string& out, PreparedTrackTexts* texts) const
{
    // Counted once per collection, since the recursion below comes through here for each child.
    LibrarySaveProgress::getInstance().addWrittenItem();

    out += "<KavelPlaylistCollection>";
    appendUuid (out, "m_uuid", m_uuid);
    appendText (out, "Name", Name);
    appendText (out, "ArtistId", ArtistId);
    appendText (out, "m_localImageFile", m_localImageFile);
    appendText (out, "m_localThumbImageFile", m_localThumbImageFile);
    appendInt (out, "m_playlistId", m_playlistId);
    // Entity tags and service uuids hold no XML specials, but a file must stay
    // well-formed whatever a server sent, so they are escaped like the rest.
    appendText (out, "m_tidalETag1", m_tidalETag1);
    appendText (out, "m_tidalETag2", m_tidalETag2);
    appendText (out, "m_tidalUuid", m_tidalUuid);
    appendFlag (out, "m_available", m_available);
    appendInt (out, "m_libraryLocation", m_libraryLocation);
    appendText (out, "m_tidalPath", m_tidalPath);
    appendText (out, "SearchTerm", m_searchTerm);
    appendText (out, "Description", Description);
    appendInt (out, "m_totalNumberOfItems", m_totalNumberOfItems);
    appendInt (out, "m_lastNumberOfItems", m_lastNumberOfItems);
    appendInt (out, "m_scannerOffset", m_scannerOffset);
    appendInt (out, "m_selectedItem", m_paramSet != nullptr ? getSelectedPlaylist() : 0);
    appendText (out, "m_artworkUrl", m_artworkUrl);

    // The kind is tested on the children, not on this node, so a collection of local playlists
    // still writes itself when it is asked directly.
    for (auto& child : m_children)
        if (child->m_playlistId != kKindLocalPlaylists)
            child->appendXml (out, texts);

    for (auto& list : m_trackLists)
        list->appendXml (out, texts);

    for (auto& track : m_tracks)
        appendTrackElement (out, *track, texts);

    out += "</KavelPlaylistCollection>";
}

bool OFPPlaylistCollection::readXml (const juce::String& text, int maxCount, juce::Thread* thread)
{
    const auto document = parseDocument (text);
    // Text that does not parse answers false before this collection is touched.
    return document != nullptr && readXml (*document, maxCount, thread);
}

void OFPPlaylistCollection::reportReadProgress (bool withStatus) const
{
    if (m_owner == nullptr || Name.isEmpty())
        return;

    juce::String stage;
    auto percent = m_owner->updateScanProgress (stage);

    // While a load runs, the figure that comes back is the stored one, so each report moves it
    // half a point: 42.0 becomes 42.5. A named collection reports twice, which makes one point.
    // From 90 on the figure stands still.
    if (percent < 90.0)
        percent += 0.5;

    m_owner->setProgress (true, Name, percent);

    // setProgress() has stored the name as status text already; setStatusText() also passes it to
    // the load window.
    if (withStatus)
        m_owner->setStatusText (Name);
}

template <typename Element>
bool OFPPlaylistCollection::readElement (const Element& element, int maxCount, juce::Thread* thread)
{
    // The wrong element is refused before anything is cleared or changed.
    if (! hasTagName (element, "KavelPlaylistCollection"))
        return false;

    // Loose tracks are replaced, but the children and lists read below are added to those already
    // held. A caller that wants a clean replacement clears them first.
    clearTracks();

    bool ok = true;
    juce::String uuidText;

    // Without a stored uuid the collection keeps the one it has.
    if (readText (element, "m_uuid", uuidText) == Field::read)
        m_uuid = juce::Uuid (uuidText);

    // A missing name does not end the reading. The rest is still filled in, and false comes at the
    // very end, whereupon a parent drops this child.
    if (readText (element, "Name", Name) == Field::missing)
        ok = false;

    readText (element, "ArtistId", ArtistId);
    readText (element, "m_localImageFile", m_localImageFile);
    readText (element, "m_localThumbImageFile", m_localThumbImageFile);
    readInt (element, "m_playlistId", m_playlistId);
    readText (element, "m_tidalETag1", m_tidalETag1);
    readText (element, "m_tidalETag2", m_tidalETag2);
    readText (element, "m_tidalUuid", m_tidalUuid);
    readFlag (element, "m_available", m_available);
    readInt (element, "m_libraryLocation", m_libraryLocation);
    readText (element, "m_tidalPath", m_tidalPath);
    readText (element, "SearchTerm", m_searchTerm);
    readText (element, "Description", Description);
    readInt (element, "m_totalNumberOfItems", m_totalNumberOfItems);
    readInt (element, "m_lastNumberOfItems", m_lastNumberOfItems);

    int selected = 0;

    // The selected index is touched only when the element has one, so the value from the table
    // stays otherwise.
    if (m_paramSet != nullptr && readInt (element, "m_selectedItem", selected) == Field::read)
        setSelectedPlaylist (selected);

    readText (element, "m_artworkUrl", m_artworkUrl);

    // Without a thread the reading cannot be interrupted.
    const auto shouldStop = [thread] { return thread != nullptr && thread->threadShouldExit(); };

    auto stopped = false;

    forEachChild (element, "KavelPlaylistCollection", [&] (const auto& childElement) {
        auto child = std::make_unique<OFPPlaylistCollection> (m_owner);

        if (child->readXml (childElement, maxCount, thread))
        {
            if (m_owner != nullptr
                && (child->Name == "Local Tracks" || child->Name == "Local Albums" || child->Name == "Local Artists"))
                m_owner->setStatusText ("Loading " + child->Name);

            m_children.push_back (std::move (child));
        }

        // Asked after each child: one that was interrupted answers false just like an unreadable
        // one, and this check is what ends the whole reading instead of dropping that child alone.
        stopped = shouldStop();
        return ! stopped;
    });

    if (stopped)
        return false;

    reportReadProgress (true);

    forEachChild (element, "KavelTrackList", [&] (const auto& listElement) {
        // A list read ahead (whole) comes with what its reading answered.
        auto read = false;
        auto list = maxCount <= 0 ? takePreparedList (listElement, read) : nullptr;

        if (list == nullptr)
        {
            // No list was read ahead, or a limit is set: a list read ahead is whole, so it would
            // not respect `maxCount`.
            list = std::make_unique<CTrackList>();
            read = list->readXml (listElement, maxCount, thread);
        }

        if (read)
            m_trackLists.push_back (std::move (list));

        // The same check as for children, as a large list may have been cut short by the stop.
        stopped = shouldStop();
        return ! stopped;
    });

    if (stopped)
        return false;

    reportReadProgress (false);

    forEachChild (element, "KavelTrack", [&] (const auto& trackElement) {
        CTrack::Ptr track (new CTrack());

        if (track->readXml (trackElement))
            m_tracks.push_back (std::move (track));

        stopped = shouldStop();
        return ! stopped;
    });

    if (stopped)
        return false;

    // The stored m_scannerOffset is not read back but derived from the first kind of content that
    // is present. With no loose tracks, 12 lists and 3 children it becomes 12. An empty collection
    // keeps its old value.
    if (! m_tracks.empty())
        m_scannerOffset = (int) m_tracks.size();
    else if (! m_trackLists.empty())
        m_scannerOffset = (int) m_trackLists.size();
    else if (! m_children.empty())
        m_scannerOffset = (int) m_children.size();

    return ok;
}

bool OFPPlaylistCollection::readXml (const juce::XmlElement& element, int maxCount, juce::Thread* thread)
{
    // Both element overloads share one body, so a field added to readElement() is read from either
    // form.
    return readElement (element, maxCount, thread);
}

bool OFPPlaylistCollection::readXml (const TrackXmlText::IndexedElement& element, int maxCount, juce::Thread* thread)
{
    return readElement (element, maxCount, thread);
}
