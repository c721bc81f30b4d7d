/*
 * Turns a search query into the six picker models the sidebar shows, and writes a chosen row back
 * into the query. Models carry titles and an index but no values, so both directions must index
 * the same case lists: what filterPickerGrid lists as row 2, chooseFilterPickerRow must find at
 * row 2.
 */
#include "app/search/filter_picker_grid.hpp"

#include <algorithm>

#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

// If the selected value is not among the cases, the index stays 0 and the first row appears as
// chosen.
template <typename E>
FilterPickerModel model(FilterPicker picker, std::string_view caption, std::span<const E> cases, E selected) {
    FilterPickerModel m;
    m.picker = picker;
    m.caption = platform::localized(caption);
    m.help = m.caption;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        m.rows.push_back(title(cases[i]));
        if (cases[i] == selected) m.selected = i;
    }
    return m;
}

// Leaves `out` untouched for a row past the end, so callers can pass a query field directly.
template <typename E>
bool pick(std::span<const E> cases, std::size_t row, E& out) {
    if (row >= cases.size()) return false;
    out = cases[row];
    return true;
}

}  // namespace

std::array<FilterPickerModel, 6> filterPickerGrid(const PhotoSearchQuery& q) {
    const bool video = q.media == SearchMedia::video;
    FilterPickerModel resolution = model(FilterPicker::resolution, "Rozlišení", resolutionChoices(q.media), q.resolution);
    resolution.help = platform::localized(video ? "Rozlišení (kratší strana)" : "Rozlišení");
    FilterPickerModel format = model(FilterPicker::format, "Formát originálu", allCases<SearchFileFormat>(), q.format);
    format.enabled = !video;
    FilterPickerModel duration =
        model(FilterPicker::videoDuration, "Délka videa", allCases<SearchVideoDuration>(), q.videoDuration);
    duration.enabled = q.media != SearchMedia::photo;
    // The array order is the grid order, so a new picker has to go in at its place in the grid.
    return {model(FilterPicker::media, "Typ média", allCases<SearchMedia>(), q.media),
            model(FilterPicker::size, "Velikost", allCases<SearchSize>(), q.size),
            model(FilterPicker::orientation, "Orientace", allCases<SearchOrientation>(), q.orientation),
            std::move(resolution), std::move(format), std::move(duration)};
}

void chooseFilterPickerRow(PhotoSearchQuery& q, FilterPicker picker, std::size_t row) {
    switch (picker) {
        case FilterPicker::media: {
            SearchMedia m;
            if (pick(allCases<SearchMedia>(), row, m)) q.setMedia(m);
            break;
        }
        case FilterPicker::size: (void)pick(allCases<SearchSize>(), row, q.size); break;
        case FilterPicker::orientation: (void)pick(allCases<SearchOrientation>(), row, q.orientation); break;
        // The resolution list depends on the media type, so a row counts in the list of the
        // query's current media.
        case FilterPicker::resolution: (void)pick(resolutionChoices(q.media), row, q.resolution); break;
        case FilterPicker::format: {
            SearchFileFormat f;
            // Repeats the condition behind the model's `enabled` flag, so a choice that arrives
            // although the picker is disabled leaves the query alone.
            if (q.media != SearchMedia::video && pick(allCases<SearchFileFormat>(), row, f)) q.chooseFormat(f);
            break;
        }
        case FilterPicker::videoDuration: {
            SearchVideoDuration d;
            if (q.media != SearchMedia::photo && pick(allCases<SearchVideoDuration>(), row, d)) q.chooseVideoDuration(d);
            break;
        }
    }
}

}  // namespace quillmere
