// The localisation for the ThreadSanitizer build: the Czech text as it stands, without gettext.
#include "platform/core/localization.hpp"

namespace platform {

std::string localized(std::string_view czechText) { return std::string(czechText); }

}  // namespace platform
