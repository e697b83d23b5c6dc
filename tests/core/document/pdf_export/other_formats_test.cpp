// Files other programs wrote, saved by us in another format and exported by us, against what
// LibreOffice makes of the same source: LibreOffice's PDF of our saved file against its PDF of
// the source (the words pdftotext reads, in order), and our PDF export against its PDF. Each
// case is a file that once lost something on the way (headers and footers, hidden text,
// capitals, notes, a part in UTF-16).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/document/image_info.hpp"
#include "core/document/io.hpp"
#include "core/document/pdf_export/export.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document {
namespace {

namespace fs = std::filesystem;

fs::path faults() { return test::shared_corpus("faults"); }

// Every source file the cases name, as "kind/name".
const std::vector<std::string>& sources();

// LibreOffice's PDF of every source, made once per build tree (in "kind/", named as the source).
fs::path office_pdfs() {
    static const fs::path dir = [] {
        std::string key = "other formats 1 " + test::today();
        for (const std::string& s : sources()) key += s + ";";
        return test::shared_fixtures("other-formats", key, [](const fs::path& out) {
            bool all = true;
            for (const std::string& s : sources()) {
                const fs::path source = faults() / s;
                const fs::path pdf = test::soffice_convert(source, "pdf", ".pdf", out / fs::path(s).parent_path(),
                                                           out / "profile");
                all = all && !pdf.empty();
            }
            return all;
        });
    }();
    return dir;
}

// The words pdftotext reads in reading order, those without a letter or digit left out (list
// bullets, dashes).
std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        if (std::any_of(w.begin(), w.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c));
            }) &&
            w != "\u2022")
            out.push_back(w);
    }
    return out;
}

std::vector<std::string> words(const fs::path& pdf) {
    return words_of(test::capture_tool({"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), "-"}, 60));
}

// The words LibreOffice reads in a saved file: from its PDF. A web page goes through the Word
// document LibreOffice makes of it (its PDF of a page is empty, and its text of one leaves out the
// page's header and footer, which it holds as the page's own).
std::vector<std::string> office_words(const fs::path& saved, const fs::path& dir) {
    fs::path source = saved;
    if (saved.extension() == ".html") {
        source = test::soffice_convert(saved, "docx:MS Word 2007 XML", ".docx", dir / "page", dir / "profile");
        EXPECT_FALSE(source.empty()) << "LibreOffice did not convert " << saved;
        if (source.empty()) return {};
    }
    const fs::path out = test::soffice_convert(source, "pdf", ".pdf", dir / "out", dir / "profile");
    EXPECT_FALSE(out.empty()) << "LibreOffice did not convert " << source;
    if (out.empty()) return {};
    return words(out);
}


std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += w + " ";
    return out;
}

void expect_words(const std::vector<std::string>& mine, const std::vector<std::string>& theirs, double min_similarity,
                  const std::vector<std::string>& in_order, const std::vector<std::string>& never) {
    EXPECT_GE(test::word_similarity(mine, theirs), min_similarity)
        << "ours:   " << joined(mine) << "\ntheirs: " << joined(theirs);
    auto at = mine.begin();
    for (const std::string& w : in_order) {
        at = std::find(at, mine.end(), w);
        EXPECT_NE(at, mine.end()) << "\"" << w << "\" missing or out of order in " << joined(mine);
        if (at == mine.end()) break;
        ++at;
    }
    for (const std::string& w : never)
        EXPECT_EQ(std::find(mine.begin(), mine.end(), w), mine.end()) << w << " in " << joined(mine);
}

DocFormat format_of(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".odt") return DocFormat::Odt;
    if (ext == ".rtf") return DocFormat::Rtf;
    if (ext == ".html") return DocFormat::Html;
    if (ext == ".md") return DocFormat::Markdown;
    return DocFormat::Docx;
}

std::string_view extension(DocFormat format) {
    switch (format) {
        case DocFormat::Odt: return ".odt";
        case DocFormat::Rtf: return ".rtf";
        case DocFormat::Html: return ".html";
        case DocFormat::Markdown: return ".md";
        default: return ".docx";
    }
}

struct SaveCase {
    const char* name;
    const char* file;  // "kind/name" under the shared corpus's faults
    DocFormat to;
    double min_similarity;
    std::vector<std::string> in_order;
    std::vector<std::string> never = {};
    int min_pictures = 0;  // pictures in LibreOffice's PDF of the save at least
};


const std::vector<SaveCase>& save_cases() {
    static const std::vector<SaveCase> cases = {
        // A later section links to the first section's header and footer.
        {"linked_header_to_odt", "docx/made-header_in_first_section.docx", DocFormat::Odt, 0.98,
         {"Company", "header", "Confidential", "footer"}},
        {"linked_header_to_rtf", "docx/made-header_in_first_section.docx", DocFormat::Rtf, 0.98,
         {"Company", "header", "Confidential", "footer"}},
        {"linked_header_to_html", "docx/made-header_in_first_section.docx", DocFormat::Html, 0.9,
         {"Company", "header", "Section", "two", "Confidential", "footer"}},
        // A main part in UTF-16.
        {"utf16_main_part_to_odt", "docx/made-utf16_main_part.docx", DocFormat::Odt, 0.98, {}},
        {"utf16_main_part_to_docx", "docx/made-utf16_main_part.docx", DocFormat::Docx, 0.98, {}},
        // Hidden text stays hidden, capitals stay capitals.
        {"hidden_caps_odt_to_docx", "odt/made-hidden_caps.odt", DocFormat::Docx, 0.98,
         {"Visible", "start", "visible", "end", "CAPS", "TEXT", "HERE"}, {"SECRETHIDDEN"}},
        {"hidden_caps_odt_to_rtf", "odt/made-hidden_caps.odt", DocFormat::Rtf, 0.98,
         {"Visible", "start", "visible", "end", "CAPS", "TEXT", "HERE"}, {"SECRETHIDDEN"}},
        {"hidden_caps_rtf_to_rtf", "rtf/made-hidden_caps.rtf", DocFormat::Rtf, 0.98,
         {"Visible", "start", "visible", "end", "CAPS", "TEXT", "HERE"}, {"SECRETHIDDEN"}},
        {"hidden_caps_rtf_to_odt", "rtf/made-hidden_caps.rtf", DocFormat::Odt, 0.98,
         {"Visible", "start", "visible", "end", "CAPS", "TEXT", "HERE"}, {"SECRETHIDDEN"}},
        // An endnote of an OpenDocument file becomes a Word endnote.
        {"endnote_odt_to_docx", "odt/pandoc-endnote.odt", DocFormat::Docx, 0.98, {"endnote.", "Endnote", "text"}},
        {"endnote_docx_to_odt", "docx/pandoc-notes.docx", DocFormat::Odt, 0.98, {"endnote.i", "This", "is", "an", "endnote"}},
        {"hidden_caps_docx_to_odt", "docx/made-hidden_caps.docx", DocFormat::Odt, 0.98, {"CAPS"}, {"SECRETHIDDEN"}},
        {"hidden_caps_docx_to_rtf", "docx/made-hidden_caps.docx", DocFormat::Rtf, 0.98, {"CAPS"}, {"SECRETHIDDEN"}},
        // Lists keep their own numbers in RTF's list table: letters, outline numbers, roman
        // numerals from a start value, numbering continued across text between (LibreOffice
        // draws the source's bullets from a symbol face, and its heading numbers beside the
        // text, which pdftotext reads in another order).
        {"lettered_list_to_rtf", "docx/pandoc-lists.docx", DocFormat::Rtf, 0.85, {"1.", "2.", "a.", "b."}},
        {"outline_numbers_to_rtf", "docx/pandoc-enumerated_headings.docx", DocFormat::Rtf, 0.85, {"1", "1.1", "1.1.1"}},
        {"roman_list_odt_to_rtf", "odt/pandoc-orderedListRoman.odt", DocFormat::Rtf, 0.98,
         {"I.", "A", "list", "III.", "I.", "New", "II.", "Oh", "IV.", "Maybe", "V.", "Pushed", "IV.", "Start", "V."}},
        {"continued_list_odt_to_rtf", "odt/pandoc-listContinueNumbering.odt", DocFormat::Rtf, 0.98,
         {"1.", "2.", "3.", "4.", "1.", "2.", "3."}},
        {"continued_list_odt_to_docx", "odt/pandoc-listContinueNumbering.odt", DocFormat::Docx, 0.98,
         {"1.", "2.", "3.", "4.", "1.", "2.", "3."}},
        {"roman_list_odt_to_docx", "odt/pandoc-orderedListRoman.odt", DocFormat::Docx, 0.98,
         {"I.", "A", "list", "III.", "I.", "New", "II.", "Oh", "IV.", "Maybe", "V.", "Pushed", "IV.", "Start", "V."}},
        // A header's picture (the PNG fallback of a PDF choice) on every page but the first,
        // which has a header of its own that is empty.
        {"header_picture_to_odt", "docx/poi-Bug51170.docx", DocFormat::Odt, 0.95, {}, {}, 4},
        {"header_picture_to_rtf", "docx/poi-Bug51170.docx", DocFormat::Rtf, 0.95, {}, {}, 4},
        // A logo in a footer's table.
        {"footer_table_picture_to_odt", "docx/poi-60329.docx", DocFormat::Odt, 0.9, {}, {}, 2},
        {"footer_table_picture_to_rtf", "docx/poi-60329.docx", DocFormat::Rtf, 0.9, {}, {}, 2},
        // A level whose own number format only newer readers know numbers in its fallback's, and
        // a label with a word after its number keeps the word.
        // (pdftotext reads the labels of deeper levels apart from their items.)
        {"numbering_fallback_to_odt", "docx/poi-Numbering.docx", DocFormat::Odt, 0.85,
         {"NEW-1-FORMAT", "1.", "One", "2.", "Two", "3.", "Three"}},
        {"numbering_fallback_to_rtf", "docx/poi-Numbering.docx", DocFormat::Rtf, 0.85,
         {"NEW-1-FORMAT", "1.", "One", "2.", "Two", "3.", "Three"}},
        // A date field shows the day it is shown on, not the day the source was saved.
        {"date_field_to_odt", "docx/made-fields_body.docx", DocFormat::Odt, 0.98, {"Oddiy", "maydon:"}, {"2024"}},
        {"date_field_to_rtf", "docx/made-fields_body.docx", DocFormat::Rtf, 0.98, {"Oddiy", "maydon:"}, {"2024"}},
        {"date_field_to_html", "docx/made-fields_body.docx", DocFormat::Html, 0.98, {"Oddiy", "maydon:"}, {"2024"}},
        // An endnote's reference and its note, numbered as endnotes are.
        {"endnote_docx_to_rtf", "docx/pandoc-notes.docx", DocFormat::Rtf, 0.98, {"footnote.1", "endnote.i", "i", "This"}},
    };
    return cases;
}

struct ExportCase {
    const char* name;
    const char* file;
    double min_similarity;
    std::vector<std::string> in_order;
    std::vector<std::string> never = {};
    const char* drawn = nullptr;  // text ours holds somewhere
};

const std::vector<ExportCase>& export_cases() {
    static const std::vector<ExportCase> cases = {
        {"hidden_caps_odt", "odt/made-hidden_caps.odt", 0.98, {"Visible", "start", "visible", "end", "CAPS", "TEXT", "HERE"},
         {"SECRETHIDDEN"}},
        {"hidden_caps_rtf", "rtf/made-hidden_caps.rtf", 0.98, {"Visible", "start", "visible", "end", "CAPS", "TEXT", "HERE"},
         {"SECRETHIDDEN"}},
        // The note's text after the body's, as LibreOffice sets it (the mark read in another place).
        {"endnote_odt", "odt/pandoc-endnote.odt", 0.85, {"endnote.", "Endnote", "text"}},
        {"utf16_main_part", "docx/made-utf16_main_part.docx", 0.98, {}},
        // An OpenDocument list's own numbers: roman, from a start value, continued across lists.
        {"roman_list_odt", "odt/pandoc-orderedListRoman.odt", 0.98,
         {"I.", "A", "list", "III.", "I.", "New", "II.", "Oh", "IV.", "Maybe", "V.", "Pushed", "IV.", "Start", "V."}},
        {"continued_list_odt", "odt/pandoc-listContinueNumbering.odt", 0.98,
         {"1.", "2.", "3.", "4.", "1.", "2.", "3."}},
        // A word wider than its cell starts a line of its own, broken where a line ends (where
        // the next lines break hangs on the faces' widths, and the cells' order on pdftotext).
        {"narrow_cell_word", "docx/made-narrow_cell_word.docx", 0,
         {"дата", "исполн", "ения"}},
        // A word whose letters change formatting inside it ("п" and "итания" of "питания") stays
        // whole at a line's end.
        {"word_across_runs", "docx/poi-stress001.docx", 0.85, {"организацией", "питания", "обучающихся"}, {"итания"}},
        // The footer's table set out as a table: a cell's words together, its neighbour's after
        // them (where the body's pages end differs: the footer is taller than its margin).
        {"footer_table_docx", "docx/poi-60329.docx", 0.9, {"Report", "Date:", "PM", "Page", "of"}},
        // A date field shows the day of the export, as LibreOffice's does.
        {"date_field", "docx/made-fields_body.docx", 0.98, {"Oddiy", "maydon:"}, {"2024"}},
        // A Wingdings tick is drawn as the tick (LibreOffice's text has none of the symbols).
        {"wingdings_tick", "docx/made-sym.docx", 0.5, {"Before"}, {}, "✓"},
    };
    return cases;
}

const std::vector<std::string>& sources() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const SaveCase& c : save_cases()) out.emplace_back(c.file);
        for (const ExportCase& c : export_cases()) out.emplace_back(c.file);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }();
    return all;
}

fs::path office_pdf_of(const std::string& file) {
    fs::path pdf = office_pdfs() / file;
    return pdf.replace_extension(".pdf");
}

bool have_tools() { return test::have_tool("soffice") && test::have_tool("pdftotext"); }

Result<Document> read_source(const std::string& file) {
    return read(SharedBytes(test::read_bytes(faults() / file)), format_of(file));
}

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.file; }
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.file; }

class SavedInAnotherFormat : public testing::TestWithParam<SaveCase> {};

TEST_P(SavedInAnotherFormat, KeepsLibreOfficesWords) {
    if (!have_tools()) GTEST_SKIP() << "LibreOffice and pdftotext are needed";
    const SaveCase& c = GetParam();
    ASSERT_TRUE(fs::exists(faults() / c.file)) << "the shared corpus lacks " << c.file;
    const fs::path theirs = office_pdf_of(c.file);
    ASSERT_TRUE(fs::exists(theirs)) << theirs;
    auto doc = read_source(c.file);
    ASSERT_TRUE(doc) << doc.error().display();
    auto bytes = write(*doc, c.to);
    ASSERT_TRUE(bytes) << bytes.error().display();
    test::TempDir dir;
    const fs::path saved = dir / (fs::path(c.file).stem().string() + "-saved" + std::string(extension(c.to)));
    test::write_bytes(saved, *bytes);
    expect_words(office_words(saved, dir.path()), words(theirs), c.min_similarity, c.in_order, c.never);
    if (c.min_pictures > 0) {
        const fs::path pdf = dir / "out" / fs::path(saved.filename()).replace_extension(".pdf");
        ASSERT_TRUE(fs::exists(pdf)) << pdf;
        EXPECT_GE(test::pdf_images(pdf), c.min_pictures);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SavedInAnotherFormat, testing::ValuesIn(save_cases()),
                         [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

class ExportedBesideLibreOffice : public testing::TestWithParam<ExportCase> {
protected:
    void SetUp() override { test::use_builtin_fonts(); }
};

TEST_P(ExportedBesideLibreOffice, HasItsWords) {
    if (!have_tools()) GTEST_SKIP() << "LibreOffice and pdftotext are needed";
    const ExportCase& c = GetParam();
    ASSERT_TRUE(fs::exists(faults() / c.file)) << "the shared corpus lacks " << c.file;
    const fs::path theirs = office_pdf_of(c.file);
    ASSERT_TRUE(fs::exists(theirs)) << theirs;
    auto doc = read_source(c.file);
    ASSERT_TRUE(doc) << doc.error().display();
    Result<pdf::PdfEngine> engine = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(engine) << engine.error().display();
    test::TempDir dir;
    const fs::path pdf = dir / "ours.pdf";
    Status s = pdf_export::export_pdf(*doc, *engine, fonts::FontCatalog::shared(), pdf);
    ASSERT_TRUE(s) << s.error().display();
    expect_words(words(pdf), words(theirs), c.min_similarity, c.in_order, c.never);
    if (c.drawn) {
        const std::string text = test::capture_tool({"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), "-"}, 60);
        EXPECT_NE(text.find(c.drawn), std::string::npos) << text;
    }
    // Each face is embedded once, however many ways the document asks for it.
    std::istringstream fonts(test::capture_tool({"pdffonts", pdf.string()}, 60));
    std::vector<std::string> names;
    std::string line;
    for (int i = 0; std::getline(fonts, line); ++i) {
        if (i < 2 || line.size() < 8) continue;
        const std::string name = line.substr(7, line.find(' ') - 7);  // past the subset's "ABCDEF+"
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name << " embedded twice";
        names.push_back(name);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportedBesideLibreOffice, testing::ValuesIn(export_cases()),
                         [](const testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

// LibreOffice's RTF of a list numbered in roman numerals, from a start value and on after
// another list: the numbers its list text shows reach every format we save it in ("V." after
// "IV." five, not the letter).
TEST(RtfListText, NumbersReachEveryFormat) {
    if (!have_tools()) GTEST_SKIP() << "LibreOffice and pdftotext are needed";
    test::TempDir dir;
    const fs::path rtf =
        test::soffice_convert(faults() / "odt/pandoc-orderedListRoman.odt", "rtf", ".rtf", dir / "rtf", dir / "profile");
    ASSERT_FALSE(rtf.empty());
    auto doc = read(SharedBytes(test::read_bytes(rtf)), DocFormat::Rtf);
    ASSERT_TRUE(doc) << doc.error().display();
    const std::vector<std::string> labels = {"I.", "A", "list", "III.", "I.", "New", "II.", "Oh", "IV.", "Maybe",
                                             "V.", "Pushed", "IV.", "Start", "V."};
    for (DocFormat to : {DocFormat::Odt, DocFormat::Docx, DocFormat::Html, DocFormat::Rtf}) {
        SCOPED_TRACE(std::string(extension(to)));
        auto bytes = write(*doc, to);
        ASSERT_TRUE(bytes) << bytes.error().display();
        const fs::path saved = dir / ("saved" + std::string(extension(to)));
        test::write_bytes(saved, *bytes);
        // LibreOffice's text, where each label stands before its item (pdftotext reads a
        // page's labels apart from the items when they stand in a column of their own).
        const fs::path text =
            test::soffice_convert(saved, "txt:Text (encoded):UTF8", ".txt", dir / "out", dir / "profile");
        ASSERT_FALSE(text.empty());
        const std::vector<std::string> theirs = words_of(test::read_bytes(text));
        expect_words(theirs, theirs, 1, labels, {"XXII."});
    }
}


// The RTF without its list text: each "{\listtext ...}" group left out, as writers that number
// from the list table alone write it.
std::string without_list_text(const std::string& rtf) {
    std::string out;
    out.reserve(rtf.size());
    for (std::size_t at = 0; at < rtf.size();) {
        if (rtf.compare(at, 10, "{\\listtext") != 0) {
            out += rtf[at++];
            continue;
        }
        int depth = 0;
        for (; at < rtf.size(); ++at) {
            if (rtf[at] == '\\') {
                ++at;
            } else if (rtf[at] == '{') {
                ++depth;
            } else if (rtf[at] == '}' && --depth == 0) {
                ++at;
                break;
            }
        }
    }
    return out;
}

// LibreOffice's RTF of lists numbered in letters, roman numerals, outline numbers, from a start
// value and on after another list, with the list text left out: the list table alone numbers
// them, in every format we save them in, as LibreOffice numbers the same RTF.
TEST(RtfListTable, NumbersWithoutListText) {
    if (!have_tools()) GTEST_SKIP() << "LibreOffice and pdftotext are needed";
    const std::vector<DocFormat> all = {DocFormat::Odt, DocFormat::Docx, DocFormat::Html, DocFormat::Rtf};
    struct Case {
        const char* file;
        std::vector<std::string> labels;
        std::vector<DocFormat> formats;
    };
    const Case cases[] = {
        {"docx/pandoc-lists.docx", {"1.", "2.", "a.", "b."}, all},
        // A web page's lists hold no outline numbers.
        {"docx/pandoc-enumerated_headings.docx", {"1", "1.1", "1.1.1"}, {DocFormat::Odt, DocFormat::Docx, DocFormat::Rtf}},
        {"odt/pandoc-orderedListRoman.odt", {"I.", "III.", "IV.", "V."}, all},
        {"odt/pandoc-listContinueNumbering.odt", {"3.", "4."}, all},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string stem = fs::path(c.file).stem().string();
        const fs::path rtf = test::soffice_convert(faults() / c.file, "rtf", ".rtf", dir / "rtf", dir / "profile");
        ASSERT_FALSE(rtf.empty());
        const std::string bare = without_list_text(test::read_bytes(rtf));
        ASSERT_EQ(bare.find("{\\listtext"), std::string::npos);
        ASSERT_NE(bare.find("\\listtable"), std::string::npos);
        const fs::path source = dir / "bare" / (stem + ".rtf");
        fs::create_directories(source.parent_path());
        test::write_bytes(source, bare);
        const fs::path their_text =
            test::soffice_convert(source, "txt:Text (encoded):UTF8", ".txt", dir / "bare-text", dir / "profile");
        ASSERT_FALSE(their_text.empty());
        const std::vector<std::string> theirs = words_of(test::read_bytes(their_text));
        auto doc = read(SharedBytes(bare), DocFormat::Rtf);
        ASSERT_TRUE(doc) << doc.error().display();
        for (DocFormat to : c.formats) {
            SCOPED_TRACE(std::string(extension(to)));
            auto bytes = write(*doc, to);
            ASSERT_TRUE(bytes) << bytes.error().display();
            const fs::path saved = dir / "saved" / (stem + std::string(extension(to)));
            fs::create_directories(saved.parent_path());
            test::write_bytes(saved, *bytes);
            const fs::path text =
                test::soffice_convert(saved, "txt:Text (encoded):UTF8", ".txt", dir / "out", dir / "profile");
            ASSERT_FALSE(text.empty());
            expect_words(words_of(test::read_bytes(text)), theirs, 0.98, c.labels, {});
        }
    }
}

// A footer's table of two cells, the report's date on the left and the page on the right: our
// export sets the cells side by side, as LibreOffice does, not one after the other in a line.
TEST(FooterTable, CellsSideBySide) {
    if (!have_tools()) GTEST_SKIP() << "LibreOffice and pdftotext are needed";
    auto doc = read_source("docx/poi-60329.docx");
    ASSERT_TRUE(doc) << doc.error().display();
    test::use_builtin_fonts();
    Result<pdf::PdfEngine> engine = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(engine) << engine.error().display();
    test::TempDir dir;
    const fs::path ours = dir / "ours.pdf";
    Status s = pdf_export::export_pdf(*doc, *engine, fonts::FontCatalog::shared(), ours);
    ASSERT_TRUE(s) << s.error().display();
    // The gap between the cells in pdftotext's layout of each PDF's first page.
    auto gap = [](const fs::path& pdf) -> std::ptrdiff_t {
        std::istringstream in(test::capture_tool({"pdftotext", "-q", "-layout", "-f", "1", "-l", "1", pdf.string(), "-"}, 60));
        for (std::string line; std::getline(in, line);) {
            const std::size_t date = line.find("Report Date:"), page = line.find("Page ");
            if (date != std::string::npos && page != std::string::npos && page > date)
                return static_cast<std::ptrdiff_t>(page - line.find("PM", date));
        }
        return -1;
    };
    const std::ptrdiff_t theirs = gap(office_pdf_of("docx/poi-60329.docx"));
    ASSERT_GT(theirs, 20);
    EXPECT_GT(gap(ours), theirs / 2);
}

// An RTF picture that is an enhanced metafile (a Word document's, the icon of an embedded sheet
// labelled "sheet.xls"): read as it stands, drawn by our export, and kept in every format we
// save it in, where LibreOffice draws its label as it does from the RTF itself.
TEST(RtfMetafile, KeptDrawnAndSaved) {
    if (!have_tools() || !test::have_tool("pdfimages")) GTEST_SKIP() << "LibreOffice and poppler's tools are needed";
    auto word = read_source("docx/phpword-reader.docx");
    ASSERT_TRUE(word) << word.error().display();
    std::string emf;
    for (const Image& i : word->images)
        if (is_metafile(i.data.view()) && i.data.view().starts_with(std::string_view("\1\0\0\0", 4))) emf = i.data.view();
    ASSERT_FALSE(emf.empty()) << "the document's metafile";
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}\\pard Before "
                      "{\\*\\shppict{\\pict\\emfblip\\picw5080\\pich2540\\picwgoal2880\\pichgoal1440\n";
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char b : emf) rtf += {kHex[b >> 4], kHex[b & 15]};
    rtf += "}} after\\par}";
    test::TempDir dir;
    const fs::path source = dir / "source" / "emf.rtf";
    fs::create_directories(source.parent_path());
    test::write_bytes(source, rtf);

    auto doc = read(SharedBytes(rtf), DocFormat::Rtf);
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->images.size(), 1u);
    EXPECT_EQ(doc->images[0].format, "emf");
    EXPECT_EQ(doc->images[0].data.view(), emf);
    EXPECT_EQ(doc->images[0].width, 144.0f);
    EXPECT_EQ(doc->images[0].height, 72.0f);

    test::use_builtin_fonts();
    Result<pdf::PdfEngine> engine = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(engine) << engine.error().display();
    const fs::path ours = dir / "ours.pdf";
    Status s = pdf_export::export_pdf(*doc, *engine, fonts::FontCatalog::shared(), ours);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(test::pdf_images(ours), 1);

    const fs::path theirs = test::soffice_convert(source, "pdf", ".pdf", dir / "theirs", dir / "profile");
    ASSERT_FALSE(theirs.empty());
    // pdftotext reads the picture's label apart from the line it stands in.
    auto shows = [](const std::vector<std::string>& w) {
        EXPECT_NE(std::find(w.begin(), w.end(), "sheet.xls"), w.end()) << joined(w);
    };
    const std::vector<std::string> expected = {"Before", "after"};
    shows(words(theirs));
    for (DocFormat to : {DocFormat::Odt, DocFormat::Docx, DocFormat::Rtf}) {
        SCOPED_TRACE(std::string(extension(to)));
        auto bytes = write(*doc, to);
        ASSERT_TRUE(bytes) << bytes.error().display();
        auto back = read(SharedBytes(*bytes), to);
        ASSERT_TRUE(back) << back.error().display();
        ASSERT_EQ(back->images.size(), 1u);
        EXPECT_EQ(back->images[0].data.view(), emf);
        const fs::path saved = dir / ("saved" + std::string(extension(to)));
        test::write_bytes(saved, *bytes);
        const std::vector<std::string> mine = office_words(saved, dir.path());
        expect_words(mine, words(theirs), 1, expected, {});
        shows(mine);
    }
}

// A picture inside a caption's frame (a text box holding the picture and its caption, as
// LibreOffice writes a captioned picture): our export draws it, and our saves in the other
// formats keep it, as many pictures as LibreOffice draws of the source.
TEST(CaptionFrame, PictureDrawnAndSaved) {
    if (!have_tools() || !test::have_tool("pdfimages")) GTEST_SKIP() << "LibreOffice and poppler's tools are needed";
    test::use_builtin_fonts();
    test::TempDir dir;
    const fs::path source = dir / "caption.fodt";
    test::write_bytes(
        source,
        R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:p>Before the figure.</text:p>
<text:p><draw:frame draw:name="Frame1" text:anchor-type="as-char" svg:width="5in"><draw:text-box fo:min-height="1in"><text:p><draw:frame draw:name="Image1" text:anchor-type="as-char" svg:width="1in" svg:height="0.5in"><draw:image><office:binary-data>iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGM4ISeHFTEMLQkAkL9BAbKfPiIAAAAASUVORK5CYII=</office:binary-data></draw:image></draw:frame>Figure one caption</text:p></draw:text-box></draw:frame></text:p>
<text:p>After the figure.</text:p>
</office:text></office:body></office:document>
)");
    const fs::path theirs = test::soffice_convert(source, "pdf", ".pdf", dir / "theirs", dir / "profile");
    ASSERT_FALSE(theirs.empty());
    const int drawn = test::pdf_images(theirs);
    ASSERT_GE(drawn, 1);
    auto doc = read(SharedBytes(test::read_bytes(source)), DocFormat::Odt);
    ASSERT_TRUE(doc) << doc.error().display();
    Result<pdf::PdfEngine> engine = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(engine) << engine.error().display();
    const fs::path ours = dir / "ours.pdf";
    Status s = pdf_export::export_pdf(*doc, *engine, fonts::FontCatalog::shared(), ours);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(test::pdf_images(ours), drawn);
    // The picture's bytes are no words of the frame's text.
    expect_words(words(ours), words(theirs), 0.98, {"Before", "caption", "After"}, {});
    for (DocFormat to : {DocFormat::Docx, DocFormat::Rtf, DocFormat::Html, DocFormat::Odt}) {
        SCOPED_TRACE(std::string(extension(to)));
        auto bytes = write(*doc, to);
        ASSERT_TRUE(bytes) << bytes.error().display();
        const fs::path saved = dir / ("saved" + std::string(extension(to)));
        test::write_bytes(saved, *bytes);
        const fs::path pdf = test::soffice_convert(saved, "pdf", ".pdf", dir / "out", dir / "profile");
        ASSERT_FALSE(pdf.empty());
        EXPECT_EQ(test::pdf_images(pdf), drawn);
        expect_words(office_words(saved, dir.path()), words(theirs), 0.98, {"Before", "caption", "After"}, {});
    }
}

}  // namespace
}  // namespace ovisto::document
