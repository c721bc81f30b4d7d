#pragma once
// What the benchmark programs of the windows share: elapsed milliseconds, and waiting while the event
// loop runs.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>

namespace quillmere::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Processes events until `done` holds (true) or `limitMs` have passed (false).
inline bool waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace quillmere::bench
