/*
 * Keeps the list of domains in one JSON file, with each load and each change passing through the
 * same lock, read and parse steps. A reader takes RegistryLock, and readLocked checks the file,
 * parses it, and moves it aside when its content is damaged. Writers go through Registry::update,
 * which holds that lock from the read to the atomic replacement, so adding, renaming, removing and
 * state changes are just small edits of the vector. The rules for identifiers and names are
 * applied both before a domain is added and when the file is read back.
 */
#include "platform/fileprovider/manager/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>

#include "platform/core/files.hpp"
#include "platform/core/json.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/paths.hpp"

namespace platform::fileprovider {

namespace {

constexpr std::size_t kMaxRegistryBytes = 1024 * 1024;
constexpr std::string_view kFileName = "domains.json";
constexpr std::string_view kLockName = "domains.json.lock";

// Never destroyed: manager threads may still log while the process ends.
const Logger& logger() {
    static const Logger* instance = new Logger("cz.kelvo.quillmere", "provider");
    return *instance;
}

// flock serialises processes; within one process two descriptors of the same file also exclude each
// other (flock locks belong to the open file description), so this one lock covers threads as well.
class RegistryLock {
public:
    // Readers do not create the folder: absent means "no domains yet" (see `missing`).
    static Result<RegistryLock> take(const fs::path& directory, bool create) {
        if (!create) {
            // Only a missing folder ends here; other lstat failures fall through, so the calls
            // below report them.
            struct stat st;
            if (::lstat(directory.c_str(), &st) != 0 && errno == ENOENT) return RegistryLock();
        }
        if (Status s = createDirectories(directory, 0700); !s) return s.error();
        auto dir = openDirectoryNoFollow(directory);
        if (!dir) return dir.error();
        // The lock sits on a file of its own because the registry file is replaced on write: a
        // lock on the old file would not exclude a process that opens the new one.
        auto fd = openAtNoFollow(dir->get(), kLockName, O_RDWR | O_CREAT, 0600);
        if (!fd) return fd.error();
        // Blocks until the current holder lets go. A signal can interrupt the wait, so EINTR tries
        // again instead of failing the call.
        while (::flock(fd->get(), LOCK_EX) != 0) {
            if (errno != EINTR) return fileWriteError(errno);
        }
        return RegistryLock(std::move(*dir), std::move(*fd));
    }
    int directoryFd() const { return dir_.get(); }
    bool missing() const { return !dir_.valid(); }

private:
    RegistryLock() = default;
    // The lock lasts as long as this descriptor stays open, so the object must outlive the read
    // and write it protects.
    RegistryLock(UniqueFd dir, UniqueFd fd) : dir_(std::move(dir)), fd_(std::move(fd)) {}
    UniqueFd dir_;
    UniqueFd fd_;
};

// The key names must match those in recordFromJson, or the next load fails or falls back to
// defaults.
Json recordToJson(const DomainRecord& r) {
    Json j = Json::object();
    j["identifier"] = r.identifier;
    j["displayName"] = r.displayName;
    j["hidden"] = r.hidden;
    j["enabled"] = r.enabled;
    j["hostState"] = std::string(hostStateName(r.hostState));
    return j;
}

// Rejects the record at the first bad field, and parseRegistry then rejects the whole file.
// Identifier and display name are required; an absent "hidden" reads as false, an absent "enabled"
// as true, and an absent "hostState" stays disconnected.
Result<DomainRecord> recordFromJson(const Json& j) {
    auto reader = JsonObjectReader::make(j);
    if (!reader) return reader.error();
    DomainRecord r;
    auto id = reader->string("identifier");
    if (!id) return id.error();
    if (!isValidDomainIdentifier(*id)) return decodingDataCorrupted("invalid domain identifier");
    r.identifier = *id;
    auto name = reader->string("displayName");
    if (!name) return name.error();
    if (!isValidDisplayName(*name)) return decodingDataCorrupted("invalid display name");
    r.displayName = *name;
    auto hidden = reader->optionalBoolean("hidden");
    if (!hidden) return hidden.error();
    r.hidden = hidden->value_or(false);
    auto enabled = reader->optionalBoolean("enabled");
    if (!enabled) return enabled.error();
    r.enabled = enabled->value_or(true);
    auto state = reader->optionalString("hostState");
    if (!state) return state.error();
    if (*state) {
        auto parsed = hostStateFromName(**state);
        if (!parsed) return decodingDataCorrupted("unknown host state");
        r.hostState = *parsed;
    }
    return r;
}

Result<std::vector<DomainRecord>> parseRegistry(std::string_view text) {
    auto json = jsonParse(text);
    if (!json) return json.error();
    auto reader = JsonObjectReader::make(*json);
    if (!reader) return reader.error();
    const Json* domains = reader->find("domains");
    if (!domains || !domains->is_array()) return decodingKeyNotFound("domains");
    std::vector<DomainRecord> out;
    std::set<std::string> seen;
    for (const Json& entry : *domains) {
        auto record = recordFromJson(entry);
        if (!record) return record.error();
        // insert reports false in `second` for an identifier already seen. Lookups stop at the
        // first match, so a duplicate would be hidden from them.
        if (!seen.insert(record->identifier).second) return decodingDataCorrupted("duplicate domain");
        out.push_back(std::move(*record));
    }
    return out;
}

std::string serialize(const std::vector<DomainRecord>& records) {
    Json j = Json::object();
    j["version"] = 1;
    Json list = Json::array();
    for (const auto& r : records) list.push_back(recordToJson(r));
    j["domains"] = std::move(list);
    return jsonDump(j);
}

// One-second resolution: two calls within the same second give the same text, which is why
// moveAside adds a counter.
std::string utcStamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    // The format yields 16 characters for a four-digit year, plus the terminating NUL.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

// Moves a damaged registry aside (never over an earlier one) and returns the error for the caller.
Error moveAside(int dirFd, const fs::path& directory, const Error& cause) {
    std::string target;
    // Starts as a failure so that the loop runs at least once.
    Status moved = fileWriteError(EEXIST);
    // The first try has no counter; if that name is taken, the next ones end in "-1", "-2" and so
    // on up to "-99". An error other than "file exists" ends the loop, since another name would
    // not help.
    for (int n = 0; n < 100 && !moved; ++n) {
        target = std::string(kFileName) + ".damaged-" + utcStamp() + (n ? "-" + std::to_string(n) : "");
        moved = renameAtNoReplace(dirFd, kFileName, dirFd, target);
        if (!moved && !moved.error().is(kCocoaErrorDomain, cocoa_error::fileWriteFileExists)) break;
    }
    const fs::path file = directory / kFileName;
    // The caller gets this error whether or not the move worked; "movedTo" is set only when it
    // did.
    Error error = makeError(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile,
                            localized("Seznam umístění File Provider je poškozený."));
    error.userInfo["NSFilePath"] = file.string();
    error.userInfo["reason"] = cause.message;
    if (moved) {
        const fs::path aside = directory / target;
        error.userInfo["movedTo"] = aside.string();
        logger().error("Damaged domain registry %{public}s moved to %{public}s: %{public}s", file.string(),
                       aside.string(), cause.message);
    } else {
        logger().error("Damaged domain registry %{public}s could not be moved aside: %{public}s",
                       file.string(), moved.error().message);
    }
    return error;
}

// Reads the registry with the lock held. A damaged file is moved aside and reported.
Result<std::vector<DomainRecord>> readLocked(const RegistryLock& lock, const fs::path& directory) {
    if (lock.missing()) return std::vector<DomainRecord>{};
    const std::string name(kFileName);
    struct stat st;
    // Looks at the entry itself, not at a link's target, so a symbolic link reaches the
    // regular-file check below. ENOENT is the normal state before the first write.
    if (::fstatat(lock.directoryFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::vector<DomainRecord>{};
        return fileReadError(errno);
    }
    // A link, a folder or anything else in its place is as damaged as unparsable text.
    if (!S_ISREG(st.st_mode)) {
        return moveAside(lock.directoryFd(), directory, decodingDataCorrupted("not a regular file"));
    }
    // Exactly 1,048,576 bytes still pass; one byte more counts as damage, and the file is set
    // aside without being read.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxRegistryBytes) {
        return moveAside(lock.directoryFd(), directory, fileTooLargeError());
    }
    auto text = readFileAt(lock.directoryFd(), kFileName, kMaxRegistryBytes);
    // A failed read does not show that the content is bad, so the file stays where it is and a
    // later call can try again.
    if (!text) return text.error();
    auto records = parseRegistry(*text);
    if (!records) return moveAside(lock.directoryFd(), directory, records.error());
    return records;
}

Error noSuchDomainError(std::string_view identifier) {
    Error e = fileProviderError(fp_error::providerNotFound);
    e.userInfo["domain"] = std::string(identifier);
    return e;
}

}  // namespace

std::string_view hostStateName(HostState state) {
    return state == HostState::connected ? "connected" : "disconnected";
}

// The inverse of hostStateName. A new state needs both functions changed, because a name unknown
// here makes the whole registry count as damaged.
std::optional<HostState> hostStateFromName(std::string_view name) {
    if (name == "connected") return HostState::connected;
    if (name == "disconnected") return HostState::disconnected;
    return std::nullopt;
}

// "a.b-1" passes, while "", ".a" and "-a" fail on the first character, which also rules out "."
// and "..". The explicit ranges keep the test to ASCII whatever the locale.
bool isValidDomainIdentifier(std::string_view id) {
    auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (id.empty() || id.size() > 64 || !alnum(id.front())) return false;
    for (char c : id) {
        if (!alnum(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

bool isValidDisplayName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    // With a signed char, the bytes of UTF-8 letters would be negative and fall below 0x20, so
    // accented names would be refused. The length limit counts bytes, so a two-byte letter uses
    // two.
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

Error invalidDomainError(std::string_view what) {
    Error e = cocoaError(cocoa_error::fileWriteInvalidFileName);
    e.userInfo["value"] = std::string(what);
    return e;
}

fs::path defaultRegistryDirectory() { return dataHome() / "file-provider"; }

Registry::Registry(fs::path directory) : directory_(std::move(directory)) {}

// The lock is released on return, so the list is a snapshot; a change based on it must go through
// update, which reads again.
Result<std::vector<DomainRecord>> Registry::load() const {
    auto lock = RegistryLock::take(directory_, false);
    if (!lock) return lock.error();
    return readLocked(*lock, directory_);
}

// An unknown identifier is a success holding an empty optional; an error means that the registry
// could not be read.
Result<std::optional<DomainRecord>> Registry::find(std::string_view identifier) const {
    auto records = load();
    if (!records) return records.error();
    for (auto& r : *records) {
        if (r.identifier == identifier) return std::optional<DomainRecord>(std::move(r));
    }
    return std::optional<DomainRecord>{};
}

// `change` must not call back into a registry on the same folder, not even load: that would open a
// second descriptor and wait forever for the lock held here.
Status Registry::update(const std::function<Status(std::vector<DomainRecord>&)>& change) const {
    auto lock = RegistryLock::take(directory_, true);
    if (!lock) return lock.error();
    auto records = readLocked(*lock, directory_);
    if (!records) return records.error();
    const std::vector<DomainRecord> before = *records;
    if (Status s = change(*records); !s) return s;
    // Skips the write when nothing changed, for example when setHostState repeats the stored state
    // or remove finds no match.
    if (*records == before) return okStatus();
    return atomicWriteAt(lock->directoryFd(), kFileName, serialize(*records), 0600);
}

Result<Registry::AddResult> Registry::addOrRename(std::string_view identifier,
                                                  std::string_view displayName) const {
    // Checked before anything is stored, because an invalid value in the file would make the next
    // load treat all of it as damaged.
    if (!isValidDomainIdentifier(identifier)) return invalidDomainError(identifier);
    if (!isValidDisplayName(displayName)) return invalidDomainError(displayName);
    AddResult result;
    Status s = update([&](std::vector<DomainRecord>& records) -> Status {
        for (auto& r : records) {
            if (r.identifier != identifier) continue;
            if (r.displayName != displayName) {
                r.displayName = std::string(displayName);
                result.renamed = true;
            }
            // Copied after the rename, so the caller sees the new name. The result is handed out
            // only if update succeeds, including its write.
            result.record = r;
            return okStatus();
        }
        DomainRecord r;
        r.identifier = std::string(identifier);
        r.displayName = std::string(displayName);
        // Appending keeps the order in which domains were added, which serialize and parseRegistry
        // preserve.
        records.push_back(r);
        result.record = r;
        result.added = true;
        return okStatus();
    });
    if (!s) return s.error();
    return result;
}

Status Registry::remove(std::string_view identifier) const {
    return update([&](std::vector<DomainRecord>& records) -> Status {
        std::erase_if(records, [&](const DomainRecord& r) { return r.identifier == identifier; });
        return okStatus();
    });
}

Status Registry::setHostState(std::string_view identifier, HostState state) const {
    return update([&](std::vector<DomainRecord>& records) -> Status {
        for (auto& r : records) {
            if (r.identifier == identifier) {
                r.hostState = state;
                return okStatus();
            }
        }
        // Returning an error makes update stop before its write, so a late report from a host
        // cannot bring back a removed domain.
        return noSuchDomainError(identifier);
    });
}

}  // namespace platform::fileprovider
