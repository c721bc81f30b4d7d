#pragma once
// The desktop's workspace: open a file with its default application, open files with a chosen
// application, and show items selected in the file manager (org.freedesktop.FileManager1.ShowItems on
// the session bus; without a file manager that answers, the first item's folder is opened instead).
// Nothing goes through a shell. Tests replace the shared workspace with a fake.
//
// Usage:
//     platform::Status s = platform::Workspace::current().reveal({"/home/me/CloudStorage/Q/a.jpg"});
#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/desktop/desktop_applications.hpp"

namespace platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual Status openWithDefaultApplication(const std::filesystem::path& path);
    virtual Status open(const std::vector<std::filesystem::path>& files, const DesktopApplication& application);
    // Fails only when neither the file manager nor the fallback could show anything.
    virtual Status reveal(const std::vector<std::filesystem::path>& items);

    // The shared workspace, or the one a test put in (nullptr restores the shared one).
    static Workspace& current();
    static void setCurrentForTesting(Workspace* workspace);
};

// The file manager's ShowItems call alone: true when a file manager on the session bus took it.
bool showItemsInFileManager(const std::vector<std::filesystem::path>& items,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace platform
