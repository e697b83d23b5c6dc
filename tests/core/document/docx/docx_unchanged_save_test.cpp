// Files other programs made, read and written again unchanged: what a save must keep of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
}  // namespace ovisto::document::docx
