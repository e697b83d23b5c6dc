// The editor screen's PDF paths: Export as PDF, printing through a stand-in "lp", and the
// OpenDocument media type of a template saved as a text.
#include "app/screens/editor/editor_screen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/widgets/file_picker.hpp"
#include "core/document/io.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/fonts/catalog.hpp"
#include "core/pdf/pdf.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/app/screens/editor/editor_fixture.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/fonts/font_files.hpp"

namespace ovisto::desktop::screens::editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture's editor, drawing with the export's faces as the program installs them at
// start-up.
struct Editor : fixture::Editor {
    Editor() { test::use_builtin_fonts(); }
    std::string toasts() const {
        std::string out;
        for (const auto& t : ctx->toasts.items()) out += t.text + "\n";
        return out;
    }
    // A document of `paragraphs` numbered paragraphs, saved by our writer and opened.
    void open_long(int paragraphs) {
        Document doc;
        for (int i = 0; i < paragraphs; ++i)
            doc.blocks.emplace_back(document::Paragraph::plain("Paragraph number " + std::to_string(i) +
                                                               " of the printed document, long enough to wrap once."));
        const fs::path p = dir / "long.docx";
        ASSERT_TRUE(document::save(doc, p, DocFormat::Docx));
        s.open(p, *ctx);
        settle();
        ASSERT_TRUE(s.body.rich);
    }
};

TEST(EditorPdf, ExportWritesAPdfAndLeavesTheDocumentAsItWas) {
    Editor e;
    e.open_long(3);
    RichEditor& r = *e.s.body.rich;
    r.caret_story = r.stories().front();
    r.selection = {0, 0};
    r.insert_text("Exported ");
    const auto target = e.s.target;
    const fs::path out = e.dir / "long.pdf";
    e.answer = out;
    e.s.export_pdf(*e.ctx);
    e.settle();
    ASSERT_TRUE(fs::exists(out)) << e.toasts();
    EXPECT_EQ(test::run_tool({"qpdf", "--check", out.string()}, 60), 0);
    const std::string text = test::capture_tool({"pdftotext", out.string(), "-"}, 60);
    EXPECT_NE(text.find("Exported Paragraph number 0"), std::string::npos) << text;
    EXPECT_TRUE(e.s.has_unsaved_changes()) << "a PDF is a copy, not a save";
    EXPECT_EQ(e.s.target->path, target->path);
    EXPECT_EQ(e.s.target->format, SaveFormat::Docx);
}

TEST(EditorPdf, PrintHandsLpOnePdfAndRemovesIt) {
    Editor e;
    // A stand-in "lp" first on the path keeps what it was given.
    const fs::path bin = e.dir / "bin", kept = e.dir / "printed.pdf";
    fs::create_directories(bin);
    test::write_bytes(bin / "lp", "#!/bin/sh\nfor a; do last=\"$a\"; done\ncp \"$last\" '" + kept.string() + "'\n");
    fs::permissions(bin / "lp", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::unsetenv("DISPLAY");

    e.open_long(120);
    for (int i = 0; i < 5; ++i) e.frame();  // the pages are laid out
    const std::size_t pages = e.s.body.rich->caret().pages;
    e.s.print(*e.ctx);
    e.s.print(*e.ctx);  // a second request while one runs starts nothing
    ASSERT_TRUE(e.s.print_job);
    e.settle();
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(fs::exists(kept)) << e.toasts();
    const std::string info = test::capture_tool({"pdfinfo", kept.string()}, 60);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) << info;
    EXPECT_GT(pages, 1u);
    EXPECT_EQ(m[1].str(), std::to_string(pages)) << "the printed PDF has the editor's pages";
    const fs::path folder = e.ctx->paths.cache / "print";
    ASSERT_TRUE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(folder)) << "the temporary PDF is gone once lp has it";
}

TEST(EditorPdf, ATemplateSavedAsOdtIsAText) {
    Editor e;
    // LibreOffice makes the template from a text of ours.
    Document doc;
    doc.blocks.emplace_back(document::Paragraph::plain("Template body"));
    const fs::path odt = e.dir / "form.odt";
    ASSERT_TRUE(document::save(doc, odt, DocFormat::Odt));
    const fs::path ott = test::soffice_convert(odt, "ott:writer8_template", "ott", e.dir / "made", e.dir / "profile");
    ASSERT_FALSE(ott.empty());
    ASSERT_EQ(test::capture_tool({"unzip", "-p", ott.string(), "mimetype"}, 20),
              "application/vnd.oasis.opendocument.text-template");
    e.s.open(ott, *e.ctx);
    e.settle();
    ASSERT_TRUE(e.s.body.rich);
    const fs::path out = e.dir / "filled.odt";
    e.answer = out;
    e.s.save_as(*e.ctx);
    if (e.s.prompt) {
        const Prompt p = *e.s.prompt;
        e.s.prompt.reset();
        e.s.answer(p, PromptChoice::SaveAnyway, *e.ctx);
    }
    e.settle();
    EXPECT_EQ(test::capture_tool({"unzip", "-p", out.string(), "mimetype"}, 20), "application/vnd.oasis.opendocument.text");
    const std::string manifest = test::capture_tool({"unzip", "-p", out.string(), "META-INF/manifest.xml"}, 20);
    EXPECT_EQ(manifest.find("text-template"), std::string::npos) << manifest;
    // Saved back as a template, the template type stays.
    const fs::path again = e.dir / "again.ott";
    e.s.save_to(again, SaveFormat::Odt, *e.ctx, true);
    e.settle();
    EXPECT_EQ(test::capture_tool({"unzip", "-p", again.string(), "mimetype"}, 20),
              "application/vnd.oasis.opendocument.text-template");
}

}  // namespace
}  // namespace ovisto::desktop::screens::editor
