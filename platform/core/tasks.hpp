#pragma once
// Thread pools, cancellable tasks and one-shot continuations.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class ThreadPool {
public:
    ThreadPool(std::size_t threads, std::string name);
    ~ThreadPool();  // finishes queued jobs, then joins
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);
    std::size_t threadCount() const { return threads_.size(); }

    // The pool of ordinary tasks, and the smaller pool of detached utility-priority tasks.
    static ThreadPool& shared();
    static ThreadPool& utility();

private:
    void run();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> queue_;  // FIFO via head index
    std::size_t head_ = 0;
    bool stopping_ = false;
    std::string name_;
    std::vector<std::thread> threads_;
};

// A handle to an asynchronous job that receives a stop token; cancelling it requests a stop.
class Task {
public:
    Task() = default;
    void cancel() { if (state_) state_->source.request_stop(); }
    bool isCancelled() const { return state_ && state_->source.stop_requested(); }
    // Waits until the job has returned.
    void wait() const;
    bool waitFor(std::chrono::milliseconds limit) const;
    bool finished() const;
    bool valid() const { return state_ != nullptr; }

    static Task spawn(ThreadPool& pool, std::function<void(std::stop_token)> job);

private:
    struct State {
        std::stop_source source;
        mutable std::mutex mutex;
        mutable std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<State> state_;
};

// A continuation that is resumed exactly once; waiting may give up at a deadline or a stop request.
template <typename T>
class OneShot {
public:
    OneShot() : state_(std::make_shared<State>()) {}
    // Returns false when it was already resumed (the later value is dropped).
    bool resume(T value) const {
        std::lock_guard lock(state_->mutex);
        if (state_->value) return false;
        state_->value.emplace(std::move(value));
        state_->cv.notify_all();
        return true;
    }
    T wait() const {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->value.has_value(); });
        return *state_->value;
    }
    template <typename Rep, typename Period>
    std::optional<T> waitFor(std::chrono::duration<Rep, Period> limit, std::stop_token stop = {}) const {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_for(lock, stop, limit, [&] { return state_->value.has_value(); });
        return state_->value;
    }
    bool resumed() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::optional<T> value;
    };
    std::shared_ptr<State> state_;
};

}  // namespace platform
