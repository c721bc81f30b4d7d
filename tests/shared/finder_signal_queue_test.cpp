#include "shared/finder_signal_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillmere {
namespace {

using Lane = FinderSignalQueue::Lane;
using Job = FinderSignalQueue::Job;

// Takes every job of a lane, in the order the queue hands them out.
std::vector<Job> drain(FinderSignalQueue& queue, Lane lane) {
    std::vector<Job> jobs;
    while (auto job = queue.nextJob(lane)) jobs.push_back(*job);
    return jobs;
}

TEST(FinderSignalQueueTest, EnqueueChoosesLaneAndNeverMovesUrgentBack) {
    const PhotoFolder albums = PhotoFolder::albums();
    const PhotoFolder library = PhotoFolder::library();
    FinderSignalQueue queue;
    queue.enqueue({albums, library}, {albums});
    EXPECT_EQ(queue.pending.at(albums).lane, Lane::urgent);
    EXPECT_EQ(queue.pending.at(library).lane, Lane::background);

    // A failed urgent job waits for its retry; the folder comes again without being urgent.
    auto job = queue.nextJob(Lane::urgent);
    ASSERT_TRUE(job);
    queue.requeue(*job);
    ASSERT_EQ(queue.pending.at(albums).attempt, 1);
    queue.enqueue({albums}, {});
    EXPECT_EQ(queue.pending.at(albums), (Job{albums, Lane::urgent, 0}));

    // A background job moves up when the folder comes as urgent.
    queue.enqueue({library}, {library});
    EXPECT_EQ(queue.pending.at(library).lane, Lane::urgent);
    EXPECT_EQ(queue.pending.size(), 2u);
}

TEST(FinderSignalQueueTest, NextJobOrdersByAttemptThenAlbumsThenIdentifier) {
    const PhotoFolder albums = PhotoFolder::albums();
    const PhotoFolder library = PhotoFolder::library();
    const PhotoFolder album = PhotoFolder::album("ABCD-1234/L0/001");
    const PhotoFolder dates = PhotoFolder::dates();

    FinderSignalQueue queue;
    queue.enqueue({library, albums, album}, {});
    const std::vector<Job> order = drain(queue, Lane::background);
    ASSERT_EQ(order.size(), 3u);
    // "album:..." sorts before "library"; "albums" comes first whatever its text.
    EXPECT_EQ(order[0].folder, albums);
    EXPECT_EQ(order[1].folder, album);
    EXPECT_EQ(order[2].folder, library);
    EXPECT_TRUE(queue.pending.empty());

    // A retried "albums" waits behind every first try.
    queue.pending.emplace(albums, Job{albums, Lane::background, 1});
    queue.enqueue({dates}, {});
    auto first = queue.nextJob(Lane::background);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->folder, dates);
    auto second = queue.nextJob(Lane::background);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (Job{albums, Lane::background, 1}));
}

TEST(FinderSignalQueueTest, LanesAreSeparate) {
    FinderSignalQueue queue;
    queue.enqueue({PhotoFolder::albums()}, {PhotoFolder::albums()});
    EXPECT_TRUE(queue.hasPendingJobs(Lane::urgent));
    EXPECT_FALSE(queue.hasPendingJobs(Lane::background));
    EXPECT_FALSE(queue.nextJob(Lane::background));
    EXPECT_EQ(queue.pending.size(), 1u);
    EXPECT_TRUE(queue.nextJob(Lane::urgent));
    EXPECT_FALSE(queue.hasPendingJobs(Lane::urgent));
}

TEST(FinderSignalQueueTest, RequeueTriesThreeTimesAndYieldsToANewRequest) {
    const PhotoFolder folder = PhotoFolder::favorites();
    FinderSignalQueue queue;
    queue.enqueue({folder}, {});

    // Attempts 0, 1 and 2, then the folder is dropped.
    std::vector<int> attempts;
    while (auto job = queue.nextJob(Lane::background)) {
        attempts.push_back(job->attempt);
        queue.requeue(*job);
    }
    EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(queue.pending.empty());

    // The folder queued again while its failed job was out: the waiting job stays as it is.
    queue.enqueue({folder}, {});
    auto failed = queue.nextJob(Lane::background);
    ASSERT_TRUE(failed);
    queue.enqueue({folder}, {folder});
    queue.requeue(*failed);
    ASSERT_EQ(queue.pending.size(), 1u);
    EXPECT_EQ(queue.pending.at(folder), (Job{folder, Lane::urgent, 0}));
}

}  // namespace
}  // namespace quillmere
