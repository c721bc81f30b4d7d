#pragma once
// Watches libvips' vector programs in the test program: every compile and free of one that libvips
// asks liborc for is counted, and so is each made on a thread that did not hold the pipeline lock.
#include <atomic>

namespace platform::photos {

struct VectorProgramCalls {
    std::atomic<long> calls{0};
    std::atomic<long> unlocked{0};
};

VectorProgramCalls& vectorProgramCalls();

}  // namespace platform::photos
