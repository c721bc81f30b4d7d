#pragma once
// The search window's state, as PhotoSearchView keeps it, and its stored settings.
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/export/social_export_preset.hpp"
#include "app/search/photo_search_query.hpp"
#include "app/search/photo_search_result.hpp"
#include "app/search/search_filters.hpp"
#include "app/search/search_task.hpp"

namespace quillmere {

// A piece of work the window started; present while it runs, cancelled by a stop request.
struct PhotoSearchWork {
    std::stop_source stop;
};
using PhotoSearchWorkHandle = std::shared_ptr<PhotoSearchWork>;

enum class PhotoSearchResultLayout { list, icons };
std::string_view rawValue(PhotoSearchResultLayout layout);
std::optional<PhotoSearchResultLayout> resultLayoutFromRawValue(std::string_view text);

// The window's stored settings.
inline constexpr std::string_view kResultLayoutKey = "photoSearch.resultLayout";
inline constexpr std::string_view kIconSizeKey = "photoSearch.iconSize";

// The state of the window, in declaration order, with the values a new window starts with. The search's
// part (token, results, applied query, status) is written by the window's search task; the status also
// tells a failed scan of the capture dates.
struct PhotoSearchViewState : PhotoSearchRunState {
    CaptureDateOptions options;
    bool loadingDates = true;
    PhotoSearchQuery query;
    bool showingInFinder = false;
    std::optional<std::string> finderFailure;
    PhotoSearchWorkHandle externalOpenTask;
    std::optional<std::string> externalOpenToken;
    std::optional<std::string> externalOpenFailure;
    bool showingMap = false;
    std::set<std::string> selectedResultIDs;
    std::optional<std::string> lastSelectedID;
    std::optional<PhotoSearchResult> previewResult;
    std::optional<std::pair<int, int>> exportProgress;
    std::shared_ptr<const ExportReport> exportReport;
    PhotoSearchWorkHandle exportTask;
    std::vector<PhotoSearchResult> pendingDeletion;
    bool showingDeleteConfirmation = false;
    bool deleting = false;
    std::optional<PhotoSearchResult> renamingResult;
    std::string renameDraft;
    bool nameFieldFocused = false;
};

}  // namespace quillmere
