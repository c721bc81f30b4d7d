// Changes made through the mount: new folders, renames and moves, tags and colours as extended
// attributes, and the local refusals of everything else.
#include <linux/fs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/property_list.hpp"
#include "platform/core/text.hpp"
#include "platform/core/uuid.hpp"
#include "platform/fileprovider/host/host_core.hpp"

namespace platform::fileprovider {

namespace {
// Answers the kernel's requests to create, rename, move and tag items, and to read their
// attributes and access rights. Requests are checked against the cached items under mutex_, and
// what can be refused locally never reaches the extension. The rest is sent off asynchronously;
// its completion brings the result into the tables through applyMutationResult() and then answers
// the kernel. Renames, moves and tag writes share sendModification(), which tries once more when
// the item's version was stale, while colours go through a named action. Notices collected under
// the lock are sent after it is released.
constexpr std::string_view kTagsAttribute = "user.xdg.tags";
constexpr std::string_view kTagDataAttribute = "user.quillmere.tagdata";
constexpr std::string_view kColorAttribute = "user.quillmere.color";
constexpr std::string_view kCreatedAttribute = "user.quillmere.created";
// Bounds the raw value given to setxattr: 8192 bytes pass, 8193 get E2BIG.
constexpr std::size_t kMaxAttributeValue = 8192;
constexpr std::size_t kMaxFolderNameBytes = 200;

// True when the server's name cleaning would leave the name as it is: no "/", ":", "\" or control and
// format characters, no white space or "." at either end, and short enough not to be cut.
bool isCleanFolderName(std::string_view name) {
    if (name.empty() || name.size() > kMaxFolderNameBytes || !isValidUtf8(name)) return false;
    // Decoding comes after the checks for emptiness and valid UTF-8, so front() and back() below
    // have a character to look at. The length limit counts bytes: 67 three-byte characters make
    // 201 and are refused.
    const std::u32string chars = decodeUtf8(name);
    for (char32_t c : chars) {
        if (c == U'/' || c == U':' || c == U'\\' || isControlCharacter(c) || isFormatCharacter(c)) return false;
    }
    auto trimmable = [](char32_t c) { return c == U'.' || isWhitespaceOrNewline(c); };
    return !trimmable(chars.front()) && !trimmable(chars.back());
}

bool isVersionMismatch(const Error& error) {
    return error.is(kFileProviderErrorDomain, fp_error::versionNoLongerAvailable) ||
           error.is(kFileProviderErrorDomain, fp_error::versionOutOfDate);
}

// The tag names of tag data: each tag is a name, optionally followed by a line feed and a label digit.
std::vector<std::string> tagsOf(const std::optional<Bytes>& tagData) {
    // Missing, empty and unreadable tag data all give an empty list. The raw attribute can
    // therefore exist while the one with the tag names does not.
    if (!tagData || tagData->empty()) return {};
    auto tags = readStringArrayPropertyList(*tagData);
    return tags ? tags.value() : std::vector<std::string>{};
}

// "Work\n6" gives "Work"; without a line feed find() returns npos and the whole tag is the name.
std::string tagName(const std::string& tag) { return tag.substr(0, tag.find('\n')); }

std::string isoDate(Date date) {
    const std::int64_t ns = nanosecondsSinceEpoch(date);
    std::int64_t seconds = ns / 1000000000;
    std::int64_t fraction = ns % 1000000000;
    // Division rounds toward zero, so times before 1970 leave a negative fraction. For -1.5 s the
    // parts are -1 and -500000000, which become -2 and 500000000, written as
    // 1969-12-31T23:59:58.5Z.
    if (fraction < 0) { fraction += 1000000000; seconds -= 1; }
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{seconds}});
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{std::chrono::seconds{seconds} - day.time_since_epoch()};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    std::string out = text;
    if (fraction != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%09ld", static_cast<long>(fraction));
        // The fraction is not zero here, so stripping zeros stops at a digit: ".500000000" becomes
        // ".5".
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "Z";
}

// One to 32 letters from a to z. The word is appended to the action prefix, so nothing else may
// get into the action's name.
bool isColorWord(std::string_view word) {
    if (word.empty() || word.size() > 32) return false;
    for (char c : word) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Shared by the mutations

void HostCore::sendModification(const PendingPointer& pending, ItemRef base,
                                std::function<std::shared_ptr<BasicItem>(const BasicItem&)> change,
                                ItemFields changed, std::function<void(Result<ItemRef>)> done, bool retried) {
    // The change comes as a function, not as a finished item, so that a second try can apply it to
    // the item's newer state and keep what others changed meanwhile. The base supplies the version
    // that the extension is to compare.
    auto self = shared_from_this();
    std::shared_ptr<BasicItem> modified = change(base->toBasic());
    auto completion = [self, pending, base, change, changed, done, retried](
                          ItemPointer item, ItemFields, bool, std::optional<Error> error) {
        // A mismatch on the second try is passed to done like any other error, so two clients
        // changing the same item cannot keep this going forever.
        if (error && isVersionMismatch(*error) && !retried) {
            // Someone else changed the item: take its current state and try once more.
            (void)self->extension_->item(std::string(base->identifier()), [self, pending, change, changed, done](
                                                               ItemPointer fresh, std::optional<Error> lookupError) {
                if (lookupError || !fresh) {
                    return done(lookupError ? *lookupError : errorForNonExistentItem(""));
                }
                ItemRef current = HostItem::from(*fresh);
                std::vector<KernelNotice> notices;
                {
                    // The newer state goes into the tables even if the second try fails, as it is
                    // what the extension now reports.
                    std::lock_guard lock(self->mutex_);
                    self->applyItemLocked(current, notices, false);
                }
                self->sendNotices(std::move(notices));
                self->sendModification(pending, current, change, changed, done, true);
            });
            return;
        }
        if (error) return done(*error);
        // Success without an item is treated as an error, since the callers need the new state to
        // update the tables.
        if (!item) return done(errorForNonExistentItem(base->identifier()));
        done(ItemRef(HostItem::from(*item)));
    };
    ProgressPointer progress =
        extension_->modifyItem(*modified, base->version(), changed, std::nullopt, ModifyItemOptions{}, completion);
    setProgress(pending, progress);
}

fuse_ino_t HostCore::applyMutationResult(const ItemRef& before, const ItemRef& after, bool addLookup) {
    std::vector<KernelNotice> notices;
    fuse_ino_t ino = 0;
    {
        std::lock_guard lock(mutex_);
        // before is null for a newly created item. For a changed one it is the state the request
        // started from, whose identifier and name may both be out of date by now.
        if (before && before->identifier() != after->identifier()) {
            // The item now has another identifier: the inode the kernel holds follows it.
            removeFromListingLocked(before->parent(), before->identifier(), notices);
            eraseItemLocked(before->identifier());
            dropContentLocked(before->identifier());
            renameNodeLocked(before->identifier(), after);
        }
        applyItemLocked(after, notices, false);
        // mkdir asks for a lookup to be counted, because its entry reply gives the kernel a
        // reference to the inode. Renames and attribute changes hand out no entry and pass false.
        ino = inodeForLocked(after, addLookup);
    }
    std::vector<KernelNotice> kept;
    for (auto& notice : notices) {
        // The kernel updates the names of its own request once answered, and holds the directory
        // locked until then; invalidating such an entry before the reply could wait on that lock.
        // After a rename of "a" to "b", entry notices for "a" and "b" are left out and one for "c"
        // is sent. Only the name is compared, not the folder.
        if (notice.kind == KernelNotice::Kind::entry &&
            ((before && notice.name == before->name()) || notice.name == after->name())) {
            continue;
        }
        kept.push_back(std::move(notice));
    }
    sendNotices(std::move(kept));
    noteSuccess();
    return ino;
}

// ---------------------------------------------------------------------------------------------------
// mkdir and rename

void HostCore::mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t) {
    const std::string wanted(name);
    ItemRef folder;
    {
        std::lock_guard lock(mutex_);
        // The refusals run from the folder itself to the name and then to the connection, so a bad
        // name gets the same error online and offline.
        folder = itemOfInodeLocked(parent);
        if (!folder) return replyNow(req, ENOENT);
        if (!folder->isFolder()) return replyNow(req, ENOTDIR);
        if (!folder->capabilities().contains(item_capabilities::allowsAddingSubItems)) {
            return replyNow(req, EPERM);
        }
        if (!isCleanFolderName(wanted)) return replyNow(req, EINVAL);
        auto lit = listings_.find(folder->identifier());
        // A clash is seen here only if the folder's listing is cached; otherwise the extension's
        // answer decides.
        if (lit != listings_.end() && lit->second->findName(wanted)) return replyNow(req, EEXIST);
        if (stopping_) return replyNow(req, ENOTCONN);
        if (offlineLocked()) return replyNow(req, ENOTCONN);
    }
    BasicItem itemTemplate;
    // This identifier only stands for the item until the extension returns the created one, whose
    // own identifier is used from then on. It also names the item in the error if none comes back.
    itemTemplate.identifier = newUuidString();
    itemTemplate.parent = std::string(folder->identifier());
    itemTemplate.name = wanted;
    itemTemplate.type = std::string(folderContentType);
    itemTemplate.flags = file_system_flags::userReadable | file_system_flags::userWritable |
                         file_system_flags::userExecutable;
    auto pending = beginRequest(req);
    auto self = shared_from_this();
    ProgressPointer progress = extension_->createItem(
        itemTemplate, item_fields::filename | item_fields::parentItemIdentifier, std::nullopt, CreateItemOptions{},
        [self, pending, id = itemTemplate.identifier](ItemPointer item, ItemFields, bool, std::optional<Error> error) {
            if (error) return self->replyError(pending, self->failureErrno(*error, "mkdir"));
            if (!item) return self->replyError(pending, self->failureErrno(errorForNonExistentItem(id), "mkdir"));
            ItemRef created = HostItem::from(*item);
            const fuse_ino_t ino = self->applyMutationResult(nullptr, created, true);
            fuse_entry_param entry;
            {
                // applyMutationResult() has released the lock by now, so it is taken again to
                // build the entry.
                std::lock_guard lock(self->mutex_);
                entry = self->entryFor(*created, ino);
            }
            self->replyEntry(pending, entry);
        });
    setProgress(pending, progress);
}

void HostCore::rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
                      const char* newname, unsigned int flags) {
    if (flags & RENAME_EXCHANGE) return replyNow(req, EINVAL);
    // RENAME_NOREPLACE needs no handling of its own: renameListed() refuses a name found taken in
    // the destination's listing with or without the flag.
    if (flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) return replyNow(req, EINVAL);
    ItemIdentifier sourceFolder;
    {
        std::lock_guard lock(mutex_);
        Node* source = nodeLocked(parent);
        if (!source || !nodeLocked(newparent)) return replyNow(req, ENOENT);
        // Copied out under the lock, as the node may be gone once it is released.
        sourceFolder = std::string(source->identifier());
    }
    // The kernel may still know a name of a folder whose listing was dropped since: it is listed again.
    auto pending = beginRequest(req);
    auto self = shared_from_this();
    // The names are copied into the callback because the kernel request's strings last only until
    // this handler returns.
    withListing(sourceFolder, pending, [self, pending, parent, from = std::string(name), newparent,
                                        to = std::string(newname)](Status status) {
        if (!status) return self->replyError(pending, self->failureErrno(status.error(), "rename"));
        self->renameListed(pending, parent, from, newparent, to);
    });
}

void HostCore::renameListed(const PendingPointer& pending, fuse_ino_t parent, const std::string& from,
                            fuse_ino_t newparent, const std::string& to) {
    ItemRef item;
    ItemFields changed;
    ItemIdentifier destination;
    // What is refused is answered once the lock is released (replies take it).
    const std::optional<int> refusal = [&]() -> std::optional<int> {
        // The lock was free while the folder was being listed, so nodes, listings and items are
        // looked up afresh. An empty result means go ahead, 0 means there is nothing to do and the
        // rename succeeds, and any other number is the error.
        std::lock_guard lock(mutex_);
        Node* source = nodeLocked(parent);
        Node* target = nodeLocked(newparent);
        if (!source || !target) return ENOENT;
        const ItemIdentifier sourceFolder(source->identifier());
        destination = std::string(target->identifier());
        auto sit = listings_.find(sourceFolder);
        if (sit == listings_.end()) return ENOENT;
        item = sit->second->findName(from);
        if (!item) return ENOENT;
        auto dit = listings_.find(destination);
        // The destination need not be listed. Without its listing a clash shows only in the
        // extension's answer.
        if (dit != listings_.end()) {
            if (ItemRef clash = dit->second->findName(to)) {
                // The name already belongs to the very item being renamed, so the request is
                // fulfilled as it stands.
                if (clash->identifier() == item->identifier()) return 0;
                return EEXIST;
            }
        }
        if (sourceFolder == destination) {
            if (from == to) return 0;
            // Within one folder only folders can be renamed; a file gets EPERM whatever its
            // capabilities say.
            if (!item->isFolder() || !item->capabilities().contains(item_capabilities::allowsRenaming)) {
                return EPERM;
            }
            if (!isCleanFolderName(to)) return EINVAL;
            changed = item_fields::filename;
        } else {
            // Only files move, under their own name, into a folder that takes them. Never EXDEV: a
            // program would copy the tree instead.
            ItemRef target = itemLocked(destination);
            // Moving the file "x.pdf" to another folder as "x.pdf" can pass, as "y.pdf" it gets
            // EPERM, and a folder gets EPERM in either case.
            if (item->isFolder() || !item->capabilities().contains(item_capabilities::allowsReparenting) ||
                from != to || !target || !target->isFolder() ||
                !target->capabilities().contains(item_capabilities::allowsAddingSubItems)) {
                return EPERM;
            }
            changed = item_fields::parentItemIdentifier;
        }
        if (stopping_) return ENOTCONN;
        if (offlineLocked()) return ENOTCONN;
        return std::nullopt;
    }();
    if (refusal) return replyError(pending, *refusal);
    auto self = shared_from_this();
    // Touches just the one field named in changed, so a second try on a newer state leaves the
    // others as they are there.
    auto change = [changed, to, destination](const BasicItem& base) {
        auto modified = std::make_shared<BasicItem>(base);
        if (changed == item_fields::filename) {
            modified->name = to;
        } else {
            modified->parent = destination;
        }
        return modified;
    };
    sendModification(pending, item, change, changed, [self, pending, item](Result<ItemRef> result) {
        if (!result) return self->replyError(pending, self->failureErrno(result.error(), "rename"));
        // The item as it was before goes along, so that a changed identifier is followed and the
        // notices for the old name are held back.
        self->applyMutationResult(item, result.value(), false);
        self->replyOk(pending);
    }, false);
}

// ---------------------------------------------------------------------------------------------------
// Extended attributes

void HostCore::sendTagData(const PendingPointer& pending, ItemRef item, std::optional<Bytes> tags) {
    // No value takes the tag data away altogether. That differs from an encoded empty list, which
    // setxattr sends when the given text holds no names.
    auto self = shared_from_this();
    auto change = [tags](const BasicItem& base) {
        auto modified = std::make_shared<BasicItem>(base);
        modified->tags = tags;
        return modified;
    };
    sendModification(pending, item, change, item_fields::tagData, [self, pending, item](Result<ItemRef> result) {
        if (!result) return self->replyError(pending, self->failureErrno(result.error(), "setxattr"));
        self->applyMutationResult(item, result.value(), false);
        self->replyOk(pending);
    }, false);
}

void HostCore::runColorAction(const PendingPointer& pending, ItemRef item, const std::string& word) {
    auto self = shared_from_this();
    const std::string action = config_.colorActionPrefix + word;
    ProgressPointer progress = extension_->performAction(
        action, {std::string(item->identifier())}, [self, pending, item](std::optional<Error> error) {
            if (error) return self->replyError(pending, self->failureErrno(*error, "setxattr"));
            // The action changes the folder's tag data on the server; the answer waits for the item's
            // new state so that reading the colour right after shows it.
            (void)self->extension_->item(std::string(item->identifier()), [self, pending, item](ItemPointer fresh,
                                                                                 std::optional<Error> lookupError) {
                // The action itself has succeeded, so a failed lookup does not fail the request.
                // The cached item then keeps its former state until something else brings the new
                // one.
                if (lookupError) self->noteUnreachable(*lookupError);
                if (fresh) self->applyMutationResult(item, HostItem::from(*fresh), false);
                self->replyOk(pending);
            });
        });
    setProgress(pending, progress);
}

void HostCore::getxattr(fuse_req_t req, fuse_ino_t ino, const char* rawName, size_t size) {
    const std::string_view name(rawName);
    // Other namespaces are not supported at all (so that tools stop asking, instead of asking per file).
    if (!name.starts_with("user.")) return replyNow(req, ENOTSUP);
    // Filled under the lock and sent after it. A name in the "user." namespace that matches none
    // of the branches leaves it empty and ends in ENODATA.
    std::optional<std::string> value;
    {
        std::lock_guard lock(mutex_);
        ItemRef item = itemOfInodeLocked(ino);
        if (!item) return replyNow(req, ENOENT);
        if (name == kTagsAttribute) {
            std::vector<std::string> tags = tagsOf(item->tags());
            if (!tags.empty()) {
                std::string joined;
                // The labels are left out: "Work\n6" and "Home" read as "Work,Home".
                for (const auto& tag : tags) {
                    if (!joined.empty()) joined += ",";
                    joined += tagName(tag);
                }
                value = joined;
            }
        } else if (name == kTagDataAttribute) {
            if (item->tags()) value = toString(*item->tags());
        } else if (name == kColorAttribute) {
            if (config_.folderColor && item->isFolder()) value = config_.folderColor(item->tags());
        } else if (name == kCreatedAttribute) {
            if (item->created()) value = isoDate(*item->created());
        }
    }
    if (!value) return replyNow(req, ENODATA);
    // Callers ask for the length first by passing size 0. For "Work,Home" they learn 9; a buffer
    // of 8 then gets ERANGE and one of 9 the value.
    if (size == 0) return (void)fuse_reply_xattr(req, value->size());
    if (size < value->size()) return replyNow(req, ERANGE);
    fuse_reply_buf(req, value->data(), value->size());
}

void HostCore::listxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
    std::string names;
    {
        std::lock_guard lock(mutex_);
        ItemRef item = itemOfInodeLocked(ino);
        if (!item) return replyNow(req, ENOENT);
        // Each name ends in a zero byte, as listxattr requires, so "user.xdg.tags" takes 14 bytes.
        // The conditions below match those in getxattr, so that a listed attribute can also be
        // read.
        auto add = [&](std::string_view n) { names.append(n); names.push_back('\0'); };
        if (!tagsOf(item->tags()).empty()) add(kTagsAttribute);
        if (item->tags()) add(kTagDataAttribute);
        if (config_.folderColor && item->isFolder() && config_.folderColor(item->tags())) add(kColorAttribute);
        if (item->created()) add(kCreatedAttribute);
    }
    if (size == 0) return (void)fuse_reply_xattr(req, names.size());
    if (size < names.size()) return replyNow(req, ERANGE);
    fuse_reply_buf(req, names.data(), names.size());
}

void HostCore::setxattr(fuse_req_t req, fuse_ino_t ino, const char* rawName, const char* value, size_t size,
                        int flags) {
    const std::string_view name(rawName);
    // Names outside the namespace, the read-only creation date and oversized values are refused
    // before the lock is taken, as none of that depends on the item.
    if (!name.starts_with("user.")) return replyNow(req, ENOTSUP);
    if (name == kCreatedAttribute) return replyNow(req, EPERM);
    if (name != kTagsAttribute && name != kTagDataAttribute && name != kColorAttribute) return replyNow(req, ENOTSUP);
    if (size > kMaxAttributeValue) return replyNow(req, E2BIG);
    // The value carries no terminator and may contain zero bytes, so it is copied by its length.
    const std::string text(value, size);
    ItemRef item;
    {
        std::lock_guard lock(mutex_);
        item = itemOfInodeLocked(ino);
        if (!item) return replyNow(req, ENOENT);
        // XATTR_CREATE demands that the attribute is absent and XATTR_REPLACE that it is present,
        // each judged by the cached item.
        bool exists = false;
        if (name == kTagsAttribute) exists = !tagsOf(item->tags()).empty();
        if (name == kTagDataAttribute) exists = item->hasTags();
        if (name == kColorAttribute) exists = config_.folderColor && config_.folderColor(item->tags()).has_value();
        if ((flags & XATTR_CREATE) && exists) return replyNow(req, EEXIST);
        if ((flags & XATTR_REPLACE) && !exists) return replyNow(req, ENODATA);
        if (stopping_) return replyNow(req, ENOTCONN);
        if (offlineLocked()) return replyNow(req, ENOTCONN);
    }
    if (name == kColorAttribute) {
        // Trailing line feeds and zero bytes are dropped, so "red\n" from a shell counts as "red".
        // An empty prefix in the configuration means there are no colour actions.
        std::string word = text;
        while (!word.empty() && (word.back() == '\n' || word.back() == '\0')) word.pop_back();
        if (config_.colorActionPrefix.empty()) return replyNow(req, ENOTSUP);
        if (!isColorWord(word)) return replyNow(req, EINVAL);
        // beginRequest() comes only once no local refusal is left: up to here replyNow() answers
        // the bare request, from here on the answer goes through the pending one.
        return runColorAction(beginRequest(req), item, word);
    }
    if (name == kTagDataAttribute) {
        Bytes data = toBytes(text);
        // Parsed only as a check that it is a list of strings; the bytes are sent on as they were
        // given.
        if (!readStringArrayPropertyList(data)) return replyNow(req, EINVAL);
        return sendTagData(beginRequest(req), item, std::move(data));
    }
    // user.xdg.tags: comma-separated names; a name that the item already has keeps its colour label.
    if (!isValidUtf8(text)) return replyNow(req, EINVAL);
    std::vector<std::string> existing = tagsOf(item->tags());
    std::vector<std::string> tags;
    std::size_t start = 0;
    // With "Work\n6" on the item, the text "Home, Work,,Home" becomes "Home" and "Work\n6": pieces
    // are trimmed, empty ones skipped and repeats dropped. Running up to and including the size
    // covers empty text and a trailing comma, both of which yield an empty last piece.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string tag = trimWhitespace(text.substr(start, comma - start));
        start = comma + 1;
        if (tag.empty()) continue;
        // A line feed inside a name would later be read as the start of its label.
        if (tag.find('\n') != std::string::npos || tag.find('\0') != std::string::npos) return replyNow(req, EINVAL);
        std::string full = tag;
        for (const auto& old : existing) {
            if (tagName(old) == tag) { full = old; break; }
        }
        if (std::find(tags.begin(), tags.end(), full) == tags.end()) tags.push_back(full);
    }
    Bytes data = writeStringArrayPropertyList(tags);
    // The encoded list has a limit of its own, apart from the one on the text checked above.
    if (data.size() > kMaxTagDataBytes) return replyNow(req, E2BIG);
    sendTagData(beginRequest(req), item, std::move(data));
}

void HostCore::removexattr(fuse_req_t req, fuse_ino_t ino, const char* rawName) {
    const std::string_view name(rawName);
    if (!name.starts_with("user.")) return replyNow(req, ENOTSUP);
    if (name == kCreatedAttribute) return replyNow(req, EPERM);
    // An unknown name is simply not there to be removed, hence ENODATA where setxattr answers
    // ENOTSUP.
    if (name != kTagsAttribute && name != kTagDataAttribute && name != kColorAttribute) return replyNow(req, ENODATA);
    ItemRef item;
    {
        std::lock_guard lock(mutex_);
        item = itemOfInodeLocked(ino);
        if (!item) return replyNow(req, ENOENT);
        if (stopping_ || offlineLocked()) return replyNow(req, ENOTCONN);
    }
    if (name == kColorAttribute) {
        if (config_.colorActionPrefix.empty()) return replyNow(req, ENOTSUP);
        // Clearing is a colour action like the others, with "clear" as its word. It is sent even
        // if the folder has no colour.
        return runColorAction(beginRequest(req), item, "clear");
    }
    // Both tag attributes are views of the same tag data, so removing either one removes the names
    // and their labels together.
    if (!item->tags()) return replyNow(req, ENODATA);
    sendTagData(beginRequest(req), item, std::nullopt);
}

// ---------------------------------------------------------------------------------------------------
// Attributes, access and the file system

void HostCore::setattr(fuse_req_t req, fuse_ino_t ino, struct stat*, int toSet, fuse_file_info*) {
    // chmod, chown, truncate and touch all change what the library owns.
    if (toSet != 0) return replyNow(req, EPERM);
    // With nothing to set, the request only asks for the current attributes.
    getattr(req, ino);
}

void HostCore::access(fuse_req_t req, fuse_ino_t ino, int mask) {
    ItemRef item;
    {
        std::lock_guard lock(mutex_);
        Node* node = nodeLocked(ino);
        if (!node) return replyNow(req, ENOENT);
        // A node can be known while its item is not; both cases end in ENOENT.
        item = itemLocked(node->identifier());
    }
    if (!item) return replyNow(req, ENOENT);
    // Writing means adding to a folder, so a file is never writable. Read permission and mere
    // existence are not tested further: a known item passes.
    if (mask & W_OK) {
        if (!item->isFolder() || !item->capabilities().contains(item_capabilities::allowsAddingSubItems)) {
            return replyNow(req, EACCES);
        }
    }
    if ((mask & X_OK) && !item->isFolder()) return replyNow(req, EACCES);
    replyNow(req, 0);
}

// The block and file counts stay zero, so no size or free space is reported. The name length of
// 255 matches isUsableEntryName(), although mkdir takes no more than 200 bytes.
void HostCore::statfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st{};
    st.f_bsize = 4096;
    st.f_frsize = 4096;
    st.f_namemax = 255;
    fuse_reply_statfs(req, &st);
}

}  // namespace platform::fileprovider
