#pragma once
// The library's internal state, shared by its source files. Not part of the public interface.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/file_watcher.hpp"
#include "platform/core/tasks.hpp"
#include "platform/photos/catalog.hpp"
#include "platform/photos/library.hpp"
#include "platform/photos/media_metadata.hpp"

namespace platform::photos {

namespace detail {

// The columns of an asset row, in the order assetFromRow reads them.
inline constexpr const char* kAssetColumns =
    "a.uuid, a.media_type, a.subtypes, a.creation_date, a.modification_date, a.added_date, a.adjustment_date, "
    "a.has_adjustments, a.favorite, a.hidden, a.source_type, a.pixel_width, a.pixel_height, a.duration, "
    "a.latitude, a.longitude, a.burst_id, a.burst_representative";
inline constexpr int kAssetColumnCount = 18;
Asset assetFromRow(const Statement& row, int first);

// Identifier sets of one commit, per object type and kind of change.
struct CommitMarks {
    std::set<std::string> inserted[3];
    std::set<std::string> updated[3];
    std::set<std::string> deleted[3];
    void insert(ObjectType t, std::string id) { inserted[index(t)].insert(std::move(id)); }
    void update(ObjectType t, std::string id) { updated[index(t)].insert(std::move(id)); }
    void remove(ObjectType t, std::string id) { deleted[index(t)].insert(std::move(id)); }
    bool empty() const {
        for (int i = 0; i < 3; ++i)
            if (!inserted[i].empty() || !updated[i].empty() || !deleted[i].empty()) return false;
        return true;
    }
    static int index(ObjectType t) { return static_cast<int>(t) - 1; }
};

// Smart albums: computed from asset properties, with fixed identifiers.
struct SmartAlbumInfo {
    AssetCollectionSubtype subtype;
    const char* title;  // Czech, looked up in the localisation
};
const std::vector<SmartAlbumInfo>& smartAlbums();
std::string smartAlbumIdentifier(AssetCollectionSubtype subtype);
std::optional<AssetCollectionSubtype> smartAlbumSubtypeOf(std::string_view localIdentifier);

inline constexpr std::int64_t kTrashRetentionNanoseconds = 30LL * 24 * 3600 * 1'000'000'000LL;
inline constexpr std::int64_t kRecentlyAddedNanoseconds = 30LL * 24 * 3600 * 1'000'000'000LL;
// Stored file names are UUIDs that the library chose; anything else in a catalog is refused.
bool isStoredName(std::string_view name);
inline constexpr std::int64_t kHistoryLimit = 10'000;

}  // namespace detail

struct CreationOp {
    std::string uuid;
    std::filesystem::path file;
    std::string originalFilename;
    MediaMetadata metadata;
    std::optional<Date> creationDate;
    std::optional<Location> location;
    bool favorite = false;
    bool hidden = false;
    MediaSubtypes subtypes = 0;
    SourceTypes sourceType = source_type::userLibrary;
    std::optional<std::string> burstIdentifier;
    bool burstRepresentative = false;
    struct Extra {
        ResourceType type;
        std::filesystem::path file;
        std::string originalFilename;
        std::string uti;
    };
    std::vector<Extra> extraResources;
};

struct ChangeOp {
    enum Kind {
        createAsset,
        setFavorite,
        setSubtypes,
        deleteAssets,
        createAlbum,
        albumAdd,
        albumRemove,
        albumTitle,
        deleteAlbums,
        createFolder,
        folderAdd,
        folderTitle,
        deleteFolders,
    };
    explicit ChangeOp(Kind k) : kind(k) {}
    Kind kind;
    std::string uuid;                      // the object the op is about
    std::vector<std::string> identifiers;  // local identifiers the op names
    std::string title;
    bool flag = false;
    std::uint64_t value = 0;
    std::size_t creation = 0;  // index into creations for createAsset
};

struct LibraryChanges::State {
    Library::Impl* impl = nullptr;
    std::vector<CreationOp> creations;
    std::vector<ChangeOp> ops;
    // A request that the block made in a way the library does not allow; fails the transaction.
    std::optional<Error> error;
};

struct DataRequestState {
    std::mutex mutex;  // held while a chunk is delivered
    std::condition_variable cv;
    std::atomic<bool> cancelled{false};
    std::atomic<std::thread::id> deliveringThread{};
};

struct ImageRequestState {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    bool finished = false;  // the final (or cancelled) result went out
    std::function<void(const ImageResult&)> handler;
};

struct Library::Impl {
    std::filesystem::path folder;
    Status status;
    std::shared_ptr<detail::Catalog> catalog;

    mutable std::mutex hookMutex;  // guards the hooks below
    std::function<Date()> nowFunction;
    DataDeliveryHook dataHook;
    ImageRendererFunction renderer;
    bool degradedFirst = false;

    std::mutex writeMutex;  // one change transaction at a time in this process

    // Observers. Lock order: observerMutex is never held while an observer runs.
    std::mutex observerMutex;
    std::condition_variable observerCv;
    std::map<ObserverId, std::shared_ptr<std::function<void(const LibraryChange&)>>> observers;
    ObserverId nextObserverId = 1;
    std::optional<ObserverId> runningObserver;
    std::thread::id notifyingThread;
    std::int64_t lastNotifiedSequence = 0;
    std::optional<FileWatcher::WatchId> watch;

    std::mutex requestMutex;  // guards the two request maps and the counter
    std::map<std::int32_t, std::shared_ptr<DataRequestState>> dataRequests;
    std::map<std::int32_t, std::shared_ptr<ImageRequestState>> imageRequests;
    std::int32_t nextRequestId = 1;

    // Threads last: they are destroyed first and finish their queued jobs while the rest still lives.
    std::unique_ptr<ThreadPool> libraryThread;  // change blocks, completions, observers
    std::unique_ptr<ThreadPool> ioPool;         // data and image requests

    Date now() const;
    static bool hasReadAccess();
    detail::Connection* db() const { return catalog ? catalog->connection() : nullptr; }
    Status usable() const;  // the open error, or the access error

    // The transaction of a change block; the sequence of the commit (absent when nothing changed).
    Result<std::optional<std::int64_t>> apply(LibraryChanges::State& state);
    // Writes a commit record with its marks and prunes the history; inside the open transaction.
    Result<std::optional<std::int64_t>> recordCommit(detail::Connection& db, const detail::CommitMarks& marks);
    // After a commit: the "changes" file and this process's observers.
    void didCommit(std::int64_t sequence);
    void notifyObservers(std::int64_t sequence);
    void checkExternalChanges();
    std::int64_t currentSequence() const;

    // Resources.
    std::optional<std::string> storedName(const AssetResource& resource) const;
    // Removes files in originals/ by their stored names (after a commit or a rollback).
    void removeStoredFiles(const std::vector<std::string>& names) const;
    // Removes assets trashed more than 30 days ago; inside the open transaction; their files are added to
    // `files` for removal after the commit.
    // The user-cancelled error when the installed confirmer refuses deleting `count` assets.
    static std::optional<Error> confirmDeletion(std::size_t count);
    Status purgeExpiredTrash(detail::Connection& db, Date now, std::vector<std::string>& files);
    Status deleteAssetRows(detail::Connection& db, const std::vector<std::int64_t>& ids, std::vector<std::string>& files);
};

Error accessDeniedError();
Error changeNotAllowedError();

}  // namespace platform::photos
