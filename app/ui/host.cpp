#include "app/ui/host.hpp"

#include <imgui.h>

namespace ovisto::desktop::ui {

void Repaint::request() {
    immediate_ = true;
    wake();
}

void Repaint::request_after(std::chrono::milliseconds delay) {
    const auto at = Clock::now() + delay;
    {
        std::lock_guard lock(mutex_);
        if (deadline_ && *deadline_ <= at) return;
        deadline_ = at;
    }
    wake();
}

void Repaint::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void Repaint::wake() const {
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
    if (ImGui::GetCurrentContext() == nullptr) return fallback_host();
    auto* h = static_cast<Host*>(ImGui::GetIO().UserData);
    return h != nullptr ? *h : fallback_host();
}

void set_host(Host* h) { ImGui::GetIO().UserData = h; }

bool key_pressed(int imgui_key, bool repeat) {
    if (host().consumed_keys.contains(imgui_key)) return false;
    const int index = ImGui::GetKeyIndex(imgui_key);
    return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

bool consume_key(int imgui_key, bool repeat) {
    if (!key_pressed(imgui_key, repeat)) return false;
    host().consumed_keys.insert(imgui_key);
    return true;
}

}  // namespace ovisto::desktop::ui
