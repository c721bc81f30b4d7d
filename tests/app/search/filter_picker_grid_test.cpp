#include "app/search/filter_picker_grid.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(FilterPickerGrid, RowsEnablingAndCoupling) {
    PhotoSearchQuery q;
    auto grid = filterPickerGrid(q);
    EXPECT_EQ(grid[0].caption, "Typ média");
    EXPECT_EQ(grid[0].rows, (std::vector<std::string>{"Všechny typy", "Fotografie", "Videa"}));
    EXPECT_EQ(grid[3].rows.size(), 6u);
    EXPECT_EQ(grid[3].help, "Rozlišení");
    EXPECT_EQ(grid[4].rows, (std::vector<std::string>{"Libovolný", "RAW", "HEIC / HEIF", "JPEG"}));
    EXPECT_TRUE(grid[4].enabled);
    EXPECT_TRUE(grid[5].enabled);

    // "RAW" with all media switches to photos and keeps RAW.
    chooseFilterPickerRow(q, FilterPicker::format, 1);
    EXPECT_EQ(q.media, SearchMedia::photo);
    EXPECT_EQ(q.format, SearchFileFormat::raw);
    grid = filterPickerGrid(q);
    EXPECT_EQ(grid[0].selected, 1u);
    EXPECT_FALSE(grid[5].enabled);
    chooseFilterPickerRow(q, FilterPicker::videoDuration, 1);  // disabled: nothing happens
    EXPECT_EQ(q.videoDuration, SearchVideoDuration::all);

    // "Pod 30 sekund" with all media and "2 až 8 Mpx" switches to videos and resets the resolution.
    PhotoSearchQuery v;
    chooseFilterPickerRow(v, FilterPicker::resolution, 2);
    EXPECT_EQ(v.resolution, SearchResolution::upTo8MP);
    chooseFilterPickerRow(v, FilterPicker::videoDuration, 1);
    EXPECT_EQ(v.media, SearchMedia::video);
    EXPECT_EQ(v.resolution, SearchResolution::all);
    grid = filterPickerGrid(v);
    EXPECT_FALSE(grid[4].enabled);
    EXPECT_EQ(grid[3].help, "Rozlišení (kratší strana)");
    EXPECT_EQ(grid[3].rows.front(), "Libovolné");
    EXPECT_EQ(grid[3].rows.back(), "2160 px a více (UHD)");
    chooseFilterPickerRow(v, FilterPicker::resolution, 4);
    EXPECT_EQ(v.resolution, SearchResolution::ultraHD);
    chooseFilterPickerRow(v, FilterPicker::resolution, 9);  // outside the rows: nothing
    EXPECT_EQ(v.resolution, SearchResolution::ultraHD);

    // Back to all media: both the format and the duration are cleared.
    chooseFilterPickerRow(v, FilterPicker::media, 0);
    EXPECT_EQ(v.videoDuration, SearchVideoDuration::all);
    EXPECT_EQ(v.resolution, SearchResolution::all);
}

}  // namespace
}  // namespace quillmere
