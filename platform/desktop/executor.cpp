#include "platform/desktop/executor.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace platform {

MainThreadExecutor& MainThreadExecutor::shared() {
    static MainThreadExecutor executor;
    return executor;
}

void MainThreadExecutor::post(std::function<void()> job) {
    // Queued onto the application object, whose thread is the main thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

}  // namespace platform
