#pragma once
// File names of assets as the location shows them: the cleaned name of the original file, a short tag
// of the asset's local identifier that keeps two assets of one folder apart, and the cleaned extension.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere {

// Byte limits of an asset file name's pieces, in UTF-8.
inline constexpr std::size_t kAssetBaseNameLimit = 165;
inline constexpr std::size_t kAssetExtensionLimit = 35;
// Between the base and the tag: space, middle dot U+00B7, space.
inline constexpr std::string_view kNameTagSeparator = " \u00B7 ";

// Replaces "/", ":", "\" and control and format characters by "_", trims white space, line breaks
// and "." at both ends, and keeps whole user-perceived characters while they fit in `byteLimit` bytes.
// Returns `fallback` unchanged when nothing is left.
std::string sanitizeFileName(std::string_view text, std::string_view fallback, std::size_t byteLimit);

// 16 lower-case hexadecimal digits: the first 8 bytes of the SHA-256 of the text's UTF-8 bytes.
std::string shortHash(std::string_view text);

// The text after the last "." of the last path component ("" when there is none), and the path without
// that extension; a leading "." of the component starts no extension, runs of "/" count as one and a
// trailing "/" is dropped.
std::string pathExtension(std::string_view path);
std::string deletingPathExtension(std::string_view path);

// The asset's file name: base (at most 165 bytes, "Soubor" when empty), " · ", the tag of the local
// identifier, then "." and the extension (at most 35 bytes, "dat" when empty) when the name or else the
// content type (a uniform type identifier) gives one; no dot at all when neither does.
std::string assetFileName(std::string_view originalFileName, std::string_view contentType,
                          std::string_view localIdentifier);

}  // namespace quillmere
