#include "platform/desktop/login_item.hpp"

#include <sstream>
#include <string>
#include <system_error>

#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/text.hpp"

namespace platform {

std::filesystem::path loginItemFile() { return configHome() / "autostart" / "cz.kelvo.quillmere.desktop"; }

LoginItemStatus loginItemStatus() {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/self/exe", ec).empty()) return LoginItemStatus::notFound;
    auto text = readFile(loginItemFile(), 64 * 1024);
    if (!text) return LoginItemStatus::notRegistered;
    std::istringstream lines(*text);
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        std::string t = trimWhitespace(line);
        if (t.starts_with("[")) {
            inEntry = t == "[Desktop Entry]";
        } else if (inEntry && t.starts_with("Hidden")) {
            auto eq = t.find('=');
            if (eq != std::string::npos && trimWhitespace(t.substr(0, eq)) == "Hidden" &&
                trimWhitespace(t.substr(eq + 1)) == "true") {
                return LoginItemStatus::notRegistered;
            }
        }
    }
    return LoginItemStatus::enabled;
}

}  // namespace platform
