#pragma once
// The model of one pane of the two-pane window: its location, its rows, its selection and error, the
// access it holds on a local folder, and its navigation. Lives on the main thread; a reload lists the
// location on the environment's workers and applies the rows on the main executor, so a large folder
// never holds up the window. A listing overtaken by a newer reload, or made for a place the pane has
// left meanwhile, is dropped.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/twinfold/manager_item.hpp"
#include "app/twinfold/twinfold_environment.hpp"
#include "platform/core/observers.hpp"
#include "platform/core/tasks.hpp"

namespace quillmere {

// A Photos pane shows at most this many assets.
inline constexpr std::size_t kPaneAssetLimit = 500;

// How many of a folder's assets a pane shows, when it shows fewer than the folder holds.
struct ManagerListingCap {
    std::size_t shown = 0;
    std::size_t total = 0;
    bool operator==(const ManagerListingCap&) const = default;
};
// "Zobrazeno prvních 500 z 2000 položek."
std::string listingCapText(const ManagerListingCap& cap);

class ManagerPaneModel {
public:
    enum class Field { location, items, selection, error, suppressSave, folderAccess, listingCap, loading };
    using Observer = platform::Observers<Field>::Observer;

    ManagerPaneModel(ManagerPaneSide side, std::shared_ptr<const TwinfoldEnvironment> env);
    // Stops a listing under way and waits for its worker; its rows are dropped.
    ~ManagerPaneModel();
    ManagerPaneModel(const ManagerPaneModel&) = delete;
    ManagerPaneModel& operator=(const ManagerPaneModel&) = delete;

    ManagerPaneSide side() const { return side_; }
    const ManagerLocation& location() const { return location_; }
    const std::vector<ManagerItem>& items() const { return items_; }
    const std::set<std::string>& selection() const { return selection_; }
    const std::optional<std::string>& error() const { return error_; }
    bool suppressSave() const { return suppressSave_; }
    const std::shared_ptr<ManagerFolderAccess>& folderAccess() const { return folderAccess_; }
    // Set when a Photos listing shows only the first kPaneAssetLimit of the folder's assets.
    const std::optional<ManagerListingCap>& listingCap() const { return listingCap_; }
    // True from a reload until its rows are in place.
    bool loading() const { return loading_; }

    // Renews the folder access and stores the location; does not list it.
    void setLocation(ManagerLocation location);
    void setSelection(std::set<std::string> selection);
    void setError(std::optional<std::string> error);
    // Empties the selection and the error at once and starts listing the location; the rows follow on
    // the main executor. Rows of another place are taken away at once, so that nothing acts on them
    // under the new location; rows of the same place stay until the new ones replace them.
    void reload();

    std::vector<ManagerItem> selectedItems() const;
    bool canGoUp() const;
    void goUp();
    void chooseLocalFolder();
    void openItem(const ManagerItem& item);

    std::size_t observe(Observer observer) { return observers_.observe(std::move(observer)); }
    void unobserve(std::size_t id) { observers_.unobserve(id); }

    const TwinfoldEnvironment& environment() const { return *env_; }

    // What one listing found; made on a worker.
    struct Listing {
        std::vector<ManagerItem> items;
        std::optional<std::string> error;
        std::optional<ManagerListingCap> cap;
    };

private:
    void locationDidChange();
    void notify(Field field) { observers_.notify(field); }
    void setItems(std::vector<ManagerItem> items);
    void setListingCap(std::optional<ManagerListingCap> cap);
    void setLoading(bool loading);
    void clearSelection();
    void applyListing(std::uint64_t token, const ManagerLocation& listed, Listing listing);

    ManagerPaneSide side_;
    std::shared_ptr<const TwinfoldEnvironment> env_;
    ManagerLocation location_;
    std::vector<ManagerItem> items_;
    std::set<std::string> selection_;
    std::optional<std::string> error_;
    bool suppressSave_ = false;
    std::shared_ptr<ManagerFolderAccess> folderAccess_;
    std::optional<ManagerListingCap> listingCap_;
    // The place the rows were listed from; absent before the first listing.
    std::optional<ManagerLocation> listedLocation_;
    bool loading_ = false;
    // Each reload takes the next token; only the listing of the newest one is applied.
    std::uint64_t listingToken_ = 0;
    // Listings still running on the workers (the newest last); the destructor waits for them.
    std::vector<platform::Task> listings_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::Observers<Field> observers_;
};

// Folders before files, then the file manager's order of names; links are not followed.
bool localEntryPrecedes(const std::filesystem::path& a, const std::filesystem::path& b);
// The row of a local entry, read with lstat (a link is a file row of its own).
ManagerItem localManagerItem(const std::filesystem::path& url);

}  // namespace quillmere
