#pragma once
#include <string>

namespace platform {

// Shortest round-trip text of a double with a fractional part always present
// ("1700000000.0", "0.25", never "1.7e+09").
std::string formatDouble(double value);

}  // namespace platform
