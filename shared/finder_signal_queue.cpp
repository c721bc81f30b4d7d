/*
 * Keeps one waiting signal job per folder in a hash map and picks the next one by scanning it, so
 * the choice does not depend on the map's order. A job enters through enqueue, leaves through
 * nextJob and, when its signal failed, is handed back to requeue. While it is out, the same folder
 * can be queued afresh.
 */
#include "shared/finder_signal_queue.hpp"

#include <string>

namespace quillmere {

void FinderSignalQueue::enqueue(const std::unordered_set<PhotoFolder>& folders,
                                const std::unordered_set<PhotoFolder>& urgent) {
    auto add = [&](const PhotoFolder& folder) {
        const auto waiting = pending.find(folder);
        // Read before insert_or_assign overwrites the waiting job; otherwise its urgent lane would
        // be lost.
        const bool wasUrgent = waiting != pending.end() && waiting->second.lane == Lane::urgent;
        const Lane lane = (urgent.count(folder) || wasUrgent) ? Lane::urgent : Lane::background;
        pending.insert_or_assign(folder, Job{folder, lane, 0});
    };
    for (const PhotoFolder& folder : folders) add(folder);
    // Callers include the urgent folders in `folders`; one left out is still signalled.
    for (const PhotoFolder& folder : urgent) {
        if (!folders.count(folder)) add(folder);
    }
}

bool FinderSignalQueue::hasPendingJobs(Lane lane) const {
    for (const auto& [folder, job] : pending) {
        if (job.lane == lane) return true;
    }
    return false;
}

std::optional<FinderSignalQueue::Job> FinderSignalQueue::nextJob(Lane lane) {
    const PhotoFolder albums = PhotoFolder::albums();
    const Job* best = nullptr;
    std::string bestIdentifier;
    for (const auto& [folder, job] : pending) {
        if (job.lane != lane) continue;
        std::string identifier = folder.itemIdentifier();
        bool better;
        if (!best) {
            better = true;
        } else if (job.attempt != best->attempt) {
            // A retry waits behind the first tries in its lane.
            better = job.attempt < best->attempt;
        } else if ((folder == albums) != (best->folder == albums)) {
            better = folder == albums;
        } else {
            // std::string compares its bytes as unsigned values, which for UTF-8 is the order of the
            // Unicode scalar values.
            better = identifier < bestIdentifier;
        }
        if (better) {
            best = &job;
            bestIdentifier = std::move(identifier);
        }
    }
    if (!best) return std::nullopt;
    // Copied first: best points into the map, and erase destroys that job.
    Job taken = *best;
    pending.erase(taken.folder);
    return taken;
}

void FinderSignalQueue::requeue(const Job& job) {
    // Attempts run 0, 1, 2: a failed job with attempt 1 goes back as 2, and one with attempt 2 is
    // dropped.
    if (job.attempt > 1) return;
    if (pending.count(job.folder)) return;  // queued again meanwhile: the waiting job wins
    pending.emplace(job.folder, Job{job.folder, job.lane, job.attempt + 1});
}

}  // namespace quillmere
