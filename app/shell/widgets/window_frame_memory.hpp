#pragma once
// A window's size and place kept in the settings, so that it comes back where the person left it. The
// stored frame is put back only where a screen still shows its title bar; otherwise the window keeps
// its own place and takes the stored size, shrunk to the screen.
#include <QList>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <optional>
#include <string>

class QWidget;

namespace platform {
class SettingsStore;
}

namespace quillmere {

struct StoredWindowFrame {
    QRect frame;  // the outer top-left corner and the size of the window's content
    bool maximized = false;
};

// The frame to put back on these screens (their available areas): the place only where the top edge,
// which carries the title bar, is on a screen; the size never larger than that screen.
struct RestoredWindowFrame {
    std::optional<QPoint> place;
    QSize size;
};
RestoredWindowFrame restorableFrame(const QRect& stored, const QList<QRect>& screens);

class WindowFrameMemory final : public QObject {
    Q_OBJECT
public:
    // Puts the frame stored under `key` back on `window` (not shown yet) and keeps it from now on;
    // owned by the window.
    WindowFrameMemory(QWidget* window, platform::SettingsStore& settings, std::string key);

    static std::optional<StoredWindowFrame> stored(const platform::SettingsStore& settings, const std::string& key);
    // Writes the window's frame now.
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    platform::SettingsStore& settings_;
    std::string key_;
    // Moving and resizing send many events: the frame is written once they rest.
    QTimer pending_;
};

}  // namespace quillmere
