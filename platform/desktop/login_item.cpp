#include "platform/desktop/login_item.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/paths.hpp"

namespace platform {

namespace {

constexpr std::size_t maxEntryBytes = 64 * 1024;

Error missingExecutableError() {
    return makeError(kCocoaErrorDomain, cocoa_error::fileNoSuchFile,
                     localized("Program Quillmere se nepodařilo najít, spuštění po přihlášení proto nelze nastavit."));
}

Error unwritableFolderError(const std::filesystem::path& folder) {
    std::string text = localized("Do složky „%s“ nelze zapisovat, spuštění po přihlášení proto nelze změnit.");
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, folder.string());
    return makeError(kCocoaErrorDomain, cocoa_error::fileWriteNoPermission, std::move(text));
}

// A failure that comes from the folder itself (no permission, read-only, a file in its place) gets the
// folder's own message; anything else (a full disk, say) keeps its description.
Error folderError(const Error& error, const std::filesystem::path& folder) {
    if (error.domain == kCocoaErrorDomain &&
        (error.code == cocoa_error::fileWriteNoPermission || error.code == cocoa_error::fileNoSuchFile ||
         error.code == cocoa_error::fileWriteFileExists))
        return unwritableFolderError(folder);
    return error;
}

// Quotes one argument of an Exec key: the desktop-entry quoting first, then the escaping of its string
// value, so "\" ends up as "\\\\" and "$" as "\\$". "%" is doubled because it starts a field code.
std::string quotedExecArgument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$') {
            out += "\\\\";
            out += c;
        } else if (c == '\\') {
            out += "\\\\\\\\";
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

bool usableExecutable(const std::filesystem::path& path) {
    if (!path.is_absolute()) return false;
    for (unsigned char c : path.native())
        if (c < 0x20 || c == 0x7f) return false;  // cannot be written into a desktop entry
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// Reads "Hidden=true" of the [Desktop Entry] group: the desktop's way of switching an entry off.
bool entryIsHidden(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key != "Hidden") continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        while (!value.empty() && value.back() == ' ') value.pop_back();
        return value == "true";
    }
    return false;
}

}  // namespace

LoginItem::LoginItem(std::filesystem::path autostartFolder, std::optional<std::filesystem::path> executable)
    : folder_(std::move(autostartFolder)), executable_(std::move(executable)) {}

std::optional<std::filesystem::path> LoginItem::runningQuillmereExecutable() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.filename() != "quillmere") return std::nullopt;
    return self;
}

LoginItem LoginItem::mainApp() { return LoginItem(configHome() / "autostart", runningQuillmereExecutable()); }

std::string LoginItem::entryText(const std::filesystem::path& executable) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Quillmere\n";
    text += "Exec=" + quotedExecArgument(executable.string()) + "\n";
    text += "Icon=cz.kelvo.quillmere\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

LoginItemStatus LoginItem::status() const {
    if (!executable_) return LoginItemStatus::notFound;
    auto text = readFile(entryPath(), maxEntryBytes);
    if (!text) {
        struct stat st {};
        // An entry we cannot read but that is there still starts the program at login.
        return ::lstat(entryPath().c_str(), &st) == 0 ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
    }
    return entryIsHidden(*text) ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
}

Status LoginItem::registerItem() const {
    if (!executable_ || !usableExecutable(*executable_)) return missingExecutableError();
    if (auto made = createDirectories(folder_, 0700); !made) return folderError(made.error(), folder_);
    if (auto written = atomicWriteFile(entryPath(), entryText(*executable_), 0644); !written)
        return folderError(written.error(), folder_);
    return okStatus();
}

Status LoginItem::unregisterItem() const {
    if (::unlink(entryPath().c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return okStatus();
    return folderError(fileWriteError(errno), folder_);
}

}  // namespace platform

namespace platform {

std::filesystem::path loginItemFile() { return LoginItem::mainApp().entryPath(); }
LoginItemStatus loginItemStatus() { return LoginItem::mainApp().status(); }

}  // namespace platform
