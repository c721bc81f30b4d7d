#pragma once
// The search task of the search window: one search at a time, identified by a token, run off the main
// thread; its outcome is applied on the main thread only while its token is still the current one, the
// search was not cancelled and the scope has not changed meanwhile. A controller owns one and reads its
// state (`PhotoSearchView` keeps that state among its own and runs the search through its services).
//
// Usage (main thread):
//     PhotoSearchTask task(MainThreadExecutor::shared(), makeSearchCalendar(), cache);
//     task.currentScope = [this] { return selectedFolder; };
//     task.onChange = [this] { render(); };
//     task.start(query, selectedFolder);   // later: task.cancel();
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/search/photo_search_query.hpp"
#include "app/search/photo_search_result.hpp"
#include "app/search/search_calendar.hpp"
#include "app/search/search_engine.hpp"
#include "platform/core/tasks.hpp"
#include "platform/desktop/executor.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

// One search's hits and whether the search stopped at its limit.
using PhotoSearchHits = PhotoSearchOutcome;

// What a search leaves, with the values before the first one.
struct PhotoSearchRunState {
    std::string searchToken;  // a UUID; changes with every start and cancel
    bool searching = false;   // a search runs
    std::vector<PhotoSearchResult> results;
    bool truncated = false;
    std::optional<PhotoSearchQuery> appliedQuery;
    std::optional<std::string> status;  // the error text of the last search, when it failed
};

class PhotoSearchTask {
public:
    // The engine call; searchPhotos with the default services unless a test gives another.
    using Engine = std::function<platform::Result<PhotoSearchOutcome>(
        const PhotoSearchQuery&, const PhotoFolder&, const SearchCalendar&, std::size_t limit,
        const SearchMetadataSnapshot&, const SearchMetadataCache*, std::stop_token)>;

    // One search run elsewhere: `done` is called exactly once, on any thread; a stop request may end
    // the search early (with the cancellation error or any outcome, which is then dropped).
    using Done = std::function<void(platform::Result<PhotoSearchHits>)>;
    using Runner = std::function<void(const PhotoSearchQuery&, const PhotoFolder&, std::stop_token, Done)>;
    using State = PhotoSearchRunState;

    // Runs the engine on the pool (the shared one unless given), after loading the cache's snapshot.
    PhotoSearchTask(platform::Executor& mainThread, SearchCalendar calendar,
                    std::optional<SearchMetadataCache> cache = std::nullopt, Engine engine = {},
                    platform::ThreadPool* pool = nullptr);
    // Runs each search through `runner` and writes into `state`, which must outlive the task; the
    // task's own state when none is given.
    PhotoSearchTask(platform::Executor& mainThread, Runner runner, State* state = nullptr);
    ~PhotoSearchTask();  // cancels a running search; its outcome is dropped
    PhotoSearchTask(const PhotoSearchTask&) = delete;
    PhotoSearchTask& operator=(const PhotoSearchTask&) = delete;

    // The scope the window shows now; compared with the scope a search ran in before its outcome is
    // applied. Without it every outcome counts as in scope.
    std::function<PhotoFolder()> currentScope;
    // Called on the main thread after the state changed.
    std::function<void()> onChange;

    // Ignored (false) while a search runs; otherwise stores a new token, clears the results, the
    // truncation and the status and starts the search of a copy of the query in the scope.
    bool start(const PhotoSearchQuery& query, const PhotoFolder& scope);
    // A new token (late outcomes are dropped), the running search cancelled and forgotten.
    void cancel();

    const State& state() const;
    // Results change after a rename, favourite toggle or rating in the window.
    std::vector<PhotoSearchResult>& mutableResults();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// One search as the window runs it, on the calling thread: the cache's snapshot is loaded first, the
// engine (searchPhotos when empty) gets the limit of kSearchResultLimit, and a stop requested before
// it starts ends it with the cancellation error.
platform::Result<PhotoSearchHits> runPhotoSearch(const PhotoSearchTask::Engine& engine, const PhotoSearchQuery& query,
                                                 const PhotoFolder& scope, const SearchCalendar& calendar,
                                                 const SearchMetadataCache* cache, std::stop_token stop);

}  // namespace quillmere
