#pragma once
// Custom names and star ratings of assets, kept in one small JSON file of the application
// ("asset-user-meta.json" in the application-support folder "Quillmere"), keyed by the asset's
// library local identifier.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/result.hpp"

namespace quillmere {

struct AssetUserMeta {
    std::optional<std::string> customName;
    int rating = 0;  // 0 (no stars) to 5

    bool operator==(const AssetUserMeta&) const = default;
};

using AssetUserMetaEntries = std::unordered_map<std::string, AssetUserMeta>;

inline constexpr std::string_view kAssetUserMetaFolderName = "Quillmere";
inline constexpr std::string_view kAssetUserMetaFileName = "asset-user-meta.json";

// The JSON form of the file: one object, member name the local identifier, value
// {"customName": text (left out when absent), "rating": integer}. Unknown members are ignored, a null
// name reads as absent, and an entry without "rating" makes the whole file unreadable.
std::string encodeAssetUserMeta(const AssetUserMetaEntries& entries);
platform::Result<AssetUserMetaEntries> decodeAssetUserMeta(std::string_view json);

class AssetUserMetaStore {
public:
    // The one store of the application, created on first use.
    static AssetUserMetaStore& shared();

    // A store whose file lies in `folder` (tests); the shared store uses the application-support
    // folder "Quillmere".
    explicit AssetUserMetaStore(std::optional<std::filesystem::path> folder = std::nullopt);
    AssetUserMetaStore(const AssetUserMetaStore&) = delete;
    AssetUserMetaStore& operator=(const AssetUserMetaStore&) = delete;

    // Guards the entries and the file. Hold it around exactly one call of setRating or setCustomName;
    // never around allEntries or mergeCustomNames (it is not reentrant).
    std::mutex lock;

    // Every entry; takes the lock itself. Never fails: a missing or unreadable file reads as no entries.
    AssetUserMetaEntries allEntries();

    // Caller holds `lock`. A rating of 0 on an entry without a (non-empty) custom name removes it.
    void setRating(std::string_view localIdentifier, int rating);
    // Caller holds `lock`. An absent name clears the custom name; an entry left with rating 0 and no
    // name is removed. An empty text is stored as it is.
    void setCustomName(std::string_view localIdentifier, std::optional<std::string> name);

    // Sets many custom names at once, keeping the ratings; takes the lock itself. Starts from the file
    // as it is now (a missing file is empty); a file that cannot be read or decoded is reported and
    // left untouched, as is a failed write.
    platform::Status mergeCustomNames(const std::map<std::string, std::string>& names);

private:
    platform::Result<std::filesystem::path> fileURL();
    AssetUserMetaEntries& cachedEntries();
    // Reads and decodes the file; a missing file gives no entries.
    platform::Result<AssetUserMetaEntries> readFile(const std::filesystem::path& path);
    void save();
    // Records a change to one entry (absent: removed) in the cache and, while the file cannot be read,
    // among the changes still to be written once it can.
    void change(const std::string& localIdentifier, std::optional<AssetUserMeta> entry);

    std::optional<std::filesystem::path> folder_;
    std::optional<AssetUserMetaEntries> cache_;
    // While the file exists but could not be read or decoded it is never written over; the changes
    // made meanwhile are kept here and applied to the file's entries when it can be read again.
    bool fileUnreadable_ = false;
    std::map<std::string, std::optional<AssetUserMeta>> pendingChanges_;
};

}  // namespace quillmere
