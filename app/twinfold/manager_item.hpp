#pragma once
// The values every part of the two-pane window uses: which pane, what a pane shows, one row of a pane,
// the access a pane holds on a local folder, and what is dragged from one pane to the other.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/date.hpp"
#include "platform/core/result.hpp"
#include "platform/desktop/settings_store.hpp"
#include "platform/photos/library.hpp"
#include "shared/finder_folder_color.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

struct TwinfoldEnvironment;

enum class ManagerPaneSide : std::uint8_t { left, right };

std::string_view rawValue(ManagerPaneSide side);
std::optional<ManagerPaneSide> managerPaneSideFromRawValue(std::string_view text);
inline ManagerPaneSide otherSide(ManagerPaneSide side) {
    return side == ManagerPaneSide::left ? ManagerPaneSide::right : ManagerPaneSide::left;
}

// What a pane shows: a folder of the photo library or a local directory (an absolute path).
class ManagerLocation {
public:
    static ManagerLocation photos(PhotoFolder folder) { return ManagerLocation(std::move(folder)); }
    // The path is kept lexically normalised without a trailing "/" (except for "/" itself).
    static ManagerLocation local(const std::filesystem::path& directory);

    bool isPhotos() const { return std::holds_alternative<PhotoFolder>(value_); }
    bool isLocal() const { return !isPhotos(); }
    const PhotoFolder* photoFolder() const { return std::get_if<PhotoFolder>(&value_); }
    const std::filesystem::path* localURL() const { return std::get_if<std::filesystem::path>(&value_); }
    // True for a Photos location showing an album (the only Photos folder that takes assets).
    std::optional<std::string> albumIdentifier() const;

    bool operator==(const ManagerLocation&) const = default;

    // The first album or album folder under "Alba" when Photos access allows reading the tree, else
    // the albums root.
    static ManagerLocation defaultLocation(const TwinfoldEnvironment& env);
    // The stored location of a pane ("twinfold.location.left" / ".right").
    static void save(const ManagerLocation& location, ManagerPaneSide side, platform::SettingsStore& settings);
    static std::optional<ManagerLocation> saved(ManagerPaneSide side, const platform::SettingsStore& settings);
    static std::string storageKey(ManagerPaneSide side);

    // The text of the pane's location menu and of the comparison's header.
    std::string title(platform::photos::Library& library) const;

private:
    explicit ManagerLocation(PhotoFolder folder) : value_(std::move(folder)) {}
    explicit ManagerLocation(std::filesystem::path path) : value_(std::move(path)) {}
    std::variant<PhotoFolder, std::filesystem::path> value_;
};

struct ManagerItem {
    struct PhotoFolderKind {
        PhotoFolder folder;
        bool operator==(const PhotoFolderKind&) const = default;
    };
    struct PhotoAssetKind {
        std::string localID;
        bool isVideo = false;
        bool operator==(const PhotoAssetKind&) const = default;
    };
    struct LocalDirectoryKind {
        std::filesystem::path url;
        bool operator==(const LocalDirectoryKind&) const = default;
    };
    struct LocalFileKind {
        std::filesystem::path url;
        bool operator==(const LocalFileKind&) const = default;
    };
    // In this order: the index is the case number that feeds the hash.
    using Kind = std::variant<PhotoFolderKind, PhotoAssetKind, LocalDirectoryKind, LocalFileKind>;

    std::string id;
    std::string name;
    std::string detail;
    std::optional<std::int64_t> byteSize;
    std::optional<platform::Date> modifiedDate;
    std::string icon;
    bool isDirectory = false;
    std::optional<FinderFolderColor> folderColor;
    Kind kind;

    bool operator==(const ManagerItem&) const = default;

    const PhotoFolder* photoFolder() const;
    const PhotoAssetKind* photoAsset() const;
    // The file URL of a local row (directory or file); null for Photos rows.
    const std::filesystem::path* localURL() const;
    bool isLocalFile() const { return std::holds_alternative<LocalFileKind>(kind); }
    bool isLocalDirectory() const { return std::holds_alternative<LocalDirectoryKind>(kind); }
    bool isPhotos() const { return photoFolder() || photoAsset(); }

    // Row identifiers by kind.
    static std::string folderRowID(const PhotoFolder& folder) { return "qm-folder:" + folder.itemIdentifier(); }
    static std::string assetRowID(std::string_view localID) { return "qm-asset:" + std::string(localID); }
    static std::string localRowID(const std::filesystem::path& url) { return "local:" + url.string(); }
};

bool managerItemsEqual(const std::vector<ManagerItem>& a, const std::vector<ManagerItem>& b);

// A display colour in sRGB, 0 to 255 per channel.
struct ManagerColor {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const ManagerColor&) const = default;
};
// The system colour of the same name; absent for clear.
std::optional<ManagerColor> displayColor(FinderFolderColor color);

// Folder access held by a pane: started when made, stopped once when the last holder lets go.
class ManagerFolderAccess {
public:
    ManagerFolderAccess(const ManagerLocation& location, const TwinfoldEnvironment& env);
    ~ManagerFolderAccess();
    ManagerFolderAccess(const ManagerFolderAccess&) = delete;
    ManagerFolderAccess& operator=(const ManagerFolderAccess&) = delete;
    const std::optional<std::filesystem::path>& scopedURL() const { return scopedURL_; }

private:
    std::optional<std::filesystem::path> scopedURL_;
    std::function<void(const std::filesystem::path&)> stop_;
};

struct ManagerTransferPayload {
    ManagerPaneSide source = ManagerPaneSide::left;
    std::vector<std::string> ids;
    bool operator==(const ManagerTransferPayload&) const = default;

    std::string encode() const;
    // Fails with the decoder's error when a key is missing or has the wrong type.
    static platform::Result<ManagerTransferPayload> decode(std::string_view json);
};

}  // namespace quillmere

template <>
struct std::hash<quillmere::ManagerItem> {
    std::size_t operator()(const quillmere::ManagerItem& item) const noexcept;
};
