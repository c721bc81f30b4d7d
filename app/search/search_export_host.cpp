/*
 * Runs a search export on a detached thread and turns the finished report into texts for the
 * report card and the sheet of skipped items. The two report functions keep no state of their own.
 */
#include "app/search/search_export_host.hpp"

#include <thread>

#include "app/search/search_window_texts.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

using platform::localized;

decltype(PhotoSearchActions::exportResults) makeSearchExportAction(ExportEnvironment environment) {
    // The detached thread can outlive both the caller and this action, so it holds its own copies
    // or moved values of everything it uses.
    return [environment](std::vector<ExportSelection> selections, std::filesystem::path folder, bool byYearMonth,
                         SocialExportOptions options, std::stop_token stop, std::function<void(int, int)> progress,
                         std::function<void(platform::Result<ExportReport>)> done) {
        // One export at a time per window, and it may run for minutes: a thread of its own, not the pool.
        std::thread([=, selections = std::move(selections), folder = std::move(folder)] {
            // The export ends before done is called. That call comes on this worker thread, for a
            // failure as well as a report, so a receiver that touches the window must switch
            // threads itself.
            done(exportSelections(selections, kSearchExportTitle, folder, byYearMonth, options,
                                  [&](int d, int t) {
                                      if (progress) progress(d, t);
                                  },
                                  stop, environment));
        }).detach();
    };
}

ExportReportCard exportReportCard(const ExportReport& report) {
    ExportReportCard card;
    auto skipped = static_cast<long long>(report.skipped.size());
    card.summary = countedText("Uloženo: %lld · Přeskočeno: %lld", {report.written, skipped});
    card.warning = skipped > 0;
    card.symbol = card.warning ? "exclamationmark.triangle.fill" : "checkmark.circle.fill";
    // With 0 written and 2 skipped the note stays absent; the warning symbol and the skipped title
    // appear instead.
    if (report.written == 0 && skipped == 0) card.emptyNote = localized("Nebyla vybrána žádná položka k exportu.");
    if (skipped > 0) card.showSkippedTitle = localized("Zobrazit přeskočené položky");
    card.folderActions = report.folder.has_value();
    card.revealTitle = localized("Ukázat ve Finderu");
    card.openInAppTitle = localized("Otevřít export v aplikaci");
    return card;
}

ExportSkippedSheet exportSkippedSheet(const ExportReport& report) {
    ExportSkippedSheet sheet{localized("Přeskočené položky"), {}, localized("Hotovo")};
    for (const auto& item : report.skipped) sheet.rows.push_back({item.name, reasonText(item.reason)});
    return sheet;
}

}  // namespace quillmere
