/*
 * Holds one process-wide confirmation behind a mutex: installing replaces it, and a deletion puts
 * its asset count to whichever one is current.
 */
#include "platform/photos/deletion_confirmation.hpp"

#include <memory>
#include <mutex>

namespace platform::photos {

namespace {
std::mutex confirmationMutex;
std::shared_ptr<DeletionConfirmation> installedConfirmation;
}  // namespace

void setDeletionConfirmation(DeletionConfirmation confirmation) {
    std::lock_guard lock(confirmationMutex);
    installedConfirmation =
        confirmation ? std::make_shared<DeletionConfirmation>(std::move(confirmation)) : nullptr;
}

bool hasDeletionConfirmation() {
    std::lock_guard lock(confirmationMutex);
    return installedConfirmation != nullptr;
}

bool confirmDeletion(std::size_t assetCount) {
    // Shares ownership, so the function being asked stays alive even if another thread replaces or
    // removes it before the answer comes.
    std::shared_ptr<DeletionConfirmation> confirmation;
    {
        std::lock_guard lock(confirmationMutex);
        confirmation = installedConfirmation;
    }
    // Asked without the lock: the user may take a while to answer.
    return !confirmation || (*confirmation)(assetCount);
}

}  // namespace platform::photos
