// Files other programs made, read and written again unchanged: what a save must keep of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base/ascii.hpp"
#include "core/base/zip.hpp"
#include "core/document/formats.hpp"
#include "core/document/io.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::document::docx {
namespace {

namespace fs = std::filesystem;

TEST(DocxUnchangedSave, KeepsWhatTheFileHad) {
    struct Case {
        const char* file;
        const char* markup;  // found as often in the written main part as in the file's
    } cases[] = {
        // The drop cap's frame, with its letter in it and not again in the paragraph.
        {"pandoc-drop_cap.docx", "<w:framePr"},
        {"pandoc-drop_cap.docx", "w:dropCap=\"drop\""},
        {"pandoc-drop_cap.docx", "w:dropCap=\"margin\""},
        {"pandoc-drop_cap.docx", ">D<"},
        {"pandoc-drop_cap.docx", "rop cap."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.markup);
        const fs::path path = test::shared_corpus("faults") / "docx" / c.file;
        ASSERT_TRUE(fs::exists(path)) << path;
        const std::string bytes = test::read_bytes(path);
        auto doc = document::read(document::SharedBytes(std::string(bytes)), DocFormat::Docx);
        ASSERT_TRUE(doc) << doc.error().display();
        auto written = document::write(*doc, DocFormat::Docx);
        ASSERT_TRUE(written) << written.error().display();
        const std::string before = test::main_part_of(bytes), after = test::main_part_of(*written);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(test::count_of(after, c.markup), test::count_of(before, c.markup)) << after.substr(0, 4000);
    }
}

// The main part's entry: its compressed bytes and what it inflates to.
struct MainEntry {
    std::string stored;
    std::string bytes;
};
MainEntry main_entry(const std::string& package) {
    auto archive = zip::Archive::open(std::make_shared<const std::string>(package));
    if (!archive) return {};
    const auto at = archive->find("word/document.xml");
    if (!at) return {};
    auto bytes = archive->read(*at);
    const auto stored = archive->stored_data(*at);
    return {stored ? std::string(*stored) : std::string(), bytes ? *bytes : std::string()};
}

// The first text run of six bytes or more gets "Edited" for its first six.
bool edit_first_run(Document& doc) {
    for (Block& b : doc.blocks) {
        auto* p = std::get_if<Paragraph>(&b);
        if (!p) continue;
        for (Run& r : p->runs) {
            if (!r.is_text_run() || r.text.size() < 6) continue;
            std::string t = r.text.str();
            t.replace(0, 6, "Edited");
            r.text = t;
            return true;
        }
    }
    return false;
}

// A main part that a save leaves as it was is the source's entry copied as stored, never
// deflated again; one that changed, or that was read in another encoding, is written anew.
TEST(DocxUnchangedSave, MainPartCopiedAsStoredUntilItChanges) {
    const fs::path corpus = fs::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/docx";
    const fs::path faults = test::shared_corpus("faults") / "docx";
    struct Case {
        const char* name;
        fs::path file;
        bool edit;
        bool copied;
    } cases[] = {
        // Its declaration in single quotes, as python-docx writes it.
        {"python-docx", corpus / "python_docx.docx", false, true},
        {"pandoc", faults / "pandoc-lists.docx", false, true},
        {"python-docx, edited", corpus / "python_docx.docx", true, false},
        {"pandoc, edited", faults / "pandoc-lists.docx", true, false},
        // Held in UTF-8 since it was read.
        {"UTF-16 main part", faults / "made-utf16_main_part.docx", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::exists(c.file)) << c.file;
        const std::string bytes = test::read_bytes(c.file);
        auto doc = document::read(document::SharedBytes(std::string(bytes)), DocFormat::Docx);
        ASSERT_TRUE(doc) << doc.error().display();
        if (c.edit) {
            ASSERT_TRUE(edit_first_run(*doc));
        }
        auto written = document::write(*doc, DocFormat::Docx);
        ASSERT_TRUE(written) << written.error().display();
        const MainEntry before = main_entry(bytes), after = main_entry(*written);
        ASSERT_FALSE(after.bytes.empty());
        EXPECT_EQ(after.stored == before.stored, c.copied);
        EXPECT_EQ(after.bytes.find("Edited") != std::string::npos, c.edit);
        // What was written reads back as the document it was made from.
        auto again = document::read(document::SharedBytes(std::string(*written)), DocFormat::Docx);
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(again->blocks.size(), doc->blocks.size());
        // Written anew, it is UTF-8 and says so.
        if (!c.copied) {
            const std::string declaration = after.bytes.substr(0, after.bytes.find("?>") + 2);
            EXPECT_TRUE(declaration.starts_with("<?xml ")) << declaration;
            EXPECT_EQ(ascii_lower(declaration).find("utf-16"), std::string::npos) << declaration;
        }
    }
}

}  // namespace
}  // namespace ovisto::document::docx
