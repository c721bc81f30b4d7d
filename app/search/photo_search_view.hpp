#pragma once
// The search window's state and operations, without widgets. It owns every field of the window: the
// filters being edited, the results on screen and the progress of the work started from them (search,
// date scan, reveal, open in another application, deletion). Everything runs on the main thread; work
// that takes long is handed to the services and actions given at construction, whose completions may
// arrive on any thread and are carried back through the executor. Stale completions are recognised by
// tokens and dropped.
//
// The widgets draw the window from this state and from the menu and bar rows below, and forward the
// user's input to the operations; `onChange` tells them to draw again.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/export/social_export_preset.hpp"
#include "app/library/asset_user_meta_store.hpp"
#include "app/library/library_settings.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "app/search/photo_search_query.hpp"
#include "app/search/photo_search_result.hpp"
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

// Rows of menus and bars: what the widgets draw and what a click does.
struct PhotoSearchPickerRow {
    std::string title;
    bool divider = false;  // a separator line; title and value unused
};
struct PhotoSearchSourceRow : PhotoSearchPickerRow {
    PhotoFolder folder;
};
struct PhotoSearchDateRow : PhotoSearchPickerRow {
    std::optional<int> value;  // absent: "Všechny"
};
struct PhotoSearchRatingRow {
    int value = 0;
    std::string title;
};

// What the results pane's content shows, by the first rule that applies.
enum class PhotoSearchContent { searching, map, icons, list, startScreen, noResults };

struct PhotoSearchEmptyState {
    std::string title;
    std::string symbol;
    std::string description;
};

// The one line under the results.
struct PhotoSearchStatusStrip {
    enum class Kind { externalOpen, status };
    enum class Tone { secondary, error };
    Kind kind = Kind::status;
    std::string symbol;
    std::string text;
    Tone tone = Tone::secondary;
};

// The items of the action bar to the right of the summary, in their order.
struct PhotoSearchBarItem {
    enum class Kind { deleteSelection, openInApp, revealSelection, exportControls, mapToggle, layoutSwitch, iconSize };
    Kind kind;
    std::string title;
    std::string symbol;
    std::string help;
    bool enabled = true;
    bool destructive = false;
};

struct PhotoSearchSummary {
    std::string title;                    // "Výsledky"
    std::optional<std::string> subtitle;  // "Nejnovější první" or "Vybráno 3 z 10"
};

// The export controls of the action bar.
struct PhotoSearchExportPresetItem {
    SocialExportPreset preset;
    std::string title;  // the preset's detail text
    bool checked = false;
};
struct PhotoSearchExportMenu {
    std::string title;   // the current preset's title
    std::string symbol;  // "sparkles", or "photo" for the original
    std::string help;
    std::vector<PhotoSearchExportPresetItem> presets;
    std::string yearMonthTitle;  // "Podsložky RRRR/MM"
    bool organizeByYearMonth = false;
    std::optional<std::string> stripGPSTitle;  // "Odstranit GPS polohu"; absent for the original
    bool stripGPS = true;
};
struct PhotoSearchExportButton {
    std::string title;
    std::string symbol = "square.and.arrow.up";
    std::string help;
};
// The folder chooser of an export: directories only, new ones may be made.
struct PhotoSearchExportPanel {
    std::string prompt;
    std::string message;
};

struct PhotoSearchDeleteConfirmation {
    std::string title;
    std::string destructiveButton;
    std::string cancelButton;
    std::string message;
};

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

}  // namespace quillmere
