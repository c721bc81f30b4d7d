// The host's slim item copies.
#include "platform/fileprovider/host/host_item.hpp"

#include <optional>
#include <vector>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <mutex>
#include <array>
#include <unordered_map>

namespace platform::fileprovider {

namespace {
// Content types are few ("public.jpeg", "public.folder", ...): each is stored once for the process.
// The table is bounded, so that an extension that makes up types cannot grow it without end; a type
// beyond it stays in its item's own text.
constexpr std::size_t kMaxSharedTypes = 1024;

struct TypeHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Shared types by number (0: none); a number, once given, keeps its text for the process.
std::array<std::atomic<const std::string*>, kMaxSharedTypes + 1> sharedTypes{};

// The number of the shared type, 0 when the table is full.
std::uint16_t sharedTypeNumber(std::string_view type) {
    // The few types a thread met last answer without the lock: a listing's items mostly share one.
    thread_local std::uint16_t recent[4] = {};
    for (const std::uint16_t number : recent) {
        if (number && *sharedTypes[number].load(std::memory_order_acquire) == type) return number;
    }
    static std::mutex mutex;
    static std::unordered_map<std::string, std::uint16_t, TypeHash, std::equal_to<>> numbers;
    std::uint16_t number = 0;
    {
        std::lock_guard lock(mutex);
        auto it = numbers.find(type);
        if (it != numbers.end()) {
            number = it->second;
        } else if (numbers.size() < kMaxSharedTypes) {
            number = static_cast<std::uint16_t>(numbers.size() + 1);
            auto added = numbers.emplace(std::string(type), number).first;
            sharedTypes[number].store(&added->first, std::memory_order_release);
        }
    }
    if (number) {
        std::move_backward(std::begin(recent), std::end(recent) - 1, std::end(recent));
        recent[0] = number;
    }
    return number;
}

std::span<const std::uint8_t> bytesAt(const char* text, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const std::uint8_t*>(text) + offset, length};
}
}  // namespace

ItemRef HostItem::from(const Item& item, const SharedText& parent) {
    const std::string identifier = item.itemIdentifier();
    const std::string name = item.filename();
    const std::string type = item.contentType();
    const ItemVersion version = item.itemVersion();
    const std::optional<Bytes> tags = item.tagData();
    std::string parentText = item.parentItemIdentifier();
    const std::uint16_t shared = sharedTypeNumber(type);
    const std::size_t textLength = identifier.size() + 1 + name.size() + 1 + (shared ? 0 : type.size() + 1) +
                                   version.contentVersion.size() + version.metadataVersion.size() +
                                   (tags ? tags->size() : 0);
    // One block: the object, then its text.
    void* block = ::operator new(sizeof(HostItem) + textLength);
    HostItem* made = new (block) HostItem();
    ItemRef ref(made);
    made->retain();
    HostItem& h = *made;
    h.parent_ = parent && *parent == parentText ? parent : SharedText::make(std::move(parentText));
    h.sharedType_ = shared;
    h.idLength_ = static_cast<std::uint32_t>(identifier.size());
    h.nameLength_ = static_cast<std::uint32_t>(name.size());
    h.typeLength_ = static_cast<std::uint32_t>(type.size());
    h.contentLength_ = static_cast<std::uint32_t>(version.contentVersion.size());
    h.metadataLength_ = static_cast<std::uint32_t>(version.metadataVersion.size());
    h.hasTags_ = tags.has_value();
    h.tagsLength_ = tags ? static_cast<std::uint32_t>(tags->size()) : 0;
    char* out = h.text();
    auto put = [&out](const void* data, std::size_t size) {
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
    put(version.contentVersion.data(), version.contentVersion.size());
    put(version.metadataVersion.data(), version.metadataVersion.size());
    if (tags) put(tags->data(), tags->size());

    h.folder_ = type == folderContentType;
    h.capabilities_ = item.capabilities().rawValue;
    h.flags_ = static_cast<std::uint8_t>(item.fileSystemFlags().rawValue);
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
    return ref;
}

void HostItem::release() const noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    HostItem* self = const_cast<HostItem*>(this);
    self->~HostItem();
    ::operator delete(static_cast<void*>(self));
}

ItemRef HostItem::marker() {
    void* block = ::operator new(sizeof(HostItem) + 2);
    HostItem* made = new (block) HostItem();
    made->text()[0] = '\0';
    made->text()[1] = '\0';
    made->parent_ = SharedText::make({});
    made->retain();
    return ItemRef(made);
}

std::string_view HostItem::type() const {
    if (sharedType_) return *sharedTypes[sharedType_].load(std::memory_order_acquire);
    return {text() + typeOffset(), typeLength_};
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
    return bytesAt(text(), contentOffset(), contentLength_);
}

std::span<const std::uint8_t> HostItem::metadataVersion() const {
    return bytesAt(text(), contentOffset() + contentLength_, metadataLength_);
}

ItemVersion HostItem::version() const {
    const auto content = contentVersion();
    const auto metadata = metadataVersion();
    return {Bytes(content.begin(), content.end()), Bytes(metadata.begin(), metadata.end())};
}

std::optional<Bytes> HostItem::tags() const {
    if (!hasTags_) return std::nullopt;
    const auto tags = bytesAt(text(), contentOffset() + contentLength_ + metadataLength_, tagsLength_);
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

bool HostItem::operator==(const HostItem& o) const {
    const std::size_t length = textLength();
    return parent() == o.parent() && type() == o.type() && idLength_ == o.idLength_ &&
           nameLength_ == o.nameLength_ && contentLength_ == o.contentLength_ &&
           metadataLength_ == o.metadataLength_ && hasTags_ == o.hasTags_ && tagsLength_ == o.tagsLength_ &&
           capabilities_ == o.capabilities_ && flags_ == o.flags_ && hasSize_ == o.hasSize_ &&
           (!hasSize_ || size_ == o.size_) && hasCreated_ == o.hasCreated_ && (!hasCreated_ || created_ == o.created_) &&
           hasModified_ == o.hasModified_ && (!hasModified_ || modified_ == o.modified_) &&
           // Identifier and name are compared as they are; the versions and tags after them.
           std::memcmp(text(), o.text(), idLength_ + 1 + nameLength_ + 1) == 0 &&
           contentVersion().size() == o.contentVersion().size() &&
           std::memcmp(text() + contentOffset(), o.text() + o.contentOffset(),
                       length - contentOffset()) == 0;
}

std::size_t HostItem::footprint() const {
    // The object and its text are one block; malloc rounds every block up and keeps a word of its own.
    const std::size_t size = sizeof(HostItem) + textLength() + sizeof(std::size_t);
    return std::max<std::size_t>(32, (size + 15) / 16 * 16);
}

const ItemRef& ItemKeys::removed() {
    static const ItemRef removedMarker = HostItem::marker();
    return removedMarker;
}

}  // namespace platform::fileprovider
