/*
 * Runs one photo search at a time away from the main thread and applies its outcome back on it.
 * `start` resets the state and hands the search to the runner, whose callback posts to the main
 * executor, where `Shared::finish` decides what counts. State, token and owner are touched without
 * a lock, so calls to the task belong on the main thread. Callbacks hold the shared block weakly,
 * so an outcome arriving after the task is gone finds nothing to change.
 */
#include "app/search/search_task.hpp"

#include "platform/core/uuid.hpp"

namespace quillmere {

struct PhotoSearchTask::Shared {
    // Without a given state, `state` points into this very object, which therefore must stay at
    // one address.
    Shared(platform::Executor& m, Runner r, State* s) : main(m), run(std::move(r)), state(s ? s : &own) {}
    platform::Executor& main;
    Runner run;
    State own;
    State* state;
    // Gives access to the task's callbacks as they are set at that moment; null once the task is
    // being destroyed.
    PhotoSearchTask* owner = nullptr;
    std::stop_source stop;  // of the running search

    // The rule of an outcome: its results or error count only while its token is the current one, it
    // was not cancelled and the scope is the one it ran in; the current search ends with it either way.
    void finish(const std::string& token, const PhotoSearchQuery& query, const PhotoFolder& scope, bool cancelled,
                platform::Result<PhotoSearchHits> outcome) {
        State& st = *state;
        // After a start with token A, a cancel and a start with token B, the outcome of A matches
        // nothing here and leaves B's search running.
        const bool current = st.searchToken == token;
        const bool inScope = !owner->currentScope || owner->currentScope() == scope;
        // A cancellation reported by the engine itself counts like a stop request, so it never
        // shows up as an error text.
        cancelled = cancelled || (!outcome.ok() && platform::isCancellation(outcome.error()));
        bool changed = false;
        if (current && inScope && !cancelled) {
            if (outcome.ok()) {
                st.results = std::move(outcome.value().results);
                st.truncated = outcome.value().truncated;
                st.appliedQuery = query;
            } else {
                st.status = outcome.error().message;
            }
            changed = true;
        }
        if (current) {
            st.searching = false;
            stop = {};
            changed = true;
        }
        // Called last, when `searching` is already false, so the handler may start the next
        // search.
        if (changed && owner->onChange) owner->onChange();
    }
};

platform::Result<PhotoSearchHits> runPhotoSearch(const PhotoSearchTask::Engine& engine, const PhotoSearchQuery& query,
                                                 const PhotoFolder& scope, const SearchCalendar& calendar,
                                                 const SearchMetadataCache* cache, std::stop_token stop) {
    SearchMetadataSnapshot snapshot;
    if (cache && cache->load) snapshot = cache->load();
    // A stop that came while the snapshot was loading ends the search before the engine is called.
    if (stop.stop_requested()) return platform::cancellationError();
    if (!engine) return searchPhotos(query, scope, calendar, kSearchResultLimit, snapshot, cache, stop);
    return engine(query, scope, calendar, kSearchResultLimit, snapshot, cache, stop);
}

PhotoSearchTask::PhotoSearchTask(platform::Executor& mainThread, SearchCalendar calendar,
                                 std::optional<SearchMetadataCache> cache, Engine engine, platform::ThreadPool* pool)
    : PhotoSearchTask(mainThread, Runner{}) {
    if (!pool) pool = &platform::ThreadPool::shared();
    shared_->run = [pool, calendar = std::move(calendar), cache = std::move(cache), engine = std::move(engine)](
                       const PhotoSearchQuery& query, const PhotoFolder& scope, std::stop_token stop, Done done) {
        // The job copies everything it needs, including the cache its pointer refers to, so it can
        // outlive both the task and the caller's query and scope.
        pool->post([=, done = std::move(done)] {
            done(runPhotoSearch(engine, query, scope, calendar, cache ? &*cache : nullptr, stop));
        });
    };
}

PhotoSearchTask::PhotoSearchTask(platform::Executor& mainThread, Runner runner, State* state)
    : shared_(std::make_shared<Shared>(mainThread, std::move(runner), state)) {
    shared_->owner = this;
    shared_->state->searchToken = platform::newUuidString();
}

PhotoSearchTask::~PhotoSearchTask() {
    shared_->stop.request_stop();
    shared_->owner = nullptr;
}

const PhotoSearchTask::State& PhotoSearchTask::state() const { return *shared_->state; }
std::vector<PhotoSearchResult>& PhotoSearchTask::mutableResults() { return shared_->state->results; }

bool PhotoSearchTask::start(const PhotoSearchQuery& query, const PhotoFolder& scope) {
    State& st = *shared_->state;
    if (st.searching) return false;
    const std::string token = platform::newUuidString();
    // The state is complete before the runner is called, so even an outcome delivered at once
    // meets the right token.
    st.searchToken = token;
    st.results.clear();
    st.truncated = false;
    st.status.reset();
    st.searching = true;
    // Copies of a stop source share one stop state. The copy in the callback therefore still
    // reports the stop after `cancel` has put a fresh source into the shared block.
    std::stop_source stop;
    shared_->stop = stop;

    std::weak_ptr<Shared> weak = shared_;
    // A plain pointer: the executor has to outlive every search still running.
    platform::Executor* main = &shared_->main;
    shared_->run(query, scope, stop.get_token(),
                 [weak, main, token, query, scope, stop](platform::Result<PhotoSearchHits> outcome) {
                     main->post([weak, token, query, scope, stop, outcome = std::move(outcome)]() mutable {
                         auto self = weak.lock();
                         if (!self || !self->owner) return;
                         self->finish(token, query, scope, stop.stop_requested(), std::move(outcome));
                     });
                 });
    if (onChange) onChange();
    return true;
}

void PhotoSearchTask::cancel() {
    // The token changes before the stop is requested, so an outcome triggered by the stop itself
    // is already out of date.
    shared_->state->searchToken = platform::newUuidString();
    shared_->stop.request_stop();
    shared_->stop = {};
    shared_->state->searching = false;
    if (onChange) onChange();
}

}  // namespace quillmere
