// A long document python-docx made, read and saved again unedited (the main part copied as
// stored) and with one run edited (the main part deflated in runs at the level its markup calls
// for): python-docx and LibreOffice read it back, and the file stays about as small as
// python-docx's own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/base/zip.hpp"
#include "core/document/formats.hpp"
#include "core/document/io.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::docx {
namespace {

namespace fs = std::filesystem;

// 300 pages of headings, formatted runs, lists and tables, as python-docx writes them.
constexpr const char* kMake = R"(import sys
from docx import Document
from docx.enum.text import WD_BREAK
d = Document()
words = 'A long report has many words in it, and this sentence stands for its body text. '
for page in range(300):
    d.add_heading('Chapter %d' % (page + 1), level=1)
    for p in range(4):
        para = d.add_paragraph(words * 2)
        para.add_run('bold words').bold = True
        para.add_run(' and ')
        para.add_run('italic ones').italic = True
        para.add_run(', ' + words * 2)
    for k in range(5):
        d.add_paragraph('List item with a few words', style='List Number')
    t = d.add_table(rows=4, cols=3)
    t.style = 'Table Grid'
    for r in range(4):
        for c in range(3):
            t.cell(r, c).text = 'Cell text'
    d.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
d.save(sys.argv[1])
)";

// What python-docx reads of a file: its paragraphs, the edited ones, the last heading, and the
// main part's compressed size.
constexpr const char* kRead = R"(import sys, zipfile
from docx import Document
d = Document(sys.argv[1])
texts = [p.text for p in d.paragraphs]
heads = [t for p, t in zip(d.paragraphs, texts) if p.style.name == 'Heading 1']
print(len(texts), sum(1 for t in texts if t.startswith('Edited')), heads[-1], len(d.tables),
      zipfile.ZipFile(sys.argv[1]).getinfo('word/document.xml').compress_size)
)";

struct Read {
    std::size_t paragraphs = 0, edited = 0, tables = 0, main_compressed = 0;
    std::string last_heading;
};

Read python_docx_reads(const test::ScratchDir& dir, const fs::path& file) {
    int status = -1;
    const std::string out =
        test::capture_tool({"/usr/bin/python3", (dir / "read.py").string(), file.string()}, 120, &status);
    EXPECT_EQ(status, 0) << out;
    Read r;
    std::string chapter, number;
    std::istringstream(out) >> r.paragraphs >> r.edited >> chapter >> number >> r.tables >> r.main_compressed;
    r.last_heading = chapter + " " + number;
    return r;
}

// The main part's compressed bytes as the package stores them.
std::string stored_main(const std::string& package) {
    auto archive = zip::Archive::open(std::make_shared<const std::string>(package));
    if (!archive) return {};
    const auto at = archive->find("word/document.xml");
    const auto stored = at ? archive->stored_data(*at) : std::nullopt;
    return stored ? std::string(*stored) : std::string();
}

TEST(DocxLongSave, OthersReadTheSavedFileAndItStaysSmall) {
    test::ScratchDir dir;
    test::write_bytes(dir / "make.py", kMake);
    test::write_bytes(dir / "read.py", kRead);
    const fs::path source = dir / "long.docx";
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", (dir / "make.py").string(), source.string()}, 300), 0)
        << "python3-docx makes the document";
    const std::string bytes = test::read_bytes(source);
    const Read before = python_docx_reads(dir, source);
    ASSERT_EQ(before.last_heading, "Chapter 300");

    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "one run edited" : "unedited");
        auto doc = document::read(document::SharedBytes(std::string(bytes)), DocFormat::Docx);
        ASSERT_TRUE(doc) << doc.error().display();
        if (edit) {
            bool done = false;
            for (Block& b : doc->blocks) {
                auto* p = std::get_if<Paragraph>(&b);
                if (!p || p->style.role.is(Role::Tag::Heading) || p->runs.empty() || !p->runs.front().is_text_run())
                    continue;
                std::string t = p->runs.front().text.str();
                if (t.size() < 6) continue;
                t.replace(0, 6, "Edited");
                p->runs.front().text = t;
                done = true;
                break;
            }
            ASSERT_TRUE(done);
        }
        auto written = document::write(*doc, DocFormat::Docx);
        ASSERT_TRUE(written) << written.error().display();
        const fs::path saved = dir / (edit ? "edited.docx" : "saved.docx");
        test::write_bytes(saved, *written);

        const Read after = python_docx_reads(dir, saved);
        EXPECT_EQ(after.paragraphs, before.paragraphs);
        EXPECT_EQ(after.tables, before.tables);
        EXPECT_EQ(after.edited, edit ? 1u : 0u);
        EXPECT_EQ(after.last_heading, "Chapter 300");
        // python-docx deflates at zlib's default level; ours stays within a tenth of it.
        EXPECT_LE(after.main_compressed * 10, before.main_compressed * 11)
            << after.main_compressed << " against " << before.main_compressed;
        EXPECT_LE(written->size() * 10, bytes.size() * 11) << written->size() << " against " << bytes.size();
        // Unedited, the main part is the source's entry as stored.
        EXPECT_EQ(stored_main(*written) == stored_main(bytes), !edit);

        const fs::path text =
            test::soffice_convert(saved, "txt:Text (encoded):UTF8", "txt", dir / "out", dir / "profile");
        ASSERT_FALSE(text.empty()) << "LibreOffice reads the saved file";
        const std::string plain = test::read_bytes(text);
        EXPECT_NE(plain.find("Chapter 300"), std::string::npos);
        EXPECT_EQ(plain.find("Edited") != std::string::npos, edit);
    }
}

}  // namespace
}  // namespace ovisto::document::docx
