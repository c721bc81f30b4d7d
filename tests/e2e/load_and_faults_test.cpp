// Both programs under load and under faults, over a real FUSE mount in a private home: eight programs
// crawling and reading at once, the application killed in the middle of a large read and of a move
// between albums, and the host killed and started again.
//
// Every test runs under a watchdog: should a FUSE request hang, the watchdog aborts the mount's
// connection and kills both programs, so that the test fails instead of blocking the whole run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/core/files.hpp"
#include "platform/photos/demo_library.hpp"
#include "platform/photos/library.hpp"
#include "shared/catalog_bridge.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/generated_library.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temporary_home.hpp"


namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kApp = QUILLMERE_APP_PROGRAM;
const fs::path kHost = QUILLMERE_HOST_PROGRAM;


// The whole file through open and read; the errno of the first failure.
struct ReadOutcome {
    int error = 0;
    std::string data;
};
ReadOutcome readThrough(const fs::path& file) {
    ReadOutcome out;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    char buffer[1 << 17];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = errno;
            break;
        }
        if (n == 0) break;
        out.data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The file name in the mount begins with the original's name without its extension.
std::string stemOf(const std::string& name) { return name.substr(0, name.find(" \xC2\xB7 ")); }

// A valid MPEG-4 file of `size` bytes: a generated clip that ends in a "free" box of random bytes.
std::string paddedVideo(const fs::path& work, std::uint64_t size, std::uint32_t seed) {
    const fs::path clip = work / ("clip-" + std::to_string(seed) + ".mp4");
    photos::GeneratedVideo video;
    video.width = 160;
    video.height = 120;
    video.duration = 1.0;
    video.seed = seed;
    if (!photos::writeGeneratedVideo(clip, video)) return {};
    std::string bytes = readAll(clip);
    const std::uint64_t box = size - bytes.size();
    std::string header(16, '\0');
    header[3] = 1;  // a 64-bit size follows the type
    header.replace(4, 4, "free");
    for (int i = 0; i < 8; ++i) header[8 + i] = char((box >> (56 - 8 * i)) & 0xff);
    bytes += header;
    std::mt19937_64 random(seed);
    bytes.reserve(size);
    while (bytes.size() + 8 <= size) {
        const std::uint64_t v = random();
        bytes.append(reinterpret_cast<const char*>(&v), 8);
    }
    while (bytes.size() < size) bytes.push_back(char(random()));
    return bytes;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = fuseUnavailable()) GTEST_SKIP() << *reason;
        home_ = temp_.home();
        env_.unset("QUILLMERE_FILE_PROVIDER_HOST");
        temp_.folder("media");
        mount_ = home_ / "CloudStorage" / "Quillmere Web";
        bridge_ = temp_.dataHome() / "group-containers/group.cz.kelvo.quillmere/CatalogBridge-v1";
        generated_.emplace(temp_);
        library_ = &generated_->library();
        watchdog_ = std::thread([this] { watch(); });
    }

    void TearDown() override {
        {
            std::lock_guard lock(watchMutex_);
            finished_ = true;
        }
        watchWake_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        if (home_.empty()) return;
        stopApplication();
        stopHost();
        if (!eventually([&] { return !mounted(); }, 10s)) {
            abortConnection();
            unmountLazily(mount_);
        }
    }

    // ---- the library ----

    // Photos P<first>..P<first+count-1>, each a distinct small JPEG, added to a new album.
    std::vector<std::string> addAlbum(const std::string& title, int first, int count) {
        std::vector<fs::path> files;
        for (int i = first; i < first + count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "P%04d.jpg", i);
            photos::GeneratedPhoto photo;
            photo.width = 64;
            photo.height = 48;
            photo.seed = std::uint32_t(i + 1);
            photo.dateTaken = platform::dateFromNanosecondsSinceEpoch((1'400'000'000LL + i * 86'400LL * 40) * 1'000'000'000LL);
            const fs::path file = temp_.path() / "media" / name;
            EXPECT_TRUE(photos::writeGeneratedPhoto(file, photo).ok());
            originals_[stemOf(fs::path(name).stem().string())] = readAll(file);
            files.push_back(file);
        }
        return addAlbumOfFiles(title, files);
    }

    std::vector<std::string> addAlbumOfFiles(const std::string& title, const std::vector<fs::path>& files) {
        std::vector<std::string> ids;
        EXPECT_TRUE(library_->performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto album = changes.creationRequestForAssetCollection(title);
            std::vector<photos::ObjectPlaceholder> members;
            for (const auto& file : files) {
                auto request = changes.creationRequestForAssetFromFile(file);
                ASSERT_TRUE(request.ok()) << file;
                members.push_back(request->placeholderForCreatedAsset());
                ids.push_back(members.back().localIdentifier);
            }
            album.addAssets(members);
            albumIds_[title] = album.placeholderForCreatedAssetCollection()->localIdentifier;
        }).ok());
        return ids;
    }

    std::set<std::string> members(const std::string& title) {
        photos::Library library(temp_.path() / "library");
        auto album = library.fetchAssetCollections(std::vector<std::string>{albumIds_.at(title)}).first();
        if (!album) return {};
        auto ids = library.fetchAssets(*album).localIdentifiers();
        return {ids.begin(), ids.end()};
    }

    // ---- the programs ----

    void startApplication() {
        const fs::path out = temp_.path() / ("quillmere-" + std::to_string(++starts_) + ".out");
        app_ = Program::start(kApp, {}, out);
        appPid_ = app_.pid();
        ASSERT_TRUE(eventually([&] { return serverRuns() && mounted() && ::access(mount_.c_str(), R_OK) == 0; }, 90s))
            << "nothing serves at " << mount_;
    }
    // Whether a catalog server holds the bridge's server lock.
    bool serverRuns() const {
        auto fd = platform::openDirectoryNoFollow(bridge_);
        return fd && serverLockState(fd->get()) == ServerLockState::held;
    }

    void killApplication() {
        appPid_ = -1;
        app_.kill();
    }

    void stopApplication() {
        appPid_ = -1;
        (void)app_.stop(15s);
    }

    // The host runs in a session of its own (the manager detaches it): found by its program and home.
    pid_t hostPid() const { return findProcess(kHost, home_).value_or(-1); }

    void stopHost() { stopProcess(hostPid()); }

    // The mount, read from /proc/self/mountinfo so that a hung connection never blocks us.
    bool mounted() const { return isMounted(mount_); }
    void abortConnection() { abortFuseConnection(mount_); }

    void watch() {
        std::unique_lock lock(watchMutex_);
        if (watchWake_.wait_for(lock, kTestLimit, [&] { return finished_; })) return;
        ADD_FAILURE() << "the test ran longer than " << kTestLimit.count()
                      << " s: the mount's connection is aborted and both programs are killed";
        abortConnection();
        if (const pid_t app = appPid_; app > 0) ::kill(app, SIGKILL);
        if (const pid_t host = hostPid(); host > 0) ::kill(host, SIGKILL);
    }

    // The bridge's mailboxes whose request names `kind`, with whether each has been accepted.
    std::vector<std::pair<fs::path, bool>> mailboxes(const std::string& kind) const {
        std::vector<std::pair<fs::path, bool>> found;
        std::error_code ec;
        for (fs::directory_iterator it(bridge_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string request = readAll(it->path() / "request");
            if (request.find("\"" + kind + "\"") == std::string::npos) continue;
            found.emplace_back(it->path(), fs::exists(it->path() / "accepted"));
        }
        return found;
    }

    static constexpr std::chrono::seconds kTestLimit{100};

    TemporaryHome temp_{"quillmere-e2e"};
    ScopedEnvironment& env_ = temp_.environment();
    fs::path home_, mount_, bridge_;
    std::optional<GeneratedLibrary> generated_;
    photos::Library* library_ = nullptr;
    std::map<std::string, std::string> originals_;  // original name without extension -> bytes
    std::map<std::string, std::string> albumIds_;
    Program app_;
    std::atomic<pid_t> appPid_{-1};  // for the watchdog's thread
    int starts_ = 0;
    std::thread watchdog_;
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool finished_ = false;
};

// One crawler: walks the whole mount in its own order, lists every folder, stats every entry and
// reads every file it knows, comparing each byte with the original, until the end time. Returns the
// number of files read and the problems, one a line.
std::pair<long, std::string> crawl(const fs::path& mount, const std::map<std::string, std::string>& originals,
                                   Clock::time_point end, unsigned seed) {
    std::mt19937 random(seed);
    long filesRead = 0;
    std::string problems;
    int problemCount = 0;
    auto problem = [&](const std::string& text) {
        if (++problemCount <= 20) problems += text + "\n";
    };
    while (Clock::now() < end) {
        std::vector<fs::path> folders{mount};
        while (!folders.empty() && Clock::now() < end) {
            std::swap(folders[random() % folders.size()], folders.back());
            const fs::path folder = folders.back();
            folders.pop_back();
            DIR* dir = ::opendir(folder.c_str());
            if (!dir) {
                problem("opendir " + folder.string() + ": " + std::strerror(errno));
                continue;
            }
            std::vector<std::string> names;
            errno = 0;
            while (dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            }
            if (errno != 0) problem("readdir " + folder.string() + ": " + std::strerror(errno));
            ::closedir(dir);
            std::shuffle(names.begin(), names.end(), random);
            for (const auto& name : names) {
                const fs::path path = folder / name;
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0) {
                    problem("stat " + path.string() + ": " + std::strerror(errno));
                    continue;
                }
                if (S_ISDIR(st.st_mode)) {
                    folders.push_back(path);
                    continue;
                }
                auto original = originals.find(stemOf(name));
                if (original == originals.end()) continue;
                const ReadOutcome read = readThrough(path);
                ++filesRead;
                if (read.error) problem("read " + path.string() + ": " + std::strerror(read.error));
                else if (read.data != original->second) problem("read " + path.string() + ": different bytes");
                else if (std::uint64_t(st.st_size) != read.data.size()) problem("size of " + path.string() + " differs");
            }
        }
    }
    return {filesRead, problems};
}

TEST_F(EndToEnd, EightProgramsCrawlingAndReadingAtOnceSeeNoErrorAndTheOriginalBytes) {
    addAlbum("Hory", 0, 60);
    addAlbum("Moře", 60, 60);
    addAlbum("Města", 120, 60);
    // A few larger files keep transfers running beside the listings.
    std::vector<fs::path> videos;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const fs::path file = temp_.path() / "media" / ("V" + std::to_string(i) + ".mp4");
        const std::string bytes = paddedVideo(temp_.path() / "media", 6u << 20, i + 1);
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(platform::atomicWriteFile(file, bytes, 0644).ok());
        originals_["V" + std::to_string(i)] = bytes;
        videos.push_back(file);
    }
    addAlbumOfFiles("Videa", videos);
    startApplication();

    // Eight programs: forked processes that only make system calls on the mount.
    const auto end = Clock::now() + 30s;
    std::vector<std::pair<pid_t, int>> children;
    for (unsigned i = 0; i < 8; ++i) {
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipeFds[0]);
            const auto [files, problems] = crawl(mount_, originals_, end, i + 1);
            const std::string report = std::to_string(files) + "\n" + problems;
            (void)!::write(pipeFds[1], report.data(), report.size());
            ::_exit(problems.empty() ? 0 : 1);
        }
        ::close(pipeFds[1]);
        children.emplace_back(pid, pipeFds[0]);
    }
    long total = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto [pid, fd] = children[i];
        std::string report;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            report.append(buffer, std::size_t(n));
        }
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        SCOPED_TRACE("crawler " + std::to_string(i));
        const std::string count = report.substr(0, report.find('\n'));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report.substr(report.find('\n') + 1);
        total += count.empty() ? 0 : std::stol(count);
    }
    // The crawlers did read: at least every file once each.
    RecordProperty("files_read", std::to_string(total));
    EXPECT_GT(total, long(8 * originals_.size()));
    EXPECT_TRUE(mounted());
}

// The descriptors a process has open now (0 when it is gone).
std::size_t openDescriptorsOf(pid_t pid) {
    std::size_t count = 0;
    std::error_code ec;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

TEST_F(EndToEnd, AnAlbumOfMoreFilesThanTheOpenFileLimitIsCopiedOutWhole) {
    // Both programs inherit the limit (each test runs in a process of its own); raising it to the
    // hard limit at their start gains them nothing.
    constexpr rlim_t kLimit = 256;
    constexpr int kFiles = 2000;
    addAlbum("Velké", 0, kFiles);
    const struct rlimit low{kLimit, kLimit};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    startApplication();
    const fs::path album = mount_ / "Alba" / "Velké";
    const auto names = namesIn(album);
    ASSERT_EQ(names.size(), std::size_t(kFiles));
    const pid_t host = hostPid();
    ASSERT_GT(host, 0);
    std::size_t most = 0;
    int wrong = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ReadOutcome read = readThrough(album / names[i]);
        const auto original = originals_.find(stemOf(names[i]));
        const bool same = !read.error && original != originals_.end() && read.data == original->second;
        if (!same && ++wrong <= 5) {
            ADD_FAILURE() << names[i] << ": " << (read.error ? std::strerror(read.error) : "different bytes");
        }
        if (i % 25 == 0) most = std::max({most, openDescriptorsOf(host), openDescriptorsOf(appPid_)});
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(most, kLimit);
    EXPECT_GT(most, 0u);
}

// A 200 MiB original being read through the mount while the application is killed in the middle
// of sending it.
class KilledDuringARead : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        original_ = paddedVideo(temp_.path() / "media", 200u << 20, 9);
        ASSERT_FALSE(original_.empty());
        const fs::path source = temp_.path() / "media" / "Velké.mp4";
        ASSERT_TRUE(platform::atomicWriteFile(source, original_, 0644).ok());
        addAlbumOfFiles("Video", {source});
        startApplication();
        const auto names = namesIn(mount_ / "Alba" / "Video");
        ASSERT_EQ(names.size(), 1u);
        file_ = mount_ / "Alba" / "Video" / names[0];
    }
    void TearDown() override {
        if (reader_.joinable()) {
            abortConnection();  // a reader still waiting must not outlive the test
            reader_.join();
        }
        EndToEnd::TearDown();
    }

    // Starts reading the file and kills the application (or the host) once its payload is on its way.
    void readAndKillMidway(bool killTheHost = false) {
        reader_ = std::thread([this] {
            outcome_ = readThrough(file_);
            done_ = true;
        });
        const bool midway = eventually([&] {
            if (done_) return true;
            for (const auto& [mailbox, accepted] : mailboxes("original")) {
                std::error_code ec;
                if (accepted && fs::file_size(mailbox / "payload", ec) > (8u << 20) && !ec) return true;
            }
            return false;
        }, 30s) && !done_;
        if (killTheHost) {
            const pid_t host = hostPid();
            ASSERT_GT(host, 0);
            ::kill(host, SIGKILL);
            ASSERT_TRUE(eventually([&] { return ::kill(host, 0) != 0; }, 10s));
        } else {
            killApplication();
        }
        ASSERT_TRUE(midway) << "the read ended before the application could be killed in its middle";
    }

    void expectNoPartialFile(const ReadOutcome& read) {
        EXPECT_TRUE(read.data.empty() || read.data == original_)
            << "a partial or different file of " << read.data.size() << " bytes was presented as the original";
    }

    std::string original_;
    fs::path file_;
    std::thread reader_;
    std::atomic<bool> done_{false};
    ReadOutcome outcome_;
};

TEST_F(KilledDuringARead, NoPartialFileIsEverPresentedAndARestartServesTheWholeOriginal) {
    readAndKillMidway();
    if (done_) expectNoPartialFile(outcome_);

    // A new run of the application: the waiting reader ends with the whole original or an error, and
    // a new read gives the whole original.
    startApplication();
    ASSERT_TRUE(eventually([&] { return bool(done_); }, 60s)) << "the reader still waits after the restart";
    reader_.join();
    expectNoPartialFile(outcome_);
    const ReadOutcome restarted = readThrough(file_);
    EXPECT_EQ(restarted.error, 0) << std::strerror(restarted.error);
    EXPECT_TRUE(restarted.data == original_) << restarted.data.size() << " bytes, not the original";
}

// A server killed after accepting an "original" gives the reader an error soon, not after the whole
// 300 s transfer deadline: the bridge client notices that nobody holds "server.lock" any more.
TEST_F(KilledDuringARead, TheReaderGetsAnErrorSoonAfterTheApplicationDies) {
    readAndKillMidway();
    const auto killed = Clock::now();
    ASSERT_TRUE(eventually([&] { return bool(done_); }, 30s))
        << "the reader has waited 30 s after the application died and got no error";
    reader_.join();
    EXPECT_NE(outcome_.error, 0) << "the reader got " << outcome_.data.size() << " bytes and no error";
    expectNoPartialFile(outcome_);
    RecordProperty("milliseconds_until_the_error",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
}

// The host killed, once while idle and once in the middle of a read: the reader gets an error, never
// other bytes, and the application, which keeps running, brings the location back within seconds
// each time (the second time without any refresh signal of its start still on the way).
TEST_F(KilledDuringARead, TheHostKilledIsStartedAgainWhileTheApplicationRuns) {
    const auto answersAgain = [&](const char* when) {
        const auto killed = Clock::now();
        EXPECT_TRUE(eventually([&] { return namesIn(mount_ / "Alba" / "Video").size() == 1; }, 10s))
            << "the location does not answer again " << when;
        RecordProperty(std::string("milliseconds_until_the_location_answers_") + when,
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
        EXPECT_TRUE(app_.running()) << "quillmere did not keep running";
    };
    const pid_t first = hostPid();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    ASSERT_TRUE(eventually([&] { return ::kill(first, 0) != 0; }, 10s));
    answersAgain("after_idle");

    const pid_t second = hostPid();
    ASSERT_GT(second, 0);
    ASSERT_NE(second, first);
    readAndKillMidway(true);
    ASSERT_TRUE(eventually([&] { return bool(done_); }, 30s)) << "the reader got no error after the host died";
    reader_.join();
    EXPECT_NE(outcome_.error, 0) << "the reader got " << outcome_.data.size() << " bytes and no error";
    expectNoPartialFile(outcome_);
    answersAgain("during_a_read");
    EXPECT_NE(hostPid(), second);
    const ReadOutcome again = readThrough(file_);
    EXPECT_EQ(again.error, 0) << std::strerror(again.error);
    EXPECT_TRUE(again.data == original_) << again.data.size() << " bytes, not the original";
}

TEST_F(EndToEnd, ApplicationKilledDuringAMoveBetweenAlbumsLeavesTheMoveCompleteOrUndone) {
    const auto summer = addAlbum("Léto", 0, 6);
    addAlbum("Zima", 6, 2);
    const std::set<std::string> everyAsset = [&] {
        auto a = members("Léto"), b = members("Zima");
        a.insert(b.begin(), b.end());
        return a;
    }();

    // Killed when the move request is waiting, and when the server has accepted it.
    for (const bool afterAcceptance : {false, true}) {
        SCOPED_TRACE(afterAcceptance ? "killed after acceptance" : "killed while waiting");
        startApplication();
        const auto files = namesIn(mount_ / "Alba" / "Léto");
        ASSERT_FALSE(files.empty());
        const std::string name = files.front();
        int moveResult = 0, moveErrno = 0;
        std::atomic<bool> done{false};
        std::thread mover([&] {
            moveResult = ::rename((mount_ / "Alba" / "Léto" / name).c_str(), (mount_ / "Alba" / "Zima" / name).c_str());
            moveErrno = errno;
            done = true;
        });
        const bool seen = eventually([&] {
            for (const auto& [mailbox, accepted] : mailboxes("moveAsset")) {
                if (!afterAcceptance || accepted) return true;
            }
            return bool(done);
        }, 30s);
        killApplication();
        EXPECT_TRUE(seen);

        // After a restart (which also lets the waiting mv finish): in exactly one of the two albums,
        // and no asset of either album in neither.
        startApplication();
        const bool moverEnded = eventually([&] { return bool(done); }, 60s);
        if (!moverEnded) abortConnection();
        mover.join();
        ASSERT_TRUE(moverEnded) << "mv still waits after the restart";
        if (moveResult != 0) {
            EXPECT_NE(moveErrno, EXDEV) << "a move must never ask mv to copy";
        }
        const auto inSummer = members("Léto"), inWinter = members("Zima");
        std::set<std::string> together(inSummer.begin(), inSummer.end());
        together.insert(inWinter.begin(), inWinter.end());
        EXPECT_EQ(together, everyAsset) << "an asset is in no album";
        std::size_t both = 0;
        for (const auto& id : inSummer) both += inWinter.count(id);
        EXPECT_EQ(both, 0u) << "an asset is in both albums";
        // The mount shows the file where the library has it.
        const bool moved = std::any_of(inWinter.begin(), inWinter.end(),
                                       [&](const std::string& id) { return std::count(summer.begin(), summer.end(), id); });
        const fs::path expected = mount_ / "Alba" / (moved ? "Zima" : "Léto") / name;
        const fs::path other = mount_ / "Alba" / (moved ? "Léto" : "Zima") / name;
        EXPECT_TRUE(eventually([&] {
            const auto a = namesIn(expected.parent_path()), b = namesIn(other.parent_path());
            return std::count(a.begin(), a.end(), name) == 1 && std::count(b.begin(), b.end(), name) == 0;
        }, 10s)) << name << " is not shown only in " << expected.parent_path().filename();
        if (moved && moveResult != 0) {
            RecordProperty(afterAcceptance ? "after_acceptance" : "while_waiting", "the move completed but mv saw an error");
        }
        stopApplication();
        // Move it back for the next round when it went through.
        if (moved) {
            ASSERT_TRUE(library_->performChangesAndWait([&](photos::LibraryChanges& changes) {
                for (const auto& id : summer) {
                    if (!inWinter.count(id)) continue;
                    auto winterAlbum = library_->fetchAssetCollections(std::vector<std::string>{albumIds_["Zima"]}).first();
                    auto summerAlbum = library_->fetchAssetCollections(std::vector<std::string>{albumIds_["Léto"]}).first();
                    changes.changeRequest(*winterAlbum)->removeAssets(std::vector<std::string>{id});
                    changes.changeRequest(*summerAlbum)->addAssets(std::vector<std::string>{id});
                }
            }).ok());
        }
    }
}

// Pages of a file in the kernel's cache after one read through the mount.
std::size_t residentPages(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st{};
    std::size_t resident = 0;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            std::vector<unsigned char> vec((static_cast<std::size_t>(st.st_size) + page - 1) / page);
            if (::mincore(map, static_cast<std::size_t>(st.st_size), vec.data()) == 0) {
                for (unsigned char v : vec) resident += v & 1;
            }
            ::munmap(map, static_cast<std::size_t>(st.st_size));
        }
    }
    ::close(fd);
    return resident;
}

// The first read of a file fills the kernel's cache, and the next open keeps it.
TEST_F(EndToEnd, ASecondReadIsServedFromTheKernelsCache) {
    addAlbum("Léto", 0, 3);
    startApplication();
    const auto names = namesIn(mount_ / "Alba" / "Léto");
    ASSERT_FALSE(names.empty());
    const fs::path file = mount_ / "Alba" / "Léto" / names.front();
    const ReadOutcome first = readThrough(file);
    ASSERT_EQ(first.error, 0) << std::strerror(first.error);
    ASSERT_FALSE(first.data.empty());
    EXPECT_GT(residentPages(file), 0u) << "the pages of the first read were dropped";
}

// A host killed with SIGKILL leaves its dead mount behind; the next host detaches it and mounts again.
TEST_F(EndToEnd, TheHostKilledAndStartedAgainMountsAgainAndChangesNothing) {
    addAlbum("Léto", 0, 5);
    startApplication();
    const auto before = namesIn(mount_ / "Alba" / "Léto");
    ASSERT_EQ(before.size(), 5u);
    const auto tokenBefore = library_->currentChangeToken();

    const pid_t host = hostPid();
    ASSERT_GT(host, 0);
    ::kill(host, SIGKILL);
    ASSERT_TRUE(eventually([&] { return ::kill(host, 0) != 0; }, 10s));

    // The application starts the host again when it next asks for its domain: a new run of it.
    stopApplication();
    startApplication();
    EXPECT_NE(hostPid(), host);
    EXPECT_EQ(namesIn(mount_ / "Alba" / "Léto"), before);
    for (const auto& name : before) {
        SCOPED_TRACE(name);
        const ReadOutcome read = readThrough(mount_ / "Alba" / "Léto" / name);
        EXPECT_EQ(read.error, 0) << std::strerror(read.error);
        EXPECT_TRUE(read.data == originals_[stemOf(name)]) << read.data.size() << " bytes, not the original";
    }
    EXPECT_TRUE(library_->currentChangeToken() == tokenBefore) << "the library changed";
}

}  // namespace
}  // namespace quillmere::testing
