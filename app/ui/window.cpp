#include "app/ui/window.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb/stb_image.h>

#include "app/ui/fonts.hpp"
#include "app/ui/frame_digest.hpp"
#include "app/ui/frame_trace.hpp"
#include "app/ui/key_taps.hpp"
#include "app/ui/start_marks.hpp"
#include "app/ui/text/text_system.hpp"
#include "app/ui/textures.hpp"
#include "platform/termination.hpp"

namespace ovisto::desktop::ui {

namespace {

// A texture of one 8-bit channel that the sampler reads as white with that alpha, sampled as the
// renderer samples its own font texture: the font atlas and every coverage mask are made here,
// so that a software renderer draws them all with one shader variant. The binding and the
// unpacking state are left as they were; 0 when no texture could be made.
GLuint coverage_texture(int width, int height, const std::uint8_t* alpha) {
    GLint bound = 0, alignment = 4, row_length = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    return id;
}

class GlTextures : public TextureBackend {
public:
    // A texture was made, changed or deleted since the last frame shown: the next one is
    // rendered whatever its digest.
    bool changed = false;

    ImTextureID create(int width, int height, const std::uint8_t* rgba) override {
        changed = true;
        GLuint id = 0;
        glGenTextures(1, &id);
        if (id == 0) return ImTextureID{};
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
    }
    void destroy(ImTextureID id) override {
        changed = true;
        const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
        glDeleteTextures(1, &name);
    }
    void update(ImTextureID id, int x, int y, int width, int height, const std::uint8_t* rgba, int stride) override {
        changed = true;
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id)));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    // Made as the font atlas is (coverage_texture): under a software renderer a texture of
    // another format, swizzle or sampling needs a shader variant of its own, some 120 ms of
    // compiling at a start whose shader cache is empty.
    ImTextureID create_coverage(int width, int height, const std::uint8_t* alpha) override {
        if (!coverage) return ImTextureID{};
        changed = true;
        const GLuint id = coverage_texture(width, height, alpha);
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
    }
    // An OpenGL of 3.3 or later, whose swizzle these need (the font atlas goes up the same way).
    bool coverage = false;
    int max_size() const override {
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        return size > 0 ? size : 2048;
    }
};

// --- the frame trace
//
// OVISTO_FRAME_TRACE=FILE (read once, when the window opens) writes one line per drawn frame:
//   MS FRAME WHY WAITED_MS [by=CALLER,...] [deadline=CALLER] [events=NAME,...] cpu=CODE+DRIVER
// MS: milliseconds since the window opened; WHY: what ended the wait, the first of
// "input" (the pointer, a key, a drop or the close button), "request" (a repaint request,
// `by` its callers), "deadline" (a timed repaint came due, `deadline` who asked for it),
// "settle" (a frame after input or news, drawn without waiting), "timeout" (the loop's
// 5 s wait ran out), "event" (a window-system event that changed no input: `events` says
// which; none listed is a wake without a request). Callers are "module+0xOFFSET", for
// `addr2line -f -C -i -e module OFFSET`; `cpu` is the loop thread's processor time in ms for
// the frame's code and for the driver's rendering, followed by "unchanged" when the frame
// showed what was on the screen already and was not rendered. Off, it costs one branch per
// frame.

// Window-system events seen since the last frame, as bits; set by GLFW's callbacks (on the
// loop's thread, inside glfwPollEvents / glfwWaitEvents*).
enum TraceEvent : unsigned {
    kRefresh = 1u << 0,
    kFocus = 1u << 1,
    kEnter = 1u << 2,
    kCursor = 1u << 3,
    kButton = 1u << 4,
    kScroll = 1u << 5,
    kKey = 1u << 6,
    kChar = 1u << 7,
    kMove = 1u << 8,
    kSize = 1u << 9,
    kIconify = 1u << 10,
    kScale = 1u << 11,
};
constexpr std::pair<unsigned, std::string_view> kTraceEventNames[] = {
    {kRefresh, "refresh"}, {kFocus, "focus"}, {kEnter, "enter"},   {kCursor, "cursor"},
    {kButton, "button"},   {kScroll, "scroll"}, {kKey, "key"},       {kChar, "char"},
    {kMove, "move"},       {kSize, "size"},     {kIconify, "iconify"}, {kScale, "scale"},
};

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string glfw_error_text() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description != nullptr ? description : "unknown window system error";
}

// The font atlas as one 8-bit channel that the sampler reads as white with that alpha: what the
// renderer's own upload gives in RGBA (255, 255, 255, a), from a quarter of the bytes and with
// no conversion (some 16 MB written and uploaded at start for our atlas). Needs the swizzle of
// OpenGL 3.3; false, with nothing done, on an older context, where the renderer makes its own.
// The renderer still makes its shaders and, from a one-pixel stand-in atlas, a texture of its
// own that it deletes at its shutdown.
bool upload_font_atlas(unsigned& texture) {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    while (glGetError() != GL_NO_ERROR) {
    }
    if (major < 3 || (major == 3 && minor < 3)) return false;
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    ImFontAtlas stand_in;
    stand_in.TexWidth = stand_in.TexHeight = 1;
    stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
    *stand_in.TexPixelsRGBA32 = 0xFFFFFFFFu;
    io.Fonts = &stand_in;
    const bool made = ImGui_ImplOpenGL3_CreateDeviceObjects();
    io.Fonts = atlas;
    if (!made) return false;

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
    const GLuint id = coverage_texture(width, height, pixels);
    atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)));
    texture = id;
    return true;
}

// Uploads again the rows of the atlas' texture that glyphs drawn for this frame (or all of
// them, drawn by a job) changed.
void update_font_atlas(unsigned texture, const ImDrawData& draw) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const AtlasRows rows = atlas_rows_to_upload(atlas, draw);
    if (rows.empty() || atlas.TexPixelsAlpha8 == nullptr) return;
    GLint bound = 0, alignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, rows.first, atlas.TexWidth, rows.last - rows.first, GL_RED, GL_UNSIGNED_BYTE,
                    atlas.TexPixelsAlpha8 + std::size_t(rows.first) * std::size_t(atlas.TexWidth));
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
}

}  // namespace

struct Window::Impl {
    GLFWwindow* window = nullptr;
    ImGuiContext* context = nullptr;
    GlTextures backend;
    std::unique_ptr<Textures> textures;
    std::mutex drop_mutex;
    std::vector<std::filesystem::path> drops;
    // The frame trace: open only when asked for at start.
    std::FILE* trace = nullptr;
    unsigned trace_events = 0;
    // The digest of the frame on the screen; a frame with the same one is not rendered again,
    // unless the window system lost the pixels (an expose) or a texture changed.
    std::optional<std::uint64_t> shown;
    bool must_present = true;
    Repaint::Clock::time_point opened = Repaint::Clock::now();
    // The font atlas' texture when this window made it (see upload_font_atlas); 0 when the
    // renderer made its own.
    unsigned font_texture = 0;
    // Key events on their way to the toolkit's backend (whose callback is `backend_key`).
    GLFWkeyfun backend_key = nullptr;
    GLFWmousebuttonfun backend_button = nullptr;
    std::unique_ptr<KeyTaps> taps;
};

namespace {
Window::Impl* impl_of(GLFWwindow* w) { return static_cast<Window::Impl*>(glfwGetWindowUserPointer(w)); }
}  // namespace

Placement place_window(const WindowOptions& options, const WorkArea* area, std::span<const WorkArea> monitors) {
    if (const auto& at = options.stored; at && at->width > 0 && at->height > 0) {
        for (const WorkArea& m : monitors) {
            if (m.width <= 0 || m.height <= 0) continue;
            const bool inside = at->x >= m.x && at->y >= m.y && at->width <= m.width && at->height <= m.height &&
                                at->x - m.x <= m.width - at->width && at->y - m.y <= m.height - at->height;
            const int min_width = std::min(options.min_width, m.width);
            const int min_height = std::min(options.min_height, m.height);
            if (inside && at->width >= min_width && at->height >= min_height)
                return Placement{at->x, at->y, at->width, at->height, min_width, min_height, false, true};
        }
    }
    Placement out{0, 0, options.width, options.height, options.min_width, options.min_height, false, false};
    if (area == nullptr || area->width <= 0 || area->height <= 0) return out;
    out.width = std::min(out.width, area->width);
    out.height = std::min(out.height, area->height);
    out.min_width = std::min(out.min_width, out.width);
    out.min_height = std::min(out.min_height, out.height);
    out.x = area->x + (area->width - out.width) / 2;
    out.y = area->y + (area->height - out.height) / 2;
    out.centred = true;
    return out;
}

Result<std::unique_ptr<Window>> Window::open(const WindowOptions& asked) {
    if (glfwInit() != GLFW_TRUE)
        return Unexpected(CoreError::config("cannot open a window: " + glfw_error_text()));
    mark_start("window system");
    // A window larger than the screen hides its bottom (the status bar, the rail's last
    // entries): the size and the minimum are cut to the primary monitor's work area.
    std::optional<WorkArea> area;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        WorkArea a;
        glfwGetMonitorWorkarea(monitor, &a.x, &a.y, &a.width, &a.height);
        if (a.width > 0 && a.height > 0) area = a;
    }
    // A stored place goes back only onto a monitor that is still there.
    std::vector<WorkArea> monitors;
    int monitor_count = 0;
    if (GLFWmonitor** all = glfwGetMonitors(&monitor_count)) {
        for (int i = 0; i < monitor_count; ++i) {
            WorkArea a;
            glfwGetMonitorWorkarea(all[i], &a.x, &a.y, &a.width, &a.height);
            if (a.width > 0 && a.height > 0) monitors.push_back(a);
        }
    }
    const Placement placed = place_window(asked, area ? &*area : nullptr, monitors);
    WindowOptions options = asked;
    options.width = placed.width;
    options.height = placed.height;
    options.min_width = placed.min_width;
    options.min_height = placed.min_height;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
    // Mapped only once it has its place, so it never shows at one spot and then jumps (and
    // nothing that finds it early, a script or the window manager, sees it move afterwards).
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window =
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        // Some drivers offer no core profile; try whatever context they have.
        glfwDefaultWindowHints();
        glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    }
    if (window == nullptr) {
        std::string text = glfw_error_text();
        glfwTerminate();
        return Unexpected(CoreError::config("cannot open a window: " + text));
    }
    glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (placed.centred) {
        // The work area holds the frame too: once the window manager has framed the window,
        // the inner size gives up what the frame takes.
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
        WorkArea inner = *area;
        inner.width -= std::max(0, left + right);
        inner.height -= std::max(0, top + bottom);
        const Placement framed = place_window(asked, &inner);
        if (framed.width != placed.width || framed.height != placed.height) {
            glfwSetWindowSizeLimits(window, framed.min_width, framed.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
            glfwSetWindowSize(window, framed.width, framed.height);
        }
        glfwSetWindowPos(window, framed.x + std::max(0, left), framed.y + std::max(0, top));
    } else if (placed.restored) {
        glfwSetWindowPos(window, placed.x, placed.y);
    }
    glfwShowWindow(window);
    if (!options.icon_png.empty()) {
        int w = 0, h = 0, channels = 0;
        unsigned char* pixels = stbi_load_from_memory(options.icon_png.data(), int(options.icon_png.size()),
                                                      &w, &h, &channels, 4);
        if (pixels != nullptr) {
            GLFWimage image{w, h, pixels};
            glfwSetWindowIcon(window, 1, &image);
            stbi_image_free(pixels);
        }
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    mark_start("window and GL context");

    std::unique_ptr<Window> self(new Window());
    self->impl_ = std::make_unique<Impl>();
    Impl& impl = *self->impl_;
    impl.window = window;
    {
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        while (glGetError() != GL_NO_ERROR) {
        }
        impl.backend.coverage = major > 3 || (major == 3 && minor >= 3);
    }
    glfwSetWindowUserPointer(window, &impl);
    if (options.drag_and_drop) {
        glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
            Impl* i = impl_of(w);
            std::lock_guard lock(i->drop_mutex);
            for (int n = 0; n < count; ++n) {
                if (paths[n] != nullptr && paths[n][0] != '\0') i->drops.emplace_back(paths[n]);
            }
        });
    }

    // The window's pixels were lost (uncovered, restored): the next frame is shown whatever it holds.
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        Impl* i = impl_of(w);
        i->must_present = true;
        i->trace_events |= kRefresh;
    });
    if (const char* trace = std::getenv("OVISTO_FRAME_TRACE"); trace != nullptr && trace[0] != '\0') {
        impl.trace = std::fopen(trace, "w");
        if (impl.trace != nullptr) {
            frame_trace::enable();
            // Set before the toolkit's backend installs its own: it calls these in turn.
            glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { impl_of(w)->trace_events |= kFocus; });
            glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { impl_of(w)->trace_events |= kEnter; });
            glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { impl_of(w)->trace_events |= kCursor; });
            glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { impl_of(w)->trace_events |= kButton; });
            glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { impl_of(w)->trace_events |= kScroll; });
            glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { impl_of(w)->trace_events |= kKey; });
            glfwSetCharCallback(window, [](GLFWwindow* w, unsigned) { impl_of(w)->trace_events |= kChar; });
            glfwSetWindowPosCallback(window, [](GLFWwindow* w, int, int) { impl_of(w)->trace_events |= kMove; });
            glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { impl_of(w)->trace_events |= kSize; });
            glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { impl_of(w)->trace_events |= kIconify; });
            glfwSetWindowContentScaleCallback(window,
                                              [](GLFWwindow* w, float, float) { impl_of(w)->trace_events |= kScale; });
        }
    }

    IMGUI_CHECKVERSION();
    impl.context = ImGui::CreateContext();
    ImGui::SetCurrentContext(impl.context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // window layout is not kept between runs
    // A blinking caret would cost frames forever while a field has the focus; it stays solid.
    io.ConfigInputTextCursorBlink = false;
    io.LogFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    // In front of the backend's key callback: a tap shorter than a frame is held for the next one.
    impl.taps = std::make_unique<KeyTaps>(
        GLFW_PRESS, GLFW_RELEASE,
        [&impl](const KeyEvent& e) {
            if (impl.backend_key != nullptr) impl.backend_key(impl.window, e.key, e.scancode, e.action, e.mods);
        },
        std::vector<int>{GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT,
                         GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT, GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER});
    impl.backend_key = glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        impl_of(w)->taps->event(KeyEvent{key, scancode, action, mods});
    });
    // A click and the keys right after it: the keys wait for the frame that reads the release.
    impl.backend_button = glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
        Impl& self = *impl_of(w);
        if (self.backend_button != nullptr) self.backend_button(w, button, action, mods);
        if (action == GLFW_RELEASE) self.taps->button_released();
    });
    ImGui_ImplOpenGL3_Init("#version 130");
    mark_start("toolkit and GL set-up");
    impl.textures = std::make_unique<Textures>(impl.backend);
    self->host_.textures = impl.textures.get();
    set_host(&self->host_);
    // A request made on the loop's own thread (during a frame) needs no wake: the loop looks
    // at the pending request and the deadline before it waits. Posting one anyway ended the
    // next wait at once and drew every timed frame twice.
    self->host_.repaint->set_waker([loop = std::this_thread::get_id()] {
        if (std::this_thread::get_id() != loop) glfwPostEmptyEvent();
    });
    return self;
}

std::optional<WindowRect> Window::place() const {
    if (!impl_ || !impl_->window) return std::nullopt;
    if (glfwGetWindowAttrib(impl_->window, GLFW_ICONIFIED) || glfwGetWindowAttrib(impl_->window, GLFW_MAXIMIZED))
        return std::nullopt;
    WindowRect r;
    glfwGetWindowPos(impl_->window, &r.x, &r.y);
    glfwGetWindowSize(impl_->window, &r.width, &r.height);
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return r;
}

Window::~Window() {
    if (!impl_) return;
    host_.repaint->set_waker({});
    ImGui::SetCurrentContext(impl_->context);
    // The text engine's atlas pages are textures of this window: they go first.
    text::TextSystem::release(impl_->context);
    impl_->textures.reset();
    if (impl_->font_texture != 0) {
        const GLuint name = impl_->font_texture;
        glDeleteTextures(1, &name);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(impl_->context);
    glfwDestroyWindow(impl_->window);
    glfwTerminate();
    if (impl_->trace != nullptr) std::fclose(impl_->trace);
}

Status Window::run(const std::function<Status()>& setup, const std::function<void()>& frame) {
    Impl& impl = *impl_;
    ImGui::SetCurrentContext(impl.context);
    if (Status ready = setup(); !ready) return ready;
    // The fonts are installed: their texture, before the renderer's first frame makes one. The
    // renderer's own texture is made once, so it gets every glyph at once.
    if (impl.font_texture == 0 && !upload_font_atlas(impl.font_texture)) draw_all_glyphs(*ImGui::GetIO().Fonts);
    // Frames drawn after the one an event asked for, without waiting for the next event.
    int settle = 3;
    long frames = 0;
    while (!host_.quit) {
        const bool settling = settle > 0;
        bool timed_out = false;
        const auto waited_from = Repaint::Clock::now();
        // A request made during the last frame (or since) draws the next one without a wait.
        const bool pending = host_.repaint->take_immediate();
        if (settling || pending) {
            glfwPollEvents();
        } else {
            const auto deadline = host_.repaint->deadline();
            const auto now = Repaint::Clock::now();
            if (deadline) {
                const double wait = std::chrono::duration<double>(*deadline - now).count();
                if (wait > 0)
                    glfwWaitEventsTimeout(wait);
                else
                    glfwPollEvents();
            } else {
                glfwWaitEventsTimeout(5.0);
                timed_out = Repaint::Clock::now() - waited_from >= std::chrono::milliseconds(4990);
            }
        }
        const auto now = Repaint::Clock::now();
        const auto due = host_.repaint->deadline();
        const bool deadline_passed = due && *due <= now;
        host_.repaint->clear_deadline_if_passed(now);
        const bool requested = host_.repaint->take_immediate() || pending;
        host_.begin_frame_reset();
        {
            std::lock_guard lock(impl.drop_mutex);
            host_.dropped = std::move(impl.drops);
            impl.drops.clear();
        }
        if (glfwWindowShouldClose(impl.window)) {
            glfwSetWindowShouldClose(impl.window, GLFW_FALSE);
            host_.close_requested = true;
        }
        if (host_.close_asked.exchange(false)) host_.close_requested = true;
        if (host_.raise_requested.exchange(false)) glfwFocusWindow(impl.window);
        host_.window_focused = glfwGetWindowAttrib(impl.window, GLFW_FOCUSED) == GLFW_TRUE;

        ImGui_ImplOpenGL3_NewFrame();
        // The first frame uploads the font atlas.
        if (frames == 0) mark_start("font texture");
        ImGui_ImplGlfw_NewFrame();
        const ImGuiIO& io = ImGui::GetIO();
        bool input = io.MouseDelta.x != 0 || io.MouseDelta.y != 0 || io.MouseWheel != 0 ||
                     io.MouseWheelH != 0 || !io.InputQueueCharacters.empty() || !host_.dropped.empty() ||
                     host_.close_requested;
        for (bool down : io.MouseDown) input = input || down;
        for (bool down : io.KeysDown) input = input || down;
        host_.any_input = input;
        ++frames;
        platform::note_alive();
        std::string line;
        if (impl.trace != nullptr) {
            const char* why = input             ? "input"
                              : requested       ? "request"
                              : deadline_passed ? "deadline"
                              : settling        ? "settle"
                              : timed_out       ? "timeout"
                                                : "event";
            const frame_trace::Askers askers = frame_trace::take(deadline_passed);
            line = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - impl.opened).count());
            line += ' ';
            line += std::to_string(frames);
            line += ' ';
            line += why;
            line += ' ';
            line += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - waited_from).count());
            if (!askers.immediate.empty()) {
                line += " by=";
                for (std::size_t i = 0; i < askers.immediate.size(); ++i) {
                    if (i > 0) line += ',';
                    line += frame_trace::where(askers.immediate[i]);
                }
            }
            if (askers.deadline != nullptr) line += " deadline=" + frame_trace::where(askers.deadline);
            if (impl.trace_events != 0) {
                line += " events=";
                bool first = true;
                for (const auto& [bit, event] : kTraceEventNames) {
                    if ((impl.trace_events & bit) == 0) continue;
                    if (!first) line += ',';
                    line += event;
                    first = false;
                }
            }
            impl.trace_events = 0;
        }
        // Input settles over three frames (hover states, layouts measured in one frame and
        // placed in the next); news from a job or a widget's request over one more, for what it
        // changed to be measured and placed; a timed frame (a clock, a countdown, a due poll)
        // over none, so a once-a-second clock draws once a second.
        if (input)
            settle = 3;
        else if (requested)
            settle = std::max(settle - 1, 1);
        else if (settle > 0)
            --settle;

        const double cpu_start = impl.trace != nullptr ? thread_cpu_ms() : 0.0;
        ImGui::NewFrame();
        frame();
        ImGui::Render();
        // A key released before this frame could see it pressed comes up for the next one.
        if (impl.taps->frame_read()) settle = std::max(settle, 1);
        // Glyphs this frame shows for the first time since a start without the atlas' cache.
        if (impl.font_texture != 0) update_font_atlas(impl.font_texture, *ImGui::GetDrawData());
        if (frames <= 2) mark_start(frames == 1 ? "first frame laid out" : "second frame laid out");
        const double cpu_drawn = impl.trace != nullptr ? thread_cpu_ms() : 0.0;
        int width = 0, height = 0;
        glfwGetFramebufferSize(impl.window, &width, &height);
        const ImVec4 clear = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
        // A frame that shows what the screen shows already (a clock that did not turn, a poll
        // that changed nothing, the loop's 5 s wake) is not rendered: under a software
        // renderer that is most of a frame's cost.
        const std::uint64_t digest = frame_digest(*ImGui::GetDrawData(), width, height,
                                                  ImGui::ColorConvertFloat4ToU32(ImVec4(clear.x, clear.y, clear.z, 1.0f)));
        const bool present = impl.must_present || impl.backend.changed || impl.shown != digest;
        if (present) {
            glViewport(0, 0, width, height);
            glClearColor(clear.x, clear.y, clear.z, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(impl.window);
            impl.shown = digest;
            impl.must_present = false;
            impl.backend.changed = false;
            if (frames <= 2) mark_start(frames == 1 ? "first frame drawn" : "second frame drawn");
        }
        if (impl.trace != nullptr) {
            // This thread's processor time: the frame's own code, then the driver's share.
            char times[64];
            std::snprintf(times, sizeof times, " cpu=%.1f+%.1f%s\n", cpu_drawn - cpu_start, thread_cpu_ms() - cpu_drawn,
                          present ? "" : " unchanged");
            line += times;
            std::fputs(line.c_str(), impl.trace);
            std::fflush(impl.trace);
        }
    }
    return {};
}

}  // namespace ovisto::desktop::ui
