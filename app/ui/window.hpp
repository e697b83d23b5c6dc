// The one native window: GLFW with an OpenGL 3 context, Dear ImGui's GLFW and
// OpenGL 3 backends, and an event-driven loop that sleeps until input, a repaint
// request from any thread, or a timed repaint is due.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/ui/host.hpp"
#include "core/base/error.hpp"

namespace ovisto::desktop::ui {

// A window's inner top-left corner and inner size, in screen coordinates.
struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowRect&) const = default;
};

struct WindowOptions {
    std::string title;
    std::string app_id = "ovisto-desktop";  // X11 class and Wayland app id
    int width = 1240;
    int height = 820;
    int min_width = 960;
    int min_height = 640;
    std::span<const unsigned char> icon_png;  // none, or a PNG that fails to decode: no icon
    bool drag_and_drop = true;
    std::optional<WindowRect> stored;  // where the window was when the program last quit
};

// A monitor's work area (the screen less the desktop's panels), in screen coordinates.
struct WorkArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the first window goes. The stored place, when it lies wholly inside the work area
// of one of `monitors` (those attached now) and is no smaller than the minimum there, is
// taken as it is (`restored`). Otherwise the asked size and minimum, each no larger than
// the primary monitor's work area `area`, centred in it; without a work area (none
// reported) the asked size as it is.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0, min_width = 0, min_height = 0;
    bool centred = false;
    bool restored = false;
    bool operator==(const Placement&) const = default;
};
Placement place_window(const WindowOptions& options, const WorkArea* area, std::span<const WorkArea> monitors = {});

class Window {
public:
    // Opens the window and the toolkit context; a failure is the window system's message.
    static Result<std::unique_ptr<Window>> open(const WindowOptions& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Host& host() { return host_; }
    // Where the window is now; none while it is minimised or maximised (a place to go back
    // to is the place of a normal window).
    std::optional<WindowRect> place() const;
    std::shared_ptr<Repaint> repaint() const { return host_.repaint; }

    // Runs frames until a frame sets `host().quit`. `setup` runs once, inside the
    // toolkit context, before the first frame (fonts, the application object);
    // its error ends the loop at once and is returned.
    Status run(const std::function<Status()>& setup, const std::function<void()>& frame);

    struct Impl;

private:
    Window() = default;
    std::unique_ptr<Impl> impl_;
    Host host_;
};

}  // namespace ovisto::desktop::ui
