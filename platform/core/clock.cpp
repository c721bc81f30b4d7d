#include "platform/core/clock.hpp"

#include <time.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

class SystemClock : public Clock {
public:
    Instant now() const override {
        struct timespec ts;
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Instant deadline,
                   std::stop_token stop, const std::function<bool()>& pred) override {
        // The steady clock stops while the machine sleeps and the boot-time clock does not: wait in
        // slices of at most a second and measure what is left on the boot-time clock after each.
        constexpr auto slice = std::chrono::seconds(1);
        while (true) {
            if (pred()) return true;
            if (stop.stop_requested()) return false;
            const auto left = deadline - now();
            if (left <= Duration::zero()) return false;
            const auto steadyDeadline = std::chrono::steady_clock::now() + std::min<Duration>(left, slice);
            if (cv.wait_until(lock, stop, steadyDeadline, pred)) return true;
        }
    }
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

bool Clock::sleepUntil(Instant deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    waitUntil(lock, cv, deadline, stop, [] { return false; });
    return !stop.stop_requested();
}

// Lock order: a waiter's own mutex, then State::mutex. advance() never holds State::mutex while it
// takes a waiter's mutex.
struct ManualClock::State {
    struct Waiter {
        std::condition_variable_any* cv;
        std::mutex* mutex;
        int notifying = 0;  // advance() calls that still use cv and mutex; guarded by State::mutex
    };

    mutable std::mutex mutex;
    std::condition_variable changed;  // waiter registrations and the end of a notification
    Instant now{0};
    std::vector<std::shared_ptr<Waiter>> waiters;
};

ManualClock::ManualClock(Instant start) : state_(std::make_shared<State>()) { state_->now = start; }

Clock::Instant ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Instant deadline,
                            std::stop_token stop, const std::function<bool()>& pred) {
    auto waiter = std::make_shared<State::Waiter>(State::Waiter{&cv, lock.mutex(), 0});
    {
        std::lock_guard st(state_->mutex);
        state_->waiters.push_back(waiter);
    }
    state_->changed.notify_all();

    cv.wait(lock, stop, [&] { return pred() || now() >= deadline; });

    bool busy;
    {
        std::lock_guard st(state_->mutex);
        auto& list = state_->waiters;
        list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
        busy = waiter->notifying > 0;
    }
    if (busy) {
        // An advance() is about to lock our mutex and notify our cv: let it finish before the caller
        // may destroy either.
        lock.unlock();
        {
            std::unique_lock st(state_->mutex);
            state_->changed.wait(st, [&] { return waiter->notifying == 0; });
        }
        lock.lock();
    }
    return pred();
}

void ManualClock::advance(Duration by) {
    std::vector<std::shared_ptr<State::Waiter>> toWake;
    {
        std::lock_guard st(state_->mutex);
        state_->now += by;
        toWake = state_->waiters;
        for (auto& w : toWake) ++w->notifying;
    }
    for (auto& w : toWake) {
        // Taking the waiter's mutex orders this notification after its predicate check, so that the
        // wake-up cannot fall between the check and the wait.
        { std::lock_guard g(*w->mutex); }
        w->cv->notify_all();
        {
            std::lock_guard st(state_->mutex);
            --w->notifying;
        }
        state_->changed.notify_all();
    }
}

int ManualClock::waiters() const {
    std::lock_guard st(state_->mutex);
    return static_cast<int>(state_->waiters.size());
}

bool ManualClock::waitForWaiters(int n, std::chrono::milliseconds limit) const {
    std::unique_lock st(state_->mutex);
    return state_->changed.wait_for(st, limit, [&] { return static_cast<int>(state_->waiters.size()) >= n; });
}

}  // namespace platform
