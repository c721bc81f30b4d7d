// The listing of a folder as the host keeps it: its items in listing order and the tables that find
// them by identifier and by name, and the names the kernel can show.
#include <algorithm>

#include "platform/fileprovider/host/host_core.hpp"

namespace platform::fileprovider {

// Holds a folder's items in a vector in listing order, with two tables that lead from an
// identifier or a name to a position in it. Positions are the index plus one, so 0 means not
// found. The tables read their keys from the entries, which is why the order of table and entry
// updates matters throughout. Changes measure the listing before and hand the old figures to
// settle(), which keeps the shared totals in step. A removed item leaves a null slot until
// compact() closes the gaps and renumbers the rest.
bool isUsableEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------------
// Listing

Listing::~Listing() { countIn(nullptr); }

// What is subtracted is the present footprint, not the one added earlier, so it balances only if
// each change in between went through settle(). Null takes the listing out of any totals.
void Listing::countIn(ListingTotals* totals) {
    if (totals_) {
        totals_->items -= count_;
        totals_->bytes -= footprint();
    }
    totals_ = totals;
    if (totals_) {
        totals_->items += count_;
        totals_->bytes += footprint();
    }
}

// With 10 items in the totals and a listing growing from 3 to 4, this gives 10 - 3 + 4 = 11. An
// uncounted listing has nothing to adjust.
void Listing::settle(std::size_t countBefore, std::size_t bytesBefore) {
    if (!totals_) return;
    totals_->items = totals_->items - countBefore + count_;
    totals_->bytes = totals_->bytes - bytesBefore + footprint();
}

ItemRef Listing::find(std::string_view identifier) const { return find(identifier, PositionTable::hashOf(identifier)); }

ItemRef Listing::find(std::string_view identifier, std::size_t hash) const {
    const std::uint32_t position = byId_.find(identifier, hash);
    return position ? entries_[position - 1] : nullptr;
}

ItemRef Listing::findName(std::string_view name) const {
    const std::uint32_t position = byName_.find(name);
    return position ? entries_[position - 1] : nullptr;
}

// Returns false and leaves the items as they were when the identifier or the name is already
// present. settle() runs even then, as the vector or a table may have kept room it grew by.
bool Listing::add(ItemRef item) {
    const std::size_t countBefore = count_;
    const std::size_t bytesBefore = footprint();
    // The tables find the key of a position in the entries: the item is there while they probe.
    const std::size_t footprint = item->footprint();
    entries_.push_back(std::move(item));
    const auto position = static_cast<std::uint32_t>(entries_.size());
    if (!byId_.insert(position)) {
        entries_.pop_back();
        settle(countBefore, bytesBefore);
        return false;
    }
    if (!byName_.insert(position)) {
        // The identifier goes while its entry still stands, since the table compares keys through
        // the entries.
        byId_.erase(entries_.back()->identifier());
        entries_.pop_back();
        settle(countBefore, bytesBefore);
        return false;
    }
    ++count_;
    itemBytes_ += footprint;
    settle(countBefore, bytesBefore);
    return true;
}

// The item keeps its position, so listing order is unchanged. Fails for an unknown identifier or a
// new name that another entry holds.
bool Listing::replace(ItemRef item) {
    const std::uint32_t position = byId_.find(item->identifier());
    if (!position) return false;
    const std::size_t bytesBefore = footprint();
    ItemRef& entry = entries_[position - 1];
    const bool renamed = item->name() != entry->name();
    if (renamed) {
        if (byName_.contains(item->name())) return false;
        // The old name must leave the table before the entry changes, and the new one can enter
        // only afterwards.
        byName_.erase(entry->name());
    }
    itemBytes_ -= entry->footprint();
    itemBytes_ += item->footprint();
    entry = std::move(item);
    if (renamed) byName_.put(position);
    settle(count_, bytesBefore);
    return true;
}

ItemRef Listing::remove(std::string_view identifier) {
    const std::uint32_t position = byId_.find(identifier);
    if (!position) return nullptr;
    ItemRef item = entries_[position - 1];
    blank(identifier);
    // With 10 items left the limit is 84 slots, so the 85th brings on compaction; short listings
    // are spared it.
    if (entries_.size() > 2 * count_ + 64) {
        const std::size_t bytesBefore = footprint();
        compact();
        settle(count_, bytesBefore);
    }
    return item;
}

void Listing::blank(std::string_view identifier) {
    const std::uint32_t position = byId_.find(identifier);
    if (!position) return;
    const std::size_t countBefore = count_;
    const std::size_t bytesBefore = footprint();
    // Out of the tables first: their probes read the entries.
    ItemRef item = entries_[position - 1];
    byId_.erase(item->identifier());
    byName_.erase(item->name());
    entries_[position - 1] = nullptr;
    --count_;
    itemBytes_ -= item->footprint();
    settle(countBefore, bytesBefore);
}

void ListingStream::index() {
    if (indexed) return;
    // Set before take(), which would otherwise append the waiting items to themselves.
    indexed = true;
    take(came);
    came = {};
}

void ListingStream::take(const std::vector<ItemRef>& items) {
    if (!indexed) {
        came.insert(came.end(), items.begin(), items.end());
        return;
    }
    for (const auto& item : items) {
        if (isUsableEntryName(item->name())) (void)listing.add(item);
    }
}

void Listing::fit() {
    const std::size_t bytesBefore = footprint();
    entries_.shrink_to_fit();
    byId_.fit();
    byName_.fit();
    settle(count_, bytesBefore);
}

void Listing::compact() {
    // Closing the gaps shifts positions, so both tables are rebuilt from nothing. The caller
    // settles the totals.
    std::erase(entries_, nullptr);
    entries_.shrink_to_fit();
    byId_.clear();
    byName_.clear();
    byId_.reserve(entries_.size());
    byName_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        byId_.put(static_cast<std::uint32_t>(i + 1));
        byName_.put(static_cast<std::uint32_t>(i + 1));
    }
}

std::vector<ItemRef> Listing::inOrder() const {
    std::vector<ItemRef> items;
    items.reserve(count_);
    forEach([&](const ItemRef& item) { items.push_back(item); });
    return items;
}

std::size_t Listing::footprint() const {
    return sizeof(Listing) + itemBytes_ + entries_.capacity() * sizeof(ItemRef) + byId_.memoryBytes() +
           byName_.memoryBytes();
}

}  // namespace platform::fileprovider
