#pragma once
// The context menu of a row of the result list, and the results that its actions act on: the row
// alone, or the whole selection when the row belongs to a selection of two or more.
#include <filesystem>
#include <string>
#include <vector>

#include "app/search/photo_search_view.hpp"
#include "app/search/result_cells.hpp"

namespace quillmere {

// The results an action chosen on `result`'s row acts on.
std::vector<PhotoSearchResult> resultsActedOn(const PhotoSearchView& view, const PhotoSearchResult& result);

// "Smazat z Fotek…" and a chosen application of a row's menu, over resultsActedOn.
void deleteFromMenu(PhotoSearchView& view, const PhotoSearchResult& result);
void openFromMenu(PhotoSearchView& view, const PhotoSearchResult& result, const std::filesystem::path& application);

std::vector<MenuRow> resultContextMenu(PhotoSearchView& view, const PhotoSearchResult& result,
                                       const ResultMenuApplications& applications);

// The actions of an icon cell of `result`, bound to the window.
SearchThumbnailActions iconCellActions(PhotoSearchView& view, const PhotoSearchResult& result);

}  // namespace quillmere
