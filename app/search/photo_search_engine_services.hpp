/*
 * Adapts the search engine and the library changes to the PhotoSearchServices interface.
 * Authorization is answered directly on the calling thread, while the other calls return at once
 * and report through their callback from a pool thread, so a receiver with main-thread state has
 * to switch threads itself.
 */
#pragma once
// The search window's services in the application: the search engine and the library changes, run on
// worker threads.
#include "app/search/photo_search_view.hpp"
#include "platform/core/tasks.hpp"

namespace quillmere {

class EnginePhotoSearchServices final : public PhotoSearchServices {
public:
    explicit EnginePhotoSearchServices(platform::ThreadPool& pool = platform::ThreadPool::shared()) : pool_(pool) {}

    platform::photos::AuthorizationStatus authorization() override;
    void search(const PhotoSearchQuery& query, const PhotoFolder& scope, const SearchCalendar& calendar,
                const std::shared_ptr<const SearchMetadataCache>& cache, std::stop_token stop,
                std::function<void(platform::Result<PhotoSearchHits>)> done) override;
    void captureDates(const SearchCalendar& calendar, const PhotoFolder& scope, std::stop_token stop,
                      std::function<void(platform::Result<CaptureDateOptions>)> done) override;
    void setFavorite(const std::string& assetLocalIdentifier, bool favorite,
                     std::function<void(platform::Status)> done) override;

private:
    // Not owned: the pool must outlive this object.
    platform::ThreadPool& pool_;
};

}  // namespace quillmere
