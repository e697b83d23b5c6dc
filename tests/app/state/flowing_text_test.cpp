#include "app/state/flowing_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/pdf/pdf.hpp"
#include "tests/core/pdf/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::desktop {
namespace {

TEST(FlowingText, PageBreaksParagraphsAndHyphens) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        // A page break is a blank line, never a control character.
        {"First page.\fSecond page.", "First page.\n\nSecond page."},
        {"End of page one\n\fstart of page two", "End of page one\n\nstart of page two"},
        // The lines of one paragraph join; a sentence's end or a capital keeps the break.
        {"Shahar\naholisi ortmoqda.", "Shahar aholisi ortmoqda."},
        {"Город\nрастёт быстро.\nНовая строка", "Город растёт быстро.\nНовая строка"},
        {"A list:\nfirst item", "A list:\nfirst item"},
        {"Title\nBody text", "Title\nBody text"},
        // Hyphenated line ends are one word again; a dash between spaces is not a hyphen.
        {"informa-\ntion here", "information here"},
        {"maʼlu-\nmotlar", "maʼlumotlar"},
        {"yes -\nno", "yes - no"},
        {"Page 3-\n4", "Page 3-\n4"},
        // Blank lines and trailing spaces fold; the ends are trimmed.
        {"\n\nOne  \n\n\n\nTwo\n", "One\n\nTwo"},
        {"", ""},
        {"\f\f", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(flowing_text(c.in), c.out) << c.in;
}

// A PDF's text layer: two lines of one sentence come out as one line.
TEST(FlowingText, APdfsLinesOfOneSentenceJoin) {
    test::TempDir dir;
    std::vector<test::HandPage> pages(2);
    pages[0].lines = {{72, 700, 12, "Shahar"}, {72, 684, 12, "aholisi yil sayin ortmoqda."}};
    pages[1].lines = {{72, 700, 12, "Second page"}};
    const std::filesystem::path file = dir / "two.pdf";
    test::write_file(file, test::hand_pdf(pages));
    auto engine = pdf::PdfEngine::create(std::filesystem::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(engine) << engine.error().display();
    auto doc = engine->open(file);
    ASSERT_TRUE(doc) << doc.error().display();
    auto text = engine->page_text(*doc, 0);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(flowing_text(*text), "Shahar aholisi yil sayin ortmoqda.") << *text;
}

}  // namespace
}  // namespace ovisto::desktop
