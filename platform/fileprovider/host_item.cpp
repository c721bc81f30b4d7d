// The host's slim item copies.
#include "platform/fileprovider/host_item.hpp"

#include <optional>
#include <vector>

#include <malloc.h>

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace platform::fileprovider {

namespace {
// Content types are few ("public.jpeg", "public.folder", ...): each is stored once for the process.
// The table is bounded, so that an extension that makes up types cannot grow it without end; a type
// beyond it stays in its item's own text.
constexpr std::size_t kMaxSharedTypes = 1024;

// Returns the one stored copy of a type, adding it on first sight, or null when the table is full
// and the type is not in it. The lock covers the lookup and the insertion together, so two threads
// that meet a new type at once get the same pointer.
const std::string* sharedType(std::string_view type) {
    static std::mutex mutex;
    static std::unordered_set<std::string> types;
    std::lock_guard lock(mutex);
    auto it = types.find(std::string(type));
    if (it != types.end()) return &*it;
    if (types.size() >= kMaxSharedTypes) return nullptr;
    // The pointer may be used after the lock is released: a node-based set does not move its
    // elements when it grows, and nothing is erased from this one.
    return &*types.emplace(type).first;
}

std::span<const std::uint8_t> bytesAt(const char* text, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const std::uint8_t*>(text) + offset, length};
}
}  // namespace

// Asks the item for each value, then packs the variable-length ones into a single allocation:
// identifier, NUL, name, NUL, the type with its NUL only when it is not shared, content version,
// metadata version, tags. The accessors compute their offsets from the stored lengths, so the
// order written here must match them. With identifier "a1" and name "b.jpg" the content version
// starts at 2 + 1 + 5 + 1 = 9; an unshared "public.jpeg" moves it to 9 + 12 = 21.
ItemRef HostItem::from(const Item& item, const SharedText& parent) {
    auto made = std::make_shared<HostItem>();
    HostItem& h = *made;
    const std::string identifier = item.itemIdentifier();
    const std::string name = item.filename();
    const std::string type = item.contentType();
    const ItemVersion version = item.itemVersion();
    const std::optional<Bytes> tags = item.tagData();
    std::string parentText = item.parentItemIdentifier();
    // The listing's text is shared only if it equals the item's own parent; a null or different
    // one gives the item a string of its own.
    h.parent_ = parent && *parent == parentText ? parent : std::make_shared<const std::string>(std::move(parentText));
    // Set before the allocation, as textLength() counts the type's bytes only while this pointer
    // is null.
    h.sharedType_ = sharedType(type);
    h.idLength_ = static_cast<std::uint32_t>(identifier.size());
    h.nameLength_ = static_cast<std::uint32_t>(name.size());
    h.typeLength_ = static_cast<std::uint32_t>(type.size());
    h.contentLength_ = static_cast<std::uint32_t>(version.contentVersion.size());
    h.metadataLength_ = static_cast<std::uint32_t>(version.metadataVersion.size());
    h.hasTags_ = tags.has_value();
    h.tagsLength_ = tags ? static_cast<std::uint32_t>(tags->size()) : 0;
    h.text_ = std::make_unique<char[]>(h.textLength());
    char* out = h.text_.get();
    auto put = [&out](const void* data, std::size_t size) {
        // The data pointer of an empty vector may be null, which memcpy does not accept even for a
        // size of zero.
        if (size) std::memcpy(out, data, size);
        out += size;
    };
    put(identifier.data(), identifier.size());
    *out++ = '\0';
    put(name.data(), name.size());
    *out++ = '\0';
    if (!h.sharedType_) {
        put(type.data(), type.size());
        *out++ = '\0';
    }
    // Versions and tags are raw bytes that may contain zeros, so they get no terminator and are
    // found by length alone.
    put(version.contentVersion.data(), version.contentVersion.size());
    put(version.metadataVersion.data(), version.metadataVersion.size());
    if (tags) put(tags->data(), tags->size());

    h.folder_ = type == folderContentType;
    h.capabilities_ = item.capabilities().rawValue;
    h.flags_ = static_cast<std::uint8_t>(item.fileSystemFlags().rawValue);
    // The flag keeps an unknown size apart from a size of 0; both dates below work the same way.
    if (auto size = item.documentSize()) {
        h.hasSize_ = true;
        h.size_ = *size;
    }
    if (auto created = item.creationDate()) {
        h.hasCreated_ = true;
        h.created_ = nanosecondsSinceEpoch(*created);
    }
    if (auto modified = item.contentModificationDate()) {
        h.hasModified_ = true;
        h.modified_ = nanosecondsSinceEpoch(*modified);
    }
    return made;
}

// An unshared type is a view into this item's text and must not outlive the item.
std::string_view HostItem::type() const {
    if (sharedType_) return *sharedType_;
    return {text_.get() + typeOffset(), typeLength_};
}

std::optional<std::int64_t> HostItem::size() const {
    if (!hasSize_) return std::nullopt;
    return size_;
}

std::optional<Date> HostItem::created() const {
    if (!hasCreated_) return std::nullopt;
    return dateFromNanosecondsSinceEpoch(created_);
}

std::optional<Date> HostItem::modified() const {
    if (!hasModified_) return std::nullopt;
    return dateFromNanosecondsSinceEpoch(modified_);
}

std::span<const std::uint8_t> HostItem::contentVersion() const {
    return bytesAt(text_.get(), contentOffset(), contentLength_);
}

std::span<const std::uint8_t> HostItem::metadataVersion() const {
    return bytesAt(text_.get(), contentOffset() + contentLength_, metadataLength_);
}

ItemVersion HostItem::version() const {
    const auto content = contentVersion();
    const auto metadata = metadataVersion();
    return {Bytes(content.begin(), content.end()), Bytes(metadata.begin(), metadata.end())};
}

// Tag data that is present but empty comes back as an empty value, not as nullopt.
std::optional<Bytes> HostItem::tags() const {
    if (!hasTags_) return std::nullopt;
    const auto tags = bytesAt(text_.get(), contentOffset() + contentLength_ + metadataLength_, tagsLength_);
    return Bytes(tags.begin(), tags.end());
}

BasicItem HostItem::toBasic() const {
    BasicItem item;
    item.identifier = std::string(identifier());
    item.parent = parent();
    item.name = std::string(name());
    item.type = std::string(type());
    item.itemCapabilities = capabilities();
    item.flags = fileSystemFlags();
    item.size = size();
    item.created = created();
    item.modified = modified();
    item.version = version();
    item.tags = tags();
    return item;
}

bool HostItem::sameContentVersion(const HostItem& other) const {
    const auto a = contentVersion();
    const auto b = other.contentVersion();
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The lengths are compared before the bytes, so that neither memcmp reads past the shorter text.
// Sizes and dates count only where they are present.
bool HostItem::operator==(const HostItem& o) const {
    const std::size_t length = textLength();
    return parent() == o.parent() && type() == o.type() && idLength_ == o.idLength_ &&
           nameLength_ == o.nameLength_ && contentLength_ == o.contentLength_ &&
           metadataLength_ == o.metadataLength_ && hasTags_ == o.hasTags_ && tagsLength_ == o.tagsLength_ &&
           capabilities_ == o.capabilities_ && flags_ == o.flags_ && hasSize_ == o.hasSize_ &&
           (!hasSize_ || size_ == o.size_) && hasCreated_ == o.hasCreated_ && (!hasCreated_ || created_ == o.created_) &&
           hasModified_ == o.hasModified_ && (!hasModified_ || modified_ == o.modified_) &&
           // Identifier and name are compared as they are; the versions and tags after them.
           std::memcmp(text_.get(), o.text_.get(), idLength_ + 1 + nameLength_ + 1) == 0 &&
           contentVersion().size() == o.contentVersion().size() &&
           std::memcmp(text_.get() + contentOffset(), o.text_.get() + o.contentOffset(),
                       length - contentOffset()) == 0;
}

std::size_t HostItem::footprint() const {
    // The object lives in one block with its shared count; malloc rounds every block up and keeps a
    // word of its own.
    auto block = [](std::size_t size) { return (size + sizeof(std::size_t) + 15) / 16 * 16; };
    // On a 64-bit system a text of 50 bytes counts as (50 + 8 + 15) / 16 * 16 = 64. The parent's
    // text and a shared type are left out, since other items may hold them too.
    return block(sizeof(HostItem) + 16) + block(textLength());
}

// The mark is recognised by its address, not its content, so each call must return the same
// object. Being non-null, it also differs from an empty slot, and a search goes on past it.
const ItemRef& ItemKeys::removed() {
    static const ItemRef marker = std::make_shared<HostItem>();
    return marker;
}

}  // namespace platform::fileprovider
