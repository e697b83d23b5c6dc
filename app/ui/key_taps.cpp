#include "app/ui/key_taps.hpp"

#include <algorithm>
#include <utility>

namespace ovisto::desktop::ui {

KeyTaps::KeyTaps(int press, int release, Deliver deliver)
    : press_(press), release_(release), deliver_(std::move(deliver)) {}

bool KeyTaps::must_wait(const KeyEvent& e) const {
    return (e.action == press_ || e.action == release_) && std::ranges::find(changed_, e.key) != changed_.end();
}

void KeyTaps::deliver(const KeyEvent& e) {
    if (e.action == press_ || e.action == release_) changed_.push_back(e.key);
    deliver_(e);
}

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
    while (!queue_.empty() && !must_wait(queue_.front())) {
        const KeyEvent e = queue_.front();
        queue_.pop_front();
        deliver(e);
    }
    return !queue_.empty();
}

}  // namespace ovisto::desktop::ui
