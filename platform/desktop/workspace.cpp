/*
 * Opens files through the desktop's applications and shows items in the file manager over D-Bus.
 * The Workspace methods are virtual and reached through current(), so a test can replace them;
 * they pass the work on to free functions. reveal() tries the file manager first and falls back to
 * opening a folder.
 */
#include "platform/desktop/workspace.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <atomic>

#include "platform/core/uuid.hpp"

namespace platform {

namespace {
std::atomic<Workspace*> testWorkspace{nullptr};
}

Workspace& Workspace::current() {
    static Workspace shared;
    Workspace* w = testWorkspace.load();
    return w ? *w : shared;
}

void Workspace::setCurrentForTesting(Workspace* workspace) { testWorkspace.store(workspace); }

Status Workspace::openWithDefaultApplication(const std::filesystem::path& path) {
    return platform::openWithDefaultApplication(path);
}

Status Workspace::open(const std::vector<std::filesystem::path>& files, const DesktopApplication& application) {
    return launchApplication(application, files);
}

bool showItemsInFileManager(const std::vector<std::filesystem::path>& items, std::chrono::milliseconds timeout) {
    if (items.empty()) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QStringList uris;
    for (const auto& item : items) uris << QString::fromStdString(fileUri(item));
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes the list of URIs and then a startup id, which is made unique for each call.
    call << uris << QString::fromStdString("quillmere-" + newUuidString());
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    // An error reply, as after a timeout or when no such service exists, has another type and
    // gives false.
    return reply.type() == QDBusMessage::ReplyMessage;
}

Status Workspace::reveal(const std::vector<std::filesystem::path>& items) {
    if (items.empty()) return okStatus();
    if (showItemsInFileManager(items)) return okStatus();
    // Items in other folders are not shown by this fallback.
    return platform::openWithDefaultApplication(items.front().parent_path());
}

}  // namespace platform
