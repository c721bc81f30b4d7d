/*
 * Answers the authorization query directly on the calling thread, but posts the search, the
 * capture dates and the favourite change to pool_, so those calls return before their work is
 * done. Each completion is called from inside its posted job, so a receiver bound to one thread
 * has to move the outcome there itself.
 */
#include "app/search/photo_search_engine_services.hpp"

#include "app/library/library_changes.hpp"
#include "app/search/search_engine.hpp"
#include "app/search/search_task.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

platform::photos::AuthorizationStatus EnginePhotoSearchServices::authorization() {
    return platform::photos::Library::authorizationStatus(platform::photos::AccessLevel::readWrite);
}

void EnginePhotoSearchServices::search(const PhotoSearchQuery& query, const PhotoFolder& scope,
                                       const SearchCalendar& calendar,
                                       const std::shared_ptr<const SearchMetadataCache>& cache, std::stop_token stop,
                                       std::function<void(platform::Result<PhotoSearchHits>)> done) {
    // The job outlives this call, so the reference parameters are captured as copies. The captured
    // shared pointer keeps the cache alive while runPhotoSearch uses the raw pointer, which is
    // null when no cache was given.
    pool_.post([query, scope, calendar, cache, stop, done = std::move(done)] {
        done(runPhotoSearch({}, query, scope, calendar, cache.get(), stop));
    });
}

void EnginePhotoSearchServices::captureDates(const SearchCalendar& calendar, const PhotoFolder& scope,
                                             std::stop_token stop,
                                             std::function<void(platform::Result<CaptureDateOptions>)> done) {
    pool_.post([calendar, scope, stop, done = std::move(done)] { done(buildCaptureDateOptions(calendar, scope, stop)); });
}

void EnginePhotoSearchServices::setFavorite(const std::string& assetLocalIdentifier, bool favorite,
                                            std::function<void(platform::Status)> done) {
    pool_.post([assetLocalIdentifier, favorite, done = std::move(done)] {
        done(performSetFavorite(assetLocalIdentifier, favorite));
    });
}

}  // namespace quillmere
