// The editor's text engine in a real window: paragraphs in the four languages and every
// character format, laid out by the flow layout and painted from the engine's own atlas, at
// several zooms in both themes; then single paragraphs for tesseract to read, and a sweep of
// the zoom for the atlas' cap. The run steps from scene to scene with a request file
// "next"; the state file says which scene is on the screen and whether its fonts settled.
//
//     text_engine_probe RESOURCES WORK
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/editor/fonts.hpp"
#include "app/editor/layout.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_system.hpp"
#include "app/ui/window.hpp"
#include "core/fonts/catalog.hpp"
#include "tests/programs/state_file.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::desktop;
using document::Paragraph;
using document::RunStyle;

// A style left out means plain text in the engine's default format.
document::Run run(std::string text, RunStyle style = {}) { return document::Run::from_text(std::move(text), style); }
Paragraph para(std::vector<document::Run> runs, document::Role role = document::Role::body()) {
    Paragraph p;
    p.runs = std::move(runs);
    p.style.role = role;
    return p;
}

// The plain paragraphs tesseract reads, one language each.
const std::pair<const char*, const char*> kReadable[] = {
    {"uz", "Oʻzbekiston Respublikasi Markaziy Osiyoda joylashgan davlat. Poytaxti Toshkent shahri. Davlat tili "
           "oʻzbek tili, gʻalla va paxta yetishtirish qishloq xoʻjaligining asosi hisoblanadi."},
    {"ru", "Съешь же ещё этих мягких французских булок, да выпей чаю. В чащах юга жил бы цитрус? Да, но "
           "фальшивый экземпляр! Широкая электрификация южных губерний даст мощный толчок."},
    {"en", "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs. How vexingly "
           "quick daft zebras jump, while the five boxing wizards jump quickly."},
};

// Eight paragraphs: three that mix character formats in Uzbek, Karakalpak and Russian, then a
// justified one, two numbered items, a bullet and a quotation. A call builds the list anew, so a
// scene owns its paragraphs.
std::vector<Paragraph> showcase() {
    RunStyle bold, italic, under, strike, high, sup, serif_bi, mono_i;
    bold.bold = true;
    italic.italic = true;
    under.underline = true;
    strike.strike = true;
    high.highlight = document::Rgb{255, 235, 59};
    sup.vertical = document::VerticalAlign::Superscript;
    serif_bi.font = document::Symbol::intern("Noto Serif");
    serif_bi.bold = serif_bi.italic = true;  // the built-in serif has no bold italic: slanted here
    mono_i.font = document::Symbol::intern("Noto Sans Mono");
    mono_i.italic = true;
    std::vector<Paragraph> out;
    out.push_back(para({run("Oʻzbek: "), run("qalin", bold), run(", "), run("kursiv", italic), run(", "),
                        run("tagiga chizilgan", under), run(", "), run("oʻchirilgan", strike), run(", "),
                        run("belgilangan", high), run(" va daraja"), run("2", sup), run(".")}));
    // Karakalpak appears in both its Latin and its Cyrillic letters, so one paragraph needs
    // accented Latin and extended Cyrillic glyphs together.
    out.push_back(para({run("Qaraqalpaq: Ámiwdárya, Ǵárezsizlik, ıqtıyar, Ńókis; Әмиўдәрья, Қарақалпақстан, Ңәлий, Өзбекстан. "),
                        run("Jasalma kursiv", serif_bi), run(" hám "), run("mono kursiv", mono_i), run(".")}));
    out.push_back(para({run("Русский: "), run("жирный", bold), run(", "), run("курсив", italic), run(", "),
                        run("подчёркнутый", under), run(", "), run("зачёркнутый", strike), run(", "),
                        run("выделенный", high), run(", степень"), run("3", sup), run(".")}));
    Paragraph just = para({run("English, justified: the quick brown fox jumps over the lazy dog while the five boxing "
                               "wizards jump quickly and pack my box with five dozen liquor jugs, again and again.")});
    just.style.align = document::Align::Justify;
    out.push_back(std::move(just));
    // The texts carry no number of their own. Two items in a row let the picture show the count
    // going on from the first to the second.
    for (int i = 0; i < 2; ++i) {
        Paragraph item = para({run(i == 0 ? "First numbered item" : "Second numbered item")});
        item.style.list = document::ListItem{document::ListKind::Numbered, 0};
        out.push_back(std::move(item));
    }
    Paragraph bullet = para({run("A bullet one level down")});
    bullet.style.list = document::ListItem{document::ListKind::Bullet, 1};
    out.push_back(std::move(bullet));
    out.push_back(para({run("A quotation stands apart, with its bar beside every row of it.")}, document::Role::quote()));
    return out;
}

struct Scene {
    std::string name;
    // Not constant for the sweep scene: the frame callback writes the next step here.
    float zoom = 1;
    bool dark = false;
    std::vector<Paragraph> paragraphs;
    bool sweep = false;
};

// Draws what the flow layout keeps outside the text rows: list markers and quote bars. Their
// positions are relative to the text's origin, so `at` must be the point the rows were painted at.
void paint_decorations(ui::text::TextSystem& sys, const editor::layout::FlowLayout& l, ImVec2 at, const ui::text::Rect& clip,
                       ImDrawList& draw) {
    const auto& rows = l.laid_out->rows;
    for (const auto& d : l.decorations) {
        if (const auto* m = std::get_if<editor::layout::Marker>(&d)) {
            // A marker names its row by index; one past the rows laid out is skipped, as the index
            // is used below.
            if (m->row >= rows.size()) continue;
            ui::text::LayoutJob job;
            ui::text::TextFormat f;
            f.family = m->font.family;
            f.size = m->font.size;
            job.append(m->text, 0, f);
            const auto g = sys.layout(job);
            // The marker is laid out first to learn its width, because m->x is its right edge:
            // with x = 20 and a width of 12 it starts at 8. Numbers of different widths thus end
            // at the same place.
            const float w = g->rows.empty() ? 0 : g->rows[0].content_width;
            sys.paint(draw, *g, {at.x + m->x - w, at.y + rows[m->row].min.y}, clip, ui::host().textures);
        } else if (const auto* q = std::get_if<editor::layout::QuoteBar>(&d)) {
            // The rows run from first up to but not including end. Each row gets its own piece, 3
            // pixels wide at any zoom and centred on q->x.
            for (std::size_t r = q->first; r < q->end && r < rows.size(); ++r)
                draw.AddRectFilled({at.x + q->x - 1.5f, at.y + rows[r].min.y}, {at.x + q->x + 1.5f, at.y + rows[r].max.y},
                                   IM_COL32(37, 99, 235, 255));
        }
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
    fonts::set_builtin_dir(resources / "fonts");

    // Twelve scenes in a fixed order: eight of the showcase, three to read, then the sweep. The
    // index in the state file counts through them from 0.
    std::vector<Scene> scenes;
    for (float zoom : {0.5f, 1.0f, 2.0f, 3.0f})
        for (bool dark : {false, true}) {
            char name[32];
            // The zoom is written in tenths with two digits, so 0.5 in the light theme gives
            // "all-z05-light" and 3.0 in the dark one "all-z30-dark".
            std::snprintf(name, sizeof name, "all-z%02d-%s", int(zoom * 10), dark ? "dark" : "light");
            scenes.push_back({name, zoom, dark, showcase(), false});
        }
    for (const auto& [lang, text] : kReadable) {
        scenes.push_back({std::string("read-") + lang, 2.0f, false, {para({run(text)})}, false});
        // The exact text is left in the work directory, for instance as "read-uz.txt", to hold
        // against what tesseract reads from the screen.
        std::ofstream(work / (std::string("read-") + lang + ".txt")) << text << "\n";
    }
    scenes.push_back({"sweep", 0.5f, false, showcase(), true});

    ui::WindowOptions options;
    options.title = "text engine";
    auto window = ui::Window::open(options);
    if (!window) {
        std::fprintf(stderr, "text_engine_probe: %s\n", window.error().display().c_str());
        return 1;
    }
    test::StateFile state(work / "state.json");
    std::size_t index = 0;
    long frame = 0, in_scene = 0;
    int sweep_step = 5, sweep_dir = 1;
    bool sweep_done = false;
    std::size_t max_bytes = 0, max_pages = 0;
    ui::Window& w = **window;
    const Status result = w.run(
        [&]() -> Status {
            // The text system is bound to the current ImGui context, so it is installed from this
            // callback of the run; the frame callback then fetches it with current().
            ui::text::TextSystem::install(ImGui::GetCurrentContext(), std::make_unique<ui::text::TextSystem>(
                                                                          ui::text::default_definitions(ui::FontSources::discover(resources))));
            return {};
        },
        [&] {
            ui::text::TextSystem& sys = ui::text::TextSystem::current();
            // Comes before the layout, so that this frame is already measured and painted with the
            // fonts that were waiting.
            editor::fonts::install_pending(sys);
            Scene& scene = scenes[index];
            // The first three frames of the scene stay at its starting zoom; the steps begin with
            // the fourth.
            if (scene.sweep && !sweep_done && in_scene >= 3) {
                // One zoom step a frame: 0.5 up to 3 and back down.
                sweep_step += sweep_dir;
                // Steps are tenths of the zoom: 6 to 30, then 29 down to 5, so 3.0 is shown once.
                // The step after 5 gives 4, which ends the sweep and puts the zoom back to 0.5.
                if (sweep_step > 30) sweep_dir = -1, sweep_step = 29;
                if (sweep_step < 5) sweep_done = true, sweep_step = 5;
                // Computed from the whole step each time, so no rounding error builds up over the
                // sweep.
                scene.zoom = float(sweep_step) / 10.0f;
            }
            if (scene.dark) ImGui::StyleColorsDark();
            else ImGui::StyleColorsLight();
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize(display);
            // Words are logged under the window that owns the draw list, so the page is painted
            // into this window's own list, between Begin and End.
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            ImDrawList& draw = *ImGui::GetWindowDrawList();
            draw.AddRectFilled({0, 0}, display, scene.dark ? IM_COL32(24, 26, 30, 255) : IM_COL32(232, 235, 239, 255));
            const ImVec2 page_min{16, 16}, page_max{display.x - 16, display.y - 16};
            // The page stays white in both themes; the dark one changes only what lies around it.
            draw.AddRectFilled(page_min, page_max, IM_COL32(255, 255, 255, 255));
            // The left margin grows with the text: 48 pixels at zoom 0.5, 72 at 1 and 168 at 3.
            // The right one stays at 24, so a display 1280 wide leaves 1152 for the rows at zoom
            // 1.
            const float pad = 24 + 48 * scene.zoom;
            editor::layout::FlowStyle style;
            style.zoom = scene.zoom;
            const float width = page_max.x - page_min.x - pad - 24;
            const auto l = editor::layout::layout_flow(sys, scene.paragraphs, style, std::nullopt, width);
            const ImVec2 at{page_min.x + pad, page_min.y + 24};
            // Rows that run past the page at a high zoom are cut here, and the word log leaves out
            // words whose centre falls outside.
            const ui::text::Rect clip{page_min, page_max};
            sys.paint(draw, *l.laid_out, at, clip, ui::host().textures);
            paint_decorations(sys, l, at, clip, draw);
            ImGui::End();

            // Read after painting, so the figures include the glyphs this frame needed.
            const auto stats = sys.atlas().stats();
            // The peaks run over all scenes and are not reset between them, so a short rise during
            // the sweep still shows in later states.
            max_bytes = std::max(max_bytes, stats.bytes);
            max_pages = std::max(max_pages, stats.pages);
            ++in_scene;
            // A scene needs at least four frames and no font still pending before it counts as
            // settled.
            const bool settled = in_scene >= 4 && !editor::fonts::registry(sys)->pending;
            nlohmann::json j;
            j["scene"] = scene.name;
            j["index"] = index;
            j["zoom"] = scene.zoom;
            // For the sweep the state also waits until the zoom is back at its start.
            j["settled"] = settled && (!scene.sweep || sweep_done);
            j["atlas_bytes"] = stats.bytes;
            j["atlas_pages"] = stats.pages;
            j["max_bytes"] = max_bytes;
            j["max_pages"] = max_pages;
            j["cap_bytes"] = ui::text::kAtlasByteCap;
            j["glyphs"] = stats.glyphs;
            j["evictions"] = stats.evictions;
            // The frame number differs each time, so the state is never equal to the last one and
            // the file is rewritten every frame.
            j["frame"] = ++frame;
            state.write(j);
            std::error_code ec;
            // The request is looked for only once the scene has settled, so one made early waits.
            // Removing the file uses it up: one request moves one scene on, and at the last scene
            // it ends the run.
            if (settled && std::filesystem::remove(work / "next", ec)) {
                if (index + 1 < scenes.size()) ++index, in_scene = 0;
                else ui::host().quit = true;
            }
            // Asks for another frame even without input; otherwise the sweep would stand still and
            // a request file would go unnoticed.
            ui::host().repaint->request_after(std::chrono::milliseconds(50));
        });
    // Closes the window while the scenes, counters and state file that the callbacks refer to
    // still exist.
    window->reset();
    return result ? 0 : 1;
}
