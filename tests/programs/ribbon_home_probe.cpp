// The ribbon's Home tab in a real window, in Uzbek and in Russian, at the normal width and
// below the compact threshold, and once with the font family popup open over the loaded list.
// Each scene keeps drawing until the run asks for the next one with a request file "next".
// The state file names the scene and the texts its run should read on the screen.
//
//     ribbon_home_probe RESOURCES WORK
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/editor/ribbon_bar.hpp"
#include "app/editor/ribbon_pickers.hpp"
#include "app/editor/ribbon_styles.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/window.hpp"
#include "tests/programs/state_file.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::desktop;
using namespace ovisto::desktop::editor;

struct Scene {
    std::string name;
    std::string language;
    float width;
    bool family_popup;
};

std::string fmt_crop(int w, int h, int top) {
    return std::to_string(w) + "x" + std::to_string(h) + "+0+" + std::to_string(top);
}

document::Document sample() {
    document::Document d;
    d.blocks.emplace_back(document::Paragraph::plain("Ovisto"));
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESOURCES WORK\n", argv[0]);
        return 2;
    }
    const std::filesystem::path resources = argv[1], work = argv[2];
    std::filesystem::create_directories(work);

    std::vector<Scene> scenes;
    for (const char* language : {"uz", "ru"}) {
        scenes.push_back({std::string("home-") + language, language, 1240.0f, false});
        scenes.push_back({std::string("home-compact-") + language, language, 1100.0f, false});
    }
    scenes.push_back({"home-fonts-uz", "uz", 1240.0f, true});

    ui::WindowOptions options;
    options.title = "ribbon";
    auto window = ui::Window::open(options);
    if (!window) {
        std::fprintf(stderr, "ribbon_home_probe: %s\n", window.error().display().c_str());
        return 1;
    }
    I18n i18n("uz");
    test::StateFile state(work / "state.json");
    rich::RichEditor editor(sample(), 7);
    editor.caret_story = story::StoryId::body(0);
    editor.history.undo.push_back(editor.snapshot_state());
    ribbon::Ribbon ribbon;
    const ribbon::SpellView spell;
    std::size_t index = 0;
    long frame = 0, in_scene = 0;
    ui::Window& w = **window;
    const Status result = w.run(
        [&]() -> Status {
            theme::install_fonts(ImGui::GetIO(), ui::FontSources::discover(resources), i18n);
            theme::apply(false);
            return {};
        },
        [&] {
            const Scene& scene = scenes[index];
            i18n.locale = i18n::locale_from_code(scene.language);
            const ribbon::Families families = ribbon::font_families();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(scene.width, 300));
            ImGui::Begin("ribbon", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::PushID(static_cast<int>(index));
            ribbon.tabs(i18n, false);
            ImGui::Separator();
            if (scene.family_popup && families.ready() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
                ImGui::PushID("ribbon-body");
                ImGui::PushID("font-family");
                ImGui::OpenPopup("family-popup");
                ImGui::PopID();
                ImGui::PopID();
            }
            const float body_top = ImGui::GetCursorScreenPos().y;
            (void)ribbon.body(i18n, editor, spell);
            ImGui::PopID();
            ImGui::End();

            ++in_scene;
            const bool settled = in_scene >= 6 && (!scene.family_popup || families.ready());
            nlohmann::json j;
            j["scene"] = scene.name;
            j["index"] = index;
            j["lang"] = scene.language;
            j["compact"] = ribbon::is_compact(scene.width);
            std::vector<std::string> texts;
            if (scene.family_popup) {
                // The first rows of the list: only the open popup shows them.
                if (families.ready())
                    for (std::size_t i = 0; i < std::min<std::size_t>(2, families.names->size()); ++i)
                        texts.push_back((*families.names)[i]);
            } else if (ribbon::is_compact(scene.width)) {
                // The family button's label (its first word: the rest may be cut off); the
                // captions are gone.
                const std::string label(i18n.t("editor.font_default"));
                texts.push_back(label.substr(0, label.find(' ')));
                j["absent"] = std::string(i18n.t("editor.group_paragraph"));
            } else {
                for (const char* key :
                     {"editor.group_clipboard", "editor.group_font", "editor.group_paragraph", "editor.group_styles"})
                    texts.emplace_back(i18n.t(key));
            }
            j["texts"] = texts;
            // Where the texts are: the caption strip under the 62 px of controls, the controls
            // themselves when compact, else the whole screen (the popup).
            const int top = static_cast<int>(body_top);
            const int w = static_cast<int>(scene.width);
            j["crop"] = scene.family_popup                      ? std::string()
                        : ribbon::is_compact(scene.width) ? fmt_crop(w, 84, top)
                                                          : fmt_crop(w, 18, top + 61);
            j["families"] = families.ready() ? families.names->size() : 0;
            j["settled"] = settled;
            j["frame"] = ++frame;
            state.write(j);
            std::error_code ec;
            if (settled && std::filesystem::remove(work / "next", ec)) {
                if (index + 1 < scenes.size())
                    ++index, in_scene = 0;
                else
                    ui::host().quit = true;
            }
            ui::host().repaint->request_after(std::chrono::milliseconds(50));
        });
    window->reset();
    return result ? 0 : 1;
}
