/*
 * Stamps, ages and removes notices using the injected clock.
 */
#include "app/context/toasts.hpp"

namespace ovisto::desktop::toast {

bool expired(std::chrono::steady_clock::duration age) {
    // The cast cuts off fractions: 5.9 seconds counts as 5 and stays, 6.0 goes.
    return std::chrono::duration_cast<std::chrono::seconds>(age).count() > 5;
}

void Toasts::push(ToastKind kind, std::string text) { items_.push_back({std::move(text), now_(), kind}); }

void Toasts::expire() {
    // One reading ages the whole list alike.
    const Clock::time_point now = now_();
    std::erase_if(items_, [now](const Toast& t) { return expired(now - t.shown_at); });
}

void Toasts::close(std::size_t i) {
    if (i < items_.size()) items_.erase(items_.begin() + std::ptrdiff_t(i));
}

}  // namespace ovisto::desktop::toast
