#pragma once
// What the search window is given from outside: the services that run the search and the library
// changes, the operations of the window host, and the binding to the search scope that the model keeps.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/export/social_export_preset.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "app/search/photo_search_query.hpp"
#include "app/search/search_calendar.hpp"
#include "app/search/search_filters.hpp"
#include "app/search/search_task.hpp"
#include "platform/core/result.hpp"
#include "platform/photos/photo_types.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

// Cached file facts of the assets, handed to every search (the window only holds it).
struct SearchMetadataCache;

// What the window needs of the search engine and the library. The application's runs the engine and
// the library changes on worker threads; a test completes each call when and in the order it likes.
// Every completion is called exactly once, on any thread.
class PhotoSearchServices {
public:
    virtual ~PhotoSearchServices() = default;
    virtual platform::photos::AuthorizationStatus authorization() = 0;
    // The search run with the limit of 200 results; the cache (when given) is loaded first.
    virtual void search(const PhotoSearchQuery& query, const PhotoFolder& scope, const SearchCalendar& calendar,
                        const std::shared_ptr<const SearchMetadataCache>& cache, std::stop_token stop,
                        std::function<void(platform::Result<PhotoSearchHits>)> done) = 0;
    // The capture dates of the scope's assets.
    virtual void captureDates(const SearchCalendar& calendar, const PhotoFolder& scope, std::stop_token stop,
                              std::function<void(platform::Result<CaptureDateOptions>)> done) = 0;
    // Sets or clears the library's favourite flag of an asset.
    virtual void setFavorite(const std::string& assetLocalIdentifier, bool favorite,
                             std::function<void(platform::Status)> done) = 0;
};

// The operations the window host hands the window. An absent optional operation turns its feature off.
struct PhotoSearchActions {
    using Done = std::function<void(platform::Status)>;
    std::function<void(const std::string& id, Done)> reveal;
    std::function<void(const std::vector<std::string>& ids, Done)> revealMany;
    // The application is given by the path of its desktop entry or program.
    std::function<void(const std::vector<std::string>& ids, const std::string& application, std::stop_token, Done)>
        openInApp;
    std::function<void(const std::vector<std::string>& ids, Done)> deleteItems;
    std::function<void()> openHome;
    // The thumbnail of an item: JPEG data of at most 512 x 512, or nothing when none can be made. It
    // blocks while the picture is made, so the icon grid calls it on worker threads; a stop request
    // lets it give up early.
    std::function<std::optional<std::string>(const std::string& id, std::stop_token)> thumbnail;
    // Exports the selections, in order, into the folder; progress (done, total) and done come on any
    // thread. A stop request ends it with the cancellation error (or the report of a late stop).
    std::function<void(std::vector<ExportSelection> selections, std::filesystem::path folder, bool organizeByYearMonth,
                       SocialExportOptions options, std::stop_token stop, std::function<void(int, int)> progress,
                       std::function<void(platform::Result<ExportReport>)> done)>
        exportResults;
    std::shared_ptr<const SearchMetadataCache> metadataCache;
};

// Two-way access to the search scope, which the application model keeps.
struct PhotoSearchScopeBinding {
    std::function<PhotoFolder()> get;
    std::function<void(const PhotoFolder&)> set;
};

}  // namespace quillmere
