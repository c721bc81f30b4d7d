#pragma once
// Work of the windows' main thread written as C++ coroutines: a `MainTask` runs on the thread that
// started it until its first suspension and then continues wherever its awaited results are delivered,
// which is always the main executor. Nothing here is thread-safe: a task is started, awaited and
// finished on the main thread only, so the model's fields need no lock.
//
// Callers keep each awaiter (a Completion, a MainTask) in a named variable before they await it: GCC 12
// mishandles temporaries with destructors inside a co_await expression and corrupts the frame.
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/desktop/executor.hpp"

namespace quillmere {

// A started coroutine without a result. It starts at once; awaiting it waits for its end. Dropping the
// handle does not stop it.
class MainTask {
public:
    struct State {
        bool done = false;
        std::coroutine_handle<> waiter;
        std::vector<std::function<void()>> whenDone;
    };

    struct promise_type {
        std::shared_ptr<State> state = std::make_shared<State>();

        MainTask get_return_object() { return MainTask(state); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct Final {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> handle) noexcept {
                    std::shared_ptr<State> state = handle.promise().state;
                    handle.destroy();
                    state->done = true;
                    auto callbacks = std::move(state->whenDone);
                    for (auto& callback : callbacks) callback();
                    if (state->waiter) return state->waiter;
                    return std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return Final{};
        }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };

    MainTask() = default;

    bool done() const { return !state_ || state_->done; }
    // Runs `callback` when the task has ended (at once when it already has).
    void whenDone(std::function<void()> callback) {
        if (done()) {
            callback();
        } else {
            state_->whenDone.push_back(std::move(callback));
        }
    }

    bool await_ready() const noexcept { return done(); }
    void await_suspend(std::coroutine_handle<> handle) { state_->waiter = handle; }
    void await_resume() const noexcept {}

private:
    explicit MainTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Awaits an operation that reports through a completion callback, which may be called on any thread;
// the coroutine resumes with the value on the executor.
template <typename T>
class Completion {
public:
    using Start = std::function<void(std::function<void(T)>)>;

    Completion(platform::Executor& executor, Start start)
        : executor_(&executor), start_(std::move(start)), slot_(std::make_shared<std::optional<T>>()) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        platform::Executor* executor = executor_;
        auto slot = slot_;
        start_([executor, slot, handle](T value) {
            executor->post([slot, handle, value = std::move(value)]() mutable {
                slot->emplace(std::move(value));
                handle.resume();
            });
        });
    }
    T await_resume() { return std::move(**slot_); }

private:
    platform::Executor* executor_;
    Start start_;
    std::shared_ptr<std::optional<T>> slot_;
};

template <typename T>
Completion<T> completion(platform::Executor& executor, typename Completion<T>::Start start) {
    return Completion<T>(executor, std::move(start));
}

// Sleeps on `clock` on a thread of its own and resumes on the executor: true after the whole duration,
// false when `stop` was requested first.
inline Completion<bool> sleepFor(platform::Executor& executor, std::shared_ptr<platform::Clock> clock,
                                 platform::Clock::Duration duration, std::stop_token stop) {
    return Completion<bool>(executor, [clock = std::move(clock), duration, stop](std::function<void(bool)> done) {
        const auto deadline = clock->now() + duration;
        // Detached: a sleep never keeps the process from ending, and the clock is kept alive by the copy.
        std::thread([clock, deadline, stop, done = std::move(done)] { done(clock->sleepUntil(deadline, stop)); })
            .detach();
    });
}

}  // namespace quillmere
