/*
 * Each test gets its own environment whose callbacks record calls in the fixture's members or act
 * on folders under the generated library's path. Views made by makeView share that environment,
 * while a pool of two threads does the background work. Results posted to the executor wait in its
 * queue until settle, reload, show or a direct runUntil runs them on the test's thread. A test
 * therefore starts an action, waits with one of these, and only then reads the panes and the
 * recorded calls.
 */
#pragma once
// A Twinfold window over a generated photo library in a temporary home: a settings file, a custom-name
// store and a bridge folder of its own, fakes for the Trash, the catalog server and folder access, and an
// executor of main-thread work that the test runs until the window is idle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/twinfold/manager_pane_model.hpp"
#include "app/twinfold/twinfold_environment.hpp"
#include "app/twinfold/twinfold_view.hpp"
#include "platform/core/files.hpp"
#include "tests/app/library/test_library.hpp"

namespace quillmere::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Main-thread work that the test runs; waiting for it wakes as soon as a worker posts.
class WaitableExecutor final : public platform::Executor {
public:
    void post(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        // Notifying after the lock is released spares the woken thread from blocking at once on a
        // mutex still held here.
        cv_.notify_all();
    }
    // Runs posted jobs until `done` holds or the deadline passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        // The deadline covers the whole call, however many jobs arrive. It is tested only when the
        // queue is empty, so a job that is running is not cut off.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            while (true) {
                std::function<void()> job;
                {
                    std::lock_guard lock(mutex_);
                    if (jobs_.empty()) break;
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                // The job runs with the mutex released, because it may post further work, which
                // takes the same non-recursive mutex. Such work is run in this same drain before
                // the condition is asked.
                job();
            }
            if (done()) return true;
            std::unique_lock lock(mutex_);
            // The predicate catches a job posted between the drain and this lock. Only a post
            // wakes the wait, so a condition that turns true without one is noticed at the
            // deadline, by the last call of done. That call runs with the mutex held, so done must
            // not post.
            if (!cv_.wait_until(lock, deadline, [&] { return !jobs_.empty(); })) return done();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
};

class FakeApplication final : public TwinfoldApplication {
public:
    platform::photos::AuthorizationStatus photosAuthorization() override {
        return platform::photos::Library::authorizationStatus(platform::photos::AccessLevel::readWrite);
    }
    bool allowDeleteAssets() override { return allowDelete; }
    void reloadAlbums() override { ++albumReloads; }
    // Starts as a refusal; a test that needs asset deletion allowed has to set it.
    bool allowDelete = false;
    int albumReloads = 0;
};

class TwinfoldFixture : public ::testing::Test {
protected:
    TwinfoldFixture() : workers_(2, "twinfold-test") {
        root = library.path("files");
        (void)platform::createDirectories(root);
        (void)platform::createDirectories(library.path("trash"));
        settings = std::make_unique<platform::SettingsStore>(library.path("settings.json"), false);
        userMeta = std::make_unique<AssetUserMetaStore>(library.path("support"));
        app = std::make_shared<FakeApplication>();
        TwinfoldEnvironment base;
        base.application = app;
        // The environment receives plain addresses of fixture members, so a view must not outlive
        // the fixture.
        base.library = &library.library();
        base.settings = settings.get();
        base.userMeta = userMeta.get();
        base.mainExecutor = &executor;
        base.workers = &workers_;
        // The flag is read at each call, so a test can take the bridge folder away after the
        // environment is built. The folder is created on first use.
        base.bridgeDirectory = [this]() -> platform::Result<fs::path> {
            if (!bridgeAvailable) return platform::cocoaError(platform::cocoa_error::fileNoSuchFile);
            (void)platform::createDirectories(library.path("bridge"));
            return library.path("bridge");
        };
        // The request is recorded first and then answered with a read error every time, so a
        // caller sees the announcement fail even though the test finds it in the list.
        base.announce = [this](const CatalogRequest& request, const fs::path&) {
            std::lock_guard lock(mutex);
            announced.push_back(request);
            return platform::Status(platform::cocoaError(platform::cocoa_error::fileReadUnknown));
        };
        base.recordCollectionChange = [this](const std::optional<PhotoFolder>& created, const std::vector<PhotoFolder>& changed) {
            std::lock_guard lock(mutex);
            recorded.emplace_back(created, changed);
        };
        // Names in failTrashAt are matched without their folder, so "x.txt" fails wherever it
        // lies, and such a refusal is not recorded. Other paths are recorded before the rename, so
        // the list also holds one whose rename then failed.
        base.trash = [this](const fs::path& path) -> platform::Status {
            std::lock_guard lock(mutex);
            if (failTrashAt.count(path.filename().string())) return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
            trashed.push_back(path);
            return platform::renameNoReplace(path, library.path("trash") / path.filename());
        };
        // A refused start is counted like a granted one, since the count goes up before the answer
        // is given.
        base.startAccess = [this](const fs::path& p) {
            std::lock_guard lock(mutex);
            ++accessStarted[p.string()];
            return grantAccess;
        };
        base.stopAccess = [this](const fs::path& p) {
            std::lock_guard lock(mutex);
            ++accessStopped[p.string()];
        };
        base.openURL = [this](const fs::path& p) {
            opened.push_back(p);
            return platform::okStatus();
        };
        // The base is moved from here, so later changes have to be made through env, before the
        // view or window that should see them is created.
        env = TwinfoldEnvironment::standard(std::move(base));
    }

    // Views made one after another share the settings store, which lets a test close one and check
    // what the next one restores.
    std::unique_ptr<TwinfoldView> makeView() { return std::make_unique<TwinfoldView>(env); }

    // Runs the window's main-thread work until nothing of it is pending.
    void settle(TwinfoldView& view) { ASSERT_TRUE(executor.runUntil([&] { return view.pendingWork() == 0; })); }

    fs::path makeDirectory(const fs::path& path) {
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns a path.
        EXPECT_TRUE(platform::createDirectories(path, 0755).ok());
        return path;
    }
    fs::path writeFile(const fs::path& path, const std::string& contents = "data") {
        EXPECT_TRUE(platform::atomicWriteFile(path, contents, 0644).ok());
        return path;
    }
    std::string read(const fs::path& path) { return platform::readFile(path).valueOr("<missing>"); }

    // A pane's row by name.
    static const ManagerItem* row(const ManagerPaneModel& pane, const std::string& name) {
        for (const auto& item : pane.items()) {
            // The pointer leads into the pane's own rows, so it must not be kept across a new
            // listing.
            if (item.name == name) return &item;
        }
        return nullptr;
    }
    static std::vector<std::string> names(const ManagerPaneModel& pane) {
        std::vector<std::string> out;
        for (const auto& item : pane.items()) out.push_back(item.name);
        return out;
    }
    // Lists the pane's place and waits until the rows are in place.
    void reload(ManagerPaneModel& pane) {
        pane.reload();
        ASSERT_TRUE(executor.runUntil([&] { return !pane.loading(); }));
    }
    void show(ManagerPaneModel& pane, ManagerLocation location) {
        // The place is set first, because reload lists the place the pane has at that moment.
        pane.setLocation(std::move(location));
        reload(pane);
    }

    // Declared first and so destroyed last, after the stores whose files lie under its path.
    TestLibrary library;
    fs::path root;
    WaitableExecutor executor;
    std::unique_ptr<platform::SettingsStore> settings;
    std::unique_ptr<AssetUserMetaStore> userMeta;
    std::shared_ptr<FakeApplication> app;
    std::shared_ptr<TwinfoldEnvironment> env;

    // Guards the records that callbacks write, since a pool thread may be the caller. Tests read
    // them once the work is idle.
    std::mutex mutex;
    bool bridgeAvailable = true;
    bool grantAccess = true;
    std::vector<CatalogRequest> announced;
    std::vector<std::pair<std::optional<PhotoFolder>, std::vector<PhotoFolder>>> recorded;
    std::vector<fs::path> trashed;
    std::set<std::string> failTrashAt;
    std::map<std::string, int> accessStarted, accessStopped;
    std::vector<fs::path> opened;

private:
    // Declared last and so destroyed first, while the environment, the records and their mutex
    // still exist for any job that uses them.
    platform::ThreadPool workers_;
};

}  // namespace quillmere::testing
