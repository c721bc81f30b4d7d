/*
 * Asks the person at the screen for photo library access and for consent to a deletion. The access
 * dialog answers through a callback, while the deletion question blocks its caller until the
 * dialog closes. installPhotosPrompts() hands both to photos::Library and moves the dialogs to the
 * main thread, whatever thread the library asks from.
 */
#include "app/shell/widgets/photos_prompts.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "platform/core/localization.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

namespace {

namespace photos = platform::photos;

QString text(const char* czech) { return QString::fromStdString(platform::localized(czech)); }

QWidget* dialogParent(QWidget* parent) { return parent ? parent : QApplication::activeWindow(); }

}  // namespace

void askPhotosAccess(QWidget* parent, std::function<void(bool)> answer) {
    auto* box = new QMessageBox(dialogParent(parent));
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle("Quillmere");
    box->setText(text("Povolit aplikaci Quillmere přístup ke knihovně Fotky?"));
    QPushButton* allow = box->addButton(text("Povolit"), QMessageBox::AcceptRole);
    QPushButton* deny = box->addButton(text("Nepovolit"), QMessageBox::RejectRole);
    box->setDefaultButton(allow);
    box->setEscapeButton(deny);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (box->parentWidget()) box->setWindowModality(Qt::WindowModal);
    // finished comes for a button and for closing alike. With Escape or the window's close button,
    // clickedButton() is the escape button, so the comparison gives false.
    QObject::connect(box, &QMessageBox::finished, box, [box, allow, answer = std::move(answer)](int) {
        answer(box->clickedButton() == allow);
    });
    // open() returns at once; the answer comes later through finished, so the box must live on the
    // heap and delete itself on closing.
    box->open();
}

void openPhotosPrivacySettings(QWidget* parent, std::function<void()> done) {
    askPhotosAccess(parent, [done = std::move(done)](bool allowed) {
        (void)photos::Library::setAuthorizationStatus(allowed ? photos::AuthorizationStatus::authorized
                                                              : photos::AuthorizationStatus::denied);
        if (done) done();
    });
}

bool confirmPhotosDeletion(std::size_t count) {
    auto ask = [count] {
        QString message = QString::fromStdString(platform::localizedPlural(
            "Smazat %lld položek z knihovny Fotky? Najdeš je v albu Nedávno smazané.", static_cast<double>(count)));
        message.replace("%lld", QString::number(qlonglong(count)));
        QMessageBox box(QApplication::activeWindow());
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle("Quillmere");
        box.setText(message);
        QPushButton* remove = box.addButton(text("Smazat"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(text("Zrušit"), QMessageBox::RejectRole);
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        return box.clickedButton() == remove;
    };
    // With no application there is nobody to ask, and the deletion counts as not confirmed.
    if (!qApp) return false;
    // A blocking queued call to one's own thread would wait for itself forever, so the main thread
    // asks directly.
    if (QThread::currentThread() == qApp->thread()) return ask();
    bool confirmed = false;
    // The calling thread sleeps until ask() has returned, which is why capturing the local
    // variables by reference works.
    QMetaObject::invokeMethod(qApp, [&] { confirmed = ask(); }, Qt::BlockingQueuedConnection);
    return confirmed;
}

void installPhotosPrompts() {
    photos::Library::setAuthorizationPrompter([](std::function<void(bool)> answer) {
        // The request may come from any thread; the dialog lives on the main one.
        QMetaObject::invokeMethod(qApp, [answer = std::move(answer)] { askPhotosAccess(nullptr, answer); },
                                  Qt::QueuedConnection);
    });
    photos::Library::setDeletionConfirmer([](std::size_t count) { return confirmPhotosDeletion(count); });
}

}  // namespace quillmere
