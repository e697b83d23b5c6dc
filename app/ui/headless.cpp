/*
 * Runs Dear ImGui frames with no window or renderer, against textures that are merely counted. The
 * constructor sets up a context, its fonts and the host; each frame then turns the queued click,
 * key and drops into input, runs the body and calls Render.
 */
#include "app/ui/headless.hpp"

#include <cstdint>

#include "app/ui/text/text_system.hpp"

namespace ovisto::desktop::ui {

// Ids follow the creation count, which destroy leaves alone, so a destroyed texture's id isn't
// handed out again.
ImTextureID CountingTextures::create(int, int, const std::uint8_t*) {
    ++alive;
    ++created;
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(created));
}

void CountingTextures::destroy(ImTextureID) { --alive; }

Headless::Headless(ImVec2 display, const FontSources* fonts, std::string_view interface_text) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    // An identity map, so KeysDown is indexed by ImGuiKey values directly.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    if (fonts != nullptr) {
        install_fonts(*io.Fonts, *fonts, interface_text);
        io.FontDefault = font(Family::Proportional, 15.0f);
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect: it builds the atlas if needed, which NewFrame requires. The
    // pixels go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t{1}));
    host.textures = &textures;
    set_host(&host);
}

Headless::~Headless() {
    ImGui::SetCurrentContext(context_);
    // Done while the context still exists.
    text::TextSystem::release(context_);
    ImGui::DestroyContext(context_);
}

void Headless::click(ImVec2 at) {
    mouse_ = at;
    // Counts down over two frames: at 2 the button is down, at 1 it is up again, so a click needs
    // two frames to complete.
    click_phase_ = 2;
}

void Headless::frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(context_);
    set_host(&host);
    ImGuiIO& io = ImGui::GetIO();
    host.begin_frame_reset();
    host.dropped = std::move(drops_);
    // A moved-from container's content is unspecified; clearing it makes drops last one frame.
    drops_.clear();
    io.MousePos = mouse_;
    io.MouseDown[0] = click_phase_ == 2;
    if (click_phase_ > 0) --click_phase_;
    for (bool& down : io.KeysDown) down = false;
    if (key_) {
        io.KeysDown[*key_] = true;
        key_.reset();
    }
    ImGui::NewFrame();
    body();
    ImGui::Render();
}

void Headless::frames(int count, const std::function<void()>& body) {
    for (int i = 0; i < count; ++i) frame(body);
}

}  // namespace ovisto::desktop::ui
