// The rich editor in a real window: a twelve-page document (headings, a table with a span,
// an image, footnotes, a header and a footer) in the print layout at 100 %, multiple pages,
// page width and the web layout, in the light and the dark theme. Each scene waits a few
// frames (heights measured in one frame settle in the next) and holds until the run asks
// for the next one with a request file "next". The state tells every text the text engine
// painted in the frame, with its box and the cap height of its capitals.
//
//     rich_editor_probe RESOURCES WORK
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/editor/rich.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/window.hpp"
#include "core/pdf/image_encode.hpp"
#include "tests/programs/paint_log.hpp"
#include "tests/programs/state_file.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::desktop;

// Both strings go into the document and into the state, so whoever reads the state can look for
// exactly the text that was laid out.
constexpr const char* kHeader = "Quarterly Report Header";
constexpr const char* kFooter = "Confidential Footer Line";

// Makes an opaque 240 by 120 picture whose green channel runs from 99 to 198 by pixel index. A row
// is 240 pixels, so each row starts 40 steps further on: pixel 0 has 99, pixel 240 has 99 + 40 =
// 139. If encoding fails the result is an empty string.
std::string picture() {
    pdf::RgbaImage im;
    im.width = 240;
    im.height = 120;
    im.pixels.resize(static_cast<std::size_t>(im.width) * im.height * 4);
    for (std::size_t i = 0; i < im.pixels.size(); i += 4) {
        im.pixels[i] = 37;
        im.pixels[i + 1] = static_cast<std::uint8_t>(99 + (i / 4) % 100);
        im.pixels[i + 2] = 235;
        im.pixels[i + 3] = 255;
    }
    auto png = pdf::encode_png(im, 96);
    return png ? *png : std::string();
}

// Each chapter is a heading and five paragraphs of three sentences. The extras hang on the
// zero-based index: the table is in Chapter 2, the picture in Chapter 3, and footnotes are in
// Chapters 1, 5 and 9.
document::Document twelve_pages() {
    document::Document d;
    const std::string words = "The quarter closed with steady growth across every region and product line. ";
    for (int page = 0; page < 12; ++page) {
        document::Paragraph heading = document::Paragraph::plain("Chapter " + std::to_string(page + 1));
        heading.style.role = document::Role::heading(1);
        d.blocks.emplace_back(heading);
        for (int i = 0; i < 5; ++i) {
            std::string text;
            for (int k = 0; k < 3; ++k) text += words;
            d.blocks.emplace_back(document::Paragraph::plain(text));
        }
        if (page == 1) {
            document::Table t = document::Table::grid(3, 3);
            t.rows[0].cells[0].paragraphs = {document::Paragraph::plain("Region")};
            t.rows[0].cells[1].paragraphs = {document::Paragraph::plain("Sales")};
            t.merge_right(1, 0);
            d.blocks.emplace_back(t);
        }
        if (page == 2) {
            document::Image image = document::Image::from_data(document::SharedBytes(picture()), "png");
            d.images.push_back(image);
            document::Paragraph with;
            // U+FFFC, the object replacement character in UTF-8, stands in the text where the
            // picture goes. The 0 below is the index in d.images, right because this is the only
            // image added.
            document::Run r = document::Run::from_text("\xEF\xBF\xBC");
            r.image = 0;
            with.runs.push_back(r);
            d.blocks.emplace_back(with);
        }
        if (page % 4 == 0) {
            document::Paragraph ref = document::Paragraph::plain("A noted sentence");
            // The reference takes the index its note is about to get, so this must run before the
            // push_back below. The note's text counts from one: index 0 is "Footnote text 1".
            ref.runs.push_back(document::Run::note_run(d.notes.size()));
            d.blocks.emplace_back(ref);
            document::Note note;
            note.paragraphs = {document::Paragraph::plain("Footnote text " + std::to_string(d.notes.size() + 1))};
            d.notes.push_back(note);
        }
        // Breaks stand between chapters only, eleven in all; one after the last would open an
        // empty page.
        if (page < 11) d.blocks.emplace_back(document::PageBreak{});
    }
    d.section.header_footer.header = {document::Paragraph::plain(kHeader)};
    d.section.header_footer.footer = {document::Paragraph::plain(kFooter)};
    return d;
}

struct Scene {
    std::string name;
    bool dark;
    std::uint8_t fit;
    bool web;
    // Defaulted so that scenes without the scroll can leave it out of their initializer.
    bool foot = false;  // scrolled to the bottom of the first page
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESOURCES WORK\n", argv[0]);
        return 2;
    }
    const std::filesystem::path resources = argv[1], work = argv[2];
    std::filesystem::create_directories(work);
    std::vector<Scene> scenes;
    // Five scenes per theme, all the light ones first: index 0 is print-light and index 5 is
    // print-dark.
    for (bool dark : {false, true}) {
        const std::string theme = dark ? "dark" : "light";
        scenes.push_back({"print-" + theme, dark, 0, false});
        scenes.push_back({"print-foot-" + theme, dark, 0, false, true});
        scenes.push_back({"multiple-" + theme, dark, 2, false});
        scenes.push_back({"page-width-" + theme, dark, 1, false});
        scenes.push_back({"web-" + theme, dark, 0, true});
    }
    ui::WindowOptions options;
    options.title = "rich editor";
    auto window = ui::Window::open(options);
    if (!window) {
        std::fprintf(stderr, "rich_editor_probe: %s\n", window.error().display().c_str());
        return 1;
    }
    I18n i18n("en");
    test::StateFile state(work / "state.json");
    // Its image textures belong to the window's renderer: it goes before the window does.
    std::optional<editor::rich::RichEditor> held(std::in_place, twelve_pages(), 0x5e);
    // This name hides the namespace editor in plain expressions, but a name before :: is not
    // looked up among variables, so editor::kPxPerPt below still finds the namespace.
    editor::rich::RichEditor& editor = *held;
    std::size_t index = 0;
    long frame = 0, in_scene = 0;
    ui::Window& w = **window;
    const Status result = w.run(
        [&]() -> Status {
            theme::install_fonts(ImGui::GetIO(), ui::FontSources::discover(resources), i18n);
            return {};
        },
        [&] {
            const Scene& scene = scenes[index];
            // One editor serves all scenes, so zoom, fit and layout are set again as each begins,
            // before its first frame is drawn.
            if (in_scene == 0) {
                theme::apply(scene.dark);
                editor.set_zoom(scene.fit == 2 ? 0.5f : 1.0f);
                editor.fit_mode = scene.fit;
                editor.web_layout = scene.web;
            }
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(display);
            ImGui::Begin("editor", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
            editor.ui(i18n);
            ImGui::End();
            ++in_scene;
            // The counter has already been raised, so this runs once, after the scene's third
            // frame is drawn. ImGui applies the scroll when the window next begins, which leaves
            // frames four to six to show it before the scene counts as settled.
            if (in_scene == 3 && editor.frame.geometry) {
                // The first page's foot in the middle of the view.
                const float page_h = editor.frame.geometry->page.height * editor::kPxPerPt * editor.zoom();
                // ImGui builds a child's name from its parent's and its own, hence the search for
                // a part of it. With a page 1000 high and a display of 800 the target is 1000 + 24
                // - 480 = 544. Other scenes go to 0, which undoes the scroll of a foot scene
                // before them.
                for (ImGuiWindow* child : GImGui->Windows)
                    if (std::string_view(child->Name).find("scroll") != std::string_view::npos)
                        ImGui::SetScrollY(child, scene.foot ? std::max(page_h + 24 - display.y * 0.6f, 0.0f) : 0.0f);
            }
            const bool settled = in_scene >= 6;
            nlohmann::json j;
            j["scene"] = scene.name;
            j["index"] = index;
            j["settled"] = settled;
            j["pages"] = editor.frame.page_count;
            j["columns"] = editor.frame.geometry ? editor.frame.geometry->columns : 0;
            j["zoom"] = editor.zoom();
            j["web"] = scene.web;
            j["header"] = kHeader;
            j["footer"] = kFooter;
            // Must match the text twelve_pages gives its first note.
            j["note"] = "Footnote text 1";
            // Read after editor.ui, so that it covers this frame's drawing.
            j["painted"] = test::paint_log::frame_json();
            j["frame"] = ++frame;
            state.write(j);
            std::error_code ec;
            // Removing the file consumes the request, so one file moves on one scene. Until the
            // scene has settled the removal is not tried, and an early request waits on disk. A
            // missing file gives false without throwing. After the last scene the request ends the
            // run.
            if (settled && std::filesystem::remove(work / "next", ec)) {
                if (index + 1 < scenes.size())
                    ++index, in_scene = 0;
                else
                    ui::host().quit = true;
            }
            // Asks for another frame without any input; the frame counts and the check for "next"
            // depend on frames coming.
            ui::host().repaint->request_after(std::chrono::milliseconds(50));
        });
    // From here on neither editor nor w may be used: the objects they refer to are destroyed by
    // these two lines.
    held.reset();
    window->reset();
    return result ? 0 : 1;
}
