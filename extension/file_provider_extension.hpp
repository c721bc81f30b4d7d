#pragma once
// The File Provider extension of the domain "cz.kelvo.quillmere": it answers every call of the host by
// sending one catalog request over the bridge to the catalog server in the running application (one
// per item for thumbnails) and turning the reply into items, pages, sync anchors, files and errors. It
// keeps no catalog, no cache and no files of its own.
//
// Every call that takes a completion returns a progress at once and finishes in a task of its own;
// cancelling the progress ends the call with the Cocoa error userCancelled. Calls that are refused,
// and the root item, complete before they return, with a plain progress.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/extension_environment.hpp"
#include "platform/core/logger.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/fileprovider/manager/types.hpp"
#include "shared/catalog_request.hpp"

namespace quillmere {

inline constexpr std::string_view kFolderColorActionPrefix = "cz.kelvo.quillmere.folder-color.";
inline constexpr std::string_view kRootDisplayName = "Quillmere Web";

class FileProviderExtension final : public platform::fileprovider::Extension,
                                    public std::enable_shared_from_this<FileProviderExtension> {
public:
    using Item = platform::fileprovider::Item;
    using ItemIdentifier = platform::fileprovider::ItemIdentifier;
    using ItemVersion = platform::fileprovider::ItemVersion;
    using ItemFields = platform::fileprovider::ItemFields;
    using ProgressPointer = platform::fileprovider::ProgressPointer;

    // The only way to make one: its tasks keep it alive while they run.
    static std::shared_ptr<FileProviderExtension> make(platform::fileprovider::Domain domain,
                                                       ExtensionEnvironment environment = {});
    FileProviderExtension(platform::fileprovider::Domain domain, ExtensionEnvironment environment);

    const platform::fileprovider::Domain& domain() const { return domain_; }

    // Nothing to tear down; running calls still complete.
    void invalidate() override {}

    ProgressPointer item(const ItemIdentifier& identifier, ItemCompletion completion) override;
    ProgressPointer fetchContents(const ItemIdentifier& identifier, std::optional<ItemVersion> requestedVersion,
                                  FetchContentsCompletion completion) override;
    ProgressPointer createItem(const Item& itemTemplate, ItemFields fields, std::optional<std::filesystem::path> contents,
                               platform::fileprovider::CreateItemOptions options, MutationCompletion completion) override;
    ProgressPointer modifyItem(const Item& item, const ItemVersion& baseVersion, ItemFields changedFields,
                               std::optional<std::filesystem::path> contents,
                               platform::fileprovider::ModifyItemOptions options, MutationCompletion completion) override;
    ProgressPointer deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion,
                               platform::fileprovider::DeleteItemOptions options, ErrorCompletion completion) override;
    platform::Result<std::shared_ptr<platform::fileprovider::Enumerator>> enumerator(
        const ItemIdentifier& containerIdentifier) override;
    ProgressPointer fetchThumbnails(std::vector<ItemIdentifier> identifiers,
                                    platform::fileprovider::ThumbnailSize requestedSize,
                                    PerThumbnailHandler perThumbnail, ErrorCompletion completion) override;
    ProgressPointer performAction(const std::string& actionIdentifier, std::vector<ItemIdentifier> identifiers,
                                  ErrorCompletion completion) override;

    // The pixel side asked of the server for a requested thumbnail side: 256 when it is not finite,
    // else its ceiling within 1 to 1024.
    static std::int64_t thumbnailPixelSide(double requested);
    // The one request that expresses a modification, or absent when it is refused.
    std::optional<CatalogRequest> modificationRequest(const Item& item, const ItemVersion& baseVersion,
                                                      ItemFields changedFields, bool hasContents,
                                                      platform::fileprovider::ModifyItemOptions options) const;

private:
    // Starts one task for a call and ties the progress's cancellation to it.
    ProgressPointer startCall(std::int64_t totalUnitCount,
                              std::function<void(std::stop_token, const ProgressPointer&)> body);
    ProgressPointer performCatalogMutation(CatalogRequest request, ItemIdentifier identifier,
                                           MutationCompletion completion);
    std::shared_ptr<ExtensionDomainManager> manager() const;
    void signalAndWait(ExtensionDomainManager& manager, const ItemIdentifier& container) const;

    const platform::fileprovider::Domain domain_;
    const std::shared_ptr<const ExtensionEnvironment> env_;
    const platform::Logger logger_{"cz.kelvo.quillmere", "provider"};
};

// The error a completion receives: the cancellation error becomes a plain userCancelled, every other
// error passes unchanged.
platform::Error completionError(const platform::Error& error);

}  // namespace quillmere
