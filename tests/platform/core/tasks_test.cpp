/*
 * Exercises the worker pool, the cancellable tasks that run on it and the one-time value that
 * passes results between threads. A Task hands its job a stop token; cancelling raises the
 * request, and the job itself decides how to end. OneShot values serve as gates that fix the order
 * of events between the test and its workers.
 */
#include "platform/core/tasks.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/core/error.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, RunsJobsInOrderOnNamedThreads) {
    std::vector<int> order;
    std::string threadName;
    {
        // One worker makes the order certain and lets the jobs append without a lock. The results
        // are read after the pool is gone, when no job can still be writing.
        ThreadPool pool(1, "test-pool");
        EXPECT_EQ(pool.threadCount(), 1u);
        for (int i = 0; i < 100; ++i) pool.post([&order, i] { order.push_back(i); });
        pool.post([&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            threadName = name;
        });
    }  // the destructor finishes the queue
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(threadName.rfind("test-pool", 0), 0u);
}

TEST(ThreadPool, SharedPoolsHaveTheirSizes) {
    EXPECT_GE(ThreadPool::shared().threadCount(), 4u);
    EXPECT_EQ(ThreadPool::utility().threadCount(), 2u);
    EXPECT_NE(&ThreadPool::shared(), &ThreadPool::utility());
}

TEST(Task, CancellationReachesTheRunningJob) {
    ThreadPool pool(2, "test-task");
    OneShot<bool> started;
    OneShot<Error> outcome;
    Task task = Task::spawn(pool, [&](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // A cancellation handler: the stop callback wakes the wait.
        std::stop_callback onCancel(stop, [&] { cv.notify_all(); });
        started.resume(true);
        // The predicate is never true, so a stop request is the one way out of this wait.
        cv.wait(lock, stop, [] { return false; });
        outcome.resume(stop.stop_requested() ? cancellationError() : Error{});
    });
    // Without this gate the cancellation could come before the job runs, which is the case of the
    // next test.
    ASSERT_TRUE(started.waitFor(10s).has_value());
    EXPECT_FALSE(task.finished());
    EXPECT_FALSE(task.waitFor(1ms));
    task.cancel();
    EXPECT_TRUE(task.isCancelled());
    ASSERT_TRUE(task.waitFor(10s));
    EXPECT_TRUE(task.finished());
    auto e = outcome.waitFor(1s);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(isCancellation(*e));
}

TEST(Task, CancelledBeforeItStartsStillRunsAndSeesTheStop) {
    ThreadPool pool(1, "test-task");
    OneShot<bool> release;
    pool.post([&] { release.wait(); });  // keeps the only thread busy
    // -1 means the job did not run, 0 that it ran without seeing the stop, 1 that it saw it.
    std::atomic<int> sawStop{-1};
    Task task = Task::spawn(pool, [&](std::stop_token stop) { sawStop = stop.stop_requested(); });
    task.cancel();
    release.resume(true);
    task.wait();
    EXPECT_EQ(sawStop.load(), 1);
}

TEST(Task, ThrowingJobStillFinishesAndThePoolGoesOn) {
    ThreadPool pool(1, "test-task");
    Task failing = Task::spawn(pool, [](std::stop_token) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(failing.waitFor(10s));
    // This task needs the same single thread, so it shows that the exception did not take the
    // worker down.
    Task next = Task::spawn(pool, [](std::stop_token) {});
    EXPECT_TRUE(next.waitFor(10s));
    EXPECT_TRUE(Task().finished());
    EXPECT_FALSE(Task().valid());
}

TEST(OneShot, ResumesOnceAndWaitsGiveUp) {
    OneShot<int> shot;
    EXPECT_FALSE(shot.waitFor(1ms).has_value());
    std::stop_source stop;
    stop.request_stop();
    // The stop was requested beforehand, so this returns at once instead of after an hour.
    EXPECT_FALSE(shot.waitFor(1h, stop.get_token()).has_value());
    EXPECT_TRUE(shot.resume(1));
    EXPECT_FALSE(shot.resume(2));
    EXPECT_EQ(shot.wait(), 1);
    EXPECT_TRUE(shot.resumed());
}

}  // namespace
}  // namespace platform
