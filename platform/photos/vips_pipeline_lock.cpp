/*
 * A per-thread depth counter makes one plain mutex re-entrant: only a thread's outermost guard
 * locks and unlocks it.
 */
#include "platform/photos/vips_pipeline_lock.hpp"

#include <mutex>

namespace platform::photos {

namespace {

std::mutex& pipelineMutex() {
    static std::mutex mutex;
    return mutex;
}

thread_local int heldDepth = 0;

}  // namespace

VipsPipelineLock::VipsPipelineLock() {
    if (heldDepth++ == 0) pipelineMutex().lock();
}

VipsPipelineLock::~VipsPipelineLock() {
    // Two nested guards count down 2, 1, 0, and only 0 unlocks.
    if (--heldDepth == 0) pipelineMutex().unlock();
}

bool VipsPipelineLock::heldHere() { return heldDepth > 0; }

}  // namespace platform::photos
