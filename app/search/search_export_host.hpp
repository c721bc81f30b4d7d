#pragma once
// The search window's export as the window host gives it, over the media export, and the texts of
// the card that shows an export's report.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/export/export_run.hpp"
#include "app/search/photo_search_view.hpp"

namespace quillmere {

// The folder title of the search window's exports.
inline constexpr std::string_view kSearchExportTitle = "Quillmere – Výsledky filtru";

// Runs exportSelections on a worker thread of its own under the search export's title.
decltype(PhotoSearchActions::exportResults) makeSearchExportAction(ExportEnvironment environment = {});

// The report card of an export run.
struct ExportReportCard {
    std::string summary;  // "Uloženo: 3 · Přeskočeno: 0"
    std::string symbol;   // "exclamationmark.triangle.fill" (orange) or "checkmark.circle.fill" (green)
    bool warning = false;
    std::optional<std::string> emptyNote;            // nothing written and nothing skipped
    std::optional<std::string> showSkippedTitle;     // "Zobrazit přeskočené položky"
    bool folderActions = false;                      // "Ukázat ve Finderu" and the application menu
    std::string revealTitle;                         // "Ukázat ve Finderu"
    std::string openInAppTitle;                      // "Otevřít export v aplikaci"
};
ExportReportCard exportReportCard(const ExportReport& report);

// The sheet of skipped items: one row per skipped item, in order, equal ones twice.
struct ExportSkippedRow {
    std::string name;
    std::string reason;
};
struct ExportSkippedSheet {
    std::string title;  // "Přeskočené položky"
    std::vector<ExportSkippedRow> rows;
    std::string doneTitle;  // "Hotovo"
};
ExportSkippedSheet exportSkippedSheet(const ExportReport& report);

}  // namespace quillmere
