/*
 * Carries repaint requests to the window's event loop and lets widgets share the state kept in
 * Host. A request notes its caller while tracing is on, stores an immediate flag or a deadline,
 * then calls the waker; the loop reads these back through take_immediate and deadline. The host is
 * looked up through the current Dear ImGui context, so the key functions see the keys consumed
 * under that same context.
 */
#include "app/ui/host.hpp"

#include <dlfcn.h>

#include <cstdio>

#include <imgui.h>

#include "app/ui/frame_trace.hpp"

namespace ovisto::desktop::ui {

// --- the frame trace's record

namespace frame_trace {
namespace {
std::atomic<bool> tracing{false};
std::mutex record_mutex;
std::vector<const void*> immediate_by;
const void* deadline_by = nullptr;
}  // namespace

bool on() { return tracing.load(std::memory_order_relaxed); }
void enable() { tracing = true; }

void asked(const void* caller) {
    std::lock_guard lock(record_mutex);
    // Later callers are dropped once 16 are held, so the list stays bounded if nobody calls take.
    if (immediate_by.size() < 16) immediate_by.push_back(caller);
}

void deadline_set(const void* caller) {
    std::lock_guard lock(record_mutex);
    deadline_by = caller;
}

Askers take(bool deadline_passed) {
    std::lock_guard lock(record_mutex);
    Askers out;
    out.immediate.swap(immediate_by);
    // The deadline's caller stays on record until its deadline passes, so a frame drawn earlier
    // for another reason does not lose it.
    if (deadline_passed) {
        out.deadline = deadline_by;
        deadline_by = nullptr;
    }
    return out;
}

std::string where(const void* address) {
    char text[512];
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        std::snprintf(text, sizeof text, "%p", address);
        return text;
    }
    // A return address points after the call: one byte back is inside it, for addr2line.
    const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
    std::snprintf(text, sizeof text, "%s+0x%zx", info.dli_fname, static_cast<std::size_t>(offset));
    return text;
}

}  // namespace frame_trace

// The callers are taken here, in the functions' own frames: a request through an inline
// helper names the helper's caller.
void Repaint::request() {
    if (frame_trace::on()) frame_trace::asked(__builtin_return_address(0));
    immediate_ = true;
    wake();
}

void Repaint::request_after(std::chrono::milliseconds delay) {
    const auto at = Clock::now() + delay;
    {
        std::lock_guard lock(mutex_);
        // Only the earliest deadline is kept: with one due in 100 ms, a request for 250 ms changes
        // nothing, while one for 40 ms replaces it.
        if (deadline_ && *deadline_ <= at) return;
        deadline_ = at;
        if (frame_trace::on()) frame_trace::deadline_set(__builtin_return_address(0));
    }
    wake();
}

void Repaint::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void Repaint::wake() const {
    // The waker is copied under the lock and called after it is released, so it may call back into
    // this object without deadlocking.
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        waker = waker_;
    }
    if (waker) waker();
}

bool Repaint::take_immediate() { return immediate_.exchange(false); }

std::optional<Repaint::Clock::time_point> Repaint::deadline() const {
    std::lock_guard lock(mutex_);
    return deadline_;
}

void Repaint::clear_deadline_if_passed(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (deadline_ && *deadline_ <= now) deadline_.reset();
}

namespace {
Host& fallback_host() {
    static Host fallback;
    return fallback;
}
}  // namespace

Host& host() {
    // GetIO needs a current context, so this test must come first.
    if (ImGui::GetCurrentContext() == nullptr) return fallback_host();
    auto* h = static_cast<Host*>(ImGui::GetIO().UserData);
    return h != nullptr ? *h : fallback_host();
}

void set_host(Host* h) { ImGui::GetIO().UserData = h; }

bool key_pressed(int imgui_key, bool repeat) {
    if (host().consumed_keys.contains(imgui_key)) return false;
    const int index = ImGui::GetKeyIndex(imgui_key);
    // A negative index means the backend maps no key to this value.
    return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

bool consume_key(int imgui_key, bool repeat) {
    if (!key_pressed(imgui_key, repeat)) return false;
    host().consumed_keys.insert(imgui_key);
    return true;
}

}  // namespace ovisto::desktop::ui
