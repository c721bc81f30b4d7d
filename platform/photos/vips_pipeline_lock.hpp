#pragma once
// libvips compiles an operation's vector programs (liborc) when the operation is built and frees them
// when its last reference goes, and liborc's allocator of executable code breaks when two threads
// compile or free programs at the same time. Building a pipeline and releasing one therefore hold this
// process-wide lock; rendering the pixels, where the time goes, runs without it on every thread.
//
// The lock may be taken again on a thread that holds it (a release inside a locked build).

namespace platform::photos {

class VipsPipelineLock {
public:
    VipsPipelineLock();
    ~VipsPipelineLock();
    VipsPipelineLock(const VipsPipelineLock&) = delete;
    VipsPipelineLock& operator=(const VipsPipelineLock&) = delete;

    // Whether the calling thread holds the lock.
    static bool heldHere();
};

}  // namespace platform::photos
