#pragma once
// The per-user File Provider domain registry: $XDG_DATA_HOME/file-provider/domains.json.
//
// Both programs use it: the manager (application) adds, renames and removes domains; the host
// records whether it is serving its mount (`setHostState`). Every change is a read-modify-write under
// an flock on "domains.json.lock" beside the file, so two processes never lose each other's writes,
// and the file is replaced atomically (0600).
//
// A file that cannot be read as a registry is never overwritten: it is moved aside to
// "domains.json.damaged-<UTC time>", the move is logged, and the call that found it fails with a
// corrupt-file error naming the new place; later calls start from an empty registry.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::fileprovider {

namespace fs = std::filesystem;

// Whether the domain's host serves its mount. "disconnected" while no host serves it.
enum class HostState { disconnected, connected };

std::string_view hostStateName(HostState state);                 // "disconnected", "connected"
std::optional<HostState> hostStateFromName(std::string_view name);

struct DomainRecord {
    std::string identifier;
    std::string displayName;
    bool hidden = false;
    bool enabled = true;
    HostState hostState = HostState::disconnected;

    bool operator==(const DomainRecord&) const = default;
};

// A domain identifier names files (socket, lock, folders), so it is restricted to
// [A-Za-z0-9][A-Za-z0-9._-]* and at most 64 bytes.
bool isValidDomainIdentifier(std::string_view identifier);
// A display name names the user-visible folder ~/CloudStorage/<display name>: not empty, at most 255
// bytes, no "/", no NUL, no control characters, not "." or "..".
bool isValidDisplayName(std::string_view displayName);
// The error for an invalid identifier or display name (Cocoa fileWriteInvalidFileName, 514).
Error invalidDomainError(std::string_view what);

// $XDG_DATA_HOME/file-provider (not created).
fs::path defaultRegistryDirectory();

class Registry {
public:
    // A registry in `directory` (created 0700 on first write).
    explicit Registry(fs::path directory = defaultRegistryDirectory());

    const fs::path& directory() const { return directory_; }
    fs::path filePath() const { return directory_ / "domains.json"; }

    // All domains in the order they were added; empty when there is no file yet.
    Result<std::vector<DomainRecord>> load() const;
    Result<std::optional<DomainRecord>> find(std::string_view identifier) const;

    // Runs `change` on the current list under the lock and writes the result when it returns ok.
    // An error from `change` is returned and nothing is written.
    Status update(const std::function<Status(std::vector<DomainRecord>&)>& change) const;

    // Adds a domain (enabled, disconnected) or, when one with that identifier exists, sets its display
    // name. Returns the record as stored, and whether the display name changed.
    struct AddResult {
        DomainRecord record;
        bool added = false;
        bool renamed = false;
    };
    Result<AddResult> addOrRename(std::string_view identifier, std::string_view displayName) const;
    // Removes the domain; a missing one is not an error.
    Status remove(std::string_view identifier) const;
    // Called by the host: serving its mount (connected) or not (disconnected). A missing domain is the
    // no-such-domain error (File Provider -2001).
    Status setHostState(std::string_view identifier, HostState state) const;

private:
    fs::path directory_;
};

}  // namespace platform::fileprovider
