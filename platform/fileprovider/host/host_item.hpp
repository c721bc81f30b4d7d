#pragma once
// The host's own copy of an item, as slim as the listings of a whole library walk need it: its
// identifier in one block beside a few numbers, the parent shared with the other items of its
// listing, and the details (name, type, size, dates, versions, tag data) shared with the items of the
// same asset in other folders. It keeps what the kernel's attributes, the listings and the mutations
// need, nothing else (no user info, no last-used date).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fileprovider/manager/types.hpp"

namespace platform::fileprovider {

class HostItem;
// A parent identifier shared by the items of one listing: a counted text behind one pointer.
class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(std::nullptr_t) noexcept {}
    static SharedText make(std::string text);
    SharedText(const SharedText& other) noexcept : block_(other.block_) {
        if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedText& operator=(SharedText other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~SharedText() {
        if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    }
    const std::string& operator*() const noexcept { return block_->text; }
    const std::string* operator->() const noexcept { return &block_->text; }
    explicit operator bool() const noexcept { return block_ != nullptr; }
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.block_ == b.block_; }

private:
    struct Block {
        std::atomic<std::uint32_t> references{1};
        std::string text;
    };
    Block* block_ = nullptr;
};

inline SharedText SharedText::make(std::string text) {
    SharedText shared;
    shared.block_ = new Block{{1}, std::move(text)};
    return shared;
}

// A counted reference to an item. The count lives in the item and the item in one block with its
// text, so that every reference is one pointer and every item one allocation.
class ItemRef {
public:
    ItemRef() noexcept = default;
    ItemRef(std::nullptr_t) noexcept {}
    ItemRef(const ItemRef& other) noexcept;
    ItemRef(ItemRef&& other) noexcept : item_(std::exchange(other.item_, nullptr)) {}
    ItemRef& operator=(const ItemRef& other) noexcept {
        ItemRef copy(other);
        std::swap(item_, copy.item_);
        return *this;
    }
    ItemRef& operator=(ItemRef&& other) noexcept {
        ItemRef moved(std::move(other));
        std::swap(item_, moved.item_);
        return *this;
    }
    ~ItemRef();

    const HostItem* get() const noexcept { return item_; }
    const HostItem& operator*() const noexcept { return *item_; }
    const HostItem* operator->() const noexcept { return item_; }
    explicit operator bool() const noexcept { return item_ != nullptr; }
    friend bool operator==(const ItemRef& a, const ItemRef& b) noexcept { return a.item_ == b.item_; }
    friend bool operator==(const ItemRef& a, std::nullptr_t) noexcept { return a.item_ == nullptr; }

private:
    friend class HostItem;
    explicit ItemRef(const HostItem* adopted) noexcept : item_(adopted) {}
    const HostItem* item_ = nullptr;
};

// What an item shows alike in every folder that lists it: its name, type, size, dates, versions,
// file system flags and tags. An asset listed in its album, the whole library, its year and its media type is four items
// (four identifiers) with one set of details: each set is kept once for the process, found by its
// contents when an item with the same details is made, and freed with the last item that shows it.
class ItemDetails {
public:
    std::string_view name() const { return {text(), fields_.nameLength}; }
    // NUL-terminated, for the kernel's directory entries.
    const char* nameData() const { return text(); }
    std::string_view type() const;
    bool isFolder() const { return fields_.bits & kFolder; }
    std::uint8_t fileSystemFlags() const { return fields_.flags; }
    std::optional<std::int64_t> size() const;
    std::optional<std::int64_t> createdNanoseconds() const;
    std::optional<std::int64_t> modifiedNanoseconds() const;
    std::span<const std::uint8_t> contentVersion() const;
    std::span<const std::uint8_t> metadataVersion() const;
    bool hasTags() const { return fields_.bits & kHasTags; }
    std::span<const std::uint8_t> tags() const;

    // The shared details with these values, one reference taken for the caller.
    struct Values {
        std::string_view name;
        std::string_view type;
        std::optional<std::int64_t> size;
        std::optional<std::int64_t> created;   // nanoseconds since 1970
        std::optional<std::int64_t> modified;
        std::span<const std::uint8_t> contentVersion;
        std::span<const std::uint8_t> metadataVersion;
        std::optional<std::span<const std::uint8_t>> tags;
        std::uint8_t fileSystemFlags = 0;
    };
    static const ItemDetails* share(const Values& values);
    void retain() const noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept;

    // The bytes all shared details of the process take (their blocks and the tables that find them).
    static std::size_t sharedBytes() noexcept;
    // The shared details at present, for tests.
    static std::size_t sharedCount() noexcept;

    ItemDetails(const ItemDetails&) = delete;
    ItemDetails& operator=(const ItemDetails&) = delete;

private:
    static constexpr std::uint8_t kFolder = 1, kHasSize = 2, kHasCreated = 4, kHasModified = 8, kHasTags = 16;
    // Every field and length, in an order without padding: with the text after it, the key by which
    // equal details are found.
    struct Fields {
        std::int64_t size = 0;
        std::int64_t created = 0;
        std::int64_t modified = 0;
        std::uint32_t nameLength = 0;
        std::uint32_t typeLength = 0;
        std::uint32_t contentLength = 0;
        std::uint32_t metadataLength = 0;
        std::uint32_t tagsLength = 0;
        std::uint16_t sharedType = 0;  // the number of a type shared by the process; 0: the type is in the text
        std::uint8_t bits = 0;
        std::uint8_t flags = 0;

        // The length of the text that follows them.
        std::size_t textLength() const {
            return nameLength + 1 + (sharedType ? 0 : typeLength + 1) + contentLength + metadataLength + tagsLength;
        }
    };
    static_assert(sizeof(Fields) == 48);

    friend struct ItemDetailsKeys;
    ItemDetails() = default;
    ~ItemDetails() = default;
    // The text follows the object in its block: name, NUL, the type and NUL when not shared, the
    // versions, the tags.
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
    char* text() { return reinterpret_cast<char*>(this + 1); }
    std::size_t typeOffset() const { return fields_.nameLength + 1; }
    std::size_t contentOffset() const { return typeOffset() + (fields_.sharedType ? 0 : fields_.typeLength + 1); }
    std::size_t textLength() const { return fields_.textLength(); }
    std::string_view key() const {
        return {reinterpret_cast<const char*>(&fields_), sizeof(Fields) + textLength()};
    }
    std::size_t blockBytes() const;

    mutable std::atomic<std::uint32_t> references_{1};
    std::uint32_t spare_ = 0;
    Fields fields_;
};

class HostItem {
public:
    // A copy of what the item answers now. `parent` is used when it holds the item's parent (so the
    // items of one listing share one text).
    static ItemRef from(const Item& item, const SharedText& parent = nullptr);

    std::string_view identifier() const {
        if (idLength_ != kLongIdentifier) return {text(), idLength_};
        return longIdentifier();
    }
    const std::string& parent() const { return *parent_; }
    const SharedText& sharedParent() const { return parent_; }
    std::string_view name() const { return details_->name(); }
    // NUL-terminated, for the kernel's directory entries.
    const char* nameData() const { return details_->nameData(); }
    std::string_view type() const { return details_->type(); }
    bool isFolder() const { return details_->isFolder(); }
    ItemCapabilities capabilities() const {
        if (!(capabilities_ & kMoreCapabilities)) return ItemCapabilities(capabilities_);
        return moreCapabilities();
    }
    FileSystemFlags fileSystemFlags() const { return FileSystemFlags(details_->fileSystemFlags()); }
    std::optional<std::int64_t> size() const { return details_->size(); }
    std::optional<Date> created() const;
    std::optional<Date> modified() const;
    std::span<const std::uint8_t> contentVersion() const { return details_->contentVersion(); }
    std::span<const std::uint8_t> metadataVersion() const { return details_->metadataVersion(); }
    ItemVersion version() const;
    std::optional<Bytes> tags() const;
    bool hasTags() const { return details_->hasTags(); }
    // The details it shares with the other items of the same asset.
    const ItemDetails& details() const { return *details_; }

    // The item as plain values, for the extension's calls.
    BasicItem toBasic() const;
    bool sameContentVersion(const HostItem& other) const;
    bool operator==(const HostItem& other) const;
    // About how many bytes of memory the item's own block takes (its identifier included, and the
    // allocator's share); its shared details are counted by ItemDetails::sharedBytes.
    std::size_t footprint() const;

    HostItem(const HostItem&) = delete;
    HostItem& operator=(const HostItem&) = delete;

    // An empty item that is never freed, for markers.
    static ItemRef marker();

private:
    friend class ItemRef;
    HostItem() = default;
    ~HostItem();
    void retain() const noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept;

    // The identifier follows the object in its block: one of kLongIdentifier bytes or more has its
    // length in the four bytes before it. Capabilities beyond the lowest fifteen bits (kMoreCapabilities
    // set) follow the identifier whole.
    static constexpr std::uint16_t kLongIdentifier = 0xffff;
    static constexpr std::uint16_t kMoreCapabilities = 0x8000;
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
    char* text() { return reinterpret_cast<char*>(this + 1); }
    std::string_view longIdentifier() const;
    ItemCapabilities moreCapabilities() const;
    std::size_t textLength() const;

    SharedText parent_;
    const ItemDetails* details_ = nullptr;
    mutable std::atomic<std::uint32_t> references_{0};
    std::uint16_t idLength_ = 0;
    std::uint16_t capabilities_ = 0;
};

inline ItemRef::ItemRef(const ItemRef& other) noexcept : item_(other.item_) {
    if (item_) item_->retain();
}

inline ItemRef::~ItemRef() {
    if (item_) item_->release();
}

// An open-addressing table of values found by the text each of them yields (`keys.key(value)`), so
// that a walk's few hundred thousand entries cost no hash-map node each. A value-initialised value
// marks an empty slot, `Keys::removed()` a removed one. `Keys` may carry state (what the values
// index into).
template <class Value, class Keys>
class TextTable {
public:
    explicit TextTable(Keys keys = Keys{}) : keys_(std::move(keys)) {}

    // The hash the table files a key under: computed once, it can be handed to several tables.
    static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

    Value find(std::string_view key) const { return find(key, hashOf(key)); }
    Value find(std::string_view key, std::size_t hash) const {
        if (slots_.empty()) return Value{};
        const Value& value = slots_[slotOf(key, hash)];
        return isValue(value) ? value : Value{};
    }
    bool contains(std::string_view key) const { return static_cast<bool>(find(key)); }
    // Stores the value in place of the one of its key and hands back that one (empty when none).
    Value exchange(Value value) {
        const std::size_t hash = hashOf(keys_.key(value));
        return exchange(std::move(value), hash);
    }
    Value exchange(Value value, std::size_t hash) {
        Value& slot = slotForInsert(keys_.key(value), hash);
        Value previous = isValue(slot) ? std::move(slot) : Value{};
        slot = std::move(value);
        return previous;
    }
    void put(Value value) { (void)exchange(std::move(value)); }
    void put(Value value, std::size_t hash) { (void)exchange(std::move(value), hash); }
    // Stores the value unless its key has one; false, with nothing changed, when it has.
    bool insert(Value value) {
        const std::size_t hash = hashOf(keys_.key(value));
        return insert(std::move(value), hash);
    }
    bool insert(Value value, std::size_t hash) {
        Value& slot = slotForInsert(keys_.key(value), hash);
        if (isValue(slot)) return false;
        slot = std::move(value);
        return true;
    }
    void erase(std::string_view key) {
        if (slots_.empty()) return;
        Value& slot = slots_[slotOf(key, hashOf(key))];
        if (!isValue(slot)) return;
        slot = Keys::removed();
        --count_;
        // A table that emptied out gives its memory back.
        if (slots_.size() > 1024 && 8 * count_ < slots_.size()) rehash(count_);
    }
    // Packs a table that was filled once into the fewest slots that leave it at most four fifths full
    // (its next insert grows it again); one already as small keeps its slots.
    void fit() {
        if (slots_.empty()) return;
        std::size_t capacity = 16;
        while (5 * count_ > 4 * capacity) capacity *= 2;
        if (capacity < slots_.size()) place(capacity);
    }
    // Room for `count` values without growing.
    void reserve(std::size_t count) {
        if (!roomFor(count + 1)) rehash(count, true);
    }
    void clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        hashes_.clear();
        hashes_.shrink_to_fit();
        count_ = 0;
        used_ = 0;
    }
    std::size_t size() const { return count_; }
    // The slots and the halves of their hashes kept beside them.
    std::size_t memoryBytes() const {
        return slots_.capacity() * sizeof(Value) + hashes_.capacity() * sizeof(std::uint32_t);
    }
    template <class F>
    void forEach(F&& f) const {
        for (const auto& slot : slots_) {
            if (isValue(slot)) f(slot);
        }
    }

private:
    static bool isValue(const Value& value) { return value && !(value == Keys::removed()); }
    // At most three quarters of the slots in use, removed ones included: linear probes stay short.
    bool roomFor(std::size_t used) const { return 4 * used <= 3 * slots_.size(); }

    // The slot for a value of the key: the key's own slot when it holds one, else a free one, already
    // counted as filled. One probe, after the table grew when it had to.
    Value& slotForInsert(std::string_view key, std::size_t hash) {
        if (!roomFor(used_ + 1)) rehash(count_ + 1);
        const std::size_t index = slotOf(key, hash);
        Value& slot = slots_[index];
        if (!slot) {
            ++used_;
            ++count_;
        } else if (slot == Keys::removed()) {
            ++count_;
        } else {
            return slot;
        }
        hashes_[index] = static_cast<std::uint32_t>(hash);
        return slot;
    }

    // The key's slot, or the first free one for it. Each slot keeps the low half of its key's hash,
    // so that a probe looks at a value's key only when that half matches.
    std::size_t slotOf(std::string_view key, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        const auto half = static_cast<std::uint32_t>(hash);
        std::size_t slot = hash & mask;
        std::size_t firstRemoved = slots_.size();
        for (;;) {
            const Value& value = slots_[slot];
            if (!value) return firstRemoved < slots_.size() ? firstRemoved : slot;
            if (value == Keys::removed()) {
                if (firstRemoved == slots_.size()) firstRemoved = slot;
            } else if (hashes_[slot] == half && keys_.key(value) == key) {
                return slot;
            }
            slot = (slot + 1) & mask;
        }
    }
    // Room for `count` values: twice as many slots when the table grows (so that it grows seldom),
    // just enough for a table filled once (`exact`). The kept halves of the hashes place the values
    // again without reading their keys (a table stays below 2^32 slots).
    void rehash(std::size_t count, bool exact = false) {
        std::size_t capacity = 16;
        if (exact) {
            while (4 * (count + 1) > 3 * capacity) capacity *= 2;
        } else {
            while (capacity < 2 * count + 2) capacity *= 2;
        }
        place(capacity);
    }
    void place(std::size_t capacity) {
        std::vector<Value> old = std::move(slots_);
        std::vector<std::uint32_t> oldHashes = std::move(hashes_);
        slots_.assign(capacity, Value{});
        hashes_.assign(capacity, 0);
        used_ = 0;
        count_ = 0;
        const std::size_t mask = capacity - 1;
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (!isValue(old[i])) continue;
            std::size_t slot = oldHashes[i] & mask;
            while (slots_[slot]) slot = (slot + 1) & mask;
            slots_[slot] = std::move(old[i]);
            hashes_[slot] = oldHashes[i];
            ++used_;
            ++count_;
        }
    }

    Keys keys_;
    std::vector<Value> slots_;
    std::vector<std::uint32_t> hashes_;  // per slot, the low half of the hash of its value's key
    std::size_t count_ = 0;
    std::size_t used_ = 0;  // slots holding a value or the removed mark
};

struct ItemKeys {
    static std::string_view key(const ItemRef& item) { return item->identifier(); }
    static const ItemRef& removed();
};
// The items the host knows, by identifier.
using ItemTable = TextTable<ItemRef, ItemKeys>;

}  // namespace platform::fileprovider
