/*
 * Tracks the thumbnail load of one cell: show() hands out a stop token for each new load, and
 * deliver() accepts an answer only under the token of the latest one.
 */
#include "app/search/search_thumbnail_state.hpp"

namespace quillmere {

std::optional<std::stop_token> SearchThumbnailState::show(const std::string& resultID) {
    if (resultID_ == resultID && (data_ || loading_ || answered_)) return std::nullopt;
    if (resultID_ != resultID) {
        load_.request_stop();
        data_.reset();
        answered_ = false;
        resultID_ = resultID;
    }
    // A stop request cannot be withdrawn, so each load needs a new source; its token also differs
    // from those of earlier loads.
    load_ = std::stop_source();
    loading_ = true;
    return load_.get_token();
}

bool SearchThumbnailState::deliver(const std::string& resultID, const std::stop_token& stop,
                                   std::optional<std::string> data) {
    if (resultID_ != resultID || stop.stop_requested() || stop != load_.get_token()) return false;
    loading_ = false;
    answered_ = true;
    // An empty answer has already set answered_, so show() does not ask for this result again.
    if (!data || data->empty()) return false;  // the placeholder stays
    data_ = std::move(data);
    return true;
}

void SearchThumbnailState::clear() {
    load_.request_stop();
    loading_ = false;
    answered_ = false;
    resultID_.reset();
    data_.reset();
}

}  // namespace quillmere
