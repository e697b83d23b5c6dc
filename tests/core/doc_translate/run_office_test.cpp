// Whole translation runs over files LibreOffice made, against a loopback server that plays an
// upper-casing translator: every output opens in LibreOffice, Python's readers see the
// translated runs, cells and renamed sheets, and every entry without text is the source's own.
// Old binary files are converted first and translated beside their source.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <regex>

#include "core/base/atomic_write.hpp"
#include "core/convert/convert_office.hpp"
#include "core/doc_translate/legacy.hpp"
#include "core/doc_translate/run.hpp"
#include "core/doc_translate/sheets.hpp"
#include "core/translate/translate.hpp"
#include "tests/core/doc_translate/fixtures.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace ovisto;
using namespace ovisto::doc_translate;
namespace fs = std::filesystem;
using ovisto::test::capture_tool;
using ovisto::test::run_tool;

namespace {

const char* kPython = "/usr/bin/python3";

// The workbook and the legacy files, made once per test binary.
const fs::path& run_fixtures() {
    static const fs::path dir = [] {
        const auto src = doc_translate::test::source_dir();
        std::string key;
        for (const char* f : {"doc.fodt", "ledger.fods", "deck.fodp"}) key += ovisto::test::read_bytes(src / f);
        return ovisto::test::shared_fixtures("doc_translate_run", key, [&](const fs::path& out) {
            const auto profile = out / "profile";
            doc_translate::test::convert(src / "ledger.fods", "xlsx:Calc MS Excel 2007 XML", out, profile);
            doc_translate::test::convert(src / "ledger.fods", "ods", out, profile);
            doc_translate::test::convert(src / "ledger.fods", "xls:MS Excel 97", out, profile);
            doc_translate::test::convert(src / "doc.fodt", "doc:MS Word 97", out, profile);
            doc_translate::test::convert(src / "deck.fodp", "ppt:MS PowerPoint 97", out, profile);
            for (const char* f : {"ledger.xlsx", "ledger.ods", "ledger.xls", "doc.doc", "deck.ppt"}) {
                if (!fs::exists(out / f)) return false;
            }
            return true;
        });
    }();
    return dir;
}

std::string upper_ascii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Plays the online translator: the text of each request comes back upper-cased.
struct UpperServer {
    ovisto::test::LoopbackServer server;
    UpperServer() {
        server.handle("POST", "/api/v1/translate", [](const ovisto::test::Captured& req) {
            ovisto::test::Reply reply;
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (body.is_discarded() || !body.contains("body")) {
                reply.status = 400;
                return reply;
            }
            reply.content_type = "application/json";
            reply.body = nlohmann::json{{"result", upper_ascii(body["body"]["text"].get<std::string>())}}.dump();
            return reply;
        });
    }
    translate::TranslateSettings settings() const {
        translate::TranslateSettings s;
        s.base_url = server.url("/");
        s.translate_path = "/api/v1/translate";
        s.default_source = "en";
        s.default_target = "kaa";
        s.result_case = "latin";
        s.chunk_chars = 1800;
        s.parallel_requests = 4;
        s.timeout_secs = 30;
        return s;
    }
};

Selection everything(const Extraction& extraction) {
    Selection s;
    for (const auto& seg : extraction.segments) s.insert(seg.id);
    return s;
}

bool has_lower(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The PDF's text without what the suite prints by itself: page numbers and roman endnote marks.
std::string pdf_words(const fs::path& file, const fs::path& work) {
    const auto pdf = ovisto::test::soffice_convert(file, "pdf", ".pdf", work / "pdf", work / "profile");
    if (pdf.empty()) return "<no pdf>";
    std::string text = capture_tool({"pdftotext", pdf.string(), "-"}, 60);
    text = std::regex_replace(text, std::regex("Page [0-9]+"), "");
    return std::regex_replace(text, std::regex("\\b[ivx]+\\b"), "");
}

std::map<std::string, std::string> zipinfo_by_name(const fs::path& zip) {
    std::map<std::string, std::string> out;
    for (const auto& line : ovisto::test::zipinfo_entries(zip)) out[line.substr(0, line.find(' '))] = line;
    return out;
}

// One family per case, so each runs (and times out) on its own.
class TranslationRunFamily : public ::testing::TestWithParam<const char*> {};

TEST_P(TranslationRunFamily, TranslatedWholeOpensAndKeepsTheRest) {
    const fs::path name = GetParam();
    const bool own_fixture = name.stem() == "ledger";
    const fs::path original = (own_fixture ? run_fixtures() : doc_translate::test::office_fixtures()) / name;
    UpperServer upper;
    auto client = translate::TranslateClient::create(upper.settings());
    ASSERT_TRUE(client) << client.error().display();
    auto translator = engine::ClientTranslator::translation(*client, "en", "kaa");
    ovisto::test::TempDir work;
    const auto dir = work.path();
    const auto source = dir / original.filename();
    fs::copy_file(original, source);
    auto prepared = extract_file(source);
    ASSERT_TRUE(prepared) << prepared.error().display();
    const auto selection = everything(*prepared);
    auto run = translate_selected(source, default_output_name(source, "kaa"), selection, translator,
                                  JobContext::silent(), prepared->sha256);
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(run->output, dir / (original.stem().string() + ".kaa" + original.extension().string()));
    EXPECT_EQ(run->report.translated, selection.size());
    EXPECT_EQ(run->report.skipped, 0u);
    EXPECT_FALSE(run->report.signature_invalidated);

    // Every paragraph, note, comment and sheet name of the output reads upper-case.
    auto again = extract_file(run->output);
    ASSERT_TRUE(again) << again.error().display();
    ASSERT_EQ(again->segments.size(), prepared->segments.size());
    for (const auto& seg : again->segments) EXPECT_FALSE(has_lower(seg.plain)) << seg.plain;

    // The suite opens it and prints no lower-case word. OpenDocument sheet names are not
    // offered for translation, and the suite prints them as page headers.
    auto words = pdf_words(run->output, dir);
    if (name.extension() == ".ods") words = std::regex_replace(words, std::regex("Budget|Notes"), "");
    EXPECT_FALSE(has_lower(words)) << words;

    // Entries that held no text are the source's own bytes; rewritten parts are well-formed XML.
    const auto before = zipinfo_by_name(source), after = zipinfo_by_name(run->output);
    const std::string src_bytes = read_file(source).value(), out_bytes = read_file(run->output).value();
    auto src_pkg = package::Package::open(src_bytes);
    auto out_pkg = package::Package::open(out_bytes);
    ASSERT_TRUE(src_pkg && out_pkg);
    EXPECT_EQ(src_pkg->names(), out_pkg->names());
    std::size_t rewritten = 0;
    for (const auto& entry : src_pkg->names()) {
        auto a = src_pkg->read(entry).value(), b = out_pkg->read(entry).value();
        ASSERT_TRUE(a && b) << entry;
        if (*a == *b) {
            EXPECT_EQ(before.at(entry), after.at(entry)) << entry;
            continue;
        }
        ++rewritten;
        EXPECT_TRUE(entry.ends_with(".xml")) << entry;
        const auto part = dir / "part.xml";
        ovisto::test::write_bytes(part, *b);
        EXPECT_EQ(run_tool({"xmllint", "--noout", part.string()}, 60), 0) << entry;
    }
    EXPECT_GT(rewritten, 0u);

    // Python's own readers: the bold word keeps its bold run; cells and sheet names are
    // translated and the formula names the renamed sheet.
    if (name == "doc.docx") {
        const std::string bold = capture_tool(
            {kPython, "-c",
             "import sys, docx\n"
             "d = docx.Document(sys.argv[1])\n"
             "print('|'.join(r.text for p in d.paragraphs for r in p.runs if r.bold))\n",
             run->output.string()},
            60);
        EXPECT_NE(bold.find("BOLD"), std::string::npos) << bold;
    }
    if (name == "ledger.xlsx") {
        const std::string cells = capture_tool(
            {kPython, "-c",
             "import sys, openpyxl\n"
             "wb = openpyxl.load_workbook(sys.argv[1])\n"
             "print('sheets', '|'.join(wb.sheetnames))\n"
             "for ws in wb.worksheets:\n"
             "    for row in ws.iter_rows():\n"
             "        for c in row:\n"
             "            if c.data_type == 's': print('s', c.value)\n"
             "            if c.data_type == 'f': print('f', c.value)\n",
             run->output.string()},
            60);
        EXPECT_NE(cells.find("sheets BUDGET|NOTES"), std::string::npos) << cells;
        EXPECT_NE(cells.find("f =BUDGET!B2*2"), std::string::npos) << cells;
        EXPECT_NE(cells.find("s SHARED LABEL"), std::string::npos) << cells;
        std::istringstream lines(cells);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("s ")) {
                EXPECT_FALSE(has_lower(line.substr(2))) << line;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, TranslationRunFamily,
                         ::testing::Values("doc.docx", "doc.odt", "ledger.xlsx", "ledger.ods", "deck.pptx", "deck.odp"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

// --- fields, bookmarks, comment ranges, soft hyphens and runs of spaces

std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
std::string bold(const std::string& text) {
    return "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
std::string field(const std::string& code, const std::string& result) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + code +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + result +
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}
std::string para(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }

const std::string kCommentsPart =
    "<w:comment w:id=\"0\" w:author=\"T\" w:date=\"2024-01-01T00:00:00Z\" w:initials=\"T\"><w:p>" +
    std::string("<w:r><w:t>Izoh</w:t></w:r></w:p></w:comment>");

// The body of each document the test writes itself.
std::string made_body(const std::string& name) {
    if (name == "fields_mid.docx") {
        return para("<w:bookmarkStart w:id=\"1\" w:name=\"_Ref1\"/>" + run("Kirish qismi") + "<w:bookmarkEnd w:id=\"1\"/>") +
               para(run("Qarang: ") + field(" REF _Ref1 \\h ", run("Kirish qismi")) + run(", ") +
                    field(" PAGEREF _Ref1 \\h ", run("9")) + run("-bet va boshqalar.")) +
               para(run("Bugun ") + field(" DATE \\@ \"yyyy\" ", run("2019")) + run(" yil, ") +
                    field(" QUOTE ", field(" DATE \\@ \"yyyy\" ", run("2019"))) + run(" ham.")) +
               para(run("Rasm ") + field(" SEQ Rasm \\* ARABIC ", run("7")) + run(": manzara")) +
               para(run("Sayt: ") + field(" HYPERLINK \"https://example.org/\" ", run("bizning sayt")) + run(" orqali."));
    }
    if (name == "marks.docx") {
        return para(run("Bu kitob") + "<w:bookmarkStart w:id=\"2\" w:name=\"_Ref2\"/>" + run("lar") +
                    "<w:bookmarkEnd w:id=\"2\"/>" + run("ni o'qing.")) +
               para(run("Qo'shimcha: ") + field(" REF _Ref2 \\h ", run("lar")) + run(" tugadi.")) +
               para(run("Ushbu ") + "<w:commentRangeStart w:id=\"0\"/>" + run("matnning ") + bold("qalin") +
                    run(" qismi") + "<w:commentRangeEnd w:id=\"0\"/>" +
                    "<w:r><w:commentReference w:id=\"0\"/></w:r>" + run(" izohlangan."));
    }
    // Soft hyphens.
    return para(run("Tarjima") + "<w:r><w:softHyphen/></w:r>" + run("chilar va ") +
                "<w:r><w:softHyphen/><w:t>ki</w:t></w:r>" + run("tob") + "<w:r><w:softHyphen/></w:r>" + run("lar"));
}

// A text document with a paragraph for each run of 1 to 40 spaces, which LibreOffice writes
// as spaces elements.
std::string spaces_fodt() {
    std::string body;
    for (int n = 1; n <= 40; ++n)
        body += "<text:p>so'z" + std::to_string(n) + "<text:s text:c=\"" + std::to_string(n) + "\"/>keyin" +
                (n % 2 ? "\t" : "") + "</text:p>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>" +
           body + "</office:text></office:body></office:document>";
}

// The document of one case, in `dir`: a file of the shared corpus, or one the test writes.
fs::path case_file(const std::string& name, const fs::path& dir) {
    if (name.starts_with("faults/")) {
        const fs::path from = ovisto::test::shared_corpus("faults") / name.substr(7);
        const fs::path to = dir / from.filename();
        fs::copy_file(from, to);
        return to;
    }
    if (name == "spaces.odt") {
        ovisto::test::write_bytes(dir / "spaces.fodt", spaces_fodt());
        doc_translate::test::convert(dir / "spaces.fodt", "odt", dir, dir / "profile");
        return dir / "spaces.odt";
    }
    ovisto::test::DocxParts parts;
    parts.body = made_body(name);
    if (name == "marks.docx") parts.comments = kCommentsPart;
    ovisto::test::write_bytes(dir / name, ovisto::test::make_docx(parts));
    return dir / name;
}

// Every XML part of a package, by name.
std::map<std::string, std::string> xml_parts(const fs::path& file) {
    const std::string bytes = read_file(file).value();
    auto pkg = package::Package::open(bytes);
    EXPECT_TRUE(pkg);
    std::map<std::string, std::string> out;
    if (!pkg) return out;
    for (const auto& name : pkg->names()) {
        if (!name.ends_with(".xml")) continue;
        if (auto part = pkg->read(name).value()) out[name] = std::move(*part);
    }
    return out;
}

// How many elements of each kind that must survive a translation the package holds.
std::map<std::string, std::size_t> kept_elements(const fs::path& file) {
    std::map<std::string, std::size_t> out;
    for (const auto& [name, xml] : xml_parts(file)) {
        for (const char* e : {"<w:fldChar ", "<w:instrText", "<w:fldSimple ", "<w:bookmarkStart ", "<w:bookmarkEnd ",
                              "<w:commentRangeStart ", "<w:commentRangeEnd ", "<text:bookmark",
                              "<text:reference-mark", "<office:annotation"})
            out[e] += ovisto::test::count_of(xml, e);
    }
    return out;
}

// LibreOffice's text of a file: its PDF's in the order it was written (footers, fields as the
// suite works them out; runs of white space as one, since the upper-cased words wrap
// elsewhere) and its plain-text export's (every space kept, but a Word field's result as
// stored, since the export does not lay the document out).
struct OfficeText {
    std::string pdf;
    std::string plain;
};
OfficeText office_text(const fs::path& file, const fs::path& work) {
    OfficeText out;
    const auto pdf = ovisto::test::soffice_convert(file, "pdf", ".pdf", work / "pdf", work / "profile");
    if (pdf.empty()) return {"<no pdf>", "<no text>"};
    out.pdf = std::regex_replace(capture_tool({"pdftotext", "-raw", pdf.string(), "-"}, 60), std::regex("\\s+"), " ");
    const auto txt = ovisto::test::soffice_convert(file, "txt:Text (encoded):UTF8", ".txt", work / "txt", work / "profile");
    out.plain = txt.empty() ? "<no text>" : ovisto::test::read_bytes(txt);
    return out;
}

struct KeptCase {
    const char* file;
    const char* shows;  // what the translation's PDF text must hold
    bool exact_text;    // the plain-text exports compare too
};

class TranslationKeeps : public ::testing::TestWithParam<KeptCase> {};

// The translated file reads in LibreOffice as the source does with every word translated:
// fields are worked out again (page numbers, captions, cross-references, dates), bookmarks
// and comment ranges cover the translated words they covered, soft hyphens stay in their
// words and every run of spaces keeps its width.
TEST_P(TranslationKeeps, FieldsMarksAndSpaces) {
    const KeptCase c = GetParam();
    UpperServer upper;
    auto client = translate::TranslateClient::create(upper.settings());
    ASSERT_TRUE(client) << client.error().display();
    auto translator = engine::ClientTranslator::translation(*client, "uz", "kaa");
    ovisto::test::TempDir work;
    const auto source = case_file(c.file, work.path());
    ASSERT_TRUE(fs::exists(source)) << source;
    auto prepared = extract_file(source);
    ASSERT_TRUE(prepared) << prepared.error().display();
    auto outcome = translate_selected(source, default_output_name(source, "kaa"), everything(*prepared), translator,
                                      JobContext::silent(), prepared->sha256);
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->report.simplified, 0u);

    const auto before = office_text(source, work.path() / "source");
    const auto after = office_text(outcome->output, work.path() / "translated");
    EXPECT_EQ(after.pdf, upper_ascii(before.pdf));
    if (c.exact_text) {
        EXPECT_EQ(after.plain, upper_ascii(before.plain));
    }
    EXPECT_NE(after.pdf.find(c.shows), std::string::npos) << after.pdf;
    if (std::string_view(c.file) == "soft_hyphens.docx") {
        EXPECT_NE(after.plain.find("TARJIMA\u00ADCHILAR VA \u00ADKITOB\u00ADLAR"), std::string::npos) << after.plain;
    }

    EXPECT_EQ(kept_elements(outcome->output), kept_elements(source));
    for (const auto& [name, xml] : xml_parts(outcome->output)) {
        const auto part = work.path() / "part.xml";
        ovisto::test::write_bytes(part, xml);
        EXPECT_EQ(run_tool({"xmllint", "--noout", part.string()}, 60), 0) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslationKeeps,
    ::testing::Values(KeptCase{"faults/docx/made-footer_fields.docx", "SAHIFA 2 / JAMI 3 SAHIFA", false},
                      KeptCase{"faults/docx/pandoc-table_captions_with_field.docx", "SEE TABLE 1. TABLE 1 ", false},
                      KeptCase{"faults/docx/pandoc-cross_reference.docx", "CROSS-REFERENCE: TITLE", false},
                      KeptCase{"faults/docx/made-fields_body.docx", "BATAFSIL 1-BETDA QARANG.", false},
                      KeptCase{"faults/docx/made-bookmark_mid.docx", "QARANG: MUHIM BANDI.", false},
                      KeptCase{"faults/docx/pandoc-comments.docx", "I WANT SOME TEXT", true},
                      KeptCase{"faults/odt/made-spaces.odt", "ISM:", true},
                      KeptCase{"fields_mid.docx", "SAYT: BIZNING SAYT ORQALI.", false},
                      KeptCase{"marks.docx", "QO'SHIMCHA: LAR TUGADI.", false},
                      // The soft hyphens stay between the letters they stood between.
                      KeptCase{"soft_hyphens.docx", "TARJIMA", true},
                      KeptCase{"spaces.odt", "SO'Z40", true}),
    [](const auto& info) {
        std::string n = fs::path(info.param.file).filename().string();
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// A job cancelled while its chunks are with the service ends as cancelled without waiting
// for the slow replies, and leaves nothing in the folder: no output, no temporary file.
TEST(TranslationRunOffice, CancelMidRunLeavesNoOutputFile) {
    UpperServer upper;
    CancelToken token;
    std::atomic<int> answered{0};
    upper.server.handle("POST", "/api/v1/translate", [&](const ovisto::test::Captured& req) {
        ovisto::test::Reply reply;
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        reply.content_type = "application/json";
        reply.body = nlohmann::json{{"result", upper_ascii(body["body"]["text"].get<std::string>())}}.dump();
        // A few answers come back, then the user cancels and the service turns slow.
        if (answered.fetch_add(1) == 5) token.cancel();
        if (answered.load() > 5) reply.delay = std::chrono::milliseconds(8000);
        return reply;
    });
    auto client = translate::TranslateClient::create(upper.settings());
    ASSERT_TRUE(client) << client.error().display();
    auto translator = engine::ClientTranslator::translation(*client, "en", "kaa");
    ovisto::test::TempDir work;
    const auto source = work.path() / "doc.docx";
    fs::copy_file(doc_translate::test::office_fixtures() / "doc.docx", source);
    auto prepared = extract_file(source);
    ASSERT_TRUE(prepared) << prepared.error().display();
    const auto begun = std::chrono::steady_clock::now();
    auto run = translate_selected(source, default_output_name(source, "kaa"), everything(*prepared), translator,
                                  JobContext(token, nullptr), prepared->sha256);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().is(ErrorKind::Cancelled)) << run.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(4000));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"doc.docx"});
}

TEST(TranslationRunOffice, SheetRenamesLeaveOtherWorkbooksReferencesAlone) {
    // A formula into another workbook written into a LibreOffice workbook by hand: the rename
    // of the local sheet Budget must not touch "[1]Budget!A1".
    const auto& own = run_fixtures();
    const std::string bytes = read_file(own / "ledger.xlsx").value();
    auto pkg = package::Package::open(bytes);
    ASSERT_TRUE(pkg);
    auto sheet = pkg->read("xl/worksheets/sheet2.xml").value();
    ASSERT_TRUE(sheet);
    const auto at = sheet->find("</f>");
    ASSERT_NE(at, std::string::npos);
    auto renamed = sheets::rewrite(*sheet, {{"budget", "BUDGET"}});
    ASSERT_TRUE(renamed && *renamed);
    EXPECT_NE((*renamed)->find("BUDGET!B2"), std::string::npos) << **renamed;
    std::string foreign = *sheet;
    foreign.insert(at, "+[1]Budget!A1");
    auto kept = sheets::rewrite(foreign, {{"budget", "BUDGET"}});
    ASSERT_TRUE(kept && *kept);
    EXPECT_NE((*kept)->find("BUDGET!B2*2+[1]Budget!A1"), std::string::npos) << **kept;
}

TEST(TranslationRunOffice, LegacyFilesAreImportedAndTranslatedBesideTheSource) {
    const auto& own = run_fixtures();
    UpperServer upper;
    auto client = translate::TranslateClient::create(upper.settings());
    ASSERT_TRUE(client);
    auto translator = engine::ClientTranslator::translation(*client, "en", "kaa");
    ovisto::test::TempDir work;
    const auto soffice = convert::find_soffice(std::nullopt);
    ASSERT_TRUE(soffice);
    const auto imported = work.path() / "cache" / "imported";

    const struct {
        const char* file;
        const char* want;
    } cases[] = {{"doc.doc", "old.kaa.docx"}, {"ledger.xls", "old.kaa.xlsx"}, {"deck.ppt", "old.kaa.pptx"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto dir = work.path() / fs::path(c.file).extension().string().substr(1);
        fs::create_directories(dir);
        const auto source = dir / ("old" + fs::path(c.file).extension().string());
        fs::copy_file(own / c.file, source);
        ASSERT_TRUE(needs_import(source));
        auto converted = import_for_translation(soffice, source, imported, JobContext::silent());
        ASSERT_TRUE(converted) << converted.error().display();
        EXPECT_EQ(converted->parent_path().parent_path(), imported);
        auto prepared = extract_file(*converted);
        ASSERT_TRUE(prepared) << prepared.error().display();
        ASSERT_FALSE(prepared->segments.empty());
        auto run = translate_selected(*converted, default_output_name(source, "kaa"), everything(*prepared),
                                      translator, JobContext::silent(), prepared->sha256);
        ASSERT_TRUE(run) << run.error().display();
        EXPECT_EQ(run->output, dir / c.want);
        auto out = extract_file(run->output);
        ASSERT_TRUE(out);
        for (const auto& seg : out->segments) EXPECT_FALSE(has_lower(seg.plain)) << seg.plain;
    }

    // Two report.doc from different folders get copies of their own.
    std::vector<fs::path> copies;
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(work.path() / folder);
        const auto source = work.path() / folder / "report.doc";
        fs::copy_file(own / "doc.doc", source);
        auto converted = import_for_translation(soffice, source, imported, JobContext::silent());
        ASSERT_TRUE(converted) << converted.error().display();
        EXPECT_EQ(converted->filename(), "report.docx");
        copies.push_back(*converted);
    }
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_TRUE(fs::exists(copies[0]) && fs::exists(copies[1]));

    // Old import folders go at the next import; fresh ones stay.
    const auto stale = imported / "import-old";
    fs::create_directories(stale);
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    prune_imports(imported, std::chrono::hours(24 * 7));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(copies[0]));

    // Without an office suite nothing is started and the tool is named.
    auto missing = import_for_translation(std::nullopt, work.path() / "a" / "report.doc", imported, JobContext::silent());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::ToolMissing));
    EXPECT_EQ(JobError::from(missing.error()).text, "LibreOffice");
    auto modern = import_legacy(*soffice, work.path() / "x.docx", work.path() / "never", JobContext::silent());
    ASSERT_FALSE(modern);
    EXPECT_NE(modern.error().display().find("unsupported document format"), std::string::npos);
    EXPECT_FALSE(fs::exists(work.path() / "never"));
}

}  // namespace
