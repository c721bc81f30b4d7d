#pragma once
// The folders whose Finder enumerators still have to be signalled: which lane each waits in, which
// is signalled next, and how often a failed signal is tried again. A plain value; its owner
// serialises every use.
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "shared/photo_folder.hpp"

namespace quillmere {

struct FinderSignalQueue {
    enum class Lane { urgent, background };

    struct Job {
        PhotoFolder folder;
        Lane lane = Lane::background;
        int attempt = 0;  // 0 for the first try
        bool operator==(const Job&) const = default;
    };

    // At most one job per folder, whatever its lane; the key equals the job's folder.
    std::unordered_map<PhotoFolder, Job> pending;

    // Queues each folder with attempt 0, replacing a waiting job. A folder waits in the urgent lane
    // when it is in `urgent` or already waits there, so an urgent job never moves back.
    void enqueue(const std::unordered_set<PhotoFolder>& folders, const std::unordered_set<PhotoFolder>& urgent);
    bool hasPendingJobs(Lane lane) const;
    // Takes out the lane's job with the lowest attempt; among equals "albums" first, then the smallest
    // item identifier. Absent when the lane has no job.
    std::optional<Job> nextJob(Lane lane);
    // Stores a failed job again with the next attempt, unless it has had its three tries or the
    // folder was queued again meanwhile.
    void requeue(const Job& job);
};

}  // namespace quillmere
