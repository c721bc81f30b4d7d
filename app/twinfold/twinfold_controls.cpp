/*
 * Turns the state of the two-pane window into plain buttons, menu rows and texts, and passes the
 * user's choices on to TwinfoldView or a pane. Toolbar and menus are built afresh on each call
 * from the busy flag and the selected rows, so what they enable holds for that moment only. Their
 * actions keep copies of the rows and folders they act on but refer to the view and panes by
 * reference, so those must outlive the menus. Between calls nothing is kept but one date formatter
 * per thread.
 */
#include "app/twinfold/twinfold_controls.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

#include "app/twinfold/twinfold_texts.hpp"
#include "platform/core/locale_format.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

// The Czech text itself is the lookup key, so changing a literal passed here also changes the key
// that is looked up.
std::string L(const char* key) { return platform::localized(key); }

TwinfoldMenuRow divider() { return TwinfoldMenuRow{}; }

}  // namespace

// ---- Transfer column ----

std::vector<TwinfoldTransferButton> transferButtons() {
    // The arrow points away from the source pane and a move adds the circle: left with move gives
    // "arrow.right.circle", right without it gives "arrow.left". Only copies take the accent tint.
    auto button = [](ManagerPaneSide source, bool move, const char* help) {
        TwinfoldTransferButton b;
        b.source = source;
        b.move = move;
        const std::string arrow = source == ManagerPaneSide::left ? "arrow.right" : "arrow.left";
        b.symbol = move ? arrow + ".circle" : arrow;
        b.title = L(move ? "Přesunout" : "Kopírovat");
        b.help = L(help);
        b.accentTint = !move;
        return b;
    };
    return {button(ManagerPaneSide::left, false, "Kopírovat vybrané z levého do pravého panelu"),
            button(ManagerPaneSide::left, true, "Přesunout vybrané z levého do pravého panelu"),
            button(ManagerPaneSide::right, false, "Kopírovat vybrané z pravého do levého panelu"),
            button(ManagerPaneSide::right, true, "Přesunout vybrané z pravého do levého panelu")};
}

// Looks at the button's own source pane, not the active one, so the buttons of one direction can
// be enabled while those of the other are not.
bool transferButtonEnabled(TwinfoldView& view, const TwinfoldTransferButton& button) {
    return !view.busy() && !view.pane(button.source).selectedItems().empty();
}

void transferSelection(TwinfoldView& view, ManagerPaneModel& source, ManagerPaneModel& destination, bool move) {
    view.transfer(source.selectedItems(), source, destination, move);
}

// ---- Toolbar ----

std::vector<TwinfoldToolbarButton> twinfoldToolbar(TwinfoldView& view) {
    // Read once, together with the selection, so that all five buttons agree on one state.
    const bool busy = view.busy();
    const auto selected = view.activePane().selectedItems();
    bool anyDirectory = false;
    for (const auto& row : selected) anyDirectory = anyDirectory || row.isDirectory;
    const bool none = selected.empty();
    std::vector<TwinfoldToolbarButton> out;
    // The entries are filled by position: command, title, symbol, shortcut, enabled, destructive,
    // function key. Reordering the fields of TwinfoldToolbarButton would break them. A new folder
    // needs no selection, so only a busy view disables this one.
    out.push_back({TwinfoldCommand::newFolder, L("Nová složka (Ctrl+Shift+N)"), "folder.badge.plus", "Ctrl+Shift+N",
                   !busy, false, "F7"});
    // One selected row of either kind can be renamed, but a batch must hold no folder: two files
    // enable the button, a file and a folder disable it. With two or more rows the title changes
    // and carries no shortcut in brackets, which toolbarTooltip allows for.
    out.push_back({TwinfoldCommand::rename,
                   selected.size() >= 2 ? L("Hromadně přejmenovat") : L("Přejmenovat (Ctrl+R)"), "pencil", "Ctrl+R",
                   !busy && !none && !(selected.size() >= 2 && anyDirectory), false, "F2"});
    out.push_back({TwinfoldCommand::copy, L("Kopírovat → (Ctrl+Shift+C)"), "doc.on.doc", "Ctrl+Shift+C",
                   !busy && !none, false, "F5"});
    out.push_back({TwinfoldCommand::move, L("Přesunout → (Ctrl+Shift+M)"), "arrow.right.doc.on.clipboard",
                   "Ctrl+Shift+M", !busy && !none, false, "F6"});
    out.push_back({TwinfoldCommand::remove, L("Smazat (Ctrl+Backspace)"), "trash", "Ctrl+Backspace", !busy && !none,
                   true, "Delete"});
    return out;
}

// Drops the bracketed shortcut from the title, then appends both keys: "Smazat (Ctrl+Backspace)"
// is cut to "Smazat" and becomes "Smazat (Ctrl+Backspace, Delete)". A title without brackets is
// kept whole, so "Hromadně přejmenovat" becomes "Hromadně přejmenovat (Ctrl+R, F2)".
std::string toolbarTooltip(const TwinfoldToolbarButton& button) {
    std::string name = button.title;
    if (name.ends_with(')')) {
        // The search runs from the end, so an earlier bracket within the name itself would
        // survive.
        if (const auto open = name.rfind(" ("); open != std::string::npos) name.resize(open);
    }
    std::string keys = button.shortcut;
    // The comma goes in only when there is a shortcut before it; a button with a function key
    // alone shows just that key.
    if (!button.functionKey.empty()) keys += (keys.empty() ? "" : ", ") + button.functionKey;
    return keys.empty() ? name : name + " (" + keys + ")";
}

// Builds the toolbar anew to find the command, so the enabled state is judged when the key or
// button is pressed and not when the toolbar was last drawn. The rules for enabling thus stay in
// twinfoldToolbar alone.
void runToolbarCommand(TwinfoldView& view, TwinfoldCommand command) {
    for (const auto& button : twinfoldToolbar(view)) {
        if (button.command != command) continue;
        if (!button.enabled) return;
        switch (command) {
        case TwinfoldCommand::newFolder: startNewFolder(view); break;
        case TwinfoldCommand::rename: renameSelection(view); break;
        case TwinfoldCommand::copy: copySelection(view); break;
        case TwinfoldCommand::move: moveSelection(view); break;
        case TwinfoldCommand::remove: deleteSelection(view); break;
        }
        return;
    }
}

std::optional<TwinfoldToolbarMessage> toolbarMessage(const TwinfoldView& view) {
    if (view.errorMessage()) return TwinfoldToolbarMessage{*view.errorMessage(), true};
    if (view.statusMessage()) return TwinfoldToolbarMessage{*view.statusMessage(), false};
    return std::nullopt;
}

// Makes no folder yet: it empties the name left from an earlier entry and records the side that is
// active now as the place for the new one.
void startNewFolder(TwinfoldView& view) {
    view.newFolderName.clear();
    view.creatingFolderIn = view.activeSide();
}

// Two or more rows go to the batch rename; a single row becomes the rename target, with its
// present name as the text to edit. With nothing selected, nothing changes.
void renameSelection(TwinfoldView& view) {
    ManagerPaneModel& pane = view.activePane();
    const auto rows = pane.selectedItems();
    if (rows.size() >= 2) {
        view.beginBatchRename(rows, pane);
    } else if (rows.size() == 1) {
        view.renamingItem = ManagerRenameTarget{view.activeSide(), rows.front()};
        view.renameText = rows.front().name;
    }
}

// The rows are copied out of the pane before the transfer starts, so the list handed over does not
// depend on what happens to the selection afterwards.
void copySelection(TwinfoldView& view) {
    auto rows = view.activePane().selectedItems();
    view.transfer(std::move(rows), view.activePane(), view.inactivePane(), false);
}

void moveSelection(TwinfoldView& view) {
    auto rows = view.activePane().selectedItems();
    view.transfer(std::move(rows), view.activePane(), view.inactivePane(), true);
}

void deleteSelection(TwinfoldView& view) { view.requestDelete(view.activePane().selectedItems(), view.activeSide()); }

// ---- Pane view ----

PaneContentState paneContentState(const ManagerPaneModel& pane) {
    // The order of these tests matters. An error wins even over rows still held, and rows win over
    // a listing under way, so a reload of the same place keeps its list on screen instead of
    // flashing the loading view.
    if (pane.error()) {
        return {PaneContentState::Kind::error, L("Nelze načíst"), "exclamationmark.triangle", *pane.error()};
    }
    if (!pane.items().empty()) return {PaneContentState::Kind::list, {}, {}, {}};
    // Not "Prázdná složka" before the listing has said so.
    if (pane.loading()) return {PaneContentState::Kind::loading, L("Načítám…"), "hourglass", {}};
    return {PaneContentState::Kind::empty, L("Prázdná složka"), "folder", L("Přetáhni sem položky z druhého panelu.")};
}

// Gives an empty string when ICU cannot supply a pattern or formatter for the locale, which
// differs from the dash for a missing date.
std::string modifiedDateText(const std::optional<platform::Date>& date) {
    if (!date) return "\u2014";
    // Making the formatter is far dearer than using it, and a pane formats every row it paints: one
    // formatter per thread, made again only when the formatting locale changes.
    struct Formatter {
        // The locale the formatter was made for; compared on each call to tell whether it still
        // fits.
        std::string locale;
        std::unique_ptr<icu::SimpleDateFormat> format;
    };
    thread_local Formatter cached;
    const std::string localeName = platform::formattingLocaleName();
    if (!cached.format || cached.locale != localeName) {
        // Emptied before the rebuild, so a failure below leaves no formatter behind and the next
        // call tries again.
        cached = {};
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(localeName.c_str());
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status) || !generator) return {};
        // The skeleton names only the wanted fields: two-digit day, two-digit month, and year. The
        // generator picks their order and separators for the locale, so the order of the letters
        // here does not set the order shown.
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("ddMMy"), status);
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        // One check covers both steps above, since ICU calls do nothing once the status holds a
        // failure.
        if (U_FAILURE(status)) return {};
        // The formatter takes ownership of the raw pointer, so it must not be deleted here.
        format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
        cached = {localeName, std::move(format)};
    }
    icu::UnicodeString out;
    // UDate counts milliseconds, hence the division: 1,500,000,000 ns become 1500 ms.
    cached.format->format(static_cast<UDate>(platform::nanosecondsSinceEpoch(*date) / 1'000'000), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

std::string locationSymbol(const ManagerLocation& location) {
    return location.isLocal() ? "folder.fill" : "photo.on.rectangle";
}

std::vector<TwinfoldMenuRow> locationMenu(TwinfoldView& view, ManagerPaneModel& pane) {
    auto photos = [&view, &pane](const char* title, const char* symbol, PhotoFolder folder) {
        TwinfoldMenuRow row;
        row.title = L(title);
        row.symbol = symbol;
        // The folder is captured by value, because the parameter is gone by the time the row is
        // chosen. setLocation only stores the place, so without the reload the pane would go on
        // showing the old rows.
        row.action = [&view, &pane, folder] {
            view.setActiveSide(pane);
            pane.setLocation(ManagerLocation::photos(folder));
            pane.reload();
        };
        return row;
    };
    std::vector<TwinfoldMenuRow> rows;
    rows.push_back(photos("Fotky › Alba", "rectangle.stack", PhotoFolder::albums()));
    rows.push_back(photos("Fotky › Kompletní knihovna", "photo.on.rectangle", PhotoFolder::library()));
    rows.push_back(photos("Fotky › Oblíbené", "heart", PhotoFolder::favorites()));
    rows.push_back(divider());
    TwinfoldMenuRow choose;
    choose.title = L("Vybrat lokální složku…");
    choose.symbol = "folder";
    choose.action = [&view, &pane] {
        view.setActiveSide(pane);
        pane.chooseLocalFolder();
    };
    rows.push_back(std::move(choose));
    return rows;
}

void openRowItem(TwinfoldView& view, ManagerPaneModel& pane, const ManagerItem& row) {
    view.setActiveSide(pane);
    pane.openItem(row);
}

// Takes the side from the given pane, where renameSelection uses the active side, and renames the
// clicked row whatever is selected.
void beginRename(TwinfoldView& view, ManagerPaneModel& pane, const ManagerItem& row) {
    view.setActiveSide(pane);
    view.renamingItem = ManagerRenameTarget{pane.side(), row};
    view.renameText = row.name;
}

void copyToOtherPane(TwinfoldView& view, ManagerPaneModel& pane, std::vector<ManagerItem> rows,
                     ManagerPaneModel& other) {
    view.setActiveSide(pane);
    view.startTransfer(std::move(rows), pane, other);
}

void requestDeleteInPane(TwinfoldView& view, ManagerPaneModel& pane, std::vector<ManagerItem> rows) {
    view.setActiveSide(pane);
    view.requestDelete(std::move(rows), pane.side());
}

// With a, b and c selected, a click on b gives all three, while a click on d gives d alone and
// leaves the selection as it is. If b is the only selected row, the size test fails and the
// clicked row itself is returned.
std::vector<ManagerItem> contextTargets(const ManagerPaneModel& pane, const ManagerItem& row) {
    if (pane.selection().contains(row.id)) {
        auto selected = pane.selectedItems();
        if (selected.size() > 1) return selected;
    }
    return {row};
}

// A row without a Photos folder yields a null pointer here and so gets no colour submenu; the null
// test must stay in front of the kind tests.
bool offersFolderColor(const ManagerItem& row) {
    const PhotoFolder* folder = row.photoFolder();
    return folder && folder->kind() != PhotoFolder::Kind::root && folder->kind() != PhotoFolder::Kind::workingSet;
}

namespace {

// The search window's menu rows as rows of this window's menus.
TwinfoldMenuRow fromMenuRow(const MenuRow& row) {
    TwinfoldMenuRow out;
    // A divider is passed on as a default row, whose empty title is what marks it as one in this
    // window's menus.
    if (row.role == MenuRow::Role::divider) return out;
    out.title = row.title;
    out.symbol = row.symbol;
    out.iconName = row.iconName;
    out.enabled = row.enabled;
    out.destructive = row.destructive;
    out.action = row.action;
    // Submenus are converted by recursion, so nested rows keep their depth and order.
    for (const auto& child : row.children) out.children.push_back(fromMenuRow(child));
    return out;
}

}  // namespace

TwinfoldMenuRow openInAppSubmenu(TwinfoldView& view, std::vector<ManagerItem> targets,
                                 const std::vector<ExternalAppTarget>& applications,
                                 std::function<std::optional<std::filesystem::path>()> chooseOther) {
    // The callback owns its targets, so the applications get the rows chosen when the submenu was
    // made, even if the selection changes while the menu is open.
    auto open = [&view, targets = std::move(targets)](const std::filesystem::path& application) {
        view.openItemsInApp(targets, application);
    };
    return fromMenuRow(openInAppContextMenu(applications, false, open, std::move(chooseOther)));
}

std::optional<TwinfoldMenuRow> shareToAISubmenu(TwinfoldView& view, std::vector<ManagerItem> targets,
                                                const std::vector<InstalledAIApp>& applications) {
    auto open = [&view, targets = std::move(targets)](const std::filesystem::path& application) {
        view.openItemsInApp(targets, application);
    };
    auto menu = shareToAIContextMenu(applications, false, open);
    if (!menu) return std::nullopt;
    return fromMenuRow(*menu);
}

std::vector<TwinfoldMenuRow> itemContextMenu(TwinfoldView& view, ManagerPaneModel& pane, const ManagerItem& row,
                                             ManagerPaneModel& other, std::optional<TwinfoldMenuRow> openInAppMenu,
                                             std::optional<TwinfoldMenuRow> aiMenu) {
    // Worked out once and copied into the actions, so the batch rename, copy, move and delete
    // entries act on the same rows.
    const auto targets = contextTargets(pane, row);
    bool anyDirectory = false;
    for (const auto& t : targets) anyDirectory = anyDirectory || t.isDirectory;
    const bool busy = view.busy();
    std::vector<TwinfoldMenuRow> rows;
    auto add = [&rows](std::string title, const char* symbol, bool enabled, std::function<void()> action,
                       bool destructive = false) {
        TwinfoldMenuRow r;
        r.title = std::move(title);
        r.symbol = symbol;
        r.enabled = enabled;
        r.destructive = destructive;
        r.action = std::move(action);
        rows.push_back(std::move(r));
    };
    // Opens only the clicked row, even when it is one of several targets.
    add(L(row.isDirectory ? "Otevřít složku" : "Otevřít"), row.isDirectory ? "folder" : "doc", true,
        [&view, &pane, row] { openRowItem(view, pane, row); });
    // Several targets that include a folder get no rename entry at all, whereas the toolbar shows
    // its button disabled in that case.
    if (targets.size() == 1) {
        add(L("Přejmenovat…"), "pencil", true, [&view, &pane, row] { beginRename(view, pane, row); });
    } else if (!anyDirectory) {
        add(L("Hromadně přejmenovat…"), "pencil.line", !busy,
            [&view, &pane, targets] { view.beginBatchRename(targets, pane); });
    }
    add(L("Kopírovat do druhého panelu"), "doc.on.doc", !busy,
        [&view, &pane, &other, targets] { copyToOtherPane(view, pane, targets, other); });
    add(L("Přesunout do druhého panelu"), "arrow.right.doc.on.clipboard", !busy,
        [&view, &pane, &other, targets] { view.moveToOtherPane(pane, targets, other); });
    // Walks over pointers to the two by-value parameters, so each submenu can be changed and then
    // moved into the menu; the application submenu comes before the AI one.
    for (auto* submenu : {&openInAppMenu, &aiMenu}) {
        // A submenu that arrives disabled stays disabled; being idle does not enable it.
        if (row.isDirectory || !*submenu) continue;
        (*submenu)->enabled = (*submenu)->enabled && !busy;
        rows.push_back(std::move(**submenu));
    }
    // The colour applies to the clicked folder alone, not to the other targets. offersFolderColor
    // has already ruled out a null folder, so the pointer can be dereferenced below.
    if (offersFolderColor(row)) {
        TwinfoldMenuRow colour;
        colour.title = L("Barva složky");
        colour.symbol = "tag";
        colour.children = folderColorMenu(view, *row.photoFolder(), pane);
        rows.push_back(std::move(colour));
    }
    rows.push_back(divider());
    add(L(row.isDirectory ? "Smazat složku…" : "Smazat…"), "trash", !busy,
        [&view, &pane, targets] { requestDeleteInPane(view, pane, targets); }, true);
    return rows;
}

// ---- Colour menu, delete, drop ----

std::vector<TwinfoldMenuRow> folderColorMenu(TwinfoldView& view, const PhotoFolder& folder, ManagerPaneModel& pane) {
    // The titles are the colours' own names, shown as they are.
    static const char* const kTitles[] = {"Šedá", "Zelená", "Fialová", "Modrá", "Žlutá", "Červená", "Oranžová",
                                          "Odstranit barvu"};
    std::vector<TwinfoldMenuRow> rows;
    std::size_t index = 0;
    // Titles and colours are paired by position: the first case gets "Šedá", the eighth "Odstranit
    // barvu". allCases() must keep this order and yield no more than the eight entries of kTitles,
    // so a new colour needs its title at the same place.
    for (FinderFolderColor color : FinderFolderColor::allCases()) {
        TwinfoldMenuRow row;
        row.title = kTitles[index++];
        row.swatch = displayColor(color);
        row.action = [&view, &pane, folder, color] { applyFolderColor(view, color, folder, pane); };
        rows.push_back(std::move(row));
    }
    return rows;
}

void applyFolderColor(TwinfoldView& view, FinderFolderColor color, const PhotoFolder& folder, ManagerPaneModel& pane) {
    // Cleared before the change, so that a message from an earlier action does not linger, while
    // an error set during the change would remain.
    view.setErrorMessage(std::nullopt);
    view.setFolderColor(folder, color, pane);
}

// Dragging a selected row takes the whole selection along; dragging any other row takes that row
// alone. With a and b selected, dragging b sends a and b, dragging c sends only c. The selection's
// ids go out in the order of the set, not of the rows on screen.
std::string dragPayload(ManagerPaneSide side, const std::string& id, const std::set<std::string>& selection) {
    ManagerTransferPayload payload;
    payload.source = side;
    if (selection.contains(id)) {
        payload.ids.assign(selection.begin(), selection.end());
    } else {
        payload.ids = {id};
    }
    return payload.encode();
}

// Returns true once a transfer has been handed to the view, which says nothing about its outcome.
// No text, a first text that does not decode, a drop on the pane it came from, or no matching row
// gives false and starts nothing. Texts after the first are ignored.
bool handleDrop(TwinfoldView& view, const std::vector<std::string>& texts, ManagerPaneModel& pane) {
    if (texts.empty()) return false;
    auto payload = ManagerTransferPayload::decode(texts.front());
    if (!payload) return false;
    if (payload->source == pane.side()) return false;
    ManagerPaneModel& source = view.pane(payload->source);
    const std::set<std::string> wanted(payload->ids.begin(), payload->ids.end());
    std::vector<ManagerItem> rows;
    std::set<std::string> taken;
    // Going through the source pane's rows restores their listed order and skips ids no longer
    // there: for a payload of b, a and z over the rows a, b and c, the result is a, b. The taken
    // set lets an id through once, even if two rows share it.
    for (const auto& item : source.items()) {
        if (wanted.contains(item.id) && taken.insert(item.id).second) rows.push_back(item);
    }
    if (rows.empty()) return false;
    view.startTransfer(std::move(rows), source, pane);
    return true;
}

// ---- Window ----

bool compareEnabled(TwinfoldView& view) { return !view.busy() && !view.left().error() && !view.right().error(); }

// Only a count of one gets the singular text. The cast matches the %lld in the format, which
// expects a long long.
std::string deleteDialogTitle(std::size_t count) {
    if (count == 1) return L("Smazat vybranou položku?");
    return localizedFormat("Smazat %lld vybraných položek?", {static_cast<long long>(count)});
}

std::string deleteDialogMessage(const std::vector<ManagerItem>& items) {
    std::string text = L("Lokální soubory a složky se přesunou do Koše.");
    bool assets = false, collections = false;
    for (const auto& item : items) {
        if (item.photoAsset()) assets = true;
        if (const PhotoFolder* folder = item.photoFolder()) {
            collections = collections || folder->kind() == PhotoFolder::Kind::album ||
                          folder->kind() == PhotoFolder::Kind::albumFolder;
        }
    }
    // Left out only when the Photos items are all albums or album folders. An album alone gives
    // the first and last sentences, an album with an asset gives all three, and local files alone
    // give the first two.
    if (assets || !collections) text += " " + L("Položky z Fotek se přesunou do Nedávno smazaných.");
    if (collections) text += " " + L("Alba a složky alb se smažou trvale.");
    return text;
}

// False when no batch location is set.
bool batchIsPhotos(const TwinfoldView& view) { return view.batchLocation && view.batchLocation->isPhotos(); }

}  // namespace quillmere
