#pragma once
// The catalog server: the one object inside the application that answers the extension's requests
// from the photo library through the bridge directory.
//
// It is a monitor: `mutex_` guards every field below. A method that takes `Lock&` runs "on the
// server" with the lock held; it releases the lock only where it waits for work done elsewhere
// (background listings, a timer) and checks `snapshotGeneration` and the running requests again
// after it takes the lock back. Nothing waits on I/O of unbounded length while holding it.
// Lock order: `mutex_` may be held while taking a metadata index's `lock`, never the other way round.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/catalog_server/catalog_metadata_index.hpp"
#include "app/catalog_server/catalog_server_section.hpp"
#include "app/catalog_server/catalog_startup_error.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/date.hpp"
#include "platform/core/file_watcher.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/result.hpp"
#include "platform/core/tasks.hpp"
#include "platform/photos/library.hpp"
#include "shared/album_writes.hpp"
#include "shared/catalog_reply.hpp"
#include "shared/catalog_request.hpp"
#include "shared/finder_signal_queue.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

class CatalogServer {
public:
    using Lock = std::unique_lock<std::mutex>;
    using Clock = platform::Clock;

    // What the server reaches outside itself; tests replace the parts they control.
    struct Environment {
        platform::photos::Library* library = nullptr;  // the shared library when null
        std::shared_ptr<Clock> clock;                   // continuous clock; the system's when null
        std::function<platform::Date()> wallNow;        // wall-clock time of file dates; now() when empty
        std::function<platform::Result<std::filesystem::path>()> bridgeDirectory;  // the bridge's when empty
        // Authorization of read-write access; the library's when empty.
        std::function<platform::photos::AuthorizationStatus()> authorizationStatus;
        std::chrono::milliseconds drainInterval{2000};
        // Called without the lock as each admitted request starts; tests use it to hold requests running.
        std::function<void(const CatalogRequest&)> requestStarted;
        std::size_t workerThreads = 10;
        // Threads of thumbnail renders; one per core when zero.
        std::size_t renderThreads = 0;
    };

    // One entry of the change log.
    struct FolderTagChange {
        std::string previousAnchor;
        std::string identifier;
        bool operator==(const FolderTagChange&) const = default;
    };

    // The sections of one computed listing. Never changed once made, so the snapshot of a folder and
    // the scans cut from it share them, and a page holds them without copying.
    using SectionList = std::shared_ptr<const std::vector<Section>>;

    // A paged listing kept for its later pages.
    struct Scan {
        PhotoFolder folder;
        SectionList sections;
        platform::Date created;
    };

    // The state kept in "saved-revision".
    struct SavedRevision {
        std::string anchor;
        platform::Bytes photoToken;
        std::optional<std::string> language;
        std::optional<std::int64_t> folderMetadataVersion;
        std::vector<FolderTagChange> folderTagChanges;
    };

    struct IndexStats {
        std::int64_t count = 0;
        bool indexing = false;
        std::int64_t byteSize = 0;
        bool operator==(const IndexStats&) const = default;
    };

    // The instance of the application, created on first use and kept for the life of the process.
    static CatalogServer& shared();

    CatalogServer();
    explicit CatalogServer(Environment environment);
    // Stops the event sources and waits for running tasks (the shared instance is never destroyed).
    ~CatalogServer();
    CatalogServer(const CatalogServer&) = delete;
    CatalogServer& operator=(const CatalogServer&) = delete;

    // Claims the bridge directory for this process and starts serving it; a second call does nothing.
    platform::Status start();
    void refreshAuthorization();
    IndexStats indexStats();
    // The identifier under which an asset is listed in a folder.
    std::string itemIdentifier(const std::string& assetLocalIdentifier, const PhotoFolder& folder);

    // For tests and diagnostics.
    std::string currentAnchor();
    std::size_t runningRequestCount();
    // Runs one intake pass now.
    void drainRequestsNow();
    std::optional<std::filesystem::path> bridgeDirectoryPath();
    CatalogMetadataIndex* metadataIndex();
    bool waitUntilIdle(std::chrono::milliseconds limit);

private:
    struct ActiveRequest {
        CatalogWorkClass workClass;
        platform::Task task;
        // A thumbnail: it runs on the render threads and holds no place of the other requests.
        bool render = false;
        bool started = false;
    };
    struct Candidate {
        std::string name;  // the mailbox directory's name in the bridge directory
        CatalogRequest request;
        platform::Date created;
    };

    platform::photos::Library& library() const { return *library_; }
    platform::photos::AuthorizationStatus currentAuthorization() const;
    platform::Date wallNow() const;

    // Lifecycle.
    platform::Status startLocked(Lock& lock);
    void refreshAuthorizationLocked(Lock& lock);
    void rebuildMovedIdentifiers();
    bool restoreSavedRevision(Lock& lock);
    void wipeIndexLocked(bool enable);
    void removeIndexToken();
    void postDrain();
    void timerLoop(std::stop_token stop);

    // Intake.
    void drainRequests(Lock& lock);
    void releaseFreedMemoryWhenIdle(Lock& lock, std::size_t records, bool listingEnded);
    static bool requestPrecedes(const Candidate& a, const Candidate& b);
    void runRequest(Lock& lock, std::stop_token stop, const std::string& mailbox, const CatalogRequest& request,
                    CatalogWorkClass workClass);
    platform::Result<CatalogReply> handleRequest(Lock& lock, std::stop_token stop, const CatalogRequest& request,
                                                 const std::string& mailbox);
    std::optional<FolderEntry> resolveEntry(Lock& lock, const PhotoFolder& folder);
    platform::Result<CatalogReply> itemReply(Lock& lock, std::stop_token stop, const std::string& identifier);
    bool mailboxExists(const std::string& mailbox) const;
    void writeMailboxFile(const std::string& mailbox, std::string_view name, std::string_view contents) const;

    // Revisions.
    void publishRevision(Lock& lock, const std::unordered_set<PhotoFolder>& folders);
    platform::Status publishDeltaRevision(Lock& lock, const std::vector<std::string>& identifiers,
                                          const std::vector<std::string>& folders);
    void saveRevision(Lock& lock);
    void scheduleLibraryChange(Lock& lock);
    bool applyHistoryDelta(Lock& lock, const platform::photos::ChangeToken& token);
    bool logDeltaFallback(std::string_view reason);
    platform::Result<CatalogReply> changesReply(Lock& lock, std::stop_token stop, const PhotoFolder& folder,
                                                const std::string& anchor);
    platform::Status writeRevisionFile(const std::string& anchor);
    void clearListingCaches(Lock& lock);

    // Listings and records.
    platform::Result<CatalogRecord> folderRecord(Lock& lock, const FolderEntry& entry);
    CatalogRecord assetRecord(Lock& lock, const platform::photos::Asset& asset,
                              const platform::photos::AssetResource& resource, const PhotoFolder& folder);
    struct AssetLookup {
        PhotoFolder folder;
        platform::photos::Asset asset;
        platform::photos::AssetResource resource;
    };
    platform::Result<AssetLookup> asset(Lock& lock, const std::string& identifier);
    std::string itemIdentifierLocked(const std::string& assetLocalIdentifier, const PhotoFolder& folder);
    std::optional<CollectionEdits> assetEdits(Lock& lock, const platform::photos::Asset& asset, const PhotoFolder& folder);
    static std::string assetVersionKey(const platform::photos::Asset& asset);
    const PhotoCollectionTree& collectionTree(Lock& lock);
    platform::Result<SectionList> folderSections(Lock& lock, std::stop_token stop, const PhotoFolder& folder);
    platform::Result<SectionList> loadSections(Lock& lock, std::stop_token stop, const PhotoFolder& folder);
    // Starts computing, in the background, the sections of the child folders of a listed folder of
    // folders that list assets, so that a walk opening them next finds them ready.
    void warmChildSections(Lock& lock, const std::vector<FolderEntry>& entries);
    // The sections of a folder that lists assets; none (nullopt) for an album that is gone.
    platform::Result<std::optional<std::vector<Section>>> assetSections(std::stop_token stop,
                                                                       const PhotoFolder& folder) const;
    platform::Result<std::vector<Section>> computeSections(std::stop_token stop, const PhotoFolder& folder,
                                                          std::vector<FolderEntry> entries) const;
    platform::Result<platform::photos::FetchResult<platform::photos::Asset>> fetchLocatedAssets(std::stop_token stop) const;
    // What the records of one folder's assets share: the folder's identifier text and whether its
    // assets may leave it (read from the tree once, when first needed).
    struct ListedFolder {
        const PhotoFolder* folder;
        std::string identifier;
        std::optional<bool> losesAssets;
    };
    CatalogRecord pageAssetRecord(Lock& lock, const platform::photos::Asset& asset, ListedFolder& folder,
                                  const IndexedPhotoMetadata& row);
    platform::Result<CatalogReply> pageReply(Lock& lock, std::stop_token stop, const PhotoFolder& folder,
                                             std::int64_t offset, const std::optional<std::string>& anchor);
    platform::Result<std::vector<CatalogRecord>> recordsOfPositions(Lock& lock, const std::vector<Section>& sections,
                                                                    std::int64_t offset, std::int64_t end);
    // Writes the index rows that listing pages queued, with the lock released meanwhile.
    void storeQueuedIndexRows(Lock& lock);

    // Finder signals and the metadata pass.
    void signalFolders(Lock& lock, const std::unordered_set<PhotoFolder>& background,
                       const std::unordered_set<PhotoFolder>& urgent);
    void scheduleMetadataPass(Lock& lock);

    // Originals and thumbnails.
    platform::Result<CatalogReply> originalReply(Lock& lock, std::stop_token stop, const std::string& identifier,
                                                 const std::optional<platform::Bytes>& contentVersion,
                                                 const std::string& mailbox);
    platform::Result<CatalogReply> thumbnailReply(Lock& lock, std::stop_token stop, const std::string& identifier,
                                                  int width, int height, const std::string& mailbox);
    void clearThumbnailCache(Lock& lock);

    // Finder mutations, folder tags and colours.
    platform::Result<CatalogRecord> createFolder(Lock& lock, const std::string& requestID, const std::string& parent,
                                                 const std::string& name);
    platform::Result<CatalogRecord> renameFolder(Lock& lock, const std::string& identifier, const std::string& name,
                                                 const std::optional<platform::Bytes>& tags);
    platform::Result<CatalogRecord> moveAsset(Lock& lock, const std::string& identifier, const std::string& parent,
                                              const std::string& filename, const platform::Bytes& metadataVersion);
    platform::Status reconcilePendingMove(Lock& lock);
    platform::Result<CatalogRecord> setFolderColor(Lock& lock, const PhotoFolder& folder, const std::string& identifier,
                                                   FinderFolderColor color);
    platform::Result<CatalogRecord> setFolderTags(Lock& lock, const PhotoFolder& folder, const std::string& identifier,
                                                  const std::optional<platform::Bytes>& data,
                                                  const std::optional<platform::Bytes>& metadataVersion);

    Environment env_;
    platform::photos::Library* library_;
    std::shared_ptr<Clock> clock_;

    std::mutex mutex_;
    std::condition_variable_any idle_;
    platform::Logger logger_{"cz.kelvo.quillmere", "catalog"};
    std::optional<std::filesystem::path> directory_;
    std::optional<platform::FileWatcher::WatchId> watcher_;
    std::optional<std::jthread> timer_;
    std::optional<platform::photos::ObserverId> observer_;
    std::string anchor_;
    std::vector<FolderTagChange> folderTagChanges_;
    std::optional<PhotoCollectionTree> collections_;
    std::unordered_map<PhotoFolder, SectionList> snapshots_;
    struct BackgroundListing {
        std::shared_ptr<platform::OneShot<platform::Result<SectionList>>> result;
        platform::Task task;
        // False while a warming task has not begun this folder: a request needing it then computes it.
        bool started = true;
    };
    std::unordered_map<PhotoFolder, BackgroundListing> backgroundSections_;
    // Threads of their own for warming child sections, so that the places and working-set listings
    // and the metadata pass on the utility threads never wait behind them.
    platform::ThreadPool warmPool_{2, "catalog-warm"};
    // Tasks warming child sections: nobody awaits them, so the destructor does.
    std::vector<platform::Task> warmTasks_;
    std::int64_t snapshotGeneration_ = 0;
    std::map<std::string, Scan> scans_;
    std::unordered_map<std::string, std::int64_t> knownSizes_;
    std::map<std::string, ActiveRequest> active_;
    // Mailboxes found with their reply written, by name, with their directories' inode numbers and
    // creation dates: an intake pass steps over them without reading them again, until they are gone
    // or expire.
    struct AnsweredMailbox {
        ino_t inode = 0;
        std::optional<platform::Date> created;
    };
    std::unordered_map<std::string, AnsweredMailbox> answered_;
    int lockFD_ = -1;
    FinderSignalQueue pendingSignals_;
    std::set<FinderSignalQueue::Lane> runningSignalLanes_;
    bool resolvingFinderErrors_ = false;
    std::optional<platform::photos::ChangeToken> collectionTreeToken_;
    std::unique_ptr<CatalogMetadataIndex> resourceIndex_;
    // Rows read by listing pages for assets the index had no row of; stored once the page's reply is out.
    std::vector<CatalogMetadataIndex::Entry> queuedIndexRows_;
    std::optional<std::filesystem::path> resourceIndexURL_;
    bool indexingActive_ = false;
    platform::Task libraryNotification_;
    platform::photos::AuthorizationStatus authorization_ = platform::photos::AuthorizationStatus::notDetermined;
    std::optional<platform::photos::ChangeToken> revisionToken_;
    std::optional<platform::photos::ChangeToken> handledPhotoEditToken_;
    AlbumWrites albumWrites_;
    std::map<std::string, std::string> movedIdentifiers_;

    // ---- Originals and thumbnails, Finder signals, the metadata pass, Finder mutations, folder tags ----
public:
    // The search window's preview of an asset named by an item identifier: 512 x 512 JPEG data, or
    // absent. Only the asset's local identifier counts; the folder part is not checked.
    std::optional<std::string> searchThumbnail(const std::string& identifier, std::stop_token stop = {});
    // Wipes the metadata index and "index-token", then starts a new pass.
    void resetMetadataIndex();
    // The two-pane window's report of an album or folder it has created in the library itself.
    void recordObservedCollectionChange(const std::optional<PhotoFolder>& created,
                                        const std::vector<PhotoFolder>& parents);
    // For tests and benchmarks: waits until no metadata pass runs; sees the size of every stored batch.
    bool waitForMetadataPass(std::chrono::milliseconds limit);
    void setMetadataBatchObserverForTesting(std::function<void(std::size_t)> observer);

private:
    // Encoded thumbnails; the least recently used leave first when a count or cost limit is passed.
    class ThumbnailCache {
    public:
        ThumbnailCache(std::size_t countLimit, std::size_t costLimit) : countLimit_(countLimit), costLimit_(costLimit) {}
        std::optional<std::string> find(const std::string& key);
        void insert(const std::string& key, std::string data);
        void clear();
        std::size_t size() const { return entries_.size(); }

    private:
        struct Entry {
            std::string data;
            std::uint64_t use = 0;
        };
        std::size_t countLimit_;
        std::size_t costLimit_;
        std::size_t cost_ = 0;
        std::uint64_t uses_ = 0;
        std::unordered_map<std::string, Entry> entries_;
        std::map<std::uint64_t, std::string> byUse_;
    };
    // Waits for a task on destruction (the metadata pass takes `mutex_` as it ends).
    struct JoinedTask {
        platform::Task task;
        JoinedTask() = default;
        JoinedTask& operator=(platform::Task t) {
            task = std::move(t);
            return *this;
        }
        ~JoinedTask() {
            task.cancel();
            task.wait();
        }
    };

    std::optional<std::string> thumbnail(Lock& lock, const platform::photos::Asset& asset, int width, int height);
    static std::optional<std::string> renderThumbnail(platform::photos::Library& library,
                                                      const platform::photos::Asset& asset, int width, int height);

    void signalLoop(Lock& lock, std::stop_token stop, FinderSignalQueue::Lane lane);
    void resolveFinderErrors(Lock& lock, std::stop_token stop);
    // Cancels the signal loops, the error resolution and the metadata pass (destruction).
    void cancelBackgroundWork();

    void finishMetadataPass(std::uint64_t pass);

    platform::Result<std::string> validateFolderName(Lock& lock, const std::string& name, const PhotoFolder& parent,
                                                     const std::optional<PhotoFolder>& leaveOut);
    std::optional<platform::photos::CollectionList> fetchFolderList(const std::string& localIdentifier) const;
    std::optional<platform::photos::AssetCollection> fetchUserAlbum(const std::string& localIdentifier) const;
    platform::Status saveAlbumWrites(Lock& lock, const AlbumWrites& writes);
    void publishAfterMutation(Lock& lock, const std::string& identifier, const std::unordered_set<PhotoFolder>& folders,
                              const std::optional<platform::photos::ChangeToken>& tokenBefore, bool treeChanged);
    std::optional<FolderEntry> resolveEntryWithRetry(Lock& lock, const PhotoFolder& folder);
    platform::Status publishFolderChange(Lock& lock, const PhotoFolder& folder, const std::optional<PhotoFolder>& parent);

    ThumbnailCache thumbnailCache_{400, 33554432};
    platform::Task signalTasks_[2];
    platform::Task resolveTask_;
    std::condition_variable_any signalWake_;
    // The current metadata pass: only the pass with this number may clear `indexingActive_`.
    std::uint64_t indexingPass_ = 0;
    std::function<void(std::size_t)> metadataBatchObserver_;
    std::condition_variable_any indexingChanged_;
    JoinedTask indexing_;

    // An intake pass is posted and has not started yet (taken without `mutex_`).
    std::atomic<bool> drainPosted_{false};

    // Thumbnails admitted and not finished; at most `renderLimit_`, so that a folder of thousands
    // waits in its mailboxes rather than in memory.
    std::size_t renderingCount_ = 0;
    std::size_t renderLimit_ = 0;
    // An intake pass left a request waiting for a place: the next request to end looks again.
    bool requestsWaiting_ = false;
    // Records listed since freed memory was last handed back to the system.
    static constexpr std::size_t kTrimAfterListing = 2048;
    static constexpr std::size_t kTrimWithinListing = 32768;
    std::size_t recordsSinceTrim_ = 0;

    // Last members: their threads use everything above and are joined first on destruction.
    std::unique_ptr<platform::ThreadPool> renderPool_;
    std::unique_ptr<platform::ThreadPool> pool_;
    bool stopping_ = false;
};

// The JSON form of "saved-revision".
std::string encodeSavedRevision(const CatalogServer::SavedRevision& saved);
platform::Result<CatalogServer::SavedRevision> decodeSavedRevision(std::string_view text);

// The facts of one asset that the metadata index keeps, from its original resource.
IndexedPhotoMetadata readResourceMetadata(const platform::photos::Asset& asset,
                                          const platform::photos::AssetResource& resource);

}  // namespace quillmere
