// The process-wide panic hook and the stack traces of crash reports.
//
// Three roads lead here: std::terminate (an exception escaping a thread or a noexcept
// function), an exception escaping a background job (the job runner's panic hook), and a
// fatal signal. The first two build and save a full report at once. A signal handler may
// not allocate or lock, so it writes a raw record into a file opened at installation
// ("<ns>-<pid>.signal" beside the reports) and the next installation turns that record
// into a report.
#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/crash/crash.hpp"
#include "core/jobs/jobs.hpp"

#if defined(OVISTO_HAVE_LIBBACKTRACE)
#include <backtrace.h>
#endif

namespace ovisto {

namespace fs = std::filesystem;

// --- stack traces and thread names

namespace {

#if defined(OVISTO_HAVE_LIBBACKTRACE)
std::string demangle(const char* name) {
    if (!name) return {};
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && out) {
        std::string s(out);
        std::free(out);
        return s;
    }
    return name;
}

void on_backtrace_error(void*, const char*, int) {}

backtrace_state* trace_state() {
    // Made once and kept: libbacktrace has no way to free it, and threaded use is safe.
    static backtrace_state* state = backtrace_create_state(nullptr, 1, on_backtrace_error, nullptr);
    return state;
}

struct TraceWalk {
    std::ostringstream out;
    int frame = 0;
};

int on_frame(void* data, uintptr_t pc, const char* file, int line, const char* function) {
    auto* walk = static_cast<TraceWalk*>(data);
    if (pc == 0 || pc == static_cast<uintptr_t>(-1)) return 0;
    walk->out << walk->frame++ << ": ";
    if (function) {
        walk->out << demangle(function);
    } else {
        // No debug information: fall back to the symbol table.
        std::string name;
        backtrace_syminfo(
            trace_state(), pc,
            [](void* d, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
                if (symname) *static_cast<std::string*>(d) = demangle(symname);
            },
            on_backtrace_error, &name);
        if (name.empty()) {
            walk->out << "0x" << std::hex << pc << std::dec;
        } else {
            walk->out << name;
        }
    }
    if (file) walk->out << "\n    at " << file << ":" << line;
    walk->out << "\n";
    return 0;
}
#endif

}  // namespace

std::string capture_backtrace(int skip) {
#if defined(OVISTO_HAVE_LIBBACKTRACE)
    if (backtrace_state* state = trace_state()) {
        TraceWalk walk;
        backtrace_full(state, skip + 1, on_frame, on_backtrace_error, &walk);
        std::string text = walk.out.str();
        if (!text.empty()) {
            text.pop_back();
            return text;
        }
    }
#endif
    void* frames[128];
    const int n = ::backtrace(frames, 128);
    char** names = ::backtrace_symbols(frames, n);
    std::string text;
    for (int i = skip + 1; i < n; ++i) {
        if (!text.empty()) text.push_back('\n');
        text += std::to_string(i - skip - 1) + ": " + (names ? names[i] : "?");
    }
    std::free(names);
    return text;
}

namespace {

// The process's name as new threads inherit it (the kernel keeps 15 bytes).
std::string process_comm() {
    std::string name = program_invocation_short_name ? program_invocation_short_name : "";
    if (name.size() > 15) name.resize(15);
    return name;
}

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

std::string thread_name() {
    if (on_main_thread()) return "main";
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return "unnamed";
    std::string name(buf);
    // A thread nobody named carries the process's name.
    if (name.empty() || name == process_comm()) return "unnamed";
    return name;
}

// --- hook state

namespace {

struct HookState {
    std::shared_ptr<CrashContextCell> context;
    CrashStore store;
    AppLog log;
    config::CrashSettings settings;
};

// Replaced whole on reinstallation (see install_panic_hook).
std::atomic<HookState*> g_state{nullptr};
std::terminate_handler g_kept_terminate = nullptr;
std::atomic<bool> g_terminate_installed{false};

// Set once a report for this process's fatal failure is written, so that the abort that
// follows a terminate does not write a second one.
std::atomic<bool> g_fatal_reported{false};
thread_local bool t_in_hook = false;

CrashContext context_copy(const HookState& state) {
    if (!state.context) return {};
    std::unique_lock lock(state.context->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return {};
    return state.context->context;
}

// The first frame of a trace that is neither the hook, the C++ runtime nor the standard
// library: "file:line" when the trace knows it, else the frame's name.
std::string location_from(const std::string& trace) {
    struct Frame {
        std::string function;
        std::string where;
    };
    std::vector<Frame> frames;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    at ", 0) == 0) {
            if (!frames.empty()) frames.back().where = line.substr(7);
        } else {
            auto colon = line.find(": ");
            frames.push_back({colon == std::string::npos ? line : line.substr(colon + 2), {}});
        }
    }
    // Names from debug information are unqualified, so the hook's own frames are known by
    // their file. The runtime's sources are named from its own build ("./nptl/...",
    // "../../../../libstdc++-v3/..."); the program's own are one level up from its build
    // directory ("../app/...") and count.
    auto internal = [](const Frame& f) {
        return f.where.find("/c++/") != std::string::npos || f.where.find("libstdc++") != std::string::npos ||
               f.where.find("libsupc++") != std::string::npos || f.where.find("libsanitizer") != std::string::npos ||
               f.where.find("crash_hook.cpp") != std::string::npos ||
               f.where.find("core/crash/crash.cpp") != std::string::npos || f.where.rfind("./", 0) == 0 ||
               f.where.rfind("../../", 0) == 0;
    };
    for (const Frame& f : frames) {
        if (!f.where.empty() && !internal(f)) return f.where;
    }
    for (const Frame& f : frames) {
        if (f.where.empty() && f.function.rfind("0x", 0) != 0 && f.function.rfind("std::", 0) != 0 &&
            f.function.rfind("__cxa", 0) != 0 && f.function.rfind("_Unwind", 0) != 0)
            return f.function;
    }
    return {};
}

bool save_panic(const HookState& state, std::string message, std::string location) {
    CrashContext ctx = context_copy(state);
    CrashReport r = panic_report(ctx, PanicInfo{std::move(message), {}}, state.log, state.settings);
    r.location = location.empty() ? location_from(r.backtrace) : std::move(location);
    return state.store.save(r).has_value();
}

// The session marker of this process. Once a fatal failure's report (or signal record) is
// safely on disk the marker goes, so the next start does not report the same end again as
// an unclean exit; when the report could not be written the marker stays and still tells.
char g_marker_path[4096];
std::atomic<bool> g_marker_known{false};

// Async-signal-safe.
void drop_session_marker() {
    if (g_marker_known.load()) ::unlink(g_marker_path);
}

// Runs `fn` unless this thread is already inside the hook; nothing escapes.
template <class Fn>
void guarded(Fn fn) noexcept {
    if (t_in_hook) return;
    t_in_hook = true;
    try {
        fn();
    } catch (...) {
    }
    t_in_hook = false;
}

void on_terminate() {
    guarded([] {
        HookState* state = g_state.load(std::memory_order_acquire);
        if (!state) return;
        std::string message = "terminate called without an active exception";
        if (std::exception_ptr e = std::current_exception()) message = panic_message(e);
        if (save_panic(*state, std::move(message), {})) drop_session_marker();
        g_fatal_reported.store(true);
    });
    if (g_kept_terminate) g_kept_terminate();
    std::abort();
}

void on_job_panic(std::string_view message) {
    guarded([message] {
        HookState* state = g_state.load(std::memory_order_acquire);
        if (!state) return;
        (void)save_panic(*state, std::string(message), {});
    });
}

}  // namespace

void report_panic(std::string message, std::string location) {
    guarded([&] {
        HookState* state = g_state.load(std::memory_order_acquire);
        if (!state) return;
        (void)save_panic(*state, std::move(message), std::move(location));
    });
}

// --- fatal signals

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kContextBytes = 4096;

// Two buffers of the serialised context: the writer fills the idle one and flips the index,
// so the handler always reads a whole record without a lock.
char g_context_buf[2][kContextBytes];
std::atomic<int> g_context_active{-1};
std::atomic<std::size_t> g_context_len[2];
std::mutex g_publish_mutex;

std::atomic<int> g_signal_fd{-1};
char g_signal_path[4096];
std::atomic<bool> g_signal_busy{false};
struct sigaction g_kept_actions[sizeof kFatalSignals / sizeof kFatalSignals[0]];
bool g_signals_installed = false;

// False once any write failed (a full disk): the record is then not to be trusted.
bool write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}
bool write_str(int fd, const char* s) { return write_all(fd, s, std::strlen(s)); }

bool write_uint(int fd, unsigned long v) {
    char buf[24];
    int i = sizeof buf;
    do {
        buf[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && i > 0);
    return write_all(fd, buf + i, sizeof buf - static_cast<std::size_t>(i));
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

std::size_t signal_index(int sig) {
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == sig) return i;
    return 0;
}

// Only async-signal-safe calls from here on (backtrace's first use happened at install).
void on_fatal_signal(int sig, siginfo_t*, void*) {
    const int saved_errno = errno;
    if (!g_fatal_reported.load() && !g_signal_busy.exchange(true)) {
        const int fd = g_signal_fd.load();
        if (fd >= 0) {
            bool ok = write_str(fd, "signal ");
            ok = write_uint(fd, static_cast<unsigned long>(sig)) && ok;
            ok = write_str(fd, " ") && ok;
            ok = write_str(fd, signal_name(sig)) && ok;
            ok = write_str(fd, "\nthread ") && ok;
            char name[32] = {};
            if (on_main_thread()) {
                ok = write_str(fd, "main") && ok;
            } else if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0]) {
                ok = write_str(fd, name) && ok;
            }
            ok = write_str(fd, "\ncontext ") && ok;
            const int active = g_context_active.load();
            if (active >= 0) ok = write_all(fd, g_context_buf[active], g_context_len[active].load()) && ok;
            ok = write_str(fd, "\nbacktrace\n") && ok;
            void* frames[64];
            const int n = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, n, fd);
            if (ok && ::fsync(fd) == 0) {
                drop_session_marker();
            } else if (g_signal_path[0]) {
                // A torn record (a full disk) is no report: the marker stays and tells instead.
                ::unlink(g_signal_path);
            }
        }
    } else if (g_signal_busy.load()) {
        // Another thread is writing the record: give it a moment before this one dies.
        timespec pause{0, 200'000'000};
        ::nanosleep(&pause, nullptr);
    }
    // Hand the signal to whoever had it before (normally the default: end the process).
    ::sigaction(sig, &g_kept_actions[signal_index(sig)], nullptr);
    errno = saved_errno;
    // Pending until this handler returns, then taken with the restored action; a fault would
    // recur anyway, but a signal sent by kill() would not.
    ::raise(sig);
}

void close_signal_file() {
    const int fd = g_signal_fd.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
        if (g_signal_path[0]) ::unlink(g_signal_path);
    }
}

// At a normal exit the record file is empty and goes.
void remove_signal_file_at_exit() { close_signal_file(); }

void open_signal_file(const fs::path& dir) {
    close_signal_file();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::string path =
        (dir / (std::to_string(ns < 0 ? 0 : ns) + "-" + std::to_string(::getpid()) + ".signal")).string();
    if (path.size() >= sizeof g_signal_path) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::memcpy(g_signal_path, path.c_str(), path.size() + 1);
    g_signal_fd.store(fd);
}

void install_signal_handlers() {
    if (g_signals_installed) return;
    g_signals_installed = true;
    // backtrace() loads libgcc on first use, which allocates: do it now, not in a handler.
    void* warm[4];
    (void)::backtrace(warm, 4);
    // A stack overflow on the main thread still gets its record.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    (void)::sigaltstack(&ss, nullptr);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(kFatalSignals[i], &sa, &g_kept_actions[i]);
    }
    std::atexit(remove_signal_file_at_exit);
}

// A raw record ("<ns>-<pid>.signal") as a panic report: the context is the one the dead
// process had published, the log tail is read now.
std::optional<CrashReport> report_from_signal_record(const std::string& raw, const HookState& state,
                                                     std::int64_t when) {
    std::istringstream in(raw);
    std::string line;
    CrashContext ctx;
    std::string message, thread, trace;
    bool in_trace = false;
    while (std::getline(in, line)) {
        if (in_trace) {
            if (!trace.empty()) trace.push_back('\n');
            trace += line;
        } else if (line.rfind("signal ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string number, name;
            words >> number >> name;
            message = "fatal signal " + number + (name.empty() ? "" : " (" + name + ")");
        } else if (line.rfind("thread", 0) == 0) {
            thread = line.size() > 7 ? line.substr(7) : "";
        } else if (line.rfind("context ", 0) == 0) {
            try {
                auto j = nlohmann::json::parse(line.substr(8));
                ctx.device_id = j.value("deviceId", "");
                ctx.version = j.value("version", "");
                ctx.os = j.value("os", "");
                ctx.os_version = j.value("osVersion", "");
                ctx.arch = j.value("arch", "");
                ctx.locale = j.value("locale", "");
                ctx.screen = j.value("screen", "");
                ctx.offline_mode = j.value("offlineMode", false);
            } catch (const std::exception&) {
            }
        } else if (line == "backtrace") {
            in_trace = true;
        }
    }
    if (message.empty()) return std::nullopt;
    CrashReport r = unclean_exit_report(ctx, state.log, state.settings);
    r.kind = std::string(kPanicKind);
    r.message = std::move(message);
    r.thread = thread.empty() || thread == process_comm() ? "unnamed" : thread;
    // The first frames are the handler and the kernel's return trampoline.
    {
        std::istringstream frames(trace);
        std::string frame;
        for (int i = 0; i < 3 && std::getline(frames, frame); ++i) {
            if (i == 2) r.location = frame;
        }
    }
    r.backtrace = std::move(trace);
    r.occurred_at = when;
    return r;
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void recover_signal_records(const HookState& state) {
    std::error_code ec;
    fs::directory_iterator it(state.store.dir, ec);
    if (ec) return;
    std::vector<fs::path> records;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".signal") records.push_back(it->path());
    }
    for (const fs::path& p : records) {
        const std::string stem = p.stem().string();
        const auto dash = stem.rfind('-');
        long pid = dash == std::string::npos ? 0 : std::strtol(stem.c_str() + dash + 1, nullptr, 10);
        if (pid == ::getpid() || process_alive(pid)) continue;
        // An empty or torn record (the process died before or while writing it, or the disk
        // was full) is no report: it goes without one. A report that cannot be saved now
        // keeps its record for the next start.
        auto raw = read_file(p, limits::kCrashSignalRecordMaxBytes);
        if (raw && !raw->empty()) {
            struct stat st {};
            std::int64_t when = ::stat(p.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
            if (auto r = report_from_signal_record(*raw, state, when < 0 ? 0 : when)) {
                if (!state.store.save(*r)) continue;
            }
        }
        fs::remove(p, ec);
    }
}

}  // namespace

void publish_context(const CrashContext& context) {
    nlohmann::json j;
    j["deviceId"] = context.device_id;
    j["version"] = context.version;
    j["os"] = context.os;
    j["osVersion"] = context.os_version;
    j["arch"] = context.arch;
    j["locale"] = context.locale;
    j["screen"] = context.screen;
    j["offlineMode"] = context.offline_mode;
    std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kContextBytes) text = "{}";
    std::lock_guard lock(g_publish_mutex);
    const int next = g_context_active.load() == 0 ? 1 : 0;
    std::memcpy(g_context_buf[next], text.data(), text.size());
    g_context_len[next].store(text.size());
    g_context_active.store(next);
}

void note_session_marker(const fs::path& marker) {
    const std::string path = marker.string();
    g_marker_known.store(false);
    if (path.empty() || path.size() >= sizeof g_marker_path) return;
    std::memcpy(g_marker_path, path.c_str(), path.size() + 1);
    g_marker_known.store(true);
}

void install_panic_hook(std::shared_ptr<CrashContextCell> context, CrashStore store, AppLog log,
                        config::CrashSettings settings) {
    // Every installed state stays alive (and reachable) to the end of the process: a thread
    // that is panicking may still be using the one this call replaces.
    static std::mutex installs;
    static auto* states = new std::vector<std::unique_ptr<HookState>>();
    HookState* state = nullptr;
    {
        std::lock_guard lock(installs);
        states->push_back(std::make_unique<HookState>(
            HookState{std::move(context), std::move(store), std::move(log), std::move(settings)}));
        state = states->back().get();
    }
    recover_signal_records(*state);
    if (state->context) {
        std::lock_guard lock(state->context->mutex);
        publish_context(state->context->context);
    }
    g_state.store(state, std::memory_order_release);
    if (!g_terminate_installed.exchange(true)) g_kept_terminate = std::set_terminate(on_terminate);
    set_job_panic_hook(on_job_panic);
    open_signal_file(state->store.dir);
    install_signal_handlers();
}

}  // namespace ovisto
