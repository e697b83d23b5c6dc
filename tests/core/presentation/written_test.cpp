// Decks we edit and save, read by LibreOffice: the blank deck, a corpus deck with a notes master
// and one without. One LibreOffice run per target format converts all of them.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/atomic_write.hpp"
#include "core/pdf/image_encode.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/presentation/odp_peer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::presentation;
using namespace ovisto::test;
using edit::TextTarget;

// Takes the first of two candidate corpus directories that exists, both relative to the source
// directory, so either folder layout works. Only the directory is checked, not `name`. With
// neither directory present the result is an empty path, which the callers hand straight to
// Presentation::open and its error check.
fs::path corpus(const std::string& name) {
    for (const fs::path& p : {fs::path(OVISTO_SOURCE_DIR) / "../../shared/corpora/pptx", fs::path(OVISTO_SOURCE_DIR) / "../shared/corpora/pptx"}) {
        if (fs::is_directory(p)) return fs::canonical(p) / name;
    }
    return {};
}

pdf::RgbaImage picture(std::uint32_t w, std::uint32_t h) {
    // `w` is widened to size_t before multiplying, so the byte count is not computed in 32 bits.
    // The zero fill leaves blue at 0; the loop sets the other three channels.
    pdf::RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        // Red is the byte offset modulo 251: pixel 62 (offset 248) gets 248, pixel 63 (offset 252)
        // gets 1. The pattern repeats after 251 pixels, so neighbouring rows of a 100 or 64 pixel
        // wide picture differ.
        img.pixels[i] = static_cast<std::uint8_t>(i % 251);
        img.pixels[i + 1] = 0x80;
        img.pixels[i + 3] = 0xFF;
    }
    return img;
}

// A two-slide deck LibreOffice turns into PPTX at test time.
const char* kFodp = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm"/></style:page-layout>
  <style:style style:name="dp1" style:family="drawing-page"/><style:style style:name="pr1" style:family="presentation"/></office:automatic-styles>
 <office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1">
  <draw:frame draw:layer="backgroundobjects" presentation:class="title" svg:x="1cm" svg:y="0.5cm" svg:width="26cm" svg:height="2cm" presentation:placeholder="true"><draw:text-box/></draw:frame>
  <draw:frame draw:layer="backgroundobjects" presentation:class="outline" svg:x="1cm" svg:y="3cm" svg:width="26cm" svg:height="11cm" presentation:placeholder="true"><draw:text-box/></draw:frame>
 </style:master-page></office:master-styles>
 <office:body><office:presentation>
  <draw:page draw:name="One" draw:style-name="dp1" draw:master-page-name="Default"><draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="title" svg:x="1cm" svg:y="0.5cm" svg:width="26cm" svg:height="2cm"><draw:text-box><text:p>Made by LibreOffice</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="Two" draw:style-name="dp1" draw:master-page-name="Default"><draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="outline" svg:x="1cm" svg:y="3cm" svg:width="26cm" svg:height="11cm"><draw:text-box><text:p>Second page</text:p></draw:text-box></draw:frame></draw:page>
 </office:presentation></office:body>
</office:document>
)";

// What each deck should show after the edits: per slide, texts that must appear and the notes.
struct Expect {
    // Indexed by slide, in step with `notes`. Empty shape texts are left out, but a slide without
    // text still has its own empty list, so the size is the slide count.
    std::vector<std::vector<std::string>> texts;
    std::vector<std::string> notes;
    bool formatted = false;  // a new slide had a title and a body to format
};

// The edit script every deck gets: a slide of each layout given, texts, formats, items, notes.
Expect edit_deck(Presentation& d, const std::string& tag) {
    Expect e;
    // Capped at five, the number of layouts the blank deck has, so that deck gets one new slide
    // per layout. A deck with fewer layouts gets fewer slides.
    const std::size_t layouts = std::min<std::size_t>(d.layout_entries.size(), 5);
    // Slides from this index on are the ones added here; the edits below leave the deck's original
    // slides alone, unless no layout was available to add one.
    const std::size_t first_new = d.slides.size();
    for (std::size_t l = 0; l < layouts; ++l) {
        // Each slide goes in after the current last one. An empty deck needs nullopt, because
        // size() - 1 would wrap around to a huge index.
        auto at = d.add_slide(d.slides.empty() ? std::nullopt : std::optional(d.slides.size() - 1), l);
        EXPECT_TRUE(at) << at.error().display();
    }
    // Texts on the first new slide that has two text shapes.
    for (std::size_t i = first_new; i < d.slides.size(); ++i) {
        if (d.views[i].shapes.size() < 2) continue;
        EXPECT_TRUE(d.set_text(i, TextTarget::shape(0), "Salom dunyo " + tag));
        // The newline separates two paragraphs, while U+2028 is a line break inside the second
        // one. Both kinds of break thus go through the save and the conversion.
        EXPECT_TRUE(d.set_text(i, TextTarget::shape(1), "Привет мир\nline two\u2028broken"));
        EXPECT_TRUE(d.append_text(i, TextTarget::shape(1), "appended"));
        RunFormat f;
        f.bold = true;
        f.size = 32;
        // The ranges on the two shapes fit half-open character positions, not UTF-8 bytes: in
        // "Привет мир" the first word covers 0 to 5 and the second 7 to 9, hence {0, 6} and {7,
        // 10}. Text appended earlier sits behind them and does not shift these positions.
        EXPECT_TRUE(d.format_text(i, TextTarget::shape(0), runs::Range{2, 4}, f));
        RunFormat c;
        c.color = Color::scheme("accent2");
        EXPECT_TRUE(d.format_text(i, TextTarget::shape(1), runs::Range{0, 6}, c));
        RunFormat rgb;
        rgb.color = Color::rgb(0x1E, 0x90, 0xFF);
        EXPECT_TRUE(d.format_text(i, TextTarget::shape(1), runs::Range{7, 10}, rgb));
        e.formatted = true;
        break;
    }
    // The deck must hold at least one slide by now, or the subtraction wraps around. `last` stays
    // the target of the remaining edits, including the notes set after the slide copy has come and
    // gone.
    const std::size_t last = d.slides.size() - 1;
    auto box = d.insert_text_box(last);
    EXPECT_TRUE(box) << box.error().display();
    // Two index spaces meet here: insert_text_box returns a position among all items of the slide,
    // while TextTarget::shape takes a position among its text shapes. The item's `index`
    // translates one to the other.
    const std::size_t box_shape = d.views[last].items[*box].index;
    EXPECT_TRUE(d.set_text(last, TextTarget::shape(box_shape), "Box " + tag));
    for (auto g : {edit::Geometry::Rect, edit::Geometry::RoundRect, edit::Geometry::Ellipse, edit::Geometry::RightArrow}) {
        EXPECT_TRUE(d.insert_shape(last, g));
    }
    auto png = pdf::encode_png(picture(100, 50), 96);
    auto jpeg = pdf::encode_jpeg(picture(64, 48), 90, 96);
    EXPECT_TRUE(d.insert_image(last, *png));
    EXPECT_TRUE(d.insert_image(last, *jpeg));
    // PPTX measures in EMU, 914400 to the inch, so these values are one inch and, for 4572000,
    // five inches.
    EXPECT_TRUE(d.set_frame(last, *box, Frame{914400, 914400, 4572000, 914400}));
    // The last shape inserted (the right arrow) goes again.
    EXPECT_TRUE(d.delete_item(last, *box + 4));
    auto dup = d.duplicate_slide(last);
    EXPECT_TRUE(dup) << dup.error().display();
    // The copy moves to first_new and is deleted from there, so duplicate, move and delete are all
    // exercised while the slide count ends up unchanged. `last` then names the edited slide again,
    // which set_notes relies on.
    EXPECT_TRUE(d.move_slide(*dup, first_new));
    EXPECT_TRUE(d.delete_slide(first_new));
    EXPECT_TRUE(d.set_notes(last, "Notes one " + tag + "\nNotes two"));
    // Expectations come from the deck's own views after the last edit, and cover the original
    // slides as well as the new ones. LibreOffice's reading is later compared with ours, not with
    // a hand-written list.
    for (const Slide& s : d.views) {
        std::vector<std::string> texts;
        for (const TextShape& t : s.shapes) {
            if (!t.text().empty()) texts.push_back(t.text());
        }
        e.texts.push_back(texts);
        e.notes.push_back(s.notes);
    }
    return e;
}

TEST(WrittenDecks, LibreOfficeReadsOurEdits) {
    ASSERT_TRUE(have_tool("soffice"));
    // The process id keeps parallel runs apart; the removal clears what an earlier process with
    // the same id may have left.
    const fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-written-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Made {
        std::string name;
        Expect expect;
        fs::path path;
    };
    std::vector<Made> made;
    {
        auto d = Presentation::blank();
        ASSERT_TRUE(d) << d.error().display();
        // The name does three jobs and must stay the same in all of them: tag in the "Box ..."
        // text, stem of the saved file, and key for finding LibreOffice's output, which takes its
        // name from the input file.
        made.push_back({"blank", edit_deck(*d, "blank"), dir / "blank.pptx"});
        EXPECT_TRUE(made.back().expect.formatted);
        ASSERT_TRUE(d->save(made.back().path));
    }
    fs::create_directories(dir / "made");
    write_bytes(dir / "made" / "made.fodp", kFodp);
    // Converting the flat ODP first gives a PPTX written by LibreOffice itself, a different
    // producer from the corpus files. It lands in its own subdirectory, apart from the edited
    // decks.
    const fs::path made_pptx = soffice_convert(dir / "made" / "made.fodp", "pptx", ".pptx", dir / "made", dir / "profile");
    ASSERT_FALSE(made_pptx.empty()) << "LibreOffice made no deck";
    for (const std::string name : {"feat-sld-notes.pptx", "feat-minimal.pptx", "feat-prs-add-slide.pptx", "made.pptx"}) {
        auto d = Presentation::open(name == "made.pptx" ? made_pptx : corpus(name));
        ASSERT_TRUE(d) << name << ": " << d.error().display();
        // For example "feat-minimal.pptx" is saved as "feat-minimal-edited.pptx" and later looked
        // up as "feat-minimal-edited.odp" and "feat-minimal-edited.pdf".
        const std::string stem = fs::path(name).stem().string() + "-edited";
        made.push_back({stem, edit_deck(*d, stem), dir / (stem + ".pptx")});
        auto s = d->save(made.back().path);
        ASSERT_TRUE(s) << name << ": " << s.error().display();
        EXPECT_TRUE(d->baseline_issues.empty()) << fmt::format("{}", fmt::join(d->baseline_issues, "; "));
    }
    for (const char* format : {"odp", "pdf"}) {
        // A private profile directory keeps the run from clashing with a LibreOffice the user has
        // open. The output directory is named after the format, which the checks below depend on.
        std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                                         "--norestore", "--convert-to", format, "--outdir", (dir / format).string()};
        for (const Made& m : made) argv.push_back(m.path.string());
        run_tool(argv, 600, (dir / "soffice.log").string());
    }
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        int status = 0;
        // unzip -t reads every entry and checks its CRC, so a damaged archive shows up here before
        // any question about its XML.
        capture_tool({"unzip", "-tq", m.path.string()}, 60, &status);
        EXPECT_EQ(status, 0);
        auto back = Presentation::open(m.path);
        ASSERT_TRUE(back) << back.error().display();
        const fs::path odp = dir / "odp" / (m.name + ".odp");
        ASSERT_TRUE(fs::exists(odp)) << "LibreOffice did not convert it";
        auto peer = peer_slides(odp);
        // Must be fatal: the loop below uses the same index for the peer's slides and for the
        // expected texts and notes.
        ASSERT_EQ(peer.size(), m.expect.texts.size());
        for (std::size_t i = 0; i < peer.size(); ++i) {
            // All texts of the slide are joined, so neither their order nor the way LibreOffice
            // divides them among shapes matters.
            const std::string all = fmt::format("{}", fmt::join(peer[i].texts, "\n"));
            for (const std::string& t : m.expect.texts[i]) {
                std::string first_line = t.substr(0, t.find_first_of("\n\u2028"));
                if (first_line.find("\xE2\x80\xA8") != std::string::npos) first_line = first_line.substr(0, first_line.find("\xE2\x80\xA8"));
                // At most eight bytes are searched for: "Salom dunyo blank" is looked up as "Salom
                // du". The full tag is checked later, in the PDF text.
                EXPECT_NE(all.find(first_line.substr(0, std::min<std::size_t>(first_line.size(), 8))), std::string::npos)
                    << "slide " << i << " lacks \"" << t << "\" in " << all;
            }
            // Only the slide given notes by edit_deck is compared. Its two paragraphs are looked
            // for separately, so the separator between them is left open.
            if (m.expect.notes[i].find("Notes one") != std::string::npos) {
                EXPECT_NE(peer[i].notes.find("Notes one"), std::string::npos) << "slide " << i << ": " << peer[i].notes;
                EXPECT_NE(peer[i].notes.find("Notes two"), std::string::npos) << "slide " << i << ": " << peer[i].notes;
            }
        }
        {  // run formats, pictures and notes as LibreOffice wrote them
            // An ODP is a ZIP archive too, so our own package reader can open it and hand over
            // content.xml.
            auto pkg = document::package::Package::open(read_bytes(odp));
            ASSERT_TRUE(pkg);
            auto content = pkg->read("content.xml");
            // Two levels are tested because the read can succeed and still yield nothing;
            // **content needs both.
            ASSERT_TRUE(content && *content);
            const std::string& c = **content;
            // A deck whose new slides all had fewer than two text shapes got no formats, so there
            // is nothing to find. The strings match the 32 point size and the colour 1E 90 FF set
            // in edit_deck.
            if (m.expect.formatted) {
                EXPECT_NE(c.find(R"(fo:font-weight="bold")"), std::string::npos);
                EXPECT_NE(c.find(R"(fo:font-size="32pt")"), std::string::npos);
                EXPECT_NE(c.find("#1e90ff"), std::string::npos);
            }
            std::size_t images = 0;
            // The trailing space restricts the match to the element itself, not a longer name
            // beginning the same way. It is a lower bound because a deck may bring pictures of its
            // own.
            for (std::size_t at = c.find("<draw:image "); at != std::string::npos; at = c.find("<draw:image ", at + 1)) ++images;
            EXPECT_GE(images, 2u) << "the PNG and the JPEG";
            const auto notes = c.find("<presentation:notes");
            ASSERT_NE(notes, std::string::npos);
            // Searching from the first notes element keeps slide text ahead of it from satisfying
            // the check.
            EXPECT_NE(c.find("Notes one", notes), std::string::npos);
            const fs::path extracted = dir / (m.name + "-content.xml");
            ASSERT_TRUE(write_atomic(extracted, c));
            int lint = 0;
            capture_tool({"xmllint", "--noout", extracted.string()}, 60, &lint);
            EXPECT_EQ(lint, 0);
        }
        const fs::path pdf = dir / "pdf" / (m.name + ".pdf");
        ASSERT_TRUE(fs::exists(pdf));
        std::string info = capture_tool({"pdfinfo", pdf.string()}, 60);
        auto at = info.find("Pages:");
        ASSERT_NE(at, std::string::npos);
        // "Pages:" is six characters long, and stoul skips the spaces after it. One PDF page is
        // expected per slide.
        EXPECT_EQ(std::stoul(info.substr(at + 6)), m.expect.texts.size());
        const std::string text = capture_tool({"pdftotext", pdf.string(), "-"}, 60);
        EXPECT_NE(text.find("Box " + m.name), std::string::npos) << text;
    }
    // On failure the directory stays, with the decks, the conversions and soffice.log. A failed
    // ASSERT returns before this line and so leaves it too.
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

TEST(SpeakerNotes, MasterMadeOnceAndBodiesFound) {
    auto opened = Presentation::open(corpus("feat-minimal.pptx"));
    ASSERT_TRUE(opened) << opened.error().display();
    Presentation d = std::move(*opened);
    ASSERT_FALSE(d.main_rels.by_kind("notesMaster")) << "the fixture deck must come without a notes master";
    while (d.slides.size() < 2) ASSERT_TRUE(d.add_slide(std::nullopt, 0));
    while (d.slides.size() > 2) ASSERT_TRUE(d.delete_slide(2));
    // Each part with its own content type has an Override, so the difference between two counts
    // tells how many such parts were created. `+=` adds the bool as 0 or 1.
    const std::size_t overrides_before = [&] {
        std::size_t n = 0;
        for (const xml::Element& e : d.content_types.root.elements()) n += e.is("Override");
        return n;
    }();
    ASSERT_TRUE(d.set_notes(0, ""));
    EXPECT_FALSE(d.slides[0].notes) << "empty notes on a slide without notes create nothing";
    ASSERT_TRUE(d.set_notes(0, "first\nsecond"));
    auto second = d.set_notes(1, "other");
    ASSERT_TRUE(second) << second.error().display();
    std::size_t overrides = 0;
    for (const xml::Element& e : d.content_types.root.elements()) overrides += e.is("Override");
    // The first notes add three parts (theme, master, notes slide) and the second only one, since
    // the master is reused. A master made per slide would raise the count further.
    EXPECT_EQ(overrides, overrides_before + 4) << "theme, notes master and two notes slides";
    EXPECT_EQ(d.main.child("notesMasterIdLst")->elements().begin()->name, "p:notesMasterId");
    EXPECT_EQ(std::distance(d.main.child("notesMasterIdLst")->elements().begin(), d.main.child("notesMasterIdLst")->elements().end()), 1);
    std::vector<std::string> order;
    for (const xml::Element& e : d.main.elements()) order.push_back(e.name);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "p:sldMasterIdLst");
    EXPECT_EQ(order[1], "p:notesMasterIdLst") << "at its schema position";
    EXPECT_TRUE(d.package.contains("ppt/notesMasters/notesMaster1.xml"));
    EXPECT_TRUE(d.package.contains("ppt/notesMasters/_rels/notesMaster1.xml.rels"));
    EXPECT_EQ(d.slides[1].notes->part, "ppt/notesSlides/notesSlide2.xml");
    EXPECT_EQ(d.views[0].notes, "first\nsecond");
    std::vector<const xml::Element*> ps;
    ASSERT_TRUE(d.slides[0].notes->xml) << "held while edited";
    // One newline in the text must give two paragraph elements in the body, not one paragraph
    // holding a line break.
    notes_body(*d.slides[0].notes->xml)->collect("p", ps);
    EXPECT_EQ(ps.size(), 2u);
    // The same text again changes nothing.
    d.slides[0].notes->changed = false;
    ASSERT_TRUE(d.set_notes(0, "first\nsecond"));
    EXPECT_FALSE(d.slides[0].notes->changed);
    d.slides[0].notes->changed = true;
    EXPECT_EQ(d.set_notes(2, "x").error().display(), "conversion error: presentation: no slide 2");
    // A notes slide without a body placeholder gets the template's.
    auto notes = d.notes_tree(1);
    ASSERT_TRUE(notes) << notes.error().display();
    xml::Element* tree = shape_tree_mut(**notes);
    // as_element() gives null for nodes that are not elements, so it is tested before is(). This
    // removes every shape, the body placeholder with them.
    std::erase_if(tree->children, [](const xml::Node& n) { return n.as_element() && n.as_element()->is("sp"); });
    // The tree was changed directly, so the cached view still holds "other" until it is rebuilt
    // here.
    d.views[1] = d.view(1);
    ASSERT_TRUE(d.set_notes(1, "again"));
    EXPECT_EQ(d.views[1].notes, "again");
    auto bytes = d.to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
}

TEST(BlankDeck, TemplateReadsCleanly) {
    auto d = Presentation::blank();
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_TRUE(d->baseline_issues.empty()) << fmt::format("{}", fmt::join(d->baseline_issues, "; "));
    std::vector<std::string> names, kinds;
    for (const Layout& l : d->layouts()) {
        names.push_back(l.name);
        kinds.push_back(l.kind);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Title Slide", "Title and Content", "Section Header", "Title Only", "Blank"}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"title", "obj", "secHead", "titleOnly", "blank"}));
    // In EMU, at 914400 to the inch, this is 13.333 by 7.5 inches, a 16:9 slide.
    EXPECT_EQ(d->size, (std::pair<std::int64_t, std::int64_t>{12192000, 6858000}));
    ASSERT_EQ(d->slides.size(), 1u);
    // 256 is the lowest slide id PresentationML allows.
    EXPECT_EQ(d->slides[0].id, 256u);
    EXPECT_EQ(d->slides[0].part, "ppt/slides/slide1.xml");
    EXPECT_EQ(d->slides[0].rel_id, "rIdZq1");
    EXPECT_EQ(d->views[0].shapes.size(), 2u);
    const Palette p = d->palette(0);
    EXPECT_EQ(p.get("tx1"), (Rgb{0, 0, 0}));
    EXPECT_EQ(p.get("bg1"), (Rgb{255, 255, 255}));
    auto bytes = d->to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto back = document::package::Package::open(*bytes);
    ASSERT_TRUE(back);
    const auto order = back->names();
    // Fatal, because the checks below index up to 24. They pin the part order: content types
    // first, the slide and its relationships at the end.
    ASSERT_EQ(order.size(), 25u);
    EXPECT_EQ(order[0], "[Content_Types].xml");
    EXPECT_EQ(order[22], "ppt/notesMasters/_rels/notesMaster1.xml.rels");
    EXPECT_EQ(order[23], "ppt/slides/slide1.xml");
    EXPECT_EQ(order[24], "ppt/slides/_rels/slide1.xml.rels");
    // Notes on a blank deck reuse its notes master.
    ASSERT_TRUE(d->set_notes(0, "n"));
    // The template already ships notesMaster1, so only the notes slide is new, and it takes number
    // 1.
    EXPECT_FALSE(d->package.contains("ppt/notesMasters/notesMaster2.xml"));
    EXPECT_EQ(d->slides[0].notes->part, "ppt/notesSlides/notesSlide1.xml");
}

}  // namespace
