/*
 * Builds small decks in memory, spoils or bends chosen parts, loads them and compares the deck,
 * its recorded issues or the error text with what is expected. DeckFixture keeps parts by name: a
 * test changes them before the load, or takes the finished() set, edits that, and puts it back or
 * zips it itself. Error texts are pinned closely, so rewording a message in the loader means
 * changing it here too. Tests that bound memory run the load in a forked child, which hands back
 * only whether the check held and its peak memory.
 */
#include "core/presentation/presentation.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/limits.hpp"
#include "core/document/package/package.hpp"
#include "core/presentation/dump.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/presentation/deck_fixture.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/memory_bound.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace ovisto::presentation;
using ovisto::test::DeckFixture;
using ovisto::test::sp;
using ovisto::test::xfrm;
using ovisto::test::slide_tree;
namespace package = ovisto::document::package;

// Both strings go into the markup as they stand: text must already be escaped, and rpr must be a
// whole element or empty.
std::string run(const std::string& text, const std::string& rpr = "") {
    return fmt::format("<a:r>{}<a:t>{}</a:t></a:r>", rpr, text);
}

// ppr comes before the runs because a paragraph's properties must be its first child; runs may be
// several run() results joined.
std::string para(const std::string& runs, const std::string& ppr = "") { return "<a:p>" + ppr + runs + "</a:p>"; }

// Gives a failure to open the zip and a failure to load the deck alike as text, and "loaded" on
// success, so a deck that loads against expectation shows up plainly in a test's message.
std::string load_error_of(const std::string& bytes) {
    auto pkg = package::Package::open(bytes);
    if (!pkg) return pkg.error().display();
    auto deck = Presentation::load(std::move(*pkg));
    return deck ? std::string("loaded") : deck.error().display();
}

// Does the same for a fixture, whose own load() makes the package.
std::string load_error(const DeckFixture& f) {
    auto deck = f.load();
    return deck ? std::string("loaded") : deck.error().display();
}

TEST(PresentationLoad, ReadsTheDeck) {
    DeckFixture f;
    // The second argument of add_slide is written as an attribute of the slide; show="0" is what
    // makes views[0] hidden below.
    f.add_slide(sp(2, R"(type="title")", "", para(run("Hello"))), R"(show="0")");
    f.add_slide(sp(3, "", xfrm(1, 2, 3, 4), para(run("box"))));
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    EXPECT_EQ(deck->main_part, "ppt/presentation.xml");
    EXPECT_EQ(deck->size, (std::pair<std::int64_t, std::int64_t>{9144000, 6858000}));
    ASSERT_EQ(deck->slides.size(), 2u);
    ASSERT_EQ(deck->views.size(), 2u);
    // Slide ids start at 256. The master takes rId1, so the first slide has rId2 and the second
    // rId3.
    EXPECT_EQ(deck->slides[0].id, 256u);
    EXPECT_EQ(deck->slides[1].rel_id, "rId3");
    EXPECT_EQ(deck->views[0].layout, "Title and Content");
    EXPECT_TRUE(deck->views[0].hidden);
    EXPECT_FALSE(deck->views[1].hidden);
    EXPECT_EQ(deck->layouts(), (std::vector<Layout>{{"ppt/slideLayouts/slideLayout1.xml", "Title and Content", "obj"}}));
    EXPECT_EQ(deck->palettes.size(), 1u);
    EXPECT_EQ(deck->palette(0).get("accent1"), (Rgb{0x4F, 0x81, 0xBD}));
    // The deck has one palette; an index past it gives a palette without colors, not a failure.
    EXPECT_TRUE(deck->palette(2).colors.empty());
    EXPECT_TRUE(deck->baseline_issues.contains("no content type for ppt/slides/slide1.xml") == false);
    EXPECT_TRUE(deck->reachable_parts.contains("ppt/theme/theme1.xml"));
    EXPECT_FALSE(deck->main_changed);
    for (const auto& s : deck->slides) EXPECT_FALSE(s.changed || s.added);
    EXPECT_EQ(deck->part_bytes("ppt/theme/theme1.xml"), ovisto::test::theme_xml());
    // A part the package does not hold gives an empty result, so callers must test it before use.
    EXPECT_FALSE(deck->part_bytes("ppt/none.xml"));
}

// Each case spoils one thing in a one-slide deck, and the whole deck is refused.
TEST(PresentationLoad, Failures) {
    struct Case {
        const char* name;
        std::function<void(DeckFixture&)> change;
        std::string want;
    } cases[] = {
        {"no content types", [](DeckFixture& f) { f.parts.erase("[Content_Types].xml"); },
         "conversion error: presentation: missing content types"},
        {"no officeDocument relationship", [](DeckFixture& f) { f.parts["_rels/.rels"] = ovisto::test::rels_xml({}); },
         "conversion error: presentation: missing main part"},
        {"main part absent",
         [](DeckFixture& f) { f.parts["_rels/.rels"] = ovisto::test::rels_xml({{"officeDocument", "ppt/other.xml"}}); },
         "conversion error: presentation: missing main part"},
        {"slide relationship without target",
         [](DeckFixture& f) {
             // With the master as the one relationship left, rId1 is taken and the slide list's
             // rId2 leads nowhere.
             f.parts["ppt/_rels/presentation.xml.rels"] = ovisto::test::rels_xml({{"slideMaster", "slideMasters/slideMaster1.xml"}});
         },
         "conversion error: presentation: slide relationship rId2 has no target"},
        {"slide relationships not XML", [](DeckFixture& f) { f.parts["ppt/slides/_rels/slide1.xml.rels"] = "<Relationships"; },
         "conversion error: presentation: ppt/slides/_rels/slide1.xml.rels: malformed xml: "},
    };
    for (const auto& c : cases) {
        DeckFixture f;
        f.add_slide(sp(2, "", "", para(run("x"))));
        c.change(f);
        std::string got = load_error(f);
        // Just the start is compared, since the malformed case ends in the parser's own words,
        // which are not pinned here.
        EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    }
}

// A slide that cannot be read leaves the deck shown, only viewed: that slide empty, named.
TEST(PresentationLoad, UnreadableSlideIsShownEmpty) {
    // Here unreadable is the start of the one entry expected in the deck's list, again without the
    // parser's own words.
    struct Case {
        const char* name;
        std::function<void(DeckFixture&)> change;
        std::string unreadable;
    } cases[] = {
        {"slide part not XML", [](DeckFixture& f) { f.parts["ppt/slides/slide1.xml"] = "<p:sld"; },
         "ppt/slides/slide1.xml: malformed xml: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeckFixture f;
        f.add_slide(sp(2, "", "", para(run("x"))));
        f.add_slide(sp(2, "", "", para(run("kept"))));
        c.change(f);
        auto deck = f.load();
        // The load succeeds here, while a slide's broken relationships part, in the test above,
        // refuses the deck.
        ASSERT_TRUE(deck) << deck.error().display();
        EXPECT_TRUE(deck->view_only());
        ASSERT_EQ(deck->unreadable.size(), 1u);
        EXPECT_TRUE(deck->unreadable[0].starts_with(c.unreadable)) << deck->unreadable[0];
        // The broken slide keeps its place with an empty view, so index 1 is still the second
        // slide and views line up with the slide list.
        ASSERT_EQ(deck->views.size(), 2u);
        EXPECT_TRUE(deck->views[0].items.empty());
        EXPECT_EQ(deck->views[0].part, "ppt/slides/slide1.xml");
        ASSERT_EQ(deck->views[1].shapes.size(), 1u);
        EXPECT_EQ(deck->views[1].shapes[0].text(), "kept");
    }
}

TEST(PresentationLoad, MissingSlidePartNamesIt) {
    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run("x"))));
    auto parts = f.finished();
    // The part is taken out of the finished set and the zip built straight from it, so the slide
    // list and the relationship still name a part that is gone. Unlike a malformed slide, this
    // refuses the deck.
    parts.erase("ppt/slides/slide1.xml");
    std::vector<std::pair<std::string, std::string>> entries(parts.begin(), parts.end());
    auto pkg = package::Package::open(*ovisto::zip::build(entries));
    ASSERT_TRUE(pkg);
    auto deck = Presentation::load(std::move(*pkg));
    ASSERT_FALSE(deck);
    EXPECT_EQ(deck.error().display(), "conversion error: presentation: missing slide part ppt/slides/slide1.xml");
}

TEST(PresentationLoad, NotAZipPackage) {
    ovisto::test::ScratchDir dir;
    // One file is 608 bytes, long enough to hold a zip's end record (at least 22 bytes); the other
    // is a single byte, too short for one. Both must give the same message.
    ovisto::test::write_bytes(dir / "legacy.ppt", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
    ovisto::test::write_bytes(dir / "one.pptx", "P");
    for (const char* name : {"legacy.ppt", "one.pptx"}) {
        auto deck = Presentation::open(dir / name);
        ASSERT_FALSE(deck);
        EXPECT_EQ(deck.error().display(), "conversion error: presentation: not a zip package") << name;
    }
    // A file that is not there is an Io error and not a conversion error, so callers can tell a
    // wrong path from a bad deck.
    auto missing = Presentation::open(dir / "missing.pptx");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ovisto::ErrorKind::Io));
    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run("x"))));
    ovisto::test::write_bytes(dir / "ok.pptx", f.bytes());
    auto ok = Presentation::open(dir / "ok.pptx");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->views.size(), 1u);
}

TEST(PresentationLoad, SlideListTolerance) {
    DeckFixture f;
    // Slides 1 to 5 get rId2 to rId6, so a slide's number is its relationship number less one.
    for (int i = 0; i < 5; ++i) f.add_slide(sp(2, "", "", para(run(std::to_string(i)))));
    auto parts = f.finished();
    // Ids out of range, not numbers, without a relationship id, and written after r:id.
    parts["ppt/presentation.xml"] = fmt::format(
        R"(<p:presentation {}><p:sldMasterIdLst><p:sldMasterId id="1" r:id="rId1"/><p:sldMasterId id="2"/></p:sldMasterIdLst><p:sldIdLst>)"
        R"(<p:sldId id="4294967296" r:id="rId2"/><p:sldId id="x" r:id="rId3"/><p:sldId id="300"/><p:sldId r:id="rId5" id="+4294967295"/>)"
        R"(<p:sldId id="-1" r:id="rId6"/><p:sldId id="257" r:id="rId4"/></p:sldIdLst></p:presentation>)",
        ovisto::test::kPresNs);
    f.parts = parts;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    // Of six entries two stay. 4294967296 is 2^32, one past the largest 32-bit id; "x" and "-1"
    // are no ids, and 300 has no r:id. "+4294967295" passes with its plus sign and leads through
    // rId5 to slide4.xml; 257 leads through rId4 to slide3.xml. The list's order is kept, not the
    // order of ids.
    ASSERT_EQ(deck->slides.size(), 2u);
    EXPECT_EQ(deck->slides[0].id, 4294967295u);
    EXPECT_EQ(deck->slides[0].part, "ppt/slides/slide4.xml");
    EXPECT_EQ(deck->slides[1].part, "ppt/slides/slide3.xml");
    // The rewritten presentation part gives no slide size, which reads as 0 by 0 and not as a
    // default size.
    EXPECT_EQ(deck->size, (std::pair<std::int64_t, std::int64_t>{0, 0}));

    // A presentation element with no lists at all is an empty deck and not an error, though the
    // master part is still in the package.
    DeckFixture none;
    auto p2 = none.finished();
    p2["ppt/presentation.xml"] = fmt::format(R"(<p:presentation {}/>)", ovisto::test::kPresNs);
    none.parts = p2;
    auto empty = none.load();
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_TRUE(empty->slides.empty());
    EXPECT_TRUE(empty->views.empty());
    EXPECT_TRUE(empty->masters.empty());
}

TEST(PresentationLoad, MissingThemeGivesAnEmptyPalette) {
    DeckFixture f;
    f.parts.erase("ppt/theme/theme1.xml");
    f.add_slide(sp(2, "", "", para(run("x"))));
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    EXPECT_TRUE(deck->palette(0).colors.empty());
    // The dangling relationship does not stop the load; it is recorded among the baseline issues.
    EXPECT_TRUE(deck->baseline_issues.contains(
        "ppt/slideMasters/_rels/slideMaster1.xml.rels points to missing ppt/theme/theme1.xml"));
}

TEST(PresentationLoad, StrictRelationshipTypesReadAlike) {
    DeckFixture f;
    f.add_slide(sp(2, R"(type="title")", "", para(run("T"))));
    f.add_slide(sp(3, "", xfrm(1, 2, 3, 4), para(run("B"))));
    // Loaded before the fixture's parts are rewritten, so this deck still has the transitional
    // types to compare against.
    auto transitional = f.load();
    ASSERT_TRUE(transitional);
    auto parts = f.finished();
    for (auto& [name, data] : parts) {
        if (!name.ends_with(".rels")) continue;
        std::string from = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
        // Each turn replaces the first match left. The loop ends because the new address does not
        // contain the old one; a replacement that did would be found again forever.
        for (std::size_t at; (at = data.find(from)) != std::string::npos;) {
            data.replace(at, from.size(), "http://purl.oclc.org/ooxml/officeDocument/relationships");
        }
    }
    f.parts = parts;
    auto strict = f.load();
    ASSERT_TRUE(strict) << strict.error().display();
    // The dumps are compared as a whole, so any difference the dump shows between the two readings
    // fails, not just a few chosen fields.
    EXPECT_EQ(dump(*strict), dump(*transitional));
}

TEST(PresentationIssues, EachText) {
    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run("x"))));
    auto parts = f.finished();
    // The extension "RELS" and the part name "/PPT/Slides/Slide1.xml" differ from the package's
    // names in case alone. Neither gives a finding below, so both must be matched without regard
    // to case. /ppt/gone.xml names no part and must be reported.
    parts["[Content_Types].xml"] =
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="RELS" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/PPT/Slides/Slide1.xml" ContentType="x"/><Override PartName="/ppt/gone.xml" ContentType="x"/></Types>)";
    parts["ppt/media/image1.bin"] = "data";
    parts["ppt/noext"] = "data";
    parts["ppt/slides/_rels/slide1.xml.rels"] = ovisto::test::rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"},
                                                                       {"image", "../media/missing.png"}}) ;
    // The notes slide itself is not added here; its relationships part is still read and reported
    // as unreadable.
    parts["ppt/notesSlides/_rels/notesSlide9.xml.rels"] = "<broken";
    std::vector<std::pair<std::string, std::string>> entries(parts.begin(), parts.end());
    // An entry whose name ends in a slash is a folder, and it must not be reported as a part
    // without a content type.
    entries.emplace_back("docProps/", "");
    auto pkg = package::Package::open(*ovisto::zip::build(entries));
    ASSERT_TRUE(pkg);
    auto found = issues(*pkg);
    ASSERT_TRUE(found) << found.error().display();
    // The full list is compared in sorted order, so an extra finding fails as surely as a lost
    // one.
    EXPECT_EQ(std::vector<std::string>(found->begin(), found->end()),
              (std::vector<std::string>{
                  "content type for missing ppt/gone.xml",
                  "no content type for ppt/media/image1.bin",
                  "no content type for ppt/noext",
                  "ppt/slides/_rels/slide1.xml.rels points to missing ppt/media/missing.png",
                  "unreadable ppt/notesSlides/_rels/notesSlide9.xml.rels",
              }));

    package::Package empty;
    // A package with no parts gives one finding and no error, and its reachable set is empty.
    auto none = issues(empty);
    ASSERT_TRUE(none);
    EXPECT_EQ(std::vector<std::string>(none->begin(), none->end()), (std::vector<std::string>{"missing content types"}));
    auto reach = reachable(empty);
    ASSERT_TRUE(reach);
    EXPECT_TRUE(reach->empty());
}

TEST(PresentationLoad, ReachableAndUnsupported) {
    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run("x"))));
    f.add_slide(sp(2, "", "", para(run("y"))));
    auto parts = f.finished();
    std::vector<std::pair<std::string, std::string>> slide_rels = {{"slideLayout", "../slideLayouts/slideLayout1.xml"},
                                                                   {"chart", "../charts/chart1.xml"},
                                                                   {"diagramData", "../diagrams/data1.xml"},
                                                                   {"oleObject", "../embeddings/o1.bin"},
                                                                   {"package", "../embeddings/p1.xlsx"},
                                                                   {"video", "../media/v.mp4"},
                                                                   {"image", "../media/i.png"}};
    parts["ppt/slides/_rels/slide1.xml.rels"] = ovisto::test::rels_xml(slide_rels);
    parts["ppt/slides/_rels/slide2.xml.rels"] =
        ovisto::test::rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"chart", "../charts/chart1.xml"}, {"audio", "../media/a.mp3"}});
    parts["ppt/charts/chart1.xml"] = "<c/>";
    parts["ppt/orphan.xml"] = "<o/>";
    // rels_xml numbers its entries in order, so the master must stay first and the slides next to
    // keep rId1, rId2 and rId3 as the slide list uses them; the macro project goes last.
    parts["ppt/_rels/presentation.xml.rels"] =
        ovisto::test::rels_xml({{"slideMaster", "slideMasters/slideMaster1.xml"}, {"slide", "slides/slide1.xml"},
                                {"slide", "slides/slide2.xml"}, {"vbaProject", "vbaProject.bin"}});
    f.parts = parts;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    // The chart both slides share counts once and the diagram once; the oleObject and the package
    // make 2, the video and the audio 2. Except for the chart none of these targets was added as a
    // part, so the counts go by the relationships. The image is not counted.
    EXPECT_EQ(deck->unsupported(), (Unsupported{1, 1, 2, 2, true}));
    EXPECT_TRUE(deck->reachable_parts.contains("ppt/charts/chart1.xml"));
    EXPECT_TRUE(deck->reachable_parts.contains("ppt/slideMasters/slideMaster1.xml"));
    // Being in the package is not enough: no relationship leads to this part.
    EXPECT_FALSE(deck->reachable_parts.contains("ppt/orphan.xml"));
    EXPECT_FALSE(deck->reachable_parts.contains("ppt/media/i.png"));  // not in the package
    EXPECT_FALSE(deck->reachable_parts.contains(""));
}

TEST(PresentationLoad, CopiesAreIndependent) {
    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run("x"))));
    auto deck = f.load();
    ASSERT_TRUE(deck);
    // Put before the copy is made, so the copy starts with a changed part as well as those read
    // from the zip, and both kinds must come apart.
    deck->package.put("ppt/extra.xml", "<e/>");
    Presentation copy = *deck;
    copy.package.put("ppt/extra.xml", "<changed/>");
    copy.package.remove("ppt/theme/theme1.xml");
    slide_tree(copy, 0).set_attr("show", "0");
    // The tree is edited first and touch called after it; the copy's view then shows the slide
    // hidden, while the first deck's view and changed flag stay as they were.
    copy.touch(0);
    EXPECT_EQ(deck->package.read("ppt/extra.xml")->value(), "<e/>");
    EXPECT_TRUE(deck->package.contains("ppt/theme/theme1.xml"));
    EXPECT_FALSE(copy.package.contains("ppt/theme/theme1.xml"));
    EXPECT_FALSE(deck->slides[0].changed);
    EXPECT_FALSE(deck->views[0].hidden);
    EXPECT_TRUE(copy.views[0].hidden);
    // The edit lives in the copy's tree and is not yet written to its package, so both decks still
    // give the slide's bytes as loaded.
    EXPECT_EQ(copy.part_bytes("ppt/slides/slide1.xml"), deck->part_bytes("ppt/slides/slide1.xml"));
    // A copy's package finishes on its own.
    auto bytes = std::move(copy.package).finish();
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(deck->package.contains("ppt/slides/slide1.xml"));
}

TEST(PresentationLoad, ZipBombIsACleanError) {
    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run(std::string(200000, 'x')))));
    ovisto::zip::Limits small;
    // The slide's text alone unpacks to 200,000 bytes, twice this limit for one entry, though a
    // run of one letter packs very small. Lowering the limit tests the refusal without a huge
    // file.
    small.entry_bytes = 100000;
    auto deck = f.load(small);
    ASSERT_FALSE(deck);
    EXPECT_TRUE(deck.error().display().starts_with("conversion error: broken package: ")) << deck.error().display();
}

TEST(PresentationLoad, OversizedFileIsRefusedByName) {
    ovisto::test::ScratchDir dir;
    const auto path = dir / "huge.pptx";
    {
        // The inner block closes the stream, so "PK" is on disk before the file is resized.
        std::ofstream out(path, std::ios::binary);
        out << "PK";
    }
    // One byte past the limit, the smallest size that must be refused. The message names the size,
    // so the refusal comes from the size and not from the zip's missing end.
    std::filesystem::resize_file(path, ovisto::limits::kZipMaxTotalBytes + 1);  // sparse
    auto deck = Presentation::open(path);
    ASSERT_FALSE(deck);
    EXPECT_EQ(deck.error().display(),
              fmt::format("conversion error: presentation: the file is {} bytes, more than the {} bytes a deck may have",
                          ovisto::limits::kZipMaxTotalBytes + 1, ovisto::limits::kZipMaxTotalBytes));
}

// Runs `work` in a child process: whether it returned true, and the child's peak resident
// memory in bytes.
std::pair<bool, long> in_child(const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    // _exit skips the test program's exit handlers and leaves its buffered output alone, which
    // would otherwise be written twice. Only the bool gets back: an EXPECT failing inside work, or
    // a variable set there, is lost to the parent.
    if (pid == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // A child killed by a signal, for instance when out of memory, did not exit normally and
    // counts as false. Linux gives ru_maxrss in kilobytes, hence the 1024.
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss * 1024L};
}

// A deck of one slide whose presentation part lists its one master `times` times, and whose
// master lists its one layout `layout_times` times; a notes master listed `notes_times` times.
std::string listed_deck(int times, int layout_times, int notes_times) {
    DeckFixture f;
    f.add_slide(sp(2, "", xfrm(1, 2, 3, 4), para(run("once"))));
    auto parts = f.finished();
    std::string masters, layouts, notes;
    // The ids differ, counting up from 2147483648, while r:id stays rId1: it is the part that is
    // listed again, not the id. Even 100,000 entries stay within 32 bits.
    for (int i = 0; i < times; ++i)
        masters += fmt::format(R"(<p:sldMasterId id="{}" r:id="rId1"/>)", 2147483648u + i);
    for (int i = 0; i < layout_times; ++i)
        layouts += fmt::format(R"(<p:sldLayoutId id="{}" r:id="rId1"/>)", 2147483649u + i);
    for (int i = 0; i < notes_times; ++i) notes += R"(<p:notesMasterId r:id="rId3"/>)";
    parts["ppt/_rels/presentation.xml.rels"] =
        ovisto::test::rels_xml({{"slideMaster", "slideMasters/slideMaster1.xml"},
                                {"slide", "slides/slide1.xml"},
                                {"notesMaster", "notesMasters/notesMaster1.xml"}});
    parts["ppt/presentation.xml"] =
        fmt::format(R"(<p:presentation {}><p:sldMasterIdLst>{}</p:sldMasterIdLst>{})"
                    R"(<p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst></p:presentation>)",
                    ovisto::test::kPresNs, masters,
                    notes.empty() ? "" : "<p:notesMasterIdLst>" + notes + "</p:notesMasterIdLst>");
    // A reference into the map, so the replacement below changes parts itself.
    std::string& master = parts["ppt/slideMasters/slideMaster1.xml"];
    const std::string one =
        R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>)";
    // The text in one must match the fixture's layout list exactly; if it is not found, replace
    // throws std::out_of_range. With layout_times at 1 the new list equals the old, so the other
    // cases leave the master unchanged.
    master.replace(master.find(one), one.size(), "<p:sldLayoutIdLst>" + layouts + "</p:sldLayoutIdLst>");
    f.parts = parts;
    return f.bytes();
}

TEST(PresentationLoad, HostileDecksStayBounded) {
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        std::string want;  // the start of the load failure
        long max_bytes;
    };
    const std::string master_twice =
        "conversion error: presentation: slide master part ppt/slideMasters/slideMaster1.xml is listed more "
        "than once";
    const std::string layout_twice =
        "conversion error: presentation: slide layout part ppt/slideLayouts/slideLayout1.xml is listed more "
        "than once";
    const std::string notes_twice =
        "conversion error: presentation: notes master part ppt/notesMasters/notesMaster1.xml is listed more "
        "than once";
    // Most kinds run at 1,000 and 100,000 mentions. A hundred times the mentions may raise the
    // bound from 64 MB to 100 MB for the longer markup, but leaves no room for loading the part
    // once per mention.
    const Case cases[] = {
        {"one master listed 1,000 times", [] { return listed_deck(1000, 1, 0); }, master_twice, 64L << 20},
        {"one master listed 100,000 times", [] { return listed_deck(100000, 1, 0); }, master_twice,
         100L << 20},
        {"one layout listed 1,000 times", [] { return listed_deck(1, 1000, 0); }, layout_twice, 64L << 20},
        {"one layout listed 100,000 times", [] { return listed_deck(1, 100000, 0); }, layout_twice,
         100L << 20},
        {"one notes master listed 1,000 times", [] { return listed_deck(1, 1, 1000); }, notes_twice,
         64L << 20},
        {"one notes master listed 100,000 times", [] { return listed_deck(1, 1, 100000); }, notes_twice,
         100L << 20},
        {"a master of shapes past the budget",
         [] {
             DeckFixture f;
             f.add_slide(sp(2, "", xfrm(1, 2, 3, 4), para(run("small"))));
             std::string shapes;
             // This adds exactly kDeckMaxItems shapes, so at least one more counted item, such as
             // the slide or its shape, must take the total past the limit. It shows that a
             // master's shapes draw on the same budget.
             for (std::uint64_t i = 0; i < kDeckMaxItems; ++i) shapes += "<p:cxnSp/>";
             std::string& master = f.parts["ppt/slideMasters/slideMaster1.xml"];
             master.insert(master.find("</p:spTree>"), shapes);
             return f.bytes();
         },
         fmt::format("conversion error: presentation: more than {} slides and shapes", kDeckMaxItems),
         512L << 20},
        {"one slide part listed 100,000 times",
         [] {
             DeckFixture f;
             f.add_slide(sp(2, "", xfrm(1, 2, 3, 4), para(run("once"))));
             auto parts = f.finished();
             std::string ids;
             // Ids run from 256 to 100255, all different, so the refusal is for the repeated part
             // and not for a repeated id.
             for (int i = 0; i < 100000; ++i)
                 ids += fmt::format(R"(<p:sldId id="{}" r:id="rId2"/>)", 256 + i);
             parts["ppt/presentation.xml"] = fmt::format(
                 R"(<p:presentation {}><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>)"
                 R"(<p:sldIdLst>{}</p:sldIdLst></p:presentation>)",
                 ovisto::test::kPresNs, ids);
             f.parts = parts;
             return f.bytes();
         },
         "conversion error: presentation: slide part ppt/slides/slide1.xml is listed more than once",
         100L << 20},
        {"slides and shapes past the budget",
         [] {
             DeckFixture f;
             std::string tree;
             // Five slides of 250,000 shapes make 1,250,000, and the budget is for the deck as a
             // whole. That product must stay above kDeckMaxItems; if the constant is raised, these
             // counts must follow.
             for (int i = 0; i < 250000; ++i) tree += "<p:cxnSp/>";
             for (int i = 0; i < 5; ++i) f.add_slide(tree);
             return f.bytes();
         },
         fmt::format("conversion error: presentation: more than {} slides and shapes", kDeckMaxItems),
         256L << 20},
        {"one slide of shapes past the budget",
         [] {
             DeckFixture f;
             std::string tree;
             // The <= adds one shape more than the budget, so this slide passes it alone.
             for (std::uint64_t i = 0; i <= kDeckMaxItems; ++i) tree += "<p:cxnSp/>";
             f.add_slide(tree);
             return f.bytes();
         },
         fmt::format("conversion error: presentation: more than {} slides and shapes", kDeckMaxItems),
         128L << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built before the fork, so the child does not spend its own time and memory on building
        // the deck.
        const std::string bytes = c.bytes();
        std::string got;
        // The child must both be refused and give the whole expected text; a zip that does not
        // open counts as a failure, since the refusal has to come from the deck's loading.
        auto [refused, peak] = in_child([&] {
            auto pkg = package::Package::open(bytes);
            if (!pkg) return false;
            auto deck = Presentation::load(std::move(*pkg));
            return !deck && deck.error().display() == c.want;
        });
        // The message is worked out only when the check fails; the deck is then loaded again in
        // this process, because the child's error text did not come back.
        EXPECT_TRUE(refused) << load_error_of(bytes);
        // The sanitizers' shadow memory and quarantine of freed blocks count in the peak: a
        // bound four times as wide and their fixed share still catches a load that runs away.
        const long bound = ovisto::test::memory_bound(c.max_bytes);
        EXPECT_LE(peak, bound) << fmt::format("{} MB", peak >> 20);
    }
}

// Files that are no zip, made sparse: refused from their end (or their size) without being
// read whole.
TEST(PresentationOpen, FilesThatAreNoZipAreRefusedUnread) {
    ovisto::test::TempDir dir;
    struct Case {
        std::uint64_t bytes;
        std::string want;
    };
    // The sizes stand on either side of kZipMaxTotalBytes: 2 GiB is allowed and must be refused
    // for its content, 7 GiB for its size. A changed limit must stay between them.
    const Case cases[] = {
        {2ull << 30, "conversion error: presentation: not a zip package"},
        {7ull << 30,
         fmt::format(
             "conversion error: presentation: the file is {} bytes, more than the {} bytes a deck may have",
             7ull << 30, ovisto::limits::kZipMaxTotalBytes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::filesystem::path file = dir / fmt::format("sparse-{}.pptx", c.bytes);
        // Opening and closing creates an empty file; the resize then gives it its length without
        // writing the data.
        std::ofstream(file, std::ios::binary).close();
        std::filesystem::resize_file(file, c.bytes);
        auto [refused, peak] = in_child([&] {
            auto deck = Presentation::open(file);
            return !deck && deck.error().display() == c.want;
        });
        EXPECT_TRUE(refused);
        // 64 MB is a small part of even the 2 GiB file, so reading it whole into memory would
        // break the bound.
        EXPECT_LE(peak, ovisto::test::memory_bound(64L << 20)) << fmt::format("{} MB", peak >> 20);
    }
}

// A deck a generator made with its one master listed 1,000 times: refused naming the master,
// where each mention loaded the master and its eleven layouts again.
TEST(PresentationOpen, MasterListedManyTimesIsRefusedByName) {
    const std::filesystem::path file =
        ovisto::test::shared_corpus("faults") / "pptx" / "made-master_listed_1000_times.pptx";
    // Checked here first, since a missing file would otherwise show up only as a false from the
    // child, with no reason given.
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    auto [refused, peak] = in_child([&] {
        auto deck = Presentation::open(file);
        return !deck && deck.error().display() ==
                            "conversion error: presentation: slide master part "
                            "ppt/slideMasters/slideMaster1.xml is listed more than once";
    });
    // True only when the whole message matches, so a refusal for another reason fails too.
    EXPECT_TRUE(refused);
    EXPECT_LE(peak, ovisto::test::memory_bound(64L << 20)) << fmt::format("{} MB", peak >> 20);
}

}  // namespace
