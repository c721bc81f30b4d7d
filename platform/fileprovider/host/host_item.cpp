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

// With is_transparent here and std::equal_to<> in the map, a string_view is looked up without
// building a std::string. The standard gives both the same hash for the same text.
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
    // Entries are never erased, and an unordered_map keeps its keys in place when it grows, so the
    // pointers put in sharedTypes stay good.
    static std::mutex mutex;
    static std::unordered_map<std::string, std::uint16_t, TypeHash, std::equal_to<>> numbers;
    std::uint16_t number = 0;
    {
        std::lock_guard lock(mutex);
        auto it = numbers.find(type);
        if (it != numbers.end()) {
            number = it->second;
        } else if (numbers.size() < kMaxSharedTypes) {
            // Numbers run from 1 to 1024, the last index of sharedTypes; 0 stays free to mean "not
            // shared".
            number = static_cast<std::uint16_t>(numbers.size() + 1);
            auto added = numbers.emplace(std::string(type), number).first;
            sharedTypes[number].store(&added->first, std::memory_order_release);
        }
    }
    if (number) {
        // The newest number goes in front and the oldest drops out: {3, 1, 0, 0} becomes {5, 3, 1,
        // 0} after type 5. Nothing is entered twice, as the loop above has already missed this
        // type.
        std::move_backward(std::begin(recent), std::end(recent) - 1, std::end(recent));
        recent[0] = number;
    }
    return number;
}

std::span<const std::uint8_t> bytesAt(const char* text, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const std::uint8_t*>(text) + offset, length};
}
}  // namespace

// Shared details are found by their key (their fields and text as one text).
struct ItemDetailsKeys {
    static std::string_view key(const ItemDetails* details) { return details->key(); }
    // Known by its address alone: the table tests for it before it reads a key, so the marker
    // needs no text and is never filed in a shard.
    static const ItemDetails* removed() {
        static const ItemDetails marker;
        return &marker;
    }
};

namespace {
// In shards each with its own lock, so that the listing threads making items side by side seldom wait
// for each other. Made once and never freed (items may be let go of while the process ends).
constexpr std::size_t kDetailsShards = 16;
// tableBytes is what detailsBytes already includes for this table, so that noteTableBytes adds or
// takes away just the change.
struct DetailsShard {
    std::mutex mutex;
    TextTable<const ItemDetails*, ItemDetailsKeys> table;
    std::size_t tableBytes = 0;
};
DetailsShard* detailsShards() {
    static DetailsShard* const shards = new DetailsShard[kDetailsShards];
    return shards;
}
std::atomic<std::size_t> detailsBytes{0};
std::atomic<std::size_t> detailsCount{0};

// The table places keys by the low half of the hash, so the shard comes from the high half.
// Sharding by the low bits would start all keys of a shard at the same few slots. A hash of
// 0x500000012 goes to shard 5 and starts at slot 2 of 16.
DetailsShard& shardOf(std::size_t hash) { return detailsShards()[(hash >> 32) % kDetailsShards]; }

// The allocator rounds every block up and keeps a word of its own.
std::size_t allocatedBytes(std::size_t size) {
    // For example 60 bytes become (60 + 8 + 15) / 16 * 16 = 80, and anything up to 24 bytes takes
    // the least block of 32.
    return std::max<std::size_t>(32, (size + sizeof(std::size_t) + 15) / 16 * 16);
}

// Call it with the shard's lock held, after each change to its table. The sizes are unsigned, so
// growing and shrinking are handled apart.
void noteTableBytes(DetailsShard& shard) {
    const std::size_t now = shard.table.memoryBytes();
    if (now >= shard.tableBytes) {
        detailsBytes.fetch_add(now - shard.tableBytes, std::memory_order_relaxed);
    } else {
        detailsBytes.fetch_sub(shard.tableBytes - now, std::memory_order_relaxed);
    }
    shard.tableBytes = now;
}
}  // namespace

// share() copies fields and text in one go from fields_ onwards, and text() starts at the end of
// the object; padding there would put the two out of step.
static_assert(sizeof(ItemDetails) == 8 + 48, "the text follows the fields at once");
static_assert(sizeof(HostItem) == 24);

std::size_t ItemDetails::blockBytes() const { return allocatedBytes(sizeof(ItemDetails) + textLength()); }

// Builds the key, then finds or makes the block under the lock of its shard. A found block is
// retained and a new one starts with a count of 1, so the caller owns one reference either way and
// gives it back with release().
const ItemDetails* ItemDetails::share(const Values& values) {
    const std::uint16_t shared = sharedTypeNumber(values.type);
    Fields fields;
    fields.nameLength = static_cast<std::uint32_t>(values.name.size());
    fields.typeLength = static_cast<std::uint32_t>(values.type.size());
    fields.sharedType = shared;
    fields.contentLength = static_cast<std::uint32_t>(values.contentVersion.size());
    fields.metadataLength = static_cast<std::uint32_t>(values.metadataVersion.size());
    fields.tagsLength = values.tags ? static_cast<std::uint32_t>(values.tags->size()) : 0;
    fields.flags = values.fileSystemFlags;
    if (values.type == folderContentType) fields.bits |= kFolder;
    // The bits tell a missing value from a zero one: without kHasSize, an item of unknown size and
    // an empty file would have the same key. Tags need theirs likewise, as missing and empty tags
    // both have length 0.
    if (values.size) {
        fields.bits |= kHasSize;
        fields.size = *values.size;
    }
    if (values.created) {
        fields.bits |= kHasCreated;
        fields.created = *values.created;
    }
    if (values.modified) {
        fields.bits |= kHasModified;
        fields.modified = *values.modified;
    }
    if (values.tags) fields.bits |= kHasTags;

    // The key is built first, where the block's text will be, so that a match costs no block.
    const std::size_t textLength = fields.textLength();
    // The buffer keeps its capacity between calls of a thread. Old bytes in it do no harm, since
    // the writes below fill exactly the resized length: a 5-byte name, a shared type and two
    // 4-byte versions give 48 + 6 + 8 = 62.
    thread_local std::string key;
    key.resize(sizeof(Fields) + textLength);
    char* out = key.data();
    auto put = [&out](const void* data, std::size_t size) {
        // An empty view may have a null pointer, which memcpy must not be given even for no bytes.
        if (size) std::memcpy(out, data, size);
        out += size;
    };
    put(&fields, sizeof(Fields));
    put(values.name.data(), values.name.size());
    *out++ = '\0';
    // The order of these parts is the one typeOffset() and contentOffset() reckon with; change
    // them together.
    if (!shared) {
        put(values.type.data(), values.type.size());
        *out++ = '\0';
    }
    put(values.contentVersion.data(), values.contentVersion.size());
    put(values.metadataVersion.data(), values.metadataVersion.size());
    if (values.tags) put(values.tags->data(), values.tags->size());

    const std::size_t hash = TextTable<const ItemDetails*, ItemDetailsKeys>::hashOf(key);
    DetailsShard& shard = shardOf(hash);
    // Held from the search to the put, so that two threads with equal values cannot both make a
    // block, and a found block cannot lose its last reference before it is retained.
    std::lock_guard lock(shard.mutex);
    if (const ItemDetails* found = shard.table.find(key, hash)) {
        found->retain();
        return found;
    }
    void* block = ::operator new(sizeof(ItemDetails) + textLength);
    ItemDetails* made = new (block) ItemDetails();
    std::memcpy(&made->fields_, key.data(), key.size());
    // Only now may the table have it: put() reads the key out of the block itself.
    shard.table.put(made, hash);
    detailsBytes.fetch_add(made->blockBytes(), std::memory_order_relaxed);
    detailsCount.fetch_add(1, std::memory_order_relaxed);
    noteTableBytes(shard);
    return made;
}

void ItemDetails::release() const noexcept {
    // A count falls to zero only under its shard's lock, where it is also found: the details are never
    // found again once their last item let go of them.
    std::uint32_t count = references_.load(std::memory_order_relaxed);
    // Only a count that stays above zero is lowered here, without the lock. A failed exchange
    // reloads the count, so the loop ends when it has dropped to 1.
    while (count > 1) {
        if (references_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return;
    }
    const std::string_view key = this->key();
    const std::size_t hash = TextTable<const ItemDetails*, ItemDetailsKeys>::hashOf(key);
    DetailsShard& shard = shardOf(hash);
    std::lock_guard lock(shard.mutex);
    // Between the load and the lock, share() may have handed the details out again; the count was
    // then above 1 and the block stays.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The key is a view into this very block and the probe compares it with the stored one, so the
    // block is freed only after the erase. blockBytes() needs the live fields too.
    shard.table.erase(key);
    detailsBytes.fetch_sub(blockBytes(), std::memory_order_relaxed);
    detailsCount.fetch_sub(1, std::memory_order_relaxed);
    noteTableBytes(shard);
    ItemDetails* self = const_cast<ItemDetails*>(this);
    self->~ItemDetails();
    ::operator delete(static_cast<void*>(self));
}

std::size_t ItemDetails::sharedBytes() noexcept { return detailsBytes.load(std::memory_order_relaxed); }
std::size_t ItemDetails::sharedCount() noexcept { return detailsCount.load(std::memory_order_relaxed); }

// A shared type's text lasts as long as the process; one kept in the block lasts only as long as
// the details.
std::string_view ItemDetails::type() const {
    if (fields_.sharedType) return *sharedTypes[fields_.sharedType].load(std::memory_order_acquire);
    return {text() + typeOffset(), fields_.typeLength};
}

std::optional<std::int64_t> ItemDetails::size() const {
    if (!(fields_.bits & kHasSize)) return std::nullopt;
    return fields_.size;
}

std::optional<std::int64_t> ItemDetails::createdNanoseconds() const {
    if (!(fields_.bits & kHasCreated)) return std::nullopt;
    return fields_.created;
}

std::optional<std::int64_t> ItemDetails::modifiedNanoseconds() const {
    if (!(fields_.bits & kHasModified)) return std::nullopt;
    return fields_.modified;
}

std::span<const std::uint8_t> ItemDetails::contentVersion() const {
    return bytesAt(text(), contentOffset(), fields_.contentLength);
}

// The byte parts follow each other without separators. With a 5-byte name, a shared type and a
// 4-byte content version, the content version starts at 6 and the metadata version at 10.
std::span<const std::uint8_t> ItemDetails::metadataVersion() const {
    return bytesAt(text(), contentOffset() + fields_.contentLength, fields_.metadataLength);
}

// Empty both for no tags and for empty ones; hasTags() tells them apart.
std::span<const std::uint8_t> ItemDetails::tags() const {
    return bytesAt(text(), contentOffset() + fields_.contentLength + fields_.metadataLength, fields_.tagsLength);
}

// The strings, version and tags are held in locals because Values only views them, and they must
// last until share() has copied them.
ItemRef HostItem::from(const Item& item, const SharedText& parent) {
    const std::string identifier = item.itemIdentifier();
    const std::string name = item.filename();
    const std::string type = item.contentType();
    const ItemVersion version = item.itemVersion();
    const std::optional<Bytes> tags = item.tagData();
    std::string parentText = item.parentItemIdentifier();
    ItemDetails::Values values;
    values.name = name;
    values.type = type;
    values.size = item.documentSize();
    if (auto created = item.creationDate()) values.created = nanosecondsSinceEpoch(*created);
    if (auto modified = item.contentModificationDate()) values.modified = nanosecondsSinceEpoch(*modified);
    values.contentVersion = version.contentVersion;
    values.metadataVersion = version.metadataVersion;
    if (tags) values.tags = std::span<const std::uint8_t>(*tags);
    values.fileSystemFlags = static_cast<std::uint8_t>(item.fileSystemFlags().rawValue);
    const ItemDetails* details = ItemDetails::share(values);

    // One block: the object, then its identifier (and what does not fit in the object).
    const bool longIdentifier = identifier.size() >= kLongIdentifier;
    const std::uint64_t capabilities = item.capabilities().rawValue;
    // The field has fifteen bits for the value: 0x7fff still fits, while 0x8000 or more is stored
    // whole after the identifier.
    const bool moreCapabilities = capabilities >= kMoreCapabilities;
    const std::size_t textLength = (longIdentifier ? sizeof(std::uint32_t) : 0) + identifier.size() +
                                   (moreCapabilities ? sizeof(std::uint64_t) : 0);
    void* block = ::operator new(sizeof(HostItem) + textLength);
    HostItem* made = new (block) HostItem();
    ItemRef ref(made);
    // The item starts with a count of 0 and the ItemRef adopts it without counting, so this makes
    // the count 1. Without it the first release would wrap below zero.
    made->retain();
    HostItem& h = *made;
    // Set before the parent, whose allocation may throw: `ref` then frees the item, and its
    // destructor lets go of the details.
    h.details_ = details;
    // Compared by text, so a parent that does not match costs a block of its own but is never
    // wrong.
    h.parent_ = parent && *parent == parentText ? parent : SharedText::make(std::move(parentText));
    char* out = h.text();
    if (longIdentifier) {
        h.idLength_ = kLongIdentifier;
        const auto length = static_cast<std::uint32_t>(identifier.size());
        std::memcpy(out, &length, sizeof length);
        out += sizeof length;
    } else {
        h.idLength_ = static_cast<std::uint16_t>(identifier.size());
    }
    std::memcpy(out, identifier.data(), identifier.size());
    out += identifier.size();
    if (moreCapabilities) {
        h.capabilities_ = kMoreCapabilities;
        // Copied bytewise, since the end of an identifier can fall on any address.
        std::memcpy(out, &capabilities, sizeof capabilities);
    } else {
        h.capabilities_ = static_cast<std::uint16_t>(capabilities);
    }
    return ref;
}

HostItem::~HostItem() {
    if (details_) details_->release();
}

// No lock is needed here, unlike for details: a table holding the item has a counted reference, so
// at zero nothing can find it any more.
void HostItem::release() const noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    HostItem* self = const_cast<HostItem*>(this);
    self->~HostItem();
    ::operator delete(static_cast<void*>(self));
}

// Details and parent are filled in although empty, because the accessors dereference both without
// a test.
ItemRef HostItem::marker() {
    void* block = ::operator new(sizeof(HostItem));
    HostItem* made = new (block) HostItem();
    made->details_ = ItemDetails::share({});
    made->parent_ = SharedText::make({});
    made->retain();
    return ItemRef(made);
}

std::optional<Date> HostItem::created() const {
    if (auto nanoseconds = details_->createdNanoseconds()) return dateFromNanosecondsSinceEpoch(*nanoseconds);
    return std::nullopt;
}

std::optional<Date> HostItem::modified() const {
    if (auto nanoseconds = details_->modifiedNanoseconds()) return dateFromNanosecondsSinceEpoch(*nanoseconds);
    return std::nullopt;
}

// Copies the bytes, so the result may outlive the item, unlike the spans it is made from.
ItemVersion HostItem::version() const {
    const auto content = contentVersion();
    const auto metadata = metadataVersion();
    return {Bytes(content.begin(), content.end()), Bytes(metadata.begin(), metadata.end())};
}

std::optional<Bytes> HostItem::tags() const {
    if (!details_->hasTags()) return std::nullopt;
    const auto tags = details_->tags();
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

// The lengths are compared first, as std::equal would otherwise read past a shorter second
// version.
bool HostItem::sameContentVersion(const HostItem& other) const {
    const auto a = contentVersion();
    const auto b = other.contentVersion();
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Parents are compared by text, since equal ones from different listings may sit in separate
// blocks.
bool HostItem::operator==(const HostItem& o) const {
    // Equal details are one shared block.
    return details_ == o.details_ && parent() == o.parent() &&
           capabilities().rawValue == o.capabilities().rawValue && identifier() == o.identifier();
}

// Valid only when idLength_ is kLongIdentifier, as identifier() checks; otherwise the first four
// bytes are identifier text.
std::string_view HostItem::longIdentifier() const {
    std::uint32_t length = 0;
    std::memcpy(&length, text(), sizeof length);
    return {text() + sizeof length, length};
}

// Valid only with the kMoreCapabilities bit set; without it nothing follows the identifier.
ItemCapabilities HostItem::moreCapabilities() const {
    const std::string_view id = identifier();
    std::uint64_t capabilities = 0;
    std::memcpy(&capabilities, id.data() + id.size(), sizeof capabilities);
    return ItemCapabilities(capabilities);
}

std::size_t HostItem::textLength() const {
    const std::string_view id = identifier();
    // Measured from the start of the text to the identifier's end, so the four length bytes of a
    // long one are included: 70000 bytes give 70004.
    return static_cast<std::size_t>(id.data() + id.size() - text()) +
           ((capabilities_ & kMoreCapabilities) ? sizeof(std::uint64_t) : 0);
}

std::size_t HostItem::footprint() const { return allocatedBytes(sizeof(HostItem) + textLength()); }

// Tables compare it by pointer, so an item with an empty identifier is not taken for the marker.
// The static reference keeps it alive.
const ItemRef& ItemKeys::removed() {
    static const ItemRef removedMarker = HostItem::marker();
    return removedMarker;
}

}  // namespace platform::fileprovider
