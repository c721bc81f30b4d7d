#pragma once
// Numbers and sizes written for a person, in the formatting locale of the process (LC_ALL,
// LC_NUMERIC, LANG; the root locale for C and POSIX). The environment is read on every call.
#include <cstdint>
#include <string>

namespace platform {

// An integer with the locale's grouping separators ("1 234 567" in Czech, with no-break spaces).
std::string formatInteger(std::int64_t value);
// A file size in decimal units (1 kB = 1000 B): bytes exactly, kB without decimals, MB with one,
// GB and above with two, trailing zeros dropped ("0 B", "12 kB", "1,2 MB", "3,45 GB" in Czech).
std::string formatByteCount(std::int64_t bytes);
// The locale name the two functions use ("cs_CZ"; empty for the root locale).
std::string formattingLocaleName();

}  // namespace platform
