/*
 * Keeps the state of one pane (place, rows, selection, error, loading) and fills the rows from the
 * photo library or a local directory. A reload gathers its inputs on the main thread, lets a
 * worker build a Listing, and has the main executor hand that to applyListing. The listing token
 * and the listed location decide there whether a result still counts, since an overtaken listing
 * can finish late. setLocation only records the place, renews the folder access and saves it, so
 * the navigation methods follow it with reload to get the new rows.
 */
#include "app/twinfold/manager_pane_model.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/library/photo_asset_list.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "app/library/collection_modification_date.hpp"
#include "app/twinfold/manager_names.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/text.hpp"
#include "shared/folder_tag_store.hpp"

namespace quillmere {

namespace fs = std::filesystem;
namespace photos = platform::photos;

// The casts match the %lld placeholders: 50 shown of 120 fills the text as "prvních 50 z 120".
std::string listingCapText(const ManagerListingCap& cap) {
    return localizedFormat("Zobrazeno prvních %lld z %lld položek.",
                           {static_cast<long long>(cap.shown), static_cast<long long>(cap.total)});
}

namespace {

// A saved place wins without a check that it can still be reached; if it cannot, that shows when
// it is listed.
ManagerLocation initialLocation(ManagerPaneSide side, const TwinfoldEnvironment& env) {
    if (auto saved = ManagerLocation::saved(side, *env.settings)) return *saved;
    return ManagerLocation::defaultLocation(env);
}

// Keeps the nanoseconds: tv_sec 10 with tv_nsec 500000000 gives 10.5 seconds.
platform::Date dateOf(const struct timespec& ts) {
    return platform::Date(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// Entries of a directory whose names do not start with "."; absent when it cannot be listed.
std::optional<std::size_t> visibleEntryCount(int dirFd, const char* name) {
    // O_DIRECTORY refuses anything that is no longer a folder, and O_NOFOLLOW keeps a link put
    // there since the stat from having its target counted.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    // Only a successful fdopendir takes over the descriptor, which closedir then closes; on
    // failure it still has to be closed here.
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::size_t count = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        // The test also drops "." and "..": a folder with ".", "..", ".cache" and "a.txt" counts
        // 1.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

// `st` must come from a call that does not follow links, so a link to a folder becomes a file row.
// A null `st` means the entry could not be examined: it becomes a file row showing size 0, with
// byteSize and modifiedDate left absent. `name` is resolved against `dirFd` and has to denote the
// same entry as `url`.
ManagerItem localRow(const fs::path& url, const struct stat* st, int dirFd, const char* name) {
    ManagerItem item;
    item.id = ManagerItem::localRowID(url);
    item.name = url.filename().string();
    if (st && S_ISDIR(st->st_mode)) {
        const auto count = visibleEntryCount(dirFd, name);
        // An empty folder reads "0 pol."; one that cannot be listed gets the plain word instead of
        // a false zero.
        item.detail = count ? std::to_string(*count) + " pol." : platform::localized("Složka");
        item.icon = "folder.fill";
        item.isDirectory = true;
        item.kind = ManagerItem::LocalDirectoryKind{url};
    } else {
        item.detail = managerByteCountText(st ? st->st_size : 0);
        if (st) item.byteSize = st->st_size;
        item.icon = "doc";
        item.kind = ManagerItem::LocalFileKind{url};
    }
    if (st) item.modifiedDate = dateOf(st->st_mtim);
    return item;
}

bool isDirectoryNoFollow(const fs::path& url) {
    struct stat st;
    return ::lstat(url.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace {

// What a listing needs of the main thread, read there before it starts.
struct ListingInputs {
    ManagerLocation location;
    // Matters to listPhotos only; reload leaves it true for a local place.
    bool photosAccess = false;
    // When absent, the Photos folder rows carry no colour.
    std::optional<fs::path> bridge;
};

using Listing = ManagerPaneModel::Listing;

// A listing gives up between rows once a newer one has overtaken it.
constexpr std::size_t kStopCheckEvery = 64;

// Gives the subfolders first, in the tree's order, then the assets. A stop returns whatever has
// been gathered so far, so the caller must check the stop token before using the result.
Listing listPhotos(const PhotoFolder& folder, const ListingInputs& inputs, const TwinfoldEnvironment& env,
                   std::stop_token stop) {
    Listing out;
    if (!inputs.photosAccess) {
        out.error = platform::localized("Chybí oprávnění ke knihovně Fotek.");
        return out;
    }
    photos::Library& library = *env.library;
    const auto tree = PhotoCollectionTree::load(library);
    std::optional<FolderTagStore> tags;
    if (inputs.bridge) tags.emplace(*inputs.bridge);

    std::vector<ManagerItem>& rows = out.items;
    for (const FolderEntry& entry : tree.children(folder)) {
        if (stop.stop_requested()) return out;
        ManagerItem row;
        row.id = ManagerItem::folderRowID(entry.folder);
        row.name = entry.name;
        row.isDirectory = true;
        row.kind = ManagerItem::PhotoFolderKind{entry.folder};
        row.modifiedDate = collectionModificationDate(entry.folder, library);
        if (entry.folder.kind() == PhotoFolder::Kind::album) {
            // The album is looked up by identifier, which an album folder must therefore have. One
            // that is no longer found keeps its row, without a count.
            const auto album = library.fetchAssetCollections(std::vector<std::string>{*entry.folder.localIdentifier()}).first();
            row.detail = album ? std::to_string(library.fetchAssets(*album).count()) + " pol." : platform::localized("Složka");
            row.icon = "rectangle.stack.fill";
        } else if (entry.folder.kind() == PhotoFolder::Kind::albumFolder) {
            row.detail = std::to_string(tree.children(entry.folder).size()) + " pol.";
            row.icon = "folder.fill";
        } else {
            row.detail = platform::localized("Složka");
            row.icon = "rectangle.stack.fill";
        }
        const auto kind = entry.folder.kind();
        // Tags are not looked up for the root and working-set kinds. For other kinds a tag file
        // that is missing, unreadable or refused by the size limit just leaves the colour absent.
        if (tags && kind != PhotoFolder::Kind::root && kind != PhotoFolder::Kind::workingSet) {
            if (auto data = platform::readFile(tags->fileURL(entry.folder), kMaxFolderTagDataBytes)) {
                row.folderColor = colorFromTagData(platform::toBytes(*data));
            }
        }
        rows.push_back(std::move(row));
    }

    // Stoppable: a pane that moved on or closed does not wait for a large album.
    auto list = makeAssetList(folder, {}, stop, library);
    // Without an asset list the folder rows are still returned, and no error is set.
    if (!list || !list->has_value() || stop.stop_requested()) return out;
    const PhotoAssetList& assets = **list;
    const std::size_t total = assets.count();
    const std::size_t shown = std::min(total, kPaneAssetLimit);
    // The cap is set only when something is left out: with total equal to the limit it stays
    // absent, with one asset more it holds the limit and the total.
    if (shown < total) out.cap = ManagerListingCap{shown, total};
    std::vector<photos::Asset> loaded;
    loaded.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i % kStopCheckEvery == 0 && stop.stop_requested()) return out;
        loaded.push_back(assets.at(i));
    }
    // Resources are fetched for the whole batch at once and matched by position, so `loaded` must
    // keep its order and length until the rows are built.
    const auto resources = primaryResources(loaded, library);
    const auto meta = env.userMeta->allEntries();
    // Decides which resource fields are read: from 27 on filename and dataSize, before that
    // originalFilename only, so older systems show "Video" or "Foto" in place of a size.
    const bool newNames = platform::systemMajorVersion() >= 27;
    for (std::size_t i = 0; i < shown; ++i) {
        const photos::Asset& asset = loaded[i];
        const bool isVideo = asset.mediaType == photos::MediaType::video;
        ManagerItem row;
        row.id = ManagerItem::assetRowID(asset.localIdentifier);
        const auto& resource = resources[i];
        if (!resource) {
            // With no primary resource the identifier stands in, so the row still has a name.
            row.name = asset.localIdentifier;
        } else if (newNames) {
            row.name = resource->filename.empty() ? platform::localized("Soubor") : resource->filename;
        } else {
            row.name = resource->originalFilename;
        }
        // Comes after the resource names because a custom name overrides them all.
        if (auto m = meta.find(asset.localIdentifier); m != meta.end() && m->second.customName) {
            row.name = *m->second.customName;
        }
        // A size of 0 or less counts as unknown, and byteSize stays absent.
        if (newNames && resource && resource->dataSize > 0) {
            row.byteSize = resource->dataSize;
            row.detail = managerByteCountText(resource->dataSize);
        } else {
            row.detail = platform::localized(isVideo ? "Video" : "Foto");
        }
        row.modifiedDate = asset.modificationDate;
        row.icon = isVideo ? "film" : "photo";
        row.kind = ManagerItem::PhotoAssetKind{asset.localIdentifier, isVideo};
        rows.push_back(std::move(row));
    }
    return out;
}

// Lists the names that do not start with a dot, folders first. Access granted at the start is
// given back at the single exit, so a return added in between would leave it held.
Listing listLocal(const fs::path& directory, const TwinfoldEnvironment& env, std::stop_token stop) {
    Listing out;
    const bool granted = env.startAccess(directory);
    // No O_NOFOLLOW here: a pane whose own place is a link to a folder lists the target, while
    // links among the entries are not followed.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        out.error = platform::fileReadError(err).message;
    } else {
        struct Entry {
            std::string name;
            std::string sortKey;
            bool ok = false;
            // Holds meaningful data only when `ok` is true.
            struct stat st;
        };
        std::vector<Entry> entries;
        while (struct dirent* e = ::readdir(dir)) {
            if (entries.size() % kStopCheckEvery == 0 && stop.stop_requested()) break;
            if (e->d_name[0] == '.') continue;  // hidden entries, "." and ".."
            Entry entry;
            entry.name = e->d_name;
            entry.ok = ::fstatat(::dirfd(dir), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) == 0;
            // Computed once per entry, so the sort compares ready keys instead of deriving them in
            // every comparison.
            entry.sortKey = platform::localizedStandardSortKey(entry.name);
            entries.push_back(std::move(entry));
        }
        // After a stop the entries may be incomplete, and sorting them and counting subfolders
        // would be wasted work.
        if (!stop.stop_requested()) {
            auto isDir = [](const Entry& e) { return e.ok && S_ISDIR(e.st.st_mode); };
            std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
                const bool da = isDir(a), db = isDir(b);
                if (da != db) return da;
                return a.sortKey < b.sortKey;
            });
            out.items.reserve(entries.size());
            for (const Entry& e : entries) {
                // localRow opens subfolders relative to this directory's descriptor, so the
                // directory is closed only after the loop.
                out.items.push_back(localRow(directory / e.name, e.ok ? &e.st : nullptr, ::dirfd(dir), e.name.c_str()));
            }
        }
        ::closedir(dir);
    }
    if (granted) env.stopAccess(directory);
    return out;
}

}  // namespace

// The same rule as in listLocal, folders before other entries and then by name, but for bare
// paths: each call examines both on disk. "b" as a folder precedes "a" as a file, and a link to a
// folder ranks with the files.
bool localEntryPrecedes(const fs::path& a, const fs::path& b) {
    const bool da = isDirectoryNoFollow(a);
    const bool db = isDirectoryNoFollow(b);
    if (da != db) return da;
    return platform::localizedStandardCompare(a.filename().string(), b.filename().string()) < 0;
}

ManagerItem localManagerItem(const fs::path& url) {
    struct stat st;
    const bool ok = ::lstat(url.c_str(), &st) == 0;
    // AT_FDCWD lets the full path serve as the name: an absolute path ignores the descriptor, a
    // relative one starts at the working directory.
    return localRow(url, ok ? &st : nullptr, AT_FDCWD, url.c_str());
}

// initialLocation reads through env_ because the parameter has been moved from, so env_ must be
// declared before location_ in the class.
ManagerPaneModel::ManagerPaneModel(ManagerPaneSide side, std::shared_ptr<const TwinfoldEnvironment> env)
    : side_(side), env_(std::move(env)), location_(initialLocation(side, *env_)) {
    // The restored location is put in place directly, without locationDidChange: nothing is stored at
    // creation, so suppressSave never needs to be true outside this constructor.
    folderAccess_ = std::make_shared<ManagerFolderAccess>(location_, *env_);
}

// Dropping alive_ first turns results already posted into no-ops. All listings are cancelled
// before the first wait, so they wind down together and not one after another.
ManagerPaneModel::~ManagerPaneModel() {
    alive_.reset();
    for (auto& task : listings_) task.cancel();
    for (auto& task : listings_) task.wait();
}

// Setting the same place again sends no location notification, but still renews the folder access
// and saves.
void ManagerPaneModel::setLocation(ManagerLocation location) {
    const bool changed = !(location == location_);
    location_ = std::move(location);
    if (changed) notify(Field::location);
    locationDidChange();
}

void ManagerPaneModel::locationDidChange() {
    if (suppressSave_) return;
    // The new access starts before the old one ends, so the same folder set again is never dropped.
    auto access = std::make_shared<ManagerFolderAccess>(location_, *env_);
    // After the swap `access` holds the old folder access; the reset lets go of it, and it ends
    // there unless someone else still shares it.
    folderAccess_.swap(access);
    access.reset();
    notify(Field::folderAccess);
    ManagerLocation::save(location_, side_, *env_->settings);
}

void ManagerPaneModel::setSelection(std::set<std::string> selection) {
    if (selection == selection_) return;
    selection_ = std::move(selection);
    notify(Field::selection);
}

void ManagerPaneModel::clearSelection() {
    if (selection_.empty()) return;
    selection_.clear();
    notify(Field::selection);
}

void ManagerPaneModel::setError(std::optional<std::string> error) {
    if (error == error_) return;
    error_ = std::move(error);
    notify(Field::error);
}

// Rows that compare equal are not replaced and not announced, so a reload that finds nothing new
// does not disturb the list.
void ManagerPaneModel::setItems(std::vector<ManagerItem> items) {
    if (managerItemsEqual(items, items_)) return;
    items_ = std::move(items);
    notify(Field::items);
}

void ManagerPaneModel::setListingCap(std::optional<ManagerListingCap> cap) {
    if (cap == listingCap_) return;
    listingCap_ = cap;
    notify(Field::listingCap);
}

void ManagerPaneModel::setLoading(bool loading) {
    if (loading == loading_) return;
    loading_ = loading;
    notify(Field::loading);
}

// Must run on the main thread. Returns before the rows arrive; until then a pane still at its
// listed place keeps showing the old ones.
void ManagerPaneModel::reload() {
    setError(std::nullopt);
    // The selection is emptied by every reload, also when the rows stay the same.
    clearSelection();
    // Rows of the place the pane has left go at once: nothing may act on them under the new location.
    if (listedLocation_ && !(*listedLocation_ == location_)) {
        setListingCap(std::nullopt);
        setItems({});
        listedLocation_.reset();
    }
    // If the token goes from 4 to 5 here, a result still carrying 4 is refused by applyListing
    // even if it was posted before its task was cancelled.
    const std::uint64_t token = ++listingToken_;
    // Finished tasks are dropped, while cancelled ones stay in the list so that the destructor can
    // wait for them.
    std::erase_if(listings_, [](const platform::Task& t) { return t.finished(); });
    for (auto& task : listings_) task.cancel();  // overtaken: it stops early, and its rows are dropped

    ListingInputs inputs{location_, true, std::nullopt};
    if (location_.isPhotos()) {
        // The access state and the bridge are read here, on the main thread, not by the worker.
        inputs.photosAccess = env_->photosAccessGranted();
        if (inputs.photosAccess) {
            if (auto bridge = env_->bridgeDirectory()) inputs.bridge = *bridge;
        }
    }
    setLoading(true);
    std::shared_ptr<const TwinfoldEnvironment> env = env_;
    std::weak_ptr<bool> alive = alive_;
    // The worker uses its own copies of the environment and inputs and only carries `this` along
    // for the posted step; pane members must not be read here.
    listings_.push_back(platform::Task::spawn(*env_->workers, [this, env, alive, token, inputs = std::move(inputs)](std::stop_token stop) {
        Listing listing = inputs.location.photoFolder() ? listPhotos(*inputs.location.photoFolder(), inputs, *env, stop)
                                                        : listLocal(*inputs.location.localURL(), *env, stop);
        // A stopped listing may be partial and looks no different from a complete one, so it is
        // dropped here.
        if (stop.stop_requested()) return;
        env->mainExecutor->post([this, alive, token, location = inputs.location, listing = std::move(listing)]() mutable {
            // This is enough only as long as the pane is destroyed on the thread that runs posted
            // work; otherwise it could go away right after the check.
            if (alive.expired()) return;
            applyListing(token, location, std::move(listing));
        });
    }));
}

void ManagerPaneModel::applyListing(std::uint64_t token, const ManagerLocation& listed, Listing listing) {
    // Loading stays on, because the newer listing will switch it off.
    if (token != listingToken_) return;  // a newer reload is under way
    if (!(listed == location_)) {
        // The pane moved on without listing its new place: the rows stay what they were.
        setLoading(false);
        return;
    }
    clearSelection();  // whatever was chosen among the old rows meanwhile
    setError(std::move(listing.error));
    setListingCap(listing.cap);
    // Recorded for a failed listing too. reload compares it with the current place to decide
    // whether the rows must go at once.
    listedLocation_ = listed;
    setItems(std::move(listing.items));
    setLoading(false);
}

// Gives copies in row order, not selection order; selected identifiers without a row are ignored.
std::vector<ManagerItem> ManagerPaneModel::selectedItems() const {
    std::vector<ManagerItem> out;
    for (const auto& item : items_) {
        if (selection_.count(item.id)) out.push_back(item);
    }
    return out;
}

// The four Photos places named here are top levels; every other kind, and any local folder but
// "/", can go up.
bool ManagerPaneModel::canGoUp() const {
    if (const auto* url = location_.localURL()) return url->string() != "/";
    switch (location_.photoFolder()->kind()) {
        case PhotoFolder::Kind::library:
        case PhotoFolder::Kind::albums:
        case PhotoFolder::Kind::favorites:
        case PhotoFolder::Kind::recent: return false;
        default: return true;
    }
}

// Does not ask canGoUp: at "/" the parent is "/" again, so the pane just reloads.
void ManagerPaneModel::goUp() {
    if (const auto* url = location_.localURL()) {
        setLocation(ManagerLocation::local(url->parent_path()));
    } else {
        const auto tree = PhotoCollectionTree::load(*env_->library);
        const auto found = tree.entries.find(*location_.photoFolder());
        // A folder missing from the tree, or one directly under the root, leads to the albums
        // place, so the pane never shows the root this way.
        if (found != tree.entries.end() && !(found->second.parent == PhotoFolder::root())) {
            setLocation(ManagerLocation::photos(found->second.parent));
        } else {
            setLocation(ManagerLocation::photos(PhotoFolder::albums()));
        }
    }
    reload();
}

void ManagerPaneModel::chooseLocalFolder() {
    std::optional<fs::path> start;
    if (const auto* url = location_.localURL()) start = *url;
    auto chosen = env_->pickFolder(start);
    // With no folder chosen, the place, rows and selection stay untouched.
    if (!chosen) return;
    setLocation(ManagerLocation::local(*chosen));
    reload();
}

// `item` may be one of the pane's own rows, which reload can discard, so it must not be read after
// that call.
void ManagerPaneModel::openItem(const ManagerItem& item) {
    if (const auto* folder = item.photoFolder()) {
        setLocation(ManagerLocation::photos(*folder));
        reload();
    } else if (item.isLocalDirectory()) {
        setLocation(ManagerLocation::local(*item.localURL()));
        reload();
    } else if (item.isLocalFile()) {
        if (auto opened = env_->openURL(*item.localURL()); !opened) setError(opened.error().message);
    } else if (const auto* asset = item.photoAsset()) {
        // Copied because openAsset also receives the pane itself and may change its location while
        // it runs.
        const ManagerLocation location = location_;
        env_->openAsset(*this, asset->localID, location);
    }
}

}  // namespace quillmere
