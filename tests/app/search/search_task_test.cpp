#include "app/search/search_task.hpp"
#include "app/library/photo_asset_list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillmere {
namespace {

// An engine whose calls the test releases one by one.
class GatedEngine {
public:
    struct Call {
        PhotoSearchQuery query;
        PhotoFolder scope;
        std::stop_token stop;
    };
    // The returned function refers to this object, which therefore has to outlive the calls made
    // through it.
    PhotoSearchTask::Engine engine() {
        return [this](const PhotoSearchQuery& q, const PhotoFolder& s, const SearchCalendar&, std::size_t limit,
                      const SearchMetadataSnapshot& snapshot, const SearchMetadataCache*,
                      std::stop_token stop) -> platform::Result<PhotoSearchOutcome> {
            std::unique_lock lock(mutex_);
            EXPECT_EQ(limit, 200u);
            snapshotSizes_.push_back(snapshot.size());
            // Calls are numbered from 0 in order of arrival, and call n may go on once more than n
            // releases were given: call 0 needs one, call 1 needs two.
            const std::size_t me = calls_++;
            cv_.notify_all();
            // Wakes on a release or on a stop request, so a cancelled call ends without being
            // released.
            cv_.wait(lock, stop, [&] { return released_ > me; });
            // Tested first, so a cancelled call reports cancellation even if it was also released
            // or a failure is set.
            if (stop.stop_requested()) return platform::cancellationError();
            // Read only after the wait, so fail() works until the call is released.
            if (failure_) return *failure_;
            PhotoSearchOutcome o;
            PhotoSearchResult r;
            // The id names the scope and the query, which lets a test tell whose outcome was
            // applied.
            r.id = "file/" + s.itemIdentifier() + "/" + q.name;
            o.results.push_back(r);
            o.truncated = true;
            return o;
        };
    }
    // Counts calls since construction, not new ones: the second search of a test waits for 2.
    bool waitForCalls(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= n; });
    }
    // Releases add up and are not used up by a call, cancelled or not.
    void releaseOne() {
        std::lock_guard lock(mutex_);
        ++released_;
        cv_.notify_all();
    }
    void fail(platform::Error e) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(e);
    }
    std::vector<std::size_t> snapshotSizes() {
        std::lock_guard lock(mutex_);
        return snapshotSizes_;
    }

private:
    std::mutex mutex_;
    // The `_any` variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any cv_;
    std::size_t calls_ = 0;
    std::size_t released_ = 0;
    std::optional<platform::Error> failure_;
    std::vector<std::size_t> snapshotSizes_;
};

class SearchTaskTest : public ::testing::Test {
protected:
    // Two workers, so a new search can enter the engine while an older call still occupies a
    // thread.
    SearchTaskTest() : pool_(2, "search-test") {}
    // Drains the main queue until the condition holds.
    bool drainUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // With nothing queued, gives the workers a chance to post. The condition is tested on
            // this thread between jobs, the same thread that runs them.
            if (!main_.runOne()) std::this_thread::yield();
        }
        return true;
    }
    // Waits, without running anything, until a worker has posted main-thread work.
    bool waitForPosted() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (main_.pending() == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    platform::ManualExecutor main_;
    GatedEngine engine_;
    SearchCalendar calendar_{"cs_CZ", "Europe/Prague"};
    // Last, so that it is joined before the engine and the queue its jobs use go away.
    platform::ThreadPool pool_;
};

PhotoSearchQuery named(std::string n) {
    PhotoSearchQuery q;
    q.name = std::move(n);
    return q;
}

TEST_F(SearchTaskTest, AppliesTheOutcomeOfTheCurrentSearch) {
    SearchMetadataCache cache;
    // One entry, so that the snapshot size seen by the engine (1) shows that the loaded metadata
    // reached it.
    cache.load = [] {
        SearchMetadataSnapshot s;
        s["a"] = {};
        return s;
    };
    PhotoSearchTask task(main_, calendar_, cache, engine_.engine(), &pool_);
    PhotoFolder scope = PhotoFolder::library();
    // Captures the variable by reference, so a test can switch the scope in the middle of a
    // search.
    task.currentScope = [&] { return scope; };
    int changes = 0;
    task.onChange = [&] { ++changes; };
    ASSERT_TRUE(task.start(named("x"), scope));
    // A copy taken before the second start, to show that the refused call leaves the running
    // search's token alone.
    const std::string token = task.state().searchToken;
    EXPECT_TRUE(task.state().searching);
    EXPECT_FALSE(task.start(named("y"), scope));  // one search at a time
    EXPECT_EQ(task.state().searchToken, token);
    ASSERT_TRUE(engine_.waitForCalls(1));
    engine_.releaseOne();
    ASSERT_TRUE(drainUntil([&] { return !task.state().searching; }));
    ASSERT_EQ(task.state().results.size(), 1u);
    EXPECT_EQ(task.state().results[0].id, "file/library/x");
    EXPECT_TRUE(task.state().truncated);
    EXPECT_EQ(task.state().appliedQuery, named("x"));
    EXPECT_FALSE(task.state().status);
    EXPECT_EQ(engine_.snapshotSizes(), std::vector<std::size_t>{1});
    // At least one notice for the start and one for the end; the exact number is left open.
    EXPECT_GE(changes, 2);
}

TEST_F(SearchTaskTest, AScopeChangeDropsTheOutcome) {
    PhotoSearchTask task(main_, calendar_, std::nullopt, engine_.engine(), &pool_);
    PhotoFolder scope = PhotoFolder::library();
    task.currentScope = [&] { return scope; };
    task.start(named("x"), scope);
    ASSERT_TRUE(engine_.waitForCalls(1));
    // The search was started for the library and is still held in the engine, so its outcome comes
    // back to a different scope.
    scope = PhotoFolder::favorites();
    engine_.releaseOne();
    ASSERT_TRUE(drainUntil([&] { return !task.state().searching; }));
    // The search still ends, but neither results nor an applied query remain from it.
    EXPECT_TRUE(task.state().results.empty());
    EXPECT_FALSE(task.state().appliedQuery);
}

TEST_F(SearchTaskTest, CancelledSearchLeavesNoTraceAndDoesNotDisturbTheNext) {
    PhotoSearchTask task(main_, calendar_, std::nullopt, engine_.engine(), &pool_);
    task.start(named("old"), PhotoFolder::library());
    // The old call must have taken number 0 before it is cancelled; otherwise the order of the two
    // calls would be open.
    ASSERT_TRUE(engine_.waitForCalls(1));
    task.cancel();
    EXPECT_FALSE(task.state().searching);
    ASSERT_TRUE(task.start(named("new"), PhotoFolder::library()));
    ASSERT_TRUE(engine_.waitForCalls(2));
    // The first search's late end runs first and must not touch the second's state.
    ASSERT_TRUE(waitForPosted());
    // The new call is still held, so what is queued here can only come from the old one.
    main_.drain();
    EXPECT_TRUE(task.state().searching);
    EXPECT_FALSE(task.state().status);
    // Two releases, because the cancelled call keeps its number: the new search is call 1 and
    // waits for a count of 2.
    engine_.releaseOne();
    engine_.releaseOne();
    ASSERT_TRUE(drainUntil([&] { return !task.state().searching; }));
    ASSERT_EQ(task.state().results.size(), 1u);
    EXPECT_EQ(task.state().results[0].id, "file/library/new");
    EXPECT_FALSE(task.state().status);
}

TEST_F(SearchTaskTest, AFailureBecomesTheStatusText) {
    PhotoSearchTask task(main_, calendar_, std::nullopt, engine_.engine(), &pool_);
    // Set before the start, but it takes effect only when the call is released.
    engine_.fail(photosAccessDeniedError());
    task.start(named("x"), PhotoFolder::library());
    ASSERT_TRUE(engine_.waitForCalls(1));
    engine_.releaseOne();
    ASSERT_TRUE(drainUntil([&] { return !task.state().searching; }));
    EXPECT_EQ(task.state().status, "Quillmere potřebuje přístup ke knihovně Fotky.");
    EXPECT_TRUE(task.state().results.empty());
}

TEST_F(SearchTaskTest, DestroyedWhileRunning) {
    {
        // The block ends the task's life while its call is held. No release follows, so only the
        // stop request from the task's destruction can end that call.
        PhotoSearchTask task(main_, calendar_, std::nullopt, engine_.engine(), &pool_);
        task.start(named("x"), PhotoFolder::library());
        ASSERT_TRUE(engine_.waitForCalls(1));
    }
    // The cancelled engine call ends by itself; its posted outcome finds no task and does nothing.
    ASSERT_TRUE(waitForPosted());
    // There is nothing left to compare: the test passes if the late outcome runs without touching
    // the destroyed task.
    main_.drain();
}

}  // namespace
}  // namespace quillmere
