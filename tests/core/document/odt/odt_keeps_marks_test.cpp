// What an ODT save keeps of its source: a reference mark ends where it ended, and a tracked
// change read from a Word file keeps the time it was made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/document/io.hpp"
#include "core/document/package/package.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::odt {
namespace {

namespace fs = std::filesystem;

// Any failure gives an empty string, so a broken package shows up as a failed search in the
// caller's check.
std::string content_of(const std::string& zip) {
    auto pkg = package::Package::open(zip);
    if (!pkg) return {};
    auto bytes = pkg->read("content.xml");
    // Two layers are tested before the text is taken: whether the read succeeded, and whether it
    // found the part.
    return bytes && *bytes ? **bytes : std::string();
}

// LibreOffice locks its profile directory while it runs. The process id in the name keeps test
// processes that run side by side from waiting on or disturbing each other.
fs::path profile_dir() {
    return fs::path(OVISTO_BINARY_DIR) / "test-fixtures" / ("odt-marks-profile-" + std::to_string(::getpid()));
}

TEST(OdtKeepsMarks, AReferenceMarkEndsWhereItEnded) {
    const fs::path source = test::shared_corpus("faults") / "odt" / "pandoc-referenceToText.odt";
    ASSERT_TRUE(fs::exists(source)) << source;
    auto doc = read_path(source, DocFormat::Odt);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->plain_text().substr(0, 10), "Some text.");
    auto written = write(*doc, DocFormat::Odt);
    ASSERT_TRUE(written) << written.error().display();
    const std::string content = content_of(*written);
    // The mark covers "Some text" without the period, so its end has to stand before the period
    // and not at the end of the sentence.
    EXPECT_NE(content.find(R"(<text:reference-mark-start text:name="an anchor"/>Some text<text:reference-mark-end text:name="an anchor"/>.)"),
              std::string::npos)
        << content;

    // LibreOffice's reading: the reference to the mark shows what the mark covers.
    ASSERT_TRUE(test::have_tool("soffice"));
    test::ScratchDir dir;
    test::write_bytes(dir / "saved.odt", *written);
    const fs::path txt = test::soffice_convert(dir / "saved.odt", "txt:Text (encoded):UTF8", ".txt", dir / "text", profile_dir());
    ASSERT_FALSE(txt.empty());
    const std::string text = test::read_bytes(txt);
    EXPECT_NE(text.find("A reference to Some text."), std::string::npos) << text;
    // If the mark's end slipped past the period, the reference would show "Some text." and the
    // sentence's own period would follow, giving two in a row.
    EXPECT_EQ(text.find("Some text.."), std::string::npos) << text;
}

// One insertion and one deletion with different times go from Word markup through the model into
// ODT. Distinct dates make sure that each change keeps its own time, and that the deletion, whose
// text is no longer part of the document, keeps one as well.
TEST(OdtKeepsMarks, ATrackedChangeFromWordKeepsItsTime) {
    const std::string docx = test::make_docx(
        R"(<w:p><w:r><w:t xml:space="preserve">old </w:t></w:r>)"
        R"(<w:ins w:id="1" w:author="Ali" w:date="2014-06-25T10:40:00Z"><w:r><w:t>new</w:t></w:r></w:ins>)"
        R"(<w:del w:id="2" w:author="Vali" w:date="2015-01-02T03:04:05Z"><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>)");
    auto doc = read(SharedBytes(std::string(docx)), DocFormat::Docx);
    ASSERT_TRUE(doc) << doc.error().display();
    auto written = write(*doc, DocFormat::Odt);
    ASSERT_TRUE(written) << written.error().display();
    const std::string content = content_of(*written);
    EXPECT_NE(content.find("<dc:date>2014-06-25T10:40:00Z</dc:date>"), std::string::npos) << content;
    EXPECT_NE(content.find("<dc:date>2015-01-02T03:04:05Z</dc:date>"), std::string::npos) << content;
}

}  // namespace
}  // namespace ovisto::document::odt
