#pragma once
// The export controls of the search window's action bar, as PhotoSearchView gives them.
#include <optional>
#include <string>
#include <vector>

#include "app/export/social_export_preset.hpp"

namespace quillmere {

// The export controls of the action bar.
struct PhotoSearchExportPresetItem {
    SocialExportPreset preset;
    std::string title;  // the preset's detail text
    bool checked = false;
};
struct PhotoSearchExportMenu {
    std::string title;   // the current preset's title
    std::string symbol;  // "sparkles", or "photo" for the original
    std::string help;
    std::vector<PhotoSearchExportPresetItem> presets;
    std::string yearMonthTitle;  // "Podsložky RRRR/MM"
    bool organizeByYearMonth = false;
    std::optional<std::string> stripGPSTitle;  // "Odstranit GPS polohu"; absent for the original
    bool stripGPS = true;
};
struct PhotoSearchExportButton {
    std::string title;
    std::string symbol = "square.and.arrow.up";
    std::string help;
};
// The folder chooser of an export: directories only, new ones may be made.
struct PhotoSearchExportPanel {
    std::string prompt;
    std::string message;
};

}  // namespace quillmere
