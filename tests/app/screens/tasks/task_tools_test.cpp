/*
 * Tests the PDF tools on small generated files, and the flow object that holds the chosen tool and
 * its options. The fixture runs a tool directly on the test's thread with a silent job context, so
 * a result can be checked as soon as the call returns. Each generated page carries its own number
 * as text, which lets the tests see from the output where a page came from. Failure tests compare
 * the folder's listing before and after to show that nothing was left behind. The flow tests touch
 * no files.
 */
#include "app/screens/tasks/task_tools.hpp"

#include <gtest/gtest.h>

#include "core/pdf/pdf_fixtures.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::tools {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// A PDF whose page i reads "page <i+1>".
void write_pdf(const fs::path& path, int pages) {
    std::vector<test::HandPage> list;
    for (int i = 0; i < pages; ++i) list.push_back({612, 792, {}, 0, {{72, 700, 24, "page " + std::to_string(i + 1)}}, false});
    test::write_file(path, test::hand_pdf(list));
}

// Pages count from 1 here, and the same number as first and last limits the output to that page.
// The tool ends a page with line breaks and a form feed, which are cut off so that results compare
// equal to plain text.
std::string text_of(const fs::path& pdf, int page) {
    const auto ran = test::run({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"});
    std::string out = ran.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\f' || out.back() == ' ')) out.pop_back();
    return out;
}

// Names are sorted because a directory is walked in no fixed order, and two listings are compared
// as wholes. Folders are listed too, so a split folder left behind would show, but their contents
// are not.
std::vector<fs::path> listing(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The kit comes from the context, so it sits in an optional that the constructor body fills once
// the context exists.
class ToolsJob : public ::testing::Test {
protected:
    // The resources hold the PDF library the build makes.
    ToolsJob() : ctx(test::app_paths(dir, test::build_resources()), test::loopback_settings()) {
        kit = ctx.kit();
        fs::create_directories(docs);
    }
    Result<Paths> run(Tool tool, const ToolOptions& options, const Paths& files) {
        return execute(*kit, tool, options, files, JobContext::silent());
    }
    test::TempDir dir;
    fs::path docs = dir / "docs";
    AppCtx ctx;
    std::optional<Kit> kit;
};

// Typed page numbers start at 1 and the indices at 0, so "2-" of four pages gives 1, 2, 3. Order
// and repeats are kept: "1-3, 2" gives 0, 1, 2, 1.
TEST(PageIndices, BlankMeansEveryPageAndRepeatsStay) {
    struct Case {
        std::string text;
        std::size_t count;
        std::vector<std::size_t> indices;
    } cases[] = {
        {"", 3, {0, 1, 2}},
        {"  \t", 2, {0, 1}},
        {"2-", 4, {1, 2, 3}},
        {"3, 1, 2, 4-", 5, {2, 0, 1, 3, 4}},
        {"1-3, 2", 5, {0, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        auto got = page_indices(c.text, c.count);
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, c.indices) << c.text;
    }
    auto beyond = page_indices("9", 5);
    ASSERT_FALSE(beyond);
    // Compares with the parser's own message, so the wording is not repeated here and both must
    // report the same error.
    EXPECT_EQ(beyond.error().display(), ops::PageRange::parse_list("9", 5).error().display());
}

// Merge writes next to the first file under the first free name and lists that one path.
TEST_F(ToolsJob, MergeTakesTheNextFreeName) {
    write_pdf(docs / "a.pdf", 2);
    write_pdf(docs / "b.pdf", 3);
    test::write_file(docs / "a_merge.pdf", "taken");
    auto out = run(Tool::Merge, {}, {docs / "a.pdf", docs / "b.pdf"});
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(*out, (Paths{docs / "a_merge (2).pdf"}));
    EXPECT_EQ(test::read_all(docs / "a_merge.pdf"), "taken");
    // The merged file has 2 + 3 pages, so its third page is the first one of b.pdf and reads "page
    // 1" again.
    EXPECT_EQ(text_of(out->front(), 3), "page 1") << "b's first page follows a's two";
    EXPECT_EQ(test::run({"qpdf", "--check", out->front().string()}).status, 0);
}

// Split each page writes a new folder beside the file, "(2)" when the name is taken.
TEST_F(ToolsJob, SplitEachPageIntoAFreshFolder) {
    write_pdf(docs / "doc.pdf", 3);
    // An empty folder is enough to take the name, and it must stay empty while the output goes to
    // the next free one.
    fs::create_directories(docs / "doc_split");
    auto out = run(Tool::Split, {}, {docs / "doc.pdf"});
    ASSERT_TRUE(out) << out.error().display();
    const fs::path folder = docs / "doc_split (2)";
    EXPECT_EQ(*out, (Paths{folder / "doc-1.pdf", folder / "doc-2.pdf", folder / "doc-3.pdf"}));
    EXPECT_TRUE(fs::is_empty(docs / "doc_split"));
    EXPECT_EQ(text_of(folder / "doc-2.pdf", 1), "page 2");

    // Without split_each every range in the list becomes one file, named after the range: "1-2,3"
    // gives doc-1-2.pdf and doc-3.pdf. Two folder names are taken by now, so this run gets "(3)".
    ToolOptions ranges;
    ranges.split_each = false;
    ranges.pages = "1-2,3";
    out = run(Tool::Split, ranges, {docs / "doc.pdf"});
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, (Paths{docs / "doc_split (3)" / "doc-1-2.pdf", docs / "doc_split (3)" / "doc-3.pdf"}));
}

// The page tools read the typed list against the real page count; a bad list or a page past
// the end fails with the range's message and leaves no file and no folder.
TEST_F(ToolsJob, PageListsAndTheirErrors) {
    write_pdf(docs / "r.pdf", 5);
    ToolOptions options;
    // The open end takes in the rest, so five pages come out as 3, 1, 2, 4, 5; the checks below
    // read the first, second and last of them.
    options.pages = "3,1,2,4-";
    auto reordered = run(Tool::Reorder, options, {docs / "r.pdf"});
    ASSERT_TRUE(reordered) << reordered.error().display();
    EXPECT_EQ(reordered->front(), docs / "r_reorder.pdf");
    EXPECT_EQ(text_of(reordered->front(), 1), "page 3");
    EXPECT_EQ(text_of(reordered->front(), 2), "page 1");
    EXPECT_EQ(text_of(reordered->front(), 5), "page 5");

    // The repeated 2 must not remove a further page: 1, 2 and 3 go, and page 4 becomes the first.
    options.pages = "1-3, 2";
    auto deleted = run(Tool::Delete, options, {docs / "r.pdf"});
    ASSERT_TRUE(deleted) << deleted.error().display();
    EXPECT_EQ(text_of(deleted->front(), 1), "page 4");

    // A blank list means every page, so looking at the last one shows that the turn did not stop
    // at the first.
    options.pages = "";
    options.rotation = 270;
    auto rotated = run(Tool::Rotate, options, {docs / "r.pdf"});
    ASSERT_TRUE(rotated) << rotated.error().display();
    EXPECT_NE(test::run({"pdfinfo", "-f", "5", "-l", "5", rotated->front().string()}).out.find("rot:   270"),
              std::string::npos);

    // Taken after the successful runs, so any difference later comes from a run that failed.
    const auto before = listing(docs);
    for (Tool tool : {Tool::Delete, Tool::Reorder, Tool::Rotate}) {
        options.pages = "9";
        auto beyond = run(tool, options, {docs / "r.pdf"});
        ASSERT_FALSE(beyond);
        EXPECT_EQ(beyond.error().display(), ops::PageRange::parse_list("9", 5).error().display());
    }
    options.split_each = false;
    // The list starts like a range but cannot be read, so the split has to fail before it creates
    // its folder.
    options.pages = "2-x";
    EXPECT_FALSE(run(Tool::Split, options, {docs / "r.pdf"}));
    EXPECT_EQ(listing(docs), before) << "no output, no split folder";
    EXPECT_FALSE(run(Tool::Merge, {}, {}));
}

// A job cancelled before it starts writes nothing; the engine's own failure is the job's.
// A compression reports the input's size and what it saved, which is what the output lacks;
// the result line says so, or that nothing could be saved.
TEST_F(ToolsJob, CompressionReportsTheBytesSaved) {
    write_pdf(docs / "big.pdf", 30);
    CompressReport report;
    auto out = execute(*kit, Tool::Compress, {}, {docs / "big.pdf"}, JobContext::silent(), &report);
    ASSERT_TRUE(out) << out.error().display();
    const auto before = fs::file_size(docs / "big.pdf");
    EXPECT_EQ(report.before, before);
    // Without a real saving the next comparison would prove nothing about the report.
    ASSERT_GT(report.saved, 0u);
    EXPECT_EQ(report.saved, before - fs::file_size(out->front()));

    ctx.i18n.locale = i18n::Locale::En;
    // 1000 of 4000 bytes saved is 25%. With 0 saved a different sentence is chosen instead of a
    // percentage.
    const std::string saved = compress_summary(ctx.i18n, CompressReport{4000, 1000});
    EXPECT_NE(saved.find("smaller (25% less)"), std::string::npos) << saved;
    EXPECT_NE(saved.find(files::human_size(ctx.i18n, 1000)), std::string::npos) << saved;
    EXPECT_EQ(compress_summary(ctx.i18n, CompressReport{4000, 0}), ctx.i18n.t("tools.compress_not_smaller"));
}

// The token is cancelled before any tool runs, and the error kind is checked so that another
// failure cannot pass for a cancellation. Merge gets the same file twice because it needs two
// inputs. The unreadable file then has to fail under a live token, again with no output.
TEST_F(ToolsJob, CancelledOrUnreadableLeavesNothing) {
    write_pdf(docs / "c.pdf", 2);
    test::write_file(docs / "broken.pdf", "not a pdf");
    const auto before = listing(docs);
    JobContext cancelled = JobContext::silent();
    cancelled.token.cancel();
    for (Tool tool : {Tool::Merge, Tool::Rotate, Tool::Compress, Tool::Split}) {
        auto out = execute(*kit, tool, {}, {docs / "c.pdf", docs / "c.pdf"}, cancelled);
        ASSERT_FALSE(out);
        EXPECT_TRUE(out.error().is(ErrorKind::Cancelled));
    }
    EXPECT_FALSE(run(Tool::Compress, {}, {docs / "broken.pdf"}));
    EXPECT_FALSE(run(Tool::Rotate, {}, {docs / "broken.pdf"}));
    EXPECT_EQ(listing(docs), before);
}

TEST(ToolsFlow, ToolsDecideFilesOptionsAndReadiness) {
    ToolsFlow flow;
    const Paths one{"a.pdf"}, two{"a.pdf", "b.pdf"};
    EXPECT_EQ(flow.tool, Tool::Merge);
    EXPECT_FALSE(flow.ready(one)) << "merge needs two files";
    EXPECT_TRUE(flow.ready(two));
    EXPECT_TRUE(flow.multiple());

    // These values all differ from the defaults, so the checks below can tell a reset from options
    // that were kept.
    flow.pages = "2";
    flow.rotation = 180;
    flow.watermark.angle = 10;
    flow.select(Tool::Merge);
    EXPECT_EQ(flow.pages, "2") << "the current tool again changes nothing";
    flow.select(Tool::Images);
    // A new tool starts from the defaults.
    EXPECT_EQ(flow.pages, "");
    EXPECT_EQ(flow.rotation, 90);
    EXPECT_TRUE(flow.split_each);
    EXPECT_EQ(flow.watermark.text, "");
    EXPECT_EQ(flow.watermark.font_size, 48.0f);
    EXPECT_EQ(flow.watermark.opacity, 0.25f);
    EXPECT_EQ(flow.watermark.angle, 45.0f);
    ASSERT_EQ(flow.accepts().size(), 1u);
    EXPECT_EQ(flow.accepts()[0], files::FileKind::Image);

    flow.select(Tool::Split);
    EXPECT_FALSE(flow.multiple());
    EXPECT_TRUE(flow.ready(one)) << "each page needs no list";
    flow.split_each = false;
    EXPECT_FALSE(flow.ready(one));
    // Blanks around the list do not matter: with split_each off, readiness needs a list that is
    // not blank.
    flow.pages = " 1-2 ";
    EXPECT_TRUE(flow.ready(one));

    flow.select(Tool::Watermark);
    EXPECT_FALSE(flow.ready(one));
    // The umlaut and the sharp s are within Latin-1, so this text is accepted; the Cyrillic one
    // below is not and blocks the start.
    flow.watermark.text = "Entwurf für Straße";
    EXPECT_TRUE(flow.ready(one));
    flow.watermark.text = "Черновик";
    EXPECT_TRUE(beyond_latin1(flow.watermark.text));
    EXPECT_FALSE(flow.ready(one));

    flow.select(Tool::Rotate);
    EXPECT_TRUE(flow.ready(one)) << "a blank list rotates every page";
    flow.pages = "1";
    // Unlike select(), which resets the options when the tool changes, an intent changes the tool
    // and leaves them alone.
    flow.apply_intent(Intent::tool(static_cast<std::uint8_t>(Tool::Reorder)));
    EXPECT_EQ(flow.tool, Tool::Reorder);
    EXPECT_EQ(flow.pages, "1") << "an intent keeps the options";
    // A number that matches no tool and an intent of another kind must both be ignored.
    flow.apply_intent(Intent::tool(200));
    flow.apply_intent(Intent::conversion(1));
    EXPECT_EQ(flow.tool, Tool::Reorder);
}

}  // namespace
}  // namespace ovisto::desktop::screens::tools
