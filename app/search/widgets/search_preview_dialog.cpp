/*
 * Shows one search result's picture at full quality in a window-modal dialog. The constructor
 * builds the widgets, starts a load and calls render(), which copies the state of model_ into the
 * widgets. Buttons follow the same path: they change model_, then call render() again. A load runs
 * on a pool thread and hands its outcome back through the event loop, together with the stop token
 * it was started with, so an answer from an abandoned load can be told apart. model_, picture_ and
 * the widgets are touched on the main thread only.
 */
#include "app/search/widgets/search_preview_dialog.hpp"

#include "app/shell/widgets/qt_text.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/external_app_targets.hpp"
#include "app/search/result_cells.hpp"
#include "app/search/widgets/search_symbols.hpp"
#include "app/shell/widgets/application_chooser.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/tasks.hpp"

namespace quillmere {

using platform::localized;

namespace {

// For buttons and menu rows, where Qt would take a single "&" as a mnemonic marker. Labels and
// tooltips here use qs() directly.
QString plain(const std::string& s) { return qs(plainMenuText(s)); }

QImage toQImage(const platform::photos::DecodedImage& image) {
    QImage::Format format = image.bands == 4 ? QImage::Format_RGBA8888
                            : image.bands == 1 ? QImage::Format_Grayscale8
                                               : QImage::Format_RGB888;
    // The row length is passed explicitly because the rows are tightly packed, while QImage would
    // otherwise assume rows padded to four bytes: an RGB row 5 pixels wide is 15 bytes here, not
    // 16. This image only borrows the buffer of `image`.
    QImage view(image.pixels.data(), image.width, image.height, image.width * image.bands, format);
    return view.copy();  // owns its pixels
}

}  // namespace

SearchPreviewDialog::SearchPreviewDialog(Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("searchPreviewDialog"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qs(options_.result.name));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    // The three build calls must come before render(), which uses the buttons, the percentage
    // label and the stack they create.
    column->addLayout(buildHeader());
    column->addLayout(buildControls());
    column->addWidget(buildArea(), 1);

    model_.setDisplayScale(devicePixelRatioF());
    // The answer is queued to the event loop, so it cannot arrive before the render() below has
    // shown the initial state.
    startLoad(model_.beginLoad());
    render();
}

// The close button, the name and the details.
QHBoxLayout* SearchPreviewDialog::buildHeader() {
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("previewClose"));
    close->setAutoRaise(true);
    if (hasSearchSymbol("xmark.circle.fill")) {
        close->setIcon(searchSymbolIcon("xmark.circle.fill", secondary));
        close->setIconSize(QSize(22, 22));
    } else {
        close->setText(QStringLiteral("✕"));
    }
    close->setToolTip(qs(localized("Zavřít náhled")));
    close->setAccessibleName(qs(localized("Zavřít náhled")));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* name = new QLabel;
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    // Measured with the bold font, so the font has to be set first. Cutting in the middle keeps
    // the start of the name and its extension; the window title holds the full name.
    name->setText(name->fontMetrics().elidedText(qs(options_.result.name), Qt::ElideMiddle, 600));
    auto* detail = new QLabel(qs(detailText(options_.result)));
    detail->setEnabled(false);
    titles->addWidget(name);
    titles->addWidget(detail);
    header->addLayout(titles, 1);
    return header;
}

// Fit, actual size, zoom, the percentage, and opening or revealing the file.
QHBoxLayout* SearchPreviewDialog::buildControls() {
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    fit_ = new QPushButton(plain(localized("Přizpůsobit")));
    fit_->setObjectName(QStringLiteral("previewFit"));
    actual_ = new QPushButton(plain(localized("100 %")));
    actual_->setObjectName(QStringLiteral("previewActualSize"));
    auto* minus = new QToolButton;
    minus->setObjectName(QStringLiteral("previewZoomOut"));
    minus->setIcon(searchSymbolIcon("minus", QPalette::ButtonText));
    minus->setToolTip(qs(localized("Zmenšit náhled")));
    minus->setAccessibleName(minus->toolTip());
    auto* plus = new QToolButton;
    plus->setObjectName(QStringLiteral("previewZoomIn"));
    plus->setIcon(searchSymbolIcon("plus", QPalette::ButtonText));
    plus->setToolTip(qs(localized("Zvětšit náhled")));
    plus->setAccessibleName(plus->toolTip());
    percent_ = new QLabel;
    percent_->setObjectName(QStringLiteral("previewPercent"));
    percent_->setEnabled(false);
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(fit_), static_cast<QAbstractButton*>(actual_)}) {
        // A click toggles a checkable button by itself. The render() in each handler then sets the
        // checked state from model_, so clicking an already highlighted button does not leave it
        // wrongly unchecked.
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);  // Space belongs to the dialog: it closes it
    }
    minus->setFocusPolicy(Qt::NoFocus);
    plus->setFocusPolicy(Qt::NoFocus);
    connect(fit_, &QPushButton::clicked, this, [this] { model_.fit(); render(); });
    connect(actual_, &QPushButton::clicked, this, [this] { model_.actualSize(); render(); });
    connect(minus, &QToolButton::clicked, this, [this] { model_.zoom(kPreviewZoomOut); render(); });
    connect(plus, &QToolButton::clicked, this, [this] { model_.zoom(kPreviewZoomIn); render(); });
    controls->addWidget(fit_);
    controls->addWidget(actual_);
    controls->addWidget(minus);
    controls->addWidget(plus);
    controls->addWidget(percent_);
    controls->addStretch(1);
    // The button exists only when there is a callback, which is why its menu can call
    // options_.openInApp without testing it.
    if (options_.openInApp) controls->addWidget(buildOpenInButton());
    reveal_ = new QPushButton(searchSymbolIcon("folder", QPalette::ButtonText),
                              plain(localized("Ukázat ve Finderu")));
    reveal_->setObjectName(QStringLiteral("previewReveal"));
    reveal_->setEnabled(options_.canReveal);
    reveal_->setFocusPolicy(Qt::NoFocus);
    // Shared by the button and the shortcut. The callback runs before the dialog closes, and the
    // dialog closes even when no callback is set.
    auto reveal = [this] {
        if (!options_.canReveal) return;  // a disabled control ignores its shortcut
        if (options_.showInFinder) options_.showInFinder();
        accept();
    };
    connect(reveal_, &QPushButton::clicked, this, reveal);
    // On macOS Qt maps Ctrl in a key sequence to the Command key.
    auto* revealKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Return")), this);
    connect(revealKey, &QShortcut::activated, this, reveal);
    controls->addWidget(reveal_);
    return controls;
}

// "Open in application" with its menu of applications, filled as it opens.
QPushButton* SearchPreviewDialog::buildOpenInButton() {
    openIn_ = new QPushButton;
    openIn_->setObjectName(QStringLiteral("previewOpenIn"));
    openIn_->setText(plain(localized("Otevřít v aplikaci")));
    openIn_->setEnabled(!options_.externalOpenBusy);
    openIn_->setFocusPolicy(Qt::NoFocus);
    auto* menu = new QMenu(openIn_);
    openIn_->setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // The menu is refilled each time it opens; clearing it first deletes the actions it owns,
        // so rows do not pile up.
        menu->clear();
        auto select = [this](const std::filesystem::path& app) {
            options_.openInApp(app);
            accept();
        };
        // Yields no application both when the chooser is cancelled and when the choice could not
        // be remembered.
        auto chooseOther = [this]() -> std::optional<std::filesystem::path> {
            auto chosen = chooseApplication(this, photoAndVideoContentTypes());
            if (!chosen) return std::nullopt;
            auto remembered = rememberExternalApplication(*chosen);
            return remembered ? std::optional(*remembered) : std::nullopt;
        };
        for (const auto& row : openInAppMenuRows(externalAppTargets(), select, chooseOther)) {
            if (row.role == MenuRow::Role::divider) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(plain(row.title));
            if (!row.iconName.empty()) a->setIcon(QIcon::fromTheme(qs(row.iconName)));
            // The action fires after this loop has ended, so the handler keeps its own copy
            // instead of a reference into the rows.
            auto run = row.action;
            connect(a, &QAction::triggered, this, [run] { if (run) run(); });
        }
    });
    return openIn_;
}

// The loading text, the error with its retry button, and the image in a scroll area.
QStackedWidget* SearchPreviewDialog::buildArea() {
    area_ = new QStackedWidget;
    area_->setObjectName(QStringLiteral("previewArea"));
    area_->setMinimumSize(650, 360);
    loading_ = new QLabel(qs(localized("Načítám plnou kvalitu…")));
    loading_->setAlignment(Qt::AlignCenter);
    auto* errorPage = new QWidget;
    auto* errorColumn = new QVBoxLayout(errorPage);
    errorColumn->setContentsMargins(22, 22, 22, 22);
    errorColumn->setSpacing(12);
    errorColumn->addStretch(1);
    errorText_ = new QLabel;
    errorText_->setObjectName(QStringLiteral("previewError"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    auto* retry = new QPushButton(plain(localized("Zkusit znovu")));
    retry->setObjectName(QStringLiteral("previewRetry"));
    retry->setFocusPolicy(Qt::NoFocus);
    connect(retry, &QPushButton::clicked, this, [this] {
        startLoad(model_.retry());
        render();
    });
    errorColumn->addWidget(errorText_);
    errorColumn->addWidget(retry, 0, Qt::AlignHCenter);
    errorColumn->addStretch(1);
    scroll_ = new QScrollArea;
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setFocusPolicy(Qt::NoFocus);
    image_ = new QLabel;
    image_->setObjectName(QStringLiteral("previewImage"));
    // The scroll area is not set to resize its widget, so image_ keeps the size render() gives it
    // and is centred when smaller than the area.
    scroll_->setWidget(image_);
    // The order of the pages matters: render() selects the error page by its index, 1, since no
    // member points to it.
    area_->addWidget(loading_);
    area_->addWidget(errorPage);
    area_->addWidget(scroll_);
    return area_;
}

// Dropping alive_ makes answers still in the queue return before they touch the dialog. Both this
// and their check run on the main thread, so the dialog cannot vanish between the check and the
// use. The model is closed here too, for a dialog destroyed without passing through done().
SearchPreviewDialog::~SearchPreviewDialog() {
    alive_.reset();
    model_.close();
}

// Starts one load for the given token. The worker uses copies of the identifier and the token and
// merely passes `this` along, so it never reads the dialog; the library, held as a plain pointer,
// must outlive the job.
void SearchPreviewDialog::startLoad(std::stop_token stop) {
    // Checked on the main thread when the answer arrives: the dialog may be gone by then.
    std::weak_ptr<bool> alive = alive_;
    auto* library = options_.library ? options_.library : &platform::photos::Library::shared();
    std::string id = options_.result.assetLocalIdentifier;
    platform::ThreadPool::shared().post([this, alive, library, id, stop] {
        auto outcome = loadPreviewAsset(*library, id, stop);
        // Converted on the worker, so that copying a large picture does not hold up the main
        // thread.
        QImage picture = outcome && outcome->image ? toQImage(*outcome->image) : QImage();
        // The receiver is the application object because the dialog may already be destroyed when
        // the worker gets here.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, stop, outcome = std::move(outcome), picture]() mutable {
                if (!alive.lock()) return;
                // A stopped load must not replace the picture of a newer one. The picture is
                // stored before finishLoad() and render(), since render() draws from picture_ as
                // soon as the model reports one.
                if (!stop.stop_requested() && outcome) picture_ = picture;
                model_.finishLoad(stop, std::move(outcome));
                render();
            },
            Qt::QueuedConnection);
    });
}

void SearchPreviewDialog::render() {
    QSize area = area_->size();
    // Set before the model is asked anything, so that answers depending on the viewport match the
    // current area.
    model_.setViewport(area.width(), area.height());
    fit_->setChecked(model_.fitHighlighted());
    actual_->setChecked(model_.actualSizeHighlighted());
    auto label = model_.magnificationLabel();
    percent_->setVisible(label.has_value());
    percent_->setText(qs(label.value_or("")));
    switch (model_.content()) {
        case SearchPreviewModel::Content::loading:
            area_->setCurrentWidget(loading_);
            return;
        case SearchPreviewModel::Content::error:
            errorText_->setText(qs(*model_.error()));
            area_->setCurrentIndex(1);
            return;
        case SearchPreviewModel::Content::picture:
            break;
    }
    // No magnification means the picture is fitted to the area.
    double scale = model_.magnification().value_or(model_.fitScale());
    double dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
    // At scale 1 one picture pixel covers one device pixel. A 4000 × 3000 picture at scale 0.2 on
    // a display with ratio 2 gives 400 × 300 points, hence 800 × 600 pixels below. The minimum of
    // 1 keeps the size valid for an empty or tiny picture.
    QSize points(std::max(1, int(picture_.width() / dpr * scale)), std::max(1, int(picture_.height() / dpr * scale)));
    // Scaled once per size (a dialog is laid out several times as it opens); a large reduction first
    // halves quickly to about twice the size, so a 12-megapixel photo is not filtered at full size.
    const QSize pixels = points * dpr;
    if (shownPicture_ != picture_.cacheKey() || shownPixels_ != pixels) {
        QImage source = picture_;
        // Both sides must be more than four times the target: 4000 × 3000 to 800 × 600 passes
        // (4000 > 3200, 3000 > 2400) and goes through 1600 × 1200, while a target of 1000 × 750 is
        // filtered directly.
        if (source.width() > pixels.width() * 4 && source.height() > pixels.height() * 4) {
            source = source.scaled(pixels * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
        }
        QPixmap pixmap = QPixmap::fromImage(source.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // Without the ratio the label would lay out 800 × 600 pixels as that many points, twice
        // the intended size.
        pixmap.setDevicePixelRatio(dpr);
        image_->setPixmap(pixmap);
        shownPicture_ = picture_.cacheKey();
        shownPixels_ = pixels;
    }
    image_->resize(points);
    // A fitted picture needs no scrolling, and bars would take room from the area it was fitted
    // to.
    scroll_->setHorizontalScrollBarPolicy(model_.magnification() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(model_.magnification() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    area_->setCurrentWidget(scroll_);
}

void SearchPreviewDialog::keyPressEvent(QKeyEvent* event) {
    // Arrives here because the controls that refuse focus cannot take Space as a click.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape rejects
}

void SearchPreviewDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    render();
}

// accept() and reject() both end here, so the load is stopped whether the dialog closes by its
// button, a key, revealing the file or choosing an application.
void SearchPreviewDialog::done(int result) {
    model_.close();  // a late answer of the running load is dropped
    QDialog::done(result);
}

}  // namespace quillmere
