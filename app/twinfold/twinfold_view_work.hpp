#pragma once
// Internal: the handle that background work of the Twinfold window uses to report progress.
#include <chrono>
#include <functional>
#include <mutex>

#include "app/twinfold/twinfold_view.hpp"

namespace quillmere {

struct TwinfoldView::Work {
    // Posts the progress to the main thread, at most every 50 ms (the last report of a run always goes).
    std::function<void(const TwinfoldProgress&, bool force)> report;
    void progress(const TwinfoldProgress& p, bool force = false) { report(p, force); }
};

}  // namespace quillmere
