// Entry points whose work is not built yet: Finder signals are queued without being sent, the
// metadata pass does not run, and originals, thumbnails and Finder's changes are refused.
#include "app/catalog_server/catalog_server.hpp"

namespace quillmere {

// Queues the union of both sets and passes the urgent one again beside it. With background {A, B}
// and urgent {B, C} the queue receives {A, B, C}, of which B and C are urgent.
void CatalogServer::signalFolders(Lock&, const std::unordered_set<PhotoFolder>& background,
                                  const std::unordered_set<PhotoFolder>& urgent) {
    std::unordered_set<PhotoFolder> all = background;
    all.insert(urgent.begin(), urgent.end());
    pendingSignals_.enqueue(all, urgent);
}

// Returns at once, so the publishing methods can call it as their last step without starting work.
void CatalogServer::scheduleMetadataPass(Lock&) {}

// Takes the mutex itself, whereas the methods around it are handed a Lock by their caller.
CatalogServer::IndexStats CatalogServer::indexStats() {
    Lock lock(mutex_);
    IndexStats stats;
    if (resourceIndex_) {
        // The index has a lock of its own, taken here while the server's mutex is held; code that
        // needs both must keep this order.
        std::lock_guard guard(resourceIndex_->lock);
        stats.count = resourceIndex_->count();
    }
    stats.indexing = indexingActive_;
    std::error_code ec;
    if (resourceIndexURL_) {
        // The form with an error code does not throw. If the size cannot be read, for instance
        // because the file is missing, byteSize keeps its initial value.
        const auto size = std::filesystem::file_size(*resourceIndexURL_, ec);
        if (!ec) stats.byteSize = static_cast<std::int64_t>(size);
    }
    return stats;
}

// publishRevision calls this when library access is not authorized; the call has no effect.
void CatalogServer::clearThumbnailCache(Lock&) {}

platform::Result<CatalogReply> CatalogServer::originalReply(Lock&, std::stop_token, const std::string&,
                                                            const std::optional<platform::Bytes>&, const std::string&) {
    return platform::cocoaError(platform::cocoa_error::fileReadUnknown);
}

// Answers with success and an empty reply, so the caller sees no error, unlike with an original,
// where it gets a read error.
platform::Result<CatalogReply> CatalogServer::thumbnailReply(Lock&, std::stop_token, const std::string&, int, int,
                                                             const std::string&) {
    return CatalogReply{};
}

platform::Result<CatalogRecord> CatalogServer::createFolder(Lock&, const std::string&, const std::string&,
                                                            const std::string&) {
    return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
}

platform::Result<CatalogRecord> CatalogServer::renameFolder(Lock&, const std::string&, const std::string&,
                                                            const std::optional<platform::Bytes>&) {
    return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
}

platform::Result<CatalogRecord> CatalogServer::moveAsset(Lock&, const std::string&, const std::string&,
                                                         const std::string&, const platform::Bytes&) {
    return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
}

platform::Status CatalogServer::reconcilePendingMove(Lock&) { return {}; }

// Fails before looking at the folder or the colour, so nothing is stored.
platform::Result<CatalogRecord> CatalogServer::setFolderColor(Lock&, const PhotoFolder&, const std::string&,
                                                              FinderFolderColor) {
    return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
}

// Refused in the same way as a colour, whatever tags are passed.
platform::Result<CatalogRecord> CatalogServer::setFolderTags(Lock&, const PhotoFolder&, const std::string&,
                                                             const std::optional<platform::Bytes>&,
                                                             const std::optional<platform::Bytes>&) {
    return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
}

}  // namespace quillmere
