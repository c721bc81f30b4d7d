#pragma once
// The File Provider types shared by the manager, the host and the extension: identifiers, versions,
// field and capability bit sets, pages and sync anchors, items, enumerators and their observers, the
// extension interface, progress objects and the errors of the File Provider domain.
//
// The shape follows the platform's File Provider closely so that the extension reads like one; the
// bit values are the platform's.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/base64.hpp"
#include "platform/core/date.hpp"
#include "platform/core/error.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace platform::fileprovider {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------
// Identifiers and versions

using ItemIdentifier = std::string;

// The root of a domain and the working set (the change feed of everything the host has seen).
inline constexpr std::string_view root = "root";
inline constexpr std::string_view workingSet = "working-set";

struct ItemVersion {
    Bytes contentVersion;
    Bytes metadataVersion;

    bool operator==(const ItemVersion&) const = default;
};

// The version component of an item the host has not yet synchronised: one zero byte.
inline const Bytes beforeFirstSyncComponent{0};

// ---------------------------------------------------------------------------------------------------
// Bit sets

template <typename Tag>
struct BitSet {
    std::uint64_t rawValue = 0;

    constexpr BitSet() = default;
    constexpr explicit BitSet(std::uint64_t raw) : rawValue(raw) {}
    constexpr bool contains(BitSet other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool intersects(BitSet other) const { return (rawValue & other.rawValue) != 0; }
    constexpr bool empty() const { return rawValue == 0; }
    constexpr BitSet operator|(BitSet o) const { return BitSet(rawValue | o.rawValue); }
    constexpr BitSet operator&(BitSet o) const { return BitSet(rawValue & o.rawValue); }
    constexpr BitSet operator~() const { return BitSet(~rawValue); }
    constexpr BitSet& operator|=(BitSet o) { rawValue |= o.rawValue; return *this; }
    constexpr BitSet& operator&=(BitSet o) { rawValue &= o.rawValue; return *this; }
    constexpr bool operator==(const BitSet&) const = default;
};

struct ItemFieldsTag {};
using ItemFields = BitSet<ItemFieldsTag>;
namespace item_fields {
inline constexpr ItemFields contents{1u << 0};
inline constexpr ItemFields filename{1u << 1};
inline constexpr ItemFields parentItemIdentifier{1u << 2};
inline constexpr ItemFields lastUsedDate{1u << 3};
inline constexpr ItemFields tagData{1u << 4};
inline constexpr ItemFields favoriteRank{1u << 5};
inline constexpr ItemFields creationDate{1u << 6};
inline constexpr ItemFields contentModificationDate{1u << 7};
inline constexpr ItemFields fileSystemFlags{1u << 8};
inline constexpr ItemFields extendedAttributes{1u << 9};
inline constexpr ItemFields typeAndCreator{1u << 10};
}  // namespace item_fields

struct ItemCapabilitiesTag {};
using ItemCapabilities = BitSet<ItemCapabilitiesTag>;
namespace item_capabilities {
inline constexpr ItemCapabilities allowsReading{1u << 0};
inline constexpr ItemCapabilities allowsContentEnumerating{1u << 0};  // the same bit, for folders
inline constexpr ItemCapabilities allowsWriting{1u << 1};
inline constexpr ItemCapabilities allowsAddingSubItems{1u << 1};      // the same bit, for folders
inline constexpr ItemCapabilities allowsReparenting{1u << 2};
inline constexpr ItemCapabilities allowsRenaming{1u << 3};
inline constexpr ItemCapabilities allowsTrashing{1u << 4};
inline constexpr ItemCapabilities allowsDeleting{1u << 5};
inline constexpr ItemCapabilities allowsEvicting{1u << 6};
inline constexpr ItemCapabilities allowsExcludingFromSync{1u << 7};
}  // namespace item_capabilities

struct FileSystemFlagsTag {};
using FileSystemFlags = BitSet<FileSystemFlagsTag>;
namespace file_system_flags {
inline constexpr FileSystemFlags userExecutable{1u << 0};
inline constexpr FileSystemFlags userReadable{1u << 1};
inline constexpr FileSystemFlags userWritable{1u << 2};
inline constexpr FileSystemFlags hidden{1u << 3};
inline constexpr FileSystemFlags pathExtensionHidden{1u << 4};
}  // namespace file_system_flags

struct CreateItemOptionsTag {};
using CreateItemOptions = BitSet<CreateItemOptionsTag>;
namespace create_item_options {
inline constexpr CreateItemOptions mayAlreadyExist{1u << 0};
inline constexpr CreateItemOptions deletionConflicted{1u << 1};
}  // namespace create_item_options

struct ModifyItemOptionsTag {};
using ModifyItemOptions = BitSet<ModifyItemOptionsTag>;
namespace modify_item_options {
inline constexpr ModifyItemOptions mayAlreadyExist{1u << 0};
inline constexpr ModifyItemOptions failOnConflict{1u << 1};
}  // namespace modify_item_options

struct DeleteItemOptionsTag {};
using DeleteItemOptions = BitSet<DeleteItemOptionsTag>;
namespace delete_item_options {
inline constexpr DeleteItemOptions recursive{1u << 0};
}  // namespace delete_item_options

// ---------------------------------------------------------------------------------------------------
// Pages and sync anchors: opaque bytes that the host hands back unchanged.

using Page = Bytes;
using SyncAnchor = Bytes;

// The two first pages. Neither is valid JSON or UTF-8 text, so no cursor an enumerator encodes can
// equal one of them.
inline const Page initialPageSortedByDate{0xff, 0x00, 'd', 'a', 't', 'e'};
inline const Page initialPageSortedByName{0xff, 0x00, 'n', 'a', 'm', 'e'};
bool isInitialPage(const Page& page);

// ---------------------------------------------------------------------------------------------------
// Items

// The folder type; every other content type is a file.
inline constexpr std::string_view folderContentType = "public.folder";

class Item {
public:
    virtual ~Item() = default;

    virtual ItemIdentifier itemIdentifier() const = 0;
    virtual ItemIdentifier parentItemIdentifier() const = 0;
    virtual std::string filename() const = 0;
    // A uniform type identifier ("public.folder", "public.jpeg", ...).
    virtual std::string contentType() const = 0;

    virtual ItemCapabilities capabilities() const { return item_capabilities::allowsReading; }
    virtual FileSystemFlags fileSystemFlags() const {
        return file_system_flags::userReadable | file_system_flags::userWritable;
    }
    virtual std::optional<std::int64_t> documentSize() const { return std::nullopt; }
    virtual std::optional<Date> creationDate() const { return std::nullopt; }
    virtual std::optional<Date> contentModificationDate() const { return std::nullopt; }
    virtual std::optional<Date> lastUsedDate() const { return std::nullopt; }
    virtual ItemVersion itemVersion() const { return {beforeFirstSyncComponent, beforeFirstSyncComponent}; }
    virtual std::optional<Bytes> tagData() const { return std::nullopt; }
    // A JSON object, or absent.
    virtual std::optional<Json> userInfo() const { return std::nullopt; }

    bool isFolder() const { return contentType() == folderContentType; }
};

using ItemPointer = std::shared_ptr<const Item>;

// An item as plain values: the host's copy of what an extension handed out, templates of new items and
// the changed items of a modification.
struct BasicItem final : Item {
    ItemIdentifier identifier;
    ItemIdentifier parent;
    std::string name;
    std::string type;
    ItemCapabilities itemCapabilities = item_capabilities::allowsReading;
    FileSystemFlags flags = file_system_flags::userReadable | file_system_flags::userWritable;
    std::optional<std::int64_t> size;
    std::optional<Date> created;
    std::optional<Date> modified;
    std::optional<Date> lastUsed;
    ItemVersion version{beforeFirstSyncComponent, beforeFirstSyncComponent};
    std::optional<Bytes> tags;
    std::optional<Json> info;

    BasicItem() = default;
    // A copy of every value the item answers now.
    static std::shared_ptr<BasicItem> copyOf(const Item& item);

    ItemIdentifier itemIdentifier() const override { return identifier; }
    ItemIdentifier parentItemIdentifier() const override { return parent; }
    std::string filename() const override { return name; }
    std::string contentType() const override { return type; }
    ItemCapabilities capabilities() const override { return itemCapabilities; }
    FileSystemFlags fileSystemFlags() const override { return flags; }
    std::optional<std::int64_t> documentSize() const override { return size; }
    std::optional<Date> creationDate() const override { return created; }
    std::optional<Date> contentModificationDate() const override { return modified; }
    std::optional<Date> lastUsedDate() const override { return lastUsed; }
    ItemVersion itemVersion() const override { return version; }
    std::optional<Bytes> tagData() const override { return tags; }
    std::optional<Json> userInfo() const override { return info; }

    bool operator==(const BasicItem& o) const {
        return identifier == o.identifier && parent == o.parent && name == o.name && type == o.type &&
               itemCapabilities == o.itemCapabilities && flags == o.flags && size == o.size &&
               created == o.created && modified == o.modified && lastUsed == o.lastUsed &&
               version == o.version && tags == o.tags && info == o.info;
    }
};

// ---------------------------------------------------------------------------------------------------
// Progress

// The progress of one extension call: unit counts and cancellation. Thread-safe. A cancellation handler
// set on a progress that is already cancelled runs at once, on the calling thread; the handler runs at
// most once and never under the progress's lock.
class Progress {
public:
    explicit Progress(std::int64_t totalUnitCount = 0) : total_(totalUnitCount) {}
    static std::shared_ptr<Progress> make(std::int64_t totalUnitCount = 0) {
        return std::make_shared<Progress>(totalUnitCount);
    }

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t value);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t value);

    void setCancellationHandler(std::function<void()> handler);
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex mutex_;
    std::int64_t total_ = 0;
    std::int64_t completed_ = 0;
    bool cancelled_ = false;
    std::function<void()> handler_;
};

using ProgressPointer = std::shared_ptr<Progress>;

// ---------------------------------------------------------------------------------------------------
// Enumeration

// Receives one page. Exactly one finishing call ends it; before it at most one didEnumerateItems.
class EnumerationObserver {
public:
    virtual ~EnumerationObserver() = default;
    virtual void didEnumerateItems(std::vector<ItemPointer> items) = 0;
    // The next page, or absent when the listing is complete.
    virtual void finishEnumeratingUpToPage(std::optional<Page> nextPage) = 0;
    virtual void finishEnumeratingWithError(Error error) = 0;
    virtual std::optional<std::int64_t> suggestedPageSize() const { return std::nullopt; }
};

// Receives the changes since a sync anchor. Exactly one finishing call ends it.
class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;
    virtual void didUpdateItems(std::vector<ItemPointer> items) = 0;
    virtual void didDeleteItemsWithIdentifiers(std::vector<ItemIdentifier> identifiers) = 0;
    virtual void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) = 0;
    virtual void finishEnumeratingWithError(Error error) = 0;
    virtual std::optional<std::int64_t> suggestedBatchSize() const { return std::nullopt; }
};

class Enumerator {
public:
    virtual ~Enumerator() = default;
    virtual void invalidate() {}
    virtual void enumerateItems(std::shared_ptr<EnumerationObserver> observer, Page page) = 0;
    virtual void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) {
        (void)anchor;
        observer->finishEnumeratingWithError(fileProviderError(fp_error::syncAnchorExpired));
    }
    // The current sync anchor, or absent when there is none.
    virtual void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completion) {
        completion(std::nullopt);
    }
};

// ---------------------------------------------------------------------------------------------------
// The extension

struct ThumbnailSize {
    double width = 0;
    double height = 0;
};

// What the host calls. Every call that takes a completion calls it exactly once, from any thread
// (possibly before the call returns), and returns a progress whose cancel() asks the call to end with
// the Cocoa error userCancelled (3072).
class Extension {
public:
    using ItemCompletion = std::function<void(ItemPointer item, std::optional<Error> error)>;
    // The file's location (it then belongs to the host), the item it holds, or an error.
    using FetchContentsCompletion =
        std::function<void(std::optional<fs::path> url, ItemPointer item, std::optional<Error> error)>;
    // The item as stored, the fields still to be applied, whether the host should fetch the contents
    // again, or an error.
    using MutationCompletion = std::function<void(ItemPointer item, ItemFields stillPendingFields,
                                                  bool shouldFetchContent, std::optional<Error> error)>;
    using ErrorCompletion = std::function<void(std::optional<Error> error)>;
    using PerThumbnailHandler =
        std::function<void(const ItemIdentifier& identifier, std::optional<Bytes> imageData,
                            std::optional<Error> error)>;

    virtual ~Extension() = default;
    virtual void invalidate() {}

    virtual ProgressPointer item(const ItemIdentifier& identifier, ItemCompletion completion) = 0;
    virtual ProgressPointer fetchContents(const ItemIdentifier& identifier,
                                          std::optional<ItemVersion> requestedVersion,
                                          FetchContentsCompletion completion) = 0;
    virtual ProgressPointer createItem(const Item& itemTemplate, ItemFields fields,
                                       std::optional<fs::path> contents, CreateItemOptions options,
                                       MutationCompletion completion) = 0;
    virtual ProgressPointer modifyItem(const Item& item, const ItemVersion& baseVersion,
                                       ItemFields changedFields, std::optional<fs::path> contents,
                                       ModifyItemOptions options, MutationCompletion completion) = 0;
    virtual ProgressPointer deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion,
                                       DeleteItemOptions options, ErrorCompletion completion) = 0;
    // A new enumerator for a container, or an error (no-such-item for an identifier that is no folder).
    virtual Result<std::shared_ptr<Enumerator>> enumerator(const ItemIdentifier& containerIdentifier) = 0;
    virtual ProgressPointer fetchThumbnails(std::vector<ItemIdentifier> identifiers, ThumbnailSize requestedSize,
                                            PerThumbnailHandler perThumbnail, ErrorCompletion completion) = 0;
    virtual ProgressPointer performAction(const std::string& actionIdentifier,
                                          std::vector<ItemIdentifier> identifiers,
                                          ErrorCompletion completion) = 0;
};

// ---------------------------------------------------------------------------------------------------
// Errors of the File Provider domain

// The no-such-item error (-1005) for an identifier, its text kept exactly.
inline Error errorForNonExistentItem(std::string_view identifier) { return noSuchItemError(identifier); }
inline Error pageExpiredError() { return fileProviderError(fp_error::syncAnchorExpired); }
inline Error syncAnchorExpiredError() { return fileProviderError(fp_error::syncAnchorExpired); }
inline Error serverUnreachableError() { return fileProviderError(fp_error::serverUnreachable); }
inline Error notAuthenticatedError() { return fileProviderError(fp_error::notAuthenticated); }
inline Error providerNotFoundError() { return fileProviderError(fp_error::providerNotFound); }
inline Error versionNoLongerAvailableError() { return fileProviderError(fp_error::versionNoLongerAvailable); }

}  // namespace platform::fileprovider
