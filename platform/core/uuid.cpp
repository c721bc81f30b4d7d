/*
 * Creates random UUID strings with libuuid and checks whether a text has the UUID layout.
 */
#include "platform/core/uuid.hpp"

#include <uuid/uuid.h>

#include <cctype>

namespace platform {

std::string newUuidString() {
    uuid_t id;
    uuid_generate_random(id);
    // Holds 36 characters and the terminating zero that libuuid writes.
    char text[37];
    uuid_unparse_upper(id, text);
    return std::string(text, 36);
}

// Checks only the hyphen positions and hexadecimal digits; the version and variant are not
// examined.
bool isUuidString(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace platform
