#pragma once
// Private folders for files that the application hands to other programs (working copies, previews):
// $XDG_CACHE_HOME/Quillmere/tmp/<name>, never the shared /tmp. Each folder is a real directory of
// this user with mode 0700; one that belongs to someone else, or is a link, is refused rather than
// used.
//
// Copies handed to another program belong to it from then on and are never removed here, however old.
// Each hand-off gets a run folder of its own (TemporaryRun), marked as pending until the hand-off
// succeeds; a run that failed is removed at once. The first time a folder is asked for in a process,
// only what is known to be the application's own leftover goes: runs still marked pending by a
// process that is gone (it ended before its hand-off), and run folders that hold no file at all.
//
// Usage:
//     auto base = platform::privateTemporaryFolder("Quillmere-Editor-Copies");
//     if (!base) return base.error();
//     auto run = platform::TemporaryRun::begin(*base);
//     if (!run) return run.error();
//     ... write the copies into run->path(), hand them off ...
//     run->handedOff();   // otherwise the run goes when `run` does
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/files.hpp"
#include "platform/core/result.hpp"

namespace platform {

// The folder (created when missing). `name` must be one path component.
Result<std::filesystem::path> privateTemporaryFolder(std::string_view name);

// A run folder inside a private temporary folder, made 0700 and marked pending by a locked marker beside
// it (".<name>.handoff"); the lock ends with the process, so a later clean-up knows a run whose hand-off
// never happened from one still being prepared.
class TemporaryRun {
public:
    // A run named `name` (one path component), or a new UUID when empty.
    static Result<TemporaryRun> begin(const std::filesystem::path& base, std::string_view name = {});

    TemporaryRun(TemporaryRun&& other) noexcept;
    TemporaryRun& operator=(TemporaryRun&& other) noexcept;
    TemporaryRun(const TemporaryRun&) = delete;
    TemporaryRun& operator=(const TemporaryRun&) = delete;
    // A run that was not handed off is removed with whatever it holds.
    ~TemporaryRun();

    const std::filesystem::path& path() const { return path_; }
    // The hand-off succeeded: the run stays, and is no longer pending.
    void handedOff();
    // The run and what it holds go now (unless it was handed off).
    void discard();

private:
    TemporaryRun() = default;
    void clearMarker();

    std::filesystem::path path_;
    std::filesystem::path marker_;
    UniqueFd lock_;
    bool pending_ = false;
};

// Removes the known leftovers in a private temporary folder: runs whose marker is no longer locked and run
// folders that hold no file (only empty folders, or nothing). Links, files and runs with copies that were
// handed off stay. Gives the number of runs removed.
std::size_t removeTemporaryLeftovers(const std::filesystem::path& folder);

}  // namespace platform
