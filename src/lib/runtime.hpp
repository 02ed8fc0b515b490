#pragma once
// The asynchronous runtime: a few worker threads for command tasks and a
// separate pool for blocking work (archive extraction, large file work).
// The application context owns them (rt::Runtime); spawn() and everything
// built on it post to the runtime that runs.

#include "lib/task.hpp"

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <atomic>
#include <future>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace av::rt {

#if defined(__cpp_lib_move_only_function)
using Job = std::move_only_function<void()>;
#else
// The same for standard libraries without std::move_only_function (libc++
// 16, which the clang builds use): a callable that may be move-only.
class Job {
public:
    Job() = default;
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Job>) Job(F f)
        : callable_(std::make_unique<Holder<std::decay_t<F>>>(std::move(f))) {}
    explicit operator bool() const noexcept { return callable_ != nullptr; }
    void operator()() { callable_->call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Holder final : Base {
        explicit Holder(F fn) : f(std::move(fn)) {}
        void call() override { f(); }
        F f;
    };
    std::unique_ptr<Base> callable_;
};
#endif

// The two pools. Its construction starts their threads and makes it the
// runtime that spawn() and spawn_blocking() post to; its destruction stops
// the threads (work not yet begun is dropped) and joins them. The
// application context owns the one that runs; a test program without a
// context owns its own. One runs at a time, and it must not be destroyed
// from one of its own threads. Posting while none runs is a fault of the
// program: the process ends with "no runtime is running".
class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Stops and joins the threads ahead of the destruction: the runtime still
    // takes what is posted to it, and never runs it. A context stops its
    // runtime first, so that no task runs while the HTTP engine goes.
    void stop();

    struct Pools;

private:
    std::unique_ptr<Pools> pools_;
};

// Runs `job` on a worker thread.
void spawn(Job job);
// Runs `job` on the pool for blocking work.
void spawn_blocking(Job job);

// co_await schedule(): continue on a worker thread.
inline auto schedule() {
    struct Awaiter {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            spawn([h] { h.resume(); });
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{};
}

// co_await blocking(f): run f on the blocking pool, then continue on a worker
// thread with its result.
// Name the lambda before the co_await (see task.hpp).
template <class F>
auto blocking(F f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        struct Awaiter {
            F fn;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) {
                spawn_blocking([this, h] {
                    fn();
                    spawn([h] { h.resume(); });
                });
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{std::move(f)};
    } else {
        struct Awaiter {
            F fn;
            std::optional<R> result;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) {
                spawn_blocking([this, h] {
                    result.emplace(fn());
                    spawn([h] { h.resume(); });
                });
            }
            R await_resume() { return std::move(*result); }
        };
        return Awaiter{std::move(f), std::nullopt};
    }
}

// Inside a catch block: the one-line description of work that ended
// abnormally with the exception being handled.
inline std::string abnormal_end_text() {
    try {
        throw;
    } catch (const std::exception& error) {
        return std::string("the worker ended abnormally: ") + error.what();
    } catch (...) {
        return std::string("the worker ended abnormally");
    }
}

// co_await blocking_checked(f): like blocking(f), but an exception that ends f
// (the work ended abnormally, e.g. memory ran out) comes back as an error value
// holding a one-line description instead of ending the process. The result is
// std::expected<R, std::string> (std::expected<void, std::string> for void f).
template <class F>
auto blocking_checked(F f) {
    using R = std::invoke_result_t<F&>;
    using Result = std::expected<R, std::string>;
    auto guarded = [f = std::move(f)]() mutable -> Result {
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                return {};
            } else {
                return f();
            }
        } catch (...) {
            return std::unexpected(abnormal_end_text());
        }
    };
    return blocking(std::move(guarded));
}

namespace detail {
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

template <class T, class Done>
Detached run_and_deliver(Task<T> task, Done done) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        done();
    } else {
        done(co_await std::move(task));
    }
}
}  // namespace detail

// Starts `task` on a worker thread; `done` receives its result on whichever
// thread the task finishes.
template <class T, class Done>
void start(Task<T> task, Done done) {
    spawn(
        [t = std::move(task), d = std::move(done)]() mutable { detail::run_and_deliver(std::move(t), std::move(d)); });
}

// co_await all(tasks): runs the tasks side by side on the worker threads and
// continues on a worker thread once every one of them has ended. Their results
// are theirs to leave where the caller looks (they return nothing).
inline auto all(std::vector<Task<void>> tasks) {
    struct Awaiter {
        std::vector<Task<void>> tasks;
        // One count per task, plus one that the start loop holds until it has
        // started them all: the waiter cannot go on (and this awaiter end)
        // while the loop still reads `tasks`.
        std::atomic<std::size_t> left{0};
        bool await_ready() const noexcept { return tasks.empty(); }
        void await_suspend(std::coroutine_handle<> h) {
            left.store(tasks.size() + 1);
            const auto one_ended = [this, h] {
                if (left.fetch_sub(1) == 1) spawn([h] { h.resume(); });
            };
            for (auto& task : tasks) start(std::move(task), one_ended);
            one_ended();
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{std::move(tasks)};
}

// Runs `task` to completion and waits for it on the calling thread. For the
// command-line driver and tests only; never call it on the GTK thread.
template <class T>
T block_on(Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        start(std::move(task), [&promise] { promise.set_value(); });
        future.get();
    } else {
        start(std::move(task), [&promise](T value) { promise.set_value(std::move(value)); });
        return future.get();
    }
}

}  // namespace av::rt
