#pragma once
// Asset collections (albums, smart albums, shared albums) and collection lists (folders of albums).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/date.hpp"
#include "platform/photos/photo_types.hpp"

namespace platform::photos {

// Bit set of allowed CollectionEditOperation values: bit (1 << operation).
using CollectionEdits = std::uint32_t;
constexpr CollectionEdits editBit(CollectionEditOperation op) { return 1u << static_cast<int>(op); }

struct AssetCollection {
    // Declared so that a braced list of identifiers never converts to an album in overloaded calls.
    AssetCollection() = default;

    std::string localIdentifier;  // "<UPPER-CASE UUID>/L0/040"
    std::optional<std::string> localizedTitle;
    AssetCollectionType assetCollectionType = AssetCollectionType::album;
    AssetCollectionSubtype assetCollectionSubtype = AssetCollectionSubtype::albumRegular;
    std::optional<Date> modificationDate;  // absent for smart albums
    std::optional<std::string> parentLocalIdentifier;  // the folder that holds it, absent at the top
    std::optional<std::size_t> estimatedAssetCount;  // members at load time; absent for smart albums
    CollectionEdits allowedEdits = 0;

    // Regular albums allow add content, remove content, rename and delete; shared and smart albums none.
    bool canPerform(CollectionEditOperation operation) const { return (allowedEdits & editBit(operation)) != 0; }
    bool operator==(const AssetCollection&) const = default;
};

struct CollectionList {
    std::string localIdentifier;  // "<UPPER-CASE UUID>/L0/020"
    std::optional<std::string> localizedTitle;
    CollectionListType collectionListType = CollectionListType::folder;
    std::optional<Date> modificationDate;
    std::optional<std::string> parentLocalIdentifier;
    CollectionEdits allowedEdits = 0;

    // Folders allow add content, rename and delete.
    bool canPerform(CollectionEditOperation operation) const { return (allowedEdits & editBit(operation)) != 0; }
    bool operator==(const CollectionList&) const = default;
};

// A member of a folder or of the top level: an album or a folder.
using Collection = std::variant<AssetCollection, CollectionList>;

inline const std::string& localIdentifierOf(const Collection& c) {
    return std::visit([](const auto& v) -> const std::string& { return v.localIdentifier; }, c);
}
inline const std::optional<std::string>& localizedTitleOf(const Collection& c) {
    return std::visit([](const auto& v) -> const std::optional<std::string>& { return v.localizedTitle; }, c);
}

}  // namespace platform::photos
