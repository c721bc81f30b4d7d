// The low-level FUSE operations table: each entry hands the request to the HostCore of the session.
// Everything that would change the library outside what the extension supports is refused here.
#include <cerrno>

#include "platform/fileprovider/host/host_core.hpp"

namespace platform::fileprovider {

namespace {
// The cast is unchecked: the session's user data has to be the HostCore pointer itself. Handlers
// come through here before the request is answered, since a reply frees it.
HostCore& core(fuse_req_t req) { return *static_cast<HostCore*>(fuse_req_userdata(req)); }

void opInit(void* userdata, fuse_conn_info* conn) { static_cast<HostCore*>(userdata)->init(conn); }
// Counted before the call, since the core may answer the request inside it, and an answered
// request must not be touched again. The other counted entries keep this order.
void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    core(req).count(HostCore::Counted::lookup);
    core(req).lookup(req, parent, name);
}
// A forget takes no answer, yet fuse_reply_none is needed to free the request. It comes last
// because core(req) still reads the request before it.
void opForget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
    core(req).forget(ino, nlookup);
    core(req).forgetsTaken();
    fuse_reply_none(req);
}
void opForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
    core(req).forget(std::span<const fuse_forget_data>(forgets, count));
    core(req).forgetsTaken();
    fuse_reply_none(req);
}
void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    core(req).count(HostCore::Counted::getattr);
    core(req).getattr(req, ino);
}
void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi) {
    core(req).setattr(req, ino, attr, toSet, fi);
}
void opAccess(fuse_req_t req, fuse_ino_t ino, int mask) { core(req).access(req, ino, mask); }
void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) { core(req).opendir(req, ino, fi); }
void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
    core(req).readdir(req, ino, size, off, fi, false);
}
// Both directory reads share one method; the last argument asks for attributes with each name. An
// entry sent that way, except "." and "..", counts in the kernel as a lookup, given back later by
// a forget.
void opReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
    core(req).readdir(req, ino, size, off, fi, true);
}
void opReleasedir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) { core(req).releasedir(req, ino, fi); }
void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    core(req).count(HostCore::Counted::open);
    core(req).open(req, ino, fi);
}
void opRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
    core(req).count(HostCore::Counted::read);
    core(req).read(req, ino, size, off, fi);
}
// Sent once for each open, after its last descriptor is gone, whereas flush comes with every close
// of a descriptor. The two counts can therefore differ.
void opRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    core(req).count(HostCore::Counted::release);
    core(req).release(req, ino, fi);
}
void opStatfs(fuse_req_t req, fuse_ino_t ino) { core(req).statfs(req, ino); }
void opMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    core(req).mkdir(req, parent, name, mode);
}
void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
              unsigned int flags) {
    core(req).rename(req, parent, name, newparent, newname, flags);
}
void opSetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size, int flags) {
    core(req).setxattr(req, ino, name, value, size, flags);
}
// A size of 0 asks for the length of the value, not the value; opListxattr follows the same rule
// for the list of names.
void opGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
    core(req).getxattr(req, ino, name, size);
}
void opListxattr(fuse_req_t req, fuse_ino_t ino, size_t size) { core(req).listxattr(req, ino, size); }
void opRemovexattr(fuse_req_t req, fuse_ino_t ino, const char* name) { core(req).removexattr(req, ino, name); }

// Refused without asking anyone: the library's files are read-only, nothing is deleted or created
// through the mount but folders.
void refuse(fuse_req_t req) { fuse_reply_err(req, EPERM); }
// These entries are filled in, not left null, because libfuse answers a null one with ENOSYS,
// which reads as a missing function and not as a refusal.
void opMknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { refuse(req); }
void opUnlink(fuse_req_t req, fuse_ino_t, const char*) { refuse(req); }
void opRmdir(fuse_req_t req, fuse_ino_t, const char*) { refuse(req); }
void opSymlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { refuse(req); }
void opLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { refuse(req); }
void opCreate(fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) { refuse(req); }
void opWrite(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*) { fuse_reply_err(req, EBADF); }
void opFallocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info*) { refuse(req); }
// An error number of 0 is how success is reported. Writes are refused, so a close has nothing to
// send back.
void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
    core(req).count(HostCore::Counted::flush);
    fuse_reply_err(req, 0);
}
void opFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(req, 0); }
}  // namespace

fuse_lowlevel_ops hostOperations() {
    fuse_lowlevel_ops ops{};
    ops.init = opInit;
    ops.lookup = opLookup;
    ops.forget = opForget;
    ops.forget_multi = opForgetMulti;
    ops.getattr = opGetattr;
    ops.setattr = opSetattr;
    ops.access = opAccess;
    ops.opendir = opOpendir;
    ops.readdir = opReaddir;
    ops.readdirplus = opReaddirplus;
    ops.releasedir = opReleasedir;
    ops.open = opOpen;
    ops.read = opRead;
    ops.release = opRelease;
    ops.statfs = opStatfs;
    ops.mkdir = opMkdir;
    ops.rename = opRename;
    ops.setxattr = opSetxattr;
    ops.getxattr = opGetxattr;
    ops.listxattr = opListxattr;
    ops.removexattr = opRemovexattr;
    ops.mknod = opMknod;
    ops.unlink = opUnlink;
    ops.rmdir = opRmdir;
    ops.symlink = opSymlink;
    ops.link = opLink;
    ops.create = opCreate;
    ops.write = opWrite;
    ops.fallocate = opFallocate;
    ops.flush = opFlush;
    ops.fsync = opFsync;
    return ops;
}

// A capability may be wanted only when it is offered, since libfuse gives up the session
// otherwise; clearing a bit needs no such test.
void HostCore::init(fuse_conn_info* conn) {
    // Readdirplus fills the kernel's name and attribute caches in one go; splicing file contents out
    // of the cache saves a copy.
    if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
    // Without the automatic mode the kernel uses readdirplus for every directory read instead of
    // choosing between the two kinds.
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE;
    if (conn->capable & FUSE_CAP_ASYNC_READ) conn->want |= FUSE_CAP_ASYNC_READ;
    // With a writeback cache the kernel would trust its own size and modification time of a file
    // over those the host reports.
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    // The host invalidates pages itself when a content version changes; the kernel need not compare
    // modification times on every read.
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
}

// All four numbers are read under one hold of the lock, so they belong to the same moment.
HostMemoryUse HostCore::memoryUse() const {
    std::lock_guard lock(mutex_);
    return {heldBytesLocked(), nodes_.size(), items_.size(), listingTotals_.items};
}

// The counters are read one by one without the lock, so requests under way can leave them slightly
// out of step with each other.
HostRequestCounts HostCore::requestCounts() const {
    auto at = [this](Counted kind) { return counted_[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed); };
    return {at(Counted::lookup), at(Counted::getattr), at(Counted::open),
            at(Counted::read),   at(Counted::flush),   at(Counted::release)};
}

}  // namespace platform::fileprovider
