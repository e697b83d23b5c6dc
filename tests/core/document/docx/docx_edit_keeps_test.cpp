// Edits of real files through the model, saved and read back by python-docx and LibreOffice:
// only the edited text changes, no paragraph lands inside another, and the ids of bookmarks and
// comment ranges stay unique.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/document/chars.hpp"
#include "core/document/edit.hpp"
#include "core/document/edit_style.hpp"
#include "core/document/io.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::docx {
namespace {

namespace fs = std::filesystem;

// The process id in the name gives each running test process a LibreOffice profile of its own,
// since two soffice processes cannot work on one profile at once. Within a process the path stays
// the same, so the runs that follow reuse the profile the first one set up.
fs::path profile_dir() {
    return fs::path(OVISTO_BINARY_DIR) / "test-fixtures" / ("docx-edit-profile-" + std::to_string(::getpid()));
}

// Every paragraph's text as python-docx reads it (content controls' runs too), tables' cells and
// block controls' paragraphs in place, one a line.
constexpr const char* kPythonText = R"(import sys, docx
from docx.table import Table
from docx.text.paragraph import Paragraph
from docx.text.run import Run
for path in sys.argv[1:]:
    d = docx.Document(path)
    lines = []
    # The paragraph's runs, and those of the content controls inside it, which python-docx's
    # own reading leaves out.
    def paragraph_text(paragraph, element):
        text = ''
        for child in element.iterchildren():
            tag = child.tag.rsplit('}', 1)[-1]
            if tag == 'r':
                text += Run(child, paragraph).text
            elif tag in ('sdt', 'sdtContent'):
                text += paragraph_text(paragraph, child)
        return text
    def walk(parent, element):
        for child in element.iterchildren():
            tag = child.tag.rsplit('}', 1)[-1]
            if tag == 'p':
                lines.append(paragraph_text(Paragraph(child, parent), child))
            elif tag in ('sdt', 'sdtContent'):
                walk(parent, child)
            elif tag == 'tbl':
                for row in Table(child, parent).rows:
                    for cell in row.cells:
                        walk(cell, cell._tc)
    walk(d, d.element.body)
    with open(path + '.py.txt', 'w', encoding='utf-8') as out:
        out.write('\n'.join(lines))
)";

// Enter splits the paragraph at the position; Type inserts the case's text there. The plain-text
// counterparts, a line feed or the typed string, are in expected_text.
enum class Op { Enter, Type };

// One edit, described so that it can be made twice: by edit_at on the model and by expected_text
// on the plain text a program read from the source. The strings are borrowed pointers, so whatever
// they point into must live until the cases have run.
struct Case {
    const char* file;
    // The first occurrence counts, so the needle must occur first at the same place in the model
    // and in both programs' text. An empty needle matches at position 0, the start of the first
    // flow.
    const char* needle;  // text of the paragraph the edit goes into
    // Counted in characters, not bytes, and allowed to equal the needle's length: 20 in
    // "Introduction chapter" is the position right after the last letter.
    std::size_t at;      // characters into the needle
    Op op;
    const char* typed;  // for Type
};

// The position `at` characters into the first occurrence of `needle` in one of the flows of the
// body or of a table's cells; the edit runs there.
bool edit_at(Document& doc, const Case& c) {
    // Returns false without touching the flow when the needle is not in it, so the search below
    // goes on to the next flow or cell.
    const std::function<bool(edit::Flow&)> apply = [&](edit::Flow& flow) {
        const std::string text = edit::flow_text(flow);
        const std::size_t found = text.find(c.needle);
        if (found == std::string::npos) return false;
        // find gives a byte offset while the edit functions take character positions, so the text
        // before the match is counted in characters. In a flow that reads "Dear Customer name
        // here", the needle "Customer name here" is found at 5, and with at = 9 the edit runs at
        // 14, just before "name".
        const std::size_t pos = chars::count(std::string_view(text).substr(0, found)) + c.at;
        if (c.op == Op::Enter) {
            edit::split_at(flow, pos);
        } else {
            // The style is taken from the position itself, so the typed text looks like what
            // stands there, as it does for someone typing.
            edit::insert(flow, pos, c.typed, edit::style_at(flow, pos));
        }
        return true;
    };
    // The search returns right after the first edit. An Enter adds a paragraph, and the segments
    // listed here were cut before it.
    for (const edit::FlowSegment& s : edit::segments(doc.blocks)) {
        if (s.kind == edit::FlowSegment::Kind::Flow) {
            // with_flow gives an optional: no value is treated like a needle that was not found,
            // and the search moves on.
            if (edit::with_flow(doc.blocks, s.first, apply).value_or(false)) return true;
        } else if (Table* t = as_table(doc.blocks[s.first])) {
            // Each cell is a flow of its own with positions from 0, so a needle has to lie within
            // one cell to be found.
            for (Row& row : t->rows)
                for (Cell& cell : row.cells)
                    if (apply(cell.paragraphs)) return true;
        }
    }
    // No flow and no cell held the needle. The callers assert on this result, so a mistyped needle
    // fails the test instead of comparing an unedited file.
    return false;
}

// Makes the same edit on plain text, which gives the text the saved file should read as.
// "Introduction chapter" with at = 5 and Enter becomes "Intro", a line feed and "duction chapter";
// the text around it stays byte for byte. An absent needle gives the text back unchanged, and the
// comparison with the edited file then fails.
std::string expected_text(const std::string& before, const Case& c) {
    std::string needle = c.needle;
    // std::string::insert needs a byte offset, and the two differ as soon as a character before
    // the position takes more than one byte in UTF-8.
    const std::size_t byte = chars::byte_offset(needle, c.at);
    std::string edited = needle;
    edited.insert(byte, c.op == Op::Enter ? std::string("\n") : std::string(c.typed));
    std::string out = before;
    const std::size_t at = out.find(needle);
    if (at != std::string::npos) out.replace(at, needle.size(), edited);
    return out;
}

// The ids of each marker element of the main part, with how often each occurs.
std::map<std::string, int> marker_ids(const std::string& xml) {
    std::map<std::string, int> out;
    // The key is the element's name and its id, such as "bookmarkStart 3", because a start and its
    // end share an id, and bookmarks and comments are numbered apart. With the id alone a correct
    // pair would look like a duplicate. [^>]*? keeps the match within one tag, wherever the id
    // stands among the attributes.
    static const std::regex marker(R"re(<w:(bookmarkStart|bookmarkEnd|commentRangeStart|commentRangeEnd)\b[^>]*?w:id="([^"]*)")re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), marker); it != std::sregex_iterator(); ++it)
        ++out[(*it)[1].str() + " " + (*it)[2].str()];
    return out;
}

// Whether a paragraph starts inside another one.
bool paragraph_in_paragraph(const std::string& xml) {
    // The number of paragraphs open at this point of the markup. It goes no higher than 1, because
    // a start tag met while one is open ends the search with true.
    int depth = 0;
    // The character after "w:p" is part of the match so that longer names such as w:pPr and
    // w:pStyle are not taken for paragraphs.
    static const std::regex tag(R"(<(/?)w:p([ >/]))");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it) {
        const bool close = (*it)[1].length() > 0;
        // The match ends right after the element's name, so the end of the tag is looked up
        // separately to see whether a slash comes before it.
        const std::size_t end = xml.find('>', static_cast<std::size_t>(it->position()));
        const bool self_closing = end != std::string::npos && xml[end - 1] == '/';
        if (close) {
            --depth;
        } else {
            // Tested before the self-closing case, so an empty paragraph written as a single tag
            // inside an open one is reported too.
            if (depth > 0) return true;
            // A self-closing paragraph has no end tag to bring the depth back down. Counting it
            // would make the next, perfectly separate paragraph look nested.
            if (!self_closing) ++depth;
        }
    }
    return false;
}

std::string without_trailing_space(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// LibreOffice's text: no byte order mark, line feeds alone, no trailing blank.
std::string office_text(std::string s) {
    // The three bytes are the UTF-8 form of the byte order mark; left in, they would sit before
    // the first word and spoil every comparison.
    if (s.starts_with("\xEF\xBB\xBF")) s.erase(0, 3);
    std::string out;
    // A carriage return before a line feed is dropped, and one standing alone becomes a line feed.
    // "a\r\nb\rc\n" therefore comes out as "a\nb\nc", its last line feed removed by the trimming.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') out.push_back(s[i]);
        else if (i + 1 >= s.size() || s[i + 1] != '\n') out.push_back('\n');
    }
    return without_trailing_space(std::move(out));
}


// GoogleTest builds a new fixture for each test, so the directory and the list of saved files
// start empty. run_cases is meant to be called once in a test: it numbers its files from case0,
// and a second call would find those names taken when it copies the source.
class DocxEditKeeps : public ::testing::Test {
protected:
    // Edits each case's file, saves it, and reads source and result with both programs.
    void run_cases(const std::vector<Case>& cases) {
        // It works in three passes: edit and save every case, let each program read all the files
        // in one run, then compare case by case. Starting the programs once for the whole list
        // saves their start-up time for each case.
        ASSERT_TRUE(test::have_tool("soffice"));
        std::vector<std::string> files;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.file);
            // c.file may also be an absolute path: the / operator then drops the corpus directory
            // on its left. The cover page test relies on this to run on a file it has made itself.
            const fs::path source = test::shared_corpus("faults") / "docx" / c.file;
            ASSERT_TRUE(fs::exists(source)) << source;
            auto doc = read_path(source, DocFormat::Docx);
            ASSERT_TRUE(doc) << doc.error().display();
            ASSERT_TRUE(edit_at(*doc, c)) << c.needle;
            auto written = write(*doc, DocFormat::Docx);
            ASSERT_TRUE(written) << written.error().display();
            // The index names the files, not the source's name, because several cases edit the
            // same source and would overwrite one another.
            const std::string stem = "case" + std::to_string(i);
            // The source is read from a copy, since the Python script writes its text next to the
            // file it reads and would otherwise write into the shared corpus.
            fs::copy_file(source, dir_ / (stem + "-before.docx"));
            test::write_bytes(dir_ / (stem + "-after.docx"), *written);
            // Before and after are added in pairs, so case i has its source at files[2 * i] and
            // its result right behind it. The checks below index the list that way.
            files.push_back((dir_ / (stem + "-before.docx")).string());
            files.push_back((dir_ / (stem + "-after.docx")).string());
            saved_.push_back(*written);
        }
        test::write_bytes(dir_ / "text.py", kPythonText);
        std::vector<std::string> py = {"/usr/bin/python3", (dir_ / "text.py").string()};
        py.insert(py.end(), files.begin(), files.end());
        // python-docx must open all the files, the edited ones too; one that it rejects ends the
        // script with an error, and its log becomes the failure message.
        ASSERT_EQ(test::run_tool(py, 120, (dir_ / "python.log").string()), 0) << test::read_bytes(dir_ / "python.log");
        std::vector<std::string> office = {"soffice", "-env:UserInstallation=file://" + profile_dir().string(),
                                           "--headless", "--norestore", "--convert-to", "txt:Text (encoded):UTF8",
                                           "--outdir", (dir_ / "office").string()};
        office.insert(office.end(), files.begin(), files.end());
        // The exit status is not looked at. Whether the conversion worked is judged below by the
        // text files it should have left, with the log shown when one is missing.
        test::run_tool(office, 240, (dir_ / "office.log").string());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(c.file) + " / " + c.needle + " @" + std::to_string(c.at));
            const std::string stem = "case" + std::to_string(i);
            const std::string py_before = test::read_bytes(dir_ / (stem + "-before.docx.py.txt"));
            const std::string py_after = test::read_bytes(dir_ / (stem + "-after.docx.py.txt"));
            // Compared without any trimming, so an empty paragraph lost or added at the end of the
            // document shows up here, although the LibreOffice comparison below cannot see it.
            EXPECT_EQ(py_after, expected_text(py_before, c)) << "python-docx";
            const fs::path lo_before = dir_ / "office" / (stem + "-before.txt");
            const fs::path lo_after = dir_ / "office" / (stem + "-after.txt");
            ASSERT_TRUE(fs::exists(lo_before) && fs::exists(lo_after)) << test::read_bytes(dir_ / "office.log");
            // The source's text is cleaned before the edit is applied, so that its line ends match
            // the line feed that expected_text inserts. The result is cleaned again because the
            // edit can leave a blank at the very end: an Enter after the last word adds a line
            // feed that the other side has already lost.
            EXPECT_EQ(office_text(test::read_bytes(lo_after)),
                      office_text(expected_text(office_text(test::read_bytes(lo_before)), c)))
                << "LibreOffice";
            const std::string main = test::main_part_of(saved_[i]);
            EXPECT_FALSE(paragraph_in_paragraph(main)) << main;
            // A split that copied a marker into both halves would give a count of 2 for its id.
            for (const auto& [id, count] : marker_ids(main)) EXPECT_EQ(count, 1) << id << "\n" << main;
            const auto source_ids = marker_ids(test::main_part_of(test::read_bytes(files[2 * i])));
            // Only the number of different markers is compared. Together with the check that each
            // occurs once, this catches a marker that was dropped or added.
            EXPECT_EQ(marker_ids(main).size(), source_ids.size()) << main;
            const std::string source_main = test::main_part_of(test::read_bytes(files[2 * i]));
            // An edit inside a control or field must neither remove it nor write it once for each
            // half. The three fldCharType pieces are counted apart, because a field that lost just
            // one of them would be broken.
            for (const char* kept : {"<w:sdt>", "<w:sdtContent>", "<w:fldSimple ", "w:fldCharType=\"begin\"",
                                     "w:fldCharType=\"separate\"", "w:fldCharType=\"end\""})
                EXPECT_EQ(test::count_of(main, kept), test::count_of(source_main, kept)) << kept << "\n" << main;
        }
    }

    // Holds all that a test writes: copies, saved files, scripts, logs and the programs' output.
    test::ScratchDir dir_;
    // The bytes of the saved files in the order of the cases, so saved_[i] belongs to cases[i].
    // Tests go on to read them after run_cases for checks of their own.
    std::vector<std::string> saved_;
};

TEST_F(DocxEditKeeps, EnterKeepsEachBookmarkAndCommentRangeOnce) {
    // The positions cover the start, the inside and the end of the marked text: 0, 5 and 20 in the
    // 20 characters of "Introduction chapter". At the start or end of a paragraph one half of the
    // split is empty, which is where a marker is easily lost or written twice.
    run_cases({
        {"made-heading_bookmark.docx", "Introduction chapter", 0, Op::Enter, ""},
        {"made-heading_bookmark.docx", "Introduction chapter", 5, Op::Enter, ""},
        {"made-heading_bookmark.docx", "Introduction chapter", 20, Op::Enter, ""},
        {"made-bookmark_mid.docx", "Shartnomaning muhim bandi", 3, Op::Enter, ""},
        {"pandoc-comments.docx", "I want some text", 9, Op::Enter, ""},
        {"pandoc-comments.docx", "This is a new paragraph.", 0, Op::Enter, ""},
        {"pandoc-comments.docx", "And so", 6, Op::Enter, ""},
    });
}

// A range split by Enter keeps its start in the first half and its end in the second.
TEST_F(DocxEditKeeps, RangeAcrossTheSplitStartsInTheHeadAndEndsInTheTail) {
    const fs::path source = test::shared_corpus("faults") / "docx" / "made-heading_bookmark.docx";
    auto doc = read_path(source, DocFormat::Docx);
    ASSERT_TRUE(doc) << doc.error().display();
    // The file name stays empty because edit_at does not use it; the document has already been
    // read.
    ASSERT_TRUE(edit_at(*doc, {"", "Introduction chapter", 5, Op::Enter, ""}));
    auto written = write(*doc, DocFormat::Docx);
    ASSERT_TRUE(written);
    const std::string main = test::main_part_of(*written);
    const std::size_t start = main.find("<w:bookmarkStart"), end = main.find("<w:bookmarkEnd");
    // The angle brackets tie the search to a whole text element, so ">Intro<" is not found in an
    // unsplit "Introduction chapter". Finding both pieces proves that the split took place at the
    // fifth character.
    const std::size_t head_text = main.find(">Intro<"), tail_text = main.find(">duction chapter<");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_NE(head_text, std::string::npos) << main;
    ASSERT_NE(tail_text, std::string::npos) << main;
    EXPECT_LT(start, head_text);
    EXPECT_GT(end, tail_text);
    // The paragraphs between them: the start's and the end's are not the same one.
    const std::size_t split = main.find("</w:p>", start);
    // If no paragraph closed after the bookmark's start, split would be npos, the largest value,
    // and the check would fail as it should.
    EXPECT_LT(split, end);
}

TEST_F(DocxEditKeeps, TypingIntoAnEmptyParagraphTakesItsMarkFormatting) {
    // The empty needle puts the text at the very start of the body, and expected_text likewise
    // inserts it at offset 0. The file must therefore begin with the empty paragraph.
    run_cases({{"made-empty_mark14.docx", "", 0, Op::Type, "Big"}});
    // A failed ASSERT inside run_cases returns from run_cases only, not from this test, so the
    // count is checked before the saved file is used.
    ASSERT_EQ(saved_.size(), 1u);
    const fs::path saved = dir_ / "case0-after.docx";
    // python-docx reports bold and size only where they are set on the run itself, and None
    // otherwise. True and 14.0 therefore show that the paragraph mark's formatting was written
    // onto the typed run.
    const std::string out = test::capture_tool(
        {"/usr/bin/python3", "-c",
         "import sys, docx\nr = docx.Document(sys.argv[1]).paragraphs[0].runs[0]\n"
         "print(r.text, r.bold, r.font.size.pt if r.font.size else None)",
         saved.string()},
        60);
    EXPECT_EQ(out, "Big True 14.0\n");
}

TEST_F(DocxEditKeeps, TypingAndEnterInsideAContentControlKeepTheControl) {
    // Typing is tried at the start of a control's text, in the middle and at its end (18 is the
    // length of "Customer name here"). The Enter at 6 cuts "Report title" into "Report" and "
    // title", and run_cases then checks that there is still one control and not two.
    run_cases({
        {"made-content_control_in_cell.docx", "Report title", 0, Op::Type, "New "},
        {"made-content_control_in_cell.docx", "Report title", 7, Op::Type, "big "},
        {"made-content_control_in_cell.docx", "Report title", 6, Op::Enter, ""},
        {"made-content_control_inline.docx", "Customer name here", 9, Op::Type, "new "},
        {"made-content_control_inline.docx", "Customer name here", 18, Op::Type, "s"},
    });
    // The typed text is the control's.
    const std::string inline_main = test::main_part_of(saved_[3]);
    // saved_[3] is the fourth case, in which "new " was typed. Text that lies after the opening of
    // the control's content and before its closing tag belongs to the control; typed beside it,
    // the text would read the same in both programs but fail here.
    const std::size_t content = inline_main.find("<w:sdtContent>"), typed = inline_main.find("new ");
    ASSERT_NE(typed, std::string::npos) << inline_main;
    EXPECT_LT(content, typed);
    EXPECT_LT(typed, inline_main.find("</w:sdtContent>"));
}

// A cover page as Word makes it: a block control around several paragraphs, each holding a
// control of its own (title, subtitle, author), the last one breaking the page. Its paragraphs
// are edited as any other and go back inside the one control.
TEST_F(DocxEditKeeps, ACoverPagesParagraphsAreEditedInsideItsControl) {
    // Builds a plain-text control around one run. The strings go into the XML as they are, so they
    // must not contain characters that need escaping. xml:space="preserve" keeps blanks at either
    // end of the text.
    auto inline_control = [](const char* alias, int id, const char* text) {
        return std::string("<w:sdt><w:sdtPr><w:alias w:val=\"") + alias + "\"/><w:id w:val=\"" + std::to_string(id) +
               "\"/><w:text/></w:sdtPr><w:sdtContent><w:r><w:t xml:space=\"preserve\">" + text +
               "</w:t></w:r></w:sdtContent></w:sdt>";
    };
    const std::string body =
        "<w:sdt><w:sdtPr><w:id w:val=\"-1405986\"/><w:docPartObj><w:docPartGallery w:val=\"Cover Pages\"/>"
        "<w:docPartUnique/></w:docPartObj></w:sdtPr><w:sdtEndPr/><w:sdtContent>"
        "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + inline_control("Title", 11, "Annual report") + "</w:p>"
        "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + inline_control("Subtitle", 12, "Results of the year") + "</w:p>"
        "<w:p><w:r><w:t xml:space=\"preserve\">By </w:t></w:r>" + inline_control("Author", 13, "Aziza Karimova") + "</w:p>"
        "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"
        "</w:sdtContent></w:sdt>"
        "<w:p><w:r><w:t>First chapter text.</w:t></w:r></w:p>";
    const fs::path cover = dir_ / "cover.docx";
    test::write_bytes(cover, test::make_docx(body));
    auto read = read_path(cover, DocFormat::Docx);
    ASSERT_TRUE(read) << read.error().display();
    std::vector<std::string> texts;
    for (const Block& b : read->blocks)
        if (const Paragraph* p = as_paragraph(b)) texts.push_back(p->text());
    // Four at least: the three lines of the cover that are compared next, and more text after
    // them. Only the first three are pinned down, so the test does not depend on how the paragraph
    // with the page break is represented.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
              (std::vector<std::string>{"Annual report", "Results of the year", "By Aziza Karimova"}))
        << "the control's paragraphs are the document's";
    // Keeps the path's characters alive while run_cases works with the c_str() pointers in its
    // cases.
    const std::string file = cover.string();
    // In "By Aziza Karimova" position 3 is the seam between the plain run "By " and the author's
    // control, and 17 is the end of both the control and the paragraph. The Enter after "Results"
    // splits a paragraph within the block control, so both halves have to stay in it.
    run_cases({
        {file.c_str(), "Annual report", 0, Op::Type, "New "},
        {file.c_str(), "Results of the year", 7, Op::Enter, ""},
        {file.c_str(), "By Aziza Karimova", 17, Op::Type, "s"},
        {file.c_str(), "By Aziza Karimova", 3, Op::Type, "Dr "},
    });
    for (std::size_t i = 0; i < saved_.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string main = test::main_part_of(saved_[i]);
        // A count of 2 would mean that the split had written the block control once for each part.
        EXPECT_EQ(test::count_of(main, "docPartGallery"), 1u) << main;
        // Every paragraph of the cover page is still inside the block control.
        const std::size_t content = main.find("<w:sdtContent>"), chapter = main.find("First chapter");
        // The inline controls close with the same pair of tags, so the search runs backwards from
        // the chapter's text: the last pair before it is the one that closes the block control.
        const std::size_t close = main.rfind("</w:sdtContent></w:sdt>", chapter);
        // These words are whole after each of the four edits, which add text around them or cut
        // beside them, so one list serves all the saved files.
        for (const char* text : {"report", "Results", "Karimova"}) {
            const std::size_t at = main.find(text);
            ASSERT_NE(at, std::string::npos) << text << main;
            EXPECT_LT(content, at) << text;
            EXPECT_LT(at, close) << text;
        }
    }
}

// The control's text is the paragraph's, drawn as any other.
TEST_F(DocxEditKeeps, AContentControlShowsItsText) {
    auto doc = read_path(test::shared_corpus("faults") / "docx" / "made-content_control_inline.docx", DocFormat::Docx);
    ASSERT_TRUE(doc) << doc.error().display();
    // The text of the control is joined with the runs on either side, "Dear " and ", thank you.",
    // into one string, which is also what makes it possible to find and edit it by position.
    const Paragraph* p = as_paragraph(doc->blocks.at(1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text(), "Dear Customer name here, thank you.");
    auto cell = read_path(test::shared_corpus("faults") / "docx" / "made-content_control_in_cell.docx", DocFormat::Docx);
    ASSERT_TRUE(cell) << cell.error().display();
    const Table* t = as_table(cell->blocks.at(0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rows.at(0).cells.at(0).paragraphs.at(0).text(), "Report title");
}

// The number of pages LibreOffice lays the file out on.
int office_pages(const fs::path& docx, const fs::path& out) {
    const fs::path pdf = test::soffice_convert(docx, "pdf", ".pdf", out, profile_dir());
    // -1 equals no real page count, so a failed conversion, or output without a "Pages:" line,
    // fails the caller's comparison instead of passing unnoticed.
    if (pdf.empty()) return -1;
    const std::string info = test::capture_tool({"pdfinfo", pdf.string()}, 60);
    std::smatch m;
    return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1].str()) : -1;
}

// The first paragraph deleted: the heading after it, whose style starts a new page, now begins
// the body; its style's break starts no page there, and no break is written for it.
TEST_F(DocxEditKeeps, AStyleThatStartsAPageWritesNoBreakOfItsOwn) {
    ASSERT_TRUE(test::have_tool("soffice"));
    const fs::path source = test::shared_corpus("faults") / "docx" / "made-pb_style_break.docx";
    auto doc = read_path(source, DocFormat::Docx);
    ASSERT_TRUE(doc) << doc.error().display();
    const Paragraph* first = as_paragraph(doc->blocks.at(0));
    ASSERT_TRUE(first && first->text() == "Kirish matni.");
    // The reader turns the break that comes from the heading's style into a PageBreak block of its
    // own, and the rest of the test depends on it standing right behind the first paragraph.
    ASSERT_TRUE(std::holds_alternative<PageBreak>(doc->blocks.at(1)));
    // Only the paragraph goes. The PageBreak block stays and is now the first block of the body,
    // so it is up to the writer not to turn it into markup.
    doc->blocks.erase(doc->blocks.begin());
    auto written = write(*doc, DocFormat::Docx);
    ASSERT_TRUE(written) << written.error().display();
    const fs::path saved = dir_ / "saved.docx";
    test::write_bytes(saved, *written);
    const std::string main = test::main_part_of(*written);
    // The main part must hold neither an explicit break nor a copy of the property on the
    // paragraph. The property itself lives in the styles part, which is not searched here.
    EXPECT_EQ(test::count_of(main, "w:br"), 0u) << main;
    EXPECT_EQ(test::count_of(main, "pageBreakBefore"), 0u) << "the style's property stays the style's";
    EXPECT_EQ(office_pages(source, dir_ / "before"), 3);
    // The source takes 3 pages: the opening line and the two chapters. Without that line the first
    // chapter moves up to page 1 and leaves 2. A break written ahead of it would leave an empty
    // first page and give 3 again.
    EXPECT_EQ(office_pages(saved, dir_ / "after"), 2);
    const fs::path txt = test::soffice_convert(saved, "txt:Text (encoded):UTF8", ".txt", dir_ / "text", profile_dir());
    EXPECT_EQ(office_text(test::read_bytes(txt)),
              "Birinchi bob\nBirinchi bob matni.\nOxirgi gap.\nIkkinchi bob\nIkkinchi bob matni.");
}

// The flow holding `needle` in the body, and the needle's position in it.
std::optional<std::pair<std::size_t, std::size_t>> find_in_body(const Document& doc, std::string_view needle) {
    // Finds the needle as edit_at does but changes nothing, so that a test can make several edits
    // from one position. Tables are skipped. The result is the flow's first block, which with_flow
    // takes, and a position in characters.
    for (const edit::FlowSegment& s : edit::segments(doc.blocks)) {
        if (s.kind != edit::FlowSegment::Kind::Flow) continue;
        std::vector<Paragraph> flow;
        // The paragraphs are copied into a flow because the document is const here. The range is
        // half open, from first up to but not including last, and each block of a Flow segment is
        // taken to be a paragraph.
        for (std::size_t b = s.first; b < s.last; ++b) flow.push_back(*as_paragraph(doc.blocks[b]));
        const std::string text = edit::flow_text(flow);
        const std::size_t at = text.find(needle);
        if (at != std::string::npos) return std::pair{s.first, chars::count(std::string_view(text).substr(0, at))};
    }
    return std::nullopt;
}

// Backspace and Delete at each edge of a field's pieces leave the field whole; a range over the
// whole field takes all of it.
TEST_F(DocxEditKeeps, AFieldGoesWholeOrNotAtAll) {
    ASSERT_TRUE(test::have_tool("soffice"));
    const fs::path source = test::shared_corpus("faults") / "docx" / "pandoc-cross_reference.docx";
    const std::string source_main = test::main_part_of(test::read_bytes(source));
    // Replaces the file's Case within this test; edits are given here as ranges relative to the
    // field's result.
    struct Case {
        const char* what;
        // From the position of the result's first letter: the ranges deleted one after another.
        std::vector<std::pair<int, int>> deletions;
        bool field_kept;
    };
    // Before the result: separator, code, start (the empty run between them holds nothing).
    const Case cases[] = {
        {"three Backspaces before the result", {{-1, 0}, {-2, -1}, {-3, -2}}, true},
        {"Delete at the field's start", {{-3, -2}}, true},
        {"Backspace after the field, Delete after the result", {{5, 6}}, true},
        {"a range from inside the result past the field", {{2, 6}}, true},
        {"the whole field", {{-3, 6}}, false},
    };
    // The document is read anew for each case, so no deletion carries over into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = read_path(source, DocFormat::Docx);
        ASSERT_TRUE(doc) << doc.error().display();
        // The three bytes are U+FFFC, the object replacement character, which stands in the flow's
        // text for a piece of the field. With it the needle matches only where the result is
        // followed directly by the field's end. The position found is that of the T, so the result
        // covers 0 to 5 and the end piece 5 to 6.
        const auto found = find_in_body(*doc, "TITLE" "\xEF\xBF\xBC");
        ASSERT_TRUE(found);
        const auto [first, at] = *found;
        for (const auto& [from, to] : c.deletions)
            edit::with_flow(doc->blocks, first, [&](edit::Flow& f) {
                // The offsets can be negative, so the sum is made in int before going back to
                // size_t. Three pieces stand before the result, which keeps even -3 within the
                // flow.
                edit::delete_range(f, static_cast<std::size_t>(static_cast<int>(at) + from),
                                   static_cast<std::size_t>(static_cast<int>(at) + to));
            });
        auto written = write(*doc, DocFormat::Docx);
        ASSERT_TRUE(written);
        const std::string main = test::main_part_of(*written);
        for (const char* piece : {"w:fldCharType=\"begin\"", "w:fldCharType=\"separate\"", "w:fldCharType=\"end\"",
                                  "<w:instrText"})
            EXPECT_EQ(test::count_of(main, piece), c.field_kept ? test::count_of(source_main, piece) : 0u) << piece << main;
        // The index of the case in the array names the file. This works because c is a reference
        // into cases; a copy would have an unrelated address.
        const fs::path saved = dir_ / (std::string("field-") + std::to_string(&c - cases) + ".docx");
        test::write_bytes(saved, *written);
        const fs::path txt = test::soffice_convert(saved, "txt:Text (encoded):UTF8", ".txt", dir_ / "text", profile_dir());
        const std::string text = office_text(test::read_bytes(txt));
        if (c.field_kept) {
            // "TI" is all that the range from 2 to 6 leaves of "TITLE": its letters go while the
            // field's end stays. The other kept cases leave the whole word, which begins the same
            // way.
            EXPECT_NE(text.find("Cross-reference: TI"), std::string::npos) << text;
        } else {
            // The blank after the colon is still in the paragraph, but office_text trims it from
            // the end of the text.
            EXPECT_TRUE(text.ends_with("Cross-reference:")) << text;
        }
    }
}

// Text typed at either edge of a simple field goes beside it, where the field's next update
// leaves it; typed within its result it is the result's.
TEST_F(DocxEditKeeps, TextTypedAtASimpleFieldsEdgeGoesOutsideIt) {
    struct Case {
        const char* what;
        std::size_t at;
        bool inside;
    };
    // "simple_field.docx" has 17 characters, so 17 is the position right after the field's result,
    // 6 falls before the underscore, and 0 lies directly before the field.
    const Case cases[] = {{"before the field", 0, false}, {"after the field", 17, false}, {"within its result", 6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = read_path(test::shared_corpus("faults") / "docx" / "made-simple_field.docx", DocFormat::Docx);
        ASSERT_TRUE(doc) << doc.error().display();
        ASSERT_TRUE(edit_at(*doc, {"", "simple_field.docx is", c.at, Op::Type, "QQ"}));
        auto written = write(*doc, DocFormat::Docx);
        ASSERT_TRUE(written);
        const std::string main = test::main_part_of(*written);
        const std::size_t field = main.find("<w:fldSimple"), close = main.find("</w:fldSimple>"), typed = main.find("QQ");
        ASSERT_NE(field, std::string::npos) << main;
        ASSERT_NE(typed, std::string::npos) << main;
        // One comparison serves both kinds of case: the text must lie between the field's tags
        // exactly when the case says inside. The count below shows that the field was not cut in
        // two around it.
        EXPECT_EQ(typed > field && typed < close, c.inside) << main;
        EXPECT_EQ(test::count_of(main, "<w:fldSimple"), 1u);
    }
}

// The drop cap's letter: formatting given to it is saved with its frame, and a letter typed in
// its place is framed as it was.
TEST_F(DocxEditKeeps, ADropCapsFrameGoesWithItsLetter) {
    ASSERT_TRUE(test::have_tool("soffice"));
    const fs::path source = test::shared_corpus("faults") / "docx" / "pandoc-drop_cap.docx";
    const std::string source_main = test::main_part_of(test::read_bytes(source));
    struct Case {
        const char* what;
        bool retype;
        const char* letter;
    };
    const Case cases[] = {{"the letter made bold, italic and 60 pt", false, "D"}, {"the letter typed again as B", true, "B"}};
    // The source is converted once, before the loop, as both cases are compared with the same
    // text.
    const std::string before_text = [&] {
        const fs::path txt = test::soffice_convert(source, "txt:Text (encoded):UTF8", ".txt", dir_ / "source", profile_dir());
        return office_text(test::read_bytes(txt));
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = read_path(source, DocFormat::Docx);
        ASSERT_TRUE(doc) << doc.error().display();
        // In the model the letter and the text after it read as one string, so the needle matches
        // straight through. In the saved file the letter is a framed paragraph by itself, which is
        // why python-docx sees just "D" or "B" in the first one.
        const auto found = find_in_body(*doc, "Drop cap.");
        ASSERT_TRUE(found);
        const auto [first, at] = *found;
        // A structured binding cannot be captured by every compiler; at = at makes an ordinary
        // variable of it for the lambda.
        edit::with_flow(doc->blocks, first, [&, at = at](edit::Flow& f) {
            if (c.retype) {
                // After the deletion the position at is where the letter stood, so the new one
                // goes into its place and takes the style found there.
                edit::delete_range(f, at, at + 1);
                edit::insert(f, at, "B", edit::style_at(f, at));
            } else {
                // The changes cover the one character from at to at + 1, so the rest of the
                // paragraph keeps its formatting.
                for (const edit::StyleChange& change :
                     {edit::StyleChange::bold(true), edit::StyleChange::italic(true), edit::StyleChange::set_size(60.0f)})
                    edit::apply(f, at, at + 1, change);
            }
        });
        auto written = write(*doc, DocFormat::Docx);
        ASSERT_TRUE(written);
        const std::string main = test::main_part_of(*written);
        // An equal count means that the frame was neither lost with the old letter nor written a
        // second time for the text beside it.
        EXPECT_EQ(test::count_of(main, "<w:framePr"), test::count_of(source_main, "<w:framePr")) << main;
        const fs::path saved = dir_ / (std::string("cap-") + std::to_string(&c - cases) + ".docx");
        test::write_bytes(saved, *written);
        const std::string read = test::capture_tool(
            {"/usr/bin/python3", "-c",
             "import sys, docx\np = docx.Document(sys.argv[1]).paragraphs[0]\nr = p.runs[0]\n"
             "print(p.text, r.bold, r.italic, r.font.size.pt if r.font.size else None, "
             "p._p.pPr.find(docx.oxml.ns.qn('w:framePr')) is not None)",
             saved.string()},
            60);
        // None for the retyped B means that its run has no bold, italic or size of its own; the
        // last value, True, shows the frame on its paragraph. The formatted D must carry all three
        // settings and the same frame.
        EXPECT_EQ(read, c.retype ? "B None None None True\n" : "D True True 60.0 True\n");
        const fs::path txt = test::soffice_convert(saved, "txt:Text (encoded):UTF8", ".txt", dir_ / "text", profile_dir());
        std::string want = before_text;
        // The first D of the source's text is the drop cap. In the formatting case it is replaced
        // by itself, so the expected text is then the source's, unchanged.
        want.replace(want.find('D'), 1, c.letter);
        EXPECT_EQ(office_text(test::read_bytes(txt)), want);
    }
}

// Whether a paragraph holds what an edit must keep: a bookmark, a comment range, a field, a
// content control or a reference mark.
bool holds_kept_parts(const Paragraph& p) {
    // Parts of names rather than whole tags, so that "commentRange" covers both the start and the
    // end of a range. The names with text: and office: are those of ODT files, the others those of
    // DOCX.
    static constexpr std::string_view kParts[] = {"bookmarkStart", "commentRange", "<w:sdt", "fldChar", "fldSimple",
                                                  "instrText", "text:bookmark", "text:reference-mark", "office:annotation"};
    auto has = [](const std::optional<Native>& n) {
        return n && std::any_of(std::begin(kParts), std::end(kParts),
                                [&](std::string_view k) { return n->markup.find(k) != std::string::npos; });
    };
    // Kept markup can hang on the paragraph itself or on a run, and a run has two places for it,
    // native and wrapper. All three are searched.
    if (has(p.native)) return true;
    return std::any_of(p.runs.begin(), p.runs.end(), [&](const Run& r) { return has(r.native) || has(r.wrapper); });
}

// The words of a text, in order of their bytes.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    // The blank added at the end closes the last word, which would otherwise never be stored.
    for (char c : text + " ") {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // Sorting makes the comparison independent of line breaks and order while still counting
    // repeats: "b a\nb" gives a, b, b, so a word lost or doubled is noticed.
    std::sort(out.begin(), out.end());
    return out;
}

// In every paragraph of every fault file that holds a bookmark, comment range, field, content
// control or mark: a word typed and an Enter between two words. The saved file has the same
// words and the typed ones in LibreOffice's reading, and its marks keep their ids.
TEST_F(DocxEditKeeps, EveryMarkedParagraphTakesATypedWordAndAnEnter) {
    ASSERT_TRUE(test::have_tool("soffice"));
    struct Edited {
        fs::path before, after;
        // How many paragraphs of the file were edited, and so how many times the typed word must
        // appear in its text.
        std::size_t typed = 0;
        // Filled for DOCX files only. An empty main later tells the comparison to skip the checks
        // on WordprocessingML.
        std::string source_main, main;
    };
    std::vector<Edited> edited;
    for (const char* kind : {"docx", "odt"}) {
        const DocFormat format = std::string_view(kind) == "docx" ? DocFormat::Docx : DocFormat::Odt;
        for (const auto& entry : fs::directory_iterator(test::shared_corpus("faults") / kind)) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            auto doc = read_path(entry.path(), format);
            if (!doc) continue;  // the readers' own tests judge what does not open
            std::size_t typed = 0;
            for (const edit::FlowSegment& seg : edit::segments(doc->blocks)) {
                if (seg.kind != edit::FlowSegment::Kind::Flow) continue;
                edit::with_flow(doc->blocks, seg.first, [&](edit::Flow& f) {
                    // From the last paragraph back, so the positions before stay.
                    std::size_t start = edit::flow_len(f);
                    for (std::size_t i = f.size(); i-- > 0;) {
                        // Gives the position where paragraph i begins. The break between two
                        // paragraphs counts as one position, so start also drops by one before the
                        // loop moves back, on both ways out of the body. For "ab" and "cde" the
                        // length is 6: the second begins at 3, start becomes 2, and the first
                        // begins at 0.
                        start -= f[i].char_len();
                        if (!holds_kept_parts(f[i])) {
                            if (i > 0) --start;
                            continue;
                        }
                        // As UTF-32 an index into the text is a character position and can be
                        // added to start directly.
                        const std::u32string text = chars::to_u32(f[i].text());
                        // Between two words: after the space nearest the middle.
                        std::optional<std::size_t> gap;
                        // The distance to the middle is computed larger minus smaller, because the
                        // values are unsigned and would wrap around. In "one two three", 13
                        // characters with the middle at 6, the blanks at 3 and 7 lie 3 and 1 away,
                        // so 7 is chosen. On a tie the earlier blank stays.
                        for (std::size_t k = 0; k < text.size(); ++k)
                            if (text[k] == U' ' && k + 1 < text.size() && text[k + 1] != U' ' &&
                                (!gap || (k > text.size() / 2 ? k - text.size() / 2 : text.size() / 2 - k) <
                                             (*gap > text.size() / 2 ? *gap - text.size() / 2 : text.size() / 2 - *gap)))
                                gap = k;
                        if (gap) {
                            const std::size_t at = start + *gap + 1;
                            // After the split the same position is the end of the first half, so
                            // the word lands there: "one two three" becomes "one two Qwp " and
                            // "three". The blank before it keeps it a word of its own.
                            edit::split_at(f, at);
                            edit::insert(f, at, "Qwp ", edit::style_at(f, at));
                            ++typed;
                        }
                        if (i > 0) --start;
                    }
                });
            }
            // A file without a suitable paragraph was not changed and would prove nothing, so it
            // is neither saved nor converted.
            if (typed == 0) continue;
            auto written = write(*doc, format);
            ASSERT_TRUE(written) << written.error().display();
            Edited e;
            // The same name on both sides: a field showing the file's name shows the same.
            fs::create_directories(dir_ / "before");
            fs::create_directories(dir_ / "after");
            e.before = dir_ / "before" / name;
            e.after = dir_ / "after" / name;
            fs::copy_file(entry.path(), e.before);
            test::write_bytes(e.after, *written);
            e.typed = typed;
            if (format == DocFormat::Docx) {
                e.source_main = test::main_part_of(test::read_bytes(entry.path()));
                e.main = test::main_part_of(*written);
            }
            edited.push_back(std::move(e));
        }
    }
    // Without a minimum the test would pass with nothing compared, for example if holds_kept_parts
    // stopped recognising the markup.
    ASSERT_GE(edited.size(), 5u);
    // One LibreOffice run for each side and kind (a DOCX and an ODT may share a name).
    auto out_dir = [&](const char* side, const fs::path& file) {
        // Gives names such as "office-before-docx"; substr(1) drops the extension's dot. The
        // conversion and the comparison both use it, so they agree on where the text files are.
        return dir_ / (std::string("office-") + side + "-" + file.extension().string().substr(1));
    };
    for (const char* side : {"before", "after"}) {
        for (const char* ext : {".docx", ".odt"}) {
            std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + profile_dir().string(),
                                             "--headless", "--norestore", "--convert-to", "txt:Text (encoded):UTF8",
                                             "--outdir", out_dir(side, fs::path(std::string("x") + ext)).string()};
            for (const Edited& e : edited) {
                const fs::path& f = std::string_view(side) == "before" ? e.before : e.after;
                if (f.extension() == ext) argv.push_back(f.string());
            }
            // The fixed arguments are eight, so a longer list means that there is at least one
            // file to convert. The number has to follow if an argument is added above.
            if (argv.size() > 8) test::run_tool(argv, 280, (dir_ / "office.log").string());
        }
    }
    std::size_t compared = 0;
    for (std::size_t i = 0; i < edited.size(); ++i) {
        const Edited& e = edited[i];
        SCOPED_TRACE(e.before.filename().string());
        fs::path a = out_dir("before", e.before) / e.before.filename();
        fs::path b = out_dir("after", e.after) / e.after.filename();
        a.replace_extension(".txt");
        b.replace_extension(".txt");
        ASSERT_TRUE(fs::exists(a)) << test::read_bytes(dir_ / "office.log");
        ASSERT_TRUE(fs::exists(b)) << test::read_bytes(dir_ / "office.log");
        std::vector<std::string> want = words_of(office_text(test::read_bytes(a)));
        // The expected words are the source's plus one "Qwp" for each edit. They are sorted again
        // afterwards because words_of returns the other side sorted.
        for (std::size_t k = 0; k < e.typed; ++k) want.push_back("Qwp");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(words_of(office_text(test::read_bytes(b))), want);
        if (!e.main.empty()) {
            EXPECT_FALSE(paragraph_in_paragraph(e.main));
            const auto source_ids = marker_ids(e.source_main);
            for (const auto& [id, count] : marker_ids(e.main)) {
                const auto it = source_ids.find(id);
                // Compared with the source and not with 1, because these files may repeat an id
                // themselves. An id that the source does not have is allowed 0 times, so a marker
                // given a new id fails.
                EXPECT_LE(count, it == source_ids.end() ? 0 : it->second) << id;
            }
            for (const char* kept : {"<w:sdt>", "w:fldCharType=\"begin\"", "w:fldCharType=\"end\"", "<w:fldSimple "})
                EXPECT_EQ(test::count_of(e.main, kept), test::count_of(e.source_main, kept)) << kept;
        }
        ++compared;
    }
    std::printf("edited and compared %zu files\n", compared);
}

}  // namespace
}  // namespace ovisto::document::docx
