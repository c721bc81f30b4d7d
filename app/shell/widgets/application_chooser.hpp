#pragma once
// The chooser of "Vybrat jinou aplikaci…" as Linux desktops have it: the installed applications with
// their icons and names, those registered for the files' types first, narrowed by a filter field.
// It gives the chosen application's desktop entry, which the caller checks and remembers.
#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop_applications.hpp"

class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quillmere {

class ApplicationChooser : public QDialog {
    Q_OBJECT

public:
    ApplicationChooser(std::vector<platform::ApplicationChoice> choices, QWidget* parent = nullptr);

    QLineEdit* filterField() const { return filter_; }
    QListWidget* list() const { return list_; }
    QPushButton* openButton() const { return open_; }
    // The entry of the selected application; none while nothing is selected.
    std::optional<std::filesystem::path> chosen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFilter();

    std::vector<platform::ApplicationChoice> choices_;
    QLineEdit* filter_ = nullptr;
    QListWidget* list_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QPushButton* open_ = nullptr;
};

// Shows the chooser for files of `contentTypes` (MIME types) over the installed applications and
// gives the chosen one's entry; none when cancelled.
std::optional<std::filesystem::path> chooseApplication(QWidget* parent, const std::vector<std::string>& contentTypes);

// The types of working copies of photos and videos, for choosers opened before the files exist.
const std::vector<std::string>& photoAndVideoContentTypes();

}  // namespace quillmere
