#pragma once

// The two conversions every widget file needs: a UTF-8 text as a QString, and a Czech source text
// looked up in the localisation.

#include "platform/core/localization.hpp"

#include <QString>

#include <string>
#include <string_view>

namespace quillmere {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString tr8(std::string_view czechText) { return qs(platform::localized(czechText)); }

}  // namespace quillmere
