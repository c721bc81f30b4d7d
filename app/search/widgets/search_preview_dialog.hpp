#pragma once
// The window-modal quick look of one result at full quality: fitted or zoomed, with retry, reveal and
// opening in another application. The picture loads on a worker thread; closing drops a late answer.
#include <QDialog>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/search/photo_search_result.hpp"
#include "app/search/search_preview.hpp"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace quillmere {

class SearchPreviewDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        PhotoSearchResult result;
        bool canReveal = false;
        bool externalOpenBusy = false;
        std::function<void()> showInFinder;
        // Absent: no application menu.
        std::function<void(const std::filesystem::path&)> openInApp;
        platform::photos::Library* library = nullptr;  // nullptr: the shared library
    };
    SearchPreviewDialog(Options options, QWidget* parent = nullptr);
    ~SearchPreviewDialog() override;

    const SearchPreviewModel& model() const { return model_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

private:
    QHBoxLayout* buildHeader();
    QHBoxLayout* buildControls();
    QPushButton* buildOpenInButton();
    QStackedWidget* buildArea();
    void startLoad(std::stop_token stop);
    void render();

    Options options_;
    SearchPreviewModel model_;
    QImage picture_;
    qint64 shownPicture_ = 0;  // the picture and size the label shows now
    QSize shownPixels_;
    QStackedWidget* area_;
    QLabel* loading_;
    QLabel* errorText_;
    QScrollArea* scroll_;
    QLabel* image_;
    QPushButton* fit_;
    QPushButton* actual_;
    QLabel* percent_;
    QPushButton* reveal_;
    QPushButton* openIn_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillmere
