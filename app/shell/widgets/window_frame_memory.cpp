/*
 * Restores a window's frame when the memory is constructed and writes it back as the window
 * changes. Stored values are checked by stored(), fitted to the present screens by
 * restorableFrame() and then applied to the window. From then on the event filter restarts a timer
 * on each move, resize or state change, and save() runs when the timer fires, when the window
 * hides or when the application quits.
 */
#include "app/shell/widgets/window_frame_memory.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "platform/desktop/settings_store.hpp"

namespace quillmere {

namespace {

// How much of the top edge must be on a screen for the window to be found and dragged there.
constexpr int kTitleBarHeight = 24;
constexpr int kVisibleTitleWidth = 120;

}  // namespace

// The first screen in list order that shows enough of the title bar wins, even if a later one
// shows more. A frame 800 wide at x = 1800 on a 1920-wide screen shows 120 pixels and keeps its
// place; at x = 1801 it shows 119 and loses it.
RestoredWindowFrame restorableFrame(const QRect& stored, const QList<QRect>& screens) {
    RestoredWindowFrame out{std::nullopt, stored.size()};
    const QRect titleBar(stored.topLeft(), QSize(stored.width(), kTitleBarHeight));
    const QRect* home = nullptr;
    for (const QRect& screen : screens) {
        const QRect shown = titleBar.intersected(screen);
        if (shown.width() >= std::min(kVisibleTitleWidth, stored.width()) && shown.height() >= kTitleBarHeight / 2) {
            home = &screen;
            break;
        }
    }
    if (home) out.place = stored.topLeft();
    // With no home screen the first one limits the size; with no screens at all the stored size
    // passes unchanged.
    const QRect& limit = home ? *home : (screens.isEmpty() ? stored : screens.front());
    out.size = out.size.boundedTo(limit.size());
    return out;
}

// All four numbers must be integers and the size positive, or the whole entry is ignored. A
// missing or non-boolean "maximized" only counts as false.
std::optional<StoredWindowFrame> WindowFrameMemory::stored(const platform::SettingsStore& settings,
                                                           const std::string& key) {
    const auto value = settings.value(key);
    if (!value || !value->is_object()) return std::nullopt;
    const auto number = [&](const char* name) -> std::optional<int> {
        const auto it = value->find(name);
        if (it == value->end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int>();
    };
    const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    StoredWindowFrame frame{QRect(*x, *y, *width, *height), false};
    if (const auto it = value->find("maximized"); it != value->end() && it->is_boolean()) frame.maximized = it->get<bool>();
    return frame;
}

WindowFrameMemory::WindowFrameMemory(QWidget* window, platform::SettingsStore& settings, std::string key)
    : QObject(window), window_(window), settings_(settings), key_(std::move(key)) {
    if (const auto frame = stored(settings_, key_)) {
        QList<QRect> screens;
        for (QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
        const RestoredWindowFrame restored = restorableFrame(frame->frame, screens);
        // The window's minimum size has the last word, even over the limit of the screen.
        window_->resize(restored.size.expandedTo(window_->minimumSize()));
        if (restored.place) window_->move(*restored.place);
        // Set after the size and place, so that the window has a normal frame to return to when it
        // is no longer maximized.
        if (frame->maximized) window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
    }
    pending_.setSingleShot(true);
    pending_.setInterval(400);
    connect(&pending_, &QTimer::timeout, this, &WindowFrameMemory::save);
    // A window left open when the application quits keeps its frame too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (window_->isVisible()) save();
    });
    // Installed last, so the resize and move above do not pass through the filter.
    window_->installEventFilter(this);
}

void WindowFrameMemory::save() {
    // This write covers any change still waiting, so the timer need not fire for it.
    pending_.stop();
    const bool maximized = window_->isMaximized();
    // A maximized window keeps the frame it had before, to come back to it when it is restored.
    const QRect normal = maximized ? window_->normalGeometry() : window_->geometry();
    // pos() includes the window's decoration and geometry() does not, and move() expects the outer
    // corner. While maximized, the present offset between them is taken off the normal frame:
    // geometry at (0, 30), pos at (0, 0) and a normal corner of (200, 150) give (200, 120).
    const QPoint corner = maximized ? normal.topLeft() - (window_->geometry().topLeft() - window_->pos())
                                    : window_->pos();
    platform::SettingsStore::Value value = {{"x", corner.x()},
                                            {"y", corner.y()},
                                            {"width", normal.width()},
                                            {"height", normal.height()},
                                            {"maximized", maximized}};
    if (settings_.value(key_) != value) (void)settings_.setValue(key_, std::move(value));
}

bool WindowFrameMemory::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            // Every such event starts the 400 ms again. Changes made before the window is shown
            // are not recorded.
            if (window_->isVisible()) pending_.start();
            break;
        case QEvent::Hide:
            // Written at once, because the window may be closing and the timer might not get to
            // run.
            if (!window_->isMinimized()) save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quillmere
