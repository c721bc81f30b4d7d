#pragma once
// One part of a folder's listing: folders, the assets of a folder, or the assets of the places folder.
#include <variant>
#include <vector>

#include "app/library/photo_asset_list.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "platform/photos/asset.hpp"
#include "platform/photos/fetch_result.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

struct Section {
    struct Folders {
        std::vector<FolderEntry> entries;
    };
    struct Files {
        PhotoFolder folder;
        PhotoAssetList assets;
    };
    struct LocatedFiles {
        platform::photos::FetchResult<platform::photos::Asset> assets;
    };
    std::variant<Folders, Files, LocatedFiles> content;

    // The number of records the section yields.
    std::size_t count() const;
};

}  // namespace quillmere
