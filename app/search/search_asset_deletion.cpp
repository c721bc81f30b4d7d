/*
 * Checks a deletion request and passes its asset identifiers to deleteAssets in one call. The
 * setting, the access and the identifiers are tested in that order, and the first failure returns
 * before anything is deleted. Missing services count as refusals: no settings means deletion is
 * off, no authorization means access is not determined.
 */
#include "app/search/search_asset_deletion.hpp"

#include "app/library/photo_asset_list.hpp"
#include "platform/core/error.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

platform::Status deleteSearchAssets(const std::vector<std::string>& itemIdentifiers,
                                    const SearchAssetDeletionServices& services) {
    const bool allowed = services.settings && services.settings->boolean("quillmere.allowDeleteAssets", false);
    if (!allowed) return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
    const auto status = services.authorization ? services.authorization()
                                               : platform::photos::AuthorizationStatus::notDetermined;
    if (!platform::photos::accessGranted(status)) {
        return photosAccessDeniedError();
    }
    std::vector<std::string> assets;
    for (const auto& identifier : itemIdentifiers) {
        // Unparsable identifiers are dropped here, so one bad entry does not stop the others.
        if (auto parsed = parseAssetIdentifier(identifier)) assets.push_back(parsed->localIdentifier);
    }
    // Reporting success here would let the window drop rows of items that still exist.
    if (assets.empty()) return platform::noSuchItemError(itemIdentifiers.empty() ? "" : itemIdentifiers.front());
    if (!services.deleteAssets) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
    return services.deleteAssets(assets);
}

}  // namespace quillmere
