// A Dear ImGui context without a window: runs frames of a screen or widget in a
// unit test, with scripted pointer and key input.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/textures.hpp"

namespace ovisto::desktop::ui {

// Hands out increasing ids and remembers which are alive.
class CountingTextures : public TextureBackend {
public:
    ImTextureID create(int, int, const std::uint8_t*) override;
    void destroy(ImTextureID id) override;
    int max_size() const override { return limit; }
    void update(ImTextureID, int, int, int, int, const std::uint8_t*, int) override { ++updates; }
    int limit = 4096;
    int updates = 0;
    int alive = 0;
    int created = 0;
};

class Headless {
public:
    // With `fonts`, the real atlas is built from them (and `interface_text`); without, Dear ImGui's default
    // font.
    explicit Headless(ImVec2 display = {1240, 820}, const FontSources* fonts = nullptr,
                      std::string_view interface_text = {});
    ~Headless();
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // One whole frame: input of this frame, `body`, render.
    void frame(const std::function<void()>& body);
    // `count` frames of the same body (layouts measured in one frame settle in the next).
    void frames(int count, const std::function<void()>& body);

    // Input for the next frame.
    void move_mouse(ImVec2 at) { mouse_ = at; }
    // Pressed in the next frame, released in the one after.
    void click(ImVec2 at);
    void press_key(ImGuiKey key) { key_ = key; }
    void drop_files(std::vector<std::filesystem::path> paths) { drops_ = std::move(paths); }

    ImGuiContext* context() const { return context_; }
    Host host;
    CountingTextures backend;
    Textures textures{backend};

private:
    ImGuiContext* context_ = nullptr;
    ImVec2 mouse_{-1, -1};
    int click_phase_ = 0;
    std::optional<ImGuiKey> key_;
    std::vector<std::filesystem::path> drops_;
};

}  // namespace ovisto::desktop::ui
