// The RTF reader against RTF that LibreOffice writes from the Word document of the DOCX
// reader's fixture (lists, a table with a spanning cell, a footnote, default and first-page
// headers and footers, a comment, an image, tracked changes) with a Cyrillic paragraph added.
// The body's text must agree with LibreOffice's own text export of the same RTF; notes,
// comments, tables and the page are those of the source.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "core/document/chars.hpp"
#include "core/base/utf8.hpp"
#include "core/document/formats.hpp"
#include "core/document/model_dump.hpp"
#include "tests/core/document/document_text.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::rtf {
namespace {

namespace fs = std::filesystem;
using test::collapse;
using test::paragraph_text;

// Spliced into the source's XML as it stands, hence a whole <text:p> element. Its 25 letters count
// towards the more than 20 replaced escapes that CodePageBytesGiveTheSameText asks for.
constexpr std::string_view kCyrillic =
    "<text:p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! "
    "\xD0\xA3\xD0\xB7\xD0\xB1\xD0\xB5\xD0\xBA\xD1\x87\xD0\xB0: \xD0\x8E\xD0\xB7\xD0\xB1\xD0\xB5\xD0\xBA "
    "\xD1\x82\xD0\xB8\xD0\xBB\xD0\xB8.</text:p>";

// The static is filled on the first call and shared by the tests of one process, so later calls
// only return the path.
fs::path fixtures() {
    static const fs::path dir = [] {
        std::string fodt = test::read_bytes(fs::path(OVISTO_SOURCE_DIR) / "tests/core/document/docx/reader_source.fodt");
        // The last closing tag makes the added paragraph the end of the body. Without a tag the
        // source stays as it was, and the checks for the Cyrillic words fail.
        const std::size_t end = fodt.rfind("</office:text>");
        if (end != std::string::npos) fodt.insert(end, std::string(kCyrillic));
        return test::shared_fixtures("rtf-office", fodt, [&](const fs::path& out) {
            const fs::path profile = out / "profile";
            test::write_bytes(out / "source.fodt", fodt);
            if (test::soffice_convert(out / "source.fodt", "docx:MS Word 2007 XML", ".docx", out, profile).empty())
                return false;
            // Each conversion reads what the one before it wrote, so the order is fixed, and an
            // empty result ends the chain with false.
            if (test::soffice_convert(out / "source.docx", "rtf:Rich Text Format", ".rtf", out, profile).empty())
                return false;
            // The text is exported from the RTF, not from the DOCX, so LibreOffice and parse()
            // read the same input.
            return !test::soffice_convert(out / "source.rtf", "txt:Text (encoded):UTF8", ".txt", out / "text", profile)
                        .empty();
        });
    }();
    return dir;
}

std::string body_text(const Document& d) {
    std::string out;
    for (const Block& b : d.blocks)
        for (const Paragraph* p : Document::block_paragraphs(b)) paragraph_text(*p, out);
    return collapse(out);
}

// LibreOffice's text export without the list labels it prints.
std::string office_text() { return test::without_list_labels(test::read_bytes(fixtures() / "text" / "source.txt")); }

// Paragraphs are joined with nothing between them, and runs that are not text are passed over.
std::string texts(const std::vector<Paragraph>& ps) {
    std::string out;
    for (const auto& p : ps)
        for (const document::Run& r : p.runs)
            if (r.is_text_run()) out += r.text.str();
    return collapse(out);
}

class RtfOffice : public testing::Test {
protected:
    void SetUp() override {
        // The skip has to come before fixtures(), which runs soffice. A skip or a failed assertion
        // here also keeps the test body from running.
        if (!test::have_tool("soffice")) GTEST_SKIP() << "LibreOffice is needed";
        rtf = test::read_bytes(fixtures() / "source.rtf");
        ASSERT_FALSE(rtf.empty()) << "fixture not made";
    }
    std::string rtf;
};

TEST_F(RtfOffice, LibreOfficeRtfReadsWhole) {
    auto parsed = parse(rtf, std::nullopt);
    ASSERT_TRUE(parsed) << parsed.error().display();
    const Document& d = *parsed;
    SCOPED_TRACE(dump(d));
    EXPECT_EQ(body_text(d), office_text());
    // Equal texts alone would not show that the added paragraph survived the conversions, so one
    // of its words is looked for as well.
    EXPECT_NE(body_text(d).find(std::string("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82")), std::string::npos);

    const Table* table = nullptr;
    for (const Block& b : d.blocks)
        if (!table) table = as_table(b);
    ASSERT_TRUE(table);
    ASSERT_GE(table->rows.size(), 2u);
    // The spanning cell is one cell with span 2, not a cell followed by an empty one.
    EXPECT_EQ(table->rows[0].cells.size(), 1u);
    EXPECT_EQ(table->rows[0].cells[0].span, 2u);
    EXPECT_EQ(texts(table->rows[0].cells[0].paragraphs), "Span");

    ASSERT_EQ(d.notes.size(), 1u);
    EXPECT_EQ(texts(d.notes[0].paragraphs), "Footnote text");
    ASSERT_EQ(d.comments.size(), 1u);
    EXPECT_EQ(d.comments[0].author, "Vali");
    EXPECT_EQ(d.comments[0].text, "A remark");
    EXPECT_EQ(texts(d.section.header_footer.header), "Default header");
    ASSERT_TRUE(d.section.first_page);
    EXPECT_EQ(texts(d.section.first_page->header), "First header");
    EXPECT_EQ(texts(d.section.first_page->footer), "First footer");
    // A4 in points: 210 mm / 25.4 * 72 = 595.28. RTF keeps lengths in twentieths of a point, so a
    // small tolerance is needed.
    EXPECT_NEAR(d.section.page.width, 595.28f, 0.1f);
    EXPECT_NEAR(d.section.page.height, 841.89f, 0.1f);
    EXPECT_NEAR(d.section.page.margin_left, 70.87f, 0.2f);   // 2.5 cm
    EXPECT_NEAR(d.section.page.margin_right, 42.52f, 0.2f);  // 1.5 cm

    bool list = false, inserted = false, deleted = false;
    for (const Block& b : d.blocks)
        for (const Paragraph* p : Document::block_paragraphs(b)) {
            list = list || p->style.list.has_value();
            for (const document::Run& r : p->runs) {
                if (r.revision && r.revision->kind == RevisionKind::Insert) inserted = true;
                if (r.revision && r.revision->kind == RevisionKind::Delete) deleted = true;
            }
        }
    EXPECT_TRUE(list);
    EXPECT_TRUE(inserted);
    EXPECT_TRUE(deleted);
    ASSERT_EQ(d.images.size(), 1u);
    // 2 cm: 2 / 2.54 * 72 = 56.69 points.
    EXPECT_NEAR(d.images[0].width, 56.69, 0.5);
}

// The same file with its Cyrillic written in code page 1251: every "\u" escape of a letter
// that windows-1251 holds becomes that code-page byte, and the header names the code page.
TEST_F(RtfOffice, CodePageBytesGiveTheSameText) {
    // Matches only escapes whose fallback is \'3f, a question mark; the group captures the signed
    // decimal number.
    static const std::regex escape(R"(\\u(-?[0-9]+)\\'3f)");
    // Relies on the file beginning with exactly "{\rtf1", which is cut off and written again with
    // the code page after it.
    std::string cp1251 = "{\\rtf1\\ansicpg1251" + rtf.substr(std::string_view("{\\rtf1").size());
    std::string out;
    std::size_t last = 0, replaced = 0;
    // The iterator points into cp1251, so that string must not change during the loop; the result
    // grows in out.
    for (auto it = std::sregex_iterator(cp1251.begin(), cp1251.end(), escape); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        out.append(cp1251, last, static_cast<std::size_t>(m.position(0)) - last);
        last = static_cast<std::size_t>(m.position(0) + m.length(0));
        int unit = std::stoi(m[1].str());
        // RTF writes the unit as a signed 16-bit number, so those above 32767 come out negative:
        // -3913 stands for 61623.
        if (unit < 0) unit += 65536;
        std::string utf8;
        append_utf8(utf8, static_cast<char32_t>(unit));
        const auto report = text::encode_reporting(utf8, text::TextEncoding{"windows-1251", text::LineEnding::Lf, false});
        if (report.unmappable == 0 && report.bytes.size() == 1) {
            char hex[8];
            // Without the cast, a byte from 80 up would be sign-extended where char is signed and
            // print as ffffffcf.
            std::snprintf(hex, sizeof hex, "\\'%02x", static_cast<unsigned char>(report.bytes[0]));
            out += hex;
            ++replaced;
        } else {
            out += m.str(0);
        }
    }
    // The rest after the last match, with the closing brace of the document.
    out.append(cp1251, last);
    // With few or no replacements the two inputs would be nearly the same, and their agreement
    // would prove nothing.
    ASSERT_GT(replaced, 20u);
    auto with_escapes = parse(rtf, std::nullopt);
    auto code_page = parse(out, std::nullopt);
    ASSERT_TRUE(with_escapes && code_page);
    EXPECT_EQ(body_text(*code_page), body_text(*with_escapes));
    EXPECT_NE(body_text(*code_page).find("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!"),
              std::string::npos);
}

}  // namespace
}  // namespace ovisto::document::rtf
