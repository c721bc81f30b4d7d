/*
 * Finds applications through GIO, describes them as plain values and launches them with files.
 * Desktop entries, whether listed, looked up by identifier or read from a path, pass through one
 * conversion that drops those whose program cannot be found; a plain executable is judged by its
 * file type and permissions instead. Bundle identifiers are first translated to desktop
 * identifiers by a fixed table. Launching examines the application's path again, and failures
 * reported by GLib come back as errors carrying its message.
 */
#include "platform/desktop/desktop_applications.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/core/error.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Drops one reference, so a GPtr may only take a pointer whose reference the caller owns; wrapping
// a borrowed one would release somebody else's.
template <typename T>
struct GObjectDeleter {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// For strings GLib allocated and handed over; these must go back through g_free. Strings that GIO
// only lends, such as an application's name, must not be put in it.
struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFreeDeleter>;

// Bundle identifiers → desktop-file identifiers of the same program or its nearest counterpart.
// Editors without a Linux build map to GIMP, RawTherapee, digiKam and Kdenlive; the menus list each
// program once however many rows lead to it.
const std::unordered_map<std::string_view, std::vector<std::string_view>>& bundleTable() {
    // Within a row the order is the preference, as the first entry that can be used wins. The
    // table is static and never changes, so spans handed out into it stay valid.
    static const std::unordered_map<std::string_view, std::vector<std::string_view>> table = {
        {"com.adobe.LightroomClassicCC7", {"org.kde.digikam.desktop", "digikam.desktop"}},
        {"com.adobe.mas.lightroomCC", {"com.rawtherapee.RawTherapee.desktop", "rawtherapee.desktop"}},
        {"com.adobe.Photoshop", {"org.gimp.GIMP.desktop", "gimp.desktop"}},
        {"com.captureone.captureone16", {"com.rawtherapee.RawTherapee.desktop", "rawtherapee.desktop"}},
        {"com.phaseone.captureone15", {"com.rawtherapee.RawTherapee.desktop", "rawtherapee.desktop"}},
        {"com.seriflabs.affinityphoto2", {"org.gimp.GIMP.desktop", "gimp.desktop"}},
        {"com.apple.pixelmator", {"org.gimp.GIMP.desktop", "gimp.desktop"}},
        {"com.pixelmatorteam.pixelmator.x", {"org.gimp.GIMP.desktop", "gimp.desktop"}},
        {"org.darktable", {"org.darktable.darktable.desktop", "darktable.desktop"}},
        {"com.apple.Preview",
         {"org.gnome.Loupe.desktop", "org.gnome.eog.desktop", "eog.desktop", "org.kde.gwenview.desktop"}},
        {"com.apple.QuickTimePlayerX",
         {"vlc.desktop", "org.videolan.VLC.desktop", "mpv.desktop", "io.mpv.Mpv.desktop", "org.gnome.Totem.desktop"}},
        {"com.apple.FinalCut", {"org.kde.kdenlive.desktop", "kdenlive.desktop"}},
        {"com.blackmagic-design.DaVinciResolve",
         {"com.blackmagicdesign.resolve.desktop", "DaVinciResolve.desktop", "resolve.desktop"}},
        {"com.openai.chat", {"chatgpt.desktop", "com.openai.chatgpt.desktop"}},
        {"com.anthropic.claudefordesktop", {"claude-desktop.desktop", "com.anthropic.claude.desktop"}},
        {"com.google.gemini", {"gemini.desktop"}},
        {"ai.perplexity.mac", {"perplexity.desktop", "ai.perplexity.desktop"}},
        {"ai.elementlabs.lmstudio", {"lm-studio.desktop", "lmstudio.desktop", "ai.lmstudio.desktop"}},
        {"com.electron.ollama", {"ollama.desktop"}},
        {"ai.ollama.ollama", {"ollama.desktop", "com.ollama.desktop"}},
    };
    return table;
}

bool isExecutableFile(const fs::path& path) {
    struct stat st;
    // The regular-file test is needed because directories carry execute permission as well. stat
    // follows links, so a link to a program passes.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A desktop entry of type Application (GIO reads only those) whose program is found.
std::optional<DesktopApplication> fromAppInfo(GDesktopAppInfo* info) {
    // Accepting null lets callers pass a failed lookup straight in. The info stays the caller's,
    // and everything kept from it is copied.
    if (!info) return std::nullopt;
    GAppInfo* app = G_APP_INFO(info);
    const char* executable = g_app_info_get_executable(app);
    if (!executable || !*executable) return std::nullopt;
    // The resolved path serves only as a test that the program exists and can be run; it is not
    // stored.
    GString resolved(g_find_program_in_path(executable));
    if (!resolved) return std::nullopt;
    DesktopApplication out;
    out.kind = DesktopApplication::Kind::desktopEntry;
    // An entry may lack a file name, identifier, name or icon; the matching field then keeps its
    // default value.
    if (const char* file = g_desktop_app_info_get_filename(info)) out.path = file;
    if (const char* id = g_app_info_get_id(app)) out.desktopId = id;
    if (const char* name = g_app_info_get_name(app)) out.name = name;
    if (GIcon* icon = g_app_info_get_icon(app)) {
        GString text(g_icon_to_string(icon));
        if (text) out.iconName = text.get();
    }
    return out;
}

Error launchError(const char* message) {
    Error e = makeError(kCocoaErrorDomain, cocoa_error::fileReadUnknown);
    // Without a message from GLib, the one set by makeError stays.
    if (message && *message) e.message = message;
    return e;
}

}  // namespace

// Lists the visible applications whose program is found, each marked by whether it handles the
// files, with the handlers first.
std::vector<ApplicationChoice> applicationChoices(const std::vector<std::string>& contentTypes) {
    std::set<std::string> registered;
    // Collects a union: an application registered for just one of several types already counts as
    // handling the files.
    for (const auto& type : contentTypes) {
        GList* handlers = g_app_info_get_all_for_type(type.c_str());
        for (GList* i = handlers; i; i = i->next) {
            if (const char* id = g_app_info_get_id(G_APP_INFO(i->data))) registered.insert(id);
        }
        // The list and a reference to each element belong to the caller, so both are released
        // together; the identifiers were copied into the set before.
        g_list_free_full(handlers, g_object_unref);
    }
    std::vector<ApplicationChoice> choices;
    GList* all = g_app_info_get_all();
    for (GList* i = all; i; i = i->next) {
        GAppInfo* app = G_APP_INFO(i->data);
        // Entries that ask not to be shown, or not in this desktop environment, are left out even
        // when they are registered for a type.
        if (!G_IS_DESKTOP_APP_INFO(app) || !g_app_info_should_show(app)) continue;
        auto found = fromAppInfo(G_DESKTOP_APP_INFO(app));
        if (!found) continue;
        // Must be worked out before the next line moves the application, and its identifier with
        // it, into the list.
        const bool handles = registered.contains(found->desktopId);
        choices.push_back({std::move(*found), handles});
    }
    g_list_free_full(all, g_object_unref);
    // Within each group names follow localizedStandardCompare, and the stable sort leaves
    // applications of the same name in GIO's order.
    std::stable_sort(choices.begin(), choices.end(), [](const ApplicationChoice& a, const ApplicationChoice& b) {
        if (a.handlesTheFiles != b.handlesTheFiles) return a.handlesTheFiles;
        return localizedStandardCompare(a.application.name, b.application.name) < 0;
    });
    return choices;
}

std::string contentTypeForName(const std::filesystem::path& name) {
    // Only the name is looked at, as no content is passed, so the file need not exist.
    GString type(g_content_type_guess(name.filename().c_str(), nullptr, 0, nullptr));
    GString mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    return mime ? std::string(mime.get()) : std::string("application/octet-stream");
}

std::optional<DesktopApplication> desktopApplication(std::string_view desktopId) {
    // A string_view need not end in a zero byte, which GIO's C interface requires.
    const std::string id(desktopId);
    GPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
    return fromAppInfo(info.get());
}

std::span<const std::string_view> desktopIdsForBundleIdentifier(std::string_view bundleIdentifier) {
    const auto& table = bundleTable();
    auto it = table.find(bundleIdentifier);
    // An unknown identifier gives an empty span, so the lookup below finds nothing without a
    // special case.
    if (it == table.end()) return {};
    return it->second;
}

std::optional<DesktopApplication> applicationForBundleIdentifier(std::string_view bundleIdentifier) {
    for (std::string_view id : desktopIdsForBundleIdentifier(bundleIdentifier)) {
        // For "com.adobe.Photoshop" this tries org.gimp.GIMP.desktop, then gimp.desktop, and stops
        // at the first whose program is found.
        if (auto app = desktopApplication(id)) return app;
    }
    return std::nullopt;
}

Result<DesktopApplication> applicationAtPath(const fs::path& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return cocoaError(cocoa_error::fileReadNoSuchFile);
    if (!S_ISREG(st.st_mode)) return cocoaError(cocoa_error::fileReadUnknown);
    // The extension decides how the file is read: a .desktop file is treated as an entry even when
    // it has execute permission, and an unusable one fails instead of being run as a program.
    if (path.extension() == ".desktop") {
        GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(path.c_str()));
        if (auto app = fromAppInfo(info.get())) return *app;
        return cocoaError(cocoa_error::fileReadUnknown);
    }
    if (!isExecutableFile(path)) return cocoaError(cocoa_error::fileReadUnknown);
    // A bare executable has no entry to draw on, so its file name serves as its name, and its
    // identifier and icon keep their defaults.
    DesktopApplication out;
    out.kind = DesktopApplication::Kind::executable;
    out.path = path;
    out.name = path.filename().string();
    return out;
}

std::string fileUri(const fs::path& path) {
    // The conversion needs an absolute path; a relative one gives an empty string, which
    // openWithDefaultApplication reports as a missing file.
    GString uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : std::string();
}

Status launchApplication(const DesktopApplication& application, const std::vector<fs::path>& files) {
    // Checked again: the file may have changed since it was chosen.
    auto checked = applicationAtPath(application.path);
    // The kind is derived afresh from the path, so a value whose kind does not match its file is
    // refused. For an entry, this also repeats the search for its program.
    if (!checked || checked->kind != application.kind) return cocoaError(cocoa_error::fileReadUnknown);
    GError* error = nullptr;
    if (application.kind == DesktopApplication::Kind::executable) {
        std::vector<std::string> args{application.path.string()};
        for (const auto& f : files) args.push_back(f.string());
        // argv points into the strings of args, so args must be complete first: a later push_back
        // could move the strings and leave the pointers dangling.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // No shell is involved, so a file name with spaces stays one argument. The call returns
        // once the program has started; its later exit status is not reported.
        const gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr,
                                          static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
                                          nullptr, nullptr, nullptr, &error);
        if (!ok) {
            Error e = launchError(error ? error->message : nullptr);
            g_clear_error(&error);
            return e;
        }
        return okStatus();
    }
    GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(application.path.c_str()));
    if (!info) return cocoaError(cocoa_error::fileReadUnknown);
    GList* list = nullptr;
    // Creating a GFile touches no disk, so a missing file is not noticed here. With no files the
    // list stays null, and the application is launched without any.
    for (const auto& f : files) list = g_list_append(list, g_file_new_for_path(f.c_str()));
    const gboolean ok = g_app_info_launch(G_APP_INFO(info.get()), list, nullptr, &error);
    // Runs before the result is examined, so the references are released on success and failure
    // alike.
    g_list_free_full(list, g_object_unref);
    if (!ok) {
        Error e = launchError(error ? error->message : nullptr);
        g_clear_error(&error);
        return e;
    }
    return okStatus();
}

Status openWithDefaultApplication(const fs::path& path) {
    const std::string uri = fileUri(path);
    if (uri.empty()) return cocoaError(cocoa_error::fileReadNoSuchFile);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        Error e = launchError(error ? error->message : nullptr);
        g_clear_error(&error);
        return e;
    }
    return okStatus();
}

}  // namespace platform
