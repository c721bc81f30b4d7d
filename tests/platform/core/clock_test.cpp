/*
 * Checks timed waits on a clock that moves only when the test advances it, and then the same calls
 * on the system clock. A wait ends when its predicate holds, its deadline is reached or a stop is
 * requested, and its result tells whether the predicate held. The tests start a thread, let
 * waitForWaiters() confirm that it is blocked, and only then move the clock or signal. Without
 * that order the outcome would depend on thread scheduling.
 */
#include "platform/core/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, WaitEndsWhenAdvancedPastTheDeadline) {
    auto clock = std::make_shared<ManualClock>(Clock::Instant{5s});
    std::mutex mutex;
    std::condition_variable_any cv;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        // The deadline is taken from the clock inside the thread: 5 s + 10 s = 15 s. Had the test
        // advanced by 9 s before this ran, it would be 24 s and the join below would hang.
        result = clock->waitUntil(lock, cv, clock->now() + 10s, {}, [] { return false; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock->waitForWaiters(1));
    clock->advance(9s);
    // Still short of the deadline: the waiter wakes, sees the time and waits on.
    ASSERT_TRUE(clock->waitForWaiters(1));
    EXPECT_EQ(result.load(), -1);
    // 5 + 9 + 1 = 15 s, so reaching the deadline exactly is enough to end the wait.
    clock->advance(1s);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(clock->now(), Clock::Instant{15s});
    EXPECT_EQ(clock->waiters(), 0);
}

TEST(ManualClock, WaitEndsWhenThePredicateHoldsOrOnStop) {
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable_any cv;
    bool ready = false;
    std::stop_source stopper;
    std::atomic<int> first{-1}, second{-1};
    std::thread a([&] {
        std::unique_lock lock(mutex);
        first = clock.waitUntil(lock, cv, Clock::Instant{1h}, {}, [&] { return ready; });
    });
    std::thread b([&] {
        std::unique_lock lock(mutex);
        second = clock.waitUntil(lock, cv, Clock::Instant{1h}, stopper.get_token(), [] { return false; });
    });
    ASSERT_TRUE(clock.waitForWaiters(2));
    {
        // The flag changes under the waiter's mutex, so the change cannot slip between its
        // predicate check and its sleep and lose the notification.
        std::lock_guard lock(mutex);
        ready = true;
    }
    cv.notify_all();
    a.join();
    EXPECT_EQ(first.load(), 1);
    // No notify follows: the stop request alone has to wake the waiter.
    stopper.request_stop();
    b.join();
    EXPECT_EQ(second.load(), 0);
}

TEST(ManualClock, SleepUntilAndManyAdvances) {
    auto clock = std::make_shared<ManualClock>();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        EXPECT_TRUE(clock->sleepUntil(Clock::Instant{3s}));
        woke = true;
    });
    ASSERT_TRUE(clock->waitForWaiters(1));
    // Three steps must be enough to reach the deadline, or the join would block.
    for (int i = 0; i < 3 && !woke; ++i) clock->advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke.load());

    std::stop_source stop;
    std::thread stopped([&] { EXPECT_FALSE(clock->sleepUntil(Clock::Instant{1h}, stop.get_token())); });
    ASSERT_TRUE(clock->waitForWaiters(1));
    stop.request_stop();
    stopped.join();
}

TEST(ManualClock, WaitersComeAndGoWhileAdvancing) {
    // Waits that end and begin while advance() notifies them must neither hang nor touch a destroyed cv.
    auto clock = std::make_shared<ManualClock>();
    std::atomic<bool> done{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!done) {
                // The mutex and the condition variable live for one round only, so each finished
                // wait destroys what the clock was notifying.
                std::mutex mutex;
                std::condition_variable_any cv;
                std::unique_lock lock(mutex);
                clock->waitUntil(lock, cv, clock->now() + 1ms, {}, [] { return false; });
            }
            ++finished;
        });
    }
    for (int i = 0; i < 2000; ++i) clock->advance(1ms);
    // A thread may still be waiting for a deadline 1 ms ahead, so the clock has to keep moving
    // until all four have left their loops.
    done = true;
    while (finished < 4) clock->advance(1ms);
    for (auto& t : threads) t.join();
}

TEST(SystemClock, CountsForwardAndTimesOut) {
    auto clock = Clock::system();
    const auto a = clock->now();
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    EXPECT_FALSE(clock->waitUntil(lock, cv, a + 20ms, {}, [] { return false; }));
    EXPECT_GE(clock->now() - a, Clock::Duration{20ms});
    // A predicate that already holds returns at once, although the deadline is an hour away.
    EXPECT_TRUE(clock->waitUntil(lock, cv, a + 1h, {}, [] { return true; }));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(clock->sleepUntil(clock->now() + 1h, stop.get_token()));
}

}  // namespace
}  // namespace platform
