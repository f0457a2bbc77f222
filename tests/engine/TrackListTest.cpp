/*
 * Checks how a track list stores, shares, copies and moves its tracks, and which changes it
 * announces to its change listeners. Helpers build lists with predictable titles and durations.
 * Change messages arrive asynchronously through the JUCE message loop, so the fixture's tests run
 * that loop after a step and then compare the number received. The other tests work synchronously
 * and use track pointers, uuids and reference counts to tell a shared track from a copied or moved
 * one.
 */
#include "engine/CTrackList.h"

#include "app/KavelConstants.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Upper limit for a message that is expected; the wait is meant to end as soon as it arrives.
constexpr int kListWaitMs = 2000;

// JUCE delivers change messages on the message thread and merges those still pending from one
// broadcaster into a single callback. The count is therefore callbacks received, not changes made,
// and a test must settle between two changes it wants counted apart.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Runs the message loop long enough for any pending message to arrive.
void settleMessages()
{
    // The condition is never true, so each call runs the full 80 ms.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 80);
}

CTrack::Ptr makeTrack (const juce::String& title, int duration = 0)
{
    CTrack::Ptr track (new CTrack());
    track->setTitle (title);
    track->setFile ("http://example.invalid/" + title);
    track->m_duration = duration;
    return track;
}

// Titles and durations follow the index: a count of 3 appends t0, t1 and t2 with durations 0, 10
// and 20.
void fill (CTrackList& list, int count)
{
    for (int i = 0; i < count; ++i)
        list.addTrack (makeTrack ("t" + juce::String (i), 10 * i));
}

juce::var paramValue (const CTrackList& list, int index)
{
    return list.getParamSet()->getParamValue ((unsigned int) index)->getValue();
}

class TrackListMessages : public ::testing::Test
{
protected:
    TrackListMessages()
    {
        list.addChangeListener (&counter);
        settleMessages(); // anything pending from construction
        counter.count = 0;
    }

    // counter is declared after list and so is destroyed first; without this the list would still
    // refer to a dead listener.
    ~TrackListMessages() override { list.removeChangeListener (&counter); }

    // Waits for `expected` messages, then makes sure no more follow.
    int messagesAfterSettling (int expected)
    {
        // With 0 expected this condition holds at once, and the settling below is what gives an
        // unwanted message time to show up.
        TestEnvironment::runMessageLoopUntil ([&] { return counter.count >= expected; }, kListWaitMs);
        settleMessages();
        const int received = counter.count;
        // Reset so that the next call counts only what follows this one.
        counter.count = 0;
        return received;
    }

    CTrackList list;
    ChangeCounter counter;
};
} // namespace

TEST (TrackList, NewListHasItsFourParametersAndNoTracks)
{
    CTrackList list;
    ASSERT_NE (list.getParamSet(), nullptr);
    ASSERT_EQ (list.getParamSet()->getNumValues(), 4);

    const int defaults[] = { -1, -1, 0, 0 };

    for (int i = 0; i < 4; ++i)
    {
        auto* value = list.getParamSet()->getParamValue ((unsigned int) i);
        EXPECT_EQ (value->getId(), i);
        EXPECT_EQ (value->getNameLong(), juce::String (kTrackListParams[(size_t) i].name));
        // The type must match as well: an int -1 passes, while a double -1.0 or the text "-1"
        // would not.
        EXPECT_TRUE (value->getValue().equalsWithSameType (defaults[i])) << i;
    }

    EXPECT_EQ (list.getNumTracks(), 0);
    EXPECT_EQ (list.getTrack (0), nullptr);
    EXPECT_EQ (list.m_numTracks, 0);
    EXPECT_EQ (list.m_scannerOffset, 0);
    EXPECT_EQ (list.indexOfUuid (juce::Uuid().toString()), -1);
}

TEST_F (TrackListMessages, EachNewSelectionSendsOneChangeMessage)
{
    auto* selected = list.getParamSet()->getParamValue (kSelectedTrack);
    auto* playing = list.getParamSet()->getParamValue (kPlayingTrack);

    selected->setValue (3);
    EXPECT_EQ (counter.count, 0) << "messages arrive through the message loop";
    EXPECT_EQ (messagesAfterSettling (1), 1);

    selected->setValue (3);
    EXPECT_EQ (messagesAfterSettling (0), 0) << "the same selection again";

    playing->setValue (2);
    list.getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
    EXPECT_EQ (messagesAfterSettling (0), 0) << "other parameters are not broadcast";

    selected->setValue (5);
    EXPECT_EQ (messagesAfterSettling (1), 1);

    // The thread is joined before the loop runs, so the value is set by then and the message is
    // still delivered on this thread.
    std::thread remote ([selected] { selected->setValue (7); });
    remote.join();
    EXPECT_EQ (messagesAfterSettling (1), 1) << "a selection from another thread";
    EXPECT_TRUE (paramValue (list, kSelectedTrack).equalsWithSameType (7));
}

TEST_F (TrackListMessages, ContentChangesAreBroadcastButTrackMovesAreNot)
{
    CTrackList other;
    fill (other, 3);

    list.copyFrom (&other, false, -1);
    EXPECT_EQ (messagesAfterSettling (1), 1);

    // Three changes to the tracks in a row, checked together: a tracks-only copy, a move and a
    // deletion. One message from any of them would make the count 1.
    list.copyFrom (&other, true, -1);
    list.takeTracksFrom (other);
    list.deleteAllTracks();
    EXPECT_EQ (messagesAfterSettling (0), 0);

    list.clear();
    EXPECT_EQ (messagesAfterSettling (1), 1);
}

TEST (TrackList, TracksOnlyCopySharesTheTrackObjects)
{
    auto source = std::make_unique<CTrackList>();
    fill (*source, 3);
    source->setName ("Source");

    CTrackList queue;
    ASSERT_TRUE (queue.copyFrom (source.get(), true, 1));
    ASSERT_EQ (queue.getNumTracks(), 3) << "maxTracks is ignored";
    EXPECT_EQ (source->getNumTracks(), 3);
    EXPECT_TRUE (queue.getName().isEmpty()) << "only the tracks";

    // Equal pointers show that both lists hold the same objects, so the title changed through one
    // list is read through the other.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (queue.getTrack (i), source->getTrack (i));

    source->getTrack (1)->setTitle ("Changed");
    EXPECT_EQ (queue.getTrack (1)->getTitle(), "Changed");

    // Shared by ownership: deleting the source leaves the queue's tracks alive.
    CTrack::Ptr watched = queue.getTrackPtr (2);
    source.reset();
    // The two references left are the queue's and watched; the source's went with the source.
    EXPECT_EQ (watched->getReferenceCount(), 2);
    EXPECT_EQ (queue.getTrack (2)->getTitle(), "t2");
}

TEST (TrackList, CopyTakesFieldsCopiesOfTheFirstTracksAndTheSelection)
{
    CTrackList source;
    fill (source, 5);
    source.setName ("Album");
    source.setCategory ("Albums");
    source.setLabelName ("Label");
    source.m_playlistId = 13;
    source.m_numTracks = 12;
    source.m_totalNumberOfItems = 40;
    source.getParamSet()->getParamValue (kSelectedTrack)->setValue (2);

    CTrackList three;
    ASSERT_TRUE (three.copyFrom (&source, false, 3));
    ASSERT_EQ (three.getNumTracks(), 3);
    // The source says 12, but with a limit of 3 the field becomes the number of tracks copied.
    EXPECT_EQ (three.m_numTracks, 3);
    EXPECT_EQ (three.getName(), "Album");
    EXPECT_EQ (three.getCategory(), "Albums");
    EXPECT_EQ (three.getLabelName(), "Label");
    EXPECT_EQ (three.m_playlistId, 13);
    EXPECT_EQ (three.m_totalNumberOfItems, 40);
    // The new list keeps a uuid of its own, while the copied tracks below carry the uuids of their
    // originals.
    EXPECT_NE (three.getUuidText(), source.getUuidText());
    EXPECT_TRUE (paramValue (three, kSelectedTrack).equalsWithSameType (2));

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NE (three.getTrack (i), source.getTrack (i)) << "copies";
        EXPECT_EQ (three.getTrack (i)->getUuidText(), source.getTrack (i)->getUuidText());
    }

    // A count beyond the source's is clamped to what the source holds.
    CTrackList all;
    ASSERT_TRUE (all.copyFrom (&source, false, 9));
    EXPECT_EQ (all.getNumTracks(), 5);
    EXPECT_EQ (all.m_numTracks, 5);

    CTrackList unlimited;
    ASSERT_TRUE (unlimited.copyFrom (&source, false, -1));
    EXPECT_EQ (unlimited.getNumTracks(), 5);
    // A limit of -1 copies all 5 tracks and takes the field over as it is, so it may differ from
    // getNumTracks().
    EXPECT_EQ (unlimited.m_numTracks, 12) << "the service's count stays";

    // A null source is refused with false and the tracks already held stay.
    EXPECT_FALSE (unlimited.copyFrom (nullptr, false, -1));
    EXPECT_EQ (unlimited.getNumTracks(), 5);

    ASSERT_TRUE (unlimited.copyFrom (&unlimited, true, -1));
    EXPECT_EQ (unlimited.getNumTracks(), 5) << "copying a list onto itself loses nothing";
}

TEST (TrackList, AbsorbTakesTracksLabelAndReleaseDate)
{
    CTrackList list;
    auto page = std::make_unique<CTrackList>();
    fill (*page, 2);
    page->setLabelName ("Blue Note");
    page->setReleaseDate ("1959-08-17");
    // Read before the move, since page is null once absorb() has taken it.
    const auto firstUuid = page->getTrack (0)->getUuidText();

    list.absorb (std::move (page));
    ASSERT_EQ (list.getNumTracks(), 2);
    EXPECT_EQ (list.getTrack (0)->getUuidText(), firstUuid);
    EXPECT_EQ (list.getLabelName(), "Blue Note");
    EXPECT_EQ (list.getReleaseDate(), "1959-08-17");

    list.absorb (nullptr);
    EXPECT_EQ (list.getNumTracks(), 2);
}

TEST (TrackList, TakeTracksMovesThemInOrder)
{
    CTrackList a, b;
    fill (a, 1);
    fill (b, 2);
    auto* moved = b.getTrack (1);

    a.takeTracksFrom (b);
    EXPECT_EQ (b.getNumTracks(), 0);
    ASSERT_EQ (a.getNumTracks(), 3);
    // The list a held one track, so t0 of b lands at index 1 and t1 at index 2.
    EXPECT_EQ (a.getTrack (2), moved);
    // One reference means b let go of the track and a alone holds it; the raw pointer moved does
    // not count.
    EXPECT_EQ (moved->getReferenceCount(), 1);
}

TEST (TrackList, DurationSumsTheTracksAndUuidLookupFindsTheIndex)
{
    CTrackList list;
    list.addTrack (makeTrack ("a", 100));
    list.addTrack (makeTrack ("b", 200));
    list.addTrack (makeTrack ("c", 0));

    list.updateDuration();
    EXPECT_EQ (list.m_duration, 300);

    EXPECT_EQ (list.indexOfUuid (list.getTrack (2)->getUuidText()), 2);
    EXPECT_EQ (list.indexOfUuid (list.getTrack (0)->getUuidText()), 0);
    EXPECT_EQ (list.indexOfUuid (juce::Uuid().toString()), -1);
    // Empty text matches no track, just like an unknown uuid.
    EXPECT_EQ (list.indexOfUuid ({}), -1);

    // Inserting at 0 shifts a, b and c to 1, 2 and 3, so removing index 3 drops c and leaves
    // first, a, b.
    list.insertTrack (0, makeTrack ("first"));
    list.removeTrack (3);
    ASSERT_EQ (list.getNumTracks(), 3);
    EXPECT_EQ (list.getTrack (0)->getTitle(), "first");
    EXPECT_EQ (list.getTrack (2)->getTitle(), "b");

    CTrackList empty;
    empty.updateDuration();
    EXPECT_EQ (empty.m_duration, 0);
}
