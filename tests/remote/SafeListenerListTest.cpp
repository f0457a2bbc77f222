// Listener lists of the REST server: add and remove results, notification order,
// shared out arguments, and listeners removed or added while a notification runs.
#include "remote/SafeListenerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The smallest listener the list can notify. The reference argument is there to show that one
// notification hands the same variable to its listeners in turn.
class Probe
{
public:
    virtual void call (int value, int& status) = 0;

protected:
    // Protected and not virtual: nobody can delete a listener through a Probe pointer, and the
    // tests keep theirs as locals.
    ~Probe() = default;
};

struct RecordingProbe final : Probe
{
    // A statusToWrite of 0 means that the probe leaves the caller's status as it found it.
    explicit RecordingProbe (std::vector<std::string>& log, std::string name, int statusToWrite = 0)
        : m_log (log), m_name (std::move (name)), m_status (statusToWrite) {}

    void call (int value, int& status) override
    {
        // Logged before the probe writes its own status, so an entry shows what the listeners
        // before it left behind.
        m_log.push_back (m_name + ":" + std::to_string (value) + ":" + std::to_string (status));
        if (m_status != 0)
            status = m_status;
        // Runs while the list is still notifying, which lets a test change the list from inside a
        // callback.
        if (onCall)
            onCall();
    }

    std::vector<std::string>& m_log;
    std::string m_name;
    int m_status;
    std::function<void()> onCall;
};
} // namespace

TEST (SafeListenerList, AddAndRemoveReportWhatTheyDid)
{
    std::vector<std::string> log;
    RecordingProbe a (log, "a");
    SafeListenerList<Probe> list;

    EXPECT_EQ (list.add (nullptr), ListenerInvalid);
    EXPECT_EQ (list.remove (nullptr), ListenerInvalid);
    EXPECT_EQ (list.remove (&a), ListenerNotRegistered);
    EXPECT_EQ (list.add (&a), ListenerDone);
    EXPECT_EQ (list.add (&a), ListenerAlreadyRegistered);
    EXPECT_EQ (list.size(), 1u);

    int status = 0;
    list.notify (&Probe::call, 7, status);
    EXPECT_EQ (log, (std::vector<std::string> { "a:7:0" }));   // once, although added twice

    EXPECT_EQ (list.remove (&a), ListenerDone);
    EXPECT_EQ (list.remove (&a), ListenerNotRegistered);
    list.notify (&Probe::call, 8, status);
    EXPECT_EQ (log.size(), 1u);
}

TEST (SafeListenerList, NotifiesInOrderAndSharesTheStatus)
{
    std::vector<std::string> log;
    RecordingProbe a (log, "a", 3), b (log, "b"), c (log, "c", 5);
    SafeListenerList<Probe> list;
    list.add (&a);
    list.add (&b);
    list.add (&c);
    // The order goes from a, b, c to a, c and then to a, c, b.
    list.remove (&b);
    list.add (&b);   // goes to the end, order of the others kept

    int status = 0;
    list.notify (&Probe::call, 1, status);
    // a finds 0 and writes 3, c finds 3 and writes 5, b finds 5.
    EXPECT_EQ (log, (std::vector<std::string> { "a:1:0", "c:1:3", "b:1:5" }));
    EXPECT_EQ (status, 5);   // the last write wins; b wrote nothing
}

TEST (SafeListenerList, EmptyListLeavesTheStatusAlone)
{
    SafeListenerList<Probe> list;
    int status = 0;
    list.notify (&Probe::call, 1, status);
    EXPECT_EQ (status, 0);
}

TEST (SafeListenerList, ListenerRemovedDuringANotificationIsSkippedAndOneAddedWaits)
{
    std::vector<std::string> log;
    RecordingProbe a (log, "a"), b (log, "b"), late (log, "late");
    SafeListenerList<Probe> list;
    list.add (&a);
    list.add (&b);
    a.onCall = [&] { list.remove (&b); list.add (&late); };   // a listener may change its own list

    int status = 0;
    list.notify (&Probe::call, 1, status);
    // b was still registered when the notification began, but lost its turn by being removed
    // before it.
    EXPECT_EQ (log, (std::vector<std::string> { "a:1:0" }));

    a.onCall = nullptr;
    list.notify (&Probe::call, 2, status);
    EXPECT_EQ (log, (std::vector<std::string> { "a:1:0", "a:2:0", "late:2:0" }));
}

TEST (SafeListenerListConcurrent, NotificationsRaceWithAddAndRemove)
{
    struct Counter final : Probe
    {
        void call (int, int&) override { ++calls; }
        // Atomic, as four threads may call the same listener at once.
        std::atomic<int> calls { 0 };
    };

    Counter fixed, churn;
    SafeListenerList<Probe> list;
    // Added before any thread starts and never removed, so each notification must reach it.
    list.add (&fixed);
    std::atomic<bool> stop { false };

    std::thread changer ([&] {
        while (! stop)
        {
            list.add (&churn);
            list.remove (&churn);
        }
    });

    std::vector<std::thread> notifiers;
    for (int t = 0; t < 4; ++t)
        notifiers.emplace_back ([&] {
            for (int i = 0; i < 2000; ++i)
            {
                // One status per notification, so the threads share the list but not this
                // variable.
                int status = 0;
                list.notify (&Probe::call, i, status);
            }
        });

    for (auto& t : notifiers)
        t.join();
    // Set only after the notifiers have finished, so that the list keeps changing for as long as
    // they run.
    stop = true;
    changer.join();

    // 4 threads of 2000 notifications, none lost or doubled by the changes around them. The calls
    // to churn depend on timing and are not checked.
    EXPECT_EQ (fixed.calls.load(), 8000);
}
