#pragma once
// Uniform type identifiers: identifier, extensions, MIME type and conformance.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct UTTypeInfo {
    std::string identifier;
    std::vector<std::string> extensions;  // the first is the preferred one; may be empty
    std::string mimeType;
    std::vector<std::string> conformsTo;  // direct parents
};

// Unknown identifiers behave as public.data.
const UTTypeInfo* typeInfo(std::string_view identifier);
std::optional<std::string> preferredFilenameExtension(std::string_view identifier);
std::optional<std::string> preferredMimeType(std::string_view identifier);
// The type of a file name extension (case-insensitive), absent when unknown.
std::optional<std::string> typeForFilenameExtension(std::string_view extension);
// True when `identifier` is `parent` or conforms to it through the conformance graph.
bool typeConforms(std::string_view identifier, std::string_view parent);

}  // namespace platform
