#pragma once
// The modification date of an album or an album folder, read from the library.
#include <optional>

#include "platform/core/date.hpp"
#include "platform/photos/library.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

// From system version 26: the library's modification date of the album or album folder; absent for
// every other folder, for a collection that is not found and on earlier systems.
std::optional<platform::Date> collectionModificationDate(
    const PhotoFolder& folder, platform::photos::Library& library = platform::photos::Library::shared());

}  // namespace quillmere
