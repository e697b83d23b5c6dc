// The rich editor's four dialogs in a real window, in Uzbek and in Russian: each scene opens
// one dialog over a plain backdrop and keeps it open; the run shoots it and steps on with a
// request file "next". The state file names the scene and its dialog's title.
//
//     dialogs_probe RESOURCES WORK
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/editor/dialogs.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/window.hpp"
#include "tests/programs/state_file.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::desktop;
using namespace ovisto::desktop::editor::dialogs;

struct Scene {
    std::string name;
    std::string language;
    std::string title_key;
    Dialog dialog;
};

Dialog make(int which) {
    switch (which) {
        case 0: {
            editor::rich::CaretInfo caret;
            caret.selected = "Ovisto";
            LinkDialog d = LinkDialog::from(caret);
            d.url = "ovisto.uz";
            return Dialog{d};
        }
        case 1: {
            document::PageSetup page;
            return Dialog{PageSetupDialog::from(page, false)};
        }
        case 2: {
            editor::rich::ParagraphFormat f;
            f.indent_first = -18;
            return Dialog{ParagraphDialog::from(f)};
        }
        default:
            return Dialog{WordCount::of("Hello, world!\nOne more line", "world", 1)};
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESOURCES WORK\n", argv[0]);
        return 2;
    }
    const std::filesystem::path resources = argv[1], work = argv[2];
    std::filesystem::create_directories(work);

    const char* names[] = {"link", "page-setup", "paragraph", "word-count"};
    const char* titles[] = {"editor.link_title", "editor.page_setup", "editor.paragraph_settings",
                            "editor.word_count"};
    std::vector<Scene> scenes;
    for (const char* language : {"uz", "ru"})
        for (int which = 0; which < 4; ++which)
            scenes.push_back(
                {std::string(names[which]) + "-" + language, language, titles[which], make(which)});

    ui::WindowOptions options;
    options.title = "dialogs";
    auto window = ui::Window::open(options);
    if (!window) {
        std::fprintf(stderr, "dialogs_probe: %s\n", window.error().display().c_str());
        return 1;
    }
    I18n i18n("uz");
    test::StateFile state(work / "state.json");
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
            Scene& scene = scenes[index];
            i18n.locale = i18n::locale_from_code(scene.language);
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            ImGui::GetBackgroundDrawList()->AddRectFilled({0, 0}, display, IM_COL32(232, 235, 239, 255));
            ImGui::PushID(static_cast<int>(index));
            const Outcome outcome = scene.dialog.show("dialog", i18n);
            ImGui::PopID();
            // The scenes keep their dialog: a decided one opens again.
            if (outcome.kind != Outcome::Kind::Open) scene.dialog = make(static_cast<int>(index % 4));
            ++in_scene;
            const bool settled = in_scene >= 4;
            nlohmann::json j;
            j["scene"] = scene.name;
            j["index"] = index;
            j["title"] = std::string(i18n.t(scene.title_key));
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
