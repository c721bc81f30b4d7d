#pragma once
// Qt's own file dialogs in Czech: the texts Qt's Czech catalogue lacks, and the dialog's sizes and
// dates written as the rest of the application writes them whatever locale the desktop session runs in.
#include <QFileDialog>

#include <filesystem>
#include <optional>

namespace quillmere {

// Installs Qt's Czech translations (qtbase_cs.qm from Qt's translations folder) behind a few texts of
// our own that the catalogue lacks, and makes Czech the default locale. Call once, after the
// QApplication is made.
void installQtCzech();

// Prepares a dialog made by the caller: Qt's own dialog (so the prompt and message show whatever the
// desktop), its sizes and dates in Czech, and the application's palette.
void prepareFileDialog(QFileDialog& dialog);

// What a folder dialog asks: its title, the folder it opens in (the working folder when empty), the
// title of its accepting button (Qt's own when empty) and its object name.
struct FolderRequest {
    QString title;
    QString start;
    QString accept;
    QString name;
};

// Asks for one folder in Qt's own dialog, prepared as above: folders only, a new one may be made,
// modal to `parent`'s window. Nothing when it is cancelled or names no folder.
std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const FolderRequest& request);

}  // namespace quillmere
