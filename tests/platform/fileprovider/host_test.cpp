// The host on a real FUSE mount, with a scripted extension behind it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <set>
#include <future>
#include <linux/fs.h>
#include <thread>

#include "platform/core/logger.hpp"
#include "platform/core/property_list.hpp"
#include "platform/core/sha256.hpp"
#include "platform/core/uuid.hpp"
#include "platform/fileprovider/manager/control_socket.hpp"
#include "platform/fileprovider/host/host.hpp"
#include "platform/fileprovider/host/host_core.hpp"
#include "platform/fileprovider/manager/registry.hpp"
#include "scripted_extension.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_capture.hpp"

using namespace platform;
using namespace platform::fileprovider;
using platform::fileprovider::testing::ScriptedExtension;
using namespace std::chrono_literals;

// Runs the file provider host on a real FUSE mount in a temporary directory and checks it through
// ordinary system calls, while a ScriptedExtension behind it counts, holds, delays or refuses the
// host's requests. A HostTest test seeds the extension, adjusts config_ and then calls start(),
// which runs the host on a thread of its own, so settings have to be made before that call.
// Changes put into the extension later reach the mount through signalAndWait() or through a new
// listing of the folder. TearDown() stops the host and clears the mount, and a MountWatchdog frees
// a test that hangs on it by aborting the FUSE connection. The plain tests near the top need no
// mount: they check the error mapping, the mount table parser and the in-memory tables directly.
extern char** environ;

namespace {

// Upper bound for waits that normally end much sooner, so a long value costs nothing in a passing
// run. stopHost() can use it up twice, 40 s in all, which still lies below the 60 s of kTestLimit.
constexpr auto kDeadline = 20s;

// Turns the result of a system call into an error number: -1 gives errno, anything else 0, so a
// descriptor such as 5 counts as success. It has to be applied straight after the call, before
// close() or another call can overwrite errno.
int errnoOf(int rc) { return rc == -1 ? errno : 0; }

// Goes through a double, so fractions of a second can be written directly: 1700000000.5 becomes
// 1700000000500000000 ns. Doubles of that size lie 256 apart, so other fractions may be off by a
// part of a microsecond. Compare whole seconds, or a date with itself.
Date at(double secondsSince1970) {
    return Date(std::chrono::nanoseconds(static_cast<std::int64_t>(secondsSince1970 * 1e9)));
}

// Waits until `condition` holds, checking it again and again until the deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDeadline) {
    return quillmere::testing::eventually(condition, limit);
}

// Returns the names sorted, so tests can compare them with a literal list whatever order the host
// hands them out in. `error` reports the opening of the directory, which is where an unreachable
// server shows for a folder that was not listed before. A test that needs the error that ended the
// reading itself uses FolderReader.
std::vector<std::string> namesIn(const fs::path& dir, int* error = nullptr) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        if (error) *error = errno;
        return names;
    }
    while (dirent* e = ::readdir(d)) {
        // Copied at once, because the next readdir() may reuse the entry's memory.
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    if (error) *error = 0;
    return names;
}

// Reads to the end of the file instead of trusting its size, since a file of unknown size such as
// x.jpg reports 0. A failure gives nullopt and an empty file gives an empty string, so the two
// stay apart in comparisons like readAll(a) == "AAAA".
std::optional<std::string> readAll(const fs::path& path, int* error = nullptr) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // Taken before close(), which may set errno itself.
            if (error) *error = errno;
            ::close(fd);
            return std::nullopt;
        }
        // Only a read of zero bytes ends the loop: a short read says nothing about the end of the
        // file.
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (error) *error = 0;
    return out;
}

// Reads one extended attribute without asking for its size first. A value over 16384 bytes would
// fail with ERANGE and be reported like any other error. The tests tell ENODATA (no such value
// here) from ENOTSUP (a name the host does not handle) through `error`.
std::optional<std::string> xattr(const fs::path& path, const char* name, int* error = nullptr) {
    char buffer[16384];
    ssize_t n = ::getxattr(path.c_str(), name, buffer, sizeof buffer);
    if (n < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    if (error) *error = 0;
    // Built from the returned length, because attribute values carry no terminating zero.
    return std::string(buffer, static_cast<size_t>(n));
}

int setXattr(const fs::path& path, const char* name, const std::string& value) {
    // Flags 0 lets the call both create the attribute and replace it, so tests need not know
    // whether a value was there.
    return errnoOf(::setxattr(path.c_str(), name, value.data(), value.size(), 0));
}

// Missing data and data that does not parse both give an empty list, so a comparison with the
// expected tags fails plainly instead of throwing.
std::vector<std::string> tagsOf(const std::optional<Bytes>& data) {
    if (!data) return {};
    auto tags = readStringArrayPropertyList(*data);
    return tags ? tags.value() : std::vector<std::string>{};
}

// Installed in place of ignoring the signal: an ignored signal does not interrupt a blocked system
// call, while one with a handler, set without SA_RESTART, does.
void noOpHandler(int) {}

// Reads the mount table anew on each call, so callers that poll it or unmount in a loop see the
// current state.
std::vector<MountEntry> currentMounts() {
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    return parseMountInfo(text.str());
}

// The FUSE mounts at exactly `path`, bottom first.
std::vector<MountEntry> fuseMountsAt(const fs::path& path) {
    std::vector<MountEntry> found;
    // The temporary vector lives until the loop ends, so matching entries can be moved out of it.
    for (auto& mount : currentMounts()) {
        // The dot matters: "fuse" and "fuse.quillmere" match, while "fuseblk", the type of FUSE
        // file systems on block devices, does not.
        if (mount.mountPoint == path && (mount.type == "fuse" || mount.type.starts_with("fuse."))) {
            found.push_back(std::move(mount));
        }
    }
    return found;
}

// Aborts the kernel connection of every FUSE mount at exactly `path`: every request waiting on it fails
// at once and later ones fail too, so no thread stays blocked on the mount (a process whose own FUSE
// threads cannot answer would otherwise hang unkillably). False when no connection could be aborted.
bool abortFuseConnectionsAt(const fs::path& path) {
    // The kernel shows one directory per FUSE connection here, each with an `abort` file, but only
    // while the fusectl file system is mounted on it.
    const fs::path connections = "/sys/fs/fuse/connections";
    const auto mounts = fuseMountsAt(path);
    // The connections are found through the mount table, so a mount that was already detached
    // cannot be aborted any more.
    if (mounts.empty()) return false;
    bool fusectl = false;
    for (const auto& mount : currentMounts()) fusectl = fusectl || (mount.type == "fusectl" && mount.mountPoint == connections);
    // Only root may mount fusectl. For another user it has to be there already; otherwise the
    // opens below fail and the function returns false.
    if (!fusectl && ::geteuid() == 0) {
        fusectl = ::mount("fusectl", connections.c_str(), "fusectl", 0, nullptr) == 0;
    }
    bool aborted = false;
    for (const auto& mount : mounts) {
        // The connection is named by the kernel's number of the mount's device.
        const unsigned device = (mount.major << 20) | mount.minor;
        // For a mount listed as 0:61 the number is (0 << 20) | 61 = 61, so the file opened is
        // /sys/fs/fuse/connections/61/abort.
        const int fd = ::open((connections / std::to_string(device) / "abort").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // The write stands left of the `||` so that it still happens for the second and later
        // mounts after one was aborted; the other way round the short circuit would skip them.
        aborted = ::write(fd, "1", 1) == 1 || aborted;
        ::close(fd);
    }
    return aborted;
}

// Lazily unmounts the FUSE mounts at exactly `path` (left by a host that died or never ended).
void detachFuseMountsAt(const fs::path& path) {
    // The number of mounts is taken once and one is detached per round, because several can be
    // stacked on the same path. Counting down from it also ends the loop when an unmount fails,
    // where "until none is left" would spin for ever.
    for (std::size_t i = fuseMountsAt(path).size(); i > 0; --i) {
        // Root can detach the mount directly. Other users may not call umount2() and go through
        // the fusermount3 helper, whose -z asks for the same lazy unmount.
        if (::geteuid() == 0) {
            (void)::umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
            continue;
        }
        pid_t pid;
        // A named string, because the argument array points into it and needs writable characters
        // that live until the child has been started.
        std::string target = path.string();
        char* argv[] = {const_cast<char*>("fusermount3"), const_cast<char*>("-u"), const_cast<char*>("-z"),
                        target.data(), nullptr};
        // posix_spawnp() returns the error instead of setting errno, and `pid` holds a child only
        // when it returned 0. Waiting for the child makes the unmount finish before the next round
        // and leaves no zombie.
        if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
    }
}

// Watches one test: when it runs past its limit, the connection of the test's own mount is aborted,
// so that a test stuck on the mount fails instead of hanging the run.
class MountWatchdog {
public:
    // The thread starts inside the initializer list. That works because mountPoint_ and fired_ are
    // declared before thread_ and so exist when watch() first reads them.
    MountWatchdog(fs::path mountPoint, std::chrono::milliseconds limit)
        : mountPoint_(std::move(mountPoint)), thread_([this, limit](std::stop_token stop) { watch(stop, limit); }) {}

    // Stays true once the limit has passed, even when no connection could be aborted. TearDown()
    // turns it into a test failure, so an aborted test cannot pass by accident.
    bool fired() const { return fired_; }

private:
    void watch(std::stop_token stop, std::chrono::milliseconds limit) {
        // Mutex and condition are local because nobody notifies them: the wait ends through the
        // stop token or the time limit.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is always false, so a spurious wakeup goes back to waiting and wait_for()
        // returns false in either case. The stop token is what tells a test that ended in time
        // from one that ran past its limit.
        if (wake.wait_for(lock, stop, limit, [] { return false; }) || stop.stop_requested()) return;
        // Set before the abort: the abort wakes the threads stuck on the mount, and one of them
        // may lead the test to ask fired() right away.
        fired_ = true;
        std::fprintf(stderr, "watchdog: the test ran past %lld ms; aborting the FUSE connection of %s\n",
                     static_cast<long long>(limit.count()), mountPoint_.c_str());
        if (!abortFuseConnectionsAt(mountPoint_)) std::fprintf(stderr, "watchdog: no connection could be aborted\n");
    }

    fs::path mountPoint_;
    // Atomic, because the watchdog thread writes it while the test thread reads it.
    std::atomic<bool> fired_{false};
    std::jthread thread_;  // last: stopped and joined before the rest goes
};

// The library most tests use:
//   Albums (adds folders)          Library (read only)
//     Trip (renamable): a.jpg b.jpg   x.jpg
//     Home (renamable, empty)
void seedLibrary(ScriptedExtension& ext) {
    // These capabilities decide what the mount allows. Albums takes sub-folders and so shows mode
    // 0700, while Library, made without this set, shows 0500 and refuses mkdir with EPERM.
    const auto adds = item_capabilities::allowsReading | item_capabilities::allowsAddingSubItems;
    const auto album = adds | item_capabilities::allowsRenaming;
    // Files may change their folder but not their name: moving a.jpg to Home works, renaming it to
    // c.jpg in Trip is refused with EPERM.
    const auto movable = item_capabilities::allowsReading | item_capabilities::allowsReparenting;
    ext.put(ScriptedExtension::folder("albums", "root", "Albums", adds));
    ext.put(ScriptedExtension::folder("library", "root", "Library"));
    ext.put(ScriptedExtension::folder("album:trip", "albums", "Trip", album));
    ext.put(ScriptedExtension::folder("album:home", "albums", "Home", album));
    auto a = ScriptedExtension::file("file/trip/a", "album:trip", "a.jpg", 4, movable);
    // The half second tells whether fractions are carried along or cut off cleanly: stat() is
    // expected to show 1700000000 in its seconds, and so is the thumbnail's date.
    a.modified = at(1700000000.5);
    a.created = at(1600000000);
    ext.put(a, "AAAA");
    // No dates at all, so that asking b.jpg for its creation date gives ENODATA.
    ext.put(ScriptedExtension::file("file/trip/b", "album:trip", "b.jpg", 2, movable), "BB");
    // Size -1 stands for unknown, which stat() shows as 0 although the file holds three bytes.
    // With a creation date only, that date is expected as the modification time. The missing
    // `movable` makes moving x.jpg out of Library a refusal.
    auto x = ScriptedExtension::file("file/library/x", "library", "x.jpg", -1);
    x.created = at(1500000000);
    ext.put(x, "XXX");
}

// Far beyond what any host test takes, well within the test runner's own timeout.
constexpr auto kTestLimit = 60s;

// Owns one temporary tree, one scripted extension and at most one running host. A test may run
// several hosts one after another, as long as stopHost() comes before the next start(). The helper
// methods declared here are defined beside the tests that use them.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before anything is created: a skipped test still goes through TearDown(), which
        // finds no host, no watchdog and an empty root_ and returns early.
        const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            GTEST_SKIP() << "FUSE is not available: /dev/fuse cannot be opened (" << std::strerror(errno) << ")";
        }
        ::close(fd);
        // A writable array, because mkdtemp() puts the final name into it.
        char pattern[] = "/tmp/fphost-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern);  // as the kernel lists its mounts
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        // The mount point has to be an existing directory. `CloudStorage/Test` lies in the test's
        // own tree, so no real mount of the user is ever at this path.
        mount_ = root_ / "CloudStorage" / "Test";
        fs::create_directories(mount_);
        fs::create_directories(root_ / "tmp");
        // Shared between the fixture and the host, so a test can go on scripting the extension
        // while the host is using it.
        ext_ = std::make_shared<ScriptedExtension>();
        ext_->setTemporaryDirectory(root_ / "tmp");
        config_.domainIdentifier = "test";
        config_.mountPoint = mount_;
        config_.cacheDirectory = root_ / "data" / "group" / "cache";
        config_.colorActionPrefix = std::string(ScriptedExtension::kColorActionPrefix);
        config_.folderColor = ScriptedExtension::colorOfTagData;
        // Off by default, so that opening a folder causes no image requests; the thumbnail tests
        // switch it on.
        config_.thumbnails = false;
        config_.offlineWindow = 60s;
        // Most tests count the listings their steps cause; listing ahead has tests of its own.
        config_.listingsAhead = 0;
        watchdog_ = std::make_unique<MountWatchdog>(mount_, kTestLimit);
    }

    void TearDown() override {
        // The watchdog is still running here, so a stop that hangs on the mount is freed as well.
        // It is read and retired only after the host has ended.
        stopHost();
        const bool fired = watchdog_ && watchdog_->fired();
        watchdog_.reset();
        if (fired) ADD_FAILURE() << "the test ran past " << kTestLimit.count() << " s; its mount was aborted";
        // Empty when SetUp() skipped the test or failed before it had a directory: nothing was
        // mounted or created then.
        if (root_.empty()) return;
        // Whatever is still mounted there is detached first, so that removing the folder never walks
        // into a mount.
        detachFuseMountsAt(mount_);
        // The tree is removed only when the mount table shows nothing at the mount point any more
        // and no host was left running. Otherwise remove_all() could go through the mount and ask
        // the host to delete what is in it.
        if (!mountStuck_ && fuseMountsAt(mount_).empty()) {
            // The error_code form keeps a file that cannot be removed from throwing out of
            // TearDown().
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
    }

    void seed() { seedLibrary(*ext_); }
    void startWithTripsListingDropped();
    // The word `class` inside the template argument declares FolderReader in the enclosing
    // namespace. Its definition follows further down, before the body of this method, which needs
    // the complete type.
    std::unique_ptr<class FolderReader> readTripWhileItsSecondPageWaits();
    std::future<std::vector<std::string>> redateWhileTripIsListed();

    // Runs the host on runner_ and returns once the mount answers. Call it again only after
    // stopHost(): assigning to a std::thread that is still joinable ends the program. A failed
    // ASSERT in here leaves just this method, not the test that called it.
    void start() {
        host_ = std::make_unique<Host>(config_, ext_);
        // The promise is shared with the thread, so it stays valid when stopHost() has to detach a
        // runner that outlives the fixture.
        auto done = std::make_shared<std::promise<Status>>();
        runDone_ = done->get_future().share();
        runner_ = std::thread([host = host_.get(), done] { done->set_value(host->run()); });
        ASSERT_TRUE(host_->waitUntilServing(10s)) << "the mount did not start";
    }

    // Stops the host; a host that does not end in time has its connection aborted (which also frees
    // every thread waiting on the mount) and is unmounted from outside.
    bool stopHost() {
        // Makes the call repeatable: a test may stop its host itself and TearDown() then finds
        // nothing to do.
        if (!host_) return true;
        host_->stop();
        bool ended = runDone_.wait_for(kDeadline) == std::future_status::ready;
        if (!ended) {
            ADD_FAILURE() << "the host did not end after stop()";
            // A second chance before giving up: with its connection aborted and its mount gone,
            // run() normally returns, so the wait is repeated.
            unmountFromOutside();
            ended = runDone_.wait_for(kDeadline) == std::future_status::ready;
        }
        if (ended) {
            // Joined first and the Host destroyed after, because the thread is inside host->run()
            // until the join returns.
            runner_.join();
            host_.reset();
        } else {
            // The thread still uses the Host, so the thread is let go and the Host left allocated
            // on purpose; destroying it would pull it away under run(). The flag then keeps
            // TearDown() from deleting the tree.
            mountStuck_ = true;
            runner_.detach();
            (void)host_.release();
        }
        return ended;
    }

    // Frees whatever waits on the mount, then detaches it.
    void unmountFromOutside() {
        // The abort has to come first: it looks up the connection in the mount table, where a
        // detached mount is no longer listed.
        abortFuseConnectionsAt(mount_);
        detachFuseMountsAt(mount_);
    }

    // Asks the host to look for changes in the working set and waits until that pass is over. The
    // result tells only that the pass ended, not that it succeeded: with the server unreachable it
    // is expected to be true as well. Tests rely on the mount showing the changes once this
    // returns.
    bool signalAndWait() {
        // Shared with the callback, which may still arrive after the wait has timed out and this
        // call has returned.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        host_->signalEnumerator(std::string(workingSet), [done](Status) { done->set_value(); });
        return future.wait_for(kDeadline) == std::future_status::ready;
    }

    // Empty until SetUp() has made the directory; TearDown() uses that to tell whether there is
    // anything to clean up.
    fs::path root_;
    fs::path mount_;
    HostConfiguration config_;
    std::shared_ptr<ScriptedExtension> ext_;
    std::unique_ptr<Host> host_;
    std::thread runner_;
    std::shared_future<Status> runDone_;
    // Set when a host thread could not be ended and may still use the mount and the files below
    // root_.
    bool mountStuck_ = false;
    std::unique_ptr<MountWatchdog> watchdog_;
};

// ---------------------------------------------------------------------------------------------------

TEST(HostErrnoTest, ErrorsMapToTheirErrno) {
    // The table holds three kinds of rule: codes with an errno of their own, such as noSuchItem as
    // ENOENT; POSIX errors, which keep their number; and the rest, which ends as EIO. An unknown
    // domain falls under the last, so code 7 of "SomeOtherDomain" gives EIO and not errno 7.
    const std::pair<Error, int> cases[] = {
        {fileProviderError(fp_error::notAuthenticated), EACCES},
        {fileProviderError(fp_error::serverUnreachable), ENOTCONN},
        {fileProviderError(fp_error::noSuchItem), ENOENT},
        {fileProviderError(fp_error::providerNotFound), EIO},
        {fileProviderError(fp_error::versionNoLongerAvailable), ESTALE},
        {fileProviderError(fp_error::syncAnchorExpired), EIO},
        {cocoaError(cocoa_error::userCancelled), EINTR},
        {cocoaError(cocoa_error::fileWriteNoPermission), EPERM},
        {cocoaError(cocoa_error::fileWriteInvalidFileName), EINVAL},
        {cocoaError(cocoa_error::fileWriteFileExists), EEXIST},
        {cocoaError(cocoa_error::fileReadUnknown), EIO},
        {cocoaError(cocoa_error::fileReadCorruptFile), EIO},
        {cocoaError(cocoa_error::fileWriteUnknown), EIO},
        {cocoaError(cocoa_error::coderReadCorrupt), EIO},
        {posixError(ENOSPC), ENOSPC},
        {makeError("SomeOtherDomain", 7), EIO},
    };
    for (const auto& [error, expected] : cases) {
        SCOPED_TRACE(error.domain + " " + std::to_string(error.code));
        EXPECT_EQ(errnoForError(error), expected);
    }
}

TEST(HostMountInfoTest, OnlyAFuseMountOfTheUserOnTopAtExactlyThePathIsFound) {
    const fs::path path = "/home/u/CloudStorage/My Photos";
    // The mount table writes a space in a path as the octal escape \040, so the parser has to
    // decode it before the path can match. The `shared:7` field before the lone dash is optional
    // and missing in the other lines, so fields cannot simply be counted from the left.
    const std::string ours = "120 30 0:61 / /home/u/CloudStorage/My\\040Photos rw,nosuid,nodev,noatime shared:7 - "
                             "fuse.quillmere quillmere-test rw,user_id=1000,group_id=1000\n";
    struct Case {
        const char* name;
        std::string text;
        // The minor device number of the mount that should be found, or nullopt when the line must
        // not match. It is 61 for the user's own mount, which tells it from the 60 and 62 of the
        // mounts below and above it.
        std::optional<unsigned> minor;
    };
    const Case cases[] = {
        {"ours", ours, 61},
        {"another user's",
         "120 30 0:61 / /home/u/CloudStorage/My\\040Photos rw - fuse.other src rw,user_id=0,group_id=0\n", std::nullopt},
        {"not FUSE", "120 30 0:61 / /home/u/CloudStorage/My\\040Photos rw - tmpfs tmpfs rw,user_id=1000\n", std::nullopt},
        {"a FUSE block device", "120 30 8:1 / /home/u/CloudStorage/My\\040Photos rw - fuseblk /dev/sda1 rw,user_id=1000\n",
         std::nullopt},
        {"below the path", "120 30 0:61 / /home/u/CloudStorage/My\\040Photos/x rw - fuse.q q rw,user_id=1000\n", std::nullopt},
        {"above the path", "120 30 0:61 / /home/u/CloudStorage rw - fuse.q q rw,user_id=1000\n", std::nullopt},
        {"a longer name", "120 30 0:61 / /home/u/CloudStorage/My\\040Photos2 rw - fuse.q q rw,user_id=1000\n", std::nullopt},
        {"covered by another mount", ours + "121 120 0:62 / /home/u/CloudStorage/My\\040Photos rw - tmpfs t rw\n",
         std::nullopt},
        {"on top of another mount", "119 30 0:60 / /home/u/CloudStorage/My\\040Photos rw - tmpfs t rw\n" + ours, 61},
        {"after a line that is not one", "garbage\n\n" + ours, 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // User 1000 is matched against the user_id in the mount's options, so the same line with
        // user_id=0 gives nothing. In the stacked cases the last mount at the path counts: FUSE
        // over tmpfs is found, tmpfs over FUSE is not.
        const auto found = fuseMountOfUserAt(parseMountInfo(c.text), path, 1000);
        // Fatal, so that the comparison below reads c.minor only when it holds a value.
        ASSERT_EQ(found.has_value(), c.minor.has_value());
        if (found) {
            EXPECT_EQ(found->minor, *c.minor);
        }
    }
}

TEST(HostListingTest, FindsItsItemsByIdentifierAndNameThroughAddsReplacementsAndRemovals) {
    // The number goes into the identifier and the size, and the name is given apart, so a test can
    // offer the same identifier under another name and the other way round.
    auto item = [](int i, const std::string& name) {
        BasicItem basic = ScriptedExtension::file("file/" + std::to_string(i), "folder", name, i);
        return HostItem::from(basic);
    };
    Listing listing;
    const int count = 3000;  // many times the first tables: they grow and are rebuilt on the way
    for (int i = 0; i < count; ++i) ASSERT_TRUE(listing.add(item(i, "n" + std::to_string(i))));
    // Identifier and name both have to be unique. A refused add must leave nothing behind, which
    // the check of the complete order further down would show.
    EXPECT_FALSE(listing.add(item(5, "other")));       // identifier listed
    EXPECT_FALSE(listing.add(item(count, "n7")));       // name listed
    // Every third goes, every fifth of the rest is renamed (in place), one rename clashes.
    for (int i = 0; i < count; i += 3) ASSERT_TRUE(listing.remove("file/" + std::to_string(i)));
    EXPECT_FALSE(listing.remove("file/0"));
    // Picks 5, 10, 20, 25 and so on, numbers that survived the removal of every third. They keep
    // their identifier and get a new name.
    for (int i = 1; i < count; ++i) {
        if (i % 3 != 0 && i % 5 == 0) {
            ASSERT_TRUE(listing.replace(item(i, "renamed" + std::to_string(i))));
        }
    }
    // The refusal matters because entries are also found by name: with two entries called n2, one
    // of them could no longer be reached.
    EXPECT_FALSE(listing.replace(item(1, "n2")));       // another entry holds the name
    EXPECT_FALSE(listing.replace(item(0, "gone")));     // not listed
    // Removed slots are used again and the holes left out when the tables are rebuilt.
    for (int i = count; i < 2 * count; ++i) ASSERT_TRUE(listing.add(item(i, "n" + std::to_string(i))));
    // Rebuilds by the same rules what should be left: of the first 3000 items 1000 are gone, and
    // 3000 new ones follow, which makes 5000. Item 10 is expected as "renamed10" and stands in its
    // old place between n8 and n11.
    std::vector<std::string> expected;
    for (int i = 0; i < 2 * count; ++i) {
        if (i < count && i % 3 == 0) continue;
        expected.push_back((i < count && i % 5 == 0 ? "renamed" : "n") + std::to_string(i));
    }
    ASSERT_EQ(listing.size(), expected.size());
    std::vector<std::string> names;
    for (const auto& it : listing.inOrder()) names.emplace_back(it->name());
    EXPECT_EQ(names, expected);  // listing order, renamed entries in their place
    for (int i = 0; i < 2 * count; ++i) {
        SCOPED_TRACE(i);
        const std::string id = "file/" + std::to_string(i);
        if (i < count && i % 3 == 0) {
            EXPECT_EQ(listing.find(id), nullptr);
            EXPECT_EQ(listing.findName("n" + std::to_string(i)), nullptr);
            continue;
        }
        ItemRef found = listing.find(id);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->identifier(), id);
        // Compares the references, not the texts: the way by name and the way by identifier must
        // lead to the same item.
        EXPECT_EQ(listing.findName(found->name()), found);
        if (i < count && i % 5 == 0) {
            // The name an entry had before its renaming must not find it any more.
            EXPECT_EQ(listing.findName("n" + std::to_string(i)), nullptr);
        }
    }
    // Emptied out to a tenth, the listing closes up its holes: what is left is found, in its order.
    const std::size_t before = listing.footprint();
    std::vector<std::string> left;
    for (int i = 0; i < 2 * count; ++i) {
        if (i < count && i % 3 == 0) continue;
        // Keeps the numbers ending in 1. Of the first 3000 that leaves 200, as 100 of the 300 went
        // with the multiples of three, and of the second 3000 it leaves 300, so 500 of 5000 stay.
        if (i % 10 != 1) {
            ASSERT_TRUE(listing.remove("file/" + std::to_string(i)));
        } else {
            left.push_back((i < count && i % 5 == 0 ? "renamed" : "n") + std::to_string(i));
        }
    }
    // Removal has to give memory back, not just mark slots as free: the host bounds its listings
    // by this figure.
    EXPECT_LT(listing.footprint(), before);
    names.clear();
    for (const auto& it : listing.inOrder()) names.emplace_back(it->name());
    EXPECT_EQ(names, left);
    for (const auto& name : left) {
        ItemRef found = listing.findName(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(listing.find(found->identifier()), found);
    }
    EXPECT_TRUE(listing.add(item(2 * count, "n2")));  // a name that went is free again
}

TEST(HostItemTableTest, KeepsTheNewestItemOfEachIdentifierThroughGrowthRemovalsAndShrinking) {
    auto item = [](int i, const std::string& name) {
        return HostItem::from(ScriptedExtension::file("file/" + std::to_string(i), "folder", name, i));
    };
    ItemTable table;
    const int count = 5000;
    for (int i = 0; i < count; ++i) table.put(item(i, "a"));
    for (int i = 0; i < count; i += 2) table.put(item(i, "b"));  // replaced in place
    for (int i = 0; i < count; i += 3) table.erase("file/" + std::to_string(i));
    table.erase("file/none");
    for (int i = 0; i < count; i += 6) table.put(item(i, "c"));  // back after its removal
    std::size_t expected = 0;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ItemRef found = table.find("file/" + std::to_string(i));
        if (i % 3 == 0 && i % 6 != 0) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ++expected;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->name(), i % 6 == 0 ? "c" : i % 2 == 0 ? "b" : "a");
    }
    EXPECT_EQ(table.size(), expected);
    std::size_t seen = 0;
    table.forEach([&](const ItemRef&) { ++seen; });
    EXPECT_EQ(seen, expected);
    // Emptied out, the table shrinks and still finds what is left.
    for (int i = 1; i < count; ++i) table.erase("file/" + std::to_string(i));
    EXPECT_EQ(table.size(), 1u);
    ASSERT_NE(table.find("file/0"), nullptr);
    EXPECT_EQ(table.find("file/0")->name(), "c");

    // Packed once filled (1,600 values in 2,048 slots rather than the 4,096 it grew to), a table
    // finds the same and grows again on the next insert.
    ItemTable packed;
    for (int i = 0; i < 1600; ++i) packed.put(item(i, "a"));
    const std::size_t grown = packed.memoryBytes();
    packed.fit();
    EXPECT_EQ(packed.memoryBytes(), grown / 2);
    for (int i = 0; i < 1600; ++i) ASSERT_NE(packed.find("file/" + std::to_string(i)), nullptr) << i;
    EXPECT_EQ(packed.find("file/1600"), nullptr);
    packed.put(item(1600, "d"));
    EXPECT_EQ(packed.find("file/1600")->name(), "d");
    EXPECT_EQ(packed.size(), 1601u);
    EXPECT_EQ(packed.memoryBytes(), grown);
}

// The kernel tells nodes apart by inode number and generation together. A number may therefore be
// used again once it was forgotten, provided its generation changes.
TEST(HostNodeStoreTest, NumbersTheKernelForgotComeBackWithANewGeneration) {
    NodeStore nodes;
    Node& rootNode = nodes.make(FUSE_ROOT_ID);
    EXPECT_EQ(rootNode.ino, FUSE_ROOT_ID);
    // Only the numbers are kept, by value, because this node is erased further down.
    const fuse_ino_t first = nodes.make().ino;
    const fuse_ino_t second = nodes.make().ino;
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(second, 3u);
    // Held across the erase and the next make(): the node has to be at the same address
    // afterwards, since pointers to it may be in use.
    Node* kept = nodes.find(second);
    nodes.erase(first);
    EXPECT_EQ(nodes.find(first), nullptr);
    // Neither 0, which is no inode number, nor 99, which was not handed out, may lead to a node or
    // outside the table.
    EXPECT_EQ(nodes.find(0), nullptr);
    EXPECT_EQ(nodes.find(99), nullptr);
    Node& again = nodes.make();
    EXPECT_EQ(again.ino, first);
    // The first node with number 2 had generation 1, so the next one gets 2, and with a lookup
    // count of 0 it inherits nothing from the forgotten node.
    EXPECT_EQ(again.generation, 2u);
    EXPECT_EQ(again.nlookup, 0u);
    EXPECT_EQ(nodes.find(second), kept);  // the others stay where they are
    EXPECT_EQ(nodes.size(), 3u);
}

TEST(HostNodeStoreTest, NodesOfAWalkTheKernelForgotLeaveNoMemoryBehindAndNoNoteOfThemFindsAnother) {
    NodeStore nodes;
    nodes.make(FUSE_ROOT_ID);
    const std::size_t empty = nodes.memoryBytes();
    std::vector<fuse_ino_t> walk;
    for (int i = 0; i < 5000; ++i) walk.push_back(nodes.make().ino);
    const NodeMark mark = NodeStore::markOf(*nodes.find(walk[10]));
    ASSERT_EQ(nodes.find(mark), nodes.find(walk[10]));
    // A folder kept in the middle of the walk, the rest forgotten in no particular order.
    const fuse_ino_t kept = walk[2500];
    for (std::size_t i = 0; i < walk.size(); ++i) {
        const std::size_t at = (i * 7919) % walk.size();
        if (walk[at] != kept) nodes.erase(walk[at]);
    }
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_LE(nodes.memoryBytes(), 2 * empty + 1024);
    ASSERT_NE(nodes.find(kept), nullptr);
    EXPECT_EQ(nodes.find(kept)->ino, kept);
    // Numbers come back from the lowest block first (the root's), each one new: the old note finds
    // nothing.
    std::set<fuse_ino_t> reused;
    for (int i = 0; i < 1023; ++i) reused.insert(nodes.make().ino);
    EXPECT_EQ(*reused.begin(), 2u);
    EXPECT_EQ(*reused.rbegin(), 1024u);
    ASSERT_TRUE(reused.count(mark.ino));
    EXPECT_GT(nodes.find(mark.ino)->generation, mark.generation);
    EXPECT_EQ(nodes.find(mark), nullptr);
    std::size_t seen = 0;
    nodes.forEach([&](const Node&) { ++seen; });
    EXPECT_EQ(seen, nodes.size());
}

TEST(HostItemTest, KeepsEveryValueTheHostUses) {
    BasicItem basic = ScriptedExtension::file("file/a", "folder", "a · b.jpg", 1234, item_capabilities::allowsReparenting);
    basic.type = "public.jpeg";
    basic.created = at(1600000000.25);
    basic.modified = at(1700000000.5);
    basic.version = {Bytes{1, 2, 3}, Bytes{4, 5}};
    basic.tags = Bytes{9, 8, 7};
    basic.flags = file_system_flags::userReadable;
    const SharedText parent = SharedText::make("folder");
    ItemRef item = HostItem::from(basic, parent);
    EXPECT_EQ(item->sharedParent(), parent);  // one text for the items of a listing
    EXPECT_EQ(std::string(item->nameData()), "a · b.jpg");
    BasicItem back = item->toBasic();
    EXPECT_EQ(back, basic);
    BasicItem other = basic;
    other.version.metadataVersion = Bytes{4, 6};
    EXPECT_FALSE(*HostItem::from(other) == *item);
    EXPECT_TRUE(HostItem::from(other)->sameContentVersion(*item));
    EXPECT_TRUE(*HostItem::from(basic) == *item);
    // A folder without size, dates or tags.
    BasicItem folder = ScriptedExtension::folder("albums", "root", "Albums");
    folder.version = {Bytes{}, Bytes{1}};
    EXPECT_EQ(HostItem::from(folder)->toBasic(), folder);
    EXPECT_TRUE(HostItem::from(folder)->isFolder());
    // An identifier longer than the short form holds and capabilities beyond its bits come back whole.
    BasicItem odd = basic;
    odd.identifier = "file/" + std::string(70000, 'x');
    odd.itemCapabilities = ItemCapabilities((std::uint64_t{1} << 40) | item_capabilities::allowsReading.rawValue);
    ItemRef oddItem = HostItem::from(odd, parent);
    EXPECT_EQ(oddItem->toBasic(), odd);
    EXPECT_EQ(oddItem->identifier().size(), 70005u);
    EXPECT_FALSE(*oddItem == *item);
    EXPECT_GT(oddItem->footprint(), 70005u);
}

TEST(HostItemTest, ItemsOfOneAssetInSeveralFoldersShareTheirDetailsUntilTheLastGoes) {
    BasicItem inAlbum = ScriptedExtension::file("file/album/1", "album", "IMG_1.jpg", 4096);
    inAlbum.version = {Bytes(32, 1), Bytes(32, 2)};
    BasicItem inLibrary = inAlbum;
    inLibrary.identifier = "file/library/1";
    inLibrary.parent = "library";
    inLibrary.itemCapabilities = item_capabilities::allowsReading;
    BasicItem renamed = inAlbum;
    renamed.name = "IMG_1 (2).jpg";
    // The tables that find them are made once.
    (void)HostItem::from(inAlbum);
    (void)HostItem::from(renamed);
    const std::size_t countBefore = ItemDetails::sharedCount();
    const std::size_t bytesBefore = ItemDetails::sharedBytes();
    {
        ItemRef a = HostItem::from(inAlbum);
        ItemRef b = HostItem::from(inLibrary);
        ItemRef c = HostItem::from(renamed);
        EXPECT_EQ(&a->details(), &b->details());
        EXPECT_NE(&a->details(), &c->details());
        EXPECT_EQ(ItemDetails::sharedCount(), countBefore + 2);
        // Each item keeps what is its own.
        EXPECT_EQ(b->toBasic(), inLibrary);
        EXPECT_EQ(a->toBasic(), inAlbum);
        EXPECT_FALSE(*a == *b);
        a = nullptr;
        EXPECT_EQ(b->name(), "IMG_1.jpg");
        EXPECT_EQ(ItemDetails::sharedCount(), countBefore + 2);
    }
    EXPECT_EQ(ItemDetails::sharedCount(), countBefore);
    EXPECT_EQ(ItemDetails::sharedBytes(), bytesBefore);

    // Threads making and letting go of items of the same few assets at once: no details are freed
    // while an item shows them, none are left behind.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &inAlbum] {
            std::vector<ItemRef> held;
            for (int i = 0; i < 20000; ++i) {
                BasicItem item = inAlbum;
                item.name = "IMG_" + std::to_string((i + t) % 4) + ".jpg";
                held.push_back(HostItem::from(item));
                if (held.size() > 3) held.erase(held.begin() + (i % 3));
                ASSERT_EQ(held.back()->name(), item.name);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ItemDetails::sharedCount(), countBefore);
}

TEST_F(HostTest, ListsFoldersInPagesAndRestartsAfterAnExpiredPage) {
    seed();
    ext_->put(ScriptedExtension::folder("album:big", "albums", "Big", item_capabilities::allowsReading));
    for (int i = 0; i < 250; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.jpg", i);
        ext_->put(ScriptedExtension::file("file/big/" + std::to_string(i), "album:big", name, 1), "x");
    }
    // Names no directory entry can carry are left out.
    ext_->put(ScriptedExtension::file("file/big/slash", "album:big", "a/b.jpg", 1), "x");
    ext_->put(ScriptedExtension::file("file/big/dots", "album:big", "..", 1), "x");
    // Big has 252 items, the 250 files and the two unusable names, so a full listing takes three
    // pages, starting at 0, 100 and 200.
    ext_->setPageSize(100);
    ext_->expirePageOnce("album:big", 200);
    start();

    const auto names = namesIn(mount_ / "Albums" / "Big");
    // Exactly 250: the 200 names read before the page expired must not turn up a second time after
    // the restart.
    ASSERT_EQ(names.size(), 250u);
    EXPECT_EQ(names.front(), "f000.jpg");
    EXPECT_EQ(names.back(), "f249.jpg");
    // Pages 0, 100, 200 (expired), then the whole listing again.
    EXPECT_EQ(ext_->calls("page:album:big"), 6);
    // Starting a host and reading one folder must not make it go through the whole library.
    EXPECT_EQ(ext_->calls("page:working-set"), 0);
}

TEST_F(HostTest, AttributesFollowTheItems) {
    seed();
    start();
    // A size or time of -1 means that the value is not checked, as for the folders, whose size and
    // dates the library does not give.
    struct Case {
        const char* path;
        mode_t mode;
        off_t size;
        time_t mtime;
    };
    const Case cases[] = {
        {"", S_IFDIR | 0500, -1, -1},
        {"Albums", S_IFDIR | 0700, -1, -1},
        {"Library", S_IFDIR | 0500, -1, -1},
        {"Albums/Trip/a.jpg", S_IFREG | 0400, 4, 1700000000},
        {"Library/x.jpg", S_IFREG | 0400, 0, 1500000000},  // size unknown, creation date only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st{};
        ASSERT_EQ(::stat((mount_ / c.path).c_str(), &st), 0) << std::strerror(errno);
        EXPECT_EQ(st.st_mode, c.mode);
        if (c.size >= 0) {
            EXPECT_EQ(st.st_size, c.size);
        }
        if (c.mtime >= 0) {
            EXPECT_EQ(st.st_mtim.tv_sec, c.mtime);
        }
        EXPECT_EQ(st.st_uid, ::getuid());
    }
    // This is 1600000000 seconds written as a UTC date. The value comes from the item's creation
    // date, which stat() has no field for.
    EXPECT_EQ(xattr(mount_ / "Albums/Trip/a.jpg", "user.quillmere.created"), "2020-09-13T12:26:40Z");
    // The mount: noatime, and the kernel checks no permissions of its own for anyone else.
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    std::string options;
    while (std::getline(mounts, line)) {
        // Goes on to the end of the table, so when several mounts lie at the path, the options are
        // those of the last one.
        if (line.find(" " + mount_.string() + " ") != std::string::npos) options = line;
    }
    EXPECT_NE(options.find("noatime"), std::string::npos) << options;
    EXPECT_EQ(options.find("allow_other"), std::string::npos) << options;
    EXPECT_EQ(options.find("default_permissions"), std::string::npos) << options;
    int error = 0;
    // The file exists and only the value is missing, so the answer is ENODATA and not ENOENT.
    EXPECT_FALSE(xattr(mount_ / "Albums/Trip/b.jpg", "user.quillmere.created", &error));
    EXPECT_EQ(error, ENODATA);
    struct stat st{};
    EXPECT_EQ(errnoOf(::stat((mount_ / "Albums/none.jpg").c_str(), &st)), ENOENT);
}

time_t mtimeOf(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

TEST_F(HostTest, FoldersWithoutADateShowTheLibrarysLastChangeAndDatedOnesTheirOwn) {
    seed();
    auto trip = ScriptedExtension::folder("album:trip", "albums", "Trip");
    trip.modified = at(1650000000);
    ext_->put(trip);
    const fs::path revision = root_ / "bridge" / "revision";
    fs::create_directories(revision.parent_path());
    auto writeRevision = [&](const char* text, time_t when) {
        std::ofstream(revision) << text;
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, revision.c_str(), times, 0), 0);
    };
    writeRevision("1", 1690000000);
    config_.revisionFile = revision;
    start();
    for (const char* folder : {"", "Albums", "Library"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(mtimeOf(mount_ / folder), 1690000000);
    }
    EXPECT_EQ(mtimeOf(mount_ / "Albums/Trip"), 1650000000);
    ASSERT_TRUE(signalAndWait());
    EXPECT_EQ(mtimeOf(mount_ / "Albums"), 1690000000) << "a change pass without a change moved the date";

    // A change of the library: the kernel's attributes of those folders are taken back.
    writeRevision("2", 1695000000);
    EXPECT_TRUE(eventually([&] { return mtimeOf(mount_ / "Albums") == 1695000000; }));
    EXPECT_EQ(mtimeOf(mount_), 1695000000);
    EXPECT_EQ(mtimeOf(mount_ / "Albums/Trip"), 1650000000);
}

TEST_F(HostTest, FoldersWithoutADateShowTheTimeOfMountingWhenNoLibraryChangeIsKnown) {
    seed();
    // The precise clock, as the host reads it: time() may lag a tick behind it at a second's turn.
    const auto seconds = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    const time_t before = seconds();
    start();
    const time_t after = seconds();
    const time_t shown = mtimeOf(mount_ / "Albums");
    EXPECT_GE(shown, before);
    EXPECT_LE(shown, after);
    EXPECT_EQ(mtimeOf(mount_), shown);
}

// The server is gone before the host starts, so the mount itself must come up without it. The
// root's attributes are then answered locally, while its names need a listing and fail with
// ENOTCONN.
TEST_F(HostTest, RootAnswersWhileTheServerIsUnreachable) {
    seed();
    ext_->setUnreachable(true);
    start();
    struct stat st{};
    ASSERT_EQ(::stat(mount_.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    int error = 0;
    namesIn(mount_, &error);
    EXPECT_EQ(error, ENOTCONN);
}

TEST_F(HostTest, ReadsThroughThePrivateCacheAndDropsAChangedVersion) {
    seed();
    start();
    const fs::path a = mount_ / "Albums/Trip/a.jpg";
    EXPECT_EQ(readAll(a), "AAAA");
    EXPECT_EQ(readAll(a), "AAAA");
    // One download has to serve both reads.
    EXPECT_EQ(ext_->calls("fetch"), 1);

    struct stat st{};
    ASSERT_EQ(::stat(config_.cacheDirectory.c_str(), &st), 0);
    // The cache holds private files in plain form, so neither the directory nor the files may be
    // open to other users, whatever the umask of the process is.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(config_.cacheDirectory)) {
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ++files;
    }
    // Exactly one file: no temporary one is left beside the finished download.
    EXPECT_EQ(files, 1);

    ext_->setContents("file/trip/a", "CHANGED!");
    ASSERT_TRUE(signalAndWait());
    EXPECT_EQ(readAll(a), "CHANGED!");
    // The second download shows that the bytes came from the extension again, not from a cache
    // that had merely been patched up.
    EXPECT_EQ(ext_->calls("fetch"), 2);
}

// Whether the kernel still holds the first page of the file after a new open (which is where it drops
// the pages of a file opened without keeping its cache); nothing is read.
bool firstPageCachedAfterOpen(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    // Maps the page without touching it. Reading from the mapping would load the page and so make
    // the answer true in any case.
    void* view = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
    unsigned char resident = 0;
    // mincore() reports one byte per page, whose lowest bit says that the page is in memory. The
    // check for MAP_FAILED comes first, so it is not called on a mapping that does not exist.
    const bool cached = view != MAP_FAILED && ::mincore(view, static_cast<std::size_t>(page), &resident) == 0 &&
                        (resident & 1) != 0;
    if (view != MAP_FAILED) ::munmap(view, static_cast<std::size_t>(page));
    ::close(fd);
    return cached;
}

TEST_F(HostTest, TheKernelKeepsAFilesPagesAcrossOpensUntilItsContentVersionChanges) {
    seed();
    start();
    const fs::path a = mount_ / "Albums/Trip/a.jpg";
    ASSERT_EQ(readAll(a), "AAAA");
    // Counters are compared as differences, because the steps before have already caused opens and
    // reads.
    const HostRequestCounts before = host_->requestCounts();
    ASSERT_EQ(readAll(a), "AAAA");
    const HostRequestCounts after = host_->requestCounts();
    EXPECT_EQ(after.open - before.open, 1u);
    // The open has to reach the host, which decides there whether the kernel may keep its pages.
    // With the pages kept, the read is answered by the kernel and the host sees none.
    EXPECT_EQ(after.read - before.read, 0u) << "a second read of an unchanged file reached the host";
    EXPECT_TRUE(firstPageCachedAfterOpen(a)) << "an unchanged file was opened without its cached pages";
    // A change pass that finds the file as it was leaves its pages alone.
    ASSERT_TRUE(signalAndWait());
    EXPECT_TRUE(firstPageCachedAfterOpen(a)) << "a change pass without changes dropped the pages";
    EXPECT_EQ(ext_->calls("fetch"), 1);

    // New bytes of the same size and date: only the content version tells them from the old ones.
    ext_->setContents("file/trip/a", "ZZZZ");
    ASSERT_TRUE(signalAndWait());
    // The check opens the file itself, and that open already brings in the new version. The read
    // that follows needs no further download, so the count ends at 2.
    EXPECT_FALSE(firstPageCachedAfterOpen(a));
    EXPECT_EQ(readAll(a), "ZZZZ");
    EXPECT_EQ(ext_->calls("fetch"), 2);
    EXPECT_TRUE(firstPageCachedAfterOpen(a)) << "the pages of the new version were not kept";
    EXPECT_EQ(readAll(a), "ZZZZ");
}

TEST_F(HostTest, TheCacheKeepsItsBoundLeastRecentlyUsedFirst) {
    seed();
    // Room for either file but not for both: 4 bytes and 2 bytes make 6, one over the bound.
    config_.cacheLimitBytes = 5;
    start();
    EXPECT_EQ(readAll(mount_ / "Albums/Trip/a.jpg"), "AAAA");
    EXPECT_EQ(readAll(mount_ / "Albums/Trip/b.jpg"), "BB");  // 6 bytes: a.jpg goes
    EXPECT_EQ(readAll(mount_ / "Albums/Trip/b.jpg"), "BB");
    // Reading b.jpg twice cost one download, so the file that was just stored is not the one
    // pushed out.
    EXPECT_EQ(ext_->calls("fetch"), 2);
    EXPECT_EQ(readAll(mount_ / "Albums/Trip/a.jpg"), "AAAA");
    EXPECT_EQ(ext_->calls("fetch"), 3);
}

// The descriptors this process has open now.
std::size_t openDescriptors() {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

TEST_F(HostTest, CopyingMoreFilesThanTheOpenFileLimitKeepsNoDescriptorPerCachedFile) {
    // Each test runs in a process of its own: the lowered hard limit ends with it.
    constexpr rlim_t kLimit = 256;
    const struct rlimit low{kLimit, kLimit};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    seed();
    constexpr int kFiles = 2000;
    std::vector<std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        contents.push_back(std::string(512 + i % 1500, char('a' + i % 26)) + std::to_string(i));
        ext_->put(ScriptedExtension::file("file/trip/p" + std::to_string(i), "album:trip", name,
                                          static_cast<std::int64_t>(contents.back().size())),
                  contents.back());
    }
    start();
    ASSERT_EQ(namesIn(mount_ / "Albums/Trip").size(), std::size_t(kFiles + 2));
    const std::size_t before = openDescriptors();
    std::size_t most = before;
    int wrong = 0;
    for (int i = 0; i < kFiles; ++i) {
        int error = 0;
        const auto copied = readAll(mount_ / "Albums/Trip" / ("p" + std::to_string(i) + ".jpg"), &error);
        if (copied != contents[i] && ++wrong <= 5) ADD_FAILURE() << "p" << i << ".jpg: " << std::strerror(error);
        if (i % 50 == 0) most = std::max(most, openDescriptors());
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(most, kLimit);
    EXPECT_LE(openDescriptors(), before + 8) << "descriptors left open by files copied and closed";
    EXPECT_EQ(ext_->calls("fetch"), kFiles);
}

// Reads the file in a child process that has `free` descriptors more than this one (which serves the
// mount): the errno of the read, 0 when the bytes are `expected`, -1 when they differ.
int readInChild(const fs::path& file, const std::string& expected, const std::vector<int>& fillers, std::size_t free) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (std::size_t i = 0; i < free && i < fillers.size(); ++i) ::close(fillers[i]);
        int error = 0;
        const auto got = readAll(file, &error);
        ::_exit(error != 0 ? error : got == expected ? 0 : 255);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST_F(HostTest, AReadThatFindsNoFreeDescriptorFailsAloneAndTheLocationServesOnceDescriptorsAreBack) {
    quillmere::testing::LogCapture log;
    seed();
    start();
    const fs::path a = mount_ / "Albums/Trip/a.jpg";
    const fs::path b = mount_ / "Albums/Trip/b.jpg";
    ASSERT_EQ(readAll(a), "AAAA");  // cached: its open needs only a descriptor
    ASSERT_EQ(namesIn(mount_ / "Albums/Trip").size(), 2u);

    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_max, openDescriptors() + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    const int cachedRead = readInChild(a, "AAAA", fillers, 16);
    const int fetchedRead = readInChild(b, "BB", fillers, 16);
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(cachedRead, EIO);
    EXPECT_EQ(fetchedRead, EIO);
    EXPECT_EQ(log.count("out of open files"), 1u);
    EXPECT_FALSE(log.contains("regist"));
    EXPECT_FALSE(log.contains("-2001"));

    EXPECT_EQ(readAll(a), "AAAA");
    EXPECT_EQ(readAll(b), "BB");
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(namesIn(mount_ / "Albums"), (std::vector<std::string>{"Home", "Trip"}));
}

TEST_F(HostTest, CacheIsSweptAtStart) {
    seed();
    fs::create_directories(config_.cacheDirectory);
    // The unnamed stream is closed at the end of the statement, so the file is complete on disk
    // before the host starts.
    std::ofstream(config_.cacheDirectory / "left-over") << "old";
    start();
    EXPECT_FALSE(fs::exists(config_.cacheDirectory / "left-over"));
}

TEST_F(HostTest, MkdirCreatesAFolderFromATemplateOrRefuses) {
    seed();
    start();
    ASSERT_EQ(errnoOf(::mkdir((mount_ / "Albums/New").c_str(), 0755)), 0);
    const auto created = ext_->creations();
    ASSERT_EQ(created.size(), 1u);
    // The new folder has no identifier from the server yet when the request is made, so the host
    // sends one it made up, and the extension sees it in the template.
    EXPECT_TRUE(isUuidString(created[0].identifier));
    EXPECT_EQ(created[0].parent, "albums");
    EXPECT_EQ(created[0].name, "New");
    EXPECT_EQ(created[0].type, "public.folder");
    struct stat st{};
    ASSERT_EQ(::stat((mount_ / "Albums/New").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // The path through a.jpg fails because a file is no folder. The rest covers the host's own
    // rules: the parent must accept sub-folders, the name must be one the server would keep
    // unchanged, and it must be free.
    const std::pair<const char*, int> refusals[] = {
        {"Library/New", EPERM},         // the folder takes no sub-folders
        {"Albums/Trip/a.jpg/New", ENOTDIR},
        {"Albums/bad:name", EINVAL},    // the server's cleaning would change these names
        {"Albums/trailing.", EINVAL},
        {"Albums/ leading", EINVAL},
        {"Albums/Trip", EEXIST},
    };
    for (const auto& [path, expected] : refusals) {
        SCOPED_TRACE(path);
        EXPECT_EQ(errnoOf(::mkdir((mount_ / path).c_str(), 0755)), expected);
    }
    // Still the one folder from the beginning: no refused call created anything.
    EXPECT_EQ(ext_->creations().size(), 1u);
}

// Calls the kernel directly, so that the flags can be given, RENAME_EXCHANGE among them. Both
// paths are absolute, so AT_FDCWD has no effect on them.
int renameAt2(const fs::path& from, const fs::path& to, unsigned flags) {
    return errnoOf(static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags)));
}

TEST_F(HostTest, RenamesFoldersMovesFilesAndRefusesTheRest) {
    seed();
    start();
    struct Refusal {
        const char* from;
        const char* to;
        unsigned flags;
        int expected;
    };
    // The cases leave the library as it was, so they can run in any order on the same mount. Where
    // two rules apply, the table also fixes which one answers: a.jpg onto b.jpg gives EEXIST, not
    // the EPERM of a file renaming.
    const Refusal refusals[] = {
        {"Albums/Trip/a.jpg", "Albums/Trip/c.jpg", 0, EPERM},   // files are not renamed
        {"Albums/Trip/a.jpg", "Albums/Home/c.jpg", 0, EPERM},   // moved only under their own name
        {"Albums/Trip", "Library/Trip", 0, EPERM},              // folders are not moved
        {"Albums/Trip/a.jpg", "Library/a.jpg", 0, EPERM},       // the folder takes no files
        {"Library/x.jpg", "Albums/Home/x.jpg", 0, EPERM},       // the file may not move
        {"Albums/Trip/a.jpg", "Albums/Trip/b.jpg", 0, EEXIST},
        {"Albums/Trip", "Albums/Home", RENAME_EXCHANGE, EINVAL},
        {"Albums/Trip", "Albums/bad:name", 0, EINVAL},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
        EXPECT_EQ(renameAt2(mount_ / r.from, mount_ / r.to, r.flags), r.expected);
    }
    // The host has to refuse by itself: not one of these calls may reach the extension.
    EXPECT_EQ(ext_->calls("modify"), 0);

    ASSERT_EQ(renameAt2(mount_ / "Albums/Trip", mount_ / "Albums/Journey", 0), 0);
    auto calls = ext_->modifications();
    ASSERT_EQ(calls.size(), 1u);
    // Exactly the changed field is named, so that the extension does not write back values that
    // nobody changed.
    EXPECT_EQ(calls[0].changedFields, item_fields::filename);
    EXPECT_EQ(calls[0].item.name, "Journey");
    EXPECT_EQ(namesIn(mount_ / "Albums"), (std::vector<std::string>{"Home", "Journey"}));

    // Taken before the move, because the move gives the item another version. The request must
    // carry the version the host knew when it was made.
    const auto before = ext_->find("file/trip/a");
    ASSERT_TRUE(before);
    ASSERT_EQ(renameAt2(mount_ / "Albums/Journey/a.jpg", mount_ / "Albums/Home/a.jpg", 0), 0);
    calls = ext_->modifications();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].changedFields, item_fields::parentItemIdentifier);
    EXPECT_EQ(calls[1].item.parent, "album:home");
    EXPECT_EQ(calls[1].baseVersion, before->version);
    EXPECT_EQ(namesIn(mount_ / "Albums/Home"), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(namesIn(mount_ / "Albums/Journey"), std::vector<std::string>{"b.jpg"});
    // The moved file is still readable under its new path, so the contents follow the item and not
    // its place.
    EXPECT_EQ(readAll(mount_ / "Albums/Home/a.jpg"), "AAAA");
}

TEST_F(HostTest, IdleListingsBeyondTheLimitAreDroppedAndListedAgainWhenNeeded) {
    seed();
    // Two items are the size of a single seeded folder, and with an idle time of 0 ms a listing
    // can go as soon as it is not in use.
    config_.listingItemLimit = 2;
    config_.listingIdleBeforeDrop = 0ms;
    start();
    // Root (2 folders), Albums (2), Trip (2): each new listing pushes the idle ones out.
    ASSERT_EQ(namesIn(mount_ / "Albums" / "Trip"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // Kept open across the loss of the listing, to show that an open file does not depend on it.
    const int open = ::open((mount_ / "Albums/Trip/a.jpg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    ASSERT_EQ(namesIn(mount_ / "Library"), std::vector<std::string>{"x.jpg"});  // Trip goes
    EXPECT_EQ(ext_->calls("page:album:trip"), 1);

    // A file the kernel holds open stays readable; the dropped folder is listed again on its next use.
    char buffer[8] = {};
    // Asks for 8 bytes and gets the 4 there are. The rest of the buffer was set to zero, which
    // ends the string compared on the next line.
    EXPECT_EQ(::pread(open, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer), "AAAA");
    struct stat st{};
    EXPECT_EQ(::fstat(open, &st), 0);
    ::close(open);
    EXPECT_EQ(readAll(mount_ / "Albums/Trip/b.jpg"), "BB");
    EXPECT_EQ(ext_->calls("page:album:trip"), 2);

    // A folder in a dropped listing can still be renamed: its folder is listed again first.
    ASSERT_EQ(namesIn(mount_ / "Library"), std::vector<std::string>{"x.jpg"});
    // Counted first, because how often Albums was listed up to here depends on what was dropped on
    // the way.
    const int albumsListed = ext_->calls("page:albums");
    ASSERT_EQ(renameAt2(mount_ / "Albums/Trip", mount_ / "Albums/Journey", 0), 0);
    EXPECT_EQ(ext_->calls("page:albums"), albumsListed + 1);
    EXPECT_EQ(namesIn(mount_ / "Albums"), (std::vector<std::string>{"Home", "Journey"}));
    EXPECT_EQ(namesIn(mount_ / "Albums/Journey"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// With the host started: Trip holds a.jpg, b.jpg and c.jpg, the kernel holds all three (it keeps names
// and attributes until the host tells it otherwise), and Trip's listing was dropped from a cache of
// three items by listing Library.
void HostTest::startWithTripsListingDropped() {
    seed();
    ext_->put(ScriptedExtension::file("file/trip/c", "album:trip", "c.jpg", 1), "C");
    config_.listingItemLimit = 3;
    config_.listingIdleBeforeDrop = 0ms;
    config_.entryTimeout = 3600s;
    start();
    const fs::path trip = mount_ / "Albums/Trip";
    ASSERT_EQ(namesIn(trip), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    struct stat st{};
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) ASSERT_EQ(::stat((trip / name).c_str(), &st), 0);
    ASSERT_EQ(namesIn(mount_ / "Library"), std::vector<std::string>{"x.jpg"});  // Trip's listing goes
    // (once the last lookup in it has finished with it, which may be just after its answer)
    ASSERT_TRUE(eventually([&] { return host_->memoryUse().listedItems <= config_.listingItemLimit; }, 5s));
}

TEST_F(HostTest, ChangesShowInFoldersWhoseListingWasDropped) {
    // An ASSERT that fails in the helper only ends the helper. This wrapper ends the test too,
    // which would make no sense without the prepared state.
    ASSERT_NO_FATAL_FAILURE(startWithTripsListingDropped());
    const fs::path trip = mount_ / "Albums/Trip";
    struct stat st{};
    // What the kernel holds still answers, without listing the folder again.
    ASSERT_EQ(::stat((trip / "b.jpg").c_str(), &st), 0);
    EXPECT_EQ(readAll(trip / "b.jpg"), "BB");
    // Still the one listing from the preparation: the open and the read of b.jpg did not need the
    // folder's names.
    EXPECT_EQ(ext_->calls("page:album:trip"), 1);

    // Changed in the library meanwhile: a renamed, a re-dated and a removed file.
    auto renamed = *ext_->find("file/trip/a");
    renamed.name = "renamed.jpg";
    ext_->put(renamed, "AAAA");
    auto redated = *ext_->find("file/trip/b");
    redated.modified = at(1800000000);
    ext_->put(redated, "BB");
    ext_->remove("file/trip/c");
    ASSERT_TRUE(signalAndWait());

    // The host has no listing of Trip to compare with any more, yet it must withdraw the names
    // that the kernel holds from it.
    EXPECT_EQ(errnoOf(::stat((trip / "a.jpg").c_str(), &st)), ENOENT);
    EXPECT_EQ(errnoOf(::stat((trip / "c.jpg").c_str(), &st)), ENOENT);
    ASSERT_EQ(::stat((trip / "b.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1800000000);
    EXPECT_EQ(namesIn(trip), (std::vector<std::string>{"b.jpg", "renamed.jpg"}));
    int readError = 0;
    // The new name was not known to the kernel before, so it is looked up afresh and has to lead
    // to the same file.
    EXPECT_EQ(readAll(trip / "renamed.jpg", &readError), "AAAA") << std::strerror(readError);
}

TEST_F(HostTest, AListingThatPassesTheByteBoundDropsTheOldestIdleOnes) {
    // Three folders of one, two and forty files beside each other under the root.
    const std::vector<std::pair<std::string, int>> folders = {{"one", 1}, {"two", 2}, {"big", 40}};
    for (const auto& [folder, files] : folders) {
        ext_->put(ScriptedExtension::folder(folder, "root", folder));
        for (int i = 0; i < files; ++i) {
            ext_->put(ScriptedExtension::file(folder + "/" + std::to_string(i), folder, "f" + std::to_string(i) + ".jpg", 1),
                      "x");
        }
    }
    // What each listing takes, built as the host builds it from the same items.
    auto footprintOf = [&](const std::string& folder, const std::vector<std::string>& ids) {
        Listing listing;
        const SharedText parent = SharedText::make(folder);
        for (const auto& id : ids) EXPECT_TRUE(listing.add(HostItem::from(*ext_->find(id), parent)));
        listing.fit();
        return listing.footprint();
    };
    auto filesOf = [](const std::string& folder, int files) {
        std::vector<std::string> ids;
        for (int i = 0; i < files; ++i) ids.push_back(folder + "/" + std::to_string(i));
        return ids;
    };
    // Sorted by name, as the pages are.
    const std::size_t root = footprintOf(std::string(platform::fileprovider::root), {"big", "one", "two"});
    const std::size_t one = footprintOf("one", filesOf("one", 1));
    const std::size_t two = footprintOf("two", filesOf("two", 2));
    std::vector<std::string> bigIds = filesOf("big", 40);
    std::sort(bigIds.begin(), bigIds.end(), [&](const std::string& a, const std::string& b) {
        return ext_->find(a)->name < ext_->find(b)->name;
    });
    const std::size_t big = footprintOf("big", bigIds);
    // All four pass the bound by less than the oldest of them takes.
    config_.listingMemoryLimit = root + one + two + big - one / 2;
    config_.listingIdleBeforeDrop = 0ms;
    start();
    ASSERT_EQ(namesIn(mount_ / "one").size(), 1u);
    ASSERT_EQ(namesIn(mount_ / "two").size(), 2u);
    ASSERT_EQ(namesIn(mount_ / "big").size(), 40u);
    // "one" went; "two" and the root stay, and are not listed again.
    EXPECT_EQ(namesIn(mount_ / "two").size(), 2u);
    EXPECT_EQ(namesIn(mount_).size(), 3u);
    EXPECT_EQ(ext_->calls("page:two"), 1);
    EXPECT_EQ(ext_->calls("page:root"), 1);
    EXPECT_EQ(ext_->calls("page:big"), 1);
    EXPECT_EQ(namesIn(mount_ / "one").size(), 1u);
    EXPECT_EQ(ext_->calls("page:one"), 2);
}

// Twelve folders of 300 files under the root, walked twice as find walks: each folder read, each of
// its files stat'ed and checked. Gives the most the host held after any folder and the pages of the
// first folder listed by the first walk and by both.
struct BudgetWalk {
    std::size_t peakBytes = 0;
    int firstFolderPages = 0;
    int firstFolderPagesBothWalks = 0;
};

constexpr int kBudgetFolders = 12;
constexpr int kBudgetFiles = 300;
// Room for about three of the twelve folders: the tree takes more than three times as much.
constexpr std::size_t kBudgetOfAFewFolders = 224 << 10;

// The tree, and a host that drops listings as soon as they are idle while the kernel keeps names long
// (`budget`: the host's memory budget, when not the default).
void seedBudgetTree(ScriptedExtension& ext, HostConfiguration& config, std::optional<std::size_t> budget = {}) {
    config.listingIdleBeforeDrop = 0ms;
    config.entryTimeout = 3600s;
    if (budget) config.memoryBudget = *budget;
    for (int d = 0; d < kBudgetFolders; ++d) {
        const std::string folder = "d" + std::to_string(10 + d);
        ext.put(ScriptedExtension::folder(folder, "root", folder));
        for (int f = 0; f < kBudgetFiles; ++f) {
            const std::string id = folder + "/" + std::to_string(f);
            ext.put(ScriptedExtension::file(id, folder, "f" + std::to_string(1000 + f) + ".jpg", f % 7 + 1),
                    std::string(f % 7 + 1, 'x'));
        }
    }
}

BudgetWalk walkBudgetTree(const fs::path& mount, const Host& host, const ScriptedExtension& ext) {
    BudgetWalk walk;
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(namesIn(mount).size(), std::size_t(kBudgetFolders));
        for (int d = 0; d < kBudgetFolders; ++d) {
            const fs::path folder = mount / ("d" + std::to_string(10 + d));
            const auto names = namesIn(folder);
            EXPECT_EQ(names.size(), std::size_t(kBudgetFiles)) << folder;
            for (int f = 0; f < kBudgetFiles; ++f) {
                struct stat st{};
                const fs::path file = folder / ("f" + std::to_string(1000 + f) + ".jpg");
                if (::stat(file.c_str(), &st) != 0) {
                    ADD_FAILURE() << file << ": " << std::strerror(errno);
                    return walk;
                }
                EXPECT_EQ(st.st_size, f % 7 + 1) << file;
            }
            walk.peakBytes = std::max(walk.peakBytes, host.memoryUse().bytes);
        }
        if (pass == 0) walk.firstFolderPages = ext.calls("page:d10");
    }
    walk.firstFolderPagesBothWalks = ext.calls("page:d10");
    return walk;
}

TEST_F(HostTest, BelowTheMemoryBudgetASecondWalkListsNothingAgainAndTheKernelKeepsItsInodes) {
    seedBudgetTree(*ext_, config_);
    start();
    const BudgetWalk walk = walkBudgetTree(mount_, *host_, *ext_);
    EXPECT_EQ(walk.firstFolderPagesBothWalks, walk.firstFolderPages);
    EXPECT_GE(host_->memoryUse().inodes, std::size_t(kBudgetFolders * kBudgetFiles));
    // The tree held whole is well beyond the budget of the next test.
    EXPECT_GT(host_->memoryUse().bytes, 3 * kBudgetOfAFewFolders);
}

TEST_F(HostTest, ATreeLargerThanTheMemoryBudgetIsWalkedTwiceWithTheHostWithinItAndEveryNameAnswering) {
    seedBudgetTree(*ext_, config_, kBudgetOfAFewFolders);
    start();
    // A file held open keeps its inode, and stays readable, while its folder is let go of.
    const fs::path held = mount_ / "d10" / "f1003.jpg";
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const BudgetWalk walk = walkBudgetTree(mount_, *host_, *ext_);
    // Past the budget by one folder's listing and inodes at most, made after it was last kept.
    EXPECT_LE(walk.peakBytes, config_.memoryBudget + (config_.memoryBudget >> 1));
    // Let go of and listed again by the second walk.
    EXPECT_GE(walk.firstFolderPagesBothWalks, 2 * walk.firstFolderPages);
    // The kernel forgot what it was told to let go of: far fewer inodes than entries stay.
    EXPECT_TRUE(eventually([&] { return host_->memoryUse().inodes < std::size_t(kBudgetFolders * kBudgetFiles / 2); }))
        << host_->memoryUse().inodes << " inodes";
    char buffer[8] = {};
    EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 4);
    struct stat st{};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 4);
    ::close(fd);
    EXPECT_EQ(readAll(held), "xxxx");
}

TEST_F(HostTest, AFolderLargerThanTheMemoryBudgetIsLetGoOfOnceIdleThoughNothingElseIsListed) {
    // Smaller than the one folder read: it stays while it is listed and read, and goes after.
    seedBudgetTree(*ext_, config_, 32 << 10);
    start();
    const fs::path folder = mount_ / "d10";
    ASSERT_EQ(namesIn(folder).size(), std::size_t(kBudgetFiles));
    struct stat st{};
    for (int f = 0; f < kBudgetFiles; ++f) {
        ASSERT_EQ(::stat((folder / ("f" + std::to_string(1000 + f) + ".jpg")).c_str(), &st), 0);
    }
    EXPECT_GT(host_->memoryUse().bytes, config_.memoryBudget);
    EXPECT_TRUE(eventually(
        [&] {
            const HostMemoryUse use = host_->memoryUse();
            return use.bytes <= config_.memoryBudget && use.inodes < std::size_t(kBudgetFiles / 2);
        },
        kDeadline))
        << host_->memoryUse().bytes << " bytes, " << host_->memoryUse().inodes << " inodes";
    // Every name still answers, listed again.
    EXPECT_EQ(namesIn(folder).size(), std::size_t(kBudgetFiles));
    ASSERT_EQ(::stat((folder / "f1003.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
}

TEST_F(HostTest, ADirectoryReadAfterItsListingWentShowsEveryNameAndTheBudgetLetsGoOfThemInTurn) {
    seedBudgetTree(*ext_, config_, kBudgetOfAFewFolders);
    start();
    const fs::path first = mount_ / "d10";
    DIR* held = ::opendir(first.c_str());
    ASSERT_NE(held, nullptr) << std::strerror(errno);
    // The rest of the tree walked meanwhile: the budget lets go of the first folder's listing.
    for (int d = 1; d < kBudgetFolders; ++d) {
        const fs::path folder = mount_ / ("d" + std::to_string(10 + d));
        ASSERT_EQ(namesIn(folder).size(), std::size_t(kBudgetFiles)) << folder;
    }
    // Read only now, every name is there, and the kernel holds them.
    std::size_t names = 0;
    while (dirent* e = ::readdir(held)) names += e->d_name[0] != '.';
    ::closedir(held);
    EXPECT_EQ(names, std::size_t(kBudgetFiles));
    struct stat st{};
    ASSERT_EQ(::stat((first / "f1000.jpg").c_str(), &st), 0);
    // The next listings past the budget (a name missing from a folder let go of) have the kernel forget
    // them too, in their turn among the folders let go of before: the name is looked up again, long
    // before the folder's attributes and listings expire.
    int next = 0;
    EXPECT_TRUE(eventually(
        [&] {
            struct stat again{};
            const fs::path missing = mount_ / ("d" + std::to_string(11 + next++ % (kBudgetFolders - 1))) / "missing.jpg";
            EXPECT_NE(::stat(missing.c_str(), &again), 0);
            const auto lookups = host_->requestCounts().lookup;
            return ::stat((first / "f1000.jpg").c_str(), &again) == 0 && host_->requestCounts().lookup > lookups;
        },
        kDeadline));
}

TEST_F(HostTest, ListingADroppedFolderAgainRemovesTheNamesItLostAndKeepsTheOthers) {
    seed();
    ext_->put(ScriptedExtension::file("file/trip/c", "album:trip", "c.jpg", 1), "C");
    config_.listingItemLimit = 3;
    config_.listingIdleBeforeDrop = 0ms;
    config_.entryTimeout = 3600s;  // the kernel keeps names until it is told otherwise
    start();
    const fs::path trip = mount_ / "Albums/Trip";
    ASSERT_EQ(namesIn(trip), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    struct stat before{};
    ASSERT_EQ(::stat((trip / "a.jpg").c_str(), &before), 0);
    struct stat st{};
    ASSERT_EQ(::stat((trip / "c.jpg").c_str(), &st), 0);
    ASSERT_EQ(namesIn(mount_ / "Library"), std::vector<std::string>{"x.jpg"});  // Trip's listing goes
    // (once the last lookup in it has finished with it, which may be just after its answer)
    ASSERT_TRUE(eventually([&] { return host_->memoryUse().listedItems <= config_.listingItemLimit; }, 5s));
    // Gone from the library with no change signal: only the next listing of the folder shows it.
    ext_->remove("file/trip/c");
    EXPECT_EQ(namesIn(trip), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(ext_->calls("page:album:trip"), 2);
    EXPECT_TRUE(eventually([&] { return errnoOf(::stat((trip / "c.jpg").c_str(), &st)) == ENOENT; }, 5s));
    ASSERT_EQ(::stat((trip / "a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_EQ(readAll(trip / "a.jpg"), "AAAA");
}

TEST_F(HostTest, ListingADroppedFolderAgainShowsAFileRenamedMeanwhileUnderItsNewName) {
    ASSERT_NO_FATAL_FAILURE(startWithTripsListingDropped());
    const fs::path trip = mount_ / "Albums/Trip";
    struct stat st{};
    // Renamed in the library with no change signal: the next listing of the folder shows it.
    auto renamed = *ext_->find("file/trip/a");
    renamed.name = "z.jpg";
    ext_->put(renamed, "AAAA");
    // The new listing has the known identifier under another name, so the host must treat it as a
    // renaming: z.jpg answers, and a.jpg goes once the kernel has been told.
    EXPECT_EQ(namesIn(trip), (std::vector<std::string>{"b.jpg", "c.jpg", "z.jpg"}));
    EXPECT_EQ(::stat((trip / "z.jpg").c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(readAll(trip / "z.jpg"), "AAAA");
    EXPECT_TRUE(eventually([&] { return errnoOf(::stat((trip / "a.jpg").c_str(), &st)) == ENOENT; }, 5s));
}

// With the host started: Trip, listed a page at a time, is listed again after every listing went
// stale (the host follows changes from a new anchor): its first page (a.jpg as it is now) comes, the
// second waits while a.jpg gets a new date in the library and the change pass applies it. The
// listing's names come later.
std::future<std::vector<std::string>> HostTest::redateWhileTripIsListed() {
    seed();
    // With one item per page, a.jpg comes with page 0 and b.jpg with page 1, so the listing can be
    // stopped between the two.
    ext_->setPageSize(1);
    // Trip is read once listed whole: the kernel would hold the notices of the change for it while
    // a read of it waits for the held page.
    config_.readWhileListed = false;
    start();
    const fs::path trip = mount_ / "Albums/Trip";
    // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
    // value.
    EXPECT_EQ(namesIn(trip), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(namesIn(mount_ / "Library"), std::vector<std::string>{"x.jpg"});
    // Followed by a change pass, this makes the host give up its old position, so that the
    // listings it has are stale and Trip is read from the extension again.
    ext_->expireAnchors();
    EXPECT_TRUE(signalAndWait());
    ext_->holdPageAt("album:trip", 1);
    // The destructor of such a future waits for its task. The caller therefore has to release the
    // held page before it drops the future, or it would wait for the reader for ever.
    std::future<std::vector<std::string>> listed =
        std::async(std::launch::async, [this, trip] { return namesIn(trip); });
    EXPECT_TRUE(ext_->waitForHeld(1, kDeadline));
    auto redated = *ext_->find("file/trip/a");
    // The page on its way still carries 1700000000 for a.jpg, so the two dates tell which of the
    // two answers won.
    redated.modified = at(1800000000);
    ext_->put(redated, "AAAA");
    EXPECT_TRUE(signalAndWait());
    return listed;
}

TEST_F(HostTest, AChangeAppliedWhileAFolderIsListedIsNotUndoneByTheOlderPage) {
    std::future<std::vector<std::string>> listed = redateWhileTripIsListed();
    const fs::path trip = mount_ / "Albums/Trip";
    ext_->releaseHeld();
    EXPECT_EQ(listed.get(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // Taken once the listing is complete, so the comparison below shows whether the stat() caused
    // another one.
    const int pages = ext_->calls("page:album:trip");
    struct stat st{};
    ASSERT_EQ(::stat((trip / "a.jpg").c_str(), &st), 0);
    // Page 0 was older than the change that was applied while page 1 was held. Taking over its
    // a.jpg as it stood would bring the old date back.
    EXPECT_EQ(st.st_mtim.tv_sec, 1800000000);
    // Answered from that listing, not from one taken afterwards.
    EXPECT_EQ(ext_->calls("page:album:trip"), pages);
}

// A change has to be remembered until the last listing that began before it has ended. If it were
// forgotten when any listing ends, here Library's, the old page of Trip would undo it.
TEST_F(HostTest, AChangeAppliedWhileTwoFoldersAreListedIsKeptForTheOneThatEndsLast) {
    std::future<std::vector<std::string>> listed = redateWhileTripIsListed();
    const fs::path trip = mount_ / "Albums/Trip";
    // Another folder's listing begins after the change and ends first.
    ASSERT_EQ(namesIn(mount_ / "Library"), std::vector<std::string>{"x.jpg"});
    ext_->releaseHeld();
    EXPECT_EQ(listed.get(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    struct stat st{};
    ASSERT_EQ(::stat((trip / "a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1800000000);
}

// Reads the folder's names as they come, until its end or an error (kept in `error`).
class FolderReader {
public:
    // Starts reading at once on a thread of its own, so the test can watch the names arrive while
    // the folder's next page is still held.
    explicit FolderReader(fs::path folder)
        : thread_([this, folder] {
              DIR* dir = ::opendir(folder.c_str());
              if (!dir) {
                  error_ = errno;
                  return;
              }
              for (;;) {
                  // readdir() returns null both at the end and on an error, and leaves errno alone
                  // at the end. Clearing it before each call is what makes the two differ.
                  errno = 0;
                  dirent* e = ::readdir(dir);
                  if (!e) {
                      error_ = errno;
                      break;
                  }
                  const std::string name = e->d_name;
                  if (name == "." || name == "..") continue;
                  // Held just for the append and not during readdir(), which may block for long;
                  // names() can be polled meanwhile.
                  std::lock_guard lock(mutex_);
                  names_.push_back(name);
              }
              ::closedir(dir);
          }) {}
    // Joins the reader, so a page it waits for must have been released before the object goes.
    ~FolderReader() { finish(); }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    // The error that ended the reading (0: it reached the end).
    int finish() {
        // The check allows a second call: tests call finish() for the error, and the destructor
        // calls it again.
        if (thread_.joinable()) thread_.join();
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::atomic<int> error_{0};
    // Declared last, so that the mutex, the names and the error exist before the thread starts to
    // use them.
    std::thread thread_;
};

// With the host started: Trip (a.jpg, b.jpg), listed a page at a time, is read while its second page
// is held, and the first page's name has been read.
std::unique_ptr<FolderReader> HostTest::readTripWhileItsSecondPageWaits() {
    seed();
    ext_->setPageSize(1);
    // Set before the host starts, so the second page cannot slip through before it is held.
    ext_->holdPageAt("album:trip", 1);
    start();
    auto reader = std::make_unique<FolderReader>(mount_ / "Albums/Trip");
    EXPECT_TRUE(ext_->waitForHeld(1, kDeadline));
    // Being held does not yet mean that the first name got to the reader, so this waits for it.
    // From here on the tests know that a.jpg was handed out before anything else happens.
    EXPECT_TRUE(eventually([&] { return reader->names() == std::vector<std::string>{"a.jpg"}; }, 5s));
    return reader;
}

TEST_F(HostTest, AFolderOpenedWhileItIsListedIsReadAsItsPagesCome) {
    // The first page is read while the second waits.
    auto reader = readTripWhileItsSecondPageWaits();
    const fs::path trip = mount_ / "Albums/Trip";
    ext_->releaseHeld();
    EXPECT_EQ(reader->finish(), 0);
    EXPECT_EQ(reader->names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    struct stat st{};
    ASSERT_EQ(::stat((trip / "b.jpg").c_str(), &st), 0) << std::strerror(errno);
    // The size comes from the item of the second page, so the listing that was read along is
    // complete for later lookups too.
    EXPECT_EQ(st.st_size, 2);
    // One listing served the read and what came after it, and reading again gives the same.
    EXPECT_EQ(ext_->calls("page:album:trip"), 2);
    EXPECT_EQ(namesIn(trip), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(ext_->calls("page:album:trip"), 2);
}

TEST_F(HostTest, AFolderWhoseListingFailsWhileItIsReadEndsInTheErrorAfterWhatCame) {
    auto reader = readTripWhileItsSecondPageWaits();
    const fs::path trip = mount_ / "Albums/Trip";
    // Set before the release, so the held page is answered with the error and not with b.jpg.
    ext_->setUnreachable(true);
    ext_->releaseHeld();
    // The reader must get an error at this point. A plain end would make the part that came look
    // like the whole folder.
    EXPECT_EQ(reader->finish(), ENOTCONN);
    EXPECT_EQ(reader->names(), std::vector<std::string>{"a.jpg"});
    // Once the server is back, the folder is listed whole again.
    ext_->setUnreachable(false);
    // The limit of five seconds below is far shorter than the offline window of 60 s in the
    // configuration, so the folder has to come back through this signal and not by waiting.
    host_->signalErrorResolved(serverUnreachableError());
    EXPECT_TRUE(eventually([&] { return namesIn(trip) == std::vector<std::string>{"a.jpg", "b.jpg"}; }, 5s));
}

TEST_F(HostTest, ANameReadBeforeItsListingStartedAgainIsTakenBackWhenTheNewListingLacksIt) {
    config_.entryTimeout = 3600s;  // the kernel keeps names until it is told
    auto reader = readTripWhileItsSecondPageWaits();
    const fs::path trip = mount_ / "Albums/Trip";
    // a.jpg goes from the library with no change signal, and the held page expires: the listing
    // starts again and no longer has it.
    ext_->remove("file/trip/a");
    // The held page is the one starting at 1. Once it has expired, the listing begins again at 0,
    // where b.jpg is now the first and only item.
    ext_->expirePageOnce("album:trip", 1);
    ext_->releaseHeld();
    EXPECT_EQ(reader->finish(), 0);
    // The reader still sees both names and no error: a.jpg was already handed out and cannot be
    // taken from a running read. It is withdrawn from the kernel afterwards instead.
    EXPECT_EQ(reader->names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    struct stat st{};
    EXPECT_TRUE(eventually([&] { return errnoOf(::stat((trip / "a.jpg").c_str(), &st)) == ENOENT; }, 5s));
    EXPECT_EQ(namesIn(trip), std::vector<std::string>{"b.jpg"});
}

TEST_F(HostTest, AnItemDeletedSinceADirectorySnapshotDoesNotComeBackThroughIt) {
    seed();
    start();
    const fs::path trip = mount_ / "Albums/Trip";
    // Looks up b.jpg alone, so the host has Trip's listing while the kernel knows nothing of a.jpg
    // yet. The attribute is missing there, hence the false.
    ASSERT_EQ(xattr(trip / "b.jpg", "user.quillmere.created").has_value(), false);  // lists Trip
    // The handle's snapshot is taken now; a.jpg is deleted before the kernel reads it.
    DIR* dir = ::opendir(trip.c_str());
    ASSERT_NE(dir, nullptr);
    ext_->remove("file/trip/a");
    ASSERT_TRUE(signalAndWait());
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.jpg"}));  // as the snapshot was
    // The name handed out from the snapshot answers as a deleted item, not with its old values.
    int error = 0;
    // The kernel got the name from the old snapshot, so this request does arrive at the host,
    // which must check it against the present state.
    EXPECT_EQ(xattr(trip / "a.jpg", "user.quillmere.created", &error), std::nullopt);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(HostTest, AnItemChangedSinceADirectorySnapshotIsListedWithItsNewAttributes) {
    seed();
    start();
    const fs::path trip = mount_ / "Albums/Trip";
    ASSERT_EQ(xattr(trip / "b.jpg", "user.quillmere.created").has_value(), false);  // lists Trip
    // The handle's snapshot is taken now; a.jpg, which the kernel does not hold, grows before the
    // kernel reads the handle and keeps what the entries say.
    DIR* dir = ::opendir(trip.c_str());
    ASSERT_NE(dir, nullptr);
    // Eight bytes in place of four, so the size alone tells the new item from the one in the
    // snapshot.
    ext_->setContents("file/trip/a", "CHANGED!");
    ASSERT_TRUE(signalAndWait());
    // Reads to the end without using the names: what counts is that the kernel takes in the
    // entries with the attributes they carry.
    while (::readdir(dir) != nullptr) {
    }
    ::closedir(dir);
    struct stat st{};
    ASSERT_EQ(::stat((trip / "a.jpg").c_str(), &st), 0) << std::strerror(errno);
    // An answer of 4 would mean that the kernel had stored the attributes as they were when the
    // folder was opened.
    EXPECT_EQ(st.st_size, 8);
}

TEST_F(HostTest, TheContinuationThreadsStartWithTheFirstJob) {
    auto poolThreads = [] {
        int count = 0;
        // Linux lists one directory per thread here, with the thread's name in `comm`, so threads
        // can be counted by prefix without help from the host.
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name.starts_with("fp-host")) ++count;
        }
        return count;
    };
    seed();
    start();
    // Being mounted and serving must cost none of these threads. The folder read below is the
    // first work that needs them.
    EXPECT_EQ(poolThreads(), 0);
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_GT(poolThreads(), 0);
}

TEST_F(HostTest, TheKernelKeepsNamesLongOnlyWhileChangesAreFollowed) {
    struct Case {
        bool anchors;
        std::int64_t seenAfterAChange;  // modification time seen once the short freshness passed
    };
    // Both cases change the file without a signal. With anchors the host trusts that it would hear
    // of changes, so the old date 1700000000 is the expected answer; without them the kernel has
    // to ask again soon and sees 1800000000.
    for (const Case& c : {Case{true, 1700000000}, Case{false, 1800000000}}) {
        SCOPED_TRACE(c.anchors ? "anchored" : "without anchors");
        // Each case gets an extension with nothing counted or changed in it, and since the
        // fixture's one is replaced, its temporary directory has to be set again.
        ext_ = std::make_shared<ScriptedExtension>();
        ext_->setTemporaryDirectory(root_ / "tmp");
        ext_->setAnchors(c.anchors);
        seed();
        start();
        const fs::path a = mount_ / "Albums/Trip/a.jpg";
        struct stat st{};
        ASSERT_EQ(::stat(a.c_str(), &st), 0);
        ASSERT_EQ(st.st_mtim.tv_sec, 1700000000);
        // Changed without a signal: only a fresh look at the folder finds it.
        auto redated = *ext_->find("file/trip/a");
        redated.modified = at(1800000000);
        ext_->put(redated, "AAAA");
        // Half a second beyond the short freshness, so that an entry kept for that time has
        // certainly run out.
        std::this_thread::sleep_for(kUnanchoredFreshness + 500ms);
        ASSERT_EQ(::stat(a.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, c.seenAfterAChange);
        // Needed between the rounds, because start() uses the same mount point and the same thread
        // member again.
        ASSERT_TRUE(stopHost());
    }
}

TEST_F(HostTest, MoveIsRetriedOnceAfterAVersionMismatch) {
    struct Case {
        const char* name;
        std::vector<Error> failures;
        int expected;
        int modifications;
    };
    // Each queued error answers one modification. One mismatch: the first request fails and the
    // retry succeeds, 2 requests. Four mismatches: the host tries twice, the kernel repeats the
    // rename and the host tries twice more, 4 requests. A refusal is final after 1.
    const std::vector<Case> cases = {
        {"one mismatch", {versionNoLongerAvailableError()}, 0, 2},
        // ESTALE makes the kernel repeat the rename once, with the host's retry again.
        {"mismatch after the retry",
         std::vector<Error>(4, versionNoLongerAvailableError()), ESTALE, 4},
        {"refused", {cocoaError(cocoa_error::fileWriteNoPermission)}, EPERM, 1},
    };
    seed();
    start();
    int modifications = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ext_->failModifications(c.failures);
        // A successful case moves the file and a failed one leaves it, so the direction is taken
        // from where it is now: the first case moves a.jpg to Home and the other two start from
        // there.
        const bool inTrip = fs::exists(mount_ / "Albums/Trip/a.jpg");
        const fs::path from = mount_ / (inTrip ? "Albums/Trip/a.jpg" : "Albums/Home/a.jpg");
        const fs::path to = mount_ / (inTrip ? "Albums/Home/a.jpg" : "Albums/Trip/a.jpg");
        EXPECT_EQ(renameAt2(from, to, 0), c.expected);
        // The extension's record goes on over the cases, so the expected totals are 2, 6 and 7.
        modifications += c.modifications;
        EXPECT_EQ(static_cast<int>(ext_->modifications().size()), modifications);
    }
}

TEST_F(HostTest, MoveAfterTheItemChangedOnTheServerSendsTheNewVersion) {
    seed();
    start();
    struct stat st{};
    ASSERT_EQ(::stat((mount_ / "Albums/Trip/a.jpg").c_str(), &st), 0);
    auto changed = *ext_->find("file/trip/a");
    changed.created = at(1650000000);
    ext_->put(changed, "AAAA");  // a new metadata version the host has not seen
    ASSERT_EQ(renameAt2(mount_ / "Albums/Trip/a.jpg", mount_ / "Albums/Home/a.jpg", 0), 0);
    const auto calls = ext_->modifications();
    // Two requests: the first carries the version the host still had and is turned down, the
    // second the one it fetched after that.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].baseVersion, calls[1].baseVersion);
    EXPECT_EQ(ext_->find("file/trip/a")->parent, "album:home");
}

TEST_F(HostTest, EachErrorIsLoggedOncePerChangeOfState) {
    seed();
    auto capture = std::make_shared<CaptureLogSink>();
    // The sink is shared by the whole process, so the previous one is kept and put back at the
    // end.
    auto previous = setLogSink(capture);
    start();
    auto logged = [&] {
        int n = 0;
        // A message counts when the error's code appears in it; adding the bool gives 1 for each
        // such record.
        for (const auto& r : capture->records()) n += r.message.find("513") != std::string::npos;
        return n;
    };
    const fs::path trip = mount_ / "Albums/Trip";
    const auto refused = cocoaError(cocoa_error::fileWriteNoPermission);
    ext_->failModifications({refused, refused});
    EXPECT_EQ(setXattr(trip, "user.xdg.tags", "a"), EPERM);
    // The same error again without a success in between is the same state, so nothing new is
    // logged.
    EXPECT_EQ(setXattr(trip, "user.xdg.tags", "b"), EPERM);
    EXPECT_EQ(logged(), 1);
    // A success ends the error state, which is why the next refusal is logged again and the count
    // becomes 2.
    EXPECT_EQ(setXattr(trip, "user.xdg.tags", "c"), 0);
    ext_->failModifications({refused});
    EXPECT_EQ(setXattr(trip, "user.xdg.tags", "d"), EPERM);
    EXPECT_EQ(logged(), 2);
    setLogSink(previous);
}

TEST_F(HostTest, AChangePassWhileTheServerIsGoneLogsNoError) {
    seed();
    auto capture = std::make_shared<CaptureLogSink>();
    auto previous = setLogSink(capture);
    start();
    ASSERT_EQ(namesIn(mount_ / "Albums/Trip").size(), 2u);
    // The application ended: the pass finds no server, which is the location's offline state.
    ext_->setUnreachable(true);
    // Compared after the pass, to make sure that one was really tried: a pass that never ran would
    // log nothing either.
    const int passes = ext_->calls("changes");
    ASSERT_TRUE(signalAndWait());
    EXPECT_GT(ext_->calls("changes"), passes);
    // Being offline is an ordinary state here, so messages below error level are allowed.
    for (const auto& r : capture->records()) EXPECT_NE(r.level, LogLevel::error) << r.message;
    setLogSink(previous);
}

TEST_F(HostTest, TagsAndColoursAreExtendedAttributes) {
    seed();
    auto trip = *ext_->find("album:trip");
    // A stored tag is its name and a label, separated by a line break. The attribute user.xdg.tags
    // shows the names alone, so "Work\n6" reads as "Work".
    trip.tags = writeStringArrayPropertyList({"Work\n6"});
    ext_->put(trip);
    start();
    const fs::path folder = mount_ / "Albums/Trip";

    EXPECT_EQ(xattr(folder, "user.xdg.tags"), "Work");
    // The blank after the comma is not part of the second name: the attribute reads back as
    // "Work,Home".
    ASSERT_EQ(setXattr(folder, "user.xdg.tags", "Work, Home"), 0);
    auto calls = ext_->modifications();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].changedFields, item_fields::tagData);
    // The existing tag keeps its label.
    EXPECT_EQ(tagsOf(ext_->find("album:trip")->tags), (std::vector<std::string>{"Work\n6", "Home"}));
    EXPECT_EQ(xattr(folder, "user.xdg.tags"), "Work,Home");
    // This attribute hands out the stored property list byte for byte, with the labels that
    // user.xdg.tags leaves out. Writing something that is no property list is refused with EINVAL.
    EXPECT_EQ(xattr(folder, "user.quillmere.tagdata"), toString(*ext_->find("album:trip")->tags));
    EXPECT_EQ(setXattr(folder, "user.quillmere.tagdata", "not a property list"), EINVAL);

    // A colour is not written as a tag by the host but requested as an action, whose name is the
    // configured prefix followed by the colour. Removing the attribute becomes the action ending
    // in "clear".
    ASSERT_EQ(setXattr(folder, "user.quillmere.color", "red"), 0);
    EXPECT_EQ(ext_->actions().back(), "test.folder-color.red");
    EXPECT_EQ(xattr(folder, "user.quillmere.color"), "red");
    ASSERT_EQ(errnoOf(::removexattr(folder.c_str(), "user.quillmere.color")), 0);
    EXPECT_EQ(ext_->actions().back(), "test.folder-color.clear");
    int error = 0;
    EXPECT_FALSE(xattr(folder, "user.quillmere.color", &error));
    EXPECT_EQ(error, ENODATA);
    EXPECT_EQ(setXattr(folder, "user.quillmere.color", "Red!"), EINVAL);

    // Taken before the refused calls, so the comparison at the end shows that none of them got
    // through to the extension.
    const int modificationsBefore = ext_->calls("modify");
    const int actionsBefore = ext_->calls("action");
    EXPECT_EQ(setXattr(folder, "user.xdg.tags", std::string(9000, 'a')), E2BIG);
    // Writing an unknown attribute is not supported, while reading one in the `user.` space
    // answers that there is no such value. Names under `security.` are turned down both ways.
    EXPECT_EQ(setXattr(folder, "user.other", "x"), ENOTSUP);
    EXPECT_EQ(setXattr(folder, "security.other", "x"), ENOTSUP);
    EXPECT_FALSE(xattr(folder, "security.selinux", &error));
    EXPECT_EQ(error, ENOTSUP);
    EXPECT_FALSE(xattr(folder, "user.other", &error));
    EXPECT_EQ(error, ENODATA);
    EXPECT_EQ(ext_->calls("modify"), modificationsBefore);
    EXPECT_EQ(ext_->calls("action"), actionsBefore);
}

TEST_F(HostTest, WritesAndDeletesAreRefusedLocally) {
    seed();
    start();
    const fs::path a = mount_ / "Albums/Trip/a.jpg";
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"open for writing", [&] {
             int fd = ::open(a.c_str(), O_WRONLY);
             // Read before the close(), so that the error is that of the open.
             const int error = errnoOf(fd);
             if (fd >= 0) ::close(fd);
             return error;
         }},
        {"create", [&] {
             int fd = ::open((mount_ / "Albums/Trip/n.jpg").c_str(), O_CREAT | O_WRONLY, 0644);
             const int error = errnoOf(fd);
             if (fd >= 0) ::close(fd);
             return error;
         }},
        {"unlink", [&] { return errnoOf(::unlink(a.c_str())); }},
        {"rmdir", [&] { return errnoOf(::rmdir((mount_ / "Albums/Home").c_str())); }},
        {"chmod", [&] { return errnoOf(::chmod(a.c_str(), 0644)); }},
        {"chown", [&] { return errnoOf(::chown(a.c_str(), ::getuid(), ::getgid())); }},
        {"truncate", [&] { return errnoOf(::truncate(a.c_str(), 0)); }},
        {"symlink", [&] { return errnoOf(::symlink("a.jpg", (mount_ / "Albums/Trip/l").c_str())); }},
    };
    // Matched to the cases by position, so a case added or moved above needs the same change here.
    // Opening for writing is refused with EACCES and the others with EPERM.
    const int expected[] = {EACCES, EPERM, EPERM, EPERM, EPERM, EPERM, EPERM, EPERM};
    int i = 0;
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), expected[i++]);
    }
    // The sum is zero only when each count is, so no refused operation was passed on.
    EXPECT_EQ(ext_->calls("modify") + ext_->calls("create") + ext_->calls("delete"), 0);
    EXPECT_EQ(readAll(a), "AAAA");
}

TEST_F(HostTest, ChangeSignalMovesARenamedItemBetweenListings) {
    seed();
    start();
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // Lists Home as well, so that both listings are in the cache when the file moves from one to
    // the other.
    EXPECT_TRUE(namesIn(mount_ / "Albums/Home").empty());
    struct stat st{};
    ASSERT_EQ(::stat((mount_ / "Albums/Trip/a.jpg").c_str(), &st), 0);

    auto moved = *ext_->find("file/trip/a");
    moved.parent = "album:home";
    moved.name = "renamed.jpg";
    ext_->put(moved, "AAAA");
    ASSERT_TRUE(signalAndWait());

    EXPECT_EQ(namesIn(mount_ / "Albums/Trip"), std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(namesIn(mount_ / "Albums/Home"), std::vector<std::string>{"renamed.jpg"});
    // The kernel looked this name up before, so its entry must be withdrawn and not just the
    // host's listing changed.
    EXPECT_EQ(errnoOf(::stat((mount_ / "Albums/Trip/a.jpg").c_str(), &st)), ENOENT);
    EXPECT_EQ(errnoOf(::stat((mount_ / "Albums/Home/renamed.jpg").c_str(), &st)), 0);
    EXPECT_EQ(ext_->calls("page:album:trip"), 1);  // moved in the cache, not listed again
}

TEST_F(HostTest, RevisionFileChangeStartsAChangePass) {
    seed();
    const fs::path revision = root_ / "bridge" / "revision";
    fs::create_directories(revision.parent_path());
    // The file exists with a first value before the host starts, so what the host sees later is a
    // change and not the file's first appearance.
    std::ofstream(revision) << "1";
    config_.revisionFile = revision;
    start();
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    ext_->put(ScriptedExtension::file("file/trip/c", "album:trip", "c.jpg", 1), "C");
    // Nothing else tells the host about c.jpg: the test sends no signal, so the third name can
    // only appear through the pass this write starts.
    std::ofstream(revision) << "2";
    EXPECT_TRUE(eventually([&] { return namesIn(mount_ / "Albums/Trip").size() == 3; }));
}

TEST_F(HostTest, ExpiredAnchorMarksEveryListingStale) {
    seed();
    start();
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip").size(), 2u);
    ext_->put(ScriptedExtension::file("file/trip/c", "album:trip", "c.jpg", 1), "C");
    // The host can no longer ask what changed since its last pass, so it cannot patch its listings
    // and has to mark them stale.
    ext_->expireAnchors();
    ASSERT_TRUE(signalAndWait());
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    // One listing before the anchor expired and one after; the folder was not listed until
    // somebody read it.
    EXPECT_EQ(ext_->calls("page:album:trip"), 2);
}

TEST_F(HostTest, AnswersEnotconnWhileOfflineAndKeepsCachesReadable) {
    seed();
    start();
    const fs::path a = mount_ / "Albums/Trip/a.jpg";
    EXPECT_EQ(readAll(a), "AAAA");
    ext_->setUnreachable(true);
    struct stat st{};
    // Library was not listed before, so this request is the one that finds the server gone.
    EXPECT_EQ(errnoOf(::stat((mount_ / "Library/x.jpg").c_str(), &st)), ENOTCONN);
    const int pages = ext_->calls("page");
    EXPECT_EQ(errnoOf(::stat((mount_ / "Library/x.jpg").c_str(), &st)), ENOTCONN);
    EXPECT_EQ(ext_->calls("page"), pages) << "an uncached folder was asked for again while offline";
    // Trip's listing and the contents of a.jpg were there before the server went, and they go on
    // being used without a new request.
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(readAll(a), "AAAA");
    EXPECT_EQ(ext_->calls("fetch"), 1);
}

// How long the scripted server takes to answer "unreachable" in the tests below: long enough that a
// second full wait stands out, short enough for the test run.
constexpr auto kUnreachableDelay = 2000ms;
// "At once" for an operation that must not wait for the server again: far below a second full wait.
constexpr auto kPromptly = kUnreachableDelay / 2;

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    // Uses the steady clock, so a correction of the system time cannot disturb the limits below.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_F(HostTest, AnUnreachableServerIsWaitedForOnceEvenWhenAStaleListingAnswers) {
    seed();
    start();
    ASSERT_EQ(namesIn(mount_), (std::vector<std::string>{"Albums", "Library"}));
    ext_->expireAnchors();
    ASSERT_TRUE(signalAndWait());  // the root listing is now stale
    ext_->setUnreachable(true, kUnreachableDelay);

    // The root is listed again (one full wait), its stale listing answers "Library", and the lookup in
    // the uncached Library then fails at once instead of waiting a second time.
    const auto started = std::chrono::steady_clock::now();
    struct stat st{};
    EXPECT_EQ(errnoOf(::stat((mount_ / "Library/x.jpg").c_str(), &st)), ENOTCONN);
    // The bound is 3 s: one full wait of 2 s and a margin of 1 s. Waiting a second time for
    // Library would take 4 s and fail.
    EXPECT_LT(since(started), kUnreachableDelay + kPromptly);
    EXPECT_EQ(ext_->calls("page:root"), 2);
    EXPECT_EQ(ext_->calls("page:library"), 0);

    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(errnoOf(::stat((mount_ / "Albums/Trip").c_str(), &st)), ENOTCONN);
    // Below 1 s, so not even one wait for the server fits in: the offline state found before has
    // to answer.
    EXPECT_LT(since(again), kPromptly);
    EXPECT_EQ(ext_->calls("page:albums"), 0);
    EXPECT_EQ(namesIn(mount_), (std::vector<std::string>{"Albums", "Library"}));  // stale, still readable
}

TEST_F(HostTest, WaitingListingsAreAnsweredWhenOneFindsTheServerUnreachable) {
    seed();
    ext_->put(ScriptedExtension::folder("extra", "root", "Extra"));
    ext_->put(ScriptedExtension::file("file/extra/e", "extra", "e.jpg", 1), "e");
    config_.maxListingRequests = 1;  // one listing asks the server, the others queue behind it
    start();
    ASSERT_EQ(namesIn(mount_).size(), 3u);
    ext_->setUnreachable(true, kUnreachableDelay);
    const int pagesBefore = ext_->calls("page");

    // Four requests need three listings, Albums, Library and Extra. With one request at a time,
    // asking for each in turn would take 6 s, while each answer has to be there within 3 s of the
    // common start.
    const char* paths[] = {"Albums/Trip", "Library/x.jpg", "Library/y.jpg", "Extra/e.jpg"};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<std::pair<int, std::chrono::milliseconds>>> stats;
    for (const char* path : paths) {
        stats.push_back(std::async(std::launch::async, [this, path, started] {
            struct stat st{};
            const int error = errnoOf(::stat((mount_ / path).c_str(), &st));
            return std::pair{error, since(started)};
        }));
    }
    for (std::size_t i = 0; i < stats.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        ASSERT_EQ(stats[i].wait_for(kDeadline), std::future_status::ready);
        const auto [error, elapsed] = stats[i].get();
        EXPECT_EQ(error, ENOTCONN);
        EXPECT_LT(elapsed, kUnreachableDelay + kPromptly);
    }
    // Only the first listing reached the server; the queued ones were answered with it.
    EXPECT_EQ(ext_->calls("page") - pagesBefore, 1);
}

TEST_F(HostTest, WaitingFetchesAreAnsweredWhenOneFindsTheServerUnreachable) {
    seed();
    for (int i = 0; i < 3; ++i) {
        ext_->put(ScriptedExtension::file("file/trip/" + std::to_string(i), "album:trip", "p" + std::to_string(i) + ".jpg", 1),
                  std::to_string(i));
    }
    // Two slots: the held download of a.jpg takes one and b.jpg the other, so whatever comes after
    // them has to queue.
    config_.maxContentFetches = 2;
    start();
    // Also lists the folder while the server still answers, so the reads below wait for contents
    // only.
    ASSERT_EQ(namesIn(mount_ / "Albums/Trip").size(), 5u);

    // A fetch the server accepted before it became unreachable goes on.
    ext_->holdFetches(true);
    auto accepted = std::async(std::launch::async, [this] { return readAll(mount_ / "Albums/Trip/a.jpg"); });
    ASSERT_TRUE(ext_->waitForHeld(1, kDeadline));
    ext_->setUnreachable(true, kUnreachableDelay);
    const int fetchesBefore = ext_->calls("fetch");

    // b.jpg takes the second slot and waits for the server; two readers share it. p0 and p1 queue,
    // and a download of p2 queues as well.
    const char* files[] = {"b.jpg", "b.jpg", "p0.jpg", "p1.jpg"};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<std::pair<int, std::chrono::milliseconds>>> reads;
    for (const char* file : files) {
        reads.push_back(std::async(std::launch::async, [this, file, started] {
            int error = 0;
            (void)readAll(mount_ / "Albums/Trip" / file, &error);
            return std::pair{error, since(started)};
        }));
    }
    auto downloaded = std::make_shared<std::promise<std::pair<Status, std::chrono::milliseconds>>>();
    auto download = downloaded->get_future();
    // The callback may come on another thread after a failed check has ended the test, so it
    // shares the promise and does not refer to this frame.
    host_->requestDownload("file/trip/2", [downloaded, started](Status status) {
        downloaded->set_value({status, since(started)});
    });
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(files[i]);
        ASSERT_EQ(reads[i].wait_for(kDeadline), std::future_status::ready);
        const auto [error, elapsed] = reads[i].get();
        EXPECT_EQ(error, ENOTCONN);
        EXPECT_LT(elapsed, kUnreachableDelay + kPromptly);
    }
    ASSERT_EQ(download.wait_for(kDeadline), std::future_status::ready);
    const auto [status, elapsed] = download.get();
    ASSERT_FALSE(status);
    // A download asked for through the host gets the original error, while the readers see it as
    // ENOTCONN.
    EXPECT_TRUE(status.error().is(kFileProviderErrorDomain, fp_error::serverUnreachable));
    EXPECT_LT(elapsed, kUnreachableDelay + kPromptly);
    // Only b.jpg was asked for. Its two readers shared that request, and the queued files were
    // answered without one of their own.
    EXPECT_EQ(ext_->calls("fetch") - fetchesBefore, 1);

    ext_->releaseHeld();
    ASSERT_EQ(accepted.wait_for(kDeadline), std::future_status::ready);
    // Finding the server unreachable must not end a transfer that was already accepted.
    EXPECT_EQ(accepted.get(), "AAAA");
}

TEST_F(HostTest, AnInterruptCancelsTheFetch) {
    seed();
    start();
    struct stat st{};
    // Looks the file up first, so the open below waits for the contents alone and not for a
    // listing.
    ASSERT_EQ(::stat((mount_ / "Albums/Trip/a.jpg").c_str(), &st), 0);
    struct sigaction action{};
    action.sa_handler = noOpHandler;  // no SA_RESTART: the interrupted call returns
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    ext_->holdFetches(true);
    std::promise<int> opened;
    auto result = opened.get_future();
    std::jthread reader([&] {
        int fd = ::open((mount_ / "Albums/Trip/a.jpg").c_str(), O_RDONLY);
        opened.set_value(errnoOf(fd));
        if (fd >= 0) ::close(fd);
    });
    ASSERT_TRUE(ext_->waitForHeld(1, kDeadline));
    // The signal is sent again and again, because one that arrives before the thread has blocked
    // in open() is used up without effect. The thread is not joined until later, so its handle
    // stays valid even when it has ended.
    EXPECT_TRUE(eventually([&] {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        return result.wait_for(50ms) == std::future_status::ready;
    }));
    reader.join();
    EXPECT_EQ(result.get(), EINTR);
    // Polled, because the reader may get its EINTR before the cancellation reaches the extension.
    EXPECT_TRUE(eventually([&] { return ext_->cancellations() >= 1; }));
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(HostTest, WaitersShareOneFetchAndAnInterruptLeavesItToTheOthers) {
    seed();
    start();
    const fs::path a = mount_ / "Albums/Trip/a.jpg";
    struct stat st{};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    struct sigaction action{};
    action.sa_handler = noOpHandler;  // no SA_RESTART: the interrupted call returns
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    ext_->holdFetches(true);
    std::promise<int> opened;
    auto result = opened.get_future();
    std::jthread reader([&] {
        int fd = ::open(a.c_str(), O_RDONLY);
        opened.set_value(errnoOf(fd));
        if (fd >= 0) ::close(fd);
    });
    ASSERT_TRUE(ext_->waitForHeld(1, kDeadline));
    // Two downloads join the fetch the reader started (they are attached before requestDownload returns).
    std::vector<std::shared_ptr<std::promise<Status>>> downloads;
    // With these two the download has three parties waiting for it: the reader and two callers of
    // requestDownload().
    for (int i = 0; i < 2; ++i) {
        auto done = std::make_shared<std::promise<Status>>();
        host_->requestDownload("file/trip/a", [done](Status status) { done->set_value(status); });
        downloads.push_back(done);
    }
    EXPECT_TRUE(eventually([&] {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        return result.wait_for(50ms) == std::future_status::ready;
    }));
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result.get(), EINTR);
    // The first two waits must survive the loss of the third: a shared download may be cancelled
    // only when nobody is waiting for it any more.
    EXPECT_EQ(ext_->cancellations(), 0) << "the interrupted reader cancelled a fetch that others wait for";

    ext_->releaseHeld();
    for (auto& done : downloads) {
        auto future = done->get_future();
        ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
        EXPECT_TRUE(future.get());
    }
    EXPECT_EQ(readAll(a), "AAAA");
    // One request served the interrupted reader, both downloads and the read afterwards.
    EXPECT_EQ(ext_->calls("fetch"), 1);
}

TEST_F(HostTest, UnmountWhileAFetchIsInFlight) {
    seed();
    start();
    struct stat st{};
    ASSERT_EQ(::stat((mount_ / "Albums/Trip/a.jpg").c_str(), &st), 0);
    ext_->holdFetches(true);
    std::promise<int> opened;
    auto result = opened.get_future();
    std::jthread reader([&] {
        int fd = ::open((mount_ / "Albums/Trip/a.jpg").c_str(), O_RDONLY);
        opened.set_value(errnoOf(fd));
        if (fd >= 0) ::close(fd);
    });
    ASSERT_TRUE(ext_->waitForHeld(1, kDeadline));
    // Stopped while the download is still held: the host must not wait for it to complete, or this
    // would never return in time.
    ASSERT_TRUE(stopHost());
    ASSERT_EQ(result.wait_for(kDeadline), std::future_status::ready);
    reader.join();
    // The blocked open has to be answered and not left hanging when the mount goes.
    EXPECT_EQ(result.get(), ENOTCONN);
    EXPECT_TRUE(eventually([&] { return ext_->cancellations() >= 1; }));
    ext_->releaseHeld();  // a completion after the end sends nothing
}

TEST_F(HostTest, KeepsAtMostFourListingsInFlight) {
    seed();
    for (int i = 0; i < 6; ++i) {
        const std::string id = "album:" + std::to_string(i);
        ext_->put(ScriptedExtension::folder(id, "albums", "A" + std::to_string(i)));
        ext_->put(ScriptedExtension::file("file/" + std::to_string(i), id, "f.jpg", 1), "f");
    }
    start();
    // Trip, Home and the six new folders. With Albums listed here, each of the requests below
    // needs just the listing of its own folder.
    ASSERT_EQ(namesIn(mount_ / "Albums").size(), 8u);
    ext_->holdPages(true);
    std::vector<std::future<int>> stats;
    for (int i = 0; i < 6; ++i) {
        stats.push_back(std::async(std::launch::async, [this, i] {
            struct stat st{};
            return errnoOf(::stat((mount_ / "Albums" / ("A" + std::to_string(i)) / "f.jpg").c_str(), &st));
        }));
    }
    // Waits until four listings are held at the same moment, which shows that the limit is
    // reached. The maximum checked at the end shows that it is not passed, although six were asked
    // for.
    ASSERT_TRUE(ext_->waitForHeld(4, kDeadline));
    ext_->releaseHeld();
    for (auto& s : stats) {
        ASSERT_EQ(s.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(s.get(), 0);
    }
    EXPECT_EQ(ext_->maxConcurrentPages(), 4);
}

TEST_F(HostTest, AnOpenedFolderHasTwoLevelsOfFoldersListedAheadInTheSlotsTheKernelLeaves) {
    seed();
    //   Albums/Deep/A0 .. A5, each with f.jpg: three levels below the root.
    ext_->put(ScriptedExtension::folder("deep", "albums", "Deep"));
    for (int i = 0; i < 6; ++i) {
        const std::string id = "album:" + std::to_string(i);
        ext_->put(ScriptedExtension::folder(id, "deep", "A" + std::to_string(i)));
        ext_->put(ScriptedExtension::file("file/" + std::to_string(i), id, "f.jpg", 1), "f");
    }
    config_.listingsAhead = 3;
    start();
    ASSERT_EQ(namesIn(mount_), (std::vector<std::string>{"Albums", "Library"}));
    // The root's folders and theirs are listed ahead; the level below those waits until it is opened.
    ASSERT_TRUE(eventually([&] {
        return ext_->calls("page:albums") == 1 && ext_->calls("page:library") == 1 && ext_->calls("page:deep") == 1 &&
               ext_->calls("page:album:trip") == 1 && ext_->calls("page:album:home") == 1;
    }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ext_->calls("page:album:0"), 0);

    // Opening Deep asks for nothing: its listing is there. Its six child folders are listed ahead,
    // three at once, and a folder the kernel asks for meanwhile takes the slot they leave free.
    ext_->holdPages(true);
    ASSERT_EQ(namesIn(mount_ / "Albums/Deep").size(), 6u);
    EXPECT_EQ(ext_->calls("page:deep"), 1);
    ASSERT_TRUE(ext_->waitForHeld(3, kDeadline));
    auto asked = std::async(std::launch::async, [this] {
        struct stat st{};
        return errnoOf(::stat((mount_ / "Albums/Deep/A5/f.jpg").c_str(), &st));
    });
    ASSERT_TRUE(ext_->waitForHeld(4, kDeadline));
    EXPECT_EQ(ext_->calls("page:album:5"), 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ext_->maxConcurrentPages(), 4);
    ext_->holdPages(false);
    ext_->releaseHeld();
    ASSERT_EQ(asked.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(asked.get(), 0);
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < 6; ++i) {
            if (ext_->calls("page:album:" + std::to_string(i)) != 1) return false;
        }
        return true;
    }));
    EXPECT_EQ(ext_->maxConcurrentPages(), 4);
    // Each was listed once: what the walk finds is what was listed ahead.
    const int pages = ext_->calls("page");
    EXPECT_EQ(namesIn(mount_ / "Albums/Deep/A0"), (std::vector<std::string>{"f.jpg"}));
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(ext_->calls("page"), pages);
}

TEST_F(HostTest, AListingMadeAheadWaitsWhileTheKernelWaitsForAnother) {
    seed();
    //   Slow: the kernel waits for its listing, held at its first page.
    //   Albums/Deep/Big: five pages, listed ahead once Deep is opened.
    ext_->put(ScriptedExtension::folder("slow", "root", "Slow"));
    ext_->put(ScriptedExtension::file("file/slow", "slow", "s.jpg", 1), "s");
    ext_->put(ScriptedExtension::folder("deep", "albums", "Deep"));
    ext_->put(ScriptedExtension::folder("big", "deep", "Big"));
    for (int i = 0; i < 5; ++i) ext_->put(ScriptedExtension::file("file/big" + std::to_string(i), "big", "b" + std::to_string(i) + ".jpg", 1), "b");
    ext_->setPageSize(1);
    ext_->holdPageAt("slow", 0);
    config_.listingsAhead = 3;
    start();
    ASSERT_EQ(namesIn(mount_).size(), 3u);
    auto slow = std::async(std::launch::async, [this] { return namesIn(mount_ / "Slow"); });
    ASSERT_TRUE(ext_->waitForHeld(1, kDeadline));
    std::this_thread::sleep_for(100ms);

    // Big's listing is made ahead up to its first page, then waits for Slow's.
    ASSERT_EQ(namesIn(mount_ / "Albums/Deep"), (std::vector<std::string>{"Big"}));
    ASSERT_TRUE(eventually([&] { return ext_->calls("page:big") >= 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ext_->calls("page:big"), 1);

    // Once Slow is listed, Big's goes on.
    ext_->releaseHeld();
    ASSERT_EQ(slow.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(slow.get(), (std::vector<std::string>{"s.jpg"}));
    ASSERT_TRUE(eventually([&] { return ext_->calls("page:big") == 5; }));
    EXPECT_EQ(namesIn(mount_ / "Albums/Deep/Big").size(), 5u);
    EXPECT_EQ(ext_->calls("page:big"), 5);
}

TEST_F(HostTest, AFolderLargerThanTheMemoryBudgetListedAheadStopsAtItUntilTheKernelAsksForIt) {
    seed();
    // Albums/Deep/Big: 400 files in 20 pages, listed ahead once Deep is opened; the budget holds about
    // a third of them (and the other folders of the test are small beside it).
    ext_->put(ScriptedExtension::folder("deep", "albums", "Deep"));
    ext_->put(ScriptedExtension::folder("big", "deep", "Big"));
    for (int i = 0; i < 400; ++i) {
        ext_->put(ScriptedExtension::file("file/big" + std::to_string(i), "big", "b" + std::to_string(i) + ".jpg", 1), "b");
    }
    ext_->setPageSize(20);
    config_.listingsAhead = 3;
    config_.memoryBudget = 32 << 10;
    start();
    ASSERT_EQ(namesIn(mount_ / "Albums/Deep"), (std::vector<std::string>{"Big"}));
    ASSERT_TRUE(eventually([&] { return ext_->calls("page:big") >= 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ext_->calls("page:big"), 20);
    // Opened, it is listed whole.
    EXPECT_EQ(namesIn(mount_ / "Albums/Deep/Big").size(), 400u);
    EXPECT_EQ(ext_->calls("page:big"), 20);
}

TEST_F(HostTest, KeepsAtMostThreeContentFetchesInFlight) {
    seed();
    for (int i = 0; i < 5; ++i) {
        ext_->put(ScriptedExtension::file("file/trip/" + std::to_string(i), "album:trip", "p" + std::to_string(i) + ".jpg", 1),
                  std::to_string(i));
    }
    start();
    // Lists the folder first, so that the five opens below go straight to their downloads.
    ASSERT_EQ(namesIn(mount_ / "Albums/Trip").size(), 7u);
    ext_->holdFetches(true);
    std::vector<std::future<std::optional<std::string>>> reads;
    for (int i = 0; i < 5; ++i) {
        reads.push_back(std::async(std::launch::async, [this, i] {
            return readAll(mount_ / "Albums/Trip" / ("p" + std::to_string(i) + ".jpg"));
        }));
    }
    // Three held at once shows that the limit is used. Five readers with a maximum of 3 at the end
    // show that it holds.
    ASSERT_TRUE(ext_->waitForHeld(3, kDeadline));
    ext_->releaseHeld();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(reads[i].wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(reads[i].get(), std::to_string(i));
    }
    EXPECT_EQ(ext_->maxConcurrentFetches(), 3);
}

// The extension answers every thumbnail request with a small black JPEG.
void answerThumbnailsWithABlackImage(ScriptedExtension& ext) {
    ASSERT_EQ(VIPS_INIT("host-test"), 0);
    VipsImage* image = nullptr;
    // The null pointer ends the list of optional arguments of the vips calls and must not be left
    // out.
    ASSERT_EQ(vips_black(&image, 64, 48, "bands", 3, nullptr), 0);
    void* jpeg = nullptr;
    size_t length = 0;
    ASSERT_EQ(vips_jpegsave_buffer(image, &jpeg, &length, nullptr), 0);
    // The saved JPEG is a buffer of its own, so the image can go before the buffer is used.
    g_object_unref(image);
    // Bytes takes a copy, after which the buffer vips allocated is given back with g_free().
    ext.setThumbnailImage(Bytes(static_cast<std::uint8_t*>(jpeg), static_cast<std::uint8_t*>(jpeg) + length));
    g_free(jpeg);
}

TEST_F(HostTest, AFolderListedAheadHasItsFirstVideosThumbnailsMadeAndItsPhotosOnlyOnceItIsOpened) {
    ASSERT_NO_FATAL_FAILURE(answerThumbnailsWithABlackImage(*ext_));
    seed();
    // One video more than a folder listed ahead gets thumbnails for.
    constexpr int kVideos = 17;
    for (int i = 0; i < kVideos; ++i) {
        auto video = ScriptedExtension::file("file/trip/v" + std::to_string(i), "album:trip",
                                             "v" + std::to_string(i) + ".mp4", 1);
        video.type = "public.mpeg-4";
        ext_->put(video, "V");
    }
    config_.thumbnails = true;
    config_.listingsAhead = 3;
    start();
    ASSERT_EQ(namesIn(mount_ / "Albums").size(), 2u);
    auto videosDone = [&] {
        int done = 0;
        for (int i = 0; i < kVideos; ++i) done += ext_->calls("thumbnail:file/trip/v" + std::to_string(i));
        return done;
    };
    ASSERT_TRUE(eventually([&] { return videosDone() == kVideos - 1; })) << "videos of a folder listed ahead";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(videosDone(), kVideos - 1);
    EXPECT_EQ(ext_->calls("thumbnail:file/trip/a"), 0) << "photos of a folder nobody opened";
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip").size(), std::size_t(kVideos + 2));
    EXPECT_TRUE(eventually([&] { return ext_->calls("thumbnail:file/trip/a") == 1 && videosDone() == kVideos; }));
}

TEST_F(HostTest, WritesMissingThumbnailsIntoTheFreedesktopCache) {
    ASSERT_NO_FATAL_FAILURE(answerThumbnailsWithABlackImage(*ext_));
    seed();
    ext_->put(ScriptedExtension::file("file/trip/c", "album:trip", "c.jpg", 1), "C");
    config_.thumbnails = true;
    auto thumbnail = [&](const char* size, const char* file) {
        // The freedesktop cache names a thumbnail after the MD5 of the file's URI. The URI holds
        // the path on the mount, so thumbnails belong to this mount point.
        return root_ / "cache/thumbnails" / size / (md5HexLower("file://" + (mount_ / "Albums/Trip" / file).string()) + ".png");
    };
    // The cache already has both sizes of b.jpg, and only the small one of c.jpg.
    for (const fs::path& present : {thumbnail("normal", "b.jpg"), thumbnail("large", "b.jpg"), thumbnail("normal", "c.jpg")}) {
        fs::create_directories(present.parent_path());
        // No real image, so any rewriting of the file would show in the final comparison.
        std::ofstream(present) << "kept";
    }
    start();
    EXPECT_EQ(namesIn(mount_ / "Albums/Trip").size(), 3u);

    const std::string uri = "file://" + (mount_ / "Albums/Trip/a.jpg").string();
    const fs::path normal = thumbnail("normal", "a.jpg");
    const fs::path large = thumbnail("large", "a.jpg");
    // Waits for the three files that were missing: both sizes of a.jpg and the large one of c.jpg.
    ASSERT_TRUE(eventually([&] { return fs::exists(normal) && fs::exists(large) && fs::exists(thumbnail("large", "c.jpg")); }));
    const auto png = readAll(large);
    ASSERT_TRUE(png);
    // A PNG file starts with a byte that is no letter, followed by these three.
    EXPECT_EQ(png->substr(1, 3), "PNG");
    // PNG text entries are a key, a zero byte and the value. Other programs compare these two with
    // the file to see whether the thumbnail still fits, so the date has to be in whole seconds.
    EXPECT_NE(png->find(std::string("Thumb::URI") + '\0' + uri), std::string::npos);
    EXPECT_NE(png->find(std::string("Thumb::MTime") + '\0' + "1700000000"), std::string::npos);
    // One batch asked for a.jpg and c.jpg; b.jpg was not asked for and its files stay as they were.
    EXPECT_EQ(ext_->calls("thumbnail:file/trip/a"), 1);
    EXPECT_EQ(ext_->calls("thumbnail:file/trip/c"), 1);
    EXPECT_EQ(ext_->calls("thumbnail:file/trip/b"), 0);
    EXPECT_EQ(readAll(thumbnail("normal", "b.jpg")), "kept");
    EXPECT_EQ(readAll(thumbnail("large", "b.jpg")), "kept");
}

TEST_F(HostTest, ThumbnailsWaitWhileDirectoriesAreRead) {
    ASSERT_NO_FATAL_FAILURE(answerThumbnailsWithABlackImage(*ext_));
    seed();
    config_.thumbnails = true;
    start();
    ASSERT_EQ(namesIn(mount_ / "Albums/Trip").size(), 2u);
    // A walk goes on reading directories: the opened folder's photos wait for it.
    const auto walkEnds = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < walkEnds) {
        ASSERT_EQ(namesIn(mount_ / "Albums").size(), 2u);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(ext_->calls("thumbnail:file/trip/a"), 0);
    EXPECT_TRUE(eventually([&] { return ext_->calls("thumbnail:file/trip/a") == 1; }));
}

// Run in a process of its own by the next test: serves the next test's mount until it is killed.
TEST(HostHelper, DISABLED_ServesUntilKilled) {
    // Set only by the test that starts this process. Without it, for instance when somebody runs
    // the disabled tests by hand, there is no tree to serve.
    const char* rootText = std::getenv("QUILLMERE_HOST_TEST_HELPER_ROOT");
    if (!rootText) GTEST_SKIP() << "helper of HostTest.ANewHostMountsWhereAKilledHostLeftItsDeadMount";
    const fs::path root = rootText;  // HOME and XDG_* came with the environment
    auto ext = std::make_shared<ScriptedExtension>();
    ext->setTemporaryDirectory(root / "tmp");
    seedLibrary(*ext);
    HostConfiguration config;
    config.domainIdentifier = "test";
    // The same mount point as in HostTest::SetUp(), because the dead mount has to lie exactly
    // where the next host will go. The cache directory is a separate one.
    config.mountPoint = root / "CloudStorage" / "Test";
    config.cacheDirectory = root / "data" / "group" / "helper-cache";
    config.thumbnails = false;
    Host host(config, ext);
    // Does not return while the mount is served; the parent ends the process with SIGKILL, so that
    // the host gets no chance to unmount.
    EXPECT_TRUE(host.run());
}

TEST_F(HostTest, ANewHostMountsWhereAKilledHostLeftItsDeadMount) {
    std::string helperRoot = "QUILLMERE_HOST_TEST_HELPER_ROOT=" + root_.string();
    std::vector<char*> env;
    // Copies the pointers of the present environment, in which SetUp() has already set HOME and
    // the XDG directories to the test's tree. The strings and `helperRoot` must live until the
    // child has been started.
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(helperRoot.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>("platform_fileprovider_tests"),
                    const_cast<char*>("--gtest_filter=HostHelper.DISABLED_ServesUntilKilled"),
                    const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    pid_t child = 0;
    // Starts this same test program again, with a filter that selects just the helper.
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    // Ends the child on every way out of the test, a failed ASSERT included; otherwise it would go
    // on serving the mount.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{child};
    ASSERT_TRUE(eventually([&] {
        // The mount table is checked first, so the directory is read only when the helper's mount
        // lies over it.
        return fuseMountsAt(mount_).size() == 1 && namesIn(mount_) == std::vector<std::string>{"Albums", "Library"};
    })) << "the helper's host did not start serving";

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // The child has been waited for, so its number may be given to another process; the guard must
    // not kill that one.
    reaper.pid = 0;
    struct statfs info{};
    // This is how a FUSE mount answers whose process is gone: it still lies there, but nobody
    // serves it.
    ASSERT_EQ(errnoOf(::statfs(mount_.c_str(), &info)), ENOTCONN) << "the killed host left no dead mount";
    ASSERT_EQ(fuseMountsAt(mount_).size(), 1u);

    seed();
    start();
    EXPECT_EQ(namesIn(mount_), (std::vector<std::string>{"Albums", "Library"}));
    EXPECT_EQ(readAll(mount_ / "Albums/Trip/a.jpg"), "AAAA");
    // One mount and not two: the host has to remove the dead one, not lay its own over it.
    EXPECT_EQ(fuseMountsAt(mount_).size(), 1u) << "the dead mount was not detached";
}

TEST_F(HostTest, TheWatchdogAbortsTheMountOfATestThatHangs) {
    seed();
    start();
    struct stat st{};
    ASSERT_EQ(::stat((mount_ / "Albums/Trip/a.jpg").c_str(), &st), 0);
    ext_->holdFetches(true);  // the open below would wait for ever
    auto opened = std::async(std::launch::async, [this] {
        int error = 0;
        (void)readAll(mount_ / "Albums/Trip/a.jpg", &error);
        return error;
    });
    ASSERT_TRUE(ext_->waitForHeld(1, kDeadline));
    {
        // A second watchdog beside the one of the fixture, with 200 ms in place of 60 s. It runs
        // out while the reader is stuck and frees it.
        MountWatchdog watchdog(mount_, 200ms);
        ASSERT_EQ(opened.wait_for(kDeadline), std::future_status::ready);
        EXPECT_TRUE(watchdog.fired());
    }
    // Some error has to come back. Which one depends on how the kernel ends the request, so the
    // number is left open.
    EXPECT_NE(opened.get(), 0);
    EXPECT_TRUE(stopHost());  // the host ends after its connection was aborted
    ext_->releaseHeld();
}

TEST_F(HostTest, TheHostProgramAnswersItsControlSocketAndRecordsItsState) {
    seed();
    Registry registry;
    // The host's state is recorded in the registry entry of its domain, so the entry has to exist
    // before the program starts.
    ASSERT_TRUE(registry.addOrRename("test", "Test"));
    config_.controlSocket = true;
    config_.recordHostState = true;
    auto done = std::make_shared<std::promise<int>>();
    auto ended = done->get_future();
    // Runs the complete host program and not a Host of the fixture: host_ stays empty, so
    // stopHost() in TearDown() does nothing here and the guard below has to do the stopping.
    std::thread program([this, done] { done->set_value(runHost(config_, ext_)); });
    // Never left running: stopped through its socket, else unmounted from outside.
    struct Guard {
        // Declared after `program`, so it runs before that thread's destructor, which would end
        // the whole process if the thread were still joinable. When the program cannot be ended,
        // it is detached and mountStuck_ keeps the tree from being deleted.
        std::function<void()> run;
        ~Guard() { run(); }
    } guard{[&] {
        // Already joined at the normal end of the test, so there is nothing left to stop.
        if (!program.joinable()) return;
        if (ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            (void)ControlClient(controlSocketPath("test")).stop();
            if (ended.wait_for(kDeadline) != std::future_status::ready) unmountFromOutside();
        }
        if (ended.wait_for(kDeadline) == std::future_status::ready) {
            program.join();
        } else {
            mountStuck_ = true;
            program.detach();
        }
    }};
    ControlClient client(controlSocketPath("test"));
    // The program creates its socket some time after its start, so the client asks until it is
    // answered.
    ASSERT_TRUE(eventually([&] { return client.reachable(); }));
    EXPECT_TRUE(eventually([&] {
        auto record = registry.find("test");
        return record && record.value() && record.value()->hostState == HostState::connected;
    }));

    EXPECT_TRUE(client.signal(std::string(workingSet)));
    auto url = client.userVisibleURL("file/trip/a");
    ASSERT_TRUE(url) << url.error().message;
    // The identifier is turned into the path below the mount, although nobody has listed Trip
    // through the mount before.
    EXPECT_EQ(url.value(), mount_ / "Albums/Trip/a.jpg");
    EXPECT_FALSE(client.userVisibleURL("file/none"));
    EXPECT_TRUE(client.download("file/trip/a"));
    // The download stored the file, so the read through the mount that follows must not cause a
    // second one.
    EXPECT_EQ(ext_->calls("fetch"), 1);
    EXPECT_EQ(readAll(mount_ / "Albums/Trip/a.jpg"), "AAAA");
    EXPECT_EQ(ext_->calls("fetch"), 1);

    EXPECT_TRUE(client.stop());
    ASSERT_EQ(ended.wait_for(kDeadline), std::future_status::ready);
    // A stop asked for through the socket is a regular end, so the program's result is 0 and the
    // state it leaves in the registry is `disconnected`.
    EXPECT_EQ(ended.get(), 0);
    program.join();
    auto record = registry.find("test");
    ASSERT_TRUE(record && record.value());
    EXPECT_EQ(record.value()->hostState, HostState::disconnected);
}

}  // namespace
