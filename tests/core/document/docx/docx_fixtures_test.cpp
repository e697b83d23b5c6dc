// The reader against real documents: DOCX that LibreOffice converts from a flat ODT holding
// every kind of content the reader knows, and DOCX that python-docx writes. The body's text
// must agree with LibreOffice's own text export of the same file; notes, comments, headers,
// footers and the page are those of the source.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/document/chars.hpp"
#include "core/document/formats.hpp"
#include "core/document/model_dump.hpp"
#include "tests/core/document/document_text.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::docx {
namespace {

namespace fs = std::filesystem;
using test::collapse;
using test::paragraph_text;

const fs::path kHere = fs::path(OVISTO_SOURCE_DIR) / "tests/core/document/docx";

// Makes the fixtures once per build: the two DOCX files and LibreOffice's text of each.
fs::path fixtures() {
    static const fs::path dir = [] {
        const std::string fodt = test::read_bytes(kHere / "reader_source.fodt");
        const std::string script = test::read_bytes(kHere / "reader_styled.py");
        return test::shared_fixtures("docx-reader", fodt + script, [&](const fs::path& out) {
            const fs::path profile = out / "profile";
            test::write_bytes(out / "source.fodt", fodt);
            if (test::soffice_convert(out / "source.fodt", "docx:MS Word 2007 XML", ".docx", out, profile).empty())
                return false;
            test::write_bytes(out / "styled.py", script);
            // Debian's interpreter, where python3-docx is installed.
            if (test::run_tool({"/usr/bin/python3", (out / "styled.py").string(), (out / "styled.docx").string()}, 120,
                               (out / "python.log").string()) != 0)
                return false;
            for (const char* name : {"source.docx", "styled.docx"}) {
                if (test::soffice_convert(out / name, "txt:Text", ".txt", out / "text", profile).empty()) return false;
            }
            return true;
        });
    }();
    return dir;
}

Document read_fixture(const std::string& name) {
    const fs::path path = fixtures() / name;
    EXPECT_TRUE(fs::exists(path)) << "fixture " << path << " was not made (LibreOffice, python3-docx)";
    auto doc = read(SharedBytes(test::read_bytes(path)));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : Document{};
}

// The body as a reader of it sees it: kept objects by their visible text.
std::string body_text(const Document& d) {
    std::string out;
    for (const Block& b : d.blocks) {
        if (const auto* p = std::get_if<Paragraph>(&b)) {
            paragraph_text(*p, out);
        } else if (const auto* t = std::get_if<Table>(&b)) {
            for (const Row& row : t->rows) {
                for (const Cell& cell : row.cells) {
                    for (const Paragraph& p : cell.paragraphs) paragraph_text(p, out);
                }
            }
        } else if (const auto* n = std::get_if<Native>(&b)) {
            out += n->text + "\n";
        }
    }
    return collapse(out);
}

// LibreOffice's text export without the list labels it prints.
std::string office_text(const std::string& name) {
    return test::without_list_labels(test::read_bytes(fixtures() / "text" / name));
}

// Paragraph texts without the objects (fields, images) standing in them.
std::string texts(const std::vector<Paragraph>& ps) {
    std::string out;
    for (const auto& p : ps) {
        for (const document::Run& r : p.runs) {
            if (r.is_text_run()) out += r.text.str();
        }
    }
    return out;
}

TEST(DocxFixtures, LibreOfficeDocumentReadsWhole) {
    Document d = read_fixture("source.docx");
    EXPECT_EQ(body_text(d), office_text("source.txt"));
    const std::string dumped = dump(d);
    SCOPED_TRACE(dumped);

    // Headings, lists, the hyperlink, tracked changes, bookmarks, the page break, the image.
    EXPECT_EQ(std::get<Paragraph>(d.blocks[0]).style.role, Role::heading(1));
    EXPECT_NE(dumped.find("\"link\" link=\"https://example.org/\""), std::string::npos);
    EXPECT_NE(dumped.find("\"inserted\" ins(\"Ali\")"), std::string::npos);
    EXPECT_NE(dumped.find("\"removed words\" del(\"Ali\")"), std::string::npos);
    std::vector<std::string> lists;
    bool bookmark = false, page_break = false;
    for (const Block& b : d.blocks) {
        const auto* p = std::get_if<Paragraph>(&b);
        if (!p) continue;
        if (p->style.list) lists.push_back((p->style.list->kind == ListKind::Bullet ? "b" : "n") + std::to_string(p->style.list->level));
        if (p->native && p->native->markup.find("bookmarkStart") != std::string::npos) bookmark = true;
        for (const document::Run& r : p->runs) {
            if (r.native && r.native->markup == R"(<w:r><w:br w:type="page"/></w:r>)") page_break = true;
        }
    }
    // The heading takes part in LibreOffice's outline numbering, whose levels show no label
    // (format "none", which counts as a bullet list); then the list of the source.
    EXPECT_EQ(lists, (std::vector<std::string>{"b0", "n0", "b1", "n0"}));
    EXPECT_TRUE(bookmark);
    EXPECT_TRUE(page_break);
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].format, "png");
    EXPECT_NEAR(d.images[0].width, 56.69, 0.05);  // 2 cm
    EXPECT_NEAR(d.images[0].height, 28.35, 0.05);

    // The table: a spanning cell, a nested table kept whole, column widths from the grid.
    const Table* table = nullptr;
    for (const Block& b : d.blocks) {
        if (!table) table = std::get_if<Table>(&b);
    }
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_EQ(table->rows[0].cells[0].span, 2u);
    ASSERT_EQ(table->widths.size(), 2u);
    EXPECT_NEAR(table->widths[0] + table->widths[1], 481.95, 0.5);  // 21 cm less 4 cm of margins
    const document::Run& nested = table->rows[1].cells[1].paragraphs.at(0).runs.at(0);
    ASSERT_TRUE(nested.native);
    EXPECT_TRUE(nested.native->markup.starts_with("<w:tbl>"));
    EXPECT_EQ(nested.native->text, "Inner");

    // Outside the body, against the source.
    ASSERT_EQ(d.notes.size(), 1u);
    EXPECT_EQ(collapse(texts(d.notes[0].paragraphs)), "Footnote text");
    ASSERT_EQ(d.comments.size(), 1u);
    EXPECT_EQ(d.comments[0].author, "Vali");
    EXPECT_EQ(d.comments[0].text, "A remark");
    struct Band {
        const char* what;
        std::string read, source;
    };
    ASSERT_TRUE(d.section.first_page);
    const auto& footer = d.section.header_footer.footer;
    for (const Band& b : std::vector<Band>{{"header", texts(d.section.header_footer.header), "Default header"},
                                           {"footer", collapse(texts(footer)), "Page"},
                                           {"first header", texts(d.section.first_page->header), "First header"},
                                           {"first footer", texts(d.section.first_page->footer), "First footer"}}) {
        EXPECT_EQ(b.read, b.source) << b.what;
    }
    ASSERT_FALSE(footer.empty());
    EXPECT_EQ(footer[0].runs.back().field, Field::Page);  // the complex PAGE field, result set aside
    const PageSetup& page = d.section.page;
    struct Length {
        const char* what;
        float read, source, tolerance;
    };
    // LibreOffice puts the header and footer inside the top and bottom margins.
    for (const Length& l : std::vector<Length>{{"width", page.width, 595.28f, 0.1f},
                                               {"height", page.height, 841.89f, 0.1f},
                                               {"left", page.margin_left, 70.87f, 0.1f},
                                               {"right", page.margin_right, 42.52f, 0.1f},
                                               {"header", page.header_distance, 56.69f, 0.1f},
                                               {"footer", page.footer_distance, 56.69f, 0.1f},
                                               {"top", page.margin_top, 56.69f, 20.0f},
                                               {"bottom", page.margin_bottom, 56.69f, 20.0f}}) {
        EXPECT_NEAR(l.read, l.source, l.tolerance) << l.what;
    }
}

TEST(DocxFixtures, PythonDocxStylesAndCharacterProperties) {
    Document d = read_fixture("styled.docx");
    EXPECT_EQ(body_text(d), office_text("styled.txt"));
    const std::string dumped = dump(d);
    SCOPED_TRACE(dumped);
    ASSERT_GE(d.blocks.size(), 5u);
    const auto& title = std::get<Paragraph>(d.blocks[0]);
    EXPECT_EQ(title.style.role, Role::title());
    EXPECT_FALSE(title.native);  // the standard "Title" style: nothing kept
    EXPECT_EQ(std::get<Paragraph>(d.blocks[1]).style.role, Role::heading(2));
    EXPECT_EQ(std::get<Paragraph>(d.blocks[2]).style.role, Role::quote());
    const auto& runs = std::get<Paragraph>(d.blocks[3]).runs;
    std::string lines;
    for (const document::Run& r : runs) {
        std::string line = dump(Paragraph{{r}, {}, std::nullopt, {}});
        lines += line.substr(line.find('\n') + 3);
    }
    EXPECT_EQ(lines,
              "\"plain \"\n"
              "\"bold \" bold\n"
              "\"italic \" italic\n"
              "\"under \" underline\n"
              "\"strike \" strike\n"
              "\"big \" size=14\n"
              "\"red \" color=#ff0000\n"
              "\"arial \" font=\"Arial\"\n"
              "\"marked \" highlight=#ffff00\n"
              "\"up\" sup\n"
              "\" down\" sub\n");
    const auto* table = std::get_if<Table>(&d.blocks[4]);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_EQ(table->rows[1].cells[1].paragraphs[0].text(), "d");
    EXPECT_EQ(table->rows[1].cells[1].source, 1u);
}

}  // namespace
}  // namespace ovisto::document::docx
