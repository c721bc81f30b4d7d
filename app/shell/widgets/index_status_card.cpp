/*
 * Shows the model's index statistics and offers a rebuild, with a one-second timer that runs only
 * while a pass is reported. The constructor and the indexStatsChanged signal both lead to
 * update(), which redraws the card and starts or stops the timer. Each tick asks the model to read
 * the statistics again, and a change signalled by the model comes back to update(). The loop
 * therefore ends with the first statistics that no longer say indexing.
 */
#include "app/shell/widgets/index_status_card.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/shell/index_status.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/card_widgets.hpp"
#include "app/shell/widgets/symbol_icon.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {
QString text(std::string_view czech) { return QString::fromStdString(platform::localized(czech)); }
}  // namespace

IndexStatusCard::IndexStatusCard(QuillmereModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("indexStatusCard");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* symbol = new SymbolLabel(22);
    symbol->setSymbol("externaldrive.badge.checkmark", toQColor(brandEmerald()));
    symbol->setAccessibleName(QString());
    layout->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* title = plainLabel(text("Místní index metadat"));
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    title->setWordWrap(false);
    titleRow->addWidget(title);
    busy_ = new QProgressBar;
    busy_->setObjectName("indexBusy");
    busy_->setRange(0, 0);  // indeterminate
    busy_->setTextVisible(false);
    busy_->setFixedSize(44, 8);
    busy_->setAccessibleName(text("Indexuji knihovnu"));
    titleRow->addWidget(busy_, 0, Qt::AlignVCenter);
    // Takes the free width, so the title stays at the left and does not move when the busy bar
    // appears or goes.
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    stats_ = plainLabel();
    stats_->setObjectName("indexStats");
    QFont caption = stats_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.88);
    // Digits keep their width as the numbers change.
    caption.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), caption.family()});
    stats_->setFont(caption);
    stats_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(stats_);
    layout->addLayout(column, 1);

    rebuild_ = new QPushButton(text("Obnovit index"));
    rebuild_->setObjectName("rebuildIndex");
    rebuild_->setIcon(symbolIcon("arrow.clockwise", QPalette::ButtonText));
    QFont small = rebuild_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    rebuild_->setFont(small);
    connect(rebuild_, &QPushButton::clicked, this, [this] {
        // The button is disabled during a pass, but that state dates from the last update(); the
        // model is asked again so that a click cannot start a second rebuild over a pass it
        // already reports.
        if (model_.indexStats().indexing) return;
        (void)model_.rebuildIndex();
    });
    layout->addWidget(rebuild_, 0, Qt::AlignVCenter);

    follow_ = new QTimer(this);
    // Only the interval is set here. Starting is left to update(), so an idle card causes no
    // periodic reads.
    follow_->setInterval(1000);
    connect(follow_, &QTimer::timeout, this, [this] { (void)model_.refreshIndexStats(); });

    connect(&model_, &QuillmereModel::indexStatsChanged, this, &IndexStatusCard::update);
    // Fills the card for the first time, and starts the timer if a pass is already running when
    // the card is made.
    update();
}

// Hides QWidget::update() and is the only place that switches the timer, so the bar, the button
// and the timer follow the same indexing flag.
void IndexStatusCard::update() {
    const auto& stats = model_.indexStats();
    stats_->setText(QString::fromStdString(indexStatsText(stats)));
    busy_->setVisible(stats.indexing);
    rebuild_->setEnabled(!stats.indexing);
    // start() on a running timer begins its interval anew. If changes arrived every 400 ms,
    // restarting each time would keep the 1000 ms from ever running out, so a timer that is active
    // is left alone.
    if (stats.indexing && !follow_->isActive()) follow_->start();
    if (!stats.indexing) follow_->stop();
}

}  // namespace quillmere
