/*
 * Copies items into plain values and implements the locked state of Progress. Counts, the
 * cancelled flag and the handler share one mutex, and cancel and setCancellationHandler use it to
 * agree on which of them runs the handler.
 */
#include "platform/fileprovider/manager/types.hpp"

namespace platform::fileprovider {

bool isInitialPage(const Page& page) {
    return page == initialPageSortedByDate || page == initialPageSortedByName;
}

// Asks the item for each value once, so later changes in the source do not reach the copy.
std::shared_ptr<BasicItem> BasicItem::copyOf(const Item& item) {
    auto copy = std::make_shared<BasicItem>();
    copy->identifier = item.itemIdentifier();
    copy->parent = item.parentItemIdentifier();
    copy->name = item.filename();
    copy->type = item.contentType();
    copy->itemCapabilities = item.capabilities();
    copy->flags = item.fileSystemFlags();
    copy->size = item.documentSize();
    copy->created = item.creationDate();
    copy->modified = item.contentModificationDate();
    copy->lastUsed = item.lastUsedDate();
    copy->version = item.itemVersion();
    copy->tags = item.tagData();
    copy->info = item.userInfo();
    return copy;
}

std::int64_t Progress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void Progress::setTotalUnitCount(std::int64_t value) {
    std::lock_guard lock(mutex_);
    total_ = value;
}

std::int64_t Progress::completedUnitCount() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

void Progress::setCompletedUnitCount(std::int64_t value) {
    std::lock_guard lock(mutex_);
    completed_ = value;
}

void Progress::setCancellationHandler(std::function<void()> handler) {
    std::unique_lock lock(mutex_);
    if (cancelled_) {
        // The mutex is not recursive, so a handler that calls back into this progress would
        // deadlock if it were still held.
        lock.unlock();
        if (handler) handler();
        return;
    }
    // Replaces any handler set earlier.
    handler_ = std::move(handler);
}

void Progress::cancel() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        // Taken out under the lock, so a second cancel finds nothing to run and the captured
        // objects are released after the call.
        handler = std::move(handler_);
        handler_ = nullptr;
    }
    if (handler) handler();
}

bool Progress::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

}  // namespace platform::fileprovider
