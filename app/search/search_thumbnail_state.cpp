/*
 * Hands out one stop token per thumbnail load and accepts an answer only when it carries the token
 * and the result ID of the newest load.
 */
#include "app/search/search_thumbnail_state.hpp"

namespace quillmere {

std::optional<std::stop_token> SearchThumbnailState::show(const std::string& resultID) {
    if (resultID_ == resultID && (picture_ || loading_ || answered_)) return std::nullopt;
    if (resultID_ != resultID) {
        load_.request_stop();
        picture_ = false;
        answered_ = false;
        resultID_ = resultID;
    }
    // A stop source cannot be re-armed, so each load gets a fresh one; its token also tells this
    // load from an earlier one of the same result.
    load_ = std::stop_source();
    loading_ = true;
    return load_.get_token();
}

bool SearchThumbnailState::deliver(const std::string& resultID, const std::stop_token& stop,
                                   bool picture) {
    if (resultID_ != resultID || stop.stop_requested() || stop != load_.get_token()) return false;
    loading_ = false;
    answered_ = true;
    if (!picture) return false;  // the placeholder stays
    picture_ = true;
    return true;
}

void SearchThumbnailState::clear() {
    load_.request_stop();
    loading_ = false;
    answered_ = false;
    // Showing the same result again now starts a new load.
    resultID_.reset();
    picture_ = false;
}

}  // namespace quillmere
