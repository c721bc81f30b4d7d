/*
 * Turns a folder into a hashed file name and writes its tag data there. save makes its checks
 * first, then creates the directory, opens it and writes relative to that descriptor, so a refused
 * call leaves the disk untouched.
 */
#include "shared/folder_tag_store.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/core/files.hpp"
#include "platform/core/sha256.hpp"

namespace quillmere {

// The hash gives a name of 69 characters whatever the length of the identifier, with no "/" in it.
std::string FolderTagStore::fileName(const PhotoFolder& folder) {
    return platform::hexLower(platform::sha256(folder.itemIdentifier())) + ".tags";
}

std::filesystem::path FolderTagStore::fileURL(const PhotoFolder& folder) const { return directory / fileName(folder); }

platform::Status FolderTagStore::save(const platform::Bytes& data, const PhotoFolder& folder) const {
    // Both kinds get a name from fileName, yet nothing is stored for them.
    if (folder.kind() == PhotoFolder::Kind::root || folder.kind() == PhotoFolder::Kind::workingSet) {
        return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
    }
    if (data.size() > kMaxFolderTagDataBytes) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
    if (auto created = platform::createDirectories(directory, 0700); !created) return created;
    // Through a descriptor of the directory itself, so that a link planted in its place is not followed.
    platform::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return platform::fileWriteError(errno);
    const std::string_view contents(reinterpret_cast<const char*>(data.data()), data.size());
    return platform::atomicWriteAt(dir.get(), fileName(folder), contents, 0600);
}

}  // namespace quillmere
