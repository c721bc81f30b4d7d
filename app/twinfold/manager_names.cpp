/*
 * Decides which names an item may carry and moves files without replacing anything. Name checks
 * and comparison keys work on text alone, while uniqueDestination probes the disk with the
 * candidates numberedName builds. A free name can be taken again right after the probe, so the
 * actual move still needs renameExclusive, where the kernel refuses an existing name.
 */
#include "app/twinfold/manager_names.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "app/library/asset_file_name.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"

namespace quillmere {

bool isValidItemName(std::string_view name) {
    // A leading dot is refused; listLocal would skip such an entry. The limit counts bytes: 255
    // times "a" passes, 128 times "é" is 256 bytes and fails.
    if (name.empty() || name.front() == '.' || name.size() >= 256) return false;
    if (name.find('/') != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
    if (!platform::isValidUtf8(name)) return false;
    for (char32_t c : platform::decodeUtf8(name)) {
        if (platform::isControlCharacter(c)) return false;
    }
    return true;
}

platform::Error invalidItemNameError() {
    return platform::makeError(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteInvalidFileName,
                               platform::localized("Zadej platný název."));
}

std::string nameComparisonKey(std::string_view name) {
    // Folding can leave text that is no longer composed, hence the second NFC pass.
    return platform::toNfc(platform::foldText(platform::toNfc(name), platform::FoldOptions{true, false, false}));
}

bool isExactNameMatch(std::string_view a, std::string_view b) { return a == b; }

std::string numberedName(std::string_view name, int n) {
    // "photo.jpg" stays as it is for 1 and becomes "photo (3).jpg" for 3.
    if (n <= 1) return std::string(name);
    const std::string ext = pathExtension(name);
    std::string out = deletingPathExtension(name) + " (" + std::to_string(n) + ")";
    if (!ext.empty()) out += "." + ext;
    return out;
}

platform::Error noFreeNameError(std::string_view name) {
    return platform::makeError(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteFileExists,
                               localizedFormat("Pro „%@“ se v cílové složce nenašel volný název.", {std::string(name)}));
}

platform::Result<std::filesystem::path> uniqueDestination(const std::filesystem::path& folder, std::string_view name) {
    for (int n = 1; n <= kMaxFreeNameAttempts; ++n) {
        std::filesystem::path candidate = folder / numberedName(name, n);
        struct stat st;
        // Only ENOENT means free. Any other failure, such as a denied lookup, counts as taken and
        // the next number is tried.
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
    }
    return noFreeNameError(name);
}

int renameExclusive(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) return EINVAL;
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Kept before lstat can overwrite errno.
    const int err = errno;
    struct stat st;
    // Directories cannot be hard-linked, so they get the original error back.
    if ((err == EINVAL || err == ENOSYS || err == ENOTSUP) && ::lstat(source.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // A file system without the flag: a hard link refuses an existing name just the same.
        if (::link(source.c_str(), destination.c_str()) != 0) return errno;
        if (::unlink(source.c_str()) != 0) {
            // Saved because the rollback may change errno. The rollback removes the new link, so
            // that a failed move does not leave the file under two names.
            const int unlinkErr = errno;
            ::unlink(destination.c_str());
            return unlinkErr;
        }
        return 0;
    }
    return err;
}

}  // namespace quillmere
