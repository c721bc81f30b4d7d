#pragma once
// Assets and their resources as the library hands them out: plain values, read at the time they are
// loaded from a fetch result. An asset deleted after its fetch keeps the properties last read.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/date.hpp"
#include "platform/photos/photo_types.hpp"

namespace platform::photos {

struct Location {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const Location&) const = default;
};

struct Asset {
    std::string localIdentifier;  // "<UPPER-CASE UUID>/L0/001"
    MediaType mediaType = MediaType::unknown;
    MediaSubtypes mediaSubtypes = media_subtype::none;
    std::optional<Date> creationDate;
    std::optional<Date> modificationDate;
    std::optional<Date> addedDate;
    std::optional<Date> adjustmentTimestamp;
    bool hasAdjustments = false;
    bool favorite = false;
    bool hidden = false;
    SourceTypes sourceType = source_type::userLibrary;  // exactly one bit
    int pixelWidth = 0;
    int pixelHeight = 0;
    double duration = 0;  // seconds; 0 for photos
    std::optional<Location> location;
    std::optional<std::string> burstIdentifier;
    bool representsBurst = false;

    // Assets of shared albums allow no edits; every other asset allows all of them.
    bool canPerform(AssetEditOperation operation) const;

    bool operator==(const Asset&) const = default;
};

struct AssetResource {
    std::string assetLocalIdentifier;
    int position = 0;  // order among the asset's resources, from 0
    ResourceType type = ResourceType::photo;
    std::string originalFilename;  // valid UTF-8
    std::string filename;          // the name under which the library presents the data
    std::string uniformTypeIdentifier;
    std::int64_t dataSize = 0;

    bool operator==(const AssetResource&) const = default;
};

// The UUID part of a local identifier of any kind, or absent when the text is no local identifier.
std::optional<std::string> uuidOfLocalIdentifier(std::string_view localIdentifier);

}  // namespace platform::photos
