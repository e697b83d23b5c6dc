// The rich editor in a real window over a DOCX another program made, for a run that edits it
// with the keyboard and the mouse: the print layout at 100 %, Debian's en_US speller with a
// user word file in WORK, the toasts drawn. Once the pages settle the document is exported as
// PDF (WORK/ours.pdf). The state tells the page count, whether the document is as it was
// opened, the bold runs of the body, the images left, header editing, the context menu's
// entries and refused links. A request file "save" writes the document to WORK/saved.docx.
//
//     rich_editor_edit_probe RESOURCES WORK DOCX
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/editor/rich.hpp"
#include "app/shell/i18n.hpp"
#include "app/shell/theme.hpp"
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
#include "tests/programs/state_file.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    editor::rich::RichEditor editor(std::move(*read), 0x5e);
    editor.speller = std::make_shared<const spell::Speller>(std::move(*with_words));
    widgets::toast::Toasts toasts;
    editor.toasts = &toasts;
    editor.open_link = [](std::string_view) {};  // a web address would be opened; none is here
    long frame = 0;
    std::size_t last_pages = 0;
    int steady = 0;
    std::string exported = "no";
    bool saved = false;
    ui::Window& w = **window;
    const Status result = w.run(
        [&]() -> Status {
            theme::install_fonts(ImGui::GetIO(), ui::FontSources::discover(resources), i18n);
            return {};
        },
        [&] {
            if (frame == 0) theme::apply(false);
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(display);
            ImGui::Begin("editor", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
            editor.ui(i18n);
            editor.shortcuts();  // as the editor screen does after the body
            ImGui::End();
            toasts.show();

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
            j["frame"] = ++frame;
            state.write(j);
            ui::host().repaint->request_after(std::chrono::milliseconds(50));
        });
    window->reset();
    return result ? 0 : 1;
}
