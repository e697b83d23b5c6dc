// The page view's sections: a section that begins on a new page begins a page of the view, and
// each page shows the header and footer its section gives it, as the PDF export lays them out.
// Checked against our export read by pdfinfo and pdftotext for files of the shared corpora, and
// over a document whose sections have headers of their own, of the section before and none.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/editor/page.hpp"
#include "app/editor/rich.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"
#include "app/ui/host.hpp"
#include "core/document/io.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/fonts/catalog.hpp"
#include "core/pdf/pdf.hpp"
#include "support/corpora.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::desktop::editor {
namespace {

namespace fs = std::filesystem;
using document::Paragraph;
using rich::RichEditor;

std::string text_of(const std::vector<Paragraph>& ps) {
    std::string out;
    for (const Paragraph& p : ps) {
        const std::string t = p.text();
        if (t.empty()) continue;
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class PageSections : public ::testing::Test {
protected:
    PageSections() { test::use_builtin_fonts(); }

    void frames(RichEditor& e, int n) {
        for (int i = 0; i < n; ++i) {
            ImGui::SetCurrentContext(gui.context());
            ui::set_host(&gui.host);
            gui.host.begin_frame_reset();
            ImGuiIO& io = ImGui::GetIO();
            io.MousePos = ImVec2(-1, -1);
            for (bool& k : io.MouseDown) k = false;
            for (bool& k : io.KeysDown) k = false;
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 800));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            e.ui(en);
            ImGui::End();
            ImGui::Render();
        }
    }
    // The header and footer texts the view gives each page.
    static std::vector<std::pair<std::string, std::string>> view_bands(const RichEditor& e) {
        std::vector<std::pair<std::string, std::string>> out;
        for (std::size_t p = 0; p < e.frame.page_count; ++p) {
            const page::PageBands b = page::page_bands(e.document, e.frame.page_sections, p);
            out.emplace_back(text_of(*b.header), text_of(*b.footer));
        }
        return out;
    }

    ui::Headless gui{ImVec2(1000, 800)};
    i18n::I18n en{"en"};
    test::TempDir dir;
};

TEST_F(PageSections, PagesAndTheirHeadersAreTheExportedOnes) {
    struct Case {
        const char* file;
        std::vector<std::string> headers;  // each page's, as the export writes them
    };
    const Case cases[] = {
        {"poi-Headers.docx", {"Section 1", "Section 2", "Section 3"}},
        {"made-sections2.docx", {"", ""}},
        // A continuous second section shares the first page and shows the first's header.
        {"made-header_in_first_section.docx", {"Company header on every page"}},
        {"python-docx-sct-section-props.docx", {}},
    };
    auto engine = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(engine) << engine.error().display();
    for (const Case& c : cases) {
        const fs::path file = test::shared_corpus("faults") / "docx" / c.file;
        ASSERT_TRUE(fs::exists(file)) << file;
        auto doc = document::read_path(file, document::DocFormat::Docx);
        ASSERT_TRUE(doc) << c.file << ": " << doc.error().display();
        const fs::path pdf = dir / (std::string(c.file) + ".pdf");
        const Status s = document::pdf_export::export_pdf(*doc, *engine, ovisto::fonts::FontCatalog::shared(), pdf);
        ASSERT_TRUE(s) << c.file << ": " << s.error().display();
        const std::string info = test::capture_tool({"pdfinfo", pdf.string()}, 60);
        const auto at = info.find("Pages:");
        ASSERT_NE(at, std::string::npos) << info;
        const std::size_t exported = std::stoul(info.substr(at + 6));

        RichEditor e(std::move(*doc), 11);
        frames(e, 3);
        EXPECT_EQ(e.frame.page_count, exported) << c.file;
        const auto bands = view_bands(e);
        if (!c.headers.empty()) {
            std::vector<std::string> headers;
            for (const auto& [h, f] : bands) headers.push_back(h);
            EXPECT_EQ(headers, c.headers) << c.file;
        }
        // Every word of each page's header and footer is on that page of the export.
        for (std::size_t p = 0; p < bands.size() && p < exported; ++p) {
            const std::string page_text = test::capture_tool(
                {"pdftotext", "-q", "-enc", "UTF-8", "-f", std::to_string(p + 1), "-l", std::to_string(p + 1), pdf.string(), "-"},
                60);
            const std::vector<std::string> on_page = words_of(page_text);
            for (const std::string& w : words_of(bands[p].first + " " + bands[p].second))
                EXPECT_NE(std::find(on_page.begin(), on_page.end(), w), on_page.end())
                    << c.file << " page " << p + 1 << ": " << w << " not in " << page_text;
        }
    }
}

// Three sections on pages of their own: the first with its own header and a first-page one,
// the second with none (it shows the first's, its first page the first-page pair, as the export
// does), the last with a footer only (its empty header would come from the section before it,
// which has none; its footer is its own story).
TEST_F(PageSections, EachSectionShowsItsOwnOrItsPredecessorsPair) {
    document::Document d;
    auto body = [&](const std::string& text, std::optional<std::size_t> ends) {
        Paragraph p = Paragraph::plain(text);
        p.inherited.section_end = ends;
        d.blocks.emplace_back(std::move(p));
    };
    body("one", 0);
    body("two", 1);
    body("three", std::nullopt);
    document::Section first;
    first.header_footer.header = {Paragraph::plain("Head A")};
    first.first_page = document::HeaderFooter{{Paragraph::plain("Title head")}, {}};
    document::Section second;
    document::Section third;
    third.header_footer.footer = {Paragraph::plain("Foot C")};
    d.sections = {{first, true}, {second, true}, {third, true}};
    d.section = third;

    RichEditor e(std::move(d), 12);
    frames(e, 3);
    ASSERT_EQ(e.frame.page_count, 3U);
    EXPECT_EQ(e.frame.page_sections, (std::vector<std::size_t>{0, 1, 2}));
    struct Want {
        const char* header;
        const char* footer;
        bool header_own, footer_own;
    };
    const Want want[] = {{"Title head", "", false, false}, {"Title head", "", false, false}, {"", "Foot C", true, true}};
    for (std::size_t p = 0; p < 3; ++p) {
        const page::PageBands b = page::page_bands(e.document, e.frame.page_sections, p);
        EXPECT_EQ(text_of(*b.header), want[p].header) << p;
        EXPECT_EQ(text_of(*b.footer), want[p].footer) << p;
        EXPECT_EQ(b.header_own, want[p].header_own) << p;
        EXPECT_EQ(b.footer_own, want[p].footer_own) << p;
    }
}

}  // namespace
}  // namespace ovisto::desktop::editor
