#pragma once
// A few desktop entries in a temporary XDG_DATA_DIRS for the whole test program. GLib reads the data
// folders once per process, so they are set up before main, and never changed afterwards; tests that
// need an entry to vanish use entries of their own outside these folders.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quillmere::testing {

class DesktopEntries {
public:
    DesktopEntries() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-apps-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        root_ = pattern;
        const auto apps = root_ / "data" / "applications";
        std::filesystem::create_directories(apps);
        std::filesystem::create_directories(root_ / "home");
        recorder_ = root_ / "record-arguments";
        write(recorder_, "#!/bin/sh\nout=\"$QUILLMERE_TEST_ARGUMENTS\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.part\"; done\nmv \"$out.part\" \"$out\"\n");
        ::chmod(recorder_.c_str(), 0755);
        entry(apps / "org.gimp.GIMP.desktop", "GIMP", recorder_.string() + " %F", "gimp");
        entry(apps / "org.darktable.darktable.desktop", "darktable", "true %F", "darktable");
        entry(apps / "vlc.desktop", "VLC media player", "true %U", "vlc");
        entry(apps / "mpv.desktop", "mpv", "true %U", "mpv");
        entry(apps / "org.kde.kdenlive.desktop", "Kdenlive", "/nonexistent/kdenlive %F", "kdenlive");
        write(apps / "com.rawtherapee.RawTherapee.desktop",
              "[Desktop Entry]\nType=Link\nName=RawTherapee\nURL=https://example.invalid/\n");
        entry(apps / "chatgpt.desktop", "ChatGPT.app", "true %F", "chatgpt");
        entry(apps / "claude-desktop.desktop", ".app", "true %F", "claude");
        entry(apps / "ollama.desktop", "Ollama", "true", "ollama");
        // Registered for JPEG and PNG files; and one that a desktop does not show.
        write(apps / "org.example.Viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Prohlížeč obrázků\nExec=true %F\nIcon=viewer\n"
              "MimeType=image/jpeg;image/png;\n");
        write(apps / "org.example.Hidden.desktop",
              "[Desktop Entry]\nType=Application\nName=Skrytá\nExec=true %F\nNoDisplay=true\nMimeType=image/jpeg;\n");
        // GLib finds the applications of a type through the cache that update-desktop-database writes.
        write(apps / "mimeinfo.cache",
              "[MIME Cache]\nimage/jpeg=org.example.Viewer.desktop;org.example.Hidden.desktop;\n"
              "image/png=org.example.Viewer.desktop;\n");
        // The system's MIME database, without the system's applications.
        std::error_code ec;
        std::filesystem::create_directory_symlink("/usr/share/mime", root_ / "data" / "mime", ec);
        ::setenv("XDG_DATA_DIRS", (root_ / "data").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
    }
    ~DesktopEntries() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path applications() const { return root_ / "data" / "applications"; }
    // A script that writes each argument on a line of $QUILLMERE_TEST_ARGUMENTS (atomically, at the end).
    const std::filesystem::path& recorder() const { return recorder_; }

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static void entry(const std::filesystem::path& file, const std::string& name, const std::string& exec,
                      const std::string& icon) {
        write(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nIcon=" + icon + "\n");
    }

private:
    std::filesystem::path root_;
    std::filesystem::path recorder_;
};

inline DesktopEntries& desktopEntries() {
    static DesktopEntries entries;
    return entries;
}
// Set up during static initialisation, before any test reaches GLib.
inline const bool kDesktopEntriesReady = (desktopEntries(), true);

}  // namespace quillmere::testing
