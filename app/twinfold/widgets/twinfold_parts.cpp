/*
 * Turns the plain descriptions used by the Twinfold view into Qt icons and menu entries. Symbol
 * names become icons through a chain of sources that ends in a standard style icon, and menu rows
 * become actions and nested submenus by recursion. Nothing is kept between calls but the constant
 * table of theme names.
 */
#include "app/twinfold/widgets/twinfold_parts.hpp"

#include <QApplication>
#include <QFrame>
#include <QMenu>
#include <QStyle>

#include <map>

#include "app/shell/widgets/qt_text.hpp"
#include "app/shell/widgets/symbol_icon.hpp"
#include "app/twinfold/twinfold_controls.hpp"

namespace quillmere {

namespace {

// An application's own icon: a theme name or a file.
QIcon applicationIcon(const std::string& name) {
    if (name.empty()) return {};
    // A leading slash marks a file path; anything else, a relative path included, is looked up as
    // a theme name.
    if (name.front() == '/') return QIcon(qs(name));
    return QIcon::fromTheme(qs(name));
}

}  // namespace

// The channels are fractions from 0 to 1, so 1, 0, 0 is full red.
QColor qcolor(const RgbColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue); }

// The desktop's theme icon for a symbol where one fits, else the application's own drawing.
QIcon twinfoldIcon(const std::string& symbol, const QColor& color) {
    static const std::map<std::string, const char*> kTheme = {
        {"folder", "folder"}, {"folder.fill", "folder"}, {"doc", "text-x-generic"},
        {"photo", "image-x-generic"}, {"film", "video-x-generic"}, {"photo.on.rectangle", "folder-pictures"},
        {"rectangle.stack", "folder-pictures"}, {"rectangle.stack.fill", "folder-pictures"},
        {"heart", "emblem-favorite"}, {"arrow.up", "go-up"}, {"arrow.right", "go-next"}, {"arrow.left", "go-previous"},
        {"arrow.right.circle", "go-next"}, {"arrow.left.circle", "go-previous"}, {"trash", "user-trash"},
        {"pencil", "document-edit"}, {"pencil.line", "document-edit"}, {"doc.on.doc", "edit-copy"},
        {"arrow.right.doc.on.clipboard", "edit-paste"}, {"folder.badge.plus", "folder-new"},
        {"arrow.clockwise", "view-refresh"}, {"bookmark", "bookmark-new"}, {"bookmark.badge.plus", "bookmark-new"},
        {"rectangle.split.2x1", "view-split-left-right"}, {"tag", "tag"}, {"sparkles", "system-run"},
        {"arrow.up.forward.app", "document-open"}, {"plus.app", "list-add"},
        {"exclamationmark.triangle", "dialog-warning"}, {"exclamationmark.triangle.fill", "dialog-warning"}};
    // A theme icon brings its own colours, so `color` is not used on this path. The hasThemeIcon
    // check matters: a mapped name that the current theme lacks must fall through to the drawings
    // below.
    if (auto it = kTheme.find(symbol); it != kTheme.end() && QIcon::hasThemeIcon(it->second)) {
        return QIcon::fromTheme(it->second);
    }
    // Without a colour of its own, a drawing takes the palette's text colour whenever it is drawn.
    const std::string drawing =
        symbol == "photo.on.rectangle" && hasSymbol("photo.on.rectangle.angled") ? "photo.on.rectangle.angled" : symbol;
    if (hasSymbol(drawing)) return color.isValid() ? symbolIcon(drawing, color) : symbolIcon(drawing, QPalette::WindowText);
    // The last resort goes mostly by prefix: "folder.badge.plus" gets the directory icon,
    // "arrow.right.doc.on.clipboard" the right arrow, and a symbol that matches nothing the file
    // icon.
    QStyle* style = QApplication::style();
    if (symbol.starts_with("folder") || symbol.starts_with("rectangle")) return style->standardIcon(QStyle::SP_DirIcon);
    if (symbol == "arrow.up") return style->standardIcon(QStyle::SP_FileDialogToParent);
    if (symbol.starts_with("arrow.right")) return style->standardIcon(QStyle::SP_ArrowRight);
    if (symbol.starts_with("arrow.left")) return style->standardIcon(QStyle::SP_ArrowLeft);
    if (symbol == "trash") return style->standardIcon(QStyle::SP_TrashIcon);
    if (symbol == "arrow.clockwise") return style->standardIcon(QStyle::SP_BrowserReload);
    if (symbol.starts_with("exclamationmark")) return style->standardIcon(QStyle::SP_MessageBoxWarning);
    return style->standardIcon(QStyle::SP_FileIcon);
}

void fillMenu(QMenu* menu, const std::vector<TwinfoldMenuRow>& rows, std::function<void()> after) {
    for (const auto& row : rows) {
        if (row.title.empty()) {
            menu->addSeparator();
            continue;
        }
        // A swatch wins over a named icon, and a named icon over the symbol.
        const QIcon rowIcon = row.swatch ? swatchIcon(QColor(row.swatch->red, row.swatch->green, row.swatch->blue))
                              : row.iconName.empty() ? menuIcon(row.symbol)
                                                     : applicationIcon(row.iconName);
        if (!row.children.empty()) {
            QMenu* sub = menu->addMenu(rowIcon, qs(escapeMnemonic(row.title)));
            sub->setEnabled(row.enabled);
            // The submenu takes the same `after`, so it runs for rows at any depth. The action of
            // the parent row itself is not connected.
            fillMenu(sub, row.children, after);
        } else {
            QAction* action = menu->addAction(rowIcon, qs(escapeMnemonic(row.title)));
            action->setEnabled(row.enabled);
            // Copied, since `rows` may be a temporary that is gone by the time the user picks the
            // entry. A row without an action still runs `after`.
            auto run = row.action;
            QObject::connect(action, &QAction::triggered, menu, [run, after] {
                if (run) run();
                if (after) after();
            });
        }
    }
}

QWidget* divider(bool vertical) {
    auto* f = new QFrame;
    f->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    f->setFrameShadow(QFrame::Plain);
    // A plain frame draws its line in the foreground colour, which this sets.
    f->setStyleSheet("color: palette(mid);");
    return f;
}

}  // namespace quillmere
