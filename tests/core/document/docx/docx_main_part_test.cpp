// The main part of a long document is deflated while its body is being written, a piece at a
// time: the pieces come together in order, the section properties and the closing tags come
// after the last of them, and the package reads back as the document that was written, new or
// saved over its source, edited or not.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base/zip.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/formats.hpp"
#include "core/document/model_dump.hpp"
#include "tests/core/document/docx/docx_package.hpp"

namespace ovisto::document::docx {
namespace {

std::string write_ok(const Document& d) {
    auto bytes = write(d);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().display());
    return bytes ? *bytes : std::string();
}

Document read_ok(const std::string& bytes) {
    auto doc = read(SharedBytes(bytes));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : Document{};
}

std::string main_part(const std::string& zipped) {
    auto archive = zip::Archive::open(std::make_shared<const std::string>(zipped));
    EXPECT_TRUE(archive);
    if (!archive) return {};
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        if (archive->entries()[i].name != "word/document.xml") continue;
        auto bytes = archive->read(i);
        EXPECT_TRUE(bytes);
        return bytes ? *bytes : std::string();
    }
    ADD_FAILURE() << "no main part";
    return {};
}

// Far more than one piece of body: paragraphs of markup-special and Cyrillic text, with a
// table and a page break now and then, so that pieces end inside every kind of block.
Document long_document() {
    Document d;
    for (int i = 0; i < 6000; ++i) {
        d.blocks.push_back(Paragraph::plain("Paragraph " + std::to_string(i) +
                                            " <a & b> \"quoted\" 'single' — Ўзбек тили, Қарақалпақ тили"));
        if (i % 500 == 250) {
            Table t = Table::grid(3, 2);
            for (auto& row : t.rows)
                for (auto& cell : row.cells) cell.paragraphs = {Paragraph::plain("cell " + std::to_string(i))};
            d.blocks.push_back(std::move(t));
        }
        if (i % 1000 == 999) d.blocks.push_back(PageBreak{});
    }
    return d;
}

TEST(DocxMainPart, LongBodyWrittenInPiecesReadsBackWhole) {
    const Document d = long_document();
    const std::string fresh = write_ok(d);
    const std::string xml = main_part(fresh);
    ASSERT_GT(xml.size(), std::size_t{3} * 256 * 1024) << "the body spans several pieces";
    EXPECT_TRUE(xml.starts_with("<?xml")) << xml.substr(0, 80);
    EXPECT_TRUE(xml.ends_with("</w:body></w:document>")) << xml.substr(xml.size() - 80);
    EXPECT_EQ(xml.find("<w:body>"), xml.rfind("<w:body>"));
    // The section properties close the body, after its last paragraph.
    const std::size_t sect = xml.rfind("<w:sectPr");
    ASSERT_NE(sect, std::string::npos);
    EXPECT_GT(sect, xml.rfind("Paragraph 5999"));
    EXPECT_EQ(xml.find('\x01'), std::string::npos);
    std::size_t paragraphs = 0;
    for (std::size_t at = xml.find("Paragraph "); at != std::string::npos; at = xml.find("Paragraph ", at + 1))
        ++paragraphs;
    EXPECT_EQ(paragraphs, 6000u) << "every piece once, none lost";

    const Document back = read_ok(fresh);
    EXPECT_EQ(dump(back), dump(read_ok(write_ok(back)))) << "a save of what was read reads the same";
    EXPECT_NE(dump(back).find("Paragraph 5999"), std::string::npos);

    // Saved over its own source, unedited and with one paragraph changed in the middle.
    const std::string again = write_ok(back);
    EXPECT_EQ(write_ok(read_ok(again)), again) << "a second save gives the same bytes";
    Document edited = read_ok(fresh);
    std::get<Paragraph>(edited.blocks[3000]).runs.front().text = std::string("changed <here>");
    const std::string saved = write_ok(edited);
    EXPECT_EQ(dump(read_ok(saved)), dump(edited));
    EXPECT_NE(main_part(saved).find("changed &lt;here&gt;"), std::string::npos);
}

TEST(DocxMainPart, SmallAndEmptyDocumentsKeepTheirShape) {
    for (const Document& d : {Document{}, [] {
                                  Document one;
                                  one.blocks.push_back(Paragraph::plain("only"));
                                  return one;
                              }()}) {
        const std::string bytes = write_ok(d);
        const std::string xml = main_part(bytes);
        EXPECT_TRUE(xml.ends_with("</w:body></w:document>")) << xml;
        EXPECT_EQ(dump(read_ok(bytes)), dump(read_ok(write_ok(read_ok(bytes)))));
    }
}

}  // namespace
}  // namespace ovisto::document::docx
