// The digest of what a frame shows: the same screen drawn again gives the same one, and every
// change a user could see gives another, so the window renders exactly the frames that differ.
#include <gtest/gtest.h>

#include <string>

#include <imgui.h>

#include "app/ui/frame_digest.hpp"
#include "app/ui/headless.hpp"

namespace ovisto::desktop::ui {
namespace {

struct Scene {
    std::string label = "Saved 3 files";
    ImVec2 at{20, 30};
    ImVec4 colour{1, 1, 1, 1};
    std::uintptr_t texture = 7;
    float clip_width = 300;
    bool extra_line = false;
};

std::uint64_t digest_of(Headless& ui, const Scene& s, int fb_width = 1240, std::uint32_t clear = 0xff202020) {
    ui.frame([&] {
        ImGui::SetNextWindowPos(s.at);
        ImGui::SetNextWindowSize(ImVec2(s.clip_width, 200));
        ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextColored(s.colour, "%s", s.label.c_str());
        ImGui::Image(reinterpret_cast<ImTextureID>(s.texture), ImVec2(32, 32));
        if (s.extra_line) ImGui::Separator();
        ImGui::End();
    });
    return frame_digest(*ImGui::GetDrawData(), fb_width, 820, clear);
}

TEST(FrameDigest, SameScreenSameDigestAndEveryVisibleChangeAnother) {
    Headless ui;
    const Scene base;
    // The first frames place the window; from then on the same scene is the same picture.
    (void)digest_of(ui, base);
    (void)digest_of(ui, base);
    const std::uint64_t shown = digest_of(ui, base);
    EXPECT_EQ(digest_of(ui, base), shown);

    const struct {
        const char* change;
        Scene scene;
    } cases[] = {
        {"one letter", [] { Scene s; s.label = "Saved 4 files"; return s; }()},
        {"one point to the right", [] { Scene s; s.at.x += 1; return s; }()},
        {"colour", [] { Scene s; s.colour = ImVec4(1, 0, 0, 1); return s; }()},
        {"another picture", [] { Scene s; s.texture = 8; return s; }()},
        {"a narrower window", [] { Scene s; s.clip_width = 299; return s; }()},
        {"one more line", [] { Scene s; s.extra_line = true; return s; }()},
    };
    for (const auto& c : cases) {
        // Two frames each: the change has settled; then the scene as it was, which gives the
        // first digest back.
        (void)digest_of(ui, c.scene);
        EXPECT_NE(digest_of(ui, c.scene), shown) << c.change;
        (void)digest_of(ui, base);
        EXPECT_EQ(digest_of(ui, base), shown) << c.change;
    }
    EXPECT_NE(digest_of(ui, base, 1241), shown) << "framebuffer size";
    EXPECT_NE(digest_of(ui, base, 1240, 0xff202021), shown) << "clear colour";
}

}  // namespace
}  // namespace ovisto::desktop::ui
