/*
 * Drives document translation from a source file to a new file beside it, and checks the text, the
 * report, the progress steps and the files left behind. Small packages are assembled in memory,
 * written to a temporary directory and passed to translate_selected with a selection of segment
 * ids. Most runs use a translator that upper-cases its input, so results are predictable; others
 * use script conversion or fixed answers. A selection is made from the file as it stands on disk,
 * so the file has to be written before all_of reads it. Further tests call the steps of a run
 * directly: unit grouping, edge splitting and progress mapping.
 */
#include "core/doc_translate/run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/atomic_write.hpp"
#include "core/base/utf8.hpp"
#include "core/base/zip.hpp"
#include "core/translate/translate.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/temp_dir.hpp"

using namespace ovisto;
using namespace ovisto::doc_translate;
namespace fs = std::filesystem;
using locate::Section;

namespace {

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto z = zip::build(entries);
    EXPECT_TRUE(z.has_value());
    return *z;
}

// Ends in a slash so that a relationship type can be appended; the workbook builder cuts the slash
// off again to get a namespace.
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string root_rels(const std::string& target) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" + kRel + "officeDocument\" Target=\"" + target + "\"/></Relationships>";
}

std::string docx_with(const std::string& body) {
    return zip_of({{"_rels/.rels", root_rels("word/document.xml")},
                   {"word/document.xml",
                    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                        body + "</w:body></w:document>"}});
}

// The number makes each text distinct, and each paragraph becomes one segment: paragraphs(5) gives
// the five segments counted in the error message of the wrong-count test.
std::string paragraphs(int n) {
    std::string body;
    for (int i = 1; i <= n; ++i) body += "<w:p><w:r><w:t>paragraph number " + std::to_string(i) + "</w:t></w:r></w:p>";
    return body;
}

// A workbook of `n` empty sheets: one unit per sheet, each holding the sheet's name.
std::string xlsx_with_sheets(int n) {
    std::string sheets, rels;
    std::vector<std::pair<std::string, std::string>> entries = {{"_rels/.rels", root_rels("xl/workbook.xml")}};
    for (int i = 1; i <= n; ++i) {
        const auto k = std::to_string(i);
        // The same number serves as sheet name, sheet id and relationship id, so rId2 leads from
        // Sheet2 in the workbook to worksheets/sheet2.xml.
        sheets += "<sheet name=\"Sheet" + k + "\" sheetId=\"" + k + "\" r:id=\"rId" + k + "\"/>";
        rels += "<Relationship Id=\"rId" + k + "\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet" + k + ".xml\"/>";
    }
    // The r: namespace is the relationship prefix without its final slash. With the slash it would
    // be another namespace, and the r:id attributes would not be the ones the format defines.
    entries.emplace_back("xl/workbook.xml",
                         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                             kRel.substr(0, kRel.size() - 1) + "\"><sheets>" + sheets + "</sheets></workbook>");
    entries.emplace_back("xl/_rels/workbook.xml.rels",
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
                             "</Relationships>");
    // The sheet data is empty, which leaves the sheet's name as the only text in its unit.
    for (int i = 1; i <= n; ++i) {
        entries.emplace_back("xl/worksheets/sheet" + std::to_string(i) + ".xml",
                             "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData/></worksheet>");
    }
    return zip_of(entries);
}

// Upper-cases what it is given; can report chunk progress, cancel on a given call, or answer short.
struct FakeTranslator : engine::SegmentTranslator {
    // Guards the call list. Both are mutable because translate is const in the interface, yet has
    // to record what it was given.
    mutable std::mutex mutex;
    mutable std::vector<std::vector<std::string>> calls;
    // A copy of the run's token; cancelling through it cancels the run, as the copies share one
    // state.
    std::optional<CancelToken> cancel_on_call;
    // Counted from 1, since the call number is the length of the list after the call has been
    // added. With 3, the third call cancels.
    std::size_t cancel_call = 0;
    bool drop_one = false;
    // Pairs of done and total, sent on every call before any cancellation; done may exceed total,
    // to test the clamping.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunk_reports;

    Result<std::vector<std::string>> translate(const std::vector<std::string>& texts,
                                               const JobContext& context) const override {
        std::size_t call;
        {
            // The number is read under the same lock as the append, so two concurrent calls could
            // not get the same one. The lock is released before progress is sent.
            std::lock_guard lock(mutex);
            calls.push_back(texts);
            call = calls.size();
        }
        for (auto [d, t] : chunk_reports) context.emit(d, t, "translating");
        if (cancel_on_call && call == cancel_call) {
            cancel_on_call->cancel();
            // The check goes through the context that was passed in, not the token held here. The
            // call therefore ends with an error only if the unit's context shares the run's token.
            if (auto ok = context.check(); !ok) return Unexpected(ok.error());
        }
        std::vector<std::string> out;
        for (const auto& t : texts) {
            std::string u = t;
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF. In the C locale only ASCII letters change, so the bytes of
            // multi-byte UTF-8 characters come through intact.
            for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            out.push_back(u);
        }
        // Answers one short: five texts give four results.
        if (drop_one && !out.empty()) out.pop_back();
        return out;
    }
};

// Keeps progress reports in order of arrival. The sink holds a pointer to this object, so a
// Recorder has to outlive every context built from its sink.
struct Recorder {
    std::mutex mutex;
    std::vector<Progress> seen;
    ProgressSink sink() {
        return std::make_shared<const ProgressFn>([this](Progress p) {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(p));
        });
    }
};

// Extracts the file anew, so the ids belong to the bytes on disk at the moment of the call, not to
// an earlier extraction.
Selection all_of(const fs::path& file) {
    auto extraction = extract_file(file);
    EXPECT_TRUE(extraction) << extraction.error().display();
    Selection s;
    for (const auto& seg : extraction->segments) s.insert(seg.id);
    return s;
}

// Sorted because directory iteration has no defined order. Comparing the whole listing also
// reveals leftover temporary files, not just a missing or extra output.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The unit starts at 2000 of 4000 and is 1000 wide. One of three chunks gives 2000 + 1000 / 3 =
// 2333; five of three is clamped to the end, 3000; a total of zero stays at the start, without a
// division. The last case, whose final field is true, passes through unchanged.
TEST(TranslationRun, UnitContextMapsEachUnitOntoItsSlice) {
    const struct {
        Progress in;
        Progress want;
    } cases[] = {
        {{"translating", 1, 3, false}, {"translating", 2333, 4000, false}},
        {{"translating", 5, 3, false}, {"translating", 3000, 4000, false}},
        {{"", 0, 0, false}, {"", 2000, 4000, false}},
        {{"", 3, 3, false}, {"", 3000, 4000, false}},
        {{"model", 700, 9000, true}, {"model", 700, 9000, true}},
    };
    for (const auto& c : cases) {
        Recorder rec;
        JobContext run(rec.sink());
        auto unit = unit_context(run, 2000, 4000);
        // The unit must share the run's token; with a token of its own, cancelling the run would
        // not reach a translator at work.
        EXPECT_TRUE(unit.token.same_as(run.token));
        (*unit.progress)(c.in);
        ASSERT_EQ(rec.seen.size(), 1u);
        EXPECT_EQ(rec.seen[0], c.want) << c.in.done << "/" << c.in.total;
    }
}

// Four sheets make four units, hence a total of 4000. After the opening zero each unit gives three
// reports: a third of its slice, the clamped 5 of 3, and the step at the unit's end. That is why
// the thousands appear twice and the list has 1 + 4 * 3 = 13 entries.
TEST(TranslationRun, ProgressStepsAThousandPerUnit) {
    test::TempDir dir;
    const auto source = dir.path() / "book.xlsx";
    ASSERT_TRUE(write_atomic(source, xlsx_with_sheets(4)));
    FakeTranslator translator;
    translator.chunk_reports = {{1, 3}, {5, 3}};
    Recorder rec;
    JobContext ctx(rec.sink());
    auto run = translate_selected(source, default_output_name(source, "kaa"), all_of(source), translator, ctx);
    ASSERT_TRUE(run) << run.error().display();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    for (const auto& p : rec.seen) steps.emplace_back(p.done, p.total);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {
        {0, 4000},    {333, 4000},  {1000, 4000}, {1000, 4000}, {1333, 4000}, {2000, 4000},
        {2000, 4000}, {2333, 4000}, {3000, 4000}, {3000, 4000}, {3333, 4000}, {4000, 4000}, {4000, 4000}};
    EXPECT_EQ(steps, want);
    // The report counts translated segments first and skipped ones third; here all four sheet
    // names were translated.
    EXPECT_EQ(run->report, (TranslationReport{4, 0, 0, false}));
    EXPECT_EQ(run->output, dir.path() / "book.kaa.xlsx");
    auto out = extract_file(run->output);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->segments.at(0).plain, "SHEET1");
}

// The translator returns bare strings without ids, so position is the only link to the segments,
// and a short answer cannot be assigned. The run has to fail as a whole and leave just the source
// in the directory.
TEST(TranslationRun, WrongAnswerCountFailsAndWritesNothing) {
    test::TempDir dir;
    const auto source = dir.path() / "report.docx";
    ASSERT_TRUE(write_atomic(source, docx_with(paragraphs(5))));
    FakeTranslator translator;
    translator.drop_one = true;
    auto run = translate_selected(source, default_output_name(source, "kaa"), all_of(source), translator,
                                  JobContext::silent());
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().is(ErrorKind::Service));
    EXPECT_EQ(run.error().display(), "translator returned 4 results for 5 segments");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"report.docx"}));
}

TEST(TranslationRun, CancelInTheThirdOfFiveUnitsLeavesNoFile) {
    test::TempDir dir;
    const auto source = dir.path() / "book.xlsx";
    ASSERT_TRUE(write_atomic(source, xlsx_with_sheets(5)));
    // Each round gets a new translator and a new context, because a cancelled token would stop the
    // second round before its first call.
    for (bool inside : {true, false}) {
        FakeTranslator translator;
        JobContext ctx = JobContext::silent();
        translator.cancel_on_call = ctx.token;
        translator.cancel_call = 3;
        if (!inside) translator.cancel_call = 5;  // cancelled after the last unit, before writing
        auto run = translate_selected(source, default_output_name(source, "kaa"), all_of(source), translator, ctx);
        ASSERT_FALSE(run);
        EXPECT_TRUE(run.error().is(ErrorKind::Cancelled));
        // The call count shows that units are translated one after another and that none starts
        // once the token is cancelled.
        EXPECT_EQ(translator.calls.size(), inside ? 3u : 5u);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"book.xlsx"}));
    }
}

// The wanted name is used as it is when free; after that a number is added, starting at 2. The two
// sequential runs take the plain name and (2), which leaves (3) and (4) for the threads.
TEST(TranslationRun, OutputsNeverReplaceEachOther) {
    test::TempDir dir;
    const auto source = dir.path() / "report.docx";
    ASSERT_TRUE(write_atomic(source, docx_with(paragraphs(2))));
    FakeTranslator translator;
    const auto output = default_output_name(source, "kaa");
    auto first = translate_selected(source, output, all_of(source), translator, JobContext::silent());
    auto second = translate_selected(source, output, all_of(source), translator, JobContext::silent());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->output, dir.path() / "report.kaa.docx");
    EXPECT_EQ(second->output, dir.path() / "report.kaa (2).docx");

    // Both slots begin as an error, so a thread that stored no result would fail the assertion
    // after the join.
    std::vector<Result<RunOutcome>> results(2, Unexpected(CoreError::cancelled()));
    std::vector<std::thread> threads;
    for (auto& r : results) {
        // The selection is made in the capture, on the main thread, before the new thread starts.
        // Each thread writes only its own slot, and the vector does not grow, so the references
        // stay valid.
        threads.emplace_back([&, selection = all_of(source)] {
            FakeTranslator own;
            r = translate_selected(source, output, selection, own, JobContext::silent());
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(results[0] && results[1]);
    // Which thread gets (3) and which (4) depends on timing, so the test asks only that they
    // differ and then checks the full listing.
    EXPECT_NE(results[0]->output, results[1]->output);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"report.docx", "report.kaa (2).docx",
                                                              "report.kaa (3).docx", "report.kaa (4).docx",
                                                              "report.kaa.docx"}));
    // The number goes before an extension, or at the end if there is none. A name such as .hidden
    // counts as having no extension.
    EXPECT_EQ(numbered_name("/d/noext", 2), fs::path("/d/noext (2)"));
    EXPECT_EQ(numbered_name("/d/.hidden", 3), fs::path("/d/.hidden (3)"));
}

TEST(TranslationRun, AFileChangedAfterPreparationIsRefused) {
    test::TempDir dir;
    const auto source = dir.path() / "report.docx";
    ASSERT_TRUE(write_atomic(source, docx_with(paragraphs(3))));
    auto prepared = extract_file(source);
    ASSERT_TRUE(prepared);
    // Rewritten after the digest was taken. The extra first paragraph moves the others along, so
    // ids chosen earlier would now point at different text.
    ASSERT_TRUE(write_atomic(source, docx_with("<w:p><w:r><w:t>a new first paragraph</w:t></w:r></w:p>" + paragraphs(3))));
    FakeTranslator translator;
    // The selection comes from the new file and fits it, so the refusal can only come from the old
    // digest.
    auto run = translate_selected(source, default_output_name(source, "kaa"), all_of(source), translator,
                                  JobContext::silent(), prepared->sha256);
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().display().find("document changed since it was prepared"), std::string::npos);
    // The refusal comes before any text is sent to the translator.
    EXPECT_TRUE(translator.calls.empty());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"report.docx"}));
}

// An empty selection still succeeds and writes an output, with a single progress report of 0 of 0.
// In the second run id 0 exists and 77 does not, which gives one translated and one skipped;
// paragraph 1, which was not selected, is not counted at all.
TEST(TranslationRun, EmptySelectionAndVanishedIdsCountAsSkipped) {
    test::TempDir dir;
    const auto source = dir.path() / "report.docx";
    ASSERT_TRUE(write_atomic(source, docx_with(paragraphs(2))));
    FakeTranslator translator;
    Recorder rec;
    auto empty = translate_selected(source, default_output_name(source, "kaa"), {}, translator, JobContext(rec.sink()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->report, (TranslationReport{0, 0, 0, false}));
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].done, 0u);
    EXPECT_EQ(rec.seen[0].total, 0u);
    // With nothing to translate the output equals the source byte for byte, not merely in content.
    EXPECT_EQ(read_file(empty->output).value(), read_file(source).value());
    auto vanished = translate_selected(source, default_output_name(source, "kaa"), {0, 77}, translator,
                                       JobContext::silent());
    ASSERT_TRUE(vanished);
    EXPECT_EQ(vanished->report, (TranslationReport{1, 0, 1, false}));
}

TEST(TranslationRun, EdgesStayOutsideTheTranslation) {
    // The bytes c2 a0 are the no-break space in UTF-8, which counts as an edge just like an
    // ordinary space.
    auto e = split_edges("  word \xc2\xa0");
    EXPECT_EQ(e.leading, "  ");
    EXPECT_EQ(e.core, "word");
    EXPECT_EQ(e.trailing, " \xc2\xa0");
    auto blank = split_edges(" \t ");
    // Text made up only of blanks goes entirely into the leading edge, so joining the three pieces
    // gives the original without doubling it.
    EXPECT_EQ(blank.leading, " \t ");
    EXPECT_EQ(blank.core, "");
    EXPECT_EQ(blank.trailing, "");

    struct Padding : engine::SegmentTranslator {
        mutable std::vector<std::string> seen;
        Result<std::vector<std::string>> translate(const std::vector<std::string>& texts, const JobContext&) const override {
            seen = texts;
            // The answer brings its own leading space and newline, which the unit has to drop in
            // favour of the segment's edges.
            return std::vector<std::string>{" SO'Z\n"};
        }
    } translator;
    // The second field has no edges and the third does. The result has them, so the text is taken
    // from the third: two spaces, SO'Z and one space, under id 7.
    DocSegment segment{{}, "word", "  word ", 7};
    auto out = translate_unit({&segment}, translator, JobContext::silent());
    ASSERT_TRUE(out);
    EXPECT_EQ(translator.seen, (std::vector<std::string>{"word"}));
    EXPECT_EQ(*out, (std::vector<std::pair<SegmentId, std::string>>{{7, "  SO'Z "}}));
}

// Notes 2 joins slide 2, giving 1, 2, 4. Notes 3 has no slide group and forms its own unit. Slide
// 1 and its notes have nothing selected, so they yield no unit, and the unknown id 42 is ignored.
TEST(TranslationRun, NotesJoinTheirSlidesUnit) {
    Extraction ex;
    for (SegmentId id = 0; id < 6; ++id) ex.segments.push_back({{}, "t", "t", id});
    ex.groups = {{Section::slide(1), {0}},   {Section::slide(2), {1, 2}}, {Section::notes(1), {3}},
                 {Section::notes(2), {4}},   {Section::notes(3), {5}}};
    auto units = selected_units(ex, {1, 2, 4, 5, 42});
    ASSERT_EQ(units.size(), 2u);
    std::vector<SegmentId> first, second;
    for (auto* s : units[0]) first.push_back(s->id);
    for (auto* s : units[1]) second.push_back(s->id);
    EXPECT_EQ(first, (std::vector<SegmentId>{1, 2, 4}));
    EXPECT_EQ(second, (std::vector<SegmentId>{5}));
    EXPECT_TRUE(selected_units(ex, {}).empty());
}

// The script named in the Transliteration is the one converted from, so Latin gives uz_latin to
// uz_cyrillic. Loosely written tags come back in strict form, as with < X2 > becoming <x2/>, and
// an empty text keeps its place so that answers still line up with inputs.
TEST(SegmentTranslator, ScriptConversionKeepsTagsOutOfTheText) {
    translate::TranslateSettings settings;
    auto client = translate::TranslateClient::script_only(settings);
    auto conversion = engine::ClientTranslator::transliteration(
        client, translate::Transliteration{translate::ScriptLanguage::Uzbek, translate::Script::Latin});
    EXPECT_EQ(conversion.from, "uz_latin");
    EXPECT_EQ(conversion.to, "uz_cyrillic");
    auto out = conversion.translate({"<1>salom</1> dunyo", "< X2 >", "", "bir < 3 >ikki</ 3>"}, JobContext::silent());
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, (std::vector<std::string>{"<1>салом</1> дунё", "<x2/>", "", "бир <3>икки</3>"}));
    EXPECT_EQ(conversion.translate({}, JobContext::silent()).value(), std::vector<std::string>{});
    // Equal codes are not a conversion: they go to the engine, which here refuses.
    auto same = engine::ClientTranslator::translation(client, "uz_latin", "uz_latin");
    EXPECT_FALSE(same.translate({"salom"}, JobContext::silent()));
}

// The three runs of one paragraph form a single segment, in which only the bold run is wrapped in
// a tag, numbered 1. After conversion the tag has to lead back to the bold run.
TEST(SegmentTranslator, ConvertedDocumentKeepsItsRunsAndTags) {
    test::TempDir dir;
    const auto source = dir.path() / "hat.docx";
    ASSERT_TRUE(write_atomic(source, docx_with("<w:p><w:r><w:t xml:space=\"preserve\">Salom </w:t></w:r>"
                                               "<w:r><w:rPr><w:b/></w:rPr><w:t>do'stim</w:t></w:r>"
                                               "<w:r><w:t xml:space=\"preserve\"> va rahmat</w:t></w:r></w:p>")));
    translate::TranslateSettings settings;
    auto client = translate::TranslateClient::script_only(settings);
    auto conversion = engine::ClientTranslator::transliteration(
        client, translate::Transliteration{translate::ScriptLanguage::Uzbek, translate::Script::Latin});
    auto run = translate_selected(source, default_output_name(source, "uz_cyrillic"), all_of(source), conversion,
                                  JobContext::silent());
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(run->report, (TranslationReport{1, 0, 0, false}));
    auto out = extract_file(run->output);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->segments.at(0).tagged, "Салом <1>дўстим</1> ва раҳмат");
    auto package_bytes = read_file(run->output).value();
    auto package = package::Package::open(package_bytes);
    ASSERT_TRUE(package);
    auto xml = package->read("word/document.xml");
    // Two checks in one: that reading succeeded, and that the part exists in the package.
    ASSERT_TRUE(xml && *xml);
    // The search spans the run properties and the text together, so it fails if the word is right
    // but has lost its bold.
    EXPECT_NE((*xml)->find("<w:r><w:rPr><w:b/></w:rPr><w:t>дўстим</w:t></w:r>"), std::string::npos) << **xml;
}

// Parts in UTF-16 are translated as any other and written back as UTF-8 that says so; the
// rest of the package stays as it was.
TEST(TranslationRun, Utf16PartsAreTranslated) {
    test::TempDir dir;
    const fs::path workbook = ovisto::test::shared_corpus("xlsx") / "utf16be.bom.xlsx";
    ASSERT_TRUE(fs::exists(workbook)) << workbook;
    FakeTranslator upper;
    auto run = translate_selected(workbook, dir.path() / "book.xlsx", all_of(workbook), upper, JobContext::silent());
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(run->report.translated, 1u) << "the sheet's name";
    const std::string out = read_file(run->output).value();
    auto package = package::Package::open(out);
    ASSERT_TRUE(package);
    const std::string book = package->read("xl/workbook.xml").value().value();
    EXPECT_TRUE(book.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)")) << book.substr(0, 80);
    EXPECT_NE(book.find(R"(<sheet name="SHEET1")"), std::string::npos);
    // openpyxl reads the new workbook as it read the old one, the sheet renamed.
    const std::string script =
        "import sys, openpyxl\n"
        "for path in sys.argv[1:]:\n"
        "    wb = openpyxl.load_workbook(path)\n"
        "    print(wb.sheetnames, [[c.value for c in r] for r in wb.worksheets[0].iter_rows()])\n";
    int status = -1;
    // The script prints one line per path, the original workbook first and the translated one
    // second.
    const std::string seen = ovisto::test::capture_tool({"/usr/bin/python3", "-c", script, workbook.string(), run->output.string()}, 120, &status);
    ASSERT_EQ(status, 0) << seen;
    const std::size_t line = seen.find('\n');
    ASSERT_NE(line, std::string::npos) << seen;
    std::string before = seen.substr(0, line), after = seen.substr(line + 1);
    if (!after.empty() && after.back() == '\n') after.pop_back();
    ASSERT_TRUE(before.starts_with("['Sheet1']")) << before;
    // The prefix ['Sheet1'] is 10 characters long, so what follows it is the printed cells. They
    // must be identical in both workbooks, with only the sheet name changed.
    EXPECT_EQ(after, "['SHEET1']" + before.substr(10));

    // A Word part in UTF-16 without a mark, and one whose surrogates do not pair.
    const std::string xml =
        "<?xml version='1.0' encoding='UTF-16'?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body><w:p><w:r><w:t>salom \U0001F600</w:t></w:r></w:p></w:body></w:document>";
    std::u16string wide;
    for (std::size_t i = 0; i < xml.size();) {
        char32_t c = 0;
        // The decoder returns the length of the sequence and stores the code point in c, so the
        // loop moves on by whole characters.
        i += utf8_sequence_at(xml, i, c);
        // Code points beyond the 16-bit range need two units. For U+1F600 the offset is 0xF600:
        // its upper bits give 0xD83D and its lower ten bits 0xDE00.
        if (c >= 0x10000) {
            wide.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(char16_t(c));
        }
    }
    std::string le;
    // Low byte first and no byte order mark, so the reader has to work out the byte order from the
    // content.
    for (char16_t u : wide) le += {char(u & 0xFF), char(u >> 8)};
    const auto source = dir.path() / "wide.docx";
    ASSERT_TRUE(write_atomic(source, zip_of({{"_rels/.rels", root_rels("word/document.xml")}, {"word/document.xml", le}})));
    auto wide_run = translate_selected(source, dir.path() / "wide-out.docx", all_of(source), upper, JobContext::silent());
    ASSERT_TRUE(wide_run) << wide_run.error().display();
    const std::string wide_out = read_file(wide_run->output).value();
    const std::string main = package::Package::open(wide_out)->read("word/document.xml").value().value();
    std::string expected = xml;
    // Only the encoding name and the upper-cased word may differ. The comparison covers the whole
    // part, so the single quotes in the declaration and the character outside the 16-bit range
    // must survive too.
    expected.replace(expected.find("UTF-16"), 6, "UTF-8");
    expected.replace(expected.find("salom"), 5, "SALOM");
    EXPECT_EQ(main, expected);
    std::string broken = le;
    // Replaces the high surrogate D83D, stored as 3D D8, with the letter A, which leaves the low
    // surrogate without a partner. The explicit length 2 is needed because the zero byte would
    // otherwise end the string early.
    broken.replace(broken.find(std::string("\x3D\xD8", 2)), 2, std::string("\x41\x00", 2));
    const auto damaged = dir.path() / "broken.docx";
    ASSERT_TRUE(write_atomic(damaged, zip_of({{"_rels/.rels", root_rels("word/document.xml")}, {"word/document.xml", broken}})));
    auto refused = extract_file(damaged);
    ASSERT_FALSE(refused);
    // Extraction itself refuses the file and names the part and the byte, so no selection or run
    // is reached.
    EXPECT_NE(refused.error().display().find("malformed UTF-16 in word/document.xml at byte"), std::string::npos)
        << refused.error().display();
}

// A drop cap is the first letter of its paragraph's first word: converted with the word, the
// letter it becomes stays in the cap and the rest in the paragraph.
TEST(SegmentTranslator, DropCapsAreConvertedWithTheirWord) {
    // The braces are a plain placeholder that the lambda below replaces with the kind of drop cap.
    const std::string cap_props = "<w:pPr><w:framePr w:dropCap=\"{}\" w:lines=\"3\" w:wrap=\"around\" w:vAnchor=\"text\" "
                                  "w:hAnchor=\"text\"/></w:pPr>";
    auto cap = [&](const std::string& kind, const std::string& letter) {
        std::string props = cap_props;
        props.replace(props.find("{}"), 2, kind);
        // Size 96 occurs only in the cap's run, which lets the later searches tell the cap's
        // letter from the paragraph's text.
        return "<w:p>" + props + "<w:r><w:rPr><w:sz w:val=\"96\"/></w:rPr><w:t>" + letter + "</w:t></w:r></w:p>";
    };
    // Starts with the modifier letter that belongs to the O of the cap. Joined, the two convert to
    // the single letter U+040E; apart, the O becomes U+041E and the mark stays behind in the
    // paragraph.
    const std::string body = "<w:p><w:r><w:t>\u02BBzbekiston </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>go\u02BBzal</w:t></w:r></w:p>";
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::string> before;  // the segments' tagged texts
        std::vector<std::string> after;   // the converted document's
    };
    const Case cases[] = {
        {"drop", cap("drop", "O") + body, {"O\u02BBzbekiston <1>go\u02BBzal</1>"}, {"\u040E\u0437\u0431\u0435\u043A\u0438\u0441\u0442\u043E\u043D <1>\u0433\u045E\u0437\u0430\u043B</1>"}},
        {"in the margin", cap("margin", "O") + body, {"O\u02BBzbekiston <1>go\u02BBzal</1>"}, {"\u040E\u0437\u0431\u0435\u043A\u0438\u0441\u0442\u043E\u043D <1>\u0433\u045E\u0437\u0430\u043B</1>"}},
        // A frame that is no drop cap is a paragraph of its own.
        {"no cap", cap("none", "O") + body, {"O", "\u02BBzbekiston <1>go\u02BBzal</1>"}, {"\u041E", "\u02BB\u0437\u0431\u0435\u043A\u0438\u0441\u0442\u043E\u043D <1>\u0433\u045E\u0437\u0430\u043B</1>"}},
        // A cap whose paragraph does not come next stays alone.
        {"apart", cap("drop", "O") + "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>" + body,
         {"O", "\u02BBzbekiston <1>go\u02BBzal</1>"}, {"\u041E", "\u02BB\u0437\u0431\u0435\u043A\u0438\u0441\u0442\u043E\u043D <1>\u0433\u045E\u0437\u0430\u043B</1>"}},
    };
    translate::TranslateSettings settings;
    auto client = translate::TranslateClient::script_only(settings);
    auto conversion = engine::ClientTranslator::transliteration(
        client, translate::Transliteration{translate::ScriptLanguage::Uzbek, translate::Script::Latin});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto source = dir.path() / "cap.docx";
        ASSERT_TRUE(write_atomic(source, docx_with(c.xml)));
        auto in = extract_file(source);
        ASSERT_TRUE(in) << in.error().display();
        std::vector<std::string> before;
        for (const auto& seg : in->segments) before.push_back(seg.tagged);
        EXPECT_EQ(before, c.before);
        auto run = translate_selected(source, default_output_name(source, "uz_cyrillic"), all_of(source), conversion,
                                      JobContext::silent());
        ASSERT_TRUE(run) << run.error().display();
        auto out = extract_file(run->output);
        ASSERT_TRUE(out);
        std::vector<std::string> after;
        for (const auto& seg : out->segments) after.push_back(seg.tagged);
        EXPECT_EQ(after, c.after);
        // A single segment means that the cap was joined to its paragraph. The converted letter
        // then has to sit in the cap's own run, although it came from characters in two
        // paragraphs.
        if (c.before.size() == 1) {
            const std::string bytes = read_file(run->output).value();
            auto xml = package::Package::open(bytes)->read("word/document.xml");
            ASSERT_TRUE(xml && *xml);
            EXPECT_NE((*xml)->find("<w:sz w:val=\"96\"/></w:rPr><w:t>\u040E</w:t>"), std::string::npos) << **xml;
        }
    }

    // A translation that reshapes the text still leaves the cap one letter; one whose tags
    // come back otherwise puts the rest whole into the paragraph.
    struct Reshaping : engine::SegmentTranslator {
        std::string answer;
        Result<std::vector<std::string>> translate(const std::vector<std::string>& texts, const JobContext&) const override {
            // One answer per input text, so the run's count check passes and only the shape of the
            // text is being tested.
            return std::vector<std::string>(texts.size(), answer);
        }
    };
    // The first answer keeps tag 1 and the second drops it. In both, U goes to the cap and the
    // rest begins with zbekistan in the paragraph.
    for (const char* answer : {"Uzbekistan is <1>beautiful</1>", "Uzbekistan is beautiful"}) {
        SCOPED_TRACE(answer);
        test::TempDir dir;
        const auto source = dir.path() / "cap.docx";
        ASSERT_TRUE(write_atomic(source, docx_with(cap("drop", "O") + body)));
        Reshaping translator;
        translator.answer = answer;
        auto run = translate_selected(source, dir.path() / "en.docx", all_of(source), translator, JobContext::silent());
        ASSERT_TRUE(run) << run.error().display();
        const std::string bytes = read_file(run->output).value();
        auto xml = package::Package::open(bytes)->read("word/document.xml");
        ASSERT_TRUE(xml && *xml);
        EXPECT_NE((*xml)->find("<w:sz w:val=\"96\"/></w:rPr><w:t>U</w:t>"), std::string::npos) << **xml;
        // The search stops before the last word, which may or may not be in a separate bold run
        // depending on the answer.
        EXPECT_NE((*xml)->find(">zbekistan is "), std::string::npos) << **xml;
    }
}

}  // namespace
