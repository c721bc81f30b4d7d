#pragma once
// The File Provider item of one folder or file of the location, built from the catalog server's record
// of it and never changed afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fileprovider/manager/types.hpp"
#include "shared/catalog_record.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

// The user-info key that marks a folder for the folder-colour actions.
inline constexpr std::string_view kColorableUserInfoKey = "quillmereColorable";

class ProviderItem final : public platform::fileprovider::Item {
public:
    explicit ProviderItem(const CatalogRecord& record);
    // The same, taking the record's texts over.
    explicit ProviderItem(CatalogRecord&& record);

    // The item of a listed folder that the extension answers itself (the root of the location).
    static std::shared_ptr<const ProviderItem> folderItem(const FolderEntry& entry);
    // {"quillmereColorable": true} for every folder but the root; absent otherwise.
    static std::optional<platform::Json> colorableUserInfo(std::string_view contentType, std::string_view identifier);

    platform::fileprovider::ItemIdentifier itemIdentifier() const override { return identifier_; }
    platform::fileprovider::ItemIdentifier parentItemIdentifier() const override { return parent_; }
    std::string filename() const override { return filename_; }
    std::string contentType() const override { return contentType_; }
    std::optional<platform::Date> creationDate() const override { return created_; }
    std::optional<platform::Date> contentModificationDate() const override { return modified_; }
    std::optional<std::int64_t> documentSize() const override { return documentSize_; }
    std::optional<platform::Bytes> tagData() const override { return tagData_; }
    platform::fileprovider::ItemVersion itemVersion() const override { return version_; }
    platform::fileprovider::ItemCapabilities capabilities() const override { return capabilities_; }
    platform::fileprovider::FileSystemFlags fileSystemFlags() const override;
    std::optional<platform::Json> userInfo() const override;

private:
    std::string identifier_;
    std::string parent_;
    std::string filename_;
    std::string contentType_;
    std::optional<platform::Date> created_;
    std::optional<platform::Date> modified_;
    std::optional<std::int64_t> documentSize_;
    std::optional<platform::Bytes> tagData_;
    platform::fileprovider::ItemVersion version_;
    platform::fileprovider::ItemCapabilities capabilities_;
};

// What Finder may do with an item of this content type and these edit rights.
platform::fileprovider::ItemCapabilities providerCapabilities(std::string_view contentType,
                                                              std::optional<CollectionEdits> edits);

}  // namespace quillmere
