#pragma once
// The About dialog: the application's icon, name, version and credits.
#include <QDialog>

namespace quillmere {

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

// The one About dialog of the application, shown and raised.
void showAboutPanel(QWidget* parent);

}  // namespace quillmere
