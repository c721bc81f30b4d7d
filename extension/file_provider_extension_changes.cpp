// Changes from the file manager: new folders, modifications (a last-used date, a move of a file to
// another album, a rename of an album folder, the tags of a folder), deletions and the folder-colour
// action. Each accepted change is one catalog request; everything else is refused.
#include <chrono>

#include "extension/file_provider_extension.hpp"
#include "extension/provider_item.hpp"
#include "platform/core/property_list.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/tasks.hpp"
#include "shared/finder_folder_color.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

namespace fp = platform::fileprovider;

namespace {

// How long the colour action waits for the host to take one signal; a host that never answers must
// not keep the action from completing.
constexpr auto kSignalWait = std::chrono::seconds(30);

// The one error for changes that are turned down locally; createItem, modifyItem, deleteItem and
// performAction all answer with it, and no request reaches the server in those cases.
platform::Error refusalError() { return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission); }

// An identifier that does not parse as a folder counts as no album folder, so files end up with
// false here instead of an error.
bool isAlbumFolder(const std::string& identifier) {
    auto folder = parseFolderIdentifier(identifier);
    return folder && folder->kind() == PhotoFolder::Kind::albumFolder;
}

// Any folder of the library: not the root, not the working set.
bool isTaggableFolder(const std::string& identifier) {
    auto folder = parseFolderIdentifier(identifier);
    return folder && folder->kind() != PhotoFolder::Kind::root && folder->kind() != PhotoFolder::Kind::workingSet;
}

// Folds empty tag data into absent, so that callers have a single case for "no tags" to handle.
std::optional<platform::Bytes> presentTagData(const fp::Item& item) {
    auto tags = item.tagData();
    if (tags && !tags->empty()) return tags;
    return std::nullopt;
}

// The limit is inclusive: data of exactly kMaxTagDataBytes passes, one byte more does not. Absent
// data fits.
bool fitsTagLimit(const std::optional<platform::Bytes>& data) {
    return !data || data->size() <= platform::kMaxTagDataBytes;
}

}  // namespace

// Both createItem and modifyItem end here once they have a request. The task finds the bridge
// folder, sends the request under the mutation deadline and completes once on each path, either
// with an error or with an item built from the first record of the reply.
FileProviderExtension::ProgressPointer FileProviderExtension::performCatalogMutation(CatalogRequest request,
                                                                                     ItemIdentifier identifier,
                                                                                     MutationCompletion completion) {
    return startCall(1, [this, request = std::move(request), identifier = std::move(identifier),
                         completion = std::move(completion)](std::stop_token stop, const ProgressPointer& progress) {
        auto failed = [&](const platform::Error& error) { completion(nullptr, ItemFields{}, false, error); };
        auto bridge = env_->bridgeDirectory();
        if (!bridge) return failed(completionError(bridge.error()));
        // The stop token goes into the exchange so that a cancelled progress can end the wait;
        // completionError then turns the cancellation error into userCancelled.
        auto reply = env_->exchange(request, *bridge, std::nullopt, extension_deadline::mutation, stop);
        if (!reply) return failed(completionError(reply.error()));
        // A reply without records is a failure here, since there is nothing to build the item
        // from. This check must stay ahead of the front() call below. For a creation, the
        // identifier reported is that of the template.
        if (reply->records.empty()) return failed(fp::errorForNonExistentItem(identifier));
        progress->setCompletedUnitCount(1);
        completion(std::make_shared<const ProviderItem>(reply->records.front()), ItemFields{}, false, std::nullopt);
    });
}

FileProviderExtension::ProgressPointer FileProviderExtension::createItem(const Item& itemTemplate, ItemFields,
                                                                         std::optional<std::filesystem::path> contents,
                                                                         fp::CreateItemOptions options,
                                                                         MutationCompletion completion) {
    const std::string parent = itemTemplate.parentItemIdentifier();
    auto parentFolder = parseFolderIdentifier(parent);
    const bool parentTakesFolders =
        parentFolder && (parentFolder->kind() == PhotoFolder::Kind::albumFolder ||
                         parentFolder->kind() == PhotoFolder::Kind::albums);
    // Four tests, each enough to refuse: the template brings contents, it is not a folder, the
    // host is recreating it after a conflicting deletion, or the parent is neither an album folder
    // nor the albums folder. A parent that does not parse fails the last one.
    if (contents || itemTemplate.contentType() != fp::folderContentType ||
        options.contains(fp::create_item_options::deletionConflicted) || !parentTakesFolders) {
        completion(nullptr, ItemFields{}, false, refusalError());
        return fp::Progress::make();
    }
    // The template's identifier names the request, so a repeated creation makes one folder only.
    catalog_request::CreateFolder request{itemTemplate.itemIdentifier(), parent, itemTemplate.filename()};
    return performCatalogMutation(std::move(request), itemTemplate.itemIdentifier(), std::move(completion));
}

// Picks the request by the exact set of changed fields, first match wins. Masking out the
// permitted fields must leave nothing, so one extra field refuses the whole change instead of
// dropping part of it. For example, parentItemIdentifier with tagData fails case 2 because tagData
// is left over, case 3 because filename is missing and case 4 because the set is not equal, and
// the result is absent.
std::optional<CatalogRequest> FileProviderExtension::modificationRequest(const Item& item,
                                                                         const ItemVersion& baseVersion,
                                                                         ItemFields changedFields, bool hasContents,
                                                                         fp::ModifyItemOptions options) const {
    namespace fields = fp::item_fields;
    // New contents are refused before the fields are looked at, so even a permitted rename or move
    // fails when it comes with a file.
    if (hasContents) return std::nullopt;
    const std::string identifier = item.itemIdentifier();

    // 1. Only the last-used date: the host gets the current item back.
    if (changedFields == fields::lastUsedDate) return CatalogRequest(catalog_request::Item{identifier});

    // 2. A file moved to another folder, possibly under a new name.
    if (changedFields.contains(fields::parentItemIdentifier) &&
        (changedFields & ~(fields::filename | fields::parentItemIdentifier | fields::lastUsedDate)).empty() &&
        parseAssetIdentifier(identifier)) {
        // The filename is sent whether or not it changed, together with the metadata version the
        // host based its change on. A last-used date in the same change is accepted but not passed
        // on.
        return CatalogRequest(catalog_request::MoveAsset{identifier, item.parentItemIdentifier(), item.filename(),
                                                         baseVersion.metadataVersion});
    }

    // 3. An album folder renamed, possibly with new tags.
    if (changedFields.contains(fields::filename) &&
        (changedFields & ~(fields::filename | fields::lastUsedDate | fields::tagData)).empty() &&
        isAlbumFolder(identifier)) {
        // Stays absent when the tags are not among the changed fields, so a plain rename carries
        // no tag data.
        std::optional<platform::Bytes> tags;
        if (changedFields.contains(fields::tagData)) {
            tags = presentTagData(item);
            // The tags were changed to nothing. Absent would look like a plain rename, so the data
            // that settingColor makes for the clear colour is sent instead.
            if (!tags) {
                auto empty = settingColor(std::nullopt, FinderFolderColor::clear);
                if (empty) tags = *empty;
            }
        }
        // Oversized tags refuse the rename as well; the two are never split into separate
        // requests.
        if (!fitsTagLimit(tags)) return std::nullopt;
        return CatalogRequest(catalog_request::RenameFolder{identifier, item.filename(), tags});
    }

    // 4. The tags of a folder of the library.
    if ((changedFields == fields::tagData || changedFields == (fields::tagData | fields::lastUsedDate)) &&
        isTaggableFolder(identifier)) {
        // Unlike in the rename above, absent data is passed on as it is: this request is about
        // nothing but tags, so absent cannot be mistaken for "not changed".
        auto data = presentTagData(item);
        if (!fitsTagLimit(data)) return std::nullopt;
        // The base version goes along only when the host asked to fail on conflict and the
        // system's major version is 26 or later; otherwise the request names no version.
        std::optional<platform::Bytes> metadataVersion;
        if (options.contains(fp::modify_item_options::failOnConflict) && platform::systemMajorVersion() >= 26) {
            metadataVersion = baseVersion.metadataVersion;
        }
        return CatalogRequest(catalog_request::SetFolderTags{identifier, data, metadataVersion});
    }
    return std::nullopt;
}

FileProviderExtension::ProgressPointer FileProviderExtension::modifyItem(const Item& item, const ItemVersion& baseVersion,
                                                                         ItemFields changedFields,
                                                                         std::optional<std::filesystem::path> contents,
                                                                         fp::ModifyItemOptions options,
                                                                         MutationCompletion completion) {
    // Only the presence of contents matters for the decision; the file itself is not opened.
    auto request = modificationRequest(item, baseVersion, changedFields, contents.has_value(), options);
    if (!request) {
        completion(nullptr, ItemFields{}, false, refusalError());
        return fp::Progress::make();
    }
    return performCatalogMutation(std::move(*request), item.itemIdentifier(), std::move(completion));
}

FileProviderExtension::ProgressPointer FileProviderExtension::deleteItem(const ItemIdentifier&, const ItemVersion&,
                                                                         fp::DeleteItemOptions,
                                                                         ErrorCompletion completion) {
    // Nothing of the library is ever deleted from the file manager.
    completion(refusalError());
    return fp::Progress::make();
}

// Turns the asynchronous signal into a blocking call of at most kSignalWait. The status is
// dropped, and a timeout looks the same to the caller as an answer.
void FileProviderExtension::signalAndWait(ExtensionDomainManager& domainManager, const ItemIdentifier& container) const {
    platform::OneShot<bool> done;
    // Captured by value, so the callback has its own handle if the answer arrives after the wait
    // has ended and this function has returned.
    domainManager.signalEnumerator(container, [done](platform::Status) { done.resume(true); });
    (void)done.waitFor(kSignalWait);
}

FileProviderExtension::ProgressPointer FileProviderExtension::performAction(const std::string& actionIdentifier,
                                                                            std::vector<ItemIdentifier> identifiers,
                                                                            ErrorCompletion completion) {
    std::optional<FinderFolderColor> color;
    // The colour is what follows the 32 characters of the prefix. Another action, or a rest that
    // names no colour, leaves it absent and is refused below.
    if (std::string_view(actionIdentifier).starts_with(kFolderColorActionPrefix)) {
        color = FinderFolderColor::fromRawValue(std::string_view(actionIdentifier).substr(kFolderColorActionPrefix.size()));
    }
    // The size is tested before front() is called, so an empty list is refused without being read.
    // Several folders at once are refused too, as the request holds one identifier.
    if (!color || identifiers.size() != 1 || !isTaggableFolder(identifiers.front())) {
        completion(refusalError());
        return fp::Progress::make();
    }
    return startCall(1, [this, identifier = identifiers.front(), color = *color, completion = std::move(completion)](
                            std::stop_token stop, const ProgressPointer& progress) {
        auto bridge = env_->bridgeDirectory();
        if (!bridge) return completion(completionError(bridge.error()));
        auto reply = env_->exchange(catalog_request::SetFolderColor{identifier, color}, *bridge, std::nullopt,
                                    extension_deadline::folderColor, stop);
        if (!reply) return completion(completionError(reply.error()));
        // The colour is stored; telling the host is a courtesy whose failure changes nothing.
        if (auto domainManager = manager()) {
            // Signalled one after the other, the working set and then the parent, so a silent host
            // can delay completion by two waits, 60 seconds in all.
            signalAndWait(*domainManager, std::string(kWorkingSetContainerItemIdentifier));
            // Here an empty reply still counts as success, unlike in performCatalogMutation; it
            // only means that the parent is unknown and is not signalled. A parent that is the
            // working set itself was signalled just above.
            if (!reply->records.empty() && reply->records.front().parent != kWorkingSetContainerItemIdentifier) {
                signalAndWait(*domainManager, reply->records.front().parent);
            }
        }
        progress->setCompletedUnitCount(1);
        completion(std::nullopt);
    });
}

}  // namespace quillmere
