#pragma once
// Working copies of search results handed to another application: each chosen asset's original is
// copied into a run folder of its own under the private temporary folder "Quillmere-Editor-Copies"
// and the application is started with the copies; the originals in the library are never handed out.
// A run that fails before the hand-off, or whose hand-off fails, removes its run folder; copies handed
// off belong to the other program and are never removed.
//
// These calls block (they stream originals and wait for the launch): run them off the main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

enum class SearchExternalOpenError { handoffFailed, applicationUnavailable, sourceUnavailable, incompleteCopy };

inline constexpr std::string_view kSearchExternalOpenErrorDomain = "cz.kelvo.quillmere.SearchExternalOpenError";
inline constexpr std::string_view kEditorCopiesFolderName = "Quillmere-Editor-Copies";

// The error with its Czech text; `message` is appended to the hand-off failure's text.
platform::Error makeError(SearchExternalOpenError error, std::string_view message = {});
std::optional<SearchExternalOpenError> searchExternalOpenError(const platform::Error& error);

// The asset local identifiers of item identifiers, each once, in order of first appearance; fails
// with sourceUnavailable at the first identifier that names no asset.
platform::Result<std::vector<std::string>> parseItemIdentifiers(const std::vector<std::string>& identifiers);

// Writes one working copy into `folder` and gives its path (named like the asset's file in the
// location). Fails with sourceUnavailable when the asset or its original is missing.
platform::Result<std::filesystem::path> prepareExternalOpen(const std::string& assetLocalIdentifier,
                                                            const std::filesystem::path& folder, std::stop_token stop,
                                                            platform::photos::Library& library);

using HandOff = std::function<platform::Status(const std::vector<std::filesystem::path>& copies)>;
using PrepareCopy = std::function<platform::Result<std::filesystem::path>(const std::string& assetLocalIdentifier,
                                                                          const std::filesystem::path& folder)>;

// Creates a run folder (a new UUID, 0700) in `base`, one item folder (0700) and copy per asset, checks
// every copy (a regular file of at least one byte inside its item folder, else incompleteCopy), and
// hands the copies off. Any failure removes the run folder.
platform::Status makeWorkingCopies(const std::vector<std::string>& assetLocalIdentifiers,
                                   const std::filesystem::path& base, const PrepareCopy& prepare,
                                   const HandOff& handOff, std::stop_token stop = {});

// Starts the application (a desktop entry or an executable) with the files; applicationUnavailable
// when it is no usable application, handoffFailed with the launcher's text when starting fails.
platform::Status openWithApplication(const std::vector<std::filesystem::path>& files,
                                     const std::filesystem::path& application);

struct WorkingCopyServices {
    platform::photos::Library* library = nullptr;  // the shared library when null
    std::function<platform::photos::AuthorizationStatus()> authorization;  // the library's when empty
    // The folder the run folders go into; the private "Quillmere-Editor-Copies" when empty.
    std::function<platform::Result<std::filesystem::path>()> baseFolder;
    // The hand-off; openWithApplication when empty.
    std::function<platform::Status(const std::vector<std::filesystem::path>&, const std::filesystem::path&)> open;
};

// The whole operation for the search window: nothing for an empty list; the Photos access error
// without read-write or limited access; applicationUnavailable before anything is written when the
// application cannot be used; then the copies and the hand-off.
platform::Status openCopiesInEditor(const std::vector<std::string>& itemIdentifiers,
                                    const std::filesystem::path& application, std::stop_token stop = {},
                                    const WorkingCopyServices& services = {});

}  // namespace quillmere
