// The rich editor in a real window over a DOCX another program made, for a run that edits it
// with the keyboard and the mouse: the print layout at 100 %, Debian's en_US speller with a
// user word file in WORK, the toasts drawn. Once the pages settle the document is exported as
// PDF (WORK/ours.pdf). The state tells the page count, whether the document is as it was
// opened, the bold runs of the body, the images left, header editing, the context menu's
// entries and refused links. A request file "save" writes the document to WORK/saved.docx.
// A request file "scene" holds "NAME THEME FIT ZOOM WEB PAGE WHERE": the theme (light or
// dark), the fit mode and zoom, the web layout (0 or 1), and the page scrolled to, its top or
// its foot near the bottom of the view; the state then names the scene once it has settled,
// with each page it shows: its header, footer and note areas wholly in view, their texts, and
// what the text engine painted inside each (its text and the cap height of its capitals). Every
// text painted in the frame is there too, with its box and cap height.
// The first image's size and place and the first table's column widths and borders are
// there for the runs that drag them.
//
//     rich_editor_edit_probe RESOURCES WORK DOCX
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/editor/page.hpp"
#include "app/editor/rich.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/window.hpp"
#include "app/widgets/toast.hpp"
#include "core/document/io.hpp"
#include "core/document/model_dump.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/fonts/catalog.hpp"
#include "core/pdf/pdf.hpp"
#include "core/spell/speller.hpp"
#include "tests/programs/paint_log.hpp"
#include "tests/programs/state_file.hpp"
#include "tests/programs/time_scale.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a "scene" request asks for.
struct Scene {
    std::string name, theme = "light", where = "top";
    int fit = 0, web = 0;
    float zoom = 1;
    std::size_t page = 0;
};

std::optional<Scene> read_scene(const fs::path& p) {
    std::ifstream in(p);
    Scene s;
    if (!(in >> s.name >> s.theme >> s.fit >> s.zoom >> s.web >> s.page >> s.where)) return std::nullopt;
    return s;
}

std::string paragraphs_text(const std::vector<document::Paragraph>& ps) {
    std::string out;
    for (const auto& p : ps) out += (out.empty() ? "" : " ") + p.text();
    return out;
}

// A rectangle as [left, top, width, height] when it lies wholly within the view, else null.
nlohmann::json in_view(ImVec2 a, ImVec2 b, const ImRect& view) {
    if (a.x < view.Min.x || a.y < view.Min.y || b.x > view.Max.x || b.y > view.Max.y || b.x <= a.x || b.y <= a.y)
        return nullptr;
    return {a.x, a.y, b.x - a.x, b.y - a.y};
}

ImGuiWindow* scroll_window() {
    for (ImGuiWindow* child : GImGui->Windows)
        if (std::string_view(child->Name).find("scroll") != std::string_view::npos) return child;
    return nullptr;
}

// The pages in view with the places and texts of their margins and notes.
nlohmann::json pages_shown(const editor::rich::RichEditor& editor, const ImRect& view) {
    nlohmann::json pages = nlohmann::json::array();
    if (!editor.frame.geometry || editor.frame.geometry->web) return pages;
    const editor::ViewGeometry& g = *editor.frame.geometry;
    const editor::page::Metrics m = editor::page::metrics(g);
    const document::Document& d = editor.document;
    for (std::size_t p : editor.frame.visible_pages) {
        const ImVec2 c = editor::page::page_corner(g, editor.frame.origin, p);
        const bool first = p == 0 && d.section.first_page.has_value();
        const document::HeaderFooter& hf = first ? *d.section.first_page : d.section.header_footer;
        nlohmann::json notes = nlohmann::json::array();
        for (const auto& n : editor.frame.note_areas)
            if (n.page == p && n.note < d.notes.size()) {
                nlohmann::json rect = in_view(n.min, n.max, view);
                notes.push_back({{"rect", rect},
                                 {"text", paragraphs_text(d.notes[n.note].paragraphs)},
                                 {"drawn", test::paint_log::drawn_in(rect)}});
            }
        nlohmann::json header = in_view(ImVec2(c.x + m.left, c.y), ImVec2(c.x + m.width - m.right, c.y + m.top), view);
        nlohmann::json footer = in_view(ImVec2(c.x + m.left, c.y + m.height - m.bottom),
                                        ImVec2(c.x + m.width - m.right, c.y + m.height), view);
        pages.push_back({{"page", p},
                         {"header", header},
                         {"footer", footer},
                         {"header_text", paragraphs_text(hf.header)},
                         {"footer_text", paragraphs_text(hf.footer)},
                         {"header_drawn", test::paint_log::drawn_in(header)},
                         {"footer_drawn", test::paint_log::drawn_in(footer)},
                         {"notes", notes}});
    }
    return pages;
}

const char* story_name(const editor::rich::StoryId& id) {
    using Tag = editor::rich::StoryId::Tag;
    switch (id.tag) {
        case Tag::Body: return "body";
        case Tag::Cell: return "cell";
        case Tag::Header: return "header";
        case Tag::Footer: return "footer";
        case Tag::Note: return "note";
    }
    return "?";
}

// The texts of the bold runs of the body's paragraphs, neighbours joined, and how many runs
// show an image.
void body_runs(const document::Document& d, nlohmann::json& j) {
    nlohmann::json bold = nlohmann::json::array();
    std::size_t images = 0;
    for (const document::Block& block : d.blocks) {
        const auto* p = std::get_if<document::Paragraph>(&block);
        if (!p) continue;
        std::string run_of_bold;
        for (const document::Run& r : p->runs) {
            if (r.image) ++images;
            if (r.style.bold && p->style.role == document::Role{}) {
                run_of_bold += r.text.str();
            } else if (!run_of_bold.empty()) {
                bold.push_back(run_of_bold);
                run_of_bold.clear();
            }
        }
        if (!run_of_bold.empty()) bold.push_back(run_of_bold);
    }
    j["bold"] = bold;
    j["image_runs"] = images;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s RESOURCES WORK DOCX\n", argv[0]);
        return 2;
    }
    const fs::path resources = argv[1], work = argv[2], source = argv[3];
    fs::create_directories(work);
    // The faces the app ships, as the app sets them at start: the editor draws and exports with
    // them, not with the fallbacks found when the program's folder has no resources beside it.
    fonts::set_builtin_dir(resources / "fonts");
    Result<document::Document> read = document::read_path(source, document::DocFormat::Docx);
    if (!read) {
        std::fprintf(stderr, "rich_editor_edit_probe: %s\n", read.error().display().c_str());
        return 1;
    }
    auto speller = spell::Speller::from_bytes("en_US", spell::Apostrophes::Plain,
                                              bytes_of("/usr/share/hunspell/en_US.aff"),
                                              bytes_of("/usr/share/hunspell/en_US.dic"));
    if (!speller) {
        std::fprintf(stderr, "rich_editor_edit_probe: %s\n", speller.error().display().c_str());
        return 1;
    }
    auto with_words = std::move(*speller).with_user_words(work / "words.txt");
    if (!with_words) {
        std::fprintf(stderr, "rich_editor_edit_probe: %s\n", with_words.error().display().c_str());
        return 1;
    }
    auto engine = pdf::PdfEngine::create(resources / "pdfium");
    if (!engine) {
        std::fprintf(stderr, "rich_editor_edit_probe: %s\n", engine.error().display().c_str());
        return 1;
    }

    ui::WindowOptions options;
    options.title = "rich editor";
    auto window = ui::Window::open(options);
    if (!window) {
        std::fprintf(stderr, "rich_editor_edit_probe: %s\n", window.error().display().c_str());
        return 1;
    }
    I18n i18n("en");
    test::StateFile state(work / "state.json");
    const std::string opened = document::dump(*read), opened_text = read->plain_text();
    // Its image textures belong to the window's renderer: it goes before the window does.
    std::optional<editor::rich::RichEditor> held(std::in_place, std::move(*read), 0x5e);
    editor::rich::RichEditor& editor = *held;
    editor.speller = std::make_shared<const spell::Speller>(std::move(*with_words));
    widgets::toast::Toasts toasts;
    editor.toasts = &toasts;
    editor.open_link = [](std::string_view) {};  // a web address would be opened; none is here
    long frame = 0;
    std::size_t last_pages = 0;
    int steady = 0;
    std::string exported = "no";
    bool saved = false;
    std::optional<Scene> scene;
    long in_scene = 0;
    float last_scroll = -1;
    ui::Window& w = **window;
    const Status result = w.run(
        [&]() -> Status {
            theme::install_fonts(ImGui::GetIO(), ui::FontSources::discover(resources), i18n);
            return {};
        },
        [&] {
            if (frame == 0) theme::apply(false);
            // A key the run presses once counts once, and a double-click made of two clicks
            // held a frame each stays one: on a loaded machine a frame can outlast the key
            // repeat delay and the toolkit's 0.3 s between two clicks.
            ImGui::GetIO().KeyRepeatDelay = 3600.0f;
            ImGui::GetIO().MouseDoubleClickTime = 5.0f * test::time_scale();
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(display);
            ImGui::Begin("editor", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
            editor.ui(i18n);
            editor.shortcuts();  // as the editor screen does after the body
            ImGui::End();
            widgets::toast::show(toasts);

            // Pages are counted once the layout stopped changing for a few frames.
            steady = editor.frame.page_count == last_pages ? steady + 1 : 0;
            last_pages = editor.frame.page_count;
            const bool settled = frame >= 6 && steady >= 3;
            if (settled && exported == "no") {
                const Status s = document::pdf_export::export_pdf(editor.document, *engine, fonts::FontCatalog::shared(),
                                                                  work / "ours.pdf");
                exported = s ? "yes" : s.error().display();
            }
            std::error_code ec;
            // A scene: set at once, scrolled in its third frame (when the pages of the new
            // zoom are laid out), settled once the scroll and the page count held for a few frames.
            if (auto asked = read_scene(work / "scene"); asked && fs::remove(work / "scene", ec)) {
                scene = std::move(asked);
                in_scene = 0;
                theme::apply(scene->theme == "dark");
                editor.set_zoom(scene->zoom);
                editor.fit_mode = static_cast<std::uint8_t>(scene->fit);
                editor.web_layout = scene->web != 0;
            }
            ImGuiWindow* scroller = scroll_window();
            bool scene_settled = false;
            if (scene && scroller) {
                ++in_scene;
                if (in_scene == 3 && editor.frame.geometry) {
                    const editor::ViewGeometry& g = *editor.frame.geometry;
                    const editor::page::Metrics m = editor::page::metrics(g);
                    const std::size_t p = std::min(scene->page, editor.frame.page_count - 1);
                    const ImVec2 c = editor::page::page_corner(g, editor.frame.origin, p);
                    const float top = scroller->Pos.y, height = scroller->Size.y;
                    // The page's foot at 70 % of the view's height (the next page's header below
                    // it), or its top just below the view's.
                    const float by = scene->where == "foot" ? c.y + m.height - height * 0.7f - top : c.y - 8 - top;
                    const bool start = p == 0 && scene->where != "foot";
                    ImGui::SetScrollY(scroller, start ? 0.0f : std::max(scroller->Scroll.y + by, 0.0f));
                }
                scene_settled = in_scene >= 8 && steady >= 3 && scroller->Scroll.y == last_scroll;
                last_scroll = scroller->Scroll.y;
            }
            if (fs::remove(work / "save", ec)) {
                const Status s = document::save(editor.document, work / "saved.docx", document::DocFormat::Docx);
                if (!s) std::fprintf(stderr, "rich_editor_edit_probe: %s\n", s.error().display().c_str());
                saved = static_cast<bool>(s);
            }

            nlohmann::json j;
            j["settled"] = settled;
            j["pages"] = editor.frame.page_count;
            j["zoom"] = editor.zoom();
            j["exported"] = exported;
            j["as_opened"] = document::dump(editor.document) == opened;
            j["text_as_opened"] = editor.plain_text() == opened_text;
            j["text"] = editor.plain_text().substr(0, 600);
            body_runs(editor.document, j);
            j["clipboard"] = editor.clipboard ? editor.clipboard->first : "";
            j["lines"] = std::count(j["text"].get_ref<const std::string&>().begin(),
                                    j["text"].get_ref<const std::string&>().end(), '\n');
            j["selected_image"] = editor.selected_image.has_value();
            j["header_editing"] = editor.header_footer_page.has_value();
            // Whether the caret's text area has the keyboard (the key bindings need it).
            j["focused"] = editor.caret_story &&
                           ImGui::GetActiveID() == editor::story::widget_id(editor.id, *editor.caret_story);
            j["story"] = editor.caret_story ? story_name(*editor.caret_story) : "";
            nlohmann::json menu = nlohmann::json::array();
            if (editor.context_target && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
                for (const editor::rich::MenuEntry& e : editor.context_menu_entries(i18n))
                    if (e.kind != editor::rich::MenuEntry::Kind::Separator) menu.push_back({e.text, e.strong});
                j["menu_word"] = editor.context_target->word;
            }
            j["menu"] = menu;
            j["refused_link"] = editor.refused_link.value_or("");
            nlohmann::json told = nlohmann::json::array();
            for (const auto& t : toasts.items()) told.push_back(t.text);
            j["toasts"] = told;
            j["saved"] = saved;
            j["scene"] = scene && scene_settled ? scene->name : "";
            j["pages_shown"] = scroller ? pages_shown(editor, scroller->InnerRect) : nlohmann::json::array();
            j["web"] = editor.frame.geometry && editor.frame.geometry->web;
            j["painted"] = test::paint_log::frame_json();
            j["paint_calls"] = test::paint_log::log().calls;
            nlohmann::json image = nullptr;
            if (!editor.document.images.empty()) {
                const auto& im = editor.document.images[0];
                image = {{"width", im.width}, {"height", im.height}};
                if (const auto at = editor.frame.image_rects.find(0); at != editor.frame.image_rects.end())
                    image["rect"] = {at->second.first.x, at->second.first.y, at->second.second.x, at->second.second.y};
            }
            j["image"] = image;
            nlohmann::json table = nullptr;
            for (std::size_t b = 0; b < editor.document.blocks.size() && table.is_null(); ++b) {
                const auto* t = std::get_if<document::Table>(&editor.document.blocks[b]);
                if (!t) continue;
                const document::PageSetup& page = editor.document.section.page;
                table = {{"block", b},
                         {"widths", t->column_widths(std::max(page.width - page.margin_left - page.margin_right, 36.0f))}};
                nlohmann::json borders = nlohmann::json::array();
                for (const auto& border : editor.frame.column_borders)
                    if (border.block == b && border.row == 0) borders.push_back({border.x, border.top, border.bottom});
                table["borders"] = borders;
            }
            j["table"] = table;
            j["frame"] = ++frame;
            state.write(j);
            ui::host().repaint->request_after(std::chrono::milliseconds(50));
        });
    held.reset();
    window->reset();
    return result ? 0 : 1;
}
