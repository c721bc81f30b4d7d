/*
 * Registers a callback that asks in a modal message box whether a number of photos may be deleted.
 * On the main thread it runs the box directly; from another thread it queues the question there
 * and blocks until it is answered.
 */
#include "app/search/widgets/library_deletion_confirmation.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "app/search/search_window_texts.hpp"
#include "platform/core/localization.hpp"
#include "platform/photos/deletion_confirmation.hpp"

namespace quillmere {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

bool askOnMainThread(std::size_t count) {
    QMessageBox box(QApplication::activeWindow());
    box.setObjectName(QStringLiteral("libraryDeletionConfirmation"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(qs(platform::localized("Knihovna Fotky")));
    box.setText(qs(libraryDeletionQuestion(static_cast<long long>(count))));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* remove = box.addButton(qs(platform::localized("Smazat")), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(qs(platform::localized("Zrušit")), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so Return, Escape or closing the box does
    // not delete.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == remove;
}

}  // namespace

void installPhotoLibraryDeletionConfirmation() {
    // A confirmation already registered stays in place.
    if (platform::photos::hasDeletionConfirmation()) return;
    platform::photos::setDeletionConfirmation([](std::size_t count) {
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application no dialog can be shown, and the answer is no.
        if (!app) return false;
        // A blocking queued call from the main thread to itself would deadlock.
        if (QThread::currentThread() == app->thread()) return askOnMainThread(count);
        bool answer = false;
        // Capturing locals by reference works because this frame waits until the lambda has run.
        QMetaObject::invokeMethod(app, [&] { answer = askOnMainThread(count); }, Qt::BlockingQueuedConnection);
        return answer;
    });
}

}  // namespace quillmere
