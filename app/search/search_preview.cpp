/*
 * Loads one asset's full-size picture from the photo library, blocking the calling thread until it
 * arrives, and keeps the fit, zoom and load state of the dialog that shows it. A load passes from
 * `beginLoad`, which hands out a stop token, through `loadPreviewAsset` under that token, to
 * `finishLoad` with the same token. The stop source ties these together: starting another load or
 * closing stops the earlier token, so its late outcome no longer reaches the state. An unset
 * magnification means "follow the fit", which is recomputed from the picture, viewport and display
 * scale at each call.
 */
#include "app/search/search_preview.hpp"

#include <algorithm>
#include <cmath>

#include "app/library/photo_asset_list.hpp"
#include "app/search/search_window_texts.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace photos = platform::photos;

std::string errorDescription(SearchPreviewError) {
    return platform::localized(
        "Náhled v plné kvalitě není dostupný. Pokud je položka na iCloudu, zkontroluj připojení a zkus to znovu.");
}

platform::Error makeError(SearchPreviewError error) {
    return platform::makeError(kSearchPreviewErrorDomain, static_cast<long>(error), errorDescription(error));
}

platform::Result<SearchPreviewFrame> loadPreviewAsset(photos::Library& library, const std::string& assetLocalIdentifier,
                                                      std::stop_token stop) {
    if (stop.stop_requested()) return platform::cancellationError();
    auto status = photos::Library::authorizationStatus(photos::AccessLevel::readWrite);
    if (!photos::accessGranted(status)) {
        return photosAccessDeniedError();
    }
    auto asset = library.fetchAssets(std::vector<std::string>{assetLocalIdentifier}).first();
    if (!asset) return makeError(SearchPreviewError::unavailable);

    // The library gives a video's first frame, turned by its rotation, through the same request.
    photos::ImageRequestOptions options;
    options.deliveryMode = photos::ImageDeliveryMode::highQualityFormat;
    options.resizeMode = photos::ImageResizeMode::none;
    options.networkAccessAllowed = true;
    auto request = std::make_shared<SearchPreviewRequest<SearchPreviewFrame>>();
    auto outcome = request->run(
        [&](SearchPreviewRequest<SearchPreviewFrame>&) {
            // The handler keeps the request alive: it may answer after run has returned.
            return library.requestImage(*asset, 0, 0, photos::ContentMode::fit, options,
                                        [request](const photos::ImageResult& result) {
                                            // The order of these checks matters. `finish` keeps
                                            // only its first outcome, so a degraded picture must
                                            // be passed over before the image is looked at, or it
                                            // would end the wait and the final picture would be
                                            // dropped.
                                            if (result.cancelled) {
                                                request->finish(platform::cancellationError());
                                            } else if (result.error) {
                                                request->finish(*result.error);
                                            } else if (result.degraded) {
                                                return;  // the final picture follows
                                            } else if (result.image && !result.image->empty()) {
                                                request->finish(SearchPreviewFrame{
                                                    std::make_shared<const photos::DecodedImage>(*result.image)});
                                            } else {
                                                request->finish(makeError(SearchPreviewError::unavailable));
                                            }
                                        });
        },
        [&library](std::int32_t id) { library.cancelImageRequest(id); }, stop);
    // A stop can arrive just after the handler has finished the request; `cancel` then changes
    // nothing and the outcome may hold a picture. Checking again makes a stopped load report
    // cancellation here too.
    if (stop.stop_requested()) return platform::cancellationError();
    return outcome;
}

// Pixels become points through the display scale, and the tighter side decides. 4000 × 3000 pixels
// at scale 2 are 2000 × 1500 points; in an area of 1024 × 624 the sides give 1000 / 2000 = 0.5 and
// 600 / 1500 = 0.4, so the result is 0.4.
double previewFitScale(std::optional<std::pair<int, int>> picturePixels, double areaWidth, double areaHeight,
                       double displayScale) {
    if (!picturePixels || picturePixels->first <= 0 || picturePixels->second <= 0) return 1;
    // Written as negated comparisons so that a NaN size also ends here.
    if (!(areaWidth > 24) || !(areaHeight > 24)) return 1;
    double s = std::isfinite(displayScale) && displayScale > 0 ? displayScale : 1;
    double w = picturePixels->first / s;
    double h = picturePixels->second / s;
    return std::min((areaWidth - 24) / w, (areaHeight - 24) / h);
}

double zoomedMagnification(std::optional<double> magnification, double fitScale, double factor) {
    double current = magnification.value_or(fitScale);
    double next = factor * current;
    // The fit widens both limits, so it can always be reached: with a fit of 0.05 the lower limit
    // is 0.05 instead of 0.1, with a fit of 6 the upper one is 6 instead of 4. With a fit of 0.4,
    // 3.5 × 1.25 = 4.375 is cut to 4.
    next = std::max(next, std::min(fitScale, 0.1));
    next = std::min(next, std::max(4.0, fitScale));
    return next;
}

std::string magnificationText(double magnification) {
    return countedText("%lld %", {static_cast<long long>(std::llround(magnification * 100))});
}

SearchPreviewModel::Content SearchPreviewModel::content() const {
    // Neither picture nor error counts as loading, which also holds before the first `beginLoad`.
    if (frame_) return Content::picture;
    if (error_) return Content::error;
    return Content::loading;
}

std::optional<std::string> SearchPreviewModel::magnificationLabel() const {
    if (!magnification_) return std::nullopt;
    return magnificationText(*magnification_);
}

double SearchPreviewModel::fitScale() const {
    std::optional<std::pair<int, int>> size;
    if (frame_ && frame_->image) size = std::pair{frame_->image->width, frame_->image->height};
    return previewFitScale(size, viewportWidth_, viewportHeight_, displayScale_);
}

// The first zoom after `fit` starts from the fit scale. It stores a value even when the limits
// leave the size unchanged, so the dialog stops following the fit.
void SearchPreviewModel::zoom(double factor) { magnification_ = zoomedMagnification(magnification_, fitScale(), factor); }

std::stop_token SearchPreviewModel::beginLoad() {
    // The old source must be stopped before it is replaced, since the model keeps no other handle
    // to it. A new source is needed because a stop request cannot be taken back.
    load_.request_stop();
    load_ = std::stop_source();
    frame_.reset();
    error_.reset();
    return load_.get_token();
}

std::stop_token SearchPreviewModel::retry() {
    ++attempt_;
    return beginLoad();
}

void SearchPreviewModel::finishLoad(const std::stop_token& stop, platform::Result<SearchPreviewFrame> outcome) {
    // Tokens are equal only when they share one stop state, so an outcome is accepted only from
    // the load begun last.
    if (stop.stop_requested() || stop != load_.get_token()) return;  // a cancelled load is dropped silently
    if (outcome) {
        frame_ = std::move(*outcome);
    } else if (platform::isCancellation(outcome.error())) {
        // The library cancelled the request on its own.
        error_ = errorDescription(SearchPreviewError::unavailable);
    } else {
        error_ = outcome.error().message;
    }
}

void SearchPreviewModel::close() { load_.request_stop(); }

}  // namespace quillmere
