// Keys that go down and up again between two frames. The toolkit (1.86) keeps only whether a key
// is down when a frame begins, so a tap shorter than a frame (a quick arrow press while a frame
// takes long) was never seen, and two quick taps read as one. Key events pass through here on
// their way to the toolkit's backend: a key that already went down or up since the last frame
// read the keys waits for the next frame, and so does every key event behind it, so each tap is
// seen once and in order.
// A chord keeps its modifiers: once a key went down since the last read, a modifier that goes
// down or up waits too, so Ctrl+S let go in the order it was pressed (Ctrl first, as xdotool
// does) is read as Ctrl+S and not as a lone S. And keys that follow a mouse button's release
// wait for the frame that sees the release, so a click and the shortcut pressed right after it
// are acted on in that order.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

namespace ovisto::desktop::ui {

struct KeyEvent {
    int key = 0;
    int scancode = 0;
    int action = 0;  // the window system's press, release or repeat
    int mods = 0;
};

class KeyTaps {
public:
    using Deliver = std::function<void(const KeyEvent&)>;

    // `press` and `release`: the window system's codes for a key going down and coming up;
    // `modifiers`: its codes of the Ctrl, Shift, Alt and Super keys.
    KeyTaps(int press, int release, Deliver deliver, std::vector<int> modifiers = {});

    // A key event from the window system: delivered now, or held for a later frame.
    void event(const KeyEvent& e);
    // A mouse button came up: key events after it wait for the frame that reads the release.
    void button_released();
    // A frame has read the keys: what waited is delivered, up to the next tap that must wait
    // again. Whether something is still held (another frame must follow to see it).
    bool frame_read();
    std::size_t held() const { return queue_.size(); }

private:
    bool must_wait(const KeyEvent& e) const;
    bool is_modifier(int key) const;
    void deliver(const KeyEvent& e);

    int press_;
    int release_;
    Deliver deliver_;
    std::vector<int> modifiers_;
    std::vector<int> changed_;  // keys delivered as pressed or released since a frame read the keys
    bool pressed_ = false;      // a key other than a modifier went down since then
    bool after_release_ = false;  // a mouse button came up since then
    std::deque<KeyEvent> queue_;
};

// Past this many waiting events (a flood while frames stall) events go straight through.
inline constexpr std::size_t kMaxHeldKeyEvents = 256;

}  // namespace ovisto::desktop::ui
