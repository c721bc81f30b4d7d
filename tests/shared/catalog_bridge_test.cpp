#include "shared/catalog_bridge.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/app_info.hpp"
#include "platform/core/file_watcher.hpp"
#include "platform/core/files.hpp"
#include "platform/core/uuid.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Clock;

constexpr auto kRealTimeLimit = 10s;  // how long a test waits for another thread before it fails

std::string readText(const fs::path& path) {
    auto text = platform::readFile(path);
    return text ? *text : std::string("<unreadable>");
}

void writeText(const fs::path& path, const std::string& text) {
    ASSERT_TRUE(platform::atomicWriteFile(path, text).ok()) << path;
}

// The mailboxes (UUID-named entries) left in a bridge directory.
std::vector<std::string> mailboxesIn(const fs::path& bridge) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bridge)) {
        if (platform::isUuidString(entry.path().filename().string())) names.push_back(entry.path().filename());
    }
    return names;
}

// A private temporary home whose app group is a test one; its data folder is made only by what a test
// runs, so that a test can see that nothing was made.
class TemporaryHome {
public:
    TemporaryHome() {
        home_.environment().set("XDG_DATA_HOME", path() / "data");
        setAppGroup("group.test.quillmere");
    }
    ~TemporaryHome() { platform::setInfoDictionaryForTesting(std::nullopt); }
    static void setAppGroup(std::optional<std::string> group) {
        std::map<std::string, std::string> info;
        if (group) info["QuillmereAppGroup"] = *group;
        platform::setInfoDictionaryForTesting(info);
    }
    const fs::path& path() const { return home_.path(); }
    fs::path containers() const { return path() / "data" / "group-containers"; }

private:
    testing::TemporaryHome home_{"quillmere-bridge"};
};

// ---- bridgeDirectory

void expectUnreachable(const platform::Error& error) {
    EXPECT_EQ(error.domain, "NSFileProviderErrorDomain");
    EXPECT_EQ(error.code, -1004);
    EXPECT_EQ(error.message, "Spusť Quillmere, aby Finder mohl načíst knihovnu Fotky.");
}

TEST(BridgeDirectoryTest, IsCreatedPrivateInTheGroupContainer) {
    TemporaryHome home;
    auto bridge = bridgeDirectory();
    ASSERT_TRUE(bridge.ok()) << bridge.error().message;
    EXPECT_EQ(*bridge, home.containers() / "group.test.quillmere" / "CatalogBridge-v1");
    struct stat st;
    ASSERT_EQ(::lstat(bridge->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(BridgeDirectoryTest, ConcurrentFirstCallsAllSucceed) {
    TemporaryHome home;
    std::vector<std::optional<platform::Result<fs::path>>> results(8);
    {
        std::vector<std::jthread> threads;
        for (auto& r : results) threads.emplace_back([&r] { r.emplace(bridgeDirectory()); });
    }
    for (const auto& r : results) {
        ASSERT_TRUE(r && r->ok()) << (r && !r->ok() ? r->error().message : "");
        EXPECT_EQ(**r, home.containers() / "group.test.quillmere" / "CatalogBridge-v1");
    }
}

TEST(BridgeDirectoryTest, RefusesBadGroupIdentifiersWithoutTouchingTheFileSystem) {
    const std::vector<std::optional<std::string>> groups = {
        std::nullopt, "", ".group.test", "..", "group/../../evil", "group test", "-group"};
    for (const auto& group : groups) {
        SCOPED_TRACE(group.value_or("<missing>"));
        TemporaryHome home;
        TemporaryHome::setAppGroup(group);
        auto bridge = bridgeDirectory();
        ASSERT_FALSE(bridge.ok());
        expectUnreachable(bridge.error());
        EXPECT_FALSE(fs::exists(home.path() / "data"));
    }
}

TEST(BridgeDirectoryTest, RefusesFoldersThatAreNotPrivateToTheUser) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& container, const fs::path& bridge)> prepare;
    };
    const std::vector<Case> cases = {
        {"container writable by the group",
         [](const fs::path& container, const fs::path&) { ::chmod(container.c_str(), 0770); }},
        {"bridge writable by others",
         [](const fs::path&, const fs::path& bridge) {
             fs::create_directory(bridge);
             ::chmod(bridge.c_str(), 0703);
         }},
        {"bridge is a link",
         [](const fs::path& container, const fs::path& bridge) {
             fs::create_directory(container / "elsewhere");
             fs::create_directory_symlink(container / "elsewhere", bridge);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        const fs::path container = home.containers() / "group.test.quillmere";
        fs::create_directories(container);
        ::chmod(container.c_str(), 0700);
        c.prepare(container, container / "CatalogBridge-v1");
        auto bridge = bridgeDirectory();
        ASSERT_FALSE(bridge.ok());
        expectUnreachable(bridge.error());
    }
}

TEST(BridgeDirectoryTest, ABridgeOthersCanReadIsMadePrivate) {
    TemporaryHome home;
    const fs::path container = home.containers() / "group.test.quillmere";
    const fs::path made = container / "CatalogBridge-v1";
    fs::create_directories(made / "0C3A1E52-6B7D-4E2F-9A11-2C0D5E6F7A8B");
    // Made by hand or restored from a backup: every folder on the way readable by everyone.
    for (fs::path p = made; p != home.path().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    auto bridge = bridgeDirectory();
    ASSERT_TRUE(bridge.ok()) << bridge.error().message;
    struct stat st;
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Another local user can no longer list the mailboxes.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
            DIR* listed = ::opendir(made.c_str());
            std::_Exit(listed == nullptr && errno == EACCES ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(BridgeDirectoryTest, ReportsTheFileErrorWhenTheDirectoryCannotBeMade) {
    TemporaryHome home;
    const fs::path container = home.containers() / "group.test.quillmere";
    fs::create_directories(container);
    ::chmod(container.c_str(), 0700);
    writeText(container / "CatalogBridge-v1", "a file in the way");
    auto bridge = bridgeDirectory();
    ASSERT_FALSE(bridge.ok());
    EXPECT_EQ(bridge.error().domain, "NSCocoaErrorDomain");
}

TEST(BridgeDirectoryTest, AProcessOutOfOpenFilesIsToldSoNotThatTheServerIsGone) {
    TemporaryHome home;
    ASSERT_TRUE(bridgeDirectory().ok());
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    auto bridge = bridgeDirectory();
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_FALSE(bridge.ok());
    EXPECT_TRUE(platform::isDescriptorShortage(bridge.error()));
    EXPECT_NE(bridge.error().code, -1004);
    EXPECT_TRUE(bridgeDirectory().ok());
}

// ---- exchange

// A manual clock that also tells the test when the client has settled into a wait that only a tick,
// a wake or a stop can end, so that the test moves time one timer tick at a time and knows that the
// client has acted on each tick before the next one.
class SteppedClock : public Clock {
public:
    Instant now() const override { return manual_.now(); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Instant deadline,
                   std::stop_token stop, const std::function<bool()>& pred) override {
        // A wait whose deadline has already passed returns at once: the client has not yet seen the
        // current time, so it does not count.
        if (!pred() && deadline > manual_.now() && !stop.stop_requested()) {
            {
                std::lock_guard g(mutex_);
                ++blockedWaits_;
            }
            changed_.notify_all();
        }
        return manual_.waitUntil(lock, cv, deadline, stop, pred);
    }
    void markFinished() {
        {
            std::lock_guard g(mutex_);
            finishedAt_ = manual_.now();
        }
        changed_.notify_all();
    }
    bool finished() const {
        std::lock_guard g(mutex_);
        return finishedAt_.has_value();
    }
    std::optional<Instant> finishedAt() const {
        std::lock_guard g(mutex_);
        return finishedAt_;
    }
    // Blocks until the client has begun more than `seen` blocking waits, or has finished.
    bool awaitBlockedOrFinished(int seen) {
        std::unique_lock g(mutex_);
        return changed_.wait_for(g, kRealTimeLimit, [&] { return finishedAt_ || blockedWaits_ > seen; });
    }
    // Moves time a step at a time, each after the client settled again, until the client finishes
    // or the next step would pass `limit`.
    void stepUntilFinished(Duration step, Duration limit) {
        Duration moved{0};
        if (!awaitBlockedOrFinished(0)) return;
        while (!finished() && moved + step <= limit) {
            int seen;
            {
                std::lock_guard g(mutex_);
                seen = blockedWaits_;
            }
            manual_.advance(step);
            moved += step;
            if (!awaitBlockedOrFinished(seen)) return;
        }
    }
    void advance(Duration by) { manual_.advance(by); }

private:
    platform::ManualClock manual_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int blockedWaits_ = 0;
    std::optional<Instant> finishedAt_;
};

// A catalog server stand-in: watches the bridge directory for the doorbell and hands each new mailbox
// that holds a request, once, to the handler on the server's own thread.
class TestServer {
public:
    using Handler = std::function<void(const fs::path& mailbox)>;

    TestServer(fs::path bridge, Handler handler) : bridge_(std::move(bridge)), handler_(std::move(handler)) {
        auto id = platform::FileWatcher::shared().watch(bridge_, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR,
                                                        [this](const platform::FileWatcher::Event&) { poke(); });
        if (id) watch_ = *id;
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~TestServer() {
        if (watch_) platform::FileWatcher::shared().unwatch(*watch_);
        thread_.request_stop();
        poke();
    }

    bool watching() const { return watch_.has_value(); }
    // Waits until n mailboxes have been handled.
    bool waitForHandled(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kRealTimeLimit, [&] { return handled_.size() >= n; });
    }
    std::vector<fs::path> handled() {
        std::lock_guard lock(mutex_);
        return {handled_.begin(), handled_.end()};
    }
    std::string firstRequest() {
        std::lock_guard lock(mutex_);
        return firstRequest_;
    }

private:
    void poke() {
        {
            std::lock_guard lock(mutex_);
            poked_ = true;
        }
        cv_.notify_all();
    }
    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, stop, [&] { return poked_; });
                poked_ = false;
            }
            if (stop.stop_requested()) return;
            for (const auto& entry : fs::directory_iterator(bridge_)) {
                const fs::path mailbox = entry.path();
                if (!platform::isUuidString(mailbox.filename().string()) || !fs::exists(mailbox / "request")) continue;
                {
                    std::lock_guard lock(mutex_);
                    if (seen_.count(mailbox)) continue;
                    seen_.insert(mailbox);
                    if (firstRequest_.empty()) firstRequest_ = readText(mailbox / "request");
                }
                handler_(mailbox);
                {
                    std::lock_guard lock(mutex_);
                    handled_.push_back(mailbox);
                }
                cv_.notify_all();
            }
        }
    }

    fs::path bridge_;
    Handler handler_;
    std::optional<platform::FileWatcher::WatchId> watch_;
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool poked_ = false;
    std::set<fs::path> seen_;
    std::vector<fs::path> handled_;
    std::string firstRequest_;
    std::jthread thread_;
};

const CatalogRequest kItemRequest = catalog_request::Item{"albums"};
constexpr const char* kEmptyReply = R"({"records":[],"hasPayload":false})";

// The server lock as a client sees it, without ever taking or waiting on anything.
TEST(ServerLockTest, HeldFreeAbsentOrUnknown) {
    TemporaryHome home;
    auto bridge = bridgeDirectory();
    ASSERT_TRUE(bridge.ok());
    auto dir = platform::openDirectoryNoFollow(*bridge);
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(serverLockState(dir->get()), ServerLockState::absent);
    {
        auto lock = takeServerLock(*bridge);
        ASSERT_TRUE(lock.ok());
        EXPECT_EQ(serverLockState(dir->get()), ServerLockState::held);
        // A second server is refused.
        auto second = takeServerLock(*bridge);
        ASSERT_FALSE(second.ok());
        EXPECT_TRUE(second.error().is(platform::kPosixErrorDomain, EWOULDBLOCK));
    }
    EXPECT_EQ(serverLockState(dir->get()), ServerLockState::free);
    // Something planted in its place (a FIFO would block a plain open) cannot be told.
    fs::remove(*bridge / "server.lock");
    ASSERT_EQ(::mkfifo((*bridge / "server.lock").c_str(), 0600), 0);
    EXPECT_EQ(serverLockState(dir->get()), ServerLockState::unknown);
}

// A server runs (it holds the server lock) unless a test lets go of the lock.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = bridgeDirectory();
        ASSERT_TRUE(dir.ok());
        bridge = *dir;
        auto lock = takeServerLock(bridge);
        ASSERT_TRUE(lock.ok());
        serverLock = std::move(*lock);
    }

    // Runs one exchange on its own thread with the stepped clock.
    void start(platform::Clock::Duration timeout, std::optional<fs::path> destination = std::nullopt,
               bool watchMailbox = true) {
        ExchangeOptions options;
        options.clock = clock;
        options.watchMailbox = watchMailbox;
        client = std::jthread([=, this](std::stop_token stop) {
            auto r = exchange(kItemRequest, bridge, destination, timeout, stop, options);
            {
                std::lock_guard lock(resultMutex);
                result.emplace(std::move(r));
            }
            clock->markFinished();
        });
    }
    platform::Result<CatalogReply> finish() {
        client.join();
        std::lock_guard lock(resultMutex);
        return *result;
    }

    TemporaryHome home;
    fs::path bridge;
    platform::UniqueFd serverLock;
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::mutex resultMutex;
    std::optional<platform::Result<CatalogReply>> result;
    std::jthread client;
};

// With no server running (its lock free, or no server ever ran) nobody will accept: the request fails
// at once, before any deadline.
TEST_F(ExchangeTest, WithoutARunningServerFailsAtOnce) {
    for (const bool everRan : {true, false}) {
        SCOPED_TRACE(everRan ? "the lock is free" : "there is no lock file");
        serverLock.reset();
        if (!everRan) fs::remove(bridge / "server.lock");
        clock = std::make_shared<SteppedClock>();
        start(15s);
        clock->stepUntilFinished(200ms, 30s);
        auto r = finish();
        EXPECT_EQ(clock->finishedAt(), Clock::Instant{0s});
        ASSERT_FALSE(r.ok());
        expectUnreachable(r.error());
        EXPECT_TRUE(mailboxesIn(bridge).empty());
    }
}

// A server that runs but accepts nothing is given the acceptance deadline.
TEST_F(ExchangeTest, UnacceptedFailsAtTheAcceptanceDeadline) {
    struct Case {
        platform::Clock::Duration timeout;
        platform::Clock::Duration failsAfter;
    };
    for (const Case c : {Case{15s, 8s}, Case{5s, 5s}, Case{0s, 0s}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(c.timeout).count());
        clock = std::make_shared<SteppedClock>();
        start(c.timeout);
        clock->stepUntilFinished(200ms, 30s);
        auto r = finish();
        EXPECT_EQ(clock->finishedAt(), Clock::Instant{c.failsAfter});
        ASSERT_FALSE(r.ok());
        expectUnreachable(r.error());
        EXPECT_TRUE(mailboxesIn(bridge).empty());
        // The request rang the doorbell.
        EXPECT_TRUE(fs::exists(bridge / "wake"));
    }
}

TEST_F(ExchangeTest, AcceptedButUnansweredFailsAtTheOverallDeadline) {
    TestServer server(bridge, [](const fs::path& mailbox) { writeText(mailbox / "accepted", ""); });
    ASSERT_TRUE(server.watching());
    start(15s);
    ASSERT_TRUE(server.waitForHandled(1));
    clock->stepUntilFinished(200ms, 30s);
    auto r = finish();
    EXPECT_EQ(clock->finishedAt(), Clock::Instant{15s});
    ASSERT_FALSE(r.ok());
    expectUnreachable(r.error());
    EXPECT_TRUE(mailboxesIn(bridge).empty());
}

// The server holds its lock while it runs; one that accepted and then ended never answers.
TEST_F(ExchangeTest, AcceptedByAServerThatEndedFailsWithinASecond) {
    TestServer server(bridge, [&](const fs::path& mailbox) {
        writeText(mailbox / "accepted", "");
        serverLock.reset();  // the server ends with the request accepted
    });
    ASSERT_TRUE(server.watching());
    start(300s);
    ASSERT_TRUE(server.waitForHandled(1));
    clock->stepUntilFinished(200ms, 30s);
    auto r = finish();
    EXPECT_LE(clock->finishedAt(), Clock::Instant{2s});
    ASSERT_FALSE(r.ok());
    expectUnreachable(r.error());
    EXPECT_TRUE(mailboxesIn(bridge).empty());
}

// On a btrfs subvolume or overlayfs, stat() of the lock file names another device than the kernel's
// lock table; a server that runs and holds its lock is still known to run.
TEST_F(ExchangeTest, AServerHoldingItsLockRunsWhateverDeviceTheFileSystemReports) {
    setBridgeStatAdjustmentForTesting([](struct stat& st) { st.st_dev = ::makedev(::major(st.st_dev) + 7, 42); });
    TestServer server(bridge, [](const fs::path& mailbox) { writeText(mailbox / "accepted", ""); });
    start(20s);
    ASSERT_TRUE(server.waitForHandled(1));
    // A long request: well past the probes of the first seconds, then answered.
    clock->stepUntilFinished(200ms, 10s);
    EXPECT_FALSE(clock->finished()) << "the request failed while its server ran";
    writeText(server.handled().at(0) / "reply", kEmptyReply);
    clock->stepUntilFinished(200ms, 30s);
    auto r = finish();
    setBridgeStatAdjustmentForTesting(nullptr);
    EXPECT_TRUE(r.ok()) << r.error().message;
}

TEST_F(ExchangeTest, ReplyIsNoticedWithoutWaitingForATimerTick) {
    TestServer server(bridge, [](const fs::path& mailbox) {
        writeText(mailbox / "accepted", "");
        writeText(mailbox / "reply", R"({"records":[],"anchor":"A-1","hasPayload":false})");
    });
    start(15s);
    // Time never moves: only the mailbox watch or the first look can end the exchange.
    auto r = finish();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->anchor, std::optional<std::string>("A-1"));
    EXPECT_EQ(server.firstRequest(), encodeCatalogRequest(kItemRequest));
    EXPECT_TRUE(mailboxesIn(bridge).empty());
}

TEST_F(ExchangeTest, ReplyArrivingAtTheOverallDeadlineIsTheAnswer) {
    TestServer server(bridge, [](const fs::path& mailbox) { writeText(mailbox / "accepted", ""); });
    // Without the watch only timer ticks wake the client, so the reply written below is first seen
    // by the look that is made at the deadline.
    start(15s, std::nullopt, /*watchMailbox=*/false);
    ASSERT_TRUE(server.waitForHandled(1));
    clock->stepUntilFinished(200ms, 15s - 200ms);
    ASSERT_FALSE(clock->finished());
    ASSERT_EQ(clock->now(), Clock::Instant{15s - 200ms});
    writeText(server.handled().at(0) / "reply", kEmptyReply);
    clock->advance(200ms);
    auto r = finish();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->records.empty());
    EXPECT_TRUE(mailboxesIn(bridge).empty());
}

TEST_F(ExchangeTest, CancellationEndsTheWaitAtOnceAndRemovesTheMailbox) {
    TestServer server(bridge, [](const fs::path& mailbox) { writeText(mailbox / "accepted", ""); });
    start(15s);
    ASSERT_TRUE(server.waitForHandled(1));
    ASSERT_TRUE(clock->awaitBlockedOrFinished(0));
    client.request_stop();
    auto r = finish();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(platform::isCancellation(r.error()));
    EXPECT_TRUE(mailboxesIn(bridge).empty());
    EXPECT_EQ(clock->now(), Clock::Instant{0});
}

TEST_F(ExchangeTest, CancelledBeforeTheStartMakesNoMailbox) {
    std::stop_source stop;
    stop.request_stop();
    auto r = exchange(kItemRequest, bridge, std::nullopt, 15s, stop.get_token());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(platform::isCancellation(r.error()));
    EXPECT_TRUE(mailboxesIn(bridge).empty());
    EXPECT_FALSE(fs::exists(bridge / "wake"));
}

// Replies that end the exchange at once, and what the caller then finds.
TEST_F(ExchangeTest, RepliesAndPayloads) {
    struct Case {
        const char* name;
        std::string reply;
        bool writePayload;
        bool giveDestination;
        bool destinationExists;
        // Expected outcome: absent error means success.
        std::optional<std::pair<std::string, long>> error;
        std::optional<std::string> destinationContents;  // absent: no file at the destination
    };
    const std::string withPayload = R"({"records":[],"hasPayload":true})";
    const std::vector<Case> cases = {
        {"payload moved to the destination", withPayload, true, true, false, std::nullopt, "ORIGINAL BYTES"},
        {"payload without destination goes with the mailbox", withPayload, true, false, false, std::nullopt,
         std::nullopt},
        {"payload announced but missing", withPayload, false, true, false,
         std::pair<std::string, long>{"NSCocoaErrorDomain", 4}, std::nullopt},
        {"destination already taken", withPayload, true, true, true,
         std::pair<std::string, long>{"NSCocoaErrorDomain", 516}, "EARLIER FILE"},
        {"failure with a payload moves nothing",
         R"({"records":[],"hasPayload":true,"failure":{"domain":"NSFileProviderErrorDomain","code":-1005,"message":"Položka neexistuje."}})",
         true, true, false, std::pair<std::string, long>{"NSFileProviderErrorDomain", -1005}, std::nullopt},
        {"malformed JSON", R"({"records":[],"hasPay)", false, false, false,
         std::pair<std::string, long>{"NSCocoaErrorDomain", 4864}, std::nullopt},
        {"reply without hasPayload", R"({"records":[]})", false, false, false,
         std::pair<std::string, long>{"NSCocoaErrorDomain", 4865}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = home.path() / "host-tmp" / "item.heic";
        fs::create_directories(destination.parent_path());
        fs::remove(destination);
        if (c.destinationExists) writeText(destination, "EARLIER FILE");

        clock = std::make_shared<SteppedClock>();
        TestServer server(bridge, [&](const fs::path& mailbox) {
            writeText(mailbox / "accepted", "");
            if (c.writePayload) writeText(mailbox / "payload", "ORIGINAL BYTES");
            writeText(mailbox / "reply", c.reply);
        });
        start(15s, c.giveDestination ? std::optional<fs::path>(destination) : std::nullopt);
        auto r = finish();  // time never moves: each of these replies ends the exchange at once
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().domain, c.error->first);
            EXPECT_EQ(r.error().code, c.error->second);
            if (c.error->second == -1005) {
                EXPECT_EQ(r.error().message, "Položka neexistuje.");
            }
        } else {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_TRUE(r->hasPayload);
        }
        if (c.destinationContents) {
            EXPECT_EQ(readText(destination), *c.destinationContents);
        } else {
            EXPECT_FALSE(fs::exists(destination));
        }
        EXPECT_TRUE(mailboxesIn(bridge).empty());
    }
}

TEST_F(ExchangeTest, ConcurrentExchangesEachGetTheirOwnReply) {
    // The server answers each mailbox with the request's own text as the anchor.
    TestServer server(bridge, [](const fs::path& mailbox) {
        const std::string request = readText(mailbox / "request");
        auto decoded = decodeCatalogRequest(request);
        const std::string folder = decoded.ok() ? std::get<catalog_request::Page>(*decoded).folder : "?";
        writeText(mailbox / "accepted", "");
        writeText(mailbox / "reply", R"({"records":[],"anchor":")" + folder + R"(","hasPayload":false})");
    });
    std::vector<std::jthread> clients;
    std::vector<std::optional<platform::Result<CatalogReply>>> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        clients.emplace_back([&, i] {
            ExchangeOptions options;
            options.clock = clock;
            results[i].emplace(exchange(catalog_request::Page{"year:" + std::to_string(2000 + i), 0, std::nullopt},
                                        bridge, std::nullopt, 15s, {}, options));
        });
    }
    clients.clear();  // joins
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i] && results[i]->ok());
        EXPECT_EQ((*results[i])->anchor, std::optional<std::string>("year:" + std::to_string(2000 + i)));
    }
    EXPECT_TRUE(mailboxesIn(bridge).empty());
}

}  // namespace
}  // namespace quillmere
