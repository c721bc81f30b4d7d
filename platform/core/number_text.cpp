/*
 * Writes a double in fixed notation, adding ".0" to whole numbers and answering "0.0" for NaN and
 * infinities.
 */
#include "platform/core/number_text.hpp"

#include <charconv>
#include <cmath>

namespace platform {

std::string formatDouble(double value) {
    if (!std::isfinite(value)) return "0.0";
    // Fixed notation of the largest double needs 309 digits, which fits.
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc{}) return "0.0";
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace platform
