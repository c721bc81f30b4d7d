#pragma once
// The continuous clock (CLOCK_BOOTTIME: keeps counting in suspend) behind an injectable interface.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace platform {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    // Time since an arbitrary origin (boot for the system clock).
    using Instant = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    virtual Instant now() const = 0;

    // Waits on `cv` (with `lock` held) until `pred()` holds, the deadline passes or a stop is
    // requested. Returns pred(). A manual clock wakes such waits when it is advanced.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                           Instant deadline, std::stop_token stop, const std::function<bool()>& pred) = 0;

    // Sleeps until the deadline or a stop request; returns false when stopped.
    bool sleepUntil(Instant deadline, std::stop_token stop = {});

    // The process-wide system clock.
    static std::shared_ptr<Clock> system();
};

// A clock that moves only when told to, for tests.
class ManualClock : public Clock {
public:
    explicit ManualClock(Instant start = Instant{0});
    Instant now() const override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Instant deadline,
                   std::stop_token stop, const std::function<bool()>& pred) override;
    // Wakes every wait so that it can look at the new time. It takes each waiter's mutex briefly, so it
    // must not be called with such a mutex held.
    void advance(Duration by);
    // The number of threads waiting in waitUntil right now (lets a test know a wait has begun).
    int waiters() const;
    // Blocks until at least n threads wait in waitUntil, or the real-time limit passes.
    bool waitForWaiters(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
