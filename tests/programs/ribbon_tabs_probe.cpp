// The rich editor's Insert, Layout, Review, View and Table tabs in a real window, in Uzbek
// and in Russian, at the normal width and at a compact one: each scene draws the tab strip
// and the ribbon body over a small document and keeps them; the run shoots it and steps on
// with a request file "next". The state file names the scene and the group captions shown.
//
//     ribbon_tabs_probe RESOURCES WORK
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/editor/ribbon_bar.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/window.hpp"
#include "core/document/model.hpp"
#include "tests/programs/state_file.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::desktop;
using namespace ovisto::desktop::editor;
using ribbon::RibbonTab;

struct Scene {
    std::string name;
    std::string language;
    RibbonTab tab;
    float width;  // of the ribbon's window: 1240 normal, 1100 compact
};

document::Document sample() {
    document::Document d;
    d.comments.push_back({"1", "Ovisto", std::nullopt, "Izoh"});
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

    const std::pair<RibbonTab, const char*> tabs[] = {{RibbonTab::Insert, "insert"},
                                                      {RibbonTab::Layout, "layout"},
                                                      {RibbonTab::Review, "review"},
                                                      {RibbonTab::View, "view"},
                                                      {RibbonTab::Table, "table"}};
    std::vector<Scene> scenes;
    for (const char* language : {"uz", "ru"})
        for (const auto& [width, form] : {std::pair{1240.0f, "normal"}, std::pair{1100.0f, "compact"}})
            for (const auto& [tab, tab_name] : tabs)
                scenes.push_back({std::string(tab_name) + "-" + form + "-" + language, language, tab, width});

    ui::WindowOptions options;
    options.title = "ribbon";
    auto window = ui::Window::open(options);
    if (!window) {
        std::fprintf(stderr, "ribbon_tabs_probe: %s\n", window.error().display().c_str());
        return 1;
    }
    I18n i18n("uz");
    test::StateFile state(work / "state.json");
    rich::RichEditor editor(sample(), 11);
    editor.caret_story = story::StoryId::table_cell(0, 0, 0);  // the Table tab is offered
    ribbon::SpellView spell;
    spell.languages = {{"uz", "Oʻzbekcha", true, true}, {"ru", "Русский", false, true}};
    spell.language = "uz";
    spell.status = {desktop::spell::SpellStatus::Code::Downloading, 0.5f};
    spell.enabled = true;
    ribbon::Ribbon bar;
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
            bar.tab = scene.tab;
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(scene.width, 240));
            ImGui::Begin("ribbon", nullptr, ImGuiWindowFlags_NoDecoration);
            bar.tabs(i18n, true);
            ImGui::Separator();
            bar.body(i18n, editor, spell);
            ImGui::End();

            ++in_scene;
            const bool settled = in_scene >= 4;  // the groups' widths are known from the second frame
            nlohmann::json j;
            j["scene"] = scene.name;
            j["index"] = index;
            j["compact"] = ribbon::is_compact(scene.width);
            std::vector<std::string> captions;
            for (const ribbon::GroupSpec& g : ribbon::tab_groups(scene.tab))
                captions.emplace_back(i18n.t(g.key));
            j["captions"] = captions;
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
