/*
 * Checks directory watching against real file operations in temporary folders. Events reach a
 * callback on the watcher's own thread; EventLog stores them under a mutex and lets the test
 * thread wait for a given mask and name. Most tests use the shared watcher, but the one that
 * blocks a callback creates its own so that others are not held up. Each successful watch has to
 * be removed before the log or the locals its callback refers to go away.
 */
#include "platform/core/file_watcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/core/files.hpp"
#include "tests/support/temporary_home.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::TemporaryFolder;

// Collects events and lets the test wait for one with a deadline.
class EventLog {
public:
    // The returned function keeps a pointer to this log, so the log must outlive the watch.
    FileWatcher::Callback callback() {
        return [this](const FileWatcher::Event& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
            cv_.notify_all();
        };
    }
    // Searches everything collected so far, so an event that arrived before the call counts too.
    // One shared bit in the mask is enough, but the name must match exactly.
    bool waitFor(std::uint32_t mask, const std::string& name, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& e : events_) {
                if ((e.mask & mask) && e.name == name) return true;
            }
            return false;
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    // With no time to wait, this reports only what has already arrived. To prove an absence, first
    // wait for some later event.
    bool has(std::uint32_t mask, const std::string& name) { return waitFor(mask, name, 0ms); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<FileWatcher::Event> events_;
};

// IN_ONLYDIR makes the watch fail on anything but a directory.
constexpr std::uint32_t kDirectoryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

TEST(FileWatcher, SeesCreateRenameAndDeleteInADirectory) {
    TemporaryFolder tmp;
    EventLog log;
    auto id = FileWatcher::shared().watch(tmp.path(), kDirectoryMask, log.callback());
    ASSERT_TRUE(id.ok()) << id.error().message;

    ASSERT_TRUE(atomicWriteFile(tmp.path() / "wake", "1").ok());
    EXPECT_TRUE(log.waitFor(IN_MOVED_TO, "wake"));  // an atomic write arrives as a rename
    // A rename inside the watched directory gives two events, one under the old name and one under
    // the new.
    ASSERT_TRUE(renameNoReplace(tmp.path() / "wake", tmp.path() / "accepted").ok());
    EXPECT_TRUE(log.waitFor(IN_MOVED_FROM, "wake"));
    EXPECT_TRUE(log.waitFor(IN_MOVED_TO, "accepted"));
    ASSERT_TRUE(createDirectories(tmp.path() / "mailbox").ok());
    EXPECT_TRUE(log.waitFor(IN_CREATE, "mailbox"));
    std::remove((tmp.path() / "accepted").c_str());
    EXPECT_TRUE(log.waitFor(IN_DELETE, "accepted"));
    FileWatcher::shared().unwatch(*id);
}

TEST(FileWatcher, WatchesOfOnePathShareTheDescriptorAndKeepTheirOwnMasks) {
    TemporaryFolder tmp;
    EventLog creates, moves;
    FileWatcher& watcher = FileWatcher::shared();
    auto a = watcher.watch(tmp.path(), IN_CREATE | IN_ONLYDIR, creates.callback());
    auto b = watcher.watch(tmp.path(), IN_MOVED_TO | IN_ONLYDIR, moves.callback());
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());

    ASSERT_TRUE(atomicWriteFile(tmp.path() / "one", "1").ok());  // create of the temporary, then a move
    EXPECT_TRUE(moves.waitFor(IN_MOVED_TO, "one"));
    ASSERT_TRUE(createDirectories(tmp.path() / "dir").ok());
    EXPECT_TRUE(creates.waitFor(IN_CREATE, "dir"));
    // inotify keeps one watch per directory and instance, so both masks are served by it. The
    // watcher has to filter by each caller's own mask, or the move would reach this log too.
    EXPECT_FALSE(creates.has(IN_MOVED_TO, "one"));

    // Removing one watch leaves the other working.
    watcher.unwatch(*a);
    // The second atomic write also creates a temporary file, which the removed watch would have
    // logged. An unchanged count therefore shows that it is gone.
    const std::size_t before = creates.count();
    ASSERT_TRUE(atomicWriteFile(tmp.path() / "two", "2").ok());
    EXPECT_TRUE(moves.waitFor(IN_MOVED_TO, "two"));
    EXPECT_EQ(creates.count(), before);
    watcher.unwatch(*b);
}

TEST(FileWatcher, UnwatchWaitsForARunningCallbackAndMayBeCalledFromIt) {
    TemporaryFolder tmp;
    FileWatcher watcher;  // a private instance: this test blocks its thread on purpose
    std::mutex m;
    std::condition_variable cv;
    bool inCallback = false, release = false, finished = false;
    auto id = watcher.watch(tmp.path(), IN_CREATE | IN_ONLYDIR, [&](const FileWatcher::Event&) {
        std::unique_lock lock(m);
        // Later events return at once instead of blocking the watcher's thread again.
        if (finished) return;
        inCallback = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the releaser thread set the flag.
        cv.wait(lock, [&] { return release; });
        finished = true;
    });
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(createDirectories(tmp.path() / "x").ok());
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return inCallback; }));
    }
    // The release has to come from another thread, since this one is about to block in unwatch().
    std::thread releaser([&] {
        std::this_thread::yield();
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    });
    watcher.unwatch(*id);
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(finished);  // unwatch returned only after the callback did
    }
    releaser.join();

    // A callback that removes its own watch.
    EventLog log;
    FileWatcher::WatchId self = 0;
    std::mutex selfMutex;
    // The directory event can arrive before watch() has returned and its id is stored. Holding
    // this mutex until then keeps the callback from removing id 0.
    std::unique_lock selfLock(selfMutex);  // the callback waits until `self` is known
    auto selfId = watcher.watch(tmp.path(), IN_CREATE | IN_ONLYDIR, [&](const FileWatcher::Event& e) {
        std::lock_guard lock(selfMutex);
        // Here unwatch() runs on the watcher's thread, so waiting for the running callback to end
        // would be waiting for itself.
        watcher.unwatch(self);
        // Logging after the removal shows that the callback can still use its captures until it
        // returns.
        log.callback()(e);
    });
    ASSERT_TRUE(selfId.ok());
    self = *selfId;
    selfLock.unlock();
    ASSERT_TRUE(createDirectories(tmp.path() / "y").ok());
    EXPECT_TRUE(log.waitFor(IN_CREATE, "y"));
    ASSERT_TRUE(createDirectories(tmp.path() / "z").ok());
    // A watch of another path shows that the watcher's thread went on past the self-removal.
    EventLog later;
    auto other = watcher.watch(tmp.path() / "x", IN_CREATE | IN_ONLYDIR, later.callback());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(createDirectories(tmp.path() / "x" / "inner").ok());
    EXPECT_TRUE(later.waitFor(IN_CREATE, "inner"));
    // "z" was created before "inner", so its event would have been delivered by now if the watch
    // were still active.
    EXPECT_FALSE(log.has(IN_CREATE, "z"));
    watcher.unwatch(*other);
}

TEST(FileWatcher, RefusesMissingPathsAndFilesForDirectoryWatches) {
    TemporaryFolder tmp;
    ASSERT_TRUE(atomicWriteFile(tmp.path() / "file", "x").ok());
    EventLog log;
    EXPECT_FALSE(FileWatcher::shared().watch(tmp.path() / "missing", kDirectoryMask, log.callback()).ok());
    // The path exists but is a file, so it is IN_ONLYDIR that refuses it.
    EXPECT_FALSE(FileWatcher::shared().watch(tmp.path() / "file", kDirectoryMask, log.callback()).ok());
}

}  // namespace
}  // namespace platform
