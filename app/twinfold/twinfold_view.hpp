#pragma once
// The state and operations of the Twinfold window: two panes, the active pane, the busy count, the
// status and error texts, the alerts' and sheets' state, and every operation that changes what the panes
// show. It lives on the main thread; file and library work runs on the environment's workers and comes
// back through the main executor, so the window stays responsive and shows progress.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/twinfold/manager_batch_rename.hpp"
#include "app/twinfold/manager_bookmarks.hpp"
#include "app/twinfold/manager_comparison.hpp"
#include "app/twinfold/manager_item.hpp"
#include "app/twinfold/manager_pane_model.hpp"
#include "app/twinfold/twinfold_environment.hpp"
#include "platform/core/observers.hpp"

namespace quillmere {

// Progress of the long operation that runs: `total` 0 means "no measure" (a library change).
struct TwinfoldProgress {
    std::string title;
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool operator==(const TwinfoldProgress&) const = default;
};

struct ManagerRenameTarget {
    ManagerPaneSide side = ManagerPaneSide::left;
    ManagerItem item;
};
struct ManagerPendingDelete {
    ManagerPaneSide side = ManagerPaneSide::left;
    std::vector<ManagerItem> items;
};

// One entry of a menu built from the state: the widget draws it and calls its action.
struct TwinfoldMenuRow {
    std::string title;
    std::string symbol;
    bool enabled = true;
    bool destructive = false;
    std::function<void()> action;
    std::vector<TwinfoldMenuRow> children;  // a submenu when not empty
    std::string iconName;                   // an application's own icon (a theme name or a path)
    std::optional<ManagerColor> swatch;     // a colour entry's own colour
};

class TwinfoldView {
public:
    enum class Field { activeSide, busy, messages, progress, alerts, batch, comparison, bookmarks, settings };
    using Observer = platform::Observers<Field>::Observer;

    explicit TwinfoldView(std::shared_ptr<TwinfoldEnvironment> env);
    // Stops work still running on the workers and waits for it; its results are dropped.
    ~TwinfoldView();
    TwinfoldView(const TwinfoldView&) = delete;
    TwinfoldView& operator=(const TwinfoldView&) = delete;

    // ---- State ----
    ManagerPaneModel& left() { return *left_; }
    ManagerPaneModel& right() { return *right_; }
    ManagerPaneModel& pane(ManagerPaneSide side) { return side == ManagerPaneSide::right ? *right_ : *left_; }
    ManagerPaneSide activeSide() const { return activeSide_; }
    // True while at least one long operation runs (each holds one count).
    bool busy() const { return busyCount_ > 0; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<TwinfoldProgress>& progress() const { return progress_; }

    std::optional<ManagerPaneSide> creatingFolderIn;
    std::string newFolderName;
    std::optional<ManagerRenameTarget> renamingItem;
    std::string renameText;
    std::optional<ManagerPendingDelete> pendingDelete;
    std::string bookmarkTitle;
    bool showingBookmarkSave = false;
    bool showingComparison = false;
    std::vector<ManagerComparison> comparisonRows;
    bool showingBatch = false;
    std::optional<ManagerLocation> batchLocation;
    ManagerPaneSide batchSide = ManagerPaneSide::left;
    std::vector<ManagerItem> batchItems;
    std::string batchBase;
    ManagerBatchMode batchMode = ManagerBatchMode::numbered;
    std::map<std::string, ManagerDiskStamp> batchStamps;
    std::vector<std::string> occupiedNames;

    // Stored settings.
    bool allowDeleteAssets() const;
    bool showModifiedDate() const;
    void setShowModifiedDate(bool show);
    std::string bookmarkData() const;

    // ---- Panes ----
    ManagerPaneModel& activePane() { return pane(activeSide_); }
    ManagerPaneModel& inactivePane() { return pane(otherSide(activeSide_)); }
    ManagerPaneModel& otherPane(const ManagerPaneModel& of) { return pane(otherSide(of.side())); }
    void setActiveSide(const ManagerPaneModel& pane);
    void reloadBothPanes();

    // ---- Transfers ----
    void transfer(std::vector<ManagerItem> items, ManagerPaneModel& source, ManagerPaneModel& destination, bool move);
    void startTransfer(std::vector<ManagerItem> items, ManagerPaneModel& source, ManagerPaneModel& destination) {
        transfer(std::move(items), source, destination, false);
    }
    void startMove(std::vector<ManagerItem> items, ManagerPaneModel& source, ManagerPaneModel& destination) {
        transfer(std::move(items), source, destination, true);
    }
    void moveToOtherPane(ManagerPaneModel& source, std::vector<ManagerItem> items, ManagerPaneModel& destination);

    // ---- Colour, delete, create, rename ----
    void setFolderColor(const PhotoFolder& folder, FinderFolderColor color, ManagerPaneModel& pane);
    // Runs with one busy count taken by its starter (confirmDelete), which it gives back on every path.
    void deleteItems(std::vector<ManagerItem> items, ManagerPaneModel& pane);
    void createFolder(const std::string& name, ManagerPaneModel& pane);
    void renameItem(const ManagerRenameTarget& target, const std::string& name, ManagerPaneModel& pane);
    // The alerts' buttons and the guarded way into deleting.
    void requestDelete(std::vector<ManagerItem> items, ManagerPaneSide side);
    void confirmDelete();
    void confirmCreateFolder();
    void confirmRename();

    // ---- Batch rename ----
    void beginBatchRename(const std::vector<ManagerItem>& rows, ManagerPaneModel& pane);
    std::vector<ManagerBatchEntry> batchPreview() const;
    void performBatchRename(const std::vector<ManagerBatchEntry>& entries);

    // ---- Bookmarks ----
    std::vector<ManagerBookmarkPair> loadBookmarkPairs() const;
    void storeBookmarkPairs(const std::vector<ManagerBookmarkPair>& pairs);
    void saveBookmarkPair();
    void openBookmarkPair(const ManagerBookmarkPair& pair);
    void removeBookmarkPair(const std::string& id);
    std::vector<TwinfoldMenuRow> bookmarksMenu();

    // ---- Opening in another application ----
    // Hands the rows that are no folders to the application (a desktop entry or an executable): Photos
    // assets as copies of their originals in a new run folder under the private temporary base, local
    // files as they are; the status names the application and the count.
    void openItemsInApp(std::vector<ManagerItem> rows, const std::filesystem::path& application);

    // ---- Comparison ----
    void compare();
    // The status text of a comparison row, given what the panes listed when it was made.
    std::string comparisonLabel(const ManagerComparison& row) const;

    // ---- Observation and work ----
    std::size_t observe(Observer observer) { return observers_.observe(std::move(observer)); }
    void unobserve(std::size_t id) { observers_.unobserve(id); }
    // Work started and not yet finished on the main thread, the panes' listings included (tests wait
    // for 0).
    std::size_t pendingWork() const {
        return pendingWork_ + (left_->loading() ? 1 : 0) + (right_->loading() ? 1 : 0);
    }

    void setStatusMessage(std::optional<std::string> text);
    void setErrorMessage(std::optional<std::string> text);

private:
    struct Work;
    void notify(Field field) { observers_.notify(field); }
    void beginBusy();
    void endBusy();
    void setProgress(std::optional<TwinfoldProgress> progress);
    // Runs `job` on a worker; `done` runs on the main thread afterwards unless the view is gone.
    void runInBackground(std::function<std::function<void()>(std::stop_token, Work&)> job);
    bool photosAccessGranted() const { return env_->photosAccessGranted(); }

    void transferLocal(std::vector<std::filesystem::path> urls, ManagerPaneSide source, ManagerPaneSide destination,
                       std::filesystem::path folder, bool move);
    void exportOriginals(std::vector<std::string> ids, ManagerPaneSide source, ManagerPaneSide destination,
                         std::filesystem::path folder);
    void finishTransfer(ManagerPaneSide source, ManagerPaneSide destination, std::optional<std::string> status,
                        std::optional<std::string> error, bool reload);

    std::shared_ptr<TwinfoldEnvironment> env_;
    std::unique_ptr<ManagerPaneModel> left_;
    std::unique_ptr<ManagerPaneModel> right_;
    ManagerPaneSide activeSide_ = ManagerPaneSide::left;
    int busyCount_ = 0;
    std::optional<std::string> statusMessage_;
    std::optional<std::string> errorMessage_;
    std::optional<TwinfoldProgress> progress_;
    // The listing caps of the panes when the comparison rows were made.
    bool comparedLeftCapped_ = false;
    bool comparedRightCapped_ = false;

    platform::Observers<Field> observers_;
    std::size_t pendingWork_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<platform::Task> tasks_;
};

}  // namespace quillmere
