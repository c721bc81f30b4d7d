/*
 * Runs a photo search on a pool thread and brings its outcome back to the main thread. start()
 * stamps the state with a new token and spawns a worker on copies of what it needs; the worker
 * then posts a closure to the main executor, which applies the outcome if the token still matches.
 * cancel() swaps the token, so a closure already queued finds itself outdated. The state sits in
 * Shared, which the worker holds by weak pointer and does not read on its own thread.
 */
#include "app/search/search_task.hpp"

#include "platform/core/uuid.hpp"

namespace quillmere {

struct PhotoSearchTask::Shared {
    Shared(platform::Executor& m, SearchCalendar c) : main(m), calendar(std::move(c)) {}
    platform::Executor& main;
    SearchCalendar calendar;
    std::optional<SearchMetadataCache> cache;
    Engine engine;
    platform::ThreadPool* pool = nullptr;
    PhotoSearchTask* owner = nullptr;
    State state;
    platform::Task task;
};

PhotoSearchTask::PhotoSearchTask(platform::Executor& mainThread, SearchCalendar calendar,
                                 std::optional<SearchMetadataCache> cache, Engine engine, platform::ThreadPool* pool)
    : shared_(std::make_shared<Shared>(mainThread, std::move(calendar))) {
    shared_->cache = std::move(cache);
    shared_->engine = engine ? std::move(engine)
                             : Engine([](const PhotoSearchQuery& q, const PhotoFolder& s, const SearchCalendar& c,
                                         std::size_t limit, const SearchMetadataSnapshot& snapshot,
                                         const SearchMetadataCache* cache, std::stop_token stop) {
                                   return searchPhotos(q, s, c, limit, snapshot, cache, stop);
                               });
    shared_->pool = pool ? pool : &platform::ThreadPool::shared();
    shared_->owner = this;
    shared_->state.searchToken = platform::newUuidString();
}

PhotoSearchTask::~PhotoSearchTask() {
    shared_->task.cancel();
    // A closure may hold Shared locked beyond the life of this object; the null owner tells it to
    // stop.
    shared_->owner = nullptr;
}

const PhotoSearchTask::State& PhotoSearchTask::state() const { return shared_->state; }
std::vector<PhotoSearchResult>& PhotoSearchTask::mutableResults() { return shared_->state.results; }

bool PhotoSearchTask::start(const PhotoSearchQuery& query, const PhotoFolder& scope) {
    State& st = shared_->state;
    if (st.searching) return false;
    const std::string token = platform::newUuidString();
    st.searchToken = token;
    st.results.clear();
    st.truncated = false;
    st.status.reset();
    st.searching = true;

    std::weak_ptr<Shared> weak = shared_;
    // Copied here on the main thread so that the worker need not reach into Shared. The executor
    // below goes by address and must outlive the worker.
    auto calendar = shared_->calendar;
    auto cache = shared_->cache;
    auto engine = shared_->engine;
    platform::Executor* main = &shared_->main;
    // Capturing by value copies query and scope too, although both are references to the caller's
    // objects.
    shared_->task = platform::Task::spawn(*shared_->pool, [=](std::stop_token stop) {
        platform::Result<PhotoSearchOutcome> outcome = platform::cancellationError();
        SearchMetadataSnapshot snapshot;
        if (cache && cache->load) snapshot = cache->load();
        if (!stop.stop_requested()) {
            outcome = engine(query, scope, calendar, kSearchResultLimit, snapshot, cache ? &*cache : nullptr, stop);
        }
        // An engine may report a cancellation by itself; it counts like a stop request, so no
        // error text reaches the status.
        const bool cancelled = stop.stop_requested() || (!outcome.ok() && platform::isCancellation(outcome.error()));
        main->post([weak, token, query, scope, cancelled, outcome = std::move(outcome)]() mutable {
            auto self = weak.lock();
            if (!self || !self->owner) return;
            State& st = self->state;
            // If search A was cancelled and search B started since, the token is B's, and A's
            // closure changes nothing.
            const bool current = st.searchToken == token;
            const bool inScope = !self->owner->currentScope || self->owner->currentScope() == scope;
            bool changed = false;
            if (current && inScope && !cancelled) {
                if (outcome.ok()) {
                    st.results = std::move(outcome.value().results);
                    st.truncated = outcome.value().truncated;
                    // start() leaves this field alone, so after a failed search it still holds the
                    // last query whose results were taken.
                    st.appliedQuery = query;
                } else {
                    st.status = outcome.error().message;
                }
                changed = true;
            }
            // Ends the search even when its outcome was rejected, or start() would go on refusing.
            // An outdated closure must not do this, as a newer search may be running.
            if (current) {
                st.searching = false;
                self->task = {};
                changed = true;
            }
            if (changed && self->owner->onChange) self->owner->onChange();
        });
    });
    if (onChange) onChange();
    return true;
}

void PhotoSearchTask::cancel() {
    // A stop request comes too late for a closure already posted; the new token is what turns it
    // away.
    shared_->state.searchToken = platform::newUuidString();
    shared_->task.cancel();
    shared_->task = {};
    shared_->state.searching = false;
    if (onChange) onChange();
}

}  // namespace quillmere
