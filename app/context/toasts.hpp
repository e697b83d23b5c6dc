// The list of short notices the application context owns: anything on the UI thread adds
// to it with `push`; the toast widget draws it as the last thing of every frame and records
// where each notice went. A notice goes by itself after six seconds or when closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

namespace ovisto::desktop::toast {

enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Error = 2 };

struct Toast {
    using Kind = ToastKind;
    std::string text;  // already localised
    std::chrono::steady_clock::time_point shown_at;
    ToastKind kind = ToastKind::Info;
};

// A notice of this age is gone: more than five whole seconds.
bool expired(std::chrono::steady_clock::duration age);

// Oldest first, no limit on the length. UI thread only.
class Toasts {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // `now` is the clock `push` stamps with and the widget ages by (tests pass their own).
    explicit Toasts(Now now = &Clock::now) : now_(std::move(now)) {}

    void set_clock(Now now) { now_ = std::move(now); }

    // Appends a notice stamped with the current time.
    void push(ToastKind kind, std::string text);
    // Drops the notices that have expired by now.
    void expire();
    // Removes notice `i` (nothing when out of range).
    void close(std::size_t i);
    void clear() { items_.clear(); }

    // Read access, like a vector.
    const std::vector<Toast>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Toast& operator[](std::size_t i) const { return items_[i]; }
    const Toast& front() const { return items_.front(); }
    const Toast& back() const { return items_.back(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    // Where the widget last drew each notice and its close button, in list order.
    struct Drawn {
        ImVec2 min{}, max{};
        ImVec2 close_min{}, close_max{};
    };
    const std::vector<Drawn>& drawn() const { return drawn_; }
    void set_drawn(std::vector<Drawn> drawn) { drawn_ = std::move(drawn); }

private:
    Now now_;
    std::vector<Toast> items_;
    std::vector<Drawn> drawn_;
};

}  // namespace ovisto::desktop::toast
