/*
 * Builds an item in one pass: the constructor that takes a record over settles the content type,
 * derives versions and capabilities while the record is still whole, then moves its texts out. The
 * copying constructor and folderItem both end in that one, so every item gets its rights from
 * providerCapabilities. File-system flags and user info are not stored but worked out from the
 * content type and identifier at each call.
 */
#include "extension/provider_item.hpp"

#include "platform/core/type_registry.hpp"

namespace quillmere {

namespace fp = platform::fileprovider;

namespace {

std::string knownContentType(const std::string& identifier) {
    // Unknown identifiers come back as the generic data type.
    return platform::typeInfo(identifier)->identifier;
}

}  // namespace

// Absent edits count as no rights, which leaves reading alone. A folder with addAssets and rename
// gets reading, adding sub-items and renaming; a file with the same two gets reading only, since
// removeAssets is the one right looked at for files.
fp::ItemCapabilities providerCapabilities(std::string_view contentType, std::optional<CollectionEdits> edits) {
    const CollectionEdits e = edits.value_or(CollectionEdits{0});
    fp::ItemCapabilities caps = fp::item_capabilities::allowsReading;
    if (contentType == fp::folderContentType) {
        if (e.contains(CollectionEdits::addCollections) || e.contains(CollectionEdits::addAssets)) {
            caps |= fp::item_capabilities::allowsAddingSubItems;
        }
        if (e.contains(CollectionEdits::rename)) caps |= fp::item_capabilities::allowsRenaming;
    } else if (e.contains(CollectionEdits::removeAssets)) {
        caps |= fp::item_capabilities::allowsReparenting;
    }
    return caps;
}

ProviderItem::ProviderItem(const CatalogRecord& record) : ProviderItem(CatalogRecord(record)) {}

// Members are initialised in the order the class declares them, so contentType_ must stay declared
// before capabilities_, which is computed from it rather than from the record's raw type.
ProviderItem::ProviderItem(CatalogRecord&& record)
    : contentType_(knownContentType(record.type)),
      created_(record.created),
      modified_(record.modified),
      version_{record.contentVersion(), record.metadataVersion()},
      capabilities_(providerCapabilities(contentType_, record.edits)) {
    // The versions are digests of the texts: taken over only once those are made.
    identifier_ = std::move(record.identifier);
    parent_ = std::move(record.parent);
    filename_ = std::move(record.filename);
    tagData_ = std::move(record.tagData);
    // A negative size is no size at all: the host would otherwise turn it into an enormous file.
    if (record.documentSize && *record.documentSize >= 0) documentSize_ = record.documentSize;
}

std::shared_ptr<const ProviderItem> ProviderItem::folderItem(const FolderEntry& entry) {
    CatalogRecord record;
    record.identifier = entry.folder.itemIdentifier();
    record.parent = entry.parent.itemIdentifier();
    record.filename = entry.name;
    record.type = std::string(kFolderTypeIdentifier);
    record.edits = entry.edits;
    return std::make_shared<const ProviderItem>(record);
}

std::optional<platform::Json> ProviderItem::colorableUserInfo(std::string_view contentType,
                                                              std::string_view identifier) {
    if (contentType != fp::folderContentType || identifier == kRootContainerItemIdentifier) return std::nullopt;
    platform::Json info = platform::Json::object();
    info[std::string(kColorableUserInfoKey)] = true;
    return info;
}

fp::FileSystemFlags ProviderItem::fileSystemFlags() const {
    if (contentType_ == fp::folderContentType) {
        // A folder needs the execute bit to be entered; files are read-only whatever their
        // capabilities say.
        return fp::file_system_flags::userExecutable | fp::file_system_flags::userReadable |
               fp::file_system_flags::userWritable;
    }
    return fp::file_system_flags::userReadable;
}

std::optional<platform::Json> ProviderItem::userInfo() const { return colorableUserInfo(contentType_, identifier_); }

}  // namespace quillmere
