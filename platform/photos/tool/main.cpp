// photo-library: puts photos into the library on a machine without another photo application.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "platform/photos/photo_library_tool.hpp"

namespace {
std::atomic<bool> interrupted{false};
void onInterrupt(int) { interrupted.store(true); }
}  // namespace

int main(int argc, char** argv) {
    // The first Ctrl-C lets the running import transaction finish and stops before the next one; a
    // second one ends the program at once (the open transaction is then rolled back by SQLite).
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    platform::photos::ToolContext context{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1, &interrupted};
    int rc = platform::photos::runPhotoLibraryTool(arguments, context);
    std::cout.flush();
    return rc;
}
