#pragma once
// Why the catalog server could not claim the bridge directory.
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace quillmere {

enum class CatalogStartupError { appGroupUnavailable, alreadyRunning };

inline constexpr std::string_view kCatalogStartupErrorDomain = "Quillmere.CatalogStartupError";

// The localized description shown to the user.
std::string errorDescription(CatalogStartupError error);
// The error value that carries the case (its code is the case's position).
platform::Error makeCatalogStartupError(CatalogStartupError error);
bool isCatalogStartupError(const platform::Error& error, CatalogStartupError which);

}  // namespace quillmere
