/*
 * Checks the operations that merge, split, rotate, reorder and delete PDF pages, then the page
 * tree and outline functions beneath them. Tests of the operations share sample documents built
 * once for the suite, which they only read, and write into a temporary directory of their own.
 * Results are read back with qpdf, pdfinfo and pdftotext rather than with the code under test.
 * Page indexes given to the operations count from 0, while range strings, bookmarks and error
 * messages count from 1.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/base/atomic_write.hpp"
#include "core/pdf/ops.hpp"
#include "core/pdf/ops_doc.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include "core/pdf/ops_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::ops {
namespace {

using test::outline_of;
using test::page_count;
using test::page_text;
using test::qpdf_check;

// Holds what the operation tests share: sample documents made once, as building them for each test
// would be repeated work, and a fresh temporary directory per test. A test that changed a sample
// would affect those run after it.
class PageTools : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The number beside each name is its page count,
    // which later expectations build on.
    static void SetUpTestSuite() {
        docs_ = new std::map<std::string, std::filesystem::path>(
            test::paged_pdfs({{"first", 2}, {"second", 3}, {"third", 1}, {"report", 5}}));
    }
    static void TearDownTestSuite() { delete docs_; }
    // An unknown name throws from at() instead of quietly adding an empty path, as operator[]
    // would.
    static std::filesystem::path doc(const std::string& name) { return docs_->at(name); }

    // The text of every page, trimmed to its first line.
    static std::vector<std::string> texts(const std::filesystem::path& pdf) {
        // Picks out the line that contains " page ", or keeps the whole text if there is none. On
        // the first line rfind finds no newline and returns npos, and the unsigned arithmetic
        // still works: for "first page 1\n" the start is npos + 1 = 0 and the length is 12 - npos
        // - 1 = 12.
        std::vector<std::string> out;
        const int n = page_count(pdf);
        for (int p = 1; p <= n; ++p) {
            const std::string t = page_text(pdf, p);
            const auto at = t.find(" page ");
            const auto end = t.find('\n', at);
            out.push_back(at == std::string::npos ? t : t.substr(t.rfind('\n', at) + 1, end - t.rfind('\n', at) - 1));
        }
        return out;
    }

    // GoogleTest creates a new fixture object for each test, so outputs of one test can't be
    // mistaken for those of another.
    test::TempDir dir_;
    static std::map<std::string, std::filesystem::path>* docs_;
};
std::map<std::string, std::filesystem::path>* PageTools::docs_ = nullptr;

// Collects progress reports in order of arrival. The lock lets them come from another thread;
// tests read the list only after the operation has returned.
struct Recorder {
    std::mutex mutex;
    std::vector<Progress> seen;
    // The callback keeps a pointer to this object, so the recorder must outlive the context and
    // whatever uses it.
    JobContext context() {
        return JobContext(std::make_shared<const ProgressFn>([this](Progress p) {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(p));
        }));
    }
};

TEST_F(PageTools, MergeKeepsListOrderAndCarriesEveryBookmark) {
    const auto out = dir_ / "merged.pdf";
    Recorder progress;
    ASSERT_TRUE(merge({doc("first"), doc("second"), doc("third")}, out, progress.context()));
    EXPECT_TRUE(qpdf_check(out));
    EXPECT_EQ(page_count(out), 6);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"first page 1", "first page 2", "second page 1", "second page 2",
                                                    "second page 3", "third page 1"}));
    const auto outline = outline_of(out);
    ASSERT_EQ(outline.size(), 6u);
    // Targets shift by the pages before them: the first page of the second file follows two pages,
    // so its bookmark points to page 3.
    EXPECT_EQ(outline[2], (std::pair<std::string, int>{"second 1", 3}));
    EXPECT_EQ(outline[5], (std::pair<std::string, int>{"third 1", 6}));
    ASSERT_EQ(progress.seen.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // One report per input, with the count already including that input: 1, 2, 3 of 3.
        EXPECT_EQ(progress.seen[i].done, i + 1);
        EXPECT_EQ(progress.seen[i].total, 3u);
    }
    EXPECT_EQ(progress.seen[1].label, doc("second").string());
}

TEST_F(PageTools, MergingAFileSeveralTimesKeepsItsResourcesOnce) {
    const auto out = dir_ / "thrice.pdf", peer = dir_ / "peer.pdf";
    const auto report = doc("report"), first = doc("first");
    ASSERT_TRUE(merge({report, first, report, report}, out, JobContext::silent()));
    EXPECT_TRUE(qpdf_check(out));
    EXPECT_EQ(page_count(out), 5 + 2 + 5 + 5);
    // Index 7 is the first page after 5 + 2 others, where the second copy of the report begins.
    EXPECT_EQ(texts(out)[7], texts(report)[0]);
    test::Ran r = test::run({"qpdf", "--empty", "--pages", report.string(), first.string(), report.string(),
                             report.string(), "--", peer.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Storing fonts and other resources again for each repetition would push the file past the ten
    // percent allowed over qpdf's result.
    EXPECT_LE(std::filesystem::file_size(out), std::filesystem::file_size(peer) * 11 / 10)
        << std::filesystem::file_size(out) << " bytes against qpdf's " << std::filesystem::file_size(peer);
    // Every page of the output is its own page object.
    const std::string shown = test::run({"qpdf", "--check", out.string()}).out;
    EXPECT_EQ(shown.find("WARNING"), std::string::npos) << shown;
}

TEST_F(PageTools, MergeFailuresLeaveNoOutput) {
    const auto locked = dir_ / "locked.pdf";
    test::Ran r = test::run({"qpdf", "--encrypt", "", "owner", "256", "--", doc("third").string(), locked.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = dir_ / "merged.pdf";

    // The readable file goes first, so the refusal comes from the second input and must name that
    // one.
    auto refused = merge({doc("first"), locked}, out, JobContext::silent());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "pdf error: " + locked.string() + " is password protected");
    EXPECT_FALSE(std::filesystem::exists(out));

    JobContext cancelled = JobContext::silent();
    // Cancelled before the call, so the outcome doesn't depend on timing.
    cancelled.token.cancel();
    auto stopped = merge({doc("first"), doc("second")}, out, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(ErrorKind::Cancelled));
    EXPECT_FALSE(std::filesystem::exists(out));

    EXPECT_EQ(merge({}, out, JobContext::silent()).error().display(), "pdf error: no input files to merge");
    // Counting the directory's entries goes further than checking the output path: a temporary
    // file left behind by any of the failed calls would be counted too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << "only the locked input";
}

TEST_F(PageTools, SplitWritesOneFilePerRangeWithItsBookmarks) {
    const auto out_dir = dir_ / "report_split";
    // The last range overlaps the second, so page 4 has to appear in two of the files.
    auto ranges = PageRange::parse_list("1-2,3-5,4", 5);
    ASSERT_TRUE(ranges);
    Recorder progress;
    auto written = split(doc("report"), *ranges, out_dir, progress.context());
    ASSERT_TRUE(written) << written.error().display();
    // File names carry the source's name and the range counted from 1; a range of one page gets a
    // single number.
    ASSERT_EQ(*written, (std::vector<std::filesystem::path>{out_dir / "report-1-2.pdf", out_dir / "report-3-5.pdf",
                                                             out_dir / "report-4.pdf"}));
    for (const auto& p : *written) EXPECT_TRUE(qpdf_check(p));
    EXPECT_EQ(texts((*written)[0]), (std::vector<std::string>{"report page 1", "report page 2"}));
    EXPECT_EQ(texts((*written)[1]), (std::vector<std::string>{"report page 3", "report page 4", "report page 5"}));
    EXPECT_EQ(outline_of((*written)[0]), (std::vector<std::pair<std::string, int>>{{"report 1", 1}, {"report 2", 2}}));
    // Bookmarks keep their titles, but their targets are renumbered within the new file: page 3 of
    // the report is page 1 here.
    EXPECT_EQ(outline_of((*written)[1]),
              (std::vector<std::pair<std::string, int>>{{"report 3", 1}, {"report 4", 2}, {"report 5", 3}}));
    ASSERT_EQ(progress.seen.size(), 3u);
    // The label is the file just written, whereas merging reports the input just read.
    EXPECT_EQ(progress.seen[2].label, (out_dir / "report-4.pdf").string());
}

TEST_F(PageTools, SplitChecksEveryRangeBeforeWriting) {
    const auto out_dir = dir_ / "report_split";
    // Ranges include both ends and count from 0, so {2, 8} reaches page 9. The valid range in
    // front of it must not be written before the bad one is found.
    auto beyond = split(doc("report"), {{0, 1}, {2, 8}}, out_dir, JobContext::silent());
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().display(), "pdf error: page 9 is outside 1-5");
    auto reversed = split(doc("report"), {{3, 1}}, out_dir, JobContext::silent());
    ASSERT_FALSE(reversed);
    EXPECT_EQ(reversed.error().display(), "pdf error: invalid page range 4-2");
    // Not even the directory may exist after a refusal, so the ranges have to be checked before it
    // is created.
    EXPECT_FALSE(std::filesystem::exists(out_dir));

    // An empty list is not an error: the directory is created and no file is written.
    auto none = split(doc("report"), {}, out_dir, JobContext::silent());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(std::filesystem::is_directory(out_dir));
}

// Reads the angles in page order from pdfinfo's lines. The marker is five characters long, and
// stoi skips the spaces after it and stops at the end of the number. The upper limit of 99 means
// later pages are not seen.
std::vector<int> rotations(const std::filesystem::path& pdf) {
    test::Ran r = test::run({"pdfinfo", "-f", "1", "-l", "99", pdf.string()});
    std::vector<int> out;
    for (std::size_t at = r.out.find(" rot:"); at != std::string::npos; at = r.out.find(" rot:", at + 1))
        out.push_back(std::stoi(r.out.substr(at + 5)));
    return out;
}

TEST_F(PageTools, RotateTurnsOnlyTheListedPages) {
    const auto once = dir_ / "once.pdf", twice = dir_ / "twice.pdf";
    // An index listed twice turns its page twice: the first page goes from 0 to -90, given as 270,
    // and the third to -180, given as 180. The second stays at 0.
    ASSERT_TRUE(rotate(doc("second"), {0, 2, 2}, -90, once));
    EXPECT_TRUE(qpdf_check(once));
    EXPECT_EQ(rotations(once), (std::vector<int>{270, 0, 180}));
    // Angles add up and are reduced to one turn: 270 + 450 = 720 becomes 0, and 0 + 450 becomes
    // 90.
    ASSERT_TRUE(rotate(once, {0, 1}, 450, twice));
    EXPECT_EQ(rotations(twice), (std::vector<int>{0, 90, 180}));
    EXPECT_EQ(outline_of(twice).size(), 3u);

    // The input doesn't exist, yet the error is about the angle, so the angle has to be checked
    // before the file is opened.
    auto odd = rotate(dir_ / "missing.pdf", {0}, 45, dir_ / "x.pdf");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().display(), "pdf error: rotation must be a multiple of 90 degrees, got 45");
    auto outside = rotate(doc("second"), {3}, 90, dir_ / "x.pdf");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().display(), "pdf error: page 4 is outside 1-3");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.pdf"));
}

// An unreadable file gives an empty string, so a failure shows up in the comparisons of the tests
// and not as an error here.
std::string bytes_of(const std::filesystem::path& p) {
    auto bytes = read_file(p);
    return bytes ? *bytes : std::string();
}

// The turned pages go after the file as it was read, whatever its cross-references are; a file
// qpdf has to repair is written whole. Either way qpdf finds nothing wrong and pdftotext reads
// what it reads from qpdf turning the same pages.
TEST_F(PageTools, RotateAppendsTheTurnedPagesToTheFileAsRead) {
    const auto packed = dir_ / "packed.pdf", damaged = dir_ / "damaged.pdf";
    ASSERT_EQ(test::run({"qpdf", "--object-streams=generate", doc("report").string(), packed.string()}).status, 0);
    std::string broken = bytes_of(doc("report"));
    const auto at = broken.rfind("startxref\n");
    ASSERT_NE(at, std::string::npos);
    // The keyword and its newline take 10 characters, so this swaps the digits of the offset for
    // one that doesn't lead to the cross-reference table, which qpdf then has to rebuild.
    broken.replace(at + 10, broken.find('\n', at + 10) - (at + 10), "17");
    test::write_file(damaged, broken);
    struct Case {
        const char* name;
        std::filesystem::path input;
        bool appended;
    };
    const Case cases[] = {
        {"cross-reference table", doc("report"), true},
        {"object and cross-reference streams", packed, true},
        {"a pdfTeX manual", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", true},
        {"wrong startxref", damaged, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!std::filesystem::exists(c.input)) continue;  // the manual's package is not installed
        const auto ours = dir_ / "ours.pdf", theirs = dir_ / "theirs.pdf";
        // The third page is listed twice and turns by 180, which is why the qpdf command below
        // names it in two options.
        ASSERT_TRUE(rotate(c.input, {0, 2, 2, 4}, 90, ours));
        // qpdf says 3 when it wrote the file after warnings (the repaired one).
        const int peer = test::run({"qpdf", c.input.string(), "--rotate=+90:1,3,5", "--rotate=+90:3", theirs.string()}).status;
        ASSERT_TRUE(peer == 0 || (peer == 3 && !c.appended)) << peer;
        EXPECT_TRUE(qpdf_check(ours));
        EXPECT_EQ(rotations(ours), rotations(theirs));
        // Equal lists alone would also pass if neither program had turned anything.
        EXPECT_EQ(rotations(ours).front(), 90);
        EXPECT_EQ(test::run({"pdftotext", ours.string(), "-"}).out, test::run({"pdftotext", theirs.string(), "-"}).out);
        const std::string in = bytes_of(c.input), out = bytes_of(ours);
        // True when the output starts with every byte of the input. For the damaged file the
        // opposite is expected, as it is written anew.
        EXPECT_EQ(out.compare(0, in.size(), in) == 0, c.appended);
        if (c.appended) {
            // Keeps the addition small whatever the size of the document. Were the output shorter
            // than the input, the unsigned difference would wrap to a huge number and fail as
            // well.
            EXPECT_LT(out.size() - in.size(), 4096u);  // three page dictionaries and a cross-reference
        }
    }
}

TEST_F(PageTools, ReorderAndDeleteRebuildThePageTree) {
    const auto moved = dir_ / "moved.pdf", cut = dir_ / "cut.pdf";
    auto order = PageRange::parse_list("3,1,2", 3);
    ASSERT_TRUE(order);
    ASSERT_TRUE(reorder(doc("second"), expand(*order), moved));
    EXPECT_TRUE(qpdf_check(moved));
    EXPECT_EQ(texts(moved), (std::vector<std::string>{"second page 3", "second page 1", "second page 2"}));
    // The bookmarks stay in their old order and follow their pages: the first page is now in
    // second place, so its target is 2.
    EXPECT_EQ(outline_of(moved),
              (std::vector<std::pair<std::string, int>>{{"second 1", 2}, {"second 2", 3}, {"second 3", 1}}));

    // A repeated index deletes the page once, unlike rotation, where repeats add up. The bookmark
    // of the deleted page goes with it, and the one behind it moves from 3 to 2.
    ASSERT_TRUE(delete_pages(doc("second"), {1, 1}, cut));
    EXPECT_TRUE(qpdf_check(cut));
    EXPECT_EQ(texts(cut), (std::vector<std::string>{"second page 1", "second page 3"}));
    EXPECT_EQ(outline_of(cut), (std::vector<std::pair<std::string, int>>{{"second 1", 1}, {"second 3", 2}}));

    // The first list has the right length but repeats a page; the second has no repeats but is too
    // short. Checking only one of the two properties would let the other through.
    for (const std::vector<std::size_t>& bad : {std::vector<std::size_t>{0, 0, 1}, std::vector<std::size_t>{0, 1}})
        EXPECT_EQ(reorder(doc("second"), bad, dir_ / "x.pdf").error().display(),
                  "pdf error: page order must be a permutation of 3 pages");
    EXPECT_EQ(delete_pages(doc("second"), {0, 1, 2}, dir_ / "x.pdf").error().display(),
              "pdf error: cannot delete every page of a document");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.pdf"));
}

// Hand-written documents for the page tree: a node holding "Rotate", "MediaBox" and shared
// "Resources" for two of three pages.
std::string nested_tree() {
    // Objects are numbered from 1 in list order, so "3 0 R" is the third string. In reading order
    // the pages are objects 5, 6 and 4: two under the inner node and one directly under the root
    // with a size and an angle of its own.
    return test::raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 300 400] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /Rotate 90 /Resources 8 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Rotate 45 /Contents 7 0 R >>",
        "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>",
        "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>",
        test::stream_object("", "0 0 m 10 10 l S"),
        "<< /ProcSet [/PDF] >>",
    });
}

TEST(PageTreeHelpers, InheritedAttributesAreCopiedUnresolved) {
    auto doc = parse(nested_tree(), "nested.pdf");
    ASSERT_TRUE(doc) << doc.error().display();
    // Copies the values down to the pages themselves, so that a page can later be moved under
    // another parent without losing them.
    flatten_inherited(**doc);
    auto pages = pages_of(**doc);
    ASSERT_EQ(pages.size(), 3u);
    // Document order: the nested pair first.
    EXPECT_EQ(pages[0].getKey("/MediaBox").unparse(), "[ 0 0 300 400 ]");
    EXPECT_EQ(pages[0].getKey("/Rotate").getIntValue(), 90);
    // The copy has to remain a reference: both nested pages then share object 8 instead of each
    // carrying its own resources.
    EXPECT_TRUE(pages[0].getKey("/Resources").isIndirect());
    EXPECT_EQ(pages[0].getKey("/Resources").getObjectID(), 8);
    // The page's own box wins over the one at the root.
    EXPECT_EQ(pages[2].getKey("/MediaBox").unparse(), "[ 0 0 100 100 ]");
    // No node above this page has resources, so the key must stay absent.
    EXPECT_FALSE(pages[2].hasKey("/Resources"));
}

// Object 3 names 4 as its parent, and objects 4 and 5 name each other. A walk up the tree that
// doesn't remember where it has been would never end.
TEST(PageTreeHelpers, ParentCycleEndsWithoutAnswer) {
    auto doc = parse(test::raw_pdf({
                         "<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 4 0 R >>",
                         "<< /Type /Pages /Parent 5 0 R >>",
                         "<< /Type /Pages /Parent 4 0 R >>",
                     }),
                     "cycle.pdf");
    ASSERT_TRUE(doc);
    // Fetched by object number, since the page itself and its parent chain are all the test needs.
    QPDFObjectHandle page = (*doc)->getObjectByID(3, 0);
    EXPECT_TRUE(inherited(page, "/MediaBox").isNull());
    EXPECT_FALSE(page_box(page).has_value());
}

TEST_F(PageTools, RotateAddsToInheritedRotationOnThePageItself) {
    const auto in = dir_ / "nested.pdf", out = dir_ / "turned.pdf";
    test::write_file(in, nested_tree());
    ASSERT_TRUE(rotate(in, {0, 2}, 90, out));
    EXPECT_TRUE(qpdf_check(out));
    // The first page inherits 90 and gets 90 more. The second shares that inherited value and must
    // stay at 90, so the sum can't be written to the common node. The third has its own 45 and
    // reaches 135: only the added angle must be a multiple of 90.
    EXPECT_EQ(rotations(out), (std::vector<int>{180, 90, 135}));
}

TEST(PageTreeHelpers, OutlineChildrenOfDroppedEntriesMoveUp) {
    auto doc = parse(test::raw_pdf({
                         "<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>",
                         "<< /Type /Page /Parent 2 0 R >>",
                         "<< /Type /Page /Parent 2 0 R >>",
                     }),
                     "outline.pdf");
    ASSERT_TRUE(doc);
    auto pages = pages_of(**doc);
    // Each entry is a title, a nesting level and the object its target page has. B sits between A
    // and C in the hierarchy and is the only one to point to the second page.
    const std::vector<OutlineEntry> entries = {
        {"A", 1, {pages[0].getObjectID(), 0}}, {"B", 2, {pages[1].getObjectID(), 0}}, {"C", 3, {pages[0].getObjectID(), 0}}};
    // Only the first page is kept, so B is dropped, and C, its child, has to become a child of A
    // instead of vanishing with it.
    QPDFObjectHandle root = install_outline(**doc, {pages[0]}, entries);
    ASSERT_TRUE(root.isDictionary());
    QPDFObjectHandle a = root.getKey("/First");
    EXPECT_EQ(a.getKey("/Title").getUTF8Value(), "A");
    EXPECT_EQ(a.getKey("/First").getKey("/Title").getUTF8Value(), "C");
    EXPECT_TRUE(a.getKey("/Next").isNull());
    // When no entry points to a kept page there is no outline at all, and a null handle says so.
    EXPECT_TRUE(install_outline(**doc, {pages[1]}, {entries[0]}).isNull());
}

TEST(PageTreeHelpers, UnparsableInputNamesTheFile) {
    auto bad = parse("not a pdf", "junk.pdf");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(ErrorKind::Pdf));
    // Checks only the prefix, so the parser's own wording after the file name can vary.
    EXPECT_EQ(bad.error().text.rfind("junk.pdf: ", 0), 0u) << bad.error().text;
}

}  // namespace
}  // namespace ovisto::ops
