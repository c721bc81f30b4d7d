#pragma once
// The main window's update section: the banner with the download link while a newer version is
// known, otherwise the note of a user-started check, otherwise nothing.
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/shell/quillmere_model.hpp"

namespace quillmere {

class UpdateSection : public QWidget {
    Q_OBJECT

public:
    explicit UpdateSection(QuillmereModel& model, QWidget* parent = nullptr);

    // How a link is opened; the desktop's default application for the address by default.
    void setLinkOpener(std::function<void(const QUrl&)> opener) { openLink_ = std::move(opener); }

    QWidget* banner() const { return banner_; }
    QLabel* bannerText() const { return bannerText_; }
    QPushButton* downloadButton() const { return download_; }
    QWidget* note() const { return note_; }
    QLabel* noteText() const { return noteText_; }
    const std::optional<QUrl>& link() const { return link_; }

    void update();

private:
    QuillmereModel& model_;
    QWidget* banner_;
    QLabel* bannerText_;
    QPushButton* download_;
    QWidget* note_;
    QLabel* noteText_;
    std::optional<QUrl> link_;
    std::function<void(const QUrl&)> openLink_;
};

// Opens an address with the desktop's default application (GIO); false when that failed.
bool openAddressWithDefaultApplication(const QUrl& address);

}  // namespace quillmere
