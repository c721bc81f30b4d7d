#pragma once
// The search window's state and operations, without widgets. It owns every field of the window: the
// filters being edited, the results on screen and the progress of the work started from them (search,
// date scan, reveal, open in another application, deletion). Everything runs on the main thread; work
// that takes long is handed to the services and actions given at construction, whose completions may
// arrive on any thread and are carried back through the executor. Stale completions are recognised by
// tokens and dropped.
//
// The widgets draw the window from this state (photo_search_view_state.hpp) and from the menu and bar
// rows (photo_search_view_rows.hpp, photo_search_export_controls.hpp), and forward the user's input to
// the operations; `onChange` tells them to draw again. Its definitions are spread over files named after
// their concerns: photo_search_view.cpp (lifecycle, search, settings), photo_search_view_sidebar.cpp,
// photo_search_view_results.cpp (results pane, action bar, rows, dialogs) and photo_search_view_export.cpp.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "app/export/social_export_preset.hpp"
#include "app/library/asset_user_meta_store.hpp"
#include "app/library/library_settings.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "app/search/photo_search_export_controls.hpp"
#include "app/search/photo_search_query.hpp"
#include "app/search/photo_search_result.hpp"
#include "app/search/photo_search_services.hpp"
#include "app/search/photo_search_view_rows.hpp"
#include "app/search/photo_search_view_state.hpp"
#include "app/search/result_cells.hpp"
#include "app/search/search_calendar.hpp"
#include "app/search/search_filters.hpp"
#include "app/search/search_task.hpp"
#include "platform/core/result.hpp"
#include "platform/desktop/executor.hpp"
#include "platform/desktop/settings_store.hpp"
#include "platform/photos/photo_types.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

class PhotoSearchView {
public:
    struct Inputs {
        std::vector<AlbumChoice> albums;
        PhotoSearchScopeBinding selectedFolder;
        bool canReveal = false;
        PhotoSearchActions actions;
        SearchCalendar calendar = makeSearchCalendar();
    };

    PhotoSearchView(Inputs inputs, PhotoSearchServices& services, platform::Executor& mainThread,
                    platform::SettingsStore& settings, AssetUserMetaStore& userMeta = AssetUserMetaStore::shared());
    ~PhotoSearchView();  // cancels what still runs; late completions are dropped
    PhotoSearchView(const PhotoSearchView&) = delete;
    PhotoSearchView& operator=(const PhotoSearchView&) = delete;

    // Called on the main thread after any change of the state (also of the stored settings).
    std::function<void()> onChange;
    // Called when the window must close (Escape).
    std::function<void()> dismiss;
    // The folder chooser of an export, run modally; nothing when it was closed without a folder.
    std::function<std::optional<std::filesystem::path>(const PhotoSearchExportPanel&)> chooseExportFolder;

    const PhotoSearchViewState& state() const { return state_; }
    const Inputs& inputs() const { return inputs_; }
    PhotoFolder selectedFolder() const;
    void setAlbums(std::vector<AlbumChoice> albums);
    void setCanReveal(bool canReveal);

    // ---- lifecycle ----
    // The window was shown: the scope task runs for the first time.
    void windowAppeared();
    // The scope may have changed (the model tells); runs the scope task again when it did.
    void selectedFolderChanged();
    void windowDisappeared();
    void startSearch();
    void cancelSearch();
    void resetResults();
    void cancelExternalOpen();
    void revealResult(const PhotoSearchResult& result);
    void openResultsInApp(const std::vector<PhotoSearchResult>& results, const std::string& application);
    std::vector<PhotoSearchResult> selectedResults() const;
    std::optional<PhotoSearchResult> focusedResult() const;
    // Escape: closes the window.
    void exitCommand();

    // ---- stored settings ----
    PhotoSearchResultLayout resultLayout() const;
    void setResultLayout(PhotoSearchResultLayout layout);
    double iconSize() const;
    void setIconSize(double size);  // 96...240 in steps of 8
    bool allowDeleteAssets() const;

    // ---- sidebar ----
    // Edits of the query; a change of the year clears month and day, of the month the day.
    void setQuery(PhotoSearchQuery query);
    void editQuery(const std::function<void(PhotoSearchQuery&)>& edit);
    void selectFolder(const PhotoFolder& folder);
    void setNameFieldFocused(bool focused);
    void resetFilters();
    bool resetFiltersEnabled() const;
    bool searchEnabled() const;
    bool homeButtonShown() const;
    void openHome();
    std::vector<PhotoSearchSourceRow> sourceRows() const;
    std::vector<PhotoSearchDateRow> yearRows() const;
    std::vector<PhotoSearchDateRow> monthRows() const;
    std::vector<PhotoSearchDateRow> dayRows() const;
    bool yearPickerEnabled() const;
    bool monthPickerEnabled() const;
    bool dayPickerEnabled() const;
    static std::vector<PhotoSearchRatingRow> ratingRows();
    // The six filter pickers: filterPickerGrid(state().query) and chooseFilterPickerRow.
    bool sizeNoteShown() const;

    // ---- results pane ----
    PhotoSearchContent content() const;
    // The empty state of startScreen and noResults.
    std::optional<PhotoSearchEmptyState> emptyState() const;
    std::optional<PhotoSearchStatusStrip> statusStrip() const;
    // Results with a location, in result order (the map's markers).
    std::vector<PhotoSearchResult> mapResults() const;
    bool handleSpaceKey();
    bool handleReturnKey(bool commandHeld);
    void focusNameField();
    void revealResults(const std::vector<PhotoSearchResult>& results);
    // The list's own selection, as the list reports it.
    void setSelection(std::set<std::string> ids);

    // ---- action bar ----
    PhotoSearchSummary summary() const;
    std::vector<PhotoSearchBarItem> actionBarItems() const;
    void toggleMap();
    void requestDeletion(const std::vector<PhotoSearchResult>& results);

    // ---- rows ----
    // A click on a cell of the icon grid, with the keys held.
    void selectResult(const std::string& id, SelectionModifiers modifiers);
    void showPreview(const PhotoSearchResult& result);
    void closePreview();
    void revealOnDoubleClick(const PhotoSearchResult& result);
    void beginRename(const PhotoSearchResult& result);
    void startToggleFavorite(const PhotoSearchResult& result);
    // The row's menu asks to delete the selection when the row is part of a selection of several,
    // else the row alone.
    void deleteFromMenu(const PhotoSearchResult& result);

    // ---- export ----
    SocialExportPreset exportPreset() const;
    void setExportPreset(SocialExportPreset preset);
    void setOrganizeByYearMonth(bool on);
    void setStripGPS(bool on);
    PhotoSearchExportMenu exportOptionsMenu() const;
    PhotoSearchExportButton exportButton() const;
    // What an export covers: the selected results (also a single one), else all results, in result order.
    std::vector<PhotoSearchResult> exportItems() const;
    void startExport();
    void cancelExport();
    // "3/10" of the running export.
    std::optional<std::string> exportProgressText() const;
    void updateExportProgress(int done, int total);

    // ---- dialogs ----
    void setRenameDraft(std::string draft);
    void saveCustomName();
    void restoreOriginalName();
    void cancelRename();
    PhotoSearchDeleteConfirmation deleteConfirmation() const;
    void deletePending();
    void cancelDeletion();
    void clearFinderFailure();
    void clearExternalOpenFailure();

    // ---- result actions ----
    void setRating(int rating, const PhotoSearchResult& result);
    void toggleFavorite(const PhotoSearchResult& result, bool favorite);

private:
    void changed();
    // Runs `job` on the main thread later, unless the view is gone by then.
    template <typename F>
    auto onMain(F job);
    void scopeChanged();
    void performReveal(const PhotoSearchResult& result);
    void performOpenInApp(std::vector<std::string> ids, std::string application, std::string token,
                          std::stop_token stop);
    void finishExternalOpen(const std::string& token);
    void performDeletion(std::vector<PhotoSearchResult> results);
    void endReveal(const platform::Status& status);
    void finishExport(const PhotoSearchWorkHandle& task, platform::Result<ExportReport> outcome);

    Inputs inputs_;
    PhotoSearchServices& services_;
    platform::Executor& mainThread_;
    platform::SettingsStore& settings_;
    AssetUserMetaStore& userMeta_;
    PhotoSearchViewState state_;
    PhotoSearchTask search_;  // writes into state_, so it is declared after it
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The scope the scope task last ran for, and the task's own cancellation.
    std::optional<PhotoFolder> scopeTaskFolder_;
    std::stop_source scopeTask_;
    platform::SettingsStore::ObserverId settingsObserver_ = 0;
};

template <typename F>
inline auto PhotoSearchView::onMain(F job) {
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, job = std::move(job)](auto&&... args) mutable {
        mainThread_.post([this, alive, job, captured = std::make_tuple(std::forward<decltype(args)>(args)...)]() mutable {
            if (!alive.lock()) return;
            std::apply(job, std::move(captured));
        });
    };
}

}  // namespace quillmere
