/*
 * Drives the public Manager calls against a fake host program in a separate process and checks
 * what the registry, host log, mount folders, locks and control sockets show afterwards. The
 * static helpers turn callback calls into blocking ones, so a test reads as a sequence: register a
 * domain, act on it or its host, then compare. State runs through a per-test home: the host writes
 * "mounted", "stopped" and "signal" lines to a log there, and counting those lines reveals an
 * unwanted restart. Where a host starts in the background, the tests poll for the result instead
 * of checking at once.
 */
#include "platform/fileprovider/manager/manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>

#include "platform/fileprovider/manager/control_socket.hpp"
#include "platform/fileprovider/manager/domain_host_lock.hpp"
#include "platform/fileprovider/manager/manager_hosts.hpp"
#include "platform/fileprovider/manager/registry.hpp"
#include "tests/platform/fileprovider/manager_test_environment.hpp"

namespace {

using namespace platform;
using namespace platform::fileprovider;
using fpt::await;
using fpt::eventually;

const std::string kId = "cz.kelvo.quillmere";
const std::string kName = "Quillmere Web";

class ManagerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so registrations and log lines do not
    // carry over and absolute counts such as one mount can be asserted.
    fpt::TestHome home;

    // Builds the expected mount path from the display name, not the identifier, which is why a
    // rename moves the folder. It does not touch the disk.
    fs::path cloud(const std::string& name) const { return home.home() / "CloudStorage" / name; }

    static Domain domain(const std::string& id, const std::string& name) {
        Domain d;
        d.identifier = id;
        d.displayName = name;
        return d;
    }

    // Runs a call with a status completion, checking that it answered once on another thread.
    static Status call(const std::function<void(Manager::Completion)>& start) {
        auto got = await<Status>([&](std::function<void(Status)> done) { start(std::move(done)); });
        EXPECT_EQ(got.calls, 1);
        EXPECT_NE(got.thread, std::this_thread::get_id());
        // An unanswered call becomes an error, so a missing callback fails the test through the
        // normal status checks instead of dereferencing an empty optional.
        if (!got.value) return fileProviderError(fp_error::cannotSynchronize);
        return *got.value;
    }
    static Status add(const Domain& d) {
        return call([&](Manager::Completion done) { Manager::addDomain(d, std::move(done)); });
    }
    static Status remove(const Domain& d) {
        return call([&](Manager::Completion done) { Manager::removeDomain(d, std::move(done)); });
    }
    static std::vector<Domain> domains() {
        auto got = await<Result<std::vector<Domain>>>(
            [](std::function<void(Result<std::vector<Domain>>)> done) { Manager::getDomains(std::move(done)); });
        EXPECT_EQ(got.calls, 1);
        // Two layers can fail: the outer value is empty when no callback came, and the inner
        // Result holds an error when the listing itself failed. The fatal ASSERT macros need a
        // void function, hence the recorded failure and the empty list.
        if (!got.value || !got.value->ok()) {
            ADD_FAILURE() << "getDomains failed";
            return {};
        }
        return got.value->value();
    }
    static Result<fs::path> userVisibleURL(Manager& m, const std::string& item) {
        auto got = await<Result<fs::path>>(
            [&](std::function<void(Result<fs::path>)> done) { m.getUserVisibleURL(item, std::move(done)); });
        EXPECT_EQ(got.calls, 1);
        if (!got.value) return fileProviderError(fp_error::cannotSynchronize);
        return *got.value;
    }

    static mode_t modeOf(const fs::path& p) {
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
        // directory with mode 040700 yields 0700.
        return st.st_mode & 07777;
    }
};

TEST_F(ManagerTest, AddMountsListsAndRenameRemountsUnderTheNewName) {
    EXPECT_TRUE(domains().empty());
    ASSERT_TRUE(add(domain(kId, kName)).ok());
    EXPECT_TRUE(home.hostLogged("mounted " + kId + " " + cloud(kName).string()));
    EXPECT_EQ(modeOf(home.home() / "CloudStorage"), 0700u);
    EXPECT_EQ(modeOf(cloud(kName)), 0700u);

    auto listed = domains();
    ASSERT_EQ(listed.size(), 1u);
    Domain expected = domain(kId, kName);
    // Set explicitly because the whole Domain is compared, and a mounted domain must be listed as
    // connected.
    expected.disconnected = false;
    EXPECT_EQ(listed[0], expected);

    // Adding it again unchanged keeps the running host.
    ASSERT_TRUE(add(domain(kId, kName)).ok());
    EXPECT_EQ(home.hostLogCount("mounted "), 1);

    ASSERT_TRUE(add(domain(kId, "Fotky")).ok());
    const auto log = home.hostLog();
    // The exact size matters: first mount, stop, second mount. The indexes below then prove that
    // the old host stops before the new one mounts, so the two never overlap.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "stopped " + kId);
    EXPECT_EQ(log[2], "mounted " + kId + " " + cloud("Fotky").string());
    EXPECT_FALSE(fs::exists(cloud(kName)));
    listed = domains();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].displayName, "Fotky");
    EXPECT_FALSE(listed[0].disconnected);
}

TEST_F(ManagerTest, ManagerForRegisteredDomainsOnlyAndRemoveStopsTheHost) {
    EXPECT_EQ(Manager::managerFor(domain(kId, kName)), nullptr);
    ASSERT_TRUE(add(domain(kId, kName)).ok());
    ASSERT_TRUE(add(domain("second", "Druhé")).ok());
    // The lookup goes by identifier alone; a display name that differs from the registered one
    // still finds the manager.
    auto manager = Manager::managerFor(domain(kId, "any name"));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->domainIdentifier(), kId);

    ASSERT_TRUE(remove(domain(kId, kName)).ok());
    EXPECT_FALSE(home.hostRunning(kId));
    // The second domain is there to show that removal touches just the host and the registration
    // it was asked for.
    EXPECT_TRUE(home.hostRunning("second"));
    EXPECT_FALSE(fs::exists(cloud(kName)));
    EXPECT_EQ(Manager::managerFor(domain(kId, kName)), nullptr);
    auto listed = domains();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].identifier, "second");
    // Removing a domain that is already gone succeeds, so callers may repeat a removal.
    EXPECT_TRUE(remove(domain(kId, kName)).ok());

    // A call through a manager of a removed domain fails and starts nothing.
    Status s = call([&](Manager::Completion done) { manager->signalEnumerator("root", std::move(done)); });
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(home.hostLogCount("mounted " + kId), 1);
}

TEST_F(ManagerTest, CallsReachARunningHostAndAGoneOneIsRestartedForTheRetry) {
    ASSERT_TRUE(add(domain(kId, kName)).ok());
    auto manager = Manager::managerFor(domain(kId, kName));
    ASSERT_NE(manager, nullptr);

    EXPECT_TRUE(call([&](Manager::Completion d) { manager->signalEnumerator("working-set", std::move(d)); }).ok());
    EXPECT_TRUE(call([&](Manager::Completion d) {
                    manager->signalErrorResolved(fileProviderError(fp_error::serverUnreachable), std::move(d));
                }).ok());
    EXPECT_TRUE(call([&](Manager::Completion d) { manager->requestDownload("asset-1", std::move(d)); }).ok());
    EXPECT_TRUE(home.hostLogged("signal working-set"));
    EXPECT_TRUE(home.hostLogged("errorResolved NSFileProviderErrorDomain -1004"));
    EXPECT_TRUE(home.hostLogged("download asset-1"));

    // The host goes away: told to stop, it stays away until a call asks for it; killed, leaving its
    // socket and its "connected" state behind, it is brought back by the manager that started it.
    int mounts = 1;
    {
        SCOPED_TRACE("stopped");
        ASSERT_TRUE(home.stopHost(kId));
        auto listed = domains();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0].disconnected);

        // The call that finds no host reports providerNotFound even though it triggers a start; it
        // is not held back until the host is ready.
        Status first = call([&](Manager::Completion d) { manager->signalEnumerator("root", std::move(d)); });
        ASSERT_FALSE(first.ok());
        EXPECT_TRUE(first.error().is(kFileProviderErrorDomain, fp_error::providerNotFound));
        // Retrying, as the signal loops do, reaches the host that the failed call started.
        EXPECT_TRUE(eventually([&] {
            return call([&](Manager::Completion d) { manager->signalEnumerator("root", std::move(d)); }).ok();
        }));
        // The polling above may issue several calls while the host is coming up, yet just one more
        // mount is allowed.
        EXPECT_EQ(home.hostLogCount("mounted " + kId), ++mounts);
        EXPECT_TRUE(home.hostLogged("signal root"));
    }
    {
        SCOPED_TRACE("killed");
        // The lock file begins with the process id of the host that holds it.
        std::ifstream in(home.registryDirectory() / (kId + ".lock"));
        pid_t pid = 0;
        in >> pid;
        // Guards the kill below: a failed read leaves 0, and kill with pid 0 would signal the
        // test's own process group.
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // The lambda runs repeatedly, so it compares with mounts + 1 and leaves the counter alone;
        // incrementing inside would move the target on each poll.
        EXPECT_TRUE(eventually([&] { return home.hostLogCount("mounted " + kId) == mounts + 1; }));
        ++mounts;
        // The mount line alone is not enough to go on: the signal below gets no retry, so the
        // domain must first be listed as connected.
        EXPECT_TRUE(eventually([&] {
            auto now = domains();
            return now.size() == 1 && !now[0].disconnected;
        }));
        EXPECT_TRUE(call([&](Manager::Completion d) { manager->signalEnumerator("working-set", std::move(d)); }).ok());
    }

    // Asking for the manager of a domain without a host brings one up as well.
    ASSERT_TRUE(home.stopHost(kId));
    ASSERT_NE(Manager::managerFor(domain(kId, kName)), nullptr);
    EXPECT_TRUE(eventually([&] {
        auto now = domains();
        return now.size() == 1 && !now[0].disconnected;
    }));
    EXPECT_EQ(home.hostLogCount("mounted " + kId), mounts + 1);
}

TEST_F(ManagerTest, UserVisibleURLOfNestedItemsComesFromTheHost) {
    // Set before the add, because adding the domain is what starts the host that serves this tree.
    home.set("QUILLMERE_FAKE_HOST_TREE",
             R"({"album":{"parent":"root","name":"Alba"},"summer":{"parent":"album","name":"Léto 2024"},)"
             R"("photo":{"parent":"summer","name":"IMG_0001.HEIC"}})");
    ASSERT_TRUE(add(domain(kId, kName)).ok());
    auto manager = Manager::managerFor(domain(kId, kName));
    ASSERT_NE(manager, nullptr);

    struct Case {
        std::string item;
        fs::path path;
    };
    // Paths come from following the parent links up to root, which is the mount folder itself:
    // photo leads to summer, then album, then root, giving Alba / Léto 2024 / IMG_0001.HEIC.
    const Case cases[] = {
        {"root", cloud(kName)},
        {"summer", cloud(kName) / "Alba" / "Léto 2024"},
        {"photo", cloud(kName) / "Alba" / "Léto 2024" / "IMG_0001.HEIC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        auto url = userVisibleURL(*manager, c.item);
        ASSERT_TRUE(url.ok()) << url.error().message;
        EXPECT_EQ(*url, c.path);
    }
    auto missing = userVisibleURL(*manager, "nowhere");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), noSuchItemError("nowhere"));
}

TEST_F(ManagerTest, AddReportsAHostThatCannotServe) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string_view domain;
        long code;
    };
    // The order matters: the loop unsets the failure switch after each case but leaves the missing
    // host path set, so that case has to come last.
    const Case cases[] = {
        {"host exits", [&] { home.set("QUILLMERE_FAKE_HOST_FAIL", "1"); }, kFileProviderErrorDomain,
         fp_error::providerNotFound},
        {"no host program", [&] { home.set("QUILLMERE_FILE_PROVIDER_HOST", home.root() / "missing"); },
         kPosixErrorDomain, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        Status s = add(domain(kId, kName));
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.error().is(c.domain, c.code)) << s.error().domain << " " << s.error().code;
        // Registered all the same, and shown as disconnected, so a later connect can try again.
        auto listed = domains();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0].disconnected);
        // Clears the registration left by the failed add, so the next case starts from an empty
        // registry.
        ASSERT_TRUE(remove(domain(kId, kName)).ok());
        home.unset("QUILLMERE_FAKE_HOST_FAIL");
    }
}

TEST_F(ManagerTest, RefusesDomainsWhoseNamesWouldLeaveTheirFolders) {
    // The identifier names files such as the lock and the display name names the mount folder, so
    // neither may climb out or be empty. For example, "../../.ssh" under CloudStorage would
    // resolve to a folder beside the home directory.
    const Domain bad[] = {domain("../up", kName), domain(kId, "../../.ssh"), domain(kId, ""), domain("", kName)};
    for (const auto& d : bad) {
        SCOPED_TRACE(d.identifier + " | " + d.displayName);
        Status s = add(d);
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.error().is(kCocoaErrorDomain, cocoa_error::fileWriteInvalidFileName));
    }
    // Unlike an add whose host fails to start, a refused name leaves no trace: no registration and
    // no storage folder.
    EXPECT_TRUE(domains().empty());
    EXPECT_FALSE(fs::exists(home.home() / "CloudStorage"));
}

TEST_F(ManagerTest, AMountFolderThatCannotBeUsedIsNamed) {
    const fs::path storage = home.home() / "CloudStorage";
    // The temporary stream closes at the end of the statement, so the file exists before the add
    // runs.
    std::ofstream(storage) << "not a folder";
    Status s = add(domain(kId, kName));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "„" + storage.string() + "“ je soubor, ne složka.");
    // The failed add is undone before the second half, which puts the obstacle one level deeper,
    // at the mount folder itself.
    ASSERT_TRUE(remove(domain(kId, kName)).ok());

    fs::remove(storage);
    fs::create_directories(storage);
    std::ofstream(storage / kName) << "a file where the folder goes";
    s = add(domain(kId, kName));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "„" + (storage / kName).string() + "“ není složka.");
}

TEST_F(ManagerTest, TwoHostsAreRefusedForOneDomain) {
    ASSERT_TRUE(add(domain(kId, kName)).ok());
    const ManagerEnvironment env = ManagerEnvironment::current();

    // Spawns the host directly, bypassing the manager, which would keep the running host instead
    // of starting a second one.
    auto second = spawnHost(env.hostProgram, kId, cloud(kName));
    ASSERT_TRUE(second.ok());
    int status = 0;
    ASSERT_EQ(::waitpid(*second, &status, 0), *second);
    // The exit status is meaningful only after a normal exit, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 75);
    EXPECT_TRUE(home.hostLogged("refused " + kId));

    auto inProcess = HostLock::acquire(kId, std::chrono::milliseconds(0));
    ASSERT_FALSE(inProcess.ok());
    EXPECT_TRUE(HostLock::isAlreadyRunning(inProcess.error()));

    // The first host still serves; once it has gone the lock is free again.
    EXPECT_TRUE(ControlClient(controlSocketPath(kId)).signal("root").ok());
    ASSERT_TRUE(home.stopHost(kId));
    auto lock = HostLock::acquire(kId);
    ASSERT_TRUE(lock.ok());
    EXPECT_TRUE(HostLock::isHeld(lock->path()));
}

// Inside a host, the extension asks for its own domain's manager; that must never start another host,
// not even while the host ends and after it has let its lock go.
TEST_F(ManagerTest, AHostNeverStartsACopyOfItself) {
    ASSERT_TRUE(add(domain(kId, kName)).ok());
    ASSERT_TRUE(home.stopHost(kId));
    {
        // The lock is released when this block closes, yet the calls below must still start
        // nothing: having held it once marks this process as the host.
        auto lock = HostLock::acquire(kId);  // this process now plays the host
        ASSERT_TRUE(lock.ok());
    }
    auto manager = Manager::managerFor(domain(kId, kName));
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(call([&](Manager::Completion d) { manager->signalEnumerator("root", std::move(d)); }).ok());
    // Lets pending background starts finish first; otherwise the checks below could pass just
    // because a start had not happened yet.
    ASSERT_TRUE(Manager::waitForBackgroundStarts(fpt::kDeadline));
    EXPECT_FALSE(home.hostRunning(kId));
    EXPECT_EQ(home.hostLogCount("mounted "), 1);

    // The application's own calls still bring it up.
    ASSERT_TRUE(add(domain(kId, kName)).ok());
    EXPECT_EQ(home.hostLogCount("mounted "), 2);
}

TEST_F(ManagerTest, TemporaryDirectoryIsAPrivateFolderInTheGroupContainer) {
    ASSERT_TRUE(add(domain(kId, kName)).ok());
    auto manager = Manager::managerFor(domain(kId, kName));
    ASSERT_NE(manager, nullptr);
    auto tmp = manager->temporaryDirectoryURL();
    ASSERT_TRUE(tmp.ok()) << tmp.error().message;
    // Each parent_path drops one level, so the temporary folder must lie exactly four levels below
    // group-containers.
    EXPECT_EQ(tmp->parent_path().parent_path().parent_path().parent_path(), home.dataHome() / "group-containers");
    EXPECT_EQ(modeOf(*tmp), 0700u);
}

}  // namespace
