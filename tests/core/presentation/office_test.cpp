// Decks made by other programs, read by us and by LibreOffice: the PowerPoint-made corpus and
// decks LibreOffice writes at test time from a flat OpenDocument presentation.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/presentation/dump.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/presentation/odp_peer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto::presentation;
using namespace ovisto::test;

fs::path corpus_dir() {
    // The worktree sits two levels below the shared folder; the main checkout one.
    for (const fs::path& p : {fs::path(OVISTO_SOURCE_DIR) / "../../shared/corpora/pptx", fs::path(OVISTO_SOURCE_DIR) / "../shared/corpora/pptx"}) {
        if (fs::is_directory(p)) return fs::canonical(p);
    }
    return {};
}

// directory_iterator gives no fixed order, and the order matters: the list goes into the
// conversion key and sets the order of the report. A missing corpus gives an empty list, which the
// count check in the test turns into a failure.
std::vector<fs::path> corpus_decks() {
    std::vector<fs::path> out;
    const fs::path dir = corpus_dir();
    if (dir.empty()) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".pptx") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Converts every deck with one LibreOffice run per target format (odp, pdf), once per build.
fs::path converted(const std::vector<fs::path>& decks, const std::string& name) {
    // Path and size of each deck identify the input: "/c/a.pptx" with 1200 bytes adds
    // "/c/a.pptx1200;". A deck that is added, moved or changes size gives another key.
    std::string key;
    for (const auto& d : decks) key += d.string() + std::to_string(fs::file_size(d)) + ";";
    return shared_fixtures(name, key, [&](const fs::path& dir) {
        for (const char* format : {"odp", "pdf"}) {
            // A profile inside the fixture folder keeps this run apart from the user's own
            // LibreOffice, whose open instance would otherwise take over the request.
            std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                                             "--norestore", "--convert-to", format, "--outdir", (dir / format).string()};
            for (const auto& d : decks) argv.push_back(d.string());
            run_tool(argv, 900, (dir / "soffice.log").string());
        }
        // Checks that the folder came out, not each deck in it. The corpus test looks for every
        // .odp itself and reports those that are missing.
        return fs::exists(dir / "odp");
    });
}

// pdfinfo prints a line such as "Pages:   12". The label is 6 characters long, and stoi skips the
// blanks after it and stops at the line end. Without that line the result is -1, which no slide
// count can equal.
int pdf_pages(const fs::path& pdf) {
    std::string info = capture_tool({"pdfinfo", pdf.string()}, 60);
    auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Decks where LibreOffice reads something else than the file says, with the reason.
const std::map<std::string, std::string> kKnownDifferences = {
    {"feat-ph-unpopulated-placeholders",
     "an empty table placeholder: LibreOffice puts its own insert-table object there, 0.02 mm smaller than the layout's frame"},
    {"feat-shp-shapes", "SmartArt: LibreOffice draws the diagram's cached drawing with its texts; the view keeps a diagram as one object"},
    {"feat-txt-text-frame",
     "a text box that fits itself to its text, anchored in the middle: LibreOffice grows it about its centre and moves its top"},
    {"feat-txt-text", "a slide-number field: LibreOffice writes its own field text \"<number>\", not the text the file shows"},
};

// Reads each deck twice, through Presentation and through the .odp that LibreOffice made of it,
// and compares both as PeerSlide lists. A failed EXPECT lets the loop go on to the next deck, so
// one run can show several differences; a failed ASSERT inside the loop ends the whole test before
// the collected report is printed.
TEST(OfficeDecks, CorpusMatchesLibreOffice) {
    auto decks = corpus_decks();
    // The exact count makes a missing or partly copied corpus fail instead of passing with fewer
    // decks. It has to change together with the corpus.
    ASSERT_EQ(decks.size(), 66u) << "the shared corpus of PowerPoint decks is missing";
    ASSERT_TRUE(have_tool("soffice"));
    const fs::path out = converted(decks, "pptx-corpus");
    int compared = 0;
    std::string report;
    for (const auto& path : decks) {
        SCOPED_TRACE(path.filename().string());
        auto deck = Presentation::open(path);
        ASSERT_TRUE(deck) << deck.error().display();
        const std::string stem = path.stem().string();
        const fs::path odp = out / "odp" / (stem + ".odp");
        if (!fs::exists(odp)) {
            report += stem + ": LibreOffice could not open it\n";
            continue;
        }
        auto theirs = peer_slides(odp);
        // Handled apart because our_slides would give no slides against LibreOffice's one, and the
        // lists could not be equal. It is enough that the extra slide holds no text.
        if (deck->views.empty()) {
            // LibreOffice gives a deck without slides one empty slide of its own.
            EXPECT_EQ(theirs.size(), 1u);
            if (!theirs.empty()) {
                EXPECT_TRUE(theirs[0].texts.empty());
            }
            ++compared;
            continue;
        }
        auto ours = our_slides(*deck, theirs);
        // Hidden slides are left out of the PDF, so its pages are checked against the visible
        // ones. With none visible the page count is not compared.
        std::size_t visible = std::count_if(deck->views.begin(), deck->views.end(), [](const Slide& s) { return !s.hidden; });
        int pages = pdf_pages(out / "pdf" / (stem + ".pdf"));
        bool same = ours == theirs && (visible == 0 || pages == static_cast<int>(visible));
        if (!same) {
            std::string diff = fmt::format("{}: slides ours {} theirs {}; pdf pages {} visible {}\n", stem, ours.size(), theirs.size(), pages, visible);
            // Goes to the end of the longer list, so an extra slide on either side shows against
            // "-". If only the page count is off, just the heading line with the numbers remains.
            for (std::size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
                std::string a = i < ours.size() ? peer_text(ours[i]) : "-\n";
                std::string b = i < theirs.size() ? peer_text(theirs[i]) : "-\n";
                if (a != b) diff += fmt::format(" slide {}\n  ours:\n{}  theirs:\n{}", i + 1, a, b);
            }
            report += diff;
        }
        // A listed deck has to go on differing. When a change makes it match, this fails and
        // prints the stored reason, which tells the maintainer that the entry can go. Such a deck
        // does not add to compared.
        if (kKnownDifferences.contains(stem)) {
            EXPECT_FALSE(same) << "no longer differs: " << kKnownDifferences.at(stem);
        } else {
            EXPECT_TRUE(same);
            ++compared;
        }
    }
    if (!report.empty()) std::cerr << report;
    RecordProperty("compared", compared);
}

// A deck LibreOffice writes as PPTX: placeholders, bullets at two levels, a table with a merged
// cell and fills, a group, a picture, notes and a hidden slide.
const char* kFodp = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:automatic-styles>
  <style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm" style:print-orientation="landscape"/></style:page-layout>
  <style:style style:name="dp1" style:family="drawing-page"/>
  <style:style style:name="pr1" style:family="presentation"/>
  <style:style style:name="dpHidden" style:family="drawing-page"><style:drawing-page-properties presentation:visibility="hidden"/></style:style>
  <style:style style:name="ceRed" style:family="table-cell"><style:graphic-properties draw:fill="solid" draw:fill-color="#ff0000"/></style:style>
  <style:style style:name="ceBlue" style:family="table-cell"><style:graphic-properties draw:fill="solid" draw:fill-color="#0000ff"/></style:style>
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1">
  <draw:frame draw:layer="backgroundobjects" presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm" presentation:placeholder="true"><draw:text-box/></draw:frame>
  <draw:frame draw:layer="backgroundobjects" presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="9cm" presentation:placeholder="true"><draw:text-box/></draw:frame>
  <presentation:notes><draw:page-thumbnail presentation:class="page" svg:x="2cm" svg:y="2cm" svg:width="17cm" svg:height="10cm"/><draw:frame presentation:class="notes" presentation:placeholder="true" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box/></draw:frame></presentation:notes>
 </style:master-page></office:master-styles>
 <office:body><office:presentation>
  <draw:page draw:name="One" draw:style-name="dp1" draw:master-page-name="Default">
   <draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>Deck title</text:p></draw:text-box></draw:frame>
   <draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="subtitle" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="6cm"><draw:text-box><text:p>Subtitle line</text:p></draw:text-box></draw:frame>
   <presentation:notes><draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="notes" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box><text:p>Speaker notes here</text:p><text:p>and a second line</text:p></draw:text-box></draw:frame></presentation:notes>
  </draw:page>
  <draw:page draw:name="Two" draw:style-name="dp1" draw:master-page-name="Default">
   <draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="title" svg:x="2cm" svg:y="0.5cm" svg:width="24cm" svg:height="2cm"><draw:text-box><text:p>Bullets and a table</text:p></draw:text-box></draw:frame>
   <draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="outline" svg:x="1cm" svg:y="3cm" svg:width="12cm" svg:height="6cm"><draw:text-box><text:list><text:list-item><text:p>Level one</text:p><text:list><text:list-item><text:p>Level two</text:p></text:list-item></text:list></text:list-item><text:list-item><text:p>Back to one</text:p></text:list-item></text:list></draw:text-box></draw:frame>
   <draw:frame svg:x="14cm" svg:y="3cm" svg:width="12cm" svg:height="3cm"><table:table><table:table-column/><table:table-column/><table:table-column/>
     <table:table-row><table:table-cell table:style-name="ceRed" table:number-columns-spanned="2"><text:p>merged</text:p></table:table-cell><table:covered-table-cell/><table:table-cell><text:p>c</text:p></table:table-cell></table:table-row>
     <table:table-row><table:table-cell table:style-name="ceBlue"><text:p>d</text:p></table:table-cell><table:table-cell><text:p>e</text:p></table:table-cell><table:table-cell><text:p>f</text:p></table:table-cell></table:table-row>
   </table:table></draw:frame>
  </draw:page>
  <draw:page draw:name="Three" draw:style-name="dp1" draw:master-page-name="Default">
   <draw:g><draw:rect svg:x="2cm" svg:y="2cm" svg:width="4cm" svg:height="2cm"><text:p>in group</text:p></draw:rect><draw:ellipse svg:x="8cm" svg:y="5cm" svg:width="3cm" svg:height="3cm"><text:p>round</text:p></draw:ellipse></draw:g>
   <draw:frame svg:x="15cm" svg:y="2cm" svg:width="4cm" svg:height="4cm"><draw:image><office:binary-data>iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==</office:binary-data></draw:image></draw:frame>
  </draw:page>
  <draw:page draw:name="Four" draw:style-name="dpHidden" draw:master-page-name="Default">
   <draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>Hidden slide</text:p></draw:text-box></draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>
)";

// The LibreOffice-made deck and what LibreOffice reads back from it.
struct MadeDeck {
    // pptx is what our reader opens; odp and pdf are made from that pptx, not from the flat
    // source.
    fs::path pptx, odp, pdf;
};

// Converts the flat source to pptx, then that pptx to odp and to pdf, so the .odp holds what
// LibreOffice reads from the same file we read. kFodp is also the key, so an edit to the document
// gives a different one. If the first conversion fails the others are not tried, as they need its
// result.
MadeDeck made_deck() {
    const fs::path dir = shared_fixtures("pptx-from-fodp", kFodp, [](const fs::path& d) {
        write_bytes(d / "made.fodp", kFodp);
        auto pptx = soffice_convert(d / "made.fodp", "pptx", ".pptx", d, d / "profile");
        if (pptx.empty()) return false;
        fs::create_directories(d / "peer");
        return !soffice_convert(pptx, "odp", ".odp", d / "peer", d / "profile").empty() &&
               !soffice_convert(pptx, "pdf", ".pdf", d / "peer", d / "profile").empty();
    });
    // soffice names its output after the input, so made.fodp leads to made.pptx, made.odp and
    // made.pdf.
    return {dir / "made.pptx", dir / "peer/made.odp", dir / "peer/made.pdf"};
}

// Checks the reader against values known from kFodp, so that a failure points at one property. The
// comparison with LibreOffice's own reading comes last and covers texts, notes, hidden flags and
// frames. The ASSERT lines on sizes guard the indexing that follows them.
TEST(OfficeDecks, LibreOfficeDeckReadsAsItWasMade) {
    ASSERT_TRUE(have_tool("soffice"));
    MadeDeck made = made_deck();
    ASSERT_TRUE(fs::exists(made.pptx));
    auto deck = Presentation::open(made.pptx);
    ASSERT_TRUE(deck) << deck.error().display();
    SCOPED_TRACE(dump(*deck));
    ASSERT_EQ(deck->views.size(), 4u);

    const Slide& one = deck->views[0];
    ASSERT_GE(one.shapes.size(), 2u);
    EXPECT_EQ(one.shapes[0].role, PlaceholderRole::Title);
    EXPECT_TRUE(one.shapes[0].placeholder);
    EXPECT_EQ(one.shapes[0].text(), "Deck title");
    EXPECT_EQ(one.shapes[1].text(), "Subtitle line");
    // 1 cm is 360000 EMU, so the title at 2cm, 1cm with a size of 24cm by 3cm gives 720000,
    // 360000, 8640000 and 1080000.
    EXPECT_EQ(one.shapes[0].frame, (Frame{720000, 360000, 8640000, 1080000}));
    EXPECT_EQ(one.notes, "Speaker notes here\nand a second line");

    const Slide& two = deck->views[1];
    const TextShape* outline = nullptr;
    // The outline is searched by its text, so the test does not depend on where it stands among
    // the shapes.
    for (const auto& s : two.shapes) {
        if (s.text().starts_with("Level one")) outline = &s;
    }
    ASSERT_NE(outline, nullptr);
    ASSERT_EQ(outline->paragraphs.size(), 3u);
    // Levels count from 0, so the item in the nested list is at 1 and the next outer item returns
    // to 0.
    EXPECT_EQ(outline->paragraphs[0].level, 0);
    EXPECT_EQ(outline->paragraphs[1].level, 1);
    EXPECT_EQ(outline->paragraphs[2].level, 0);
    EXPECT_EQ(outline->role, PlaceholderRole::Body);
    ASSERT_EQ(two.tables.size(), 1u);
    const SlideTable& t = two.tables[0];
    ASSERT_EQ(t.rows.size(), 2u);
    // The covered cell stays in its row: "merged" spans two columns, the second cell is flagged as
    // merged and "c" is the third. Cell indexes thus match the three columns.
    ASSERT_EQ(t.rows[0].cells.size(), 3u);
    EXPECT_EQ(t.columns.size(), 3u);
    EXPECT_EQ(t.rows[0].cells[0].grid_span, 2u);
    EXPECT_TRUE(t.rows[0].cells[1].merged);
    EXPECT_EQ(t.rows[0].cells[0].text(), "merged");
    EXPECT_EQ(t.rows[0].cells[0].fill, (Rgb{255, 0, 0}));
    EXPECT_EQ(t.rows[1].cells[0].fill, (Rgb{0, 0, 255}));
    EXPECT_EQ(t.rows[1].cells[2].text(), "f");

    const Slide& three = deck->views[2];
    // The group counts as one top-level item and the picture as the other, while shapes holds the
    // two shapes inside the group. Both lists have two entries here, yet an index into one does
    // not fit the other.
    ASSERT_EQ(three.items.size(), 2u);
    EXPECT_EQ(three.items[0].kind, edit::ItemKind::Group);
    ASSERT_EQ(three.shapes.size(), 2u);
    // Grouped shapes have their frames in slide coordinates: the rect at 2cm gives 720000, and the
    // ellipse at 8cm, 5cm gives 2880000 and 1800000.
    EXPECT_EQ(three.shapes[0].frame, (Frame{720000, 720000, 1440000, 720000}));
    EXPECT_EQ(three.shapes[1].frame, (Frame{2880000, 1800000, 1080000, 1080000}));
    EXPECT_EQ(three.shapes[1].geometry, edit::Geometry::Ellipse);
    ASSERT_EQ(three.objects.size(), 1u);
    EXPECT_EQ(three.objects[0].kind, ObjectKind::Picture);
    ASSERT_TRUE(three.objects[0].image);
    auto image = deck->part_bytes(*three.objects[0].image);
    ASSERT_TRUE(image);
    // A PNG file starts with the byte 0x89 and the letters PNG. The hex escape ends before P,
    // which is not a hex digit.
    EXPECT_TRUE(image->starts_with("\x89PNG"));

    EXPECT_TRUE(deck->views[3].hidden);
    EXPECT_TRUE(deck->baseline_issues.empty()) << fmt::format("{}", fmt::join(deck->baseline_issues, "; "));

    // LibreOffice reading its own file back sees the same.
    auto theirs = peer_slides(made.odp);
    // theirs goes in as well, because our_slides leaves out frames that LibreOffice does not give
    // and takes over its size for tables and self-fitting boxes.
    EXPECT_EQ(our_slides(*deck, theirs), theirs);
    // Four slides, of which the last is hidden, leave three pages.
    EXPECT_EQ(pdf_pages(made.pdf), 3);
}

// The type prefixes in the .rels entries change, while the other parts and the entry names stay as
// they are. Equal dumps then show that the reader treats both forms of a relationship type alike.
TEST(OfficeDecks, StrictRelationshipTypesDumpAlike) {
    MadeDeck made = made_deck();
    auto deck = Presentation::open(made.pptx);
    ASSERT_TRUE(deck) << deck.error().display();
    // The same package with every relationship type in its ISO/IEC 29500 Strict form.
    auto source = ovisto::document::package::Package::open(read_bytes(made.pptx));
    ASSERT_TRUE(source);
    std::vector<std::pair<std::string, std::string>> entries;
    int rewritten = 0;
    for (const std::string& name : source->names()) {
        std::string data = source->read(name)->value_or("");
        if (name.ends_with(".rels")) {
            const std::string from = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
            // Each pass searches from the start and replaces one match; the loop ends because the
            // new prefix does not contain the old one. The old prefix ends with a slash, so the
            // last segment, such as "slide", is kept.
            for (std::size_t at; (at = data.find(from)) != std::string::npos; ++rewritten) {
                data.replace(at, from.size(), "http://purl.oclc.org/ooxml/officeDocument/relationships/");
            }
        }
        entries.emplace_back(name, data);
    }
    // Without this the test could pass with nothing rewritten, as two packages with the same
    // content would dump alike.
    EXPECT_GT(rewritten, 10);
    auto pkg = ovisto::document::package::Package::open(*ovisto::zip::build(entries));
    ASSERT_TRUE(pkg);
    auto strict = Presentation::load(std::move(*pkg));
    ASSERT_TRUE(strict) << strict.error().display();
    EXPECT_EQ(dump(*strict), dump(*deck));
}

// A .ppt is a binary compound file and not a ZIP archive, so open has to fail with an error value.
TEST(OfficeDecks, LegacyPptIsNotAZipPackage) {
    ASSERT_TRUE(have_tool("soffice"));
    MadeDeck made = made_deck();
    const fs::path ppt = made.pptx.parent_path() / "legacy" / "made.ppt";
    // The file is kept beside the shared deck and made when it is not there yet, with the profile
    // that made_deck used. The parent folder of the pptx is the fixture folder, which holds both.
    if (!fs::exists(ppt)) soffice_convert(made.pptx, "ppt", ".ppt", ppt.parent_path(), made.pptx.parent_path() / "profile");
    ASSERT_TRUE(fs::exists(ppt));
    auto deck = Presentation::open(ppt);
    ASSERT_FALSE(deck);
    // Pins the exact wording, so a change to the message or its prefix has to be made here too.
    EXPECT_EQ(deck.error().display(), "conversion error: presentation: not a zip package");
}

}  // namespace
