/*
 * Takes a one-shot request through the orders in which start, finish and cancel can meet. Each
 * test passes run() a start callback that returns an id and a cancel callback that receives that
 * id, then checks which outcome run() returned and which ids were cancelled. The first outcome
 * wins and later ones are dropped. The single-order tests come first, and the last test lets
 * threads race for the same result.
 */
#include "app/search/search_preview.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

// The one-shot request alone (header only), so that tsan/ builds these tests again with ThreadSanitizer.
namespace quillmere {
namespace {

using Request = SearchPreviewRequest<int>;

TEST(PreviewRequest, CancelledBeforeStartStartsNothing) {
    Request request;
    request.cancel();
    int starts = 0;
    // The cancel callback fails the test if it runs, because without a start there is no id to
    // hand to it.
    auto out = request.run([&](Request&) { return ++starts; }, [](std::int32_t) { FAIL(); });
    EXPECT_EQ(starts, 0);
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(platform::isCancellation(out.error()));
}

TEST(PreviewRequest, CancelledDuringStartCancelsTheStartedRequest) {
    Request request;
    std::vector<std::int32_t> cancelled;
    auto out = request.run(
        [&](Request& r) {
            // The id is not known yet at this point. run() can pass 42 to the cancel callback only
            // once this callback has returned it.
            r.cancel();
            return 42;
        },
        [&](std::int32_t id) { cancelled.push_back(id); });
    EXPECT_TRUE(platform::isCancellation(out.error()));
    EXPECT_EQ(cancelled, std::vector<std::int32_t>{42});
}

TEST(PreviewRequest, CancelledAfterStartCancelsByTheStoredIdAndDropsLateOutcomes) {
    Request request;
    std::vector<std::int32_t> cancelled;
    std::stop_source stop;
    std::thread canceller;
    auto out = request.run(
        [&](Request&) {
            // The stop comes from another thread, so it may land before or after 7 is returned.
            // Both orders must cancel 7 exactly once.
            canceller = std::thread([&] { stop.request_stop(); });
            return 7;
        },
        [&](std::int32_t id) { cancelled.push_back(id); }, stop.get_token());
    canceller.join();
    request.finish(5);  // dropped
    EXPECT_TRUE(platform::isCancellation(out.error()));
    EXPECT_EQ(cancelled, std::vector<std::int32_t>{7});
}

TEST(PreviewRequest, SynchronousFinishResumesWithTheFirstOutcome) {
    Request request;
    auto out = request.run(
        [](Request& r) {
            // The outcome 3 is settled before the start returns, so 4 and the cancel are ignored
            // and id 1 never reaches the cancel callback.
            r.finish(3);
            r.finish(4);
            r.cancel();
            return 1;
        },
        [](std::int32_t) { FAIL(); });
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, 3);
}

// Finish and cancel race the start from other threads at random moments; each run resumes exactly
// once (run returns) and the library request is cancelled at most once, and only when the waiter got
// the cancellation. Run under ThreadSanitizer too (tsan/).
TEST(PreviewRequest, RacingFinishAndCancelResumeExactlyOnce) {
    std::mt19937 random(20);
    for (int round = 0; round < 500; ++round) {
        Request request;
        std::atomic<int> cancels{0};
        std::atomic<bool> go{false};
        int delayFinish = random() % 50, delayCancel = random() % 50;
        bool withCancel = random() % 4 != 0;
        std::thread finisher, canceller;
        auto spin = [](int n) {
            // Counts n * 10 atomic steps as a short delay, so a delay of 49 spins 490 times.
            std::atomic<int> i{0};
            while (i.fetch_add(1, std::memory_order_relaxed) < n * 10) {
            }
        };
        if (withCancel) {
            canceller = std::thread([&] {
                while (!go.load()) std::this_thread::yield();
                spin(delayCancel);
                request.cancel();
            });
        }
        auto out = request.run(
            [&](Request& r) {
                finisher = std::thread([&r, &go, delayFinish, spin] {
                    while (!go.load()) std::this_thread::yield();
                    spin(delayFinish);
                    r.finish(9);
                });
                // Set only after the finisher exists, so both threads leave their wait loops
                // together and race with the return of the id. The canceller waits for this flag
                // too, so it cannot cancel before the start has begun.
                go = true;
                return round;
            },
            [&](std::int32_t id) {
                EXPECT_EQ(id, round);
                ++cancels;
            });
        if (!withCancel) go = true;
        // Both threads use locals of this round by reference, so they must end before the round
        // does.
        finisher.join();
        if (canceller.joinable()) canceller.join();
        if (out.ok()) {
            EXPECT_EQ(*out, 9);
            EXPECT_EQ(cancels.load(), 0);
        } else {
            EXPECT_TRUE(platform::isCancellation(out.error()));
            EXPECT_LE(cancels.load(), 1);
        }
    }
}

}  // namespace
}  // namespace quillmere
