#pragma once
// The full-quality quick look of one search result, without widgets: the loader that asks the photo
// library for the full-size picture (a video's first frame, turned upright), the one-shot bridge that
// waits for one library request and resumes its waiter exactly once however a cancellation races it,
// and the dialog's state: the load in progress, its error, fit and zoom.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/core/error.hpp"
#include "platform/core/result.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

enum class SearchPreviewError { unavailable };
inline constexpr std::string_view kSearchPreviewErrorDomain = "cz.kelvo.quillmere.SearchPreviewError";
std::string errorDescription(SearchPreviewError error);
platform::Error makeError(SearchPreviewError error);

struct SearchPreviewFrame {
    std::shared_ptr<const platform::photos::DecodedImage> image;
};

// One library request, waited for once. `run` starts it (unless a cancellation came first), blocks the
// calling worker thread until `finish` or `cancel` resumes it, and gives what resumed it; later outcomes
// are dropped. `finish` and `cancel` may come from any thread, before, during or after the start.
template <typename T>
class SearchPreviewRequest {
public:
    using Start = std::function<std::int32_t(SearchPreviewRequest&)>;
    using CancelRequest = std::function<void(std::int32_t)>;

    // A stop request of `stop` cancels the request.
    platform::Result<T> run(const Start& start, const CancelRequest& cancelRequest, std::stop_token stop = {}) {
        cancelRequest_ = cancelRequest;
        std::stop_callback onStop(stop, [this] { cancel(); });
        std::unique_lock lock(mutex_);
        if (finished_) {
            // Cancelled before anything started: nothing is started.
            if (!outcome_) outcome_ = platform::Result<T>(platform::cancellationError());
        } else {
            lock.unlock();
            std::int32_t id = start(*this);
            lock.lock();
            if (cancelled_) {
                lock.unlock();
                if (cancelRequest_) cancelRequest_(id);
                lock.lock();
            } else if (!finished_) {
                id_ = id;
            }
            resumed_.wait(lock, [this] { return outcome_.has_value(); });
        }
        auto out = std::move(*outcome_);
        return out;
    }

    // The outcome of the request; only the first one after the start reaches the waiter.
    void finish(platform::Result<T> outcome) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            outcome_ = std::move(outcome);
        }
        resumed_.notify_all();
    }

    void cancel() {
        std::optional<std::int32_t> id;
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            cancelled_ = true;
            id = id_;
            outcome_ = platform::Result<T>(platform::cancellationError());
        }
        resumed_.notify_all();
        if (id && cancelRequest_) cancelRequest_(*id);
    }

private:
    std::mutex mutex_;
    std::condition_variable resumed_;
    std::optional<platform::Result<T>> outcome_;  // the one value the waiter gets
    std::optional<std::int32_t> id_;
    bool finished_ = false;
    bool cancelled_ = false;
    CancelRequest cancelRequest_;
};

// Loads the asset's full-size picture, off the main thread: photosAccessDeniedError without access,
// SearchPreviewError::unavailable for a missing asset or picture, the library's error as it stands,
// the cancellation error when `stop` is requested. Degraded intermediate pictures are never returned.
platform::Result<SearchPreviewFrame> loadPreviewAsset(platform::photos::Library& library,
                                                      const std::string& assetLocalIdentifier, std::stop_token stop);

// ---- fit and zoom ----
inline constexpr double kPreviewZoomOut = 0.8;
inline constexpr double kPreviewZoomIn = 1.25;

// The magnification at which the whole picture fits with 12 points on every side; 1 without a picture
// or in an area of 24 points or less either way.
double previewFitScale(std::optional<std::pair<int, int>> picturePixels, double areaWidth, double areaHeight,
                       double displayScale);
// The magnification after zooming by `factor`, clamped to [min(fit, 0.1), max(4, fit)].
double zoomedMagnification(std::optional<double> magnification, double fitScale, double factor);
// "150 %".
std::string magnificationText(double magnification);

// The dialog's state and its load. The widget starts a load through `beginLoad` (when shown and on
// "Zkusit znovu"), runs it off the main thread and hands its outcome to `finishLoad` on the main thread.
class SearchPreviewModel {
public:
    enum class Content { loading, error, picture };

    Content content() const;
    const std::optional<SearchPreviewFrame>& frame() const { return frame_; }
    const std::optional<std::string>& error() const { return error_; }
    int attempt() const { return attempt_; }
    std::optional<double> magnification() const { return magnification_; }
    std::optional<std::string> magnificationLabel() const;
    bool fitHighlighted() const { return !magnification_; }
    bool actualSizeHighlighted() const { return magnification_ == 1.0; }

    void setViewport(double width, double height) { viewportWidth_ = width; viewportHeight_ = height; }
    void setDisplayScale(double scale) { displayScale_ = scale; }
    double fitScale() const;
    void fit() { magnification_.reset(); }
    void actualSize() { magnification_ = 1.0; }
    void zoom(double factor);

    // Starts the load of the current attempt: cancels the previous one and clears picture and error.
    // Gives the stop token the load runs under.
    std::stop_token beginLoad();
    // "Zkusit znovu": the next attempt.
    std::stop_token retry();
    // The outcome of the load that `stop` belongs to; a load cancelled meanwhile changes nothing.
    void finishLoad(const std::stop_token& stop, platform::Result<SearchPreviewFrame> outcome);
    // The dialog closes: the running load is cancelled and its outcome dropped.
    void close();

private:
    std::optional<SearchPreviewFrame> frame_;
    std::optional<std::string> error_;
    int attempt_ = 0;
    std::optional<double> magnification_;
    double viewportWidth_ = 0;
    double viewportHeight_ = 0;
    double displayScale_ = 1;
    std::stop_source load_;
};

}  // namespace quillmere
