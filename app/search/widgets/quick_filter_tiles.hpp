#pragma once
// The six shortcuts of the main window into the search window, each bound to one smart scope: a wide
// tile with a tinted badge, a title, a subtitle and a trailing mark, highlighted under the pointer.
#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <string>
#include <vector>

#include "shared/photo_folder.hpp"

namespace quillmere {

class QuillmereModel;
class SceneRegistry;

class QuickFilterTile : public QAbstractButton {
    Q_OBJECT
public:
    QuickFilterTile(QString title, QString subtitle, std::string symbol, QColor tint, bool external, bool disabled,
                    std::function<void()> action, QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }
    bool highlighted() const { return hovered_ && isEnabled(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QString subtitle_;
    std::string symbol_;
    QColor tint_;
    bool external_;
    bool hovered_;
};

struct QuickFilterTileSpec {
    std::string title;
    std::string subtitle;
    std::string symbol;
    QColor tint;
    PhotoFolder folder;
};

// The six tiles of the main window, in their order (row by row).
std::vector<QuickFilterTileSpec> quickFilterTiles();

// The grid of three columns; every tile is disabled while Photos access is neither authorized nor
// limited, and follows changes of it.
QWidget* quickFilterGrid(QuillmereModel& model, std::function<void(const PhotoFolder&)> openQuickFilter);

// Sets the search scope in the model (which tells only when it changed) and opens the search window.
void openQuickFilter(QuillmereModel& model, SceneRegistry& scenes, const PhotoFolder& folder);

bool photosAccessGranted(const QuillmereModel& model);

}  // namespace quillmere
