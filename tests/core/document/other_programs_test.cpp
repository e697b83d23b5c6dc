// Files that other programs wrote, one case for each fault they once showed: python-docx,
// LibreOffice, pandoc and Python's zipfile make them (tests/core/document/other_programs.py,
// once per build tree), and the shared corpus lends the public workbooks that hold "&" and ">"
// in their text. Each case reads (and where it applies writes or translates) its file and
// checks what was once wrong with it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/doc_translate/doc_translate.hpp"
#include "core/doc_translate/run.hpp"
#include "core/doc_translate/tags.hpp"
#include "core/document/formats.hpp"
#include "core/document/model.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/document/white_space.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::document {
namespace {

namespace fs = std::filesystem;
using test::capture_tool;
using test::read_bytes;

const char* kPython = "/usr/bin/python3";

fs::path script() { return fs::path(OVISTO_SOURCE_DIR) / "tests/core/document/other_programs.py"; }

// The made files, or empty when a program they need is missing.
const fs::path& made() {
    static const fs::path dir = []() -> fs::path {
        if (!test::have_tool("soffice") || !test::have_tool("pandoc") ||
            test::run_tool({kPython, "-c", "import docx"}, 30) != 0) {
            return {};
        }
        return test::shared_fixtures("other_programs", read_bytes(script()), [](const fs::path& out) {
            return test::run_tool({kPython, script().string(), out.string()}, 600,
                                  (out / "make.log").string()) == 0;
        });
    }();
    return dir;
}

// Every text of a document: paragraphs, cells, nested objects and kept blocks, a line each.
void text_of(const Paragraph& p, std::string& out) {
    for (const Run& r : p.runs) {
        if (r.native) {
            out += r.native->text;
        } else {
            out += r.text.str();
        }
    }
    out += '\n';
}
void text_of(const std::vector<Block>& blocks, std::string& out) {
    for (const Block& b : blocks) {
        if (const auto* p = std::get_if<Paragraph>(&b)) {
            text_of(*p, out);
        } else if (const auto* t = std::get_if<Table>(&b)) {
            for (const Row& row : t->rows)
                for (const Cell& cell : row.cells)
                    for (const Paragraph& p : cell.paragraphs) text_of(p, out);
        } else if (const auto* n = std::get_if<Native>(&b)) {
            out += n->text + "\n";
        }
    }
}
std::string all_text(const Document& d) {
    std::string out;
    text_of(d.blocks, out);
    return out;
}

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

using test::collapsed;

std::string without_space(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') out += c;
    return out;
}

// Text content of pandoc's HTML: tags dropped, the four references it writes decoded.
std::string html_text(std::string_view html) {
    std::string text = std::regex_replace(std::string(html), std::regex("<[^>]*>"), "");
    for (auto [ref, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
        text = std::regex_replace(text, std::regex(ref), c);
    return text;
}

// Plays a translator: text upper-cased (ASCII letters), our tags kept, the document's own
// escaped characters left escaped, as an engine leaves them.
struct UpperTranslator : doc_translate::engine::SegmentTranslator {
    Result<std::vector<std::string>> translate(const std::vector<std::string>& texts,
                                               const JobContext&) const override {
        std::vector<std::string> out;
        for (const auto& tagged : texts) {
            std::string s;
            for (const auto& t : doc_translate::tags::tokenize(tagged)) {
                if (t.is_tag) {
                    t.tag.display_into(s);
                    continue;
                }
                std::string text = doc_translate::tags::unescape(t.text);
                for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                doc_translate::tags::escape_into(text, s);
            }
            out.push_back(std::move(s));
        }
        return out;
    }
};

// Translates `source` whole with the upper-casing translator; the output's path.
fs::path translated(const fs::path& source, const fs::path& dir) {
    const fs::path copy = dir / source.filename();
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    auto extraction = doc_translate::extract_file(copy);
    EXPECT_TRUE(extraction) << extraction.error().display();
    if (!extraction) return {};
    doc_translate::Selection all;
    for (const auto& segment : extraction->segments) all.insert(segment.id);
    UpperTranslator translator;
    auto run = doc_translate::translate_selected(copy, doc_translate::default_output_name(copy, "up"), all,
                                                 translator, JobContext::silent());
    EXPECT_TRUE(run) << run.error().display();
    return run ? run->output : fs::path();
}

std::uint64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(line.find(':') + 1));
    return 0;
}

std::string entry(const fs::path& zip, const std::string& name) {
    return capture_tool({"unzip", "-p", zip.string(), name}, 60);
}

struct Case {
    const char* name;
    std::function<void(const fs::path& files, const fs::path& scratch)> check;
};

const Case kCases[] = {
    // 1: the document's own tag-like text and entities beside a bold run come back exactly, the
    // bold run keeps its word, as python-docx reads the translated file.
    {"translation_keeps_tag_like_text_docx",
     [](const fs::path& files, const fs::path& scratch) {
         const fs::path out = translated(files / "tags.docx", scratch);
         ASSERT_FALSE(out.empty());
         const std::string runs = capture_tool({kPython, "-c",
                                                "import docx, json, sys\n"
                                                "print(json.dumps([[[r.text, bool(r.bold)] for r in p.runs] "
                                                "for p in docx.Document(sys.argv[1]).paragraphs]))",
                                                out.string()},
                                               60);
         const auto paragraphs = nlohmann::json::parse(runs, nullptr, false);
         ASSERT_TRUE(paragraphs.is_array() && paragraphs.size() == 2u) << runs;
         // runs of one weight joined: where the writer cuts them is its own business
         std::vector<std::pair<std::string, bool>> pieces;
         for (const auto& r : paragraphs[0]) {
             const bool bold = r[1].get<bool>();
             if (!pieces.empty() && pieces.back().second == bold) {
                 pieces.back().first += r[0].get<std::string>();
             } else {
                 pieces.emplace_back(r[0].get<std::string>(), bold);
             }
         }
         EXPECT_EQ(pieces, (std::vector<std::pair<std::string, bool>>{
                               {"SALOM <1>DUNYO</1> VA ", false},
                               {"QALIN", true},
                               {" MATN \xE2\x80\xA6 <X2/> </2> OXIRI", false}}))
             << runs;
         std::string second;
         for (const auto& r : paragraphs[1]) second += r[0].get<std::string>();
         EXPECT_EQ(second, "A < B && C > D &AMP; E &LT; F");
     }},
    // 1: public workbooks whose shared strings hold "&" and ">", read back by openpyxl.
    {"translation_keeps_ampersands_and_brackets_xlsx",
     [](const fs::path&, const fs::path& scratch) {
         const fs::path corpus = test::shared_corpus("xlsx");
         for (const char* name : {"issue.2542.xlsx", "conditionalFormatting2Test.xlsx"}) {
             if (!fs::exists(corpus / name)) GTEST_SKIP() << "the shared corpus lacks " << (corpus / name);
             const fs::path out = translated(corpus / name, scratch);
             ASSERT_FALSE(out.empty()) << name;
             // The source's texts with "&", "<" or ">" in them, upper-cased, are all in the output.
             const std::string report =
                 capture_tool({kPython, "-c",
                               "import openpyxl, sys\n"
                               "def texts(p):\n"
                               "    wb = openpyxl.load_workbook(p)\n"
                               "    return {c.value for ws in wb for row in ws.iter_rows() for c in row\n"
                               "            if isinstance(c.value, str) and not c.value.startswith('=')}\n"
                               "up = lambda s: ''.join(ch.upper() if ch.isascii() else ch for ch in s)\n"
                               "src, dst = texts(sys.argv[1]), texts(sys.argv[2])\n"
                               "marked = [s for s in src if any(ch in s for ch in '&<>')]\n"
                               "print(len(marked))\n"
                               "for s in marked:\n"
                               "    if up(s) not in dst: print('missing: ' + repr(up(s)))\n",
                               (corpus / name).string(), out.string()},
                              120);
             EXPECT_NE(report.rfind("0\n", 0), 0u) << name << ": no text with & < or > in the source";
             EXPECT_EQ(report.find("missing"), std::string::npos) << name << ":\n" << report;
         }
     }},
    // 3: named references in pandoc's ASCII Markdown, numeric ones in its ASCII HTML.
    {"character_references_markdown_and_html",
     [](const fs::path& files, const fs::path&) {
         const std::string want =
             "fianc\xC3\xA9"
             "e \xC3\x96zbek \xCE\xB1 \xE2\x86\x92 \xE2\x80\x9Cq\xE2\x80\x9D";
         EXPECT_EQ(collapsed(markdown::read(read_bytes(files / "refs.md")).plain_text()), want)
             << read_bytes(files / "refs.md");
         auto page = html::read(read_bytes(files / "refs.html"));
         ASSERT_TRUE(page) << page.error().display();
         EXPECT_EQ(collapsed(page->plain_text()), want) << read_bytes(files / "refs.html");
     }},
    // 4: LibreOffice's RTF of a nested table: the flat copy after it is not read again.
    {"rtf_nested_table_read_once",
     [](const fs::path& files, const fs::path&) {
         const std::string rtf = read_bytes(files / "nested.rtf");
         ASSERT_NE(rtf.find("\\nonesttables"), std::string::npos) << "LibreOffice wrote no flat copy";
         auto d = rtf::parse(rtf, std::nullopt);
         ASSERT_TRUE(d) << d.error().display();
         const std::string text = all_text(*d);
         for (const char* piece : {"before", "outer one", "inner alpha", "inner beta", "outer two", "after"})
             EXPECT_EQ(count(text, piece), 1u) << piece << " in\n" << text;
     }},
    // 5: unmatched delimiter runs and code spans with backticks inside lose no character: the
    // reader's text is pandoc's, white space aside.
    {"markdown_delimiters_keep_their_characters",
     [](const fs::path& files, const fs::path&) {
         const std::string ours = markdown::read(read_bytes(files / "delims.md")).plain_text();
         EXPECT_EQ(without_space(ours), without_space(html_text(read_bytes(files / "delims.html"))))
             << "ours: " << ours << "\npandoc: " << read_bytes(files / "delims.html");
     }},
    // 6: a table cell with a line break, written as Markdown: pandoc reads the same table back.
    {"markdown_table_cell_line_break",
     [](const fs::path& files, const fs::path& scratch) {
         auto d = docx::read(SharedBytes(read_bytes(files / "break.docx")));
         ASSERT_TRUE(d) << d.error().display();
         const std::string md = markdown::write(*d);
         test::write_bytes(scratch / "break.md", md);
         const std::string html =
             capture_tool({"pandoc", "-f", "gfm", "-t", "html", (scratch / "break.md").string()}, 60);
         EXPECT_EQ(count(html, "<table"), 1u) << md << html;
         EXPECT_EQ(count(html, "<tr"), 2u) << md << html;
         EXPECT_EQ(count(html, "<td"), 2u) << md << html;
         EXPECT_TRUE(std::regex_search(html, std::regex("<td[^>]*>birinchi<br ?/?>ikkinchi</td>")))
             << md << html;
     }},
    // 7: LibreOffice's ODT with an index and covered cells: the index title once, and a save
    // that changed nothing writes every covered cell as it was.
    {"odt_index_title_and_covered_cells",
     [](const fs::path& files, const fs::path& scratch) {
         const std::string bytes = read_bytes(files / "index.odt");
         auto d = odt::read(SharedBytes(bytes));
         ASSERT_TRUE(d) << d.error().display();
         EXPECT_EQ(count(all_text(*d), "Mundarija"), 1u) << all_text(*d);
         auto saved = odt::write(*d);
         ASSERT_TRUE(saved) << saved.error().display();
         test::write_bytes(scratch / "saved.odt", *saved);
         const std::regex covered(
             R"(<table:covered-table-cell[^>]*?(/>|>[\s\S]*?</table:covered-table-cell>))");
         auto cells = [&](const std::string& xml) {
             std::vector<std::string> out;
             for (std::sregex_iterator it(xml.begin(), xml.end(), covered), end; it != end; ++it)
                 out.push_back(it->str());
             return out;
         };
         const auto before = cells(entry(files / "index.odt", "content.xml"));
         EXPECT_EQ(before.size(), 2u);
         EXPECT_EQ(cells(entry(scratch / "saved.odt", "content.xml")), before);
     }},
    // 8: a drop cap framed as Word frames it joins its paragraph, and is written back framed.
    {"docx_drop_cap_joins_its_paragraph",
     [](const fs::path& files, const fs::path& scratch) {
         auto d = docx::read(SharedBytes(read_bytes(files / "dropcap.docx")));
         ASSERT_TRUE(d) << d.error().display();
         EXPECT_EQ(all_text(*d), "Drop caps begin the chapter of this paragraph.\nSecond paragraph.\n");
         auto saved = docx::write(*d);
         ASSERT_TRUE(saved) << saved.error().display();
         test::write_bytes(scratch / "saved.docx", *saved);
         EXPECT_NE(entry(scratch / "saved.docx", "word/document.xml").find("w:dropCap=\"drop\""),
                   std::string::npos);
     }},
    // 9: zip bombs cost little memory: an unused 1 GiB entry is never inflated, a main part
    // that would inflate to 1 GiB is refused before it is.
    {"zip_bombs_cost_little_memory",
     [](const fs::path& files, const fs::path&) {
         for (const char* name : {"bomb_media.docx", "bomb_body.docx"}) {
             SharedBytes bytes(read_bytes(files / name));
             std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
             const std::uint64_t before = status_kib("VmHWM");
             auto d = docx::read(bytes);
             const std::uint64_t grown_kib = status_kib("VmHWM") - before;
             std::printf("%s: %s, peak grew %llu KiB\n", name, d ? "opened" : "refused",
                         static_cast<unsigned long long>(grown_kib));
             EXPECT_LT(grown_kib, 50u * 1024) << name;
             if (std::string(name) == "bomb_media.docx") {
                 ASSERT_TRUE(d) << d.error().display();
                 EXPECT_EQ(all_text(*d), "bomba oldidan\n");
             } else {
                 EXPECT_FALSE(d) << name << " opened";
             }
         }
     }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OtherProgramsFiles : public testing::TestWithParam<Case> {};

TEST_P(OtherProgramsFiles, ReadAsTheyWereWritten) {
    const fs::path& files = made();
    if (files.empty()) GTEST_SKIP() << "python-docx, LibreOffice or pandoc is missing";
    ASSERT_TRUE(fs::exists(files / ".done")) << "the files were not made: see " << (files / "make.log");
    test::ScratchDir scratch;
    GetParam().check(files, scratch.path());
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherProgramsFiles, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ovisto::document
