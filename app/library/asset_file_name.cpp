#include "app/library/asset_file_name.hpp"

#include <optional>

#include "platform/core/sha256.hpp"
#include "platform/core/text.hpp"
#include "platform/core/type_registry.hpp"

namespace quillmere {

namespace {

bool isReplacedCharacter(char32_t c) {
    return c == U'/' || c == U':' || c == U'\\' || platform::isControlCharacter(c) ||
           platform::isFormatCharacter(c);
}

bool isTrimmedCharacter(char32_t c) { return c == U'.' || platform::isWhitespaceOrNewline(c); }

// Runs of "/" become one, and a trailing "/" goes (unless the whole path is "/").
std::string fixSlashes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// The byte offset where the extension starts (just after its "."), or absent.
std::optional<std::size_t> startOfPathExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < componentStart) return std::nullopt;
    // A leading dot names a hidden file, not an extension; ".." is no extension either.
    if (dot == componentStart) return std::nullopt;
    if (dot == path.size() - 1 && dot == componentStart + 1 && path[componentStart] == '.') return std::nullopt;
    return dot + 1;
}

}  // namespace

std::string sanitizeFileName(std::string_view text, std::string_view fallback, std::size_t byteLimit) {
    const std::u32string codePoints = platform::decodeUtf8(text);

    std::u32string cleaned;
    cleaned.reserve(codePoints.size());
    for (char32_t c : codePoints) cleaned.push_back(isReplacedCharacter(c) ? U'_' : c);

    std::size_t begin = 0;
    std::size_t end = cleaned.size();
    while (begin < end && isTrimmedCharacter(cleaned[begin])) ++begin;
    while (end > begin && isTrimmedCharacter(cleaned[end - 1])) --end;
    if (begin == end) return std::string(fallback);

    std::string trimmed = platform::encodeUtf8(std::u32string_view(cleaned).substr(begin, end - begin));
    // What fits whole needs no cut, and so no search for character boundaries.
    if (trimmed.size() <= byteLimit) return trimmed;
    // Whole user-perceived characters only, so a cut never splits a UTF-8 sequence or separates a
    // letter from its combining marks.
    std::string kept;
    for (const std::string& cluster : platform::graphemeClusters(trimmed)) {
        if (kept.size() + cluster.size() > byteLimit) break;
        kept += cluster;
    }
    if (kept.empty()) return std::string(fallback);
    return kept;
}

std::string shortHash(std::string_view text) {
    const platform::Sha256Digest digest = platform::sha256(text);
    return platform::hexLower(digest.data(), 8);
}

std::string pathExtension(std::string_view path) {
    const std::string fixed = fixSlashes(path);
    if (fixed.size() <= 1) return "";
    const auto start = startOfPathExtension(fixed);
    return start ? fixed.substr(*start) : std::string();
}

std::string deletingPathExtension(std::string_view path) {
    const std::string fixed = fixSlashes(path);
    if (fixed == "/") return fixed;
    const auto start = startOfPathExtension(fixed);
    return start ? fixed.substr(0, *start - 1) : fixed;
}

std::string assetFileName(std::string_view originalFileName, std::string_view contentType,
                          std::string_view localIdentifier) {
    std::optional<std::string> extension = pathExtension(originalFileName);
    if (extension->empty()) extension = platform::preferredFilenameExtension(contentType);
    const std::string base = deletingPathExtension(originalFileName);

    std::string name = sanitizeFileName(base, "Soubor", kAssetBaseNameLimit);
    name += kNameTagSeparator;
    name += shortHash(localIdentifier);
    if (extension) {
        name += '.';
        name += sanitizeFileName(*extension, "dat", kAssetExtensionLimit);
    }
    return name;
}

}  // namespace quillmere
