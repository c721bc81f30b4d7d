#pragma once
// The deletion behind the search window's "Smazat": the assets named by result identifiers go to
// "recently deleted" in one change of the library, after the library's own confirmation. Blocks the
// calling thread (the library asks the user meanwhile), so it runs on a worker.
#include <functional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/desktop/settings_store.hpp"
#include "platform/photos/photo_types.hpp"

namespace quillmere {

struct SearchAssetDeletionServices {
    platform::SettingsStore* settings = nullptr;
    std::function<platform::photos::AuthorizationStatus()> authorization;
    // performDelete with the asset local identifiers and no albums or folders.
    std::function<platform::Status(const std::vector<std::string>& assetLocalIdentifiers)> deleteAssets;
};

// Fails with the no-write-permission error while "quillmere.allowDeleteAssets" is off (read at the
// call), with the Photos access error without read-write access, with the no-such-item error of the
// first identifier when none of them names an asset, and with the library's error when the change
// fails (the user-cancelled error when the user said no). Identifiers that name no asset are passed
// over when others do.
platform::Status deleteSearchAssets(const std::vector<std::string>& itemIdentifiers,
                                    const SearchAssetDeletionServices& services);

}  // namespace quillmere
