#pragma once
// Qt's own file dialogs in Czech: the texts Qt's Czech catalogue lacks, and the dialog's sizes and
// dates written as the rest of the application writes them whatever locale the desktop session runs in.
#include <QFileDialog>

namespace quillmere {

// Installs Qt's Czech translations (qtbase_cs.qm from Qt's translations folder) behind a few texts of
// our own that the catalogue lacks, and makes Czech the default locale. Call once, after the
// QApplication is made.
void installQtCzech();

// Prepares a dialog made by the caller: Qt's own dialog (so the prompt and message show whatever the
// desktop), its sizes and dates in Czech, and the application's palette.
void prepareFileDialog(QFileDialog& dialog);

}  // namespace quillmere
