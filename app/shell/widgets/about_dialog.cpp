/*
 * Builds a fixed-size About dialog as one centred column of widgets and shows it as a single
 * shared instance. showAboutPanel creates the dialog when none is alive and otherwise brings the
 * existing one forward. Closing the dialog deletes it and clears the shared pointer, so the next
 * call builds a fresh one.
 */
#include "app/shell/widgets/about_dialog.hpp"

#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/version_title.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(platform::localized("O aplikaci Quillmere")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(36, 28, 36, 22);
    layout->setSpacing(8);

    // The widgets are made without a parent; adding them to the layout hands them to the dialog,
    // which then deletes them.
    auto* icon = new QLabel;
    icon->setPixmap(QIcon(":/artwork/QuillmereLogo.svg").pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    auto* name = new QLabel("Quillmere");
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    name->setObjectName("aboutName");
    layout->addWidget(name);

    auto* version = new QLabel(QString::fromStdString(platform::localized("Verze ") + versionText()));
    version->setAlignment(Qt::AlignCenter);
    version->setObjectName("aboutVersion");
    layout->addWidget(version);

    auto* credits = new QLabel(QString::fromStdString(platform::localized("Vývoj a grafická identita: Brimlow Studio")));
    credits->setTextFormat(Qt::PlainText);
    credits->setAlignment(Qt::AlignCenter);
    credits->setObjectName("aboutCredits");
    layout->addSpacing(6);
    layout->addWidget(credits);

    auto* close = new QPushButton(QString::fromStdString(platform::localized("Zavřít")));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addSpacing(10);
    layout->addWidget(close, 0, Qt::AlignCenter);
    // Measured last, once the layout holds all its widgets. expandedTo keeps the larger of each
    // dimension, so a hint of 280 by 300 becomes 320 by 300.
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

void showAboutPanel(QWidget* parent) {
    static QPointer<AboutDialog> dialog;
    if (!dialog) {
        dialog = new AboutDialog(parent);
        // The close button counts too: accept() goes through QDialog::done(), which honours this
        // attribute. Without it the hidden dialog would live on and be reused.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace quillmere
