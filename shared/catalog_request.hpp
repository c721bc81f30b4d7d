#pragma once
// The one question or change that travels from a sender to the catalog server, and its JSON form: an
// object with exactly one key, the case name, holding the case's labelled values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/base64.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"
#include "shared/catalog_work_class.hpp"
#include "shared/finder_folder_color.hpp"

namespace quillmere {

// The ten cases. Folder and item values are identifier texts (PhotoFolder::itemIdentifier and the
// asset identifiers).
namespace catalog_request {

// A page of a folder's listing; `anchor` is absent on the first page and carries the first page's
// anchor on later ones.
struct Page {
    std::string folder;
    std::int64_t offset = 0;
    std::optional<std::string> anchor;
    bool operator==(const Page&) const = default;
};

// The changes since a sync anchor.
struct Changes {
    std::string folder;
    std::string anchor;
    bool operator==(const Changes&) const = default;
};

struct Item {
    std::string identifier;
    bool operator==(const Item&) const = default;
};

struct SetFolderColor {
    std::string identifier;
    FinderFolderColor color = FinderFolderColor::clear;
    bool operator==(const SetFolderColor&) const = default;
};

// `data` absent for no tags; `metadataVersion` as the sender last saw it.
struct SetFolderTags {
    std::string identifier;
    std::optional<platform::Bytes> data;
    std::optional<platform::Bytes> metadataVersion;
    bool operator==(const SetFolderTags&) const = default;
};

// A repeated request with the same `requestID` creates nothing new.
struct CreateFolder {
    std::string requestID;
    std::string parent;
    std::string name;
    bool operator==(const CreateFolder&) const = default;
};

struct RenameFolder {
    std::string identifier;
    std::string name;
    std::optional<platform::Bytes> tags;
    bool operator==(const RenameFolder&) const = default;
};

struct MoveAsset {
    std::string identifier;
    std::string parent;
    std::string filename;
    platform::Bytes metadataVersion;
    bool operator==(const MoveAsset&) const = default;
};

struct Original {
    std::string identifier;
    std::optional<platform::Bytes> contentVersion;
    bool operator==(const Original&) const = default;
};

struct Thumbnail {
    std::string identifier;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const Thumbnail&) const = default;
};

}  // namespace catalog_request

using CatalogRequest =
    std::variant<catalog_request::Page, catalog_request::Changes, catalog_request::Item,
                 catalog_request::SetFolderColor, catalog_request::SetFolderTags, catalog_request::CreateFolder,
                 catalog_request::RenameFolder, catalog_request::MoveAsset, catalog_request::Original,
                 catalog_request::Thumbnail>;

// The case name ("page", "setFolderTags", ...): the request's JSON key.
std::string_view caseName(const CatalogRequest& request);

CatalogWorkClass workClass(const CatalogRequest& request);

platform::Json toJson(const CatalogRequest& request);
// Fails with a type mismatch "Invalid number of keys found, expected one." unless exactly one case
// name is a key; with the decoding error of the field otherwise.
platform::Result<CatalogRequest> catalogRequestFromJson(const platform::Json& json);
std::string encodeCatalogRequest(const CatalogRequest& request);
platform::Result<CatalogRequest> decodeCatalogRequest(std::string_view text);

}  // namespace quillmere
