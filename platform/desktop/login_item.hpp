#pragma once
// The application's own login item: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/cz.kelvo.quillmere.desktop.
#include <filesystem>

namespace platform {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The autostart entry of the application.
std::filesystem::path loginItemFile();
// Enabled: the entry exists and is not `Hidden=true`; not registered: absent (or hidden); not found:
// the running executable's path cannot be read. "Requires approval" never happens here.
LoginItemStatus loginItemStatus();

}  // namespace platform
