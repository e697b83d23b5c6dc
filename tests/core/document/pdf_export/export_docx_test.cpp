// The PDF export of Word files against LibreOffice's PDF of the same files: the shared corpus's
// files that other programs wrote, and small ones python-docx makes here (export_docx.py). One
// case for each thing such files once lost on the way (page counts, the words pdftotext reads in
// their order, pictures as pdfimages lists them), and for every file what always held: qpdf's
// check, every font embedded, subset and mapped to Unicode, no glyph drawn as the missing box but
// for characters no face has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "core/document/io.hpp"
#include "core/document/pdf_export/export.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document::pdf_export {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(OVISTO_SOURCE_DIR) / "tests/core/document/pdf_export/export_docx.py";

fs::path corpus() { return test::shared_corpus("faults") / "docx"; }

// The made files and LibreOffice's PDF of each made and each corpus file (in "office").
fs::path fixtures() {
    static const fs::path dir = [] {
        std::string key = test::read_bytes(kScript);
        for (const auto& e : fs::directory_iterator(corpus())) key += e.path().filename().string();
        return test::shared_fixtures("pdf-export-docx", key, [](const fs::path& out) {
            if (test::run_tool({"/usr/bin/python3", kScript.string(), out.string()}, 300, (out / "python.log").string()) != 0)
                return false;
            std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + (out / "profile").string(),
                                             "--headless", "--norestore", "--convert-to", "pdf", "--outdir",
                                             (out / "office").string()};
            for (const auto& e : fs::directory_iterator(out))
                if (e.path().extension() == ".docx") argv.push_back(e.path().string());
            for (const auto& e : fs::directory_iterator(corpus()))
                if (e.path().extension() == ".docx") argv.push_back(e.path().string());
            test::run_tool(argv, 900, (out / "soffice.log").string());
            return fs::exists(out / "office" / "sections.pdf") && fs::exists(out / "office" / "poi-Numbering.pdf");
        });
    }();
    return dir;
}

pdf::PdfEngine engine() {
    Result<pdf::PdfEngine> e = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    EXPECT_TRUE(e) << (e ? "" : e.error().display());
    return *e;
}

std::string info(const fs::path& pdf, const std::string& key, int page = 0) {
    std::vector<std::string> argv = {"pdfinfo"};
    if (page > 0) argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    argv.push_back(pdf.string());
    std::istringstream in(test::capture_tool(argv, 60));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return line.substr(line.find_first_not_of(' ', key.size() + 1));
    }
    return {};
}

// The words pdftotext reads in reading order, those without a letter or digit left out (list
// bullets, dashes). The direction marks it puts around a line's stretches part words, as the
// spaces they stand beside would.
std::vector<std::string> words(const fs::path& pdf) {
    std::string text = test::capture_tool({"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), "-"}, 60);
    for (const char* mark : {"\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067",
                             "\u2068", "\u2069"})
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.replace(at, 3, " ");
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        if (std::any_of(w.begin(), w.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c));
            }) &&
            w != "\u2022" && w != "\u25AA" && w != "\u25E6")
            out.push_back(w);
    }
    return out;
}



struct Box {
    std::string word;
    double x0, y0, x1;
};

// The words pdftotext places, with their left, top and right edges, in reading order.
std::vector<Box> boxes(const fs::path& pdf) {
    std::istringstream in(test::capture_tool({"pdftotext", "-q", "-bbox", pdf.string(), "-"}, 60));
    static const std::regex box(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
    std::vector<Box> out;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, box)) out.push_back({m[4], std::stod(m[1]), std::stod(m[2]), std::stod(m[3])});
    }
    return out;
}

// The first box of that word (none: all zero).
Box first_box(const std::vector<Box>& all, const std::string& word) {
    for (const Box& b : all)
        if (b.word == word) return b;
    return {word, 0, 0, 0};
}

// The right end of each line of text, top to bottom, from pdftotext's word boxes.
std::vector<double> line_ends(const fs::path& pdf) {
    std::map<long, double> ends;
    for (const Box& b : boxes(pdf)) {
        double& end = ends[std::lround(b.y0)];
        end = std::max(end, b.x1);
    }
    std::vector<double> out;
    for (const auto& [y, end] : ends) out.push_back(end);
    return out;
}

// What always holds for an exported file; only characters no face has (`missing` of them) are
// drawn as the missing box.
void expect_sound(const fs::path& pdf, int missing) {
    int status = -1;
    const std::string check = test::capture_tool({"qpdf", "--check", pdf.string()}, 60, &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    std::istringstream fonts(test::capture_tool({"pdffonts", pdf.string()}, 60));
    static const std::regex row(R"(^[A-Z]{6}\+\S+\s+CID TrueType\s+Identity-H\s+yes yes yes\s+\d+\s+\d+$)");
    std::string line;
    for (int i = 0; std::getline(fonts, line); ++i)
        if (i >= 2) {
            EXPECT_TRUE(std::regex_match(line, row)) << line;
        }
    const std::string trace = test::capture_tool({"mutool", "trace", pdf.string()}, 60);
    EXPECT_EQ(trace.find("glyph=\".notdef\""), std::string::npos);
    int boxes = 0;
    for (std::size_t at = trace.find("glyph=\"0\""); at != std::string::npos; at = trace.find("glyph=\"0\"", at + 1)) ++boxes;
    EXPECT_EQ(boxes, missing);
}

struct Case {
    const char* what;
    const char* file;     // a made file, or the corpus's of that name
    bool same_pages;      // as many pages as LibreOffice's, of the same sizes
    double min_words;     // the words in order at least this alike (0: not compared)
    int min_images;       // at least this many pictures
    std::vector<std::string> in_order;  // words ours holds in this order
    std::vector<std::string> never;     // words ours never holds
    bool same_line_ends = false;        // every line ends where LibreOffice's does, within 3 points
    const char* face = nullptr;         // a face pdffonts lists among ours
    std::vector<std::string> same_x = {};  // words that start where LibreOffice's do, within 4 points
    // Words whose tops are as far apart as in LibreOffice's, within 3 points.
    std::vector<std::pair<std::string, std::string>> same_rise = {};
    int missing = 0;  // characters no face has, drawn as the missing box
};

class ExportDocx : public ::testing::Test {
protected:
    void SetUp() override {
        test::use_builtin_fonts();
        ASSERT_TRUE(fs::exists(fixtures() / "office" / "sections.pdf"))
            << "fixtures not made (python3-docx, python3-pil, LibreOffice, the shared corpus)";
        // The faces these files are set in on both sides, and the packages that install them.
        const std::pair<const char*, const char*> needed[] = {
            {"Liberation Serif", "fonts-liberation2"},      {"Carlito", "fonts-crosextra-carlito"},
            {"Caladea", "fonts-crosextra-caladea"},          {"WenQuanYi Zen Hei", "fonts-wqy-zenhei"},
            {"Noto Sans Arabic", "fonts-noto-core"},
        };
        for (const auto& [family, package] : needed)
            ASSERT_TRUE(fonts::FontCatalog::shared().system_face(family, false, false))
                << family << " is not installed: scripts/deps.sh installs " << package;
    }
    fs::path source(const Case& c) const {
        const fs::path made = fixtures() / c.file;
        return fs::exists(made) ? made : corpus() / c.file;
    }
    fs::path ours(const fs::path& file) {
        Result<Document> doc = read(SharedBytes(test::read_bytes(file)), DocFormat::Docx);
        EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
        const fs::path out = dir / fs::path(file).filename().replace_extension(".pdf");
        if (!doc) return out;
        Status s = export_pdf(*doc, engine(), fonts::FontCatalog::shared(), out);
        EXPECT_TRUE(s) << (s ? "" : s.error().display());
        return out;
    }
    test::TempDir dir;
};

TEST_F(ExportDocx, WhatWordFilesOnceLost) {
    const std::vector<Case> cases = {
        // Defaults, styles and theme fonts.
        // LibreOffice sets the larger of one paragraph's space after and the next one's space
        // before between them where the layout adds both, and sizes the report's table text
        // from other settings than ours: in the same faces, these two run to other page counts
        // (they matched only while a substitute face spaced LibreOffice's lines wider).
        {"spacing and face only in the document's defaults", "defaults.docx", false, 0.98, 0, {}, {}, false, nullptr, {},
         {{"incididunt", "Lorem"}}},
        {"a page break in a paragraph with its own spacing", "break.docx", true, 0.98, 0, {}, {}},
        {"the defaults and styles of a long report", "poi-stress001.docx", false, 0.85, 0, {}, {}},
        // Pictures.
        {"a TIFF picture", "tiff.docx", true, 0.98, 1, {}, {}},
        {"a VML picture and an EMF drawn by its records (a label's text)", "phpword-reader.docx", true, 0.9, 2, {}, {}},
        {"EMF and WMF pictures holding bitmaps", "metafiles.docx", true, 0.98, 2, {}, {}},
        {"a picture in a text box, its text once", "textbox.docx", true, 0, 1, {"Boxed", "text", "After"}, {}},
        // As many as LibreOffice draws: a logo in a footer's table on each page, and a header's
        // picture whose first choice is a PDF for Macs, its PNG fallback drawn.
        {"pictures in a footer's table", "poi-60329.docx", true, 0.85, 3, {}, {}},
        {"a picture's PNG fallback beside a PDF choice", "poi-Bug51170.docx", false, 0.95, 6, {}, {}},
        // Notes.
        {"endnotes after the text", "pandoc-notes.docx", true, 0.98, 0, {"endnote.i", "This", "is", "an", "endnote"}, {}},
        // Lists.
        {"labels from the list's own definition, restarting",
         "numbering.docx",
         true,
         0,
         0,
         {"1.", "Alpha", "1.1.", "Beta", "(a)", "Gamma", "1.2.", "Delta", "5.", "Epsilon"},
         {}},
        {"outline labels", "poi-Numbering.docx", true, 0, 0, {"1.1.", "1.1.1."}, {}},
        // Sections.
        {"sections of their own page size and header", "sections.docx", true, 0.9, 0,
         {"Header", "one", "First", "Header", "two", "Second", "Header", "three", "Third"}, {}},
        {"a next-page section break", "made-sections2.docx", true, 0.98, 0, {}, {}},
        {"five sections of their own settings", "python-docx-sct-section-props.docx", true, 0.98, 0, {}, {}},
        {"each section's headers", "poi-Headers.docx", true, 0, 0, {"Section", "1", "Section", "2"}, {}},
        {"headers of their own on even pages, a later section's linked to the first's", "even.docx", true, 0.98, 0,
         {"Odd", "header", "1.", "Even", "header", "2.", "Odd", "header", "3.", "Even", "header", "4.", "Later", "header",
          "5."},
         {}},
        // Hidden text and capitals.
        {"hidden text and capitals", "made-hidden_caps.docx", true, 0.98, 0, {"CAPS", "SMALL", "CAPS"}, {"SECRETHIDDEN"}},
        {"capitals from the paragraph's style", "poi-52288.docx", true, 0.98, 0, {"CERTAIN", "INFECTIOUS"}, {}},
        // Tables.
        {"rows that skip grid columns", "pandoc-table_gridbefore.docx", true, 0.98, 0, {}, {}},
        {"stored widths and a merged cell", "table.docx", true, 0, 0, {"merged", "one", "two", "three", "four"}, {}},
        {"a centred and an indented table, a merged cell's content in the middle of its rows", "table_align.docx",
         true, 0, 0, {"centred", "indented"}, {}, false, nullptr, {"centred", "indented"},
         {{"middle", "second"}}},
        // Words across runs.
        {"Russian words whose runs change inside them", "runs.docx", true, 0.98, 0,
         {"исполнения", "договора", "обязательство"}, {}},
        // Fields and tab stops.
        {"page count in the footer", "fields.docx", true, 0.98, 0, {"Page", "2", "of", "3"}, {}},
        {"page numbers at a right tab stop behind dots", "contents.docx", true, 0, 0, {"Chapter", "Chapter"}, {}, true},
        {"contents' page numbers from the pages their headings begin, not the numbers stored or their lack",
         "toc.docx", true, 0, 0, {"Contents", "one", "2", "two", "3", "three", "4", "Chapter", "one"}, {"9"}},
        // Scripts without a bundled face: a system face draws them (the check of every file finds
        // no missing glyph).
        // pdftotext reads the line from the right, as LibreOffice's; a word drawn from the left
        // reads backwards.
        {"Arabic and Persian from a system face, right to left", "scripts.docx", true, 0, 0,
         {"\u062F\u0646\u06CC\u0627", "\u0628\u0627\u0644\u0639\u0627\u0644\u0645"}, {}, false, "NotoSansArabic"},
        // Right-to-left paragraphs: Latin words at the edge their alignment and indent give, as in
        // LibreOffice's; the words read in their order, the lam-alef ligature as its two letters.
        {"right-to-left paragraphs from their start, by their own setting or their style", "bidi.docx", true, 0.98, 0,
         {"\u0645\u0631\u062D\u0628\u0627", "\u0628\u0627\u0644\u0639\u0627\u0644\u0645", "Styled",
          "\u0633\u0644\u0627\u0645", "\u062F\u0646\u06CC\u0627", "Closing"},
         {}, false, "NotoSansArabic", {"Opening", "Leftward", "Indented", "Styled"}},
        // A private-use character no face has is read back as itself; the two Symbol-font
        // characters before it are their letters (logical or signs).
        {"Chinese from a system face, a character no face has kept for copying", "pandoc-unicode.docx", true, 0, 0,
         {"Hello,", "\u4E16\u754C.", "This", "costs", "\u20AC10.\u2228\u2228\uF028"}, {}, false, "WenQuanYi", {}, {},
         1},
        // Faces Word documents name, set in their metric twins as LibreOffice sets them.
        {"Times New Roman, Arial and Calibri in their metric twins", "twins.docx", true, 0.98, 0,
         {}, {}, true, "LiberationSerif"},
        {"Cambria and Courier New in their twins, a face no installed face stands for in the built-in face its name "
         "suggests",
         "faces.docx", true, 0.98, 0,
         {}, {}, false, "NotoSerif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.what);
        const fs::path office = fixtures() / "office" / fs::path(c.file).replace_extension(".pdf");
        ASSERT_TRUE(fs::exists(office)) << office;
        const fs::path pdf = ours(source(c));
        ASSERT_TRUE(fs::exists(pdf));
        expect_sound(pdf, c.missing);
        const std::vector<std::string> mine = words(pdf);
        if (c.same_pages) {
            const std::string pages = info(office, "Pages");
            EXPECT_EQ(info(pdf, "Pages"), pages);
            for (int p = 1; p <= std::min(std::atoi(pages.c_str()), 6); ++p)
                EXPECT_EQ(info(pdf, "Page size", p), info(office, "Page size", p)) << "page " << p;
        }
        if (c.min_words > 0) {
            EXPECT_GE(test::word_similarity(mine, words(office)), c.min_words);
        }
        EXPECT_GE(test::pdf_images(pdf), c.min_images);
        auto at = mine.begin();
        for (const std::string& w : c.in_order) {
            at = std::find(at, mine.end(), w);
            EXPECT_NE(at, mine.end()) << "\"" << w << "\" missing or out of order";
            if (at == mine.end()) break;
            ++at;
        }
        for (const std::string& w : c.never) EXPECT_EQ(std::find(mine.begin(), mine.end(), w), mine.end()) << w;
        if (c.face) {
            const std::string fonts = test::capture_tool({"pdffonts", pdf.string()}, 60);
            EXPECT_NE(fonts.find(c.face), std::string::npos) << fonts;
        }
        const std::vector<Box> mine_boxes = boxes(pdf), their_boxes = boxes(office);
        for (const std::string& w : c.same_x)
            EXPECT_NEAR(first_box(mine_boxes, w).x0, first_box(their_boxes, w).x0, 4.0) << w;
        for (const auto& [a, b] : c.same_rise)
            EXPECT_NEAR(first_box(mine_boxes, a).y0 - first_box(mine_boxes, b).y0,
                        first_box(their_boxes, a).y0 - first_box(their_boxes, b).y0, 3.0)
                << a << " above " << b;
        if (c.same_line_ends) {
            const std::vector<double> theirs = line_ends(office), ends = line_ends(pdf);
            ASSERT_EQ(ends.size(), theirs.size());
            for (std::size_t i = 0; i < ends.size(); ++i) EXPECT_NEAR(ends[i], theirs[i], 3.0) << "line " << i + 1;
        }
    }
    // Every face of those files, not only the first.
    const std::pair<const char*, std::vector<const char*>> faces[] = {
        {"twins.pdf", {"LiberationSerif", "LiberationSans", "Carlito"}},
        {"faces.pdf", {"Caladea", "LiberationMono", "NotoSerif"}},
    };
    for (const auto& [file, names] : faces) {
        const std::string fonts = test::capture_tool({"pdffonts", (dir / file).string()}, 60);
        for (const char* face : names) EXPECT_NE(fonts.find(face), std::string::npos) << file << ": " << face << "\n" << fonts;
    }
}

}  // namespace
}  // namespace ovisto::document::pdf_export
