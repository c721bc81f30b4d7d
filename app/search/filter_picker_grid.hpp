#pragma once
// The six filter pickers of the search sidebar as a model: captions, rows, the chosen row, whether a
// picker is enabled and its hover help, plus the rule that applies a chosen row to the query. The
// widgets draw these and forward choices; nothing here starts a search.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "app/search/photo_search_query.hpp"

namespace quillmere {

// In grid order: row 1 media and size, row 2 orientation and resolution, row 3 format and duration.
enum class FilterPicker { media, size, orientation, resolution, format, videoDuration };

struct FilterPickerModel {
    FilterPicker picker;
    std::string caption;            // "Typ média", ...
    std::vector<std::string> rows;  // the cases' titles, in picker order
    std::size_t selected = 0;       // index into rows
    bool enabled = true;
    std::string help;               // the hover help; the caption unless the picker's own rule says otherwise
};

std::array<FilterPickerModel, 6> filterPickerGrid(const PhotoSearchQuery& query);

// Applies the row chosen in a picker: media through setMedia, a format other than "all" switches to
// photos first, a duration other than "all" to videos first. An index outside the picker's rows, or a
// choice in a disabled picker, changes nothing.
void chooseFilterPickerRow(PhotoSearchQuery& query, FilterPicker picker, std::size_t row);

}  // namespace quillmere
