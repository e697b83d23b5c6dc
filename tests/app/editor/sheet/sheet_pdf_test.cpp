// The sheet's PDF: the display texts reach a file that qpdf and pdftotext accept, a failing
// export is reported, and Print hands the file to `lp` and removes it afterwards.
#include "app/editor/sheet/sheet_editor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/context/context.hpp"
#include "app/state/kit.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::sheet_editor {
namespace {

using namespace std::chrono_literals;
using workbook::CellRange;
using workbook::CellRef;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SheetPdfTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::use_builtin_fonts();  // the program sets the shipped fonts at start-up
        ctx = test::app_context(paths);
        Result<workbook::Workbook> b = workbook::Workbook::blank();
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->set_input(0, 0, 0, "Budget"));
        ASSERT_TRUE(b->set_input(0, 1, 0, "12500"));
        ASSERT_TRUE(b->set_input(0, 1, 1, "0.25"));
        workbook::FormatChange percent;
        percent.type = workbook::FormatChange::Type::NumberFormat;
        percent.preset = workbook::style::NumberFormat::Percent;
        ASSERT_TRUE(b->apply_format(0, CellRange(CellRef{1, 1}, CellRef{1, 1}), percent));
        editor = SheetEditor::with(std::move(*b));
    }
    bool settle(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            editor.poll_jobs(*ctx);
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    test::TempDir dir;
    AppPaths paths = test::app_paths(dir, test::build_resources());  // the PDF library the build makes
    std::unique_ptr<AppCtx> ctx;
    SheetEditor editor;
};

TEST_F(SheetPdfTest, TheSheetsPdfShowsTheDisplayTexts) {
    const std::filesystem::path target = dir / "out" / "sheet.pdf";
    Result<std::filesystem::path> made = render_pdf_job(sheet_document(editor.book->sheets[0]), ctx->kit(), target);
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_EQ(std::system(("qpdf --check '" + target.string() + "' >" + (dir / "qpdf.log").string() + " 2>&1").c_str()), 0)
        << slurp(dir / "qpdf.log");
    ASSERT_EQ(std::system(("pdftotext '" + target.string() + "' '" + (dir / "text.txt").string() + "'").c_str()), 0);
    const std::string text = slurp(dir / "text.txt");
    EXPECT_NE(text.find("Budget"), std::string::npos) << text;
    EXPECT_NE(text.find("12500"), std::string::npos) << text;
    EXPECT_NE(text.find("25.00%"), std::string::npos) << "a percent as the grid shows it: " << text;
}

TEST_F(SheetPdfTest, AFailingExportIsReportedNotSilent) {
    std::ofstream(dir / "a file") << "x";
    // The folder the PDF should go into is a file: the job fails, and the user hears of it.
    Kit kit = ctx->kit();
    editor.exports.push_back({ctx->jobs->spawn([doc = sheet_document(editor.book->sheets[0]), kit, target = dir / "a file" / "x.pdf"](
                                                   JobContext&) { return render_pdf_job(doc, kit, target); }),
                              true});
    ASSERT_TRUE(settle([&] { return editor.exports.empty(); }));
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().kind, Toast::Kind::Error);
}

TEST_F(SheetPdfTest, PrintHandsThePdfToLpAndRemovesIt) {
    // A stand-in `lp` that keeps a copy of the file it is given (its last argument).
    const std::filesystem::path bin = dir / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path received = dir / "received.pdf";
    std::ofstream(bin / "lp") << "#!/bin/sh\nfor last; do :; done\ncp \"$last\" '" << received.string() << "'\n";
    ::chmod((bin / "lp").c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    const std::string saved_path = old_path ? old_path : "";
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    editor.print(*ctx);
    ASSERT_TRUE(editor.printing);
    editor.print(*ctx);  // a second click while the job runs starts nothing
    const bool done = settle([&] { return !editor.printing; });
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(done);
    for (const Toast& t : ctx->toasts) EXPECT_NE(t.kind, Toast::Kind::Error) << t.text;
    ASSERT_TRUE(std::filesystem::exists(received));
    EXPECT_TRUE(slurp(received).starts_with("%PDF"));
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(paths.cache / "print", ec)) << "the print copy is gone afterwards";
}

}  // namespace
}  // namespace ovisto::desktop::sheet_editor
