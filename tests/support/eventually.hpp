#pragma once
// Waiting, with a deadline, for what another thread or process makes true.
//
//   EXPECT_TRUE(quillmere::testing::eventually([&] { return fs::exists(file); }, 10s));
//
// The condition is looked at every few milliseconds and once more at the deadline; a test never waits
// on a fixed sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace quillmere::testing {

inline constexpr std::chrono::seconds kDefaultWait{20};

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDefaultWait,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace quillmere::testing
