#include "platform/core/tasks.hpp"

#include <pthread.h>

#include <algorithm>

namespace platform {

ThreadPool::ThreadPool(std::size_t threads, std::string name) : name_(std::move(name)) {
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this, i] {
            // Thread names are limited to 15 bytes.
            const std::string suffix = "-" + std::to_string(i);
            const std::string threadName = name_.substr(0, 15 - std::min<std::size_t>(suffix.size(), 15)) + suffix;
            ::pthread_setname_np(::pthread_self(), threadName.substr(0, 15).c_str());
            run();
        });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void ThreadPool::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return head_ < queue_.size() || stopping_; });
            // Stopping still drains the queue, including jobs that running jobs post meanwhile.
            if (head_ >= queue_.size()) return;
            job = std::move(queue_[head_++]);
            if (head_ == queue_.size()) {
                queue_.clear();
                head_ = 0;
            } else if (head_ >= 1024 && head_ * 2 >= queue_.size()) {
                queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
                head_ = 0;
            }
        }
        try {
            job();
        } catch (...) {
            // A job's failure is its own; the pool keeps serving the others.
        }
    }
}

// Both pools live until the process ends: joining them from a static destructor could wait for
// jobs that themselves wait on objects already destroyed.
ThreadPool& ThreadPool::shared() {
    static ThreadPool* pool =
        new ThreadPool(std::max(4u, std::thread::hardware_concurrency()), "quillmere");
    return *pool;
}

ThreadPool& ThreadPool::utility() {
    static ThreadPool* pool = new ThreadPool(2, "quillmere-util");
    return *pool;
}

Task Task::spawn(ThreadPool& pool, std::function<void(std::stop_token)> job) {
    Task task;
    task.state_ = std::make_shared<State>();
    pool.post([state = task.state_, job = std::move(job)] {
        // A task cancelled before it started still runs, so that it can answer its waiters with the
        // cancellation error; the token tells it.
        try {
            job(state->source.get_token());
        } catch (...) {
        }
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->cv.notify_all();
    });
    return task;
}

void Task::wait() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->done; });
}

bool Task::waitFor(std::chrono::milliseconds limit) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, limit, [&] { return state_->done; });
}

bool Task::finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

}  // namespace platform
