// core/jobs: background jobs, cancellation and progress, and the shared async runtime.
// Background work: cancellation, progress, retry back-off, job errors, the per-job
// channel, job handles and the job runner.
//
// Index
//   --- cancellation and progress   CancelToken, Progress, JobContext
//   --- retry back-off              RetryPolicy, retry_blocking (with_retries: core/jobs/jobs_async.hpp)
//   --- job errors                  JobError, panic_message
//   --- job channel                 JobEvent, JobSender, JobReceiver, job_channel
//   --- job handles                 JobHandle
//   --- job runner                  JobRunner (spawn here, spawn_async in core/jobs/jobs_async.hpp)
//
// The asynchronous half lives in core/jobs/jobs_async.hpp so that this header stays free of asio.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/error.hpp"

namespace ovisto {

// --- cancellation and progress

// The cancellation flag of one job. Copies share the flag; once set it stays set.
class CancelToken {
public:
    CancelToken() : state_(std::make_shared<State>()) {}

    bool is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }
    // Fails with CoreError::Cancelled once the flag is set.
    Status check() const;
    void cancel() const { state_->cancelled.store(true, std::memory_order_release); }

    // Last check before a step that cannot be undone (a file replaced, an account deleted,
    // a request sent). Fails with Cancelled when the flag is already set; once it succeeds
    // the job's value is delivered even if cancel comes later, so the user is never told
    // "cancelled" about work that happened.
    Status commit() const;
    bool committed() const { return state_->committed.load(std::memory_order_acquire); }

    // Whether two tokens share one flag.
    bool same_as(const CancelToken& other) const { return state_ == other.state_; }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> committed{false};
    };
    std::shared_ptr<State> state_;
};

// One progress report. total 0 means no total is known yet.
struct Progress {
    std::string label;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool download = false;  // bytes of a model or file download

    bool operator==(const Progress&) const = default;
};

// Takes one report; must be safe to call from any thread, concurrently.
using ProgressFn = std::function<void(Progress)>;
using ProgressSink = std::shared_ptr<const ProgressFn>;

// What a long operation is given: its job's token and a progress sink. Copies share both;
// code that splits a job builds a derived context from the parent's token and a sink of
// its own.
struct JobContext {
    CancelToken token;
    ProgressSink progress;

    // A fresh, unset token and the given sink.
    explicit JobContext(ProgressSink sink);
    JobContext(CancelToken token, ProgressSink sink);

    // A context whose reports go nowhere and whose token nobody else holds.
    static JobContext silent();

    // One report, delivered to the sink before returning; no throttling.
    void emit(std::uint64_t done, std::uint64_t total, std::string label = {}, bool download = false) const;

    Status check() const { return token.check(); }
    bool is_cancelled() const { return token.is_cancelled(); }
    Status commit() const { return token.commit(); }
};

// --- retry back-off

// How often and how patiently a failing network operation is repeated.
struct RetryPolicy {
    std::chrono::nanoseconds base_delay{0};
    std::uint32_t attempts = 1;  // tries, the first included; 0 counts as 1

    // The wait after failed try number `attempt` (from 0): base_delay × 2^min(attempt, 16),
    // saturating at the largest duration the type holds.
    std::chrono::nanoseconds delay(std::uint32_t attempt) const;
    std::uint32_t tries() const { return attempts == 0 ? 1 : attempts; }
};

// The blocking form of with_retries, for jobs started with spawn: repeats `op` only while
// it fails with a network error, sleeping delay(n) between tries. Like with_retries the
// wait does not watch a token: a cancelled job stops at the next try's own check.
template <class Op>
auto retry_blocking(const RetryPolicy& policy, Op&& op) -> std::invoke_result_t<Op&> {
    const std::uint32_t tries = policy.tries();
    for (std::uint32_t n = 0;; ++n) {
        auto result = op();
        if (result || !result.error().is(ErrorKind::Network) || n + 1 >= tries) return result;
        std::this_thread::sleep_for(policy.delay(n));
    }
}

// --- job errors

// Why a job failed, as the user interface words it.
struct JobError {
    enum class Kind : std::uint8_t {
        Cancelled,
        Offline,
        Failed,
        Unavailable,
        Rejected,
        Model,
        FairUse,
        NeedsInternet,
        DiskFull,
        Integrity,
        ToolMissing,
    };

    Kind kind = Kind::Failed;
    // Offline: the network message; Failed: the core error's display text; Unavailable: the
    // panic text (empty for a closed channel); Rejected: the server's message;
    // NeedsInternet: the language code; ToolMissing: the tool's name.
    std::string text;
    ModelGap gap;      // Model
    bool day = false;  // FairUse: the daily volume is used up (else the per-minute rate)
    // Failed: the catalogue key of the text written for the core error, shown in place of
    // `text` (which stays for the log); empty when there is none. Offline: what happened to
    // a request that reached its service (no answer in time, an error answer, a damaged
    // transfer, a refused address); empty for a connection that could not be made.
    // Rejected: the text to show in place of a refusal that carries no words of its own.
    std::string key;

    static JobError cancelled() { return {Kind::Cancelled, {}, {}, false, {}}; }
    static JobError unavailable(std::string text) { return {Kind::Unavailable, std::move(text), {}, false, {}}; }
    static JobError failed(std::string text) { return {Kind::Failed, std::move(text), {}, false, {}}; }
    // The mapping from a core error.
    static JobError from(CoreError error);

    bool is(Kind k) const { return kind == k; }
    // Offline for want of a connection, not for what a service did.
    bool no_connection() const { return kind == Kind::Offline && key.empty(); }
    bool operator==(const JobError&) const = default;
};

// The text of a caught exception: what() of a std::exception, a thrown string or C string
// as it is, anything else the empty text.
std::string panic_message(std::exception_ptr payload);

// Called with the message of every exception a job lets escape, before the job fails with
// it; the crash reporting installs one. Must be safe on any thread and must not throw.
using JobPanicHook = void (*)(std::string_view message);
void set_job_panic_hook(JobPanicHook hook);

// A job's outcome: its payload or why it failed.
template <class T>
using JobResult = std::expected<T, JobError>;

// --- job channel

template <class T>
struct JobEvent {
    struct Done {
        JobResult<T> outcome;
    };
    std::variant<Progress, Done> value;
};

namespace job_detail {

// Unbounded multi-sender queue with one receiver. A mutex guards the queue; sends never
// wait for the receiver, and once the receiver is gone sends fail and drop their event.
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<JobEvent<T>> queue;
    std::size_t senders = 0;
    bool receiver = true;
};

}  // namespace job_detail

template <class T>
class JobSender {
public:
    JobSender() = default;
    explicit JobSender(std::shared_ptr<job_detail::ChannelState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    JobSender(JobSender&& other) noexcept : state_(std::move(other.state_)) {}
    JobSender& operator=(JobSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    JobSender(const JobSender&) = delete;
    JobSender& operator=(const JobSender&) = delete;
    ~JobSender() { release(); }

    JobSender clone() const { return JobSender(state_); }

    // Queues the event; false when the receiver is gone (the event is then destroyed here,
    // on the sending thread, outside the lock).
    bool send(JobEvent<T> event) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver) {
                state_->queue.push_back(std::move(event));
                return true;
            }
        }
        return false;
    }

private:
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_.reset();
    }
    std::shared_ptr<job_detail::ChannelState<T>> state_;
};

template <class T>
class JobReceiver {
public:
    enum class Try { Event, Empty, Disconnected };

    JobReceiver() = default;
    explicit JobReceiver(std::shared_ptr<job_detail::ChannelState<T>> state) : state_(std::move(state)) {}
    JobReceiver(JobReceiver&& other) noexcept : state_(std::move(other.state_)) {}
    JobReceiver& operator=(JobReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    JobReceiver(const JobReceiver&) = delete;
    JobReceiver& operator=(const JobReceiver&) = delete;
    ~JobReceiver() { release(); }

    // Takes the oldest event without waiting. Disconnected only once the queue is empty and
    // every sender is gone.
    Try try_recv(std::optional<JobEvent<T>>& out) {
        if (!state_) return Try::Disconnected;
        std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty()) {
            out.emplace(std::move(state_->queue.front()));
            state_->queue.pop_front();
            return Try::Event;
        }
        return state_->senders == 0 ? Try::Disconnected : Try::Empty;
    }

private:
    void release() {
        if (!state_) return;
        std::deque<JobEvent<T>> dropped;  // destroyed after the lock is released
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }
    std::shared_ptr<job_detail::ChannelState<T>> state_;
};

template <class T>
std::pair<JobSender<T>, JobReceiver<T>> job_channel() {
    auto state = std::make_shared<job_detail::ChannelState<T>>();
    return {JobSender<T>(state), JobReceiver<T>(state)};
}

// --- job handles

// The UI side of one job, polled once per frame on the UI thread. Move-only.
template <class T>
class JobHandle {
public:
    JobReceiver<T> rx;
    CancelToken token;
    std::optional<Progress> progress;    // the newest report; never cleared
    std::optional<JobResult<T>> result;  // the outcome until taken
    bool completed = false;

    JobHandle(JobReceiver<T> receiver, CancelToken job_token)
        : rx(std::move(receiver)), token(std::move(job_token)) {}
    JobHandle(JobHandle&&) noexcept = default;
    JobHandle& operator=(JobHandle&&) noexcept = default;
    JobHandle(const JobHandle&) = delete;
    JobHandle& operator=(const JobHandle&) = delete;

    // Drains what is queued without waiting: keeps the newest progress, stops at the
    // outcome. A channel closed without an outcome completes as Unavailable with no text.
    void poll() {
        if (completed) return;
        std::optional<JobEvent<T>> event;
        for (;;) {
            event.reset();
            switch (rx.try_recv(event)) {
                case JobReceiver<T>::Try::Empty:
                    return;
                case JobReceiver<T>::Try::Disconnected:
                    result.emplace(std::unexpected(JobError::unavailable({})));
                    completed = true;
                    return;
                case JobReceiver<T>::Try::Event:
                    break;
            }
            if (auto* p = std::get_if<Progress>(&event->value)) {
                progress = std::move(*p);
                continue;
            }
            result.emplace(std::move(std::get<typename JobEvent<T>::Done>(event->value).outcome));
            completed = true;
            return;
        }
    }

    // Moves the outcome out, once.
    std::optional<JobResult<T>> take_result() {
        std::optional<JobResult<T>> out = std::move(result);
        result.reset();
        return out;
    }

    void cancel() const { token.cancel(); }
};

// --- job runner

namespace job_detail {

template <class R>
struct IsCoreResult : std::false_type {};
template <class T>
struct IsCoreResult<std::expected<T, CoreError>> : std::true_type {
    using Payload = T;
};

// Calls the repaint callback; a throwing callback must not end a job thread.
void request_repaint(const std::function<void()>& repaint) noexcept;
// Reports an exception that escaped a job to the panic hook and returns its text.
std::string on_job_panic(std::exception_ptr payload) noexcept;
// Starts a detached thread; false when the system refuses one.
bool start_thread(std::function<void()> body) noexcept;

}  // namespace job_detail

// The shared asynchronous runtime, defined in core/jobs/jobs_async.hpp.
struct JobRuntime;

// Runs slow work off the UI thread: one new thread per job, never joined, and one shared
// asynchronous runtime (a thread pool) for the I/O and timers of asynchronous jobs.
class JobRunner {
public:
    using Repaint = std::function<void()>;

    // Builds the runtime; fails with the operating system's error when it cannot.
    static Result<JobRunner> create(Repaint repaint);

    // Starts `fn(JobContext&)` on a thread of its own; fn returns Result<T> (or Status).
    // The handle gets the value, or Cancelled when the token was set before the job
    // returned a value (unless the job passed commit()), or JobError::from of its error,
    // or Unavailable with the text of an exception that escaped.
    template <class F>
    auto spawn(F fn)
        -> JobHandle<typename job_detail::IsCoreResult<std::invoke_result_t<F&, JobContext&>>::Payload>;

    // Starts an asynchronous task (an asio::awaitable<Result<T>> made by `maker(JobContext)`)
    // and drives it on the job's own thread. Defined in core/jobs/jobs_async.hpp.
    template <class Maker>
    auto spawn_async(Maker maker);

    // Builds the context of a new job from a sender of its channel: the sink sends one
    // Progress event per report and then requests a repaint.
    template <class T>
    JobContext context(JobSender<T> sender) const;

    const std::shared_ptr<JobRuntime>& runtime() const { return runtime_; }
    const std::shared_ptr<const Repaint>& repaint() const { return repaint_; }

private:
    JobRunner(std::shared_ptr<JobRuntime> runtime, std::shared_ptr<const Repaint> repaint)
        : runtime_(std::move(runtime)), repaint_(std::move(repaint)) {}

    std::shared_ptr<JobRuntime> runtime_;
    std::shared_ptr<const Repaint> repaint_;
};

template <class T>
JobContext JobRunner::context(JobSender<T> sender) const {
    auto repaint = repaint_;
    // The sender lives in a shared holder: std::function needs a copyable target.
    auto tx = std::make_shared<JobSender<T>>(std::move(sender));
    ProgressFn fn = [tx = std::move(tx), repaint = std::move(repaint)](Progress p) {
        tx->send(JobEvent<T>{std::move(p)});
        job_detail::request_repaint(*repaint);
    };
    return JobContext(std::make_shared<const ProgressFn>(std::move(fn)));
}

template <class F>
auto JobRunner::spawn(F fn)
    -> JobHandle<typename job_detail::IsCoreResult<std::invoke_result_t<F&, JobContext&>>::Payload> {
    using R = std::invoke_result_t<F&, JobContext&>;
    static_assert(job_detail::IsCoreResult<R>::value, "a job function returns Result<T> or Status");
    using T = typename job_detail::IsCoreResult<R>::Payload;

    auto [tx, rx] = job_channel<T>();
    JobContext ctx = context<T>(tx.clone());
    CancelToken token = ctx.token;

    // Everything the thread needs goes into one holder so that it is released on the job's
    // thread in a known order: the context (and with it the sink's sender) first, then the
    // Done sender, then the repaint callback.
    struct Body {
        F fn;
        std::optional<JobContext> ctx;
        JobSender<T> tx;
        std::shared_ptr<const Repaint> repaint;
    };
    auto body = std::make_shared<Body>(Body{std::move(fn), std::move(ctx), std::move(tx), repaint_});

    bool started = job_detail::start_thread([body = std::move(body)]() mutable {
        std::optional<JobResult<T>> outcome;
        try {
            R r = body->fn(*body->ctx);
            if (!r) {
                outcome.emplace(std::unexpected(JobError::from(std::move(r).error())));
            } else if (body->ctx->token.is_cancelled() && !body->ctx->token.committed()) {
                outcome.emplace(std::unexpected(JobError::cancelled()));
            } else if constexpr (std::is_void_v<T>) {
                outcome.emplace();
            } else {
                outcome.emplace(std::move(*r));
            }
        } catch (...) {
            outcome.emplace(
                std::unexpected(JobError::unavailable(job_detail::on_job_panic(std::current_exception()))));
        }
        body->tx.send(JobEvent<T>{typename JobEvent<T>::Done{std::move(*outcome)}});
        outcome.reset();
        auto repaint = std::move(body->repaint);
        body->ctx.reset();
        body->tx = JobSender<T>();
        job_detail::request_repaint(*repaint);
        // The job function itself goes with `body`, on this thread, when the lambda ends.
        body.reset();
    });

    JobHandle<T> handle(std::move(rx), std::move(token));
    if (!started) {
        // No thread: the job fails at once rather than taking the UI down.
        handle.result.emplace(std::unexpected(JobError::unavailable("failed to spawn thread")));
        handle.completed = true;
    }
    return handle;
}

}  // namespace ovisto
