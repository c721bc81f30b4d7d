#pragma once
// The thumbnail of one icon cell: loaded once per shown result off the main thread; an answer that
// comes back after the cell moved on to another result, or went away, is dropped.
#include <optional>
#include <stop_token>
#include <string>

namespace quillmere {

class SearchThumbnailState {
public:
    ~SearchThumbnailState() { load_.request_stop(); }

    // The cell shows `resultID`: gives the stop token of a load to start, or nothing when the
    // thumbnail of this result is there, on its way, or came back empty (the placeholder
    // then stays for good). Another result cancels the running load and
    // clears the image.
    std::optional<std::stop_token> show(const std::string& resultID);
    // The answer of the load for `resultID` under `stop`, on the main thread, with whether it brought a
    // picture; true when it was taken. No picture, or the answer of a load no longer current, changes
    // nothing. The picture itself is the cell's, so that each thumbnail is kept once.
    bool deliver(const std::string& resultID, const std::stop_token& stop, bool picture);
    // The cell is gone or reused for nothing: the running load is cancelled.
    void clear();

    bool hasPicture() const { return picture_; }
    const std::optional<std::string>& resultID() const { return resultID_; }

private:
    std::optional<std::string> resultID_;
    bool picture_ = false;
    bool loading_ = false;
    bool answered_ = false;  // a load of this result came back (with or without data)
    std::stop_source load_;
};

}  // namespace quillmere
