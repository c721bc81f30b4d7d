#pragma once
// Starting the application when the user logs in, through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/cz.kelvo.quillmere.desktop, which starts the installed program by its
// absolute path. The status is read from the file every time it is asked for, so a change made by the
// desktop's own session settings shows at once.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/result.hpp"

namespace platform {

// The values of the platform's login-item status, in its order.
enum class LoginItemStatus {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,  // never reported here: an autostart entry needs no approval
    notFound = 3,          // the program's own path is not known
};

class LoginItem {
public:
    static constexpr const char* kEntryName = "cz.kelvo.quillmere.desktop";

    // An item for `executable` in `autostartFolder`; without an executable the status is notFound.
    LoginItem(std::filesystem::path autostartFolder, std::optional<std::filesystem::path> executable);

    // The running `quillmere` program's item in $XDG_CONFIG_HOME/autostart (both read at each call).
    static LoginItem mainApp();
    // The absolute path of the running program when it is the `quillmere` program.
    static std::optional<std::filesystem::path> runningQuillmereExecutable();

    LoginItemStatus status() const;
    // Writes the entry atomically. Fails when the program is missing or the folder cannot be written.
    Status registerItem() const;
    // Removes the entry; an absent entry is already unregistered.
    Status unregisterItem() const;

    std::filesystem::path entryPath() const { return folder_ / kEntryName; }
    // The text of the entry written for the executable.
    static std::string entryText(const std::filesystem::path& executable);

private:
    std::filesystem::path folder_;
    std::optional<std::filesystem::path> executable_;
};

}  // namespace platform

namespace platform {

// The running program's autostart entry and its status (LoginItem::mainApp()).
std::filesystem::path loginItemFile();
LoginItemStatus loginItemStatus();

}  // namespace platform
