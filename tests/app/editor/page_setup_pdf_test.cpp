// The page setup dialog against the real readers: A5 landscape with the Wide margins and a
// first page of its own, chosen in the dialog and applied through the rich editor, then
// written as DOCX. python-docx reads the margins and the title-page switch back, and both
// LibreOffice's PDF of that file and our own PDF export have pages of 595.28 × 419.53 pt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "app/editor/dialogs.hpp"
#include "app/editor/rich.hpp"
#include "core/document/formats.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/fonts/catalog.hpp"
#include "core/pdf/pdf.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::desktop::editor::dialogs {
namespace {

namespace fs = std::filesystem;

std::string page_size(const fs::path& pdf) {
    const std::string info = test::capture_tool({"pdfinfo", pdf.string()}, 60);
    std::smatch m;
    return std::regex_search(info, m, std::regex(R"(Page size:\s+([0-9.]+ x [0-9.]+) pts)")) ? m[1].str()
                                                                                             : info;
}

// Both readers' page size, pt.
std::pair<double, double> size_of(const std::string& text) {
    double w = 0, h = 0;
    std::sscanf(text.c_str(), "%lf x %lf", &w, &h);
    return {w, h};
}

TEST(PageSetupPeers, A5LandscapeWideAndATitlePage) {
    test::use_builtin_fonts();
    document::Document doc;
    doc.blocks.emplace_back(document::Paragraph::plain("First page"));
    doc.blocks.emplace_back(document::Paragraph::plain("More text"));
    rich::RichEditor editor(std::move(doc), 1);

    PageSetupDialog dialog =
        PageSetupDialog::from(editor.document.section.page, editor.document.section.first_page.has_value());
    dialog.paper = Paper::A5;
    dialog.orientation = Orientation::Landscape;
    dialog.choose(MarginPreset::Wide);
    dialog.different_first = true;
    const std::vector<Command> commands = dialog.commands();
    ASSERT_EQ(commands.size(), 2u);
    for (const Command& c : commands) editor.apply(c);
    const document::PageSetup& page = editor.document.section.page;
    EXPECT_EQ(page.width, 595.27563f);
    EXPECT_EQ(page.height, 419.52756f);
    EXPECT_TRUE(editor.document.section.first_page.has_value());
    // Reopened on the result, the dialog has nothing left to apply.
    EXPECT_TRUE(PageSetupDialog::from(page, true).commands().empty());

    test::TempDir dir;
    auto bytes = document::docx::write(editor.document);
    ASSERT_TRUE(bytes) << bytes.error().display();
    const fs::path docx = dir / "a5.docx";
    test::write_bytes(docx, *bytes);

    const std::string script =
        "import docx,sys\n"
        "s=docx.Document(sys.argv[1]).sections[0]\n"
        "e=lambda v: round(v/12700.0,2)\n"
        "print(e(s.page_width),e(s.page_height),e(s.top_margin),e(s.right_margin),e(s.bottom_margin),"
        "e(s.left_margin),s.different_first_page_header_footer,int(s.orientation))\n";
    test::write_bytes(dir / "read.py", script);
    const std::string read =
        test::capture_tool({"/usr/bin/python3", (dir / "read.py").string(), docx.string()}, 120);
    EXPECT_EQ(read, "595.3 419.55 72.0 144.0 72.0 144.0 True 1\n");

    const fs::path profile = dir / "profile";
    const fs::path office_pdf = test::soffice_convert(docx, "pdf", ".pdf", dir / "office", profile);
    ASSERT_FALSE(office_pdf.empty()) << "LibreOffice made no PDF";
    // DOCX holds page sizes in whole twentieths of a point: LibreOffice reads 11906 × 8391.
    const auto [office_w, office_h] = size_of(page_size(office_pdf));
    EXPECT_NEAR(office_w, 595.28, 0.05) << page_size(office_pdf);
    EXPECT_NEAR(office_h, 419.53, 0.05) << page_size(office_pdf);

    auto engine = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(engine) << engine.error().display();
    const fs::path ours = dir / "ours.pdf";
    const Status s = document::pdf_export::export_pdf(editor.document, *engine,
                                                      ovisto::fonts::FontCatalog::shared(), ours);
    ASSERT_TRUE(s) << s.error().display();
    const auto [ours_w, ours_h] = size_of(page_size(ours));
    EXPECT_NEAR(ours_w, 595.28, 0.005) << page_size(ours);
    EXPECT_NEAR(ours_h, 419.53, 0.005) << page_size(ours);
}

}  // namespace
}  // namespace ovisto::desktop::editor::dialogs
