// The asynchronous half of the job machinery: the shared runtime, JobRunner::spawn_async
// and with_retries. Tasks are asio coroutines (asio::awaitable<Result<T>>).
//
// Beware of g++ 12 inside coroutine bodies: a temporary made by aggregate initialisation
// (a lambda with captures, `Options{...}` of a struct with a string member) that lives in
// a co_await full-expression is destroyed twice. Name such values first and pass them with
// std::move:
//     auto attempt = [ctx, url]() -> asio::awaitable<Result<Bytes>> { ... };
//     auto r = co_await with_retries(policy, std::move(attempt));
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "core/jobs/jobs.hpp"

namespace ovisto {

// The application's one shared runtime: a thread pool for work a task hands off. A task
// resumes on its own executor after every co_await, so to run code on the pool spawn it
// there: co_await asio::co_spawn(runtime->executor(), subtask, asio::use_awaitable).
struct JobRuntime {
    JobRuntime();
    ~JobRuntime();
    JobRuntime(const JobRuntime&) = delete;
    JobRuntime& operator=(const JobRuntime&) = delete;

    asio::thread_pool::executor_type executor() { return pool->get_executor(); }

    std::unique_ptr<asio::thread_pool> pool;
};

namespace job_detail {

template <class R>
asio::awaitable<void> drive(asio::awaitable<R> task, std::optional<R>& out, std::exception_ptr& failure) {
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
}

template <class A>
struct AwaitableResult {};
template <class R, class E>
struct AwaitableResult<asio::awaitable<R, E>> {
    using type = R;
};

}  // namespace job_detail

// The task's own code runs on the job's thread, in an event loop of its own, so a task that
// blocks (a curl transfer, a file write) holds up only its own job and never a worker of the
// shared pool. The job keeps the runtime alive while it runs.
template <class Maker>
auto JobRunner::spawn_async(Maker maker) {
    using Task = std::invoke_result_t<Maker&, JobContext>;
    using R = typename job_detail::AwaitableResult<Task>::type;
    return spawn([maker = std::move(maker), runtime = runtime_](JobContext& ctx) mutable -> R {
        auto keep = std::move(runtime);
        std::optional<R> out;
        std::exception_ptr failure;
        {
            asio::io_context loop(1);
            asio::co_spawn(loop, job_detail::drive<R>(maker(ctx), out, failure), asio::detached);
            loop.run();
        }
        if (failure) std::rethrow_exception(failure);
        if (!out) throw std::logic_error("asynchronous job ended without a result");
        return std::move(*out);
    });
}

// Repeats `op()` (an asio::awaitable<Result<T>>) while it fails with a network error, up to
// policy.tries() times, waiting delay(n) between tries on a timer that holds no thread. The
// wait does not watch a token: a cancelled job stops at the next try's own check.
template <class Op>
auto with_retries(RetryPolicy policy, Op op)
    -> asio::awaitable<typename job_detail::AwaitableResult<std::invoke_result_t<Op&>>::type> {
    const std::uint32_t tries = policy.tries();
    for (std::uint32_t n = 0;; ++n) {
        auto result = co_await op();
        if (result || !result.error().is(ErrorKind::Network) || n + 1 >= tries) co_return result;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(policy.delay(n));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace ovisto
