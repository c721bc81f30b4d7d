/*
 * Holds custom names and ratings in memory and mirrors them to one JSON file. The first access
 * fills cache_ from disk; setRating and setCustomName edit it through change and then write the
 * whole file through save. A file that exists but cannot be read or decoded sets fileUnreadable_,
 * and from then on edits also collect in pendingChanges_, which save or mergeCustomNames replays
 * over the file's entries once it reads again. allEntries and mergeCustomNames take the lock
 * themselves, while the two setters rely on the caller holding it.
 */
#include "app/library/asset_user_meta_store.hpp"

#include <limits>

#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/core/json.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/paths.hpp"

namespace quillmere {

namespace {

// The file holds a few entries per asset the user touched; anything far larger is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

const platform::Logger& logger() {
    static const platform::Logger instance("cz.kelvo.quillmere", "catalog");
    return instance;
}

// Tells a file that does not exist yet, which is a normal start, from one that exists but fails to
// read.
bool isMissingFile(const platform::Error& e) {
    return e.is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadNoSuchFile);
}

// An absent entry means removal, so a pending change can carry a deletion as well as a new value.
// Erasing an unknown identifier does nothing.
void apply(AssetUserMetaEntries& entries, const std::string& localIdentifier,
           const std::optional<AssetUserMeta>& entry) {
    if (entry) {
        entries[localIdentifier] = *entry;
    } else {
        entries.erase(localIdentifier);
    }
}

}  // namespace

std::string encodeAssetUserMeta(const AssetUserMetaEntries& entries) {
    platform::Json object = platform::Json::object();
    for (const auto& [localIdentifier, meta] : entries) {
        platform::Json value = platform::Json::object();
        // An empty name is still written; only an absent one is left out, so the two stay distinct
        // after a reload.
        if (meta.customName) value["customName"] = *meta.customName;
        value["rating"] = meta.rating;
        object[localIdentifier] = std::move(value);
    }
    return platform::jsonDump(object);
}

// All or nothing: the first bad entry returns its error and the entries decoded so far are
// dropped, so a caller never mistakes part of a file for the whole.
platform::Result<AssetUserMetaEntries> decodeAssetUserMeta(std::string_view json) {
    auto parsed = platform::jsonParse(json);
    if (!parsed) return parsed.error();
    if (!parsed->is_object()) return platform::decodingTypeMismatch("asset user metadata is not an object");
    AssetUserMetaEntries entries;
    for (const auto& [localIdentifier, value] : parsed->items()) {
        auto reader = platform::JsonObjectReader::make(value);
        if (!reader) return reader.error();
        auto name = reader->optionalString("customName");
        if (!name) return name.error();
        auto rating = reader->integer("rating");
        if (!rating) return rating.error();
        // Checked before the cast to int below: a rating of 3000000000 is reported as corrupt data
        // instead of being narrowed to some other number.
        if (*rating < std::numeric_limits<int>::min() || *rating > std::numeric_limits<int>::max()) {
            return platform::decodingDataCorrupted("rating out of range");
        }
        entries[localIdentifier] = AssetUserMeta{*name, static_cast<int>(*rating)};
    }
    return entries;
}

AssetUserMetaStore& AssetUserMetaStore::shared() {
    // Allocated on the heap so that no destructor runs at exit; code still running during shutdown
    // can go on using the store.
    static AssetUserMetaStore* store = new AssetUserMetaStore();  // never released
    return *store;
}

AssetUserMetaStore::AssetUserMetaStore(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

platform::Result<std::filesystem::path> AssetUserMetaStore::fileURL() {
    if (folder_) {
        // The folder is created before the path is handed out, so a first write has a place to
        // land.
        if (platform::Status s = platform::createDirectories(*folder_); !s) return s.error();
        return *folder_ / std::string(kAssetUserMetaFileName);
    }
    auto support = platform::applicationSupportDirectory(kAssetUserMetaFolderName);
    if (!support) return support.error();
    return *support / std::string(kAssetUserMetaFileName);
}

platform::Result<AssetUserMetaEntries> AssetUserMetaStore::readFile(const std::filesystem::path& path) {
    auto bytes = platform::readFile(path, kMaxFileBytes);
    if (!bytes) {
        // Only a missing file counts as empty. Any other error goes to the caller, which must not
        // treat the file as replaceable.
        if (isMissingFile(bytes.error())) return AssetUserMetaEntries{};
        return bytes.error();
    }
    return decodeAssetUserMeta(*bytes);
}

// Loads at most once: every path leaves cache_ set, so later calls return it without touching the
// disk. The reference points into the store, so the lock must be held while it is used.
AssetUserMetaEntries& AssetUserMetaStore::cachedEntries() {
    if (cache_) return *cache_;
    auto path = fileURL();
    if (!path) {
        logger().error("Asset user metadata has no folder: %{public}s %{public}ld", path.error().domain,
                       path.error().code);
        cache_.emplace();
        return *cache_;
    }
    auto entries = readFile(*path);
    if (entries) {
        cache_ = std::move(*entries);
    } else {
        // Keep the file as it is: it may hold the user's names and ratings that this run cannot read.
        logger().error("Asset user metadata file cannot be read, keeping it and working from memory: "
                       "%{public}s %{public}ld",
                       entries.error().domain, entries.error().code);
        // From here on change also records each edit, because the empty cache below does not
        // reflect what the file holds.
        fileUnreadable_ = true;
        cache_.emplace();
    }
    return *cache_;
}

void AssetUserMetaStore::change(const std::string& localIdentifier, std::optional<AssetUserMeta> entry) {
    apply(cachedEntries(), localIdentifier, entry);
    // The cache took its copy above, so the entry can be moved here. The map keeps the last change
    // per asset: ratings 3 and then 5 leave only the 5 to replay.
    if (fileUnreadable_) pendingChanges_[localIdentifier] = std::move(entry);
}

// Needs cache_ to be set, which the setters ensure by going through change first. A failed write
// is only logged; the cache keeps the edit, and the next save writes all entries again.
void AssetUserMetaStore::save() {
    auto path = fileURL();
    if (!path) {
        logger().error("Asset user metadata not saved: %{public}s %{public}ld", path.error().domain,
                       path.error().code);
        return;
    }
    // Each save tries the file again, so the store recovers without a restart.
    if (fileUnreadable_) {
        auto fromFile = readFile(*path);
        if (!fromFile) {
            logger().error("Asset user metadata file still cannot be read, change kept in memory: "
                           "%{public}s %{public}ld",
                           fromFile.error().domain, fromFile.error().code);
            return;
        }
        // Readable again: its entries with the changes made meanwhile.
        for (const auto& [localIdentifier, entry] : pendingChanges_) apply(*fromFile, localIdentifier, entry);
        // The pending changes are now part of the cache, so they can be cleared before the write:
        // if that fails, the next save still includes them.
        cache_ = std::move(*fromFile);
        pendingChanges_.clear();
        fileUnreadable_ = false;
    }
    if (platform::Status s = platform::atomicWriteFile(*path, encodeAssetUserMeta(*cache_)); !s) {
        logger().error("Asset user metadata not saved: %{public}s %{public}ld", s.error().domain, s.error().code);
    }
}

AssetUserMetaEntries AssetUserMetaStore::allEntries() {
    std::lock_guard guard(lock);
    // Returned by value, so the caller's copy stays valid after the lock is released.
    return cachedEntries();
}

void AssetUserMetaStore::setRating(std::string_view localIdentifier, int rating) {
    const std::string key(localIdentifier);
    AssetUserMetaEntries& entries = cachedEntries();
    std::optional<std::string> name;
    // The entry is replaced as a whole, so the present name is carried over.
    if (auto it = entries.find(key); it != entries.end()) name = it->second.customName;
    if (rating == 0 && (!name || name->empty())) {
        change(key, std::nullopt);
    } else {
        change(key, AssetUserMeta{std::move(name), rating});
    }
    save();
}

void AssetUserMetaStore::setCustomName(std::string_view localIdentifier, std::optional<std::string> name) {
    const std::string key(localIdentifier);
    AssetUserMetaEntries& entries = cachedEntries();
    int rating = 0;
    if (auto it = entries.find(key); it != entries.end()) rating = it->second.rating;
    // Unlike in setRating, an empty name keeps the entry here: "" with rating 0 is stored, an
    // absent name with rating 0 removes it.
    if (rating == 0 && !name) {
        change(key, std::nullopt);
    } else {
        change(key, AssetUserMeta{std::move(name), rating});
    }
    save();
}

platform::Status AssetUserMetaStore::mergeCustomNames(const std::map<std::string, std::string>& names) {
    std::lock_guard guard(lock);
    auto path = fileURL();
    if (!path) return path.error();
    auto fromFile = readFile(*path);
    if (!fromFile) {
        logger().error("Asset user metadata file cannot be read, names not merged: %{public}s %{public}ld",
                       fromFile.error().domain, fromFile.error().code);
        return fromFile.error();
    }
    // The merge works on a separate map, so an early return leaves the cache as it was.
    AssetUserMetaEntries result = std::move(*fromFile);
    // Changes made while the file could not be read are not lost once it can.
    if (fileUnreadable_) {
        // Replayed before the names are set, so the given names win while pending ratings survive:
        // a pending {"A", 4} merged with the name "B" gives {"B", 4}.
        for (const auto& [localIdentifier, entry] : pendingChanges_) apply(result, localIdentifier, entry);
    }
    for (const auto& [localIdentifier, name] : names) {
        auto it = result.find(localIdentifier);
        const int rating = it == result.end() ? 0 : it->second.rating;
        result[localIdentifier] = AssetUserMeta{name, rating};
    }
    if (platform::Status s = platform::atomicWriteFile(*path, encodeAssetUserMeta(result)); !s) {
        logger().error("Asset user metadata not saved: %{public}s %{public}ld", s.error().domain, s.error().code);
        return s.error();
    }
    // Reached only after a successful write; until then the cache, the pending changes and the
    // flag keep their old state.
    cache_ = std::move(result);
    pendingChanges_.clear();
    fileUnreadable_ = false;
    return {};
}

}  // namespace quillmere
