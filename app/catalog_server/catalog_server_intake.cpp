// The server side of the mailbox protocol: the intake pass that finds, orders and admits waiting
// requests, the request task that answers one of them, and the dispatcher.
#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/core/files.hpp"
#include "platform/core/uuid.hpp"
#include "shared/catalog_bridge.hpp"

namespace quillmere {

using platform::photos::AuthorizationStatus;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRequestBytes = 16384;
constexpr auto kMailboxLifetime = std::chrono::seconds(900);

bool isThumbnail(const CatalogRequest& request) {
    return std::holds_alternative<catalog_request::Thumbnail>(request);
}

// Thumbnails come last: an original is never queued behind them.
int rank(const CatalogRequest& request) {
    if (isThumbnail(request)) return 3;
    switch (workClass(request).value()) {
        case CatalogWorkClass::mutation: return 0;
        case CatalogWorkClass::metadata: return 1;
        case CatalogWorkClass::transfer: return 2;
    }
    return 3;
}

// The mailbox's birth time where the file system keeps one, else its change time: abandoned
// mailboxes must expire on every file system.
std::optional<platform::Date> mailboxCreation(int dirFd, const char* name) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx) != 0) return std::nullopt;
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    return platform::Date{std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)};
}

bool existsAt(int dirFd, const char* name) {
    struct stat st {};
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool CatalogServer::requestPrecedes(const Candidate& a, const Candidate& b) {
    const int ra = rank(a.request);
    const int rb = rank(b.request);
    if (ra != rb) return ra < rb;
    return a.created < b.created;
}

void CatalogServer::drainRequests(Lock&) {
    if (!directory_ || stopping_) return;

    for (auto it = active_.begin(); it != active_.end();) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(*directory_ / it->first, ec))) {
            ++it;
            continue;
        }
        it->second.task.cancel();
        // A thumbnail that still waits for a render thread gives up its place at once.
        if (it->second.render && !it->second.started) {
            --renderingCount_;
            it = active_.erase(it);
            idle_.notify_all();
            continue;
        }
        ++it;
    }
    requestsWaiting_ = false;
    std::vector<CatalogWorkClass> running;
    for (const auto& [name, request] : active_) {
        if (!request.render) running.push_back(request.workClass);
    }
    const bool othersFull = running.size() > 5;
    if (othersFull && renderingCount_ >= renderLimit_) {
        requestsWaiting_ = true;
        return;
    }

    auto dirFd = platform::openDirectoryNoFollow(*directory_);
    if (!dirFd) return;
    DIR* listing = ::fdopendir(::dup(dirFd->get()));
    if (!listing) return;

    std::vector<Candidate> candidates;
    const auto now = wallNow();
    std::unordered_map<std::string, AnsweredMailbox> stillAnswered;
    while (dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!platform::isUuidString(name)) continue;
        if (active_.count(name)) continue;
        struct stat st {};
        if (::fstatat(dirFd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) continue;  // plain files and links are never mailboxes
        // Only a private directory of this user is served: another local user must not be able to
        // make the server read or write through a mailbox of theirs.
        if (!platform::isPrivateToUser(st)) continue;
        // Answered already, and the same directory: its client has yet to take the reply.
        const auto known = answered_.find(name);
        const bool answered = known != answered_.end() && known->second.inode == st.st_ino;
        const auto created = answered ? known->second.created : mailboxCreation(dirFd->get(), name.c_str());
        if (created && now - *created > kMailboxLifetime) {
            removeItemQuietly(*directory_ / name);
            continue;
        }
        if (answered) {
            stillAnswered.insert(*known);
            continue;
        }
        auto mailboxFd = platform::openDirectoryAtNoFollow(dirFd->get(), name);
        if (!mailboxFd) continue;
        if (existsAt(mailboxFd->get(), std::string(bridge_file::reply).c_str())) {
            stillAnswered.emplace(name, AnsweredMailbox{st.st_ino, created});
            continue;
        }
        // Read at most one byte more than allowed: a FIFO, a link or a huge file never blocks or floods.
        auto data = platform::readFileAt(mailboxFd->get(), bridge_file::request, kMaxRequestBytes);
        if (!data) continue;
        auto request = decodeCatalogRequest(*data);
        if (!request) continue;
        candidates.push_back(Candidate{name, std::move(*request), created.value_or(platform::Date::min())});
    }
    ::closedir(listing);
    // Mailboxes that are gone are forgotten.
    answered_ = std::move(stillAnswered);

    std::sort(candidates.begin(), candidates.end(), requestPrecedes);
    for (auto& candidate : candidates) {
        const CatalogWorkClass cls = workClass(candidate.request);
        const bool render = isThumbnail(candidate.request);
        if (render ? renderingCount_ >= renderLimit_ : othersFull || !canStart(running, cls)) {
            requestsWaiting_ = true;
            continue;
        }

        writeMailboxFile(candidate.name, bridge_file::accepted, "");
        if (cls == CatalogWorkClass::mutation) logger_.notice("Accepted a Finder mutation");
        const std::string name = candidate.name;
        auto request = std::make_shared<CatalogRequest>(std::move(candidate.request));
        // The task waits for the lock, so it cannot run before its entry is in `active_`.
        platform::Task task = platform::Task::spawn(render ? *renderPool_ : *pool_,
                                                    [this, name, request, cls](std::stop_token stop) {
            Lock taskLock(mutex_);
            auto entry = active_.find(name);
            if (entry == active_.end()) return;  // gave up its place while it waited
            entry->second.started = true;
            runRequest(taskLock, stop, name, *request, cls);
        });
        active_.emplace(name, ActiveRequest{cls, std::move(task), render});
        if (render) {
            ++renderingCount_;
        } else {
            running.push_back(cls);
        }
    }
}

void CatalogServer::releaseFreedMemoryWhenIdle(Lock&, std::size_t records, bool listingEnded) {
    // A walk over the location frees the records, replies and fetched assets of every page it was
    // given, and the malloc arenas keep most of that resident. It goes back to the system when no
    // request runs: at the end of each long listing, and within a very long one now and then.
    recordsSinceTrim_ += records;
    if (!active_.empty()) return;
    if (recordsSinceTrim_ < (listingEnded ? kTrimAfterListing : kTrimWithinListing)) return;
    recordsSinceTrim_ = 0;
    platform::ThreadPool::utility().post([] { (void)::malloc_trim(0); });
}

bool CatalogServer::mailboxExists(const std::string& mailbox) const {
    if (!directory_) return false;
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(*directory_ / mailbox, ec));
}

void CatalogServer::writeMailboxFile(const std::string& mailbox, std::string_view name,
                                     std::string_view contents) const {
    if (!directory_) return;
    auto bridgeFd = platform::openDirectoryNoFollow(*directory_);
    if (!bridgeFd) return;
    auto mailboxFd = platform::openDirectoryAtNoFollow(bridgeFd->get(), mailbox);
    if (!mailboxFd) return;
    // Written through the mailbox's descriptor: a link planted in the mailbox is replaced, never followed.
    (void)writeBridgeFileAt(mailboxFd->get(), name, contents);
}

void CatalogServer::runRequest(Lock& lock, std::stop_token stop, const std::string& mailbox,
                               const CatalogRequest& request, CatalogWorkClass cls) {
    auto finish = [&] {
        if (auto it = active_.find(mailbox); it != active_.end()) {
            if (it->second.render) --renderingCount_;
            active_.erase(it);
        }
        idle_.notify_all();
        // A request that waited for this place is admitted now rather than at the next tick.
        if (requestsWaiting_ && !stopping_) postDrain();
    };

    if (env_.requestStarted) {
        lock.unlock();
        env_.requestStarted(request);
        lock.lock();
    }
    platform::Result<CatalogReply> result = platform::fail(photosAccessDeniedError());
    if (currentAuthorization() != authorization_) refreshAuthorizationLocked(lock);
    const auto status = currentAuthorization();
    // A library that could not be opened is not an empty one: each request is refused with its error,
    // which the start has logged once.
    platform::Status opened;
    if (platform::photos::accessGranted(status)) {
        opened = library().openStatus();
        platform::Status repaired = opened;
        if (repaired && albumWrites_.pendingMove) repaired = reconcilePendingMove(lock);
        result = repaired ? handleRequest(lock, stop, request, mailbox) : platform::Result<CatalogReply>(repaired.error());
    }

    if (result) {
        if (cls == CatalogWorkClass::mutation) logger_.notice("Completed a Finder mutation");
        std::string encoded;
        if (std::holds_alternative<catalog_request::Page>(request)) {
            // A page's reply is large: it is encoded without the server's lock, beside the pages of
            // other folders. It is written under the lock, so that a request whose reply is there has
            // also ended.
            lock.unlock();
            encoded = encodeCatalogReply(*result);
            lock.lock();
        } else {
            encoded = encodeCatalogReply(*result);
        }
        if (!stop.stop_requested()) writeMailboxFile(mailbox, bridge_file::reply, encoded);
        storeQueuedIndexRows(lock);
        finish();
        if (std::holds_alternative<catalog_request::Page>(request)) {
            releaseFreedMemoryWhenIdle(lock, result->records.size(), !result->nextOffset);
        }
        return;
    }
    if (stop.stop_requested() || !mailboxExists(mailbox)) {
        finish();
        return;
    }
    const platform::Error& error = result.error();
    if (opened) {
        logger_.error("Catalog %{public}s request failed: %{public}s %{public}ld", std::string(cls.rawValue()),
                      error.domain, error.code);
    }
    if (!stop.stop_requested()) {
        writeMailboxFile(mailbox, bridge_file::reply, encodeCatalogReply(CatalogReply::failed(error)));
    }
    finish();
}

platform::Result<CatalogReply> CatalogServer::handleRequest(Lock& lock, std::stop_token stop,
                                                            const CatalogRequest& request,
                                                            const std::string& mailbox) {
    using namespace catalog_request;
    auto oneRecord = [](platform::Result<CatalogRecord> record) -> platform::Result<CatalogReply> {
        if (!record) return record.error();
        CatalogReply reply;
        reply.records.push_back(std::move(*record));
        return reply;
    };

    if (const auto* page = std::get_if<Page>(&request)) {
        if (page->offset < 0) return platform::fileProviderError(platform::fp_error::syncAnchorExpired);
        auto folder = parseFolderIdentifier(page->folder);
        if (!folder) return platform::noSuchItemError(page->folder);
        return pageReply(lock, stop, *folder, page->offset, page->anchor);
    }
    if (const auto* changes = std::get_if<Changes>(&request)) {
        auto folder = parseFolderIdentifier(changes->folder);
        if (!folder) return platform::noSuchItemError(changes->folder);
        return changesReply(lock, stop, *folder, changes->anchor);
    }
    if (const auto* item = std::get_if<Item>(&request)) return itemReply(lock, stop, item->identifier);
    if (const auto* color = std::get_if<SetFolderColor>(&request)) {
        auto folder = parseFolderIdentifier(color->identifier);
        if (!folder) return platform::noSuchItemError(color->identifier);
        return oneRecord(setFolderColor(lock, *folder, color->identifier, color->color));
    }
    if (const auto* tags = std::get_if<SetFolderTags>(&request)) {
        auto folder = parseFolderIdentifier(tags->identifier);
        if (!folder) return platform::noSuchItemError(tags->identifier);
        return oneRecord(setFolderTags(lock, *folder, tags->identifier, tags->data, tags->metadataVersion));
    }
    if (const auto* create = std::get_if<CreateFolder>(&request)) {
        return oneRecord(createFolder(lock, create->requestID, create->parent, create->name));
    }
    if (const auto* rename = std::get_if<RenameFolder>(&request)) {
        return oneRecord(renameFolder(lock, rename->identifier, rename->name, rename->tags));
    }
    if (const auto* move = std::get_if<MoveAsset>(&request)) {
        return oneRecord(moveAsset(lock, move->identifier, move->parent, move->filename, move->metadataVersion));
    }
    if (const auto* original = std::get_if<Original>(&request)) {
        return originalReply(lock, stop, original->identifier, original->contentVersion, mailbox);
    }
    const auto& thumb = std::get<Thumbnail>(request);
    if (!parseAssetIdentifier(thumb.identifier)) return CatalogReply{};
    const auto clampSide = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 1, 1024)); };
    return thumbnailReply(lock, stop, thumb.identifier, clampSide(thumb.width), clampSide(thumb.height), mailbox);
}

std::optional<FolderEntry> CatalogServer::resolveEntry(Lock& lock, const PhotoFolder& folder) {
    switch (folder.kind()) {
        case PhotoFolder::Kind::root:
            return FolderEntry{PhotoFolder::root(), "Quillmere Web", PhotoFolder::root(), CollectionEdits{}};
        case PhotoFolder::Kind::workingSet: return std::nullopt;
        case PhotoFolder::Kind::year: {
            auto list = makeAssetList(folder, {}, {}, library());
            if (!list || !*list || (*list)->count() == 0) return std::nullopt;
            return FolderEntry{folder, std::to_string(*folder.yearValue()), PhotoFolder::dates(), CollectionEdits{}};
        }
        default: break;
    }
    const auto& tree = collectionTree(lock);
    auto it = tree.entries.find(folder);
    if (it == tree.entries.end()) return std::nullopt;
    return it->second;
}

platform::Result<CatalogReply> CatalogServer::itemReply(Lock& lock, std::stop_token, const std::string& identifier) {
    CatalogReply reply;
    if (auto folder = parseFolderIdentifier(identifier)) {
        auto entry = resolveEntry(lock, *folder);
        if (!entry) return platform::noSuchItemError(identifier);
        auto record = folderRecord(lock, *entry);
        if (!record) return record.error();
        reply.records.push_back(std::move(*record));
        return reply;
    }
    auto found = asset(lock, identifier);
    if (!found) return found.error();
    reply.records.push_back(assetRecord(lock, found->asset, found->resource, found->folder));
    return reply;
}

}  // namespace quillmere
