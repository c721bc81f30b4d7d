#pragma once
// What the two halves of the application walk share: its places, the album and photo names, and the
// ways it drives the windows (waiting with the events running, answering folder dialogs, clicking rows
// and picking menu entries).
//
// The Twinfold step lives in a file of its own because the Twinfold and search headers cannot be
// included together.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/eventually.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kAlbum = "Léto 2024";
inline const std::string kBeach = "Pláž u moře.jpg";
inline const std::string kHills = "Hory.jpg";
inline const std::string kSunset = "Západ slunce.jpg";
inline const std::string kLighthouse = "Maják.jpg";

// Where the walk keeps its files, all inside the temporary home's root.
struct WalkPlaces {
    explicit WalkPlaces(const TemporaryHome& home)
        : library(home.path() / "library"), media(home.folder("media")), exports(home.folder("exports")),
          local(home.folder("local")), location(home.home() / "CloudStorage" / "Quillmere Web"),
          userMeta(home.dataHome() / "Quillmere"), cache(home.cacheHome()) {}
    fs::path library, media, exports, local, location, userMeta, cache;
};

inline std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// The photo's name in the location and in exports: the original's name without its extension, " · ",
// a tag of its identifier and the extension.
inline std::string stemOf(const std::string& name) { return name.substr(0, name.find(" \xC2\xB7 ")); }
inline std::string stemOfOriginal(const std::string& original) { return fs::path(original).stem().string(); }
inline std::set<std::string> stemsIn(const fs::path& folder) {
    std::set<std::string> stems;
    for (const auto& name : namesIn(folder)) stems.insert(stemOf(name));
    return stems;
}
// The file in `folder` named for the original, or an empty path.
inline fs::path fileFor(const fs::path& folder, const std::string& original) {
    for (const auto& name : namesIn(folder)) {
        if (name.starts_with(stemOfOriginal(original) + " \xC2\xB7 ") && name.ends_with(fs::path(original).extension().string()))
            return folder / name;
    }
    return {};
}

// Everything below `folder` whose name begins with `prefix`, at any depth.
inline std::vector<fs::path> leftovers(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
    }
    return found;
}

// Whether two files hold the same bytes; says how they differ when they do not.
inline ::testing::AssertionResult sameBytes(const fs::path& file, const fs::path& original) {
    const std::string a = readAll(file), b = readAll(original);
    if (!b.empty() && a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << file << " holds " << a.size() << " bytes, " << original << " " << b.size()
                                         << (a.size() == b.size() ? ", others" : "");
}

// Runs the application's events while waiting for the condition.
inline bool settles(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    return eventually(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return condition();
        },
        limit, 2ms);
}

// Answers the next folder dialog, from inside its own event loop, with `folder`.
inline void answerNextFolderDialog(const fs::path& folder) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, folder] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            dialog->setDirectory(QString::fromStdString(folder.string()));
            // Through its slot, as its own button does.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            return;
        }
    });
    timer->start();
}

// Types the text key by key, as a keyboard with the letters does (QTest's own clicks know only ASCII).
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

inline QStringList rowsOf(QAbstractItemView* list) {
    QStringList rows;
    for (int r = 0; r < list->model()->rowCount(); ++r) rows << list->model()->index(r, 0).data().toString();
    return rows;
}

inline std::optional<int> rowStartingWith(QAbstractItemView* list, const std::string& prefix) {
    const QStringList rows = rowsOf(list);
    for (int r = 0; r < rows.size(); ++r) {
        if (rows[r].startsWith(QString::fromStdString(prefix))) return r;
    }
    return std::nullopt;
}

inline void clickRow(QAbstractItemView* list, int row) {
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 12, rect.center().y()));
}

// Picks the entry of a menu whose rows are made when it opens.
inline bool chooseFromMenu(QMenu* menu, const QString& title) {
    Q_EMIT menu->aboutToShow();
    for (QAction* action : menu->actions()) {
        if (action->text() == title && action->isEnabled()) {
            action->trigger();
            return true;
        }
    }
    return false;
}

// 4. Twinfold: a photo of the album copied into the local folder, the local photo imported into the
// album. `window` is the Twinfold scene's window.
void copyAndImportInTwinfold(QWidget* window, const WalkPlaces& places, const std::string& albumId);

}  // namespace quillmere::testing
