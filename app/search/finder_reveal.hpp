#pragma once
// Reveal of search results in Finder: every item identifier is turned into the path under which the
// location's mount shows the item, and the file manager is asked once to show them all selected. An
// item the location does not know yet gets its folder signalled and requested, a short pause, and one
// more try; an asset found in a smart folder or album is also tried in the whole-library folder.
//
// revealMany blocks while it waits for the File Provider host: run it off the main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

inline constexpr std::string_view kFileProviderDomainIdentifier = "cz.kelvo.quillmere";
inline constexpr std::chrono::milliseconds kRevealMaterializePause{450};

// What the reveal asks of the domain's File Provider manager.
class RevealLocation {
public:
    virtual ~RevealLocation() = default;
    virtual platform::Result<std::filesystem::path> userVisibleURL(const std::string& itemIdentifier) = 0;
    // Both ignore failures.
    virtual void signalEnumerator(const std::string& containerIdentifier) = 0;
    virtual void requestDownload(const std::string& itemIdentifier) = 0;
};

struct RevealEnvironment {
    std::function<platform::Result<std::vector<platform::fileprovider::Domain>>()> domains;
    // Null when the domain has no manager.
    std::function<std::shared_ptr<RevealLocation>(const platform::fileprovider::Domain&)> location;
    // The identifier under which the catalog server hands out an asset in a folder.
    std::function<std::string(const std::string& assetLocalIdentifier, const PhotoFolder& folder)> itemIdentifier;
    std::shared_ptr<platform::Clock> clock;
    // Shows the paths selected in the file manager.
    std::function<platform::Status(const std::vector<std::filesystem::path>&)> showItems;

    // The File Provider manager, the shared catalog server, the system clock and the workspace.
    static RevealEnvironment system();
};

// The identifier itself and, for an asset outside the whole-library folder, the same asset there.
std::vector<std::string> revealIdentifiers(std::string_view identifier);

// An error that says that an item or file does not exist.
bool isItemNotFoundError(const platform::Error& error);

// Fails with SearchFinderRevealError notConnected (no usable domain) or selectionFailed (an item was
// found under none of its identifiers), the cancellation error, or a manager error unchanged.
platform::Status revealMany(const std::vector<std::string>& itemIdentifiers, std::stop_token stop = {},
                            const RevealEnvironment& environment = RevealEnvironment::system());

}  // namespace quillmere
