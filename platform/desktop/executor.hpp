#pragma once
// Where the results of background work are delivered: the windows' main thread in the program, a queue
// that the test drains in tests. Controllers take an Executor for their main-thread work and never
// assume which one they have.
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class Executor {
public:
    virtual ~Executor() = default;
    // Runs `job` later on the executor's thread, never inside the call.
    virtual void post(std::function<void()> job) = 0;
};

// The Qt main thread: jobs run from the event loop of the QCoreApplication.
class MainThreadExecutor final : public Executor {
public:
    static MainThreadExecutor& shared();
    void post(std::function<void()> job) override;
};

// A queue run by hand: the test decides when main-thread work happens and in which order.
class ManualExecutor final : public Executor {
public:
    void post(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // Runs the oldest job; false when there was none.
    bool runOne() {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return false;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        return true;
    }
    // Runs jobs, including those posted meanwhile, until none is left; returns how many ran.
    int drain() {
        int ran = 0;
        while (runOne()) ++ran;
        return ran;
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace platform
