/*
 * Holds the non-template half of the job system: token checks, progress reports, retry delays,
 * error mapping, and the start and shutdown of threads. JobRunner::spawn ties much of it together:
 * start_thread runs the job, a returned core error goes through JobError::from, and an escaped
 * exception goes through on_job_panic to the installed hook. The job_detail helpers are noexcept
 * and turn a failure into a plain return, because an exception leaving a job's thread would end
 * the process.
 */
#include "core/jobs/jobs.hpp"

#include <limits>
#include <system_error>

#include "core/jobs/jobs_async.hpp"

namespace ovisto {

// --- cancellation and progress

Status CancelToken::check() const {
    if (is_cancelled()) return Unexpected(CoreError::cancelled());
    return {};
}

Status CancelToken::commit() const {
    if (is_cancelled()) return Unexpected(CoreError::cancelled());
    // Check and store are two steps: a cancel landing between them still leaves the job committed,
    // and JobRunner::spawn then delivers its value.
    state_->committed.store(true, std::memory_order_release);
    return {};
}

JobContext::JobContext(ProgressSink sink) : progress(std::move(sink)) {}

JobContext::JobContext(CancelToken t, ProgressSink sink) : token(std::move(t)), progress(std::move(sink)) {}

JobContext JobContext::silent() {
    // One sink serves all silent contexts since it keeps no state; the token is new on each call.
    static const ProgressSink kDrop = std::make_shared<const ProgressFn>([](Progress) {});
    return JobContext(kDrop);
}

void JobContext::emit(std::uint64_t done, std::uint64_t total, std::string label, bool download) const {
    // Both tests are needed: the pointer may be null, and calling an empty std::function throws.
    if (progress && *progress) (*progress)(Progress{std::move(label), done, total, download});
}

// --- retry back-off

std::chrono::nanoseconds RetryPolicy::delay(std::uint32_t attempt) const {
    using Rep = std::chrono::nanoseconds::rep;
    constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<Rep>::max());
    // A negative count must not reach the cast below, where it would turn into a huge unsigned
    // number.
    if (base_delay.count() <= 0) return std::chrono::nanoseconds{0};
    // A base of 500 ms gives 4 s for attempt 3 (500 × 8), and 32768 s from attempt 16 on. The
    // clamp starts to matter at attempt 16 with a base of 2^47 ns, about 39 hours.
    const unsigned shift = attempt < 16 ? attempt : 16;
    // A 63-bit count times at most 2^16 fits 128 bits exactly; only the clamp is lossy.
    const unsigned __int128 product = static_cast<unsigned __int128>(base_delay.count()) << shift;
    if (product > kMax) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds{static_cast<Rep>(product)};
}

// --- job errors

JobError JobError::from(CoreError error) {
    // Starts as Failed with empty text, which is what an error kind without a case of its own
    // would yield.
    JobError out;
    switch (error.kind) {
        case ErrorKind::Io:
            if (error.is_disk_full()) {
                out.kind = Kind::DiskFull;
            } else {
                out.kind = Kind::Failed;
                // display() runs before the key is moved out, so it sees the error whole.
                out.text = error.display();
                out.key = std::move(error.key);
            }
            break;
        case ErrorKind::Network:
            // A key left empty here makes no_connection() true; a kept "net." key makes it false.
            out.kind = Kind::Offline;
            out.text = std::move(error.text);
            // Only the network's own words for what happened; another text would hide the
            // failure's kind from the screens that offer a way back online.
            if (error.key.starts_with("net.")) out.key = std::move(error.key);
            break;
        case ErrorKind::NeedsInternet:
            out.kind = Kind::NeedsInternet;
            out.text = std::move(error.text);
            break;
        case ErrorKind::ToolMissing:
            out.kind = Kind::ToolMissing;
            out.text = std::move(error.text);
            break;
        case ErrorKind::Checksum:
            out.kind = Kind::Integrity;
            break;
        case ErrorKind::Unauthenticated:
            out.kind = Kind::Rejected;
            out.text = std::move(error.text);
            out.key = std::move(error.key);
            break;
        case ErrorKind::Model:
            out.kind = Kind::Model;
            out.gap = std::move(error.gap);
            break;
        case ErrorKind::FairUse:
            out.kind = Kind::FairUse;
            out.day = error.limit == FairLimit::Day;
            break;
        case ErrorKind::Cancelled:
            out.kind = Kind::Cancelled;
            break;
        case ErrorKind::Pdf:
        case ErrorKind::Ocr:
        case ErrorKind::ModelMissing:
        case ErrorKind::Convert:
        case ErrorKind::Ai:
        case ErrorKind::Service:
        case ErrorKind::Refused:
        case ErrorKind::Config:
            out.kind = Kind::Failed;
            out.text = error.display();
            out.key = std::move(error.key);
            break;
    }
    return out;
}

std::string panic_message(std::exception_ptr payload) {
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!payload) return {};
    try {
        std::rethrow_exception(std::move(payload));
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        // A thrown null pointer is possible, and std::string must not be built from one.
        return s ? std::string(s) : std::string();
    } catch (...) {
        return {};
    }
}

namespace {
// Atomic because job threads may read the hook while another thread sets it; null means that none
// is installed.
std::atomic<JobPanicHook> g_panic_hook{nullptr};
}  // namespace

void set_job_panic_hook(JobPanicHook hook) { g_panic_hook.store(hook, std::memory_order_release); }

// --- job runner

namespace job_detail {

void request_repaint(const std::function<void()>& repaint) noexcept {
    if (!repaint) return;
    try {
        repaint();
    } catch (...) {
        // The window asked for a frame and failed; the next event asks again.
    }
}

std::string on_job_panic(std::exception_ptr payload) noexcept {
    try {
        std::string message = panic_message(std::move(payload));
        // The hook is loaded once, so the pointer tested is the pointer called. If it throws, the
        // message is lost and the job fails with empty text.
        if (JobPanicHook hook = g_panic_hook.load(std::memory_order_acquire)) hook(message);
        return message;
    } catch (...) {
        return {};
    }
}

bool start_thread(std::function<void()> body) noexcept {
    try {
        // When no thread can be made, the body is destroyed without running, and spawn completes
        // the handle as Unavailable.
        std::thread(std::move(body)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace job_detail

JobRuntime::JobRuntime() : pool(std::make_unique<asio::thread_pool>()) {}

JobRuntime::~JobRuntime() {
    // Stopping first drops work not yet begun, so the join waits only for handlers already
    // running.
    pool->stop();
    if (pool->get_executor().running_in_this_thread()) {
        // The last holder let go on one of the pool's own workers: it cannot join itself,
        // so another thread finishes the shutdown (or, failing that, the pool is leaked
        // rather than deadlocked).
        asio::thread_pool* p = pool.release();
        try {
            std::thread([p] {
                p->join();
                delete p;
            }).detach();
        } catch (...) {
        }
        return;
    }
    pool->join();
}

Result<JobRunner> JobRunner::create(Repaint repaint) {
    std::shared_ptr<JobRuntime> runtime;
    try {
        // system_error is caught before its base class std::exception, because only it carries the
        // system's own code.
        runtime = std::make_shared<JobRuntime>();
    } catch (const std::system_error& e) {
        return Unexpected(CoreError::io("job runtime", e.code()));
    } catch (const std::exception&) {
        return Unexpected(
            CoreError::io("job runtime", std::make_error_code(std::errc::resource_unavailable_try_again)));
    }
    // The callback is shared so that running jobs can still use it after the runner is gone.
    return JobRunner(std::move(runtime), std::make_shared<const Repaint>(std::move(repaint)));
}

}  // namespace ovisto
