/*
 * Looks up an album or album folder by its local identifier and returns the modification date the
 * library holds for it.
 */
#include "app/library/collection_modification_date.hpp"

#include "platform/core/system_version.hpp"

namespace quillmere {

std::optional<platform::Date> collectionModificationDate(const PhotoFolder& folder,
                                                         platform::photos::Library& library) {
    if (platform::systemMajorVersion() < 26) return std::nullopt;
    switch (folder.kind()) {
        // This case and the next dereference localIdentifier(), so folders of these two kinds must
        // carry one.
        case PhotoFolder::Kind::album: {
            const auto album = library.fetchAssetCollections({*folder.localIdentifier()}).first();
            return album ? album->modificationDate : std::nullopt;
        }
        case PhotoFolder::Kind::albumFolder: {
            const auto list = library.fetchCollectionLists({*folder.localIdentifier()}).first();
            return list ? list->modificationDate : std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace quillmere
