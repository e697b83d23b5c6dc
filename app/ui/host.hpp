// app/ui: our layer over Dear ImGui and the window, with the text engine in text/; the bottom of the app: it includes only the core.
// What the window (or the headless harness) offers the UI code during one frame:
// repaint requests from any thread, dropped files, focus and close, consumed keys.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ovisto::desktop::ui {

class Textures;

// Thread-safe: jobs hold a shared copy and call it when they have news.
class Repaint {
public:
    using Clock = std::chrono::steady_clock;
    void request();
    void request_after(std::chrono::milliseconds delay);
    // Window side: wakes the event loop (glfwPostEmptyEvent); safe from any thread.
    void set_waker(std::function<void()> waker);
    // Window side: whether a frame is due now, and when the next timed one is.
    bool take_immediate();
    std::optional<Clock::time_point> deadline() const;
    void clear_deadline_if_passed(Clock::time_point now);
    void wake() const;

private:
    std::atomic<bool> immediate_{false};
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> deadline_;
    std::function<void()> waker_;
};

struct Host {
    std::shared_ptr<Repaint> repaint = std::make_shared<Repaint>();
    Textures* textures = nullptr;
    // This frame's input facts.
    std::vector<std::filesystem::path> dropped;
    bool window_focused = true;
    bool any_input = false;
    // The user asked to close the window this frame; the application decides.
    bool close_requested = false;
    // Set by the application: close the window at the end of this frame.
    bool quit = false;
    // Set from any thread through `request_close`: treated as the window's close button.
    std::atomic<bool> close_asked{false};
    void request_close() {
        close_asked = true;
        repaint->request();
    }
    // Set from any thread through `raise`: bring the window to the front.
    std::atomic<bool> raise_requested{false};
    // Keys a widget has taken this frame (ImGuiKey values).
    std::set<int> consumed_keys;
    // Where some controls without a readable label (icons) were last drawn: left, top, right,
    // bottom in screen points, by name; what a scripted run clicks. The last one drawn wins.
    std::map<std::string, std::array<float, 4>, std::less<>> places;

    void begin_frame_reset() {
        dropped.clear();
        consumed_keys.clear();
        close_requested = false;
        any_input = false;
    }
    void raise() {
        raise_requested = true;
        repaint->request();
    }
};

// The host of the current Dear ImGui context (set in io.UserData by the window or harness).
Host& host();
void set_host(Host* host);

// Input layer: a widget takes a key press so that widgets drawn later do not act on it.
// Keys are ImGuiKey_ values (Escape, Enter, arrows…).
bool key_pressed(int imgui_key, bool repeat = false);
bool consume_key(int imgui_key, bool repeat = false);

}  // namespace ovisto::desktop::ui
