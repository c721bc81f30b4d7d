#include "app/search/search_preview.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere {
namespace {

TEST(PreviewFit, FitScaleAndZoomSteps) {
    // No picture, or an area of 24 points or less: 1.
    EXPECT_EQ(previewFitScale(std::nullopt, 800, 600, 2), 1);
    EXPECT_EQ(previewFitScale(std::pair{4000, 3000}, 24, 600, 1), 1);
    EXPECT_EQ(previewFitScale(std::pair{4000, 3000}, 600, 24, 1), 1);
    // 4000 × 3000 pixels at scale 2 are 2000 × 1500 points; 12 points margin each side.
    EXPECT_DOUBLE_EQ(previewFitScale(std::pair{4000, 3000}, 1024, 1524, 2), 0.5);
    // A broken display scale counts as 1.
    EXPECT_DOUBLE_EQ(previewFitScale(std::pair{1000, 1000}, 524, 524, std::nan("")), 0.5);
    EXPECT_DOUBLE_EQ(previewFitScale(std::pair{1000, 1000}, 524, 524, 0), 0.5);

    struct Case {
        std::optional<double> m;
        double fit;
        double factor;
        double expected;
    };
    for (auto c : std::vector<Case>{
             {std::nullopt, 1, kPreviewZoomIn, 1.25},  // before the picture: from fit 1
             {2, 1, kPreviewZoomOut, 1.6},
             {3.6, 1, kPreviewZoomIn, 4},     // at most 4
             {0.11, 1, kPreviewZoomOut, 0.1}, // at least min(fit, 0.1)
             {0.11, 0.05, kPreviewZoomOut, 0.088},
             {0.06, 0.05, kPreviewZoomOut, 0.05},
             {5, 6, kPreviewZoomIn, 6},  // an image that fits at 6 goes no further than 6
         }) {
        EXPECT_NEAR(zoomedMagnification(c.m, c.fit, c.factor), c.expected, 1e-12) << c.m.value_or(-1);
    }
    EXPECT_EQ(magnificationText(1), "100 %");
    EXPECT_EQ(magnificationText(1.2551), "126 %");
    EXPECT_EQ(magnificationText(0.125), "13 %");
}

TEST(PreviewModel, LoadStatesRetryAndHighlights) {
    SearchPreviewModel model;
    EXPECT_TRUE(model.fitHighlighted());
    EXPECT_FALSE(model.magnificationLabel());
    auto first = model.beginLoad();
    EXPECT_EQ(model.content(), SearchPreviewModel::Content::loading);

    // The library cancelled the request by itself: the unavailable text.
    model.finishLoad(first, platform::cancellationError());
    EXPECT_EQ(model.content(), SearchPreviewModel::Content::error);
    EXPECT_EQ(*model.error(), errorDescription(SearchPreviewError::unavailable));

    model.zoom(kPreviewZoomIn);
    EXPECT_EQ(model.magnificationLabel(), std::optional<std::string>("125 %"));
    auto second = model.retry();
    EXPECT_EQ(model.attempt(), 1);
    EXPECT_EQ(model.content(), SearchPreviewModel::Content::loading);
    EXPECT_EQ(model.magnification(), 1.25);  // kept across reloads

    // A late outcome of the first attempt is dropped.
    model.finishLoad(first, SearchPreviewFrame{});
    EXPECT_EQ(model.content(), SearchPreviewModel::Content::loading);

    model.finishLoad(second, platform::makeError("test", 7, "Stahování selhalo"));
    EXPECT_EQ(*model.error(), "Stahování selhalo");

    auto third = model.retry();
    auto image = std::make_shared<platform::photos::DecodedImage>();
    image->width = 2000;
    image->height = 1000;
    model.setViewport(1024, 1024);
    model.finishLoad(third, SearchPreviewFrame{image});
    EXPECT_EQ(model.content(), SearchPreviewModel::Content::picture);
    EXPECT_DOUBLE_EQ(model.fitScale(), 0.5);
    model.actualSize();
    EXPECT_TRUE(model.actualSizeHighlighted());
    EXPECT_FALSE(model.fitHighlighted());
    model.fit();
    EXPECT_TRUE(model.fitHighlighted());

    // Closed while loading: the outcome is dropped without a message.
    auto fourth = model.retry();
    model.close();
    model.finishLoad(fourth, platform::cancellationError());
    EXPECT_EQ(model.content(), SearchPreviewModel::Content::loading);
}

}  // namespace
}  // namespace quillmere
