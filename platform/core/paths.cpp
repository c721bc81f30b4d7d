/*
 * Works out where the program keeps its files, from the XDG variables with fallbacks under the
 * home directory, and prepares the folders that must belong to this user. The base lookups only
 * compute paths and create nothing. The group container, application support and temporary folders
 * are built on top of them and are created on request. For the group container and the temporary
 * folder, creation is followed by checks on an opened descriptor, since a folder that already
 * existed is kept as it was found.
 */
#include "platform/core/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"

namespace platform {

namespace {

// An XDG variable counts only when it holds an absolute path; relative values are ignored.
std::optional<fs::path> absoluteFromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

Error notPrivateContainerError() {
    return makeError(kCocoaErrorDomain, cocoa_error::fileReadNoPermission,
                     localized("Sdílená složka aplikace není soukromou složkou tohoto uživatele."));
}

// Creates the folder 0700 and checks, on the opened folder itself, that it is a real directory of
// this user that nobody else may write to.
Result<fs::path> privateDirectory(const fs::path& path) {
    // Success here says nothing about an existing folder's owner or mode, hence the checks below.
    if (Status s = createDirectories(path, 0700); !s) return s.error();
    auto fd = openDirectoryNoFollow(path);
    // A process out of open files cannot tell: that is its own error.
    if (!fd) return isDescriptorShortage(fd.error()) ? fd.error() : notPrivateContainerError();
    struct stat st;
    // The checks use the descriptor, so they describe the folder that was opened even if the path
    // is renamed meanwhile. Reading by others is accepted: a folder of this user with mode 0755
    // passes, one with 0775 does not.
    if (::fstat(fd->get(), &st) != 0 || !S_ISDIR(st.st_mode) || !isPrivateToUser(st)) {
        return notPrivateContainerError();
    }
    return path;
}

// `text` holds one "%s" for the folder.
std::string namingFolder(std::string_view text, const fs::path& folder) {
    // Translation comes before the replacement, because the lookup key must be the constant text
    // with "%s" still in it.
    std::string message = localized(text);
    if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, folder.string());
    return message;
}

Error temporaryFolderError(std::string_view text, const fs::path& folder) {
    return makeError(kCocoaErrorDomain, cocoa_error::fileWriteNoPermission, namingFolder(text, folder));
}

// Accepts a single path component. A NUL is refused because system calls would end the name there.
bool isSafeName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    // The strings in pw point into this buffer, so it must live until pw_dir has been copied into
    // the returned path.
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. On
    // any failure the answer is "/".
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
        return fs::path(result->pw_dir);
    }
    return fs::path("/");
}

fs::path dataHome() {
    if (auto p = absoluteFromEnvironment("XDG_DATA_HOME")) return *p;
    return homeDirectory() / ".local" / "share";
}

fs::path configHome() {
    if (auto p = absoluteFromEnvironment("XDG_CONFIG_HOME")) return *p;
    return homeDirectory() / ".config";
}

fs::path cacheHome() {
    if (auto p = absoluteFromEnvironment("XDG_CACHE_HOME")) return *p;
    return homeDirectory() / ".cache";
}

std::optional<fs::path> runtimeDirectory() {
    auto p = absoluteFromEnvironment("XDG_RUNTIME_DIR");
    if (!p) return std::nullopt;
    std::error_code ec;
    // The error_code overload does not throw; a missing or unreachable directory simply reads as
    // no runtime directory. There is no fallback.
    if (!fs::is_directory(*p, ec)) return std::nullopt;
    return p;
}

fs::path picturesDirectory() {
    const fs::path home = homeDirectory();
    auto contents = readFile(configHome() / "user-dirs.dirs", 65536);
    if (contents) {
        // Lines of the form XDG_PICTURES_DIR="$HOME/Pictures" or XDG_PICTURES_DIR="/absolute/path".
        std::string_view text = *contents;
        // Overwritten by each usable line, so the last one wins, and a later malformed line leaves
        // the earlier value in place.
        std::optional<fs::path> found;
        while (!text.empty()) {
            const auto eol = text.find('\n');
            std::string_view line = text.substr(0, eol);
            text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            constexpr std::string_view key = "XDG_PICTURES_DIR=";
            if (line.substr(0, key.size()) != key) continue;
            line.remove_prefix(key.size());
            if (line.size() < 2 || line.front() != '"') continue;
            const auto close = line.find('"', 1);
            if (close == std::string_view::npos) continue;
            std::string value;
            for (std::size_t i = 1; i < close; ++i) {
                // A backslash is dropped and the character after it is taken literally.
                if (line[i] == '\\' && i + 1 < close) ++i;
                value += line[i];
            }
            // "$HOME" must be the whole value or be followed by a slash, so "$HOMEPAGE/x" is not
            // expanded; not being absolute either, it is ignored.
            if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
                // Leading slashes have to go, because joining a path with an absolute one discards
                // the left side. "$HOME//Foto" leaves "Foto" and gives home / "Foto".
                std::string rest = value.substr(5);
                while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
                found = rest.empty() ? home : home / rest;
            } else if (!value.empty() && value.front() == '/') {
                found = fs::path(value);
            }
        }
        if (found) return *found;
    }
    return home / "Pictures";
}

// The identifier becomes a folder name. Demanding a letter or digit first rules out "." and "..",
// and the allowed characters leave out "/", so it stays one component.
bool isValidGroupIdentifier(std::string_view groupId) {
    auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (groupId.empty() || !alnum(groupId.front())) return false;
    for (char c : groupId) {
        if (!alnum(c) && c != '.' && c != '-') return false;
    }
    return true;
}

Result<fs::path> appGroupContainer(std::string_view groupId) {
    if (!isValidGroupIdentifier(groupId)) {
        return makeError(kCocoaErrorDomain, cocoa_error::fileReadNoPermission,
                         localized("Identifikátor sdílené složky aplikace není platný."));
    }
    return privateDirectory(dataHome() / "group-containers" / std::string(groupId));
}

Result<fs::path> applicationSupportDirectory(std::string_view name) {
    // Must come before the join: an absolute name would replace dataHome() and ".." would climb
    // out of it.
    if (!isSafeName(name)) return cocoaError(cocoa_error::fileWriteInvalidFileName);
    const fs::path path = dataHome() / std::string(name);
    if (Status s = createDirectories(path, 0700); !s) return s.error();
    return path;
}

Status checkPrivateTemporaryFolder(const fs::path& folder) {
    struct stat st;
    // This lstat only gives a link its own message; the no-follow open below is what refuses it.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return temporaryFolderError("Dočasná složka „%s“ je odkaz na jiné místo; Quillmere ji nepoužije.", folder);
    auto fd = openDirectoryNoFollow(folder);
    if (!fd) {
        // Looks at the path again just to choose the wording; the call fails either way.
        const bool notFolder = ::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        return temporaryFolderError(notFolder ? "Dočasná složka „%s“ není složka." : "Dočasnou složku „%s“ nelze otevřít.",
                                    folder);
    }
    if (::fstat(fd->get(), &st) != 0) return temporaryFolderError("Dočasnou složku „%s“ nelze otevřít.", folder);
    if (!S_ISDIR(st.st_mode)) return temporaryFolderError("Dočasná složka „%s“ není složka.", folder);
    if (st.st_uid != ::geteuid())
        return temporaryFolderError("Dočasnou složku „%s“ vlastní jiný uživatel; Quillmere ji nepoužije.", folder);
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset as well as 0755.
    // Unlike the group container, a folder that is too open is narrowed here, once its owner is
    // known to be this user.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd->get(), 0700) != 0)
        return temporaryFolderError("Dočasnou složku „%s“ nelze uzavřít před ostatními uživateli.", folder);
    return okStatus();
}

Result<fs::path> temporaryDirectory() {
    const fs::path folder = cacheHome() / "Quillmere" / "tmp";
    if (Status s = createDirectories(folder, 0700); !s) {
        // Keeps the domain and code of the original failure, so callers can still tell its cause,
        // and only puts the folder's name before the message.
        return makeError(s.error().domain, s.error().code,
                         namingFolder("Dočasnou složku „%s“ nelze vytvořit: ", folder) + s.error().message);
    }
    if (Status s = checkPrivateTemporaryFolder(folder); !s) return s.error();
    return folder;
}

}  // namespace platform
