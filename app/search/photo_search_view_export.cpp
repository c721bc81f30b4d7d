// The export controls of the search window: the preset menu, the export button and the running export.
#include "app/search/photo_search_view.hpp"
#include "app/search/search_window_texts.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

using platform::localized;

SocialExportPreset PhotoSearchView::exportPreset() const {
    auto raw = settings_.string(kSocialPresetKey);
    if (!raw) return SocialExportPreset::original;
    return SocialExportPreset::fromRawValue(*raw).value_or(SocialExportPreset::original);
}

void PhotoSearchView::setExportPreset(SocialExportPreset preset) {
    (void)settings_.setString(kSocialPresetKey, preset.rawValue());
    changed();
}

void PhotoSearchView::setOrganizeByYearMonth(bool on) {
    (void)settings_.setValue(kOrganizeByYearMonthKey, platform::SettingsStore::Value(on));
    changed();
}

void PhotoSearchView::setStripGPS(bool on) {
    (void)settings_.setValue(kStripGPSKey, platform::SettingsStore::Value(on));
    changed();
}

PhotoSearchExportMenu PhotoSearchView::exportOptionsMenu() const {
    SocialExportPreset current = exportPreset();
    PhotoSearchExportMenu menu;
    menu.title = current.title();
    menu.symbol = current == SocialExportPreset::original ? "photo" : "sparkles";
    menu.help = localized("Nastavení formátu exportu (originál nebo preset pro sociální sítě)");
    for (SocialExportPreset preset : SocialExportPreset::allCases()) {
        menu.presets.push_back({preset, preset.detailText(), preset == current});
    }
    menu.yearMonthTitle = localized("Podsložky RRRR/MM");
    menu.organizeByYearMonth = settings_.boolean(kOrganizeByYearMonthKey, false);
    if (current != SocialExportPreset::original) menu.stripGPSTitle = localized("Odstranit GPS polohu");
    menu.stripGPS = settings_.boolean(kStripGPSKey, true);
    return menu;
}

PhotoSearchExportButton PhotoSearchView::exportButton() const {
    PhotoSearchExportButton button;
    // One selected result is exported alone like any other selection, so the count shows from one on.
    auto selected = static_cast<long long>(selectedResults().size());
    button.title = selected >= 1 ? countedText("Exportovat vybrané (%lld)…", {selected}) : localized("Exportovat…");
    button.help = localized("Exportovat aktuální výsledky filtru (nebo vybrané položky) do zvolené složky");
    return button;
}

std::vector<PhotoSearchResult> PhotoSearchView::exportItems() const {
    auto selected = selectedResults();
    return selected.empty() ? state_.results : selected;
}

void PhotoSearchView::startExport() {
    if (state_.exportProgress || !inputs_.actions.exportResults || state_.results.empty()) return;
    auto items = exportItems();
    PhotoSearchExportPanel panel{
        localized("Exportovat"),
        countedText("Vyber cílovou složku pro export %lld položek z výsledků filtru.", {static_cast<long long>(items.size())})};
    std::optional<std::filesystem::path> folder = chooseExportFolder ? chooseExportFolder(panel) : std::nullopt;
    if (!folder || folder->empty()) return;
    // The panel ran an event loop of its own: an export may have started or the results gone meanwhile.
    if (state_.exportProgress || !inputs_.actions.exportResults || state_.results.empty()) return;

    std::vector<ExportSelection> selections;
    selections.reserve(items.size());
    for (const auto& item : items) selections.push_back({item.assetLocalIdentifier, item.name});
    SocialExportOptions options;
    options.preset = exportPreset();
    options.stripGPS = settings_.boolean(kStripGPSKey, true);
    options.jpegQuality = kDefaultJpegQuality;
    bool byYearMonth = settings_.boolean(kOrganizeByYearMonthKey, false);

    state_.status.reset();
    state_.exportReport.reset();
    state_.exportProgress = std::pair{0, static_cast<int>(items.size())};
    auto task = std::make_shared<PhotoSearchWork>();
    state_.exportTask = task;
    changed();

    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<PhotoSearchWork> weakTask = task;
    auto progress = [this, alive, weakTask](int done, int total) {
        mainThread_.post([this, alive, weakTask, done, total] {
            auto t = weakTask.lock();
            if (!alive.lock() || !t || t != state_.exportTask) return;
            updateExportProgress(done, total);
        });
    };
    auto done = [this, alive, task](platform::Result<ExportReport> outcome) {
        mainThread_.post([this, alive, task, outcome = std::move(outcome)]() mutable {
            if (!alive.lock()) return;
            finishExport(task, std::move(outcome));
        });
    };
    inputs_.actions.exportResults(std::move(selections), *folder, byYearMonth, options, task->stop.get_token(),
                                  std::move(progress), std::move(done));
}

void PhotoSearchView::finishExport(const PhotoSearchWorkHandle& task, platform::Result<ExportReport> outcome) {
    if (task != state_.exportTask) return;  // a reset of the results forgot this export
    state_.exportProgress.reset();
    state_.exportTask.reset();
    if (outcome) {
        state_.exportReport = std::make_shared<const ExportReport>(std::move(*outcome));
    } else if (!platform::isCancellation(outcome.error())) {
        state_.status = "Export: " + outcome.error().message;
    }
    changed();
}

void PhotoSearchView::cancelExport() {
    if (state_.exportTask) state_.exportTask->stop.request_stop();
}

std::optional<std::string> PhotoSearchView::exportProgressText() const {
    if (!state_.exportProgress) return std::nullopt;
    return std::to_string(state_.exportProgress->first) + "/" + std::to_string(state_.exportProgress->second);
}

void PhotoSearchView::updateExportProgress(int done, int total) {
    state_.exportProgress = std::pair{done, total};
    changed();
}

}  // namespace quillmere
