/*
 * Moves one item to the Trash with a blocking GIO call and turns a failure into an Error with a
 * localized message.
 */
#include "platform/desktop/trash.hpp"

#include <gio/gio.h>

#include "platform/core/error.hpp"
#include "platform/core/localization.hpp"

namespace platform {

Status moveToTrash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed) return okStatus();
    // The general code stands unless GIO reports one of the two cases below.
    long code = cocoa_error::fileWriteUnknown;
    if (error && error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_NOT_FOUND) code = cocoa_error::fileNoSuchFile;
        if (error->code == G_IO_ERROR_PERMISSION_DENIED) code = cocoa_error::fileWriteNoPermission;
    }
    std::string message = localized("Položku „%@“ nelze přesunout do Koše.");
    if (const auto at = message.find("%@"); at != std::string::npos) message.replace(at, 2, path.filename().string());
    Error e = makeError(kCocoaErrorDomain, code, message);
    if (error) {
        // The text is copied into userInfo before the GError that owns it is freed.
        e.userInfo["GError"] = error->message;
        g_error_free(error);
    }
    return e;
}

}  // namespace platform
