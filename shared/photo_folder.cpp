/*
 * Builds folder values, writes them as text identifiers and parses such text back. A folder is a
 * kind plus at most one payload, which the factories here set. itemIdentifier and
 * parseFolderIdentifier share the prefixes and the table of fixed folders, so a change to one side
 * has to be matched in the other. An asset identifier carries a folder identifier between two
 * slashes; parsing it splits at the slashes, then reuses the folder parser and the decoder of
 * local identifiers.
 */
#include "shared/photo_folder.hpp"

#include <array>
#include <charconv>

#include "platform/core/base64.hpp"
#include "platform/core/text.hpp"

namespace quillmere {

namespace {

// Shared by PhotoFolder::year and yearInterval, so a year that makes a folder also passes the
// interval's check.
constexpr long long kFirstYear = 1;
constexpr long long kLastYear = 9999;

constexpr std::string_view kYearPrefix = "year:";
constexpr std::string_view kAlbumPrefix = "album:";
constexpr std::string_view kAlbumFolderPrefix = "folder:";
constexpr std::string_view kMediaPrefix = "media:";

// Read both ways: itemIdentifier goes from kind to identifier, parseFolderIdentifier from
// identifier to make. All three must mean the same folder, or the text would parse back as another
// one.
struct FixedFolder {
    PhotoFolder::Kind kind;
    PhotoFolder (*make)();
    std::string_view identifier;
};

constexpr std::array<FixedFolder, 12> kFixedFolders{{
    {PhotoFolder::Kind::library, &PhotoFolder::library, "library"},
    {PhotoFolder::Kind::albums, &PhotoFolder::albums, "albums"},
    {PhotoFolder::Kind::additional, &PhotoFolder::additional, "additional"},
    {PhotoFolder::Kind::mediaTypes, &PhotoFolder::mediaTypes, "media-types"},
    {PhotoFolder::Kind::sharedAlbums, &PhotoFolder::sharedAlbums, "shared-albums"},
    {PhotoFolder::Kind::favorites, &PhotoFolder::favorites, "favorites"},
    {PhotoFolder::Kind::videos, &PhotoFolder::videos, "videos"},
    {PhotoFolder::Kind::screenshots, &PhotoFolder::screenshots, "screenshots"},
    {PhotoFolder::Kind::recent, &PhotoFolder::recent, "recent"},
    {PhotoFolder::Kind::edited, &PhotoFolder::edited, "edited"},
    {PhotoFolder::Kind::places, &PhotoFolder::places, "places"},
    {PhotoFolder::Kind::dates, &PhotoFolder::dates, "dates"},
}};

bool isAsciiDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// An optional "+" or "-", then one or more ASCII digits and nothing else, within 64 bits.
std::optional<long long> parseDecimalInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Refuses empty text and a lone sign too, so text.front() below has a character to read. The
    // second sign in "--5" counts as a non-digit.
    if (!isAsciiDigits(digits)) return std::nullopt;
    // from_chars reads a "-" itself but never a "+".
    std::string_view number = (text.front() == '+') ? digits : text;
    long long value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A number beyond 64 bits, such as 9223372036854775808, sets ec.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// The reverse of encodeLocalIdentifier: "_" and "-" back, strict Base64, at least one byte, UTF-8.
std::optional<std::string> decodeLocalIdentifier(std::string_view encoded) {
    std::string standard(encoded);
    for (char& c : standard) {
        if (c == '_') {
            c = '/';
        } else if (c == '-') {
            c = '+';
        }
    }
    auto bytes = platform::base64Decode(standard);
    if (!bytes || bytes->empty()) return std::nullopt;
    std::string text = platform::toString(*bytes);
    if (!platform::isValidUtf8(text)) return std::nullopt;
    return text;
}

// Decides which folders can stand in an asset identifier; parseAssetIdentifier refuses the rest.
bool listsAssets(PhotoFolder::Kind kind) {
    using Kind = PhotoFolder::Kind;
    switch (kind) {
        case Kind::year:
        case Kind::album:
        case Kind::media:
        case Kind::library:
        case Kind::favorites:
        case Kind::videos:
        case Kind::screenshots:
        case Kind::recent:
        case Kind::edited:
        case Kind::places:
            return true;
        case Kind::root:
        case Kind::workingSet:
        case Kind::albums:
        case Kind::additional:
        case Kind::mediaTypes:
        case Kind::sharedAlbums:
        case Kind::dates:
        case Kind::albumFolder:
            return false;
    }
    // The switch has no default, so a compiler can warn about a kind left out; this return covers
    // a value outside the enum.
    return false;
}

}  // namespace

std::optional<PhotoFolder> PhotoFolder::year(long long year) {
    if (year < kFirstYear || year > kLastYear) return std::nullopt;
    PhotoFolder folder(Kind::year);
    folder.year_ = static_cast<int>(year);
    return folder;
}

PhotoFolder PhotoFolder::album(std::string localIdentifier) {
    PhotoFolder folder(Kind::album);
    folder.localIdentifier_ = std::move(localIdentifier);
    return folder;
}

PhotoFolder PhotoFolder::albumFolder(std::string localIdentifier) {
    PhotoFolder folder(Kind::albumFolder);
    // Uses the same field as album; the kind alone keeps an album and an album folder with equal
    // local identifiers apart.
    folder.localIdentifier_ = std::move(localIdentifier);
    return folder;
}

PhotoFolder PhotoFolder::media(MediaCategory category) {
    PhotoFolder folder(Kind::media);
    folder.category_ = category;
    return folder;
}

std::optional<int> PhotoFolder::yearValue() const {
    // The kind decides, not the field: an album still holds the default year_ 0, which must not
    // come out as a payload.
    if (kind_ != Kind::year) return std::nullopt;
    return year_;
}

std::optional<std::string> PhotoFolder::localIdentifier() const {
    if (kind_ != Kind::album && kind_ != Kind::albumFolder) return std::nullopt;
    return localIdentifier_;
}

std::optional<MediaCategory> PhotoFolder::mediaCategory() const {
    if (kind_ != Kind::media) return std::nullopt;
    return category_;
}

std::string PhotoFolder::itemIdentifier() const {
    switch (kind_) {
        case Kind::root: return std::string(kRootContainerItemIdentifier);
        case Kind::workingSet: return std::string(kWorkingSetContainerItemIdentifier);
        case Kind::year: return std::string(kYearPrefix) + std::to_string(year_);
        case Kind::album: return std::string(kAlbumPrefix) + encodeLocalIdentifier(localIdentifier_);
        case Kind::albumFolder:
            return std::string(kAlbumFolderPrefix) + encodeLocalIdentifier(localIdentifier_);
        case Kind::media: return std::string(kMediaPrefix) + std::string(category_.rawValue());
        default:
            // Covers the fixed folders; a new kind without payload needs a row in the table, or
            // its identifier comes out empty.
            for (const FixedFolder& fixed : kFixedFolders) {
                if (fixed.kind == kind_) return std::string(fixed.identifier);
            }
            return {};
    }
}

std::string encodeLocalIdentifier(std::string_view localIdentifier) {
    std::string encoded = platform::base64Encode(localIdentifier);
    for (char& c : encoded) {
        if (c == '/') {
            c = '_';
        } else if (c == '+') {
            c = '-';
        }
    }
    return encoded;
}

// Tries the exact names first, then the prefixes. No text matches two of the prefixes, so a bad
// payload after a matching one ends the search at once.
std::optional<PhotoFolder> parseFolderIdentifier(std::string_view identifier) {
    if (identifier == kRootContainerItemIdentifier) return PhotoFolder::root();
    if (identifier == kWorkingSetContainerItemIdentifier) return PhotoFolder::workingSet();
    for (const FixedFolder& fixed : kFixedFolders) {
        if (identifier == fixed.identifier) return fixed.make();
    }
    if (identifier.starts_with(kAlbumPrefix)) {
        if (auto local = decodeLocalIdentifier(identifier.substr(kAlbumPrefix.size()))) {
            return PhotoFolder::album(std::move(*local));
        }
        return std::nullopt;
    }
    if (identifier.starts_with(kAlbumFolderPrefix)) {
        if (auto local = decodeLocalIdentifier(identifier.substr(kAlbumFolderPrefix.size()))) {
            return PhotoFolder::albumFolder(std::move(*local));
        }
        return std::nullopt;
    }
    if (identifier.starts_with(kMediaPrefix)) {
        if (auto category = MediaCategory::fromRawValue(identifier.substr(kMediaPrefix.size()))) {
            return PhotoFolder::media(*category);
        }
        return std::nullopt;
    }
    if (identifier.starts_with(kYearPrefix)) {
        // Signs and leading zeros are accepted: "year:+7" and "year:007" both give year 7, whose
        // own identifier is "year:7". "year:0" parses as a number and is then refused by
        // PhotoFolder::year.
        if (auto year = parseDecimalInteger(identifier.substr(kYearPrefix.size()))) return PhotoFolder::year(*year);
        return std::nullopt;
    }
    return std::nullopt;
}

// In "file/album:Pz8_/QS8x" the slashes are at 4 and 15, so the folder part is the 10 characters
// from 5, and the rest decodes to "A/1".
std::optional<AssetIdentifier> parseAssetIdentifier(std::string_view identifier) {
    const std::size_t first = identifier.find('/');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = identifier.find('/', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Exactly two slashes: neither itemIdentifier nor encodeLocalIdentifier writes one into its
    // part.
    if (identifier.find('/', second + 1) != std::string_view::npos) return std::nullopt;

    const std::string_view head = identifier.substr(0, first);
    if (head != "file") {
        constexpr std::string_view kAlternatePrefix = "file-";
        if (!head.starts_with(kAlternatePrefix)) return std::nullopt;
        auto number = parseDecimalInteger(head.substr(kAlternatePrefix.size()));
        // "file-1" is refused and "file-2" accepted. The number is then dropped, so both forms of
        // an asset identifier give equal results.
        if (!number || *number <= 1) return std::nullopt;
    }
    auto folder = parseFolderIdentifier(identifier.substr(first + 1, second - first - 1));
    // A folder such as "albums" parses but lists no assets, so it cannot be the middle part.
    if (!folder || !listsAssets(folder->kind())) return std::nullopt;
    auto local = decodeLocalIdentifier(identifier.substr(second + 1));
    if (!local) return std::nullopt;
    return AssetIdentifier{std::move(*folder), std::move(*local)};
}

std::optional<platform::DateInterval> yearInterval(long long year) {
    if (year < kFirstYear || year > kLastYear) return std::nullopt;
    return platform::gregorianYearInterval(year);
}

}  // namespace quillmere

// Goes through the accessors, of which at most one returns a value; a folder without payload
// hashes from its ordinal alone.
std::size_t std::hash<quillmere::PhotoFolder>::operator()(const quillmere::PhotoFolder& folder) const noexcept {
    // Ordinal first, then the payload, so that equal folders hash alike and cases rarely collide.
    std::size_t seed = static_cast<std::size_t>(folder.kind());
    // Mixes the earlier seed in, so the kind still counts: the same local identifier starts from
    // 15 as an album and from 16 as an album folder.
    auto combine = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    if (auto year = folder.yearValue()) {
        combine(std::hash<long long>{}(*year));
    } else if (auto local = folder.localIdentifier()) {
        combine(std::hash<std::string>{}(*local));
    } else if (auto category = folder.mediaCategory()) {
        combine(std::hash<std::string_view>{}(category->rawValue()));
    }
    return std::hash<std::size_t>{}(seed);
}
