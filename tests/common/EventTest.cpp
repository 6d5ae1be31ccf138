/*
 * Exercises the event primitives of common/Event.h through their waits: TEvent's auto-reset
 * signal, WaitForTwo's preference for its first object, a linked file descriptor that counts as
 * set while readable, wake-ups across threads, TWaitableTimer's periodic expiries and their count,
 * and named events shared while held. Most waits use a zero or short timeout, so a wrong result
 * shows as Timeout or false rather than a hang.
 */
#include "common/Event.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace lagforge {
namespace {

TEST(EventTest, AutoResetsOnWaitAndMergesRepeatedSets)
{
    TEvent event;
    ASSERT_TRUE(event.Valid());
    // A fresh event starts clear, so a zero-timeout wait returns false at once.
    EXPECT_FALSE(WaitForOne(event, 0));
    event.Set();
    event.Set();
    EXPECT_TRUE(WaitForOne(event, 0));
    EXPECT_FALSE(WaitForOne(event, 0)) << "two sets before a wait are one signal";
}

TEST(EventTest, WaitForTwoPrefersTheFirstAndConsumesOnlyIt)
{
    TEvent work, stop;
    work.Set();
    stop.Set();
    // Both are set; the first call reports and consumes only work, which leaves stop for the
    // second call and nothing for the third.
    EXPECT_EQ(WaitForTwo(work, stop, 0), TWaitResult::First);
    EXPECT_EQ(WaitForTwo(work, stop, 0), TWaitResult::Second);
    EXPECT_EQ(WaitForTwo(work, stop, 0), TWaitResult::Timeout);
}

// A linked source sets the event for as long as it is readable, without a
// Set(), and wakes a waiter by itself; the event's own signal is still
// consumed on the way. Unlinked, the source no longer counts.
TEST(EventTest, LinkedSourceCountsAsSetWhileReadable)
{
    TEvent event, stop;
    // An eventfd with counter 0 is not readable; makeReadable's write makes it readable, and
    // drain's read resets the counter to 0, so the two lambdas control readability exactly.
    const int source = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(source, 0);
    const auto makeReadable = [&] {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(source, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    };
    const auto drain = [&] {
        std::uint64_t count;
        ASSERT_EQ(::read(source, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    };
    event.LinkSource(source);
    // Linked, but the counter is still 0, so nothing is readable yet.
    EXPECT_EQ(WaitForTwo(event, stop, 0), TWaitResult::Timeout);

    makeReadable();
    EXPECT_EQ(WaitForTwo(event, stop, 0), TWaitResult::First);
    EXPECT_EQ(WaitForTwo(event, stop, 0), TWaitResult::First) << "level-triggered: the reason lasts";
    event.Set();
    stop.Set();
    EXPECT_EQ(WaitForTwo(event, stop, 0), TWaitResult::First) << "the first object still comes first";
    // Draining resets the counter, so only stop is left signalled.
    drain();
    EXPECT_EQ(WaitForTwo(event, stop, 0), TWaitResult::Second) << "the event's own signal was consumed with it";
    EXPECT_FALSE(WaitForOne(event, 0));

    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        makeReadable();
    });
    // The waiter blocks here with a five-second ceiling; the producer's write after about 20 ms
    // must end the wait.
    EXPECT_EQ(WaitForTwo(event, stop, 5000), TWaitResult::First) << "the source wakes a blocked waiter";
    producer.join();
    // Nothing drained the producer's write, so the source is still readable and the event still
    // counts as set.
    EXPECT_TRUE(WaitForOne(event, 0));

    // Passing -1 unlinks; the source remains readable but is no longer consulted.
    event.LinkSource(-1);
    EXPECT_FALSE(WaitForOne(event, 0)) << "unlinked";
    ::close(source);
}

TEST(EventTest, SetFromAnotherThreadWakesTheWaiter)
{
    TEvent work, stop;
    std::thread setter([&] { stop.Set(); });
    // Uses the default timeout; only stop being set on the other thread can end this wait.
    EXPECT_EQ(WaitForTwo(work, stop), TWaitResult::Second);
    setter.join();
}

// Producers that find the event pending skip the system call; no signal
// may be lost between the waiter's wake-up and its look at the state.
TEST(EventTest, NoSignalIsLostUnderConcurrentSets)
{
    TEvent event, stop;
    std::atomic<int> produced{0};
    constexpr int Items = 200000;
    std::thread producer([&] {
        for (int i = 0; i < Items; ++i) {
            // Counting before Set means that whenever the waiter wakes, produced already includes
            // every item whose Set could have caused that wake-up.
            produced.fetch_add(1);
            event.Set();
        }
    });
    int seen = 0;
    while (seen < Items) {
        ASSERT_EQ(WaitForTwo(event, stop, 5000), TWaitResult::First) << "lost wake-up at " << seen;
        // The count is reread after each wake; a Set dropped while the event was pending would
        // leave the waiter below Items and the next wait would time out after five seconds.
        seen = produced.load();
    }
    producer.join();
}

TEST(WaitableTimerTest, FiresPeriodicallyAndStopsWhenCancelled)
{
    TWaitableTimer timer;
    TEvent stop;
    ASSERT_TRUE(timer.Set(0, 1));
    // Three waits in a row must each see an expiry within a second.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForTwo(timer, stop, 1000), TWaitResult::First);
    ASSERT_TRUE(timer.Cancel());
    WaitForOne(timer, 0);  // drop an expiry that raced the cancel
    EXPECT_EQ(WaitForTwo(timer, stop, 20), TWaitResult::Timeout);
}

TEST(WaitableTimerTest, CountsThePeriodsAWaiterMissed)
{
    TWaitableTimer timer;
    ASSERT_TRUE(timer.Set(1, 1));
    // The sleep lets expiries pass unobserved; Expirations must report more than one, so missed
    // periods are counted rather than merged into a single signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(WaitForOne(timer, 1000));
    EXPECT_GT(timer.Expirations(), 1u);
}

TEST(NamedEventTest, OneEventPerNameWhileAnybodyHoldsIt)
{
    auto first = CreateNamedEvent("lagforge-test-a");
    auto second = CreateNamedEvent("lagforge-test-a");
    auto other = CreateNamedEvent("lagforge-test-b");
    ASSERT_TRUE(first && second && other);
    // The same name yields the same shared object, compared here as pointers.
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    first->Set();
    EXPECT_TRUE(WaitForOne(*second, 0)) << "set through one holder, seen through the other";

    // Both holders are dropped, so the next create for this name must return an event that is not
    // set.
    first.reset();
    second.reset();
    auto fresh = CreateNamedEvent("lagforge-test-a");
    EXPECT_FALSE(WaitForOne(*fresh, 0)) << "a name no one holds starts clear";
}

}  // namespace
}  // namespace lagforge
