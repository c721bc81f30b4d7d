#pragma once
// The host's own copy of an item, as slim as the listings of a whole library walk need it: one block
// of text (identifier, name, both versions, tag data) beside a few numbers, the parent shared with the
// other items of its listing and the content type shared by every item of that type. It keeps what
// the kernel's attributes, the listings and the mutations need, nothing else (no user info, no
// last-used date).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fileprovider/types.hpp"

namespace platform::fileprovider {

class HostItem;
using ItemRef = std::shared_ptr<const HostItem>;
// A parent identifier shared by the items of one listing.
using SharedText = std::shared_ptr<const std::string>;

class HostItem {
public:
    // A copy of what the item answers now. `parent` is used when it holds the item's parent (so the
    // items of one listing share one text).
    static ItemRef from(const Item& item, const SharedText& parent = nullptr);

    std::string_view identifier() const { return {text_.get(), idLength_}; }
    const std::string& parent() const { return *parent_; }
    const SharedText& sharedParent() const { return parent_; }
    std::string_view name() const { return {nameData(), nameLength_}; }
    // NUL-terminated, for the kernel's directory entries.
    const char* nameData() const { return text_.get() + idLength_ + 1; }
    std::string_view type() const;
    bool isFolder() const { return folder_; }
    ItemCapabilities capabilities() const { return ItemCapabilities(capabilities_); }
    FileSystemFlags fileSystemFlags() const { return FileSystemFlags(flags_); }
    std::optional<std::int64_t> size() const;
    std::optional<Date> created() const;
    std::optional<Date> modified() const;
    std::span<const std::uint8_t> contentVersion() const;
    std::span<const std::uint8_t> metadataVersion() const;
    ItemVersion version() const;
    std::optional<Bytes> tags() const;
    bool hasTags() const { return hasTags_; }

    // The item as plain values, for the extension's calls.
    BasicItem toBasic() const;
    bool sameContentVersion(const HostItem& other) const;
    bool operator==(const HostItem& other) const;
    // About how many bytes of memory the item takes (the object, its text and the allocator's share).
    std::size_t footprint() const;

    HostItem() = default;

private:
    std::unique_ptr<char[]> text_;
    SharedText parent_;
    const std::string* sharedType_ = nullptr;  // null: the type is in the text
    std::uint64_t capabilities_ = 0;
    std::int64_t size_ = 0;
    std::int64_t created_ = 0;   // nanoseconds since 1970
    std::int64_t modified_ = 0;
    std::uint32_t idLength_ = 0;
    std::uint32_t nameLength_ = 0;
    std::uint32_t typeLength_ = 0;
    std::uint32_t contentLength_ = 0;
    std::uint32_t metadataLength_ = 0;
    std::uint32_t tagsLength_ = 0;
    std::uint8_t flags_ = 0;
    bool folder_ = false;
    bool hasSize_ = false;
    bool hasCreated_ = false;
    bool hasModified_ = false;
    bool hasTags_ = false;

    std::size_t typeOffset() const { return idLength_ + 1 + nameLength_ + 1; }
    std::size_t contentOffset() const { return typeOffset() + (sharedType_ ? 0 : typeLength_ + 1); }
    std::size_t textLength() const { return contentOffset() + contentLength_ + metadataLength_ + tagsLength_; }
};

// An open-addressing table of values found by the text each of them yields (`Keys::key`), so that a
// walk's few hundred thousand entries cost no hash-map node each. A value-initialised value marks an
// empty slot, `Keys::removed()` a removed one.
template <class Value, class Keys>
class TextTable {
public:
    Value find(std::string_view key) const {
        if (slots_.empty()) return Value{};
        const Value& value = slots_[slotOf(key)];
        return value && value != Keys::removed() ? value : Value{};
    }
    bool contains(std::string_view key) const { return static_cast<bool>(find(key)); }
    // Stores the value in place of the one of its key.
    void put(Value value) {
        // At most half of the slots in use, removed ones included.
        if (2 * (used_ + 1) > slots_.size()) rehash(count_ + 1);
        Value& slot = slots_[slotOf(Keys::key(value))];
        if (!slot) {
            ++used_;
            ++count_;
        } else if (slot == Keys::removed()) {
            ++count_;
        }
        slot = std::move(value);
    }
    void erase(std::string_view key) {
        if (slots_.empty()) return;
        Value& slot = slots_[slotOf(key)];
        if (!slot || slot == Keys::removed()) return;
        slot = Keys::removed();
        --count_;
        // A table that emptied out gives its memory back.
        if (slots_.size() > 1024 && 8 * count_ < slots_.size()) rehash(count_);
    }
    std::size_t size() const { return count_; }
    template <class F>
    void forEach(F&& f) const {
        for (const auto& slot : slots_) {
            if (slot && slot != Keys::removed()) f(slot);
        }
    }

private:
    // The key's slot, or the first free one for it.
    std::size_t slotOf(std::string_view key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = std::hash<std::string_view>{}(key) & mask;
        std::size_t firstRemoved = slots_.size();
        for (;;) {
            const Value& value = slots_[slot];
            if (!value) return firstRemoved < slots_.size() ? firstRemoved : slot;
            if (value == Keys::removed()) {
                if (firstRemoved == slots_.size()) firstRemoved = slot;
            } else if (Keys::key(value) == key) {
                return slot;
            }
            slot = (slot + 1) & mask;
        }
    }
    void rehash(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count + 2) capacity *= 2;
        std::vector<Value> old = std::move(slots_);
        slots_.assign(capacity, Value{});
        used_ = 0;
        count_ = 0;
        for (auto& value : old) {
            if (!value || value == Keys::removed()) continue;
            slots_[slotOf(Keys::key(value))] = std::move(value);
            ++used_;
            ++count_;
        }
    }

    std::vector<Value> slots_;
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
