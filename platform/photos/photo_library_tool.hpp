#pragma once
// The `photo-library` command: import files into the library, list it, make albums and folders, mark
// favourites, manage "recently deleted" and create the demo library. tool/main.cpp only calls this.
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace platform::photos {

inline constexpr int kToolSuccess = 0;
inline constexpr int kToolFailure = 1;
inline constexpr int kToolUsage = 2;

struct ToolContext {
    std::ostream& out;
    std::ostream& err;
    // Progress of long imports is rewritten in place on a terminal and printed as lines otherwise.
    bool errIsTerminal = false;
    // Set (for example by SIGINT) to stop an import between two transactions.
    const std::atomic<bool>* interrupted = nullptr;
};

// Runs one command; `arguments` excludes the program name. Works on the library of
// $QUILLMERE_PHOTO_LIBRARY, else "Photo Library" in the pictures folder. Returns kToolSuccess,
// kToolFailure or kToolUsage.
int runPhotoLibraryTool(const std::vector<std::string>& arguments, const ToolContext& context);

// Files per import transaction: each batch is committed whole or not at all.
inline constexpr std::size_t kImportBatchSize = 50;
// The longest video that pairs with a photo of the same name into a live photo, in seconds.
inline constexpr double kLivePhotoMaxVideoDuration = 5.0;

}  // namespace platform::photos
