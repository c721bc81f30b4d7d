/*
 * Prepares copies of library originals on disk and starts another application with them.
 * openCopiesInEditor is the entry point: it checks access, application and identifiers, then binds
 * prepareExternalOpen and the hand-off into callbacks for makeWorkingCopies. That function alone
 * manages the run folder and decides whether it is discarded or left to the application. Failures
 * travel back as platform::Error values, and the first one ends the operation.
 */
#include "app/search/working_copies.hpp"

#include <sys/stat.h>

#include <set>

#include "app/library/asset_file_name.hpp"
#include "app/library/photo_asset_list.hpp"
#include "app/library/resource_transfer.hpp"
#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/uuid.hpp"
#include "platform/desktop/desktop_applications.hpp"
#include "platform/desktop/private_temporary.hpp"
#include "platform/desktop/security_scope.hpp"
#include "platform/desktop/workspace.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

namespace fs = std::filesystem;
namespace photos = platform::photos;

// The enumerator's position becomes the error code, from handoffFailed as 0 to incompleteCopy as
// 3, so reordering the enum changes the codes. Only handoffFailed uses the message; the other
// cases ignore it.
platform::Error makeError(SearchExternalOpenError error, std::string_view message) {
    std::string text;
    switch (error) {
        case SearchExternalOpenError::handoffFailed:
            text = platform::localized("Vybrané aplikaci se nepodařilo předat soubor. %@");
            // Only the first "%@" is filled, and a translation without one silently loses the
            // message.
            if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, message);
            break;
        case SearchExternalOpenError::applicationUnavailable:
            text = platform::localized("Vybraná aplikace není dostupná. Vyber ji znovu.");
            break;
        case SearchExternalOpenError::sourceUnavailable:
            text = platform::localized("Originál nebyl v knihovně Fotky nalezen nebo není dostupný.");
            break;
        case SearchExternalOpenError::incompleteCopy:
            text = platform::localized("Nepodařilo se připravit úplnou kopii souboru.");
            break;
    }
    return platform::Error{std::string(kSearchExternalOpenErrorDomain), static_cast<long>(error), std::move(text), {}};
}

std::optional<SearchExternalOpenError> searchExternalOpenError(const platform::Error& error) {
    // The domain is compared as well because other domains can use the same small numbers. The
    // upper bound of 3 matches the four enumerators and has to grow with them, or a new error
    // would come back as nullopt.
    if (error.domain != kSearchExternalOpenErrorDomain || error.code < 0 || error.code > 3) return std::nullopt;
    return static_cast<SearchExternalOpenError>(error.code);
}

platform::Result<std::vector<std::string>> parseItemIdentifiers(const std::vector<std::string>& identifiers) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& id : identifiers) {
        auto parsed = parseAssetIdentifier(id);
        if (!parsed) return makeError(SearchExternalOpenError::sourceUnavailable);
        // Duplicates are judged by the parsed local identifier, not the input text, so two
        // spellings of one asset give one copy. The set only remembers what was seen; the vector
        // keeps the order, so assets B, A, B give B, A.
        if (seen.insert(parsed->localIdentifier).second) out.push_back(parsed->localIdentifier);
    }
    return out;
}

platform::Result<fs::path> prepareExternalOpen(const std::string& assetLocalIdentifier, const fs::path& folder,
                                               std::stop_token stop, photos::Library& library) {
    auto asset = library.fetchAssets(std::vector<std::string>{assetLocalIdentifier}).first();
    if (!asset) return makeError(SearchExternalOpenError::sourceUnavailable);
    auto primary = primaryResource(*asset, library);
    if (!primary) return makeError(SearchExternalOpenError::sourceUnavailable);
    const photos::AssetResource& r = primary->resource;
    const fs::path destination = folder / assetFileName(resourceOwnName(r), resourceContentType(r), assetLocalIdentifier);
    // An error from the write is passed on as it is, without being turned into one of this
    // domain's errors. The stop token goes along so that the transfer itself can react to
    // cancellation, not just the loop between assets.
    if (auto s = writeResource(destination, r, stop, library); !s) return s.error();
    return destination;
}

platform::Status makeWorkingCopies(const std::vector<std::string>& assetIds, const fs::path& base,
                                   const PrepareCopy& prepare, const HandOff& handOff, std::stop_token stop) {
    // Returning before the run begins means an empty list creates no folder and never calls
    // handOff.
    if (assetIds.empty()) return platform::okStatus();
    auto begun = platform::TemporaryRun::begin(base);
    if (!begun) return begun.error();
    platform::TemporaryRun& pending = *begun;
    const fs::path run = pending.path();
    // Every failure from here on removes the run folder with the copies made so far.
    auto failed = [&](platform::Error e) -> platform::Status {
        pending.discard();
        return e;
    };
    std::vector<fs::path> copies;
    for (const auto& id : assetIds) {
        if (stop.stop_requested()) return failed(platform::cancellationError());
        // A folder per asset keeps equal file names apart: two originals both called IMG_0001.JPG
        // would otherwise meet at the same path.
        const fs::path item = run / platform::newUuidString();
        // mkdir also fails when the path already exists, so each item folder is known to be new
        // and empty when prepare receives it.
        if (::mkdir(item.c_str(), 0700) != 0) return failed(platform::fileWriteError(errno));
        auto copy = prepare(id, item);
        if (!copy) return failed(copy.error());
        struct stat st;
        // The paths are compared as normalized text, so with item folder run/U, run/U/a.jpg passes
        // while run/U/sub/a.jpg and run/U/../a.jpg fail. lstat does not follow links, so a
        // symbolic link is refused even if it leads to a regular file. The order matters: st is
        // read only after lstat has filled it.
        if (copy->parent_path().lexically_normal() != item.lexically_normal() || ::lstat(copy->c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || st.st_size < 1) {
            return failed(makeError(SearchExternalOpenError::incompleteCopy));
        }
        copies.push_back(*copy);
    }
    // Catches a stop that came during the last copy, which the check at the top of the loop would
    // miss. From here on this function no longer looks at the token.
    if (stop.stop_requested()) return failed(platform::cancellationError());
    // A hand-off that failed left nothing with the application, so its copies go too.
    if (auto s = handOff(copies); !s) return failed(s.error());
    // The copies are the other program's now: nothing removes them any more.
    pending.handedOff();
    return platform::okStatus();
}

// The application is looked up again here although openCopiesInEditor has already checked it, so
// one that disappeared during copying yields applicationUnavailable.
platform::Status openWithApplication(const std::vector<fs::path>& files, const fs::path& application) {
    auto app = platform::applicationAtPath(application);
    if (!app) return makeError(SearchExternalOpenError::applicationUnavailable);
    if (auto s = platform::Workspace::current().open(files, *app); !s) {
        // Only the launcher's text survives; its own domain and code are replaced by
        // handoffFailed.
        return makeError(SearchExternalOpenError::handoffFailed, s.error().message);
    }
    return platform::okStatus();
}

platform::Status openCopiesInEditor(const std::vector<std::string>& itemIdentifiers, const fs::path& application,
                                    std::stop_token stop, const WorkingCopyServices& services) {
    if (itemIdentifiers.empty()) return platform::okStatus();
    const auto status = services.authorization ? services.authorization()
                                               : photos::Library::authorizationStatus(photos::AccessLevel::readWrite);
    if (!photos::accessGranted(status)) {
        return photosAccessDeniedError();
    }
    // Held until this function returns, so it spans the application check, the copying and the
    // hand-off.
    platform::ScopedSecurityAccess access(application);
    // The whole check, before any copy is written: a program that cannot be started fails here.
    if (!platform::applicationAtPath(application)) return makeError(SearchExternalOpenError::applicationUnavailable);
    // Parsing comes before the base folder is requested, so one bad identifier fails the whole
    // request with nothing written. Since the input is not empty, a successful parse leaves at
    // least one asset.
    auto assetIds = parseItemIdentifiers(itemIdentifiers);
    if (!assetIds) return assetIds.error();
    auto base = services.baseFolder ? services.baseFolder() : platform::privateTemporaryFolder(kEditorCopiesFolderName);
    if (!base) return base.error();
    photos::Library& library = services.library ? *services.library : photos::Library::shared();
    // Both lambdas capture locals by reference, which works because makeWorkingCopies calls them
    // before it returns and does not store them.
    auto prepare = [&](const std::string& id, const fs::path& folder) {
        return prepareExternalOpen(id, folder, stop, library);
    };
    auto handOff = [&](const std::vector<fs::path>& copies) {
        return services.open ? services.open(copies, application) : openWithApplication(copies, application);
    };
    return makeWorkingCopies(*assetIds, *base, prepare, handOff, stop);
}

}  // namespace quillmere
