#include "app/ui/key_taps.hpp"

#include <algorithm>
#include <utility>

namespace ovisto::desktop::ui {

KeyTaps::KeyTaps(int press, int release, Deliver deliver, std::vector<int> modifiers)
    : press_(press), release_(release), deliver_(std::move(deliver)), modifiers_(std::move(modifiers)) {}

bool KeyTaps::is_modifier(int key) const { return std::ranges::find(modifiers_, key) != modifiers_.end(); }

bool KeyTaps::must_wait(const KeyEvent& e) const {
    if (after_release_) return true;
    if (e.action != press_ && e.action != release_) return false;
    if (std::ranges::find(changed_, e.key) != changed_.end()) return true;
    // The frame that reads a key's press reads it with the modifiers held when it went down.
    return pressed_ && is_modifier(e.key);
}

void KeyTaps::deliver(const KeyEvent& e) {
    if (e.action == press_ || e.action == release_) changed_.push_back(e.key);
    if (e.action == press_ && !is_modifier(e.key)) pressed_ = true;
    deliver_(e);
}

void KeyTaps::button_released() { after_release_ = true; }

void KeyTaps::event(const KeyEvent& e) {
    // Behind a held event everything waits, so the order of keys stays the user's.
    if ((!queue_.empty() || must_wait(e)) && queue_.size() < kMaxHeldKeyEvents) {
        queue_.push_back(e);
        return;
    }
    deliver(e);
}

bool KeyTaps::frame_read() {
    changed_.clear();
    pressed_ = false;
    after_release_ = false;
    while (!queue_.empty() && !must_wait(queue_.front())) {
        const KeyEvent e = queue_.front();
        queue_.pop_front();
        deliver(e);
    }
    return !queue_.empty();
}

}  // namespace ovisto::desktop::ui
