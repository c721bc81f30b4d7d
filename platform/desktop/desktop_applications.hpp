#pragma once
// Applications of the desktop: desktop entries found through GIO in $XDG_DATA_HOME and
// $XDG_DATA_DIRS, looked up by desktop-file identifier, by the bundle identifiers that the
// application's menus name (a table of the same program or its nearest Linux counterpart), or by a
// path the user chose (a .desktop file, or an executable file that is started with the files as its
// arguments). Launching never goes through a shell: file URIs reach the program as arguments.
//
// Usage:
//     if (auto app = platform::applicationForBundleIdentifier("org.darktable")) {
//         platform::Status s = platform::launchApplication(*app, {"/path/a.jpg", "/path/b.jpg"});
//     }
//     auto chosen = platform::applicationAtPath("/usr/share/applications/gimp.desktop");  // checked
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform {

struct DesktopApplication {
    enum class Kind { desktopEntry, executable };
    Kind kind = Kind::desktopEntry;
    // The desktop entry's file (or the executable): the application's identity, what is stored.
    std::filesystem::path path;
    std::string desktopId;  // "org.gimp.GIMP.desktop"; empty for an executable
    std::string name;       // the entry's Name in the current language, or the executable's file name
    std::string iconName;   // the entry's Icon (a theme name or an absolute path); may be empty
    bool operator==(const DesktopApplication&) const = default;
};

// An installed desktop entry of type Application whose program can be found; absent otherwise.
std::optional<DesktopApplication> desktopApplication(std::string_view desktopId);

// The desktop-file identifiers that stand for a bundle identifier, in order of preference; empty
// for a bundle identifier the table does not know.
std::span<const std::string_view> desktopIdsForBundleIdentifier(std::string_view bundleIdentifier);
// The first installed of them.
std::optional<DesktopApplication> applicationForBundleIdentifier(std::string_view bundleIdentifier);

// An installed application offered for opening files, and whether it is registered for their types.
struct ApplicationChoice {
    DesktopApplication application;
    bool handlesTheFiles = false;
    bool operator==(const ApplicationChoice&) const = default;
};
// The applications a desktop's chooser lists (GIO's installed applications that are to be shown and
// whose program is found): those registered for one of `contentTypes` (MIME types) first, then the
// rest, each group by name.
std::vector<ApplicationChoice> applicationChoices(const std::vector<std::string>& contentTypes);
// The MIME type of a file guessed from its name ("application/octet-stream" when unknown).
std::string contentTypeForName(const std::filesystem::path& name);

// Checks a path the user chose: a desktop entry of type Application with a program that can be
// found, or an executable regular file. Fails with the Cocoa file error of what is wrong (the file
// is missing, or is neither).
Result<DesktopApplication> applicationAtPath(const std::filesystem::path& path);

// Starts the application with the files (as file URIs for a desktop entry, as paths for an
// executable). The application is checked again first. Fails when it cannot be started; the error's
// message is GIO's description.
Status launchApplication(const DesktopApplication& application, const std::vector<std::filesystem::path>& files);

// Opens a file or folder with its default application.
Status openWithDefaultApplication(const std::filesystem::path& path);

// The file: URI of an absolute path, percent-encoded.
std::string fileUri(const std::filesystem::path& path);

}  // namespace platform
