// Saving decks: unchanged decks keep every part's bytes, refusals leave the target file as it
// was, and the slide list and sections follow the slide order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/presentation/deck_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::presentation;
using namespace ovisto::test;

// Tries two places relative to the source tree and returns the first that exists, with the ".."
// steps resolved. An empty path means neither exists, and the callers assert on that.
fs::path corpus_dir() {
    for (const fs::path& p : {fs::path(OVISTO_SOURCE_DIR) / "../../shared/corpora/pptx", fs::path(OVISTO_SOURCE_DIR) / "../shared/corpora/pptx"}) {
        if (fs::is_directory(p)) return fs::canonical(p);
    }
    return {};
}

// The process id keeps test processes that run at the same time apart. A directory left under the
// same name is wiped first, so a test never sees old files; the callers remove it when they
// finish.
fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-save-{}-{}", ::getpid(), name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A failed read is recorded as a test failure and gives an empty string, so the comparison after
// it still runs.
std::string file_bytes(const fs::path& p) {
    auto b = read_file(p);
    EXPECT_TRUE(b.has_value());
    return b ? *b : std::string();
}

TEST(PresentationSave, UnchangedCorpusDecksKeepEveryPart) {
    const fs::path dir = corpus_dir();
    ASSERT_FALSE(dir.empty()) << "the shared corpus of decks is missing";
    const fs::path out = scratch("corpus");
    int saved = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".pptx") continue;
        SCOPED_TRACE(e.path().filename().string());
        auto deck = Presentation::open(e.path());
        if (!deck) continue;  // the loading tests say which decks we refuse and why
        // Tells whether the sections in the file already match its slide order. update_sections
        // changes the presentation it is called on, so it runs on a copy and the deck to be saved
        // stays unedited.
        const bool sections_follow = [&] {
            Presentation probe(*deck);
            return !probe.update_sections();
        }();
        const fs::path target = out / e.path().filename();
        auto s = deck->save(target);
        ASSERT_TRUE(s) << s.error().display();
        // Parts are compared by name and content instead of the archives as a whole, because
        // packing may differ while the parts are equal.
        auto before = parts_of(file_bytes(e.path()));
        auto after = parts_of(file_bytes(target));
        if (sections_follow) {
            EXPECT_EQ(before, after);
        } else {
            // A save brings the sections in line with the slides and so rewrites this part. It is
            // taken out on both sides, and the other parts must still match exactly.
            before.erase("ppt/presentation.xml");
            after.erase("ppt/presentation.xml");
            EXPECT_EQ(before, after);
        }
        ++saved;
    }
    // Decks that do not open are skipped above, so without this floor the test would pass even if
    // hardly any deck loaded.
    EXPECT_GE(saved, 60);
    fs::remove_all(out);
}

TEST(PresentationSave, RefusalsLeaveTheTargetUntouched) {
    DeckFixture f;
    f.add_slide(sp(2, R"(type="title")", "", "<a:p><a:r><a:t>One</a:t></a:r></a:p>"));
    // A baseline issue: the slide points to an image that is not there.
    f.parts["ppt/slides/_rels/slide1.xml.rels"] =
        rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"image", "../media/image9.png"}});
    // Loading records the problems the deck already has, as full message texts in baseline_issues.
    // A save compares against that set and refuses on problems that are not in it.
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_TRUE(deck->baseline_issues.contains("ppt/slides/_rels/slide1.xml.rels points to missing ppt/media/image9.png"));

    const fs::path dir = scratch("refuse");
    const fs::path target = dir / "deck.pptx";
    ASSERT_TRUE(deck->save(target)) << "a baseline issue does not stop a save";
    // These bytes are the reference for the blocks below: each works on its own copy of the deck,
    // makes a save to the same target fail, and expects the file to equal them still.
    const std::string first = file_bytes(target);
    // A successful save does not clear the baseline, so the next save accepts the same old problem
    // again.
    EXPECT_TRUE(deck->baseline_issues.contains("ppt/slides/_rels/slide1.xml.rels points to missing ppt/media/image9.png"));

    {  // a new dangling relationship
        Presentation d(*deck);
        // No part named gone.png is in the package, so the new relationship points to nothing. The
        // expected error names just this one and leaves out image9.png, which is in the baseline.
        d.relationships(0).value()->add_part(std::string(kRelationshipsNs) + "/image", "ppt/media/gone.png");
        auto s = d.save(target);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().display(),
                  "conversion error: presentation: refusing to save an inconsistent package: "
                  "ppt/slides/_rels/slide1.xml.rels points to missing ppt/media/gone.png");
        EXPECT_EQ(file_bytes(target), first);
    }
    {  // a written slide that reads back differently
        Presentation d(*deck);
        // Marks the slide as changed, so that the save writes it from its tree instead of keeping
        // the stored part.
        d.touch(0);
        // The hook alters the package after the slides are written and before they are checked.
        // The save reads the slide back, finds "Two" where the edited deck has "One", and refuses.
        set_save_hook_for_testing([](document::package::Package& pkg) {
            auto b = pkg.read("ppt/slides/slide1.xml");
            std::string s = **b;
            s.replace(s.find(">One<"), 5, ">Two<");
            pkg.put("ppt/slides/slide1.xml", s);
        });
        auto s = d.save(target);
        // The hook is global. It is cleared before the first ASSERT, since an ASSERT that fails
        // leaves the test at once and the hook would then act on later tests.
        set_save_hook_for_testing(nullptr);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().display(), "conversion error: presentation: saved slides do not match the edited slides");
        EXPECT_EQ(file_bytes(target), first);
        // The flag is cleared by a successful save alone; after a refusal the edit still counts as
        // unsaved.
        EXPECT_TRUE(d.slides[0].changed);
    }
    {  // the rename fails
        Presentation d(*deck);
        d.touch(0);
        set_atomic_write_fault_for_testing(AtomicWriteFault::BeforeRename);
        auto s = d.save(target);
        // The fault is global like the hook above, so it too is reset before anything can end the
        // test.
        set_atomic_write_fault_for_testing(AtomicWriteFault::None);
        ASSERT_FALSE(s);
        EXPECT_EQ(file_bytes(target), first);
        EXPECT_TRUE(d.slides[0].changed) << "the deck stays unsaved";
    }
    {  // to_bytes never changes the deck
        Presentation d(*deck);
        d.touch(0);
        // Runs the same writing step without a target file. The slide must still be marked as
        // changed afterwards; the save that follows is what clears the mark.
        auto b = d.to_bytes();
        ASSERT_TRUE(b) << b.error().display();
        EXPECT_TRUE(d.slides[0].changed);
        auto s = d.save(target);
        ASSERT_TRUE(s) << s.error().display();
        EXPECT_FALSE(d.slides[0].changed);
    }
    fs::remove_all(dir);
}

TEST(PresentationSave, SlideListUsesTheRootsRelationshipPrefix) {
    // root_ns is the declaration put on the root, and expect is the attribute name the new slide
    // entry must use: the prefix the root binds to the relationships namespace, or r when the root
    // binds none.
    struct Case {
        const char* root_ns;
        const char* expect;
    };
    const Case cases[] = {
        {R"(xmlns:rel="http://schemas.openxmlformats.org/officeDocument/2006/relationships")", "rel:id"},
        {"", "r:id"},
    };
    for (const Case& c : cases) {
        DeckFixture f;
        f.add_slide(sp(2, R"(type="title")", "", "<a:p><a:r><a:t>One</a:t></a:r></a:p>"));
        // Taken before presentation.xml is replaced below; the slide's markup is read from this
        // copy when the entry is built by hand.
        auto parts = f.finished();
        f.parts["ppt/presentation.xml"] = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" {}>)"
            R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" {}="rId1"/></p:sldMasterIdLst>)"
            R"(<p:sldSz cx="9144000" cy="6858000"/></p:presentation>)",
            c.root_ns, *c.root_ns ? "rel:id" : "r:id");
        // A master list would need a relationship id and thus a bound prefix, so the case without
        // a declaration uses a root that has no such list.
        if (!*c.root_ns) {
            f.parts["ppt/presentation.xml"] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:sldSz cx="9144000" cy="6858000"/></p:presentation>)";
        }
        auto deck = f.load();
        ASSERT_TRUE(deck) << deck.error().display();
        // The replaced presentation.xml has no sldIdLst, so the deck opens without slides and the
        // list has to be created from nothing.
        ASSERT_TRUE(deck->slides.empty());
        // Puts the slide in directly, with relationship id rId2 and slide id 256, the two values
        // the written entry must show.
        deck->slides.push_back(SlideEntry{"rId2", "ppt/slides/slide1.xml", *xml::parse(parts["ppt/slides/slide1.xml"]),
                                          opc::Relationships::empty("ppt/slides/slide1.xml"), std::nullopt, 256, true, true, {}, {}});
        // views runs parallel to slides, one view for each entry, so both lists have to grow
        // together.
        deck->views.push_back(deck->view(0));
        // The fields were changed directly and not through an editing method, so the test itself
        // has to mark presentation.xml for writing.
        deck->main_changed = true;
        // Writes the pending changes into deck->package, where the part can be read without saving
        // a file.
        ASSERT_TRUE(deck->flush());
        auto main = deck->package.read("ppt/presentation.xml");
        // The read can fail, and it can also succeed without a part; both are checked before the
        // text is used.
        ASSERT_TRUE(main && *main);
        EXPECT_NE((*main)->find(fmt::format(R"(<p:sldId id="256" {}="rId2"/>)", c.expect)), std::string::npos) << **main;
        // The list stands before sldSz, at its schema position.
        EXPECT_LT((*main)->find("sldIdLst"), (*main)->find("sldSz"));
    }
}

TEST(PresentationSave, SlideIdEntryWithChildrenStaysAsItWas) {
    DeckFixture f;
    f.add_slide(sp(2, R"(type="title")", "", "<a:p><a:r><a:t>One</a:t></a:r></a:p>"));
    auto parts = f.finished();
    std::string main = parts["ppt/presentation.xml"];
    const std::string entry = R"(<p:sldId id="256" r:id="rId2"/>)";
    const std::string with_ext = R"(<p:sldId id="256" r:id="rId2" extra="1"><p:extLst><p:ext uri="u"/></p:extLst></p:sldId>)";
    // Gives the existing entry an unknown attribute and a child element, which a list rebuilt from
    // ids alone would lose.
    main.replace(main.find(entry), entry.size(), with_ext);
    f.parts["ppt/presentation.xml"] = main;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    // Adding a slide forces the slide list to be written again, which puts the existing entry at
    // risk.
    ASSERT_TRUE(deck->add_slide(0, 0));
    ASSERT_TRUE(deck->flush());
    auto written = deck->package.read("ppt/presentation.xml");
    ASSERT_TRUE(written && *written);
    EXPECT_NE((*written)->find(with_ext), std::string::npos) << **written;
    // The new slide gets the id after the highest in use, 256 + 1 = 257, and a relationship id of
    // its own that does not clash with rId2.
    EXPECT_NE((*written)->find(R"(<p:sldId id="257" r:id="rIdZq1"/>)"), std::string::npos) << **written;
}

TEST(PresentationSave, SectionsFollowTheSlideOrder) {
    // Sections A (256, 257) and B (258); each case reorders slides and gives the expected lists.
    struct Case {
        const char* name;
        // The flag tells a new slide from one that was moved. A new slide joins the section of the
        // slide before it, or that of the slide after it when it stands first: 300 behind 257
        // joins A, and so does 300 in front of 256.
        std::vector<std::pair<std::uint32_t, bool>> order;  // id, added
        const char* a;
        const char* b;
        // The result expected from update_sections: whether it had to change the section list.
        bool changed;
    };
    const Case cases[] = {
        {"unchanged", {{256, false}, {257, false}, {258, false}}, "256,257", "258", false},
        {"added after 257 joins A", {{256, false}, {257, false}, {300, true}, {258, false}}, "256,257,300", "258", true},
        {"added first joins A", {{300, true}, {256, false}, {257, false}, {258, false}}, "300,256,257", "258", true},
        {"258 moved first takes all into B", {{258, false}, {256, false}, {257, false}}, "", "258,256,257", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckFixture f;
        // The slides get the ids 256, 257 and 258 in the order they are added; the section lists
        // below name them by these ids.
        for (int i = 0; i < 3; ++i) f.add_slide(sp(2, R"(type="title")", "", fmt::format("<a:p><a:r><a:t>S{}</a:t></a:r></a:p>", i)));
        auto parts = f.finished();
        std::string main = parts["ppt/presentation.xml"];
        // Besides A and B there is a section without any sldIdLst, which must survive and stay
        // empty in each case.
        main.insert(main.find("</p:presentation>"),
                    R"(<p:extLst><p:ext uri="{521415D9-36F7-43E2-AB2F-B90AF26B5E84}"><p14:sectionLst xmlns:p14="http://schemas.microsoft.com/office/powerpoint/2010/main">)"
                    R"(<p14:section name="A" id="{1}"><p14:sldIdLst><p14:sldId id="256"/><p14:sldId id="257"/></p14:sldIdLst></p14:section>)"
                    R"(<p14:section name="Empty" id="{3}"/>)"
                    R"(<p14:section name="B" id="{2}"><p14:sldIdLst><p14:sldId id="258"/></p14:sldIdLst></p14:section>)"
                    R"(</p14:sectionLst></p:ext></p:extLst>)");
        f.parts["ppt/presentation.xml"] = main;
        auto deck = f.load();
        ASSERT_TRUE(deck) << deck.error().display();
        std::vector<SlideEntry> reordered;
        for (auto [id, added] : c.order) {
            // An id that is not in the deck, 300 here, finds no match in the loop and remains a
            // copy of the first slide, which then gets its own id and flag.
            SlideEntry e = deck->slides[0];
            for (const SlideEntry& s : deck->slides) {
                if (s.id == id) e = s;
            }
            e.id = id;
            e.added = added;
            reordered.push_back(e);
        }
        deck->slides = reordered;
        // Sections are stretches of the slide order and A comes before B. With 258 moved to the
        // front, B starts at once and A cannot resume behind it, so 256 and 257 go to B and A ends
        // up empty.
        EXPECT_EQ(deck->update_sections(), c.changed);
        // Gives the ids of one section joined by commas. A section with no sldIdLst and one with
        // an empty list both give "".
        auto ids = [&](std::string_view name) {
            std::vector<std::string> out;
            for (const xml::Element& s : deck->main.find("sectionLst")->elements()) {
                if (s.attr("name") != name) continue;
                if (const xml::Element* l = s.child("sldIdLst")) {
                    for (const xml::Element& e : l->elements()) {
                        // Entries that were added must use the prefix of the list they stand in.
                        EXPECT_EQ(e.name, "p14:sldId");
                        out.emplace_back(e.attr("id").value_or(""));
                    }
                }
            }
            return fmt::format("{}", fmt::join(out, ","));
        };
        EXPECT_EQ(ids("A"), c.a);
        EXPECT_EQ(ids("B"), c.b);
        EXPECT_EQ(ids("Empty"), "");
    }
}

TEST(PresentationSave, DuplicateSectionMembershipCountsForTheLast) {
    DeckFixture f;
    // The two slides get the ids 256 and 257. The sections below name 256 in both A and B.
    for (int i = 0; i < 2; ++i) f.add_slide(sp(2, R"(type="title")", "", "<a:p/>"));
    auto parts = f.finished();
    std::string main = parts["ppt/presentation.xml"];
    main.insert(main.find("</p:presentation>"),
                R"(<p:extLst><p:ext uri="x"><p14:sectionLst xmlns:p14="http://schemas.microsoft.com/office/powerpoint/2010/main">)"
                R"(<p14:section name="A"><p14:sldIdLst><p14:sldId id="256"/></p14:sldIdLst></p14:section>)"
                R"(<p14:section name="B"><p14:sldIdLst><p14:sldId id="256"/><p14:sldId id="257"/></p14:sldIdLst></p14:section>)"
                R"(</p14:sectionLst></p:ext></p:extLst>)");
    f.parts["ppt/presentation.xml"] = main;
    auto deck = f.load();
    ASSERT_TRUE(deck);
    // B is the last to name 256, so the entry in A is dropped and the call reports a change.
    EXPECT_TRUE(deck->update_sections());
    // The first section in the list is A.
    const xml::Element* a = &*deck->main.find("sectionLst")->elements().begin();
    // The sldIdLst element itself stays, without entries; child() would return null here if it
    // were removed.
    EXPECT_TRUE(a->child("sldIdLst")->elements().empty());
}

TEST(PresentationSave, SignatureText) {
    Slide s;
    s.id = 256;
    // One shape has a paragraph without runs and the other has no paragraphs at all, so neither
    // adds any text to the signature.
    TextShape a, b;
    a.paragraphs.push_back(TextParagraph{});
    s.shapes = {a, b};
    s.notes = "n";
    s.items.resize(2);
    const std::string sig = slide_signature(s);
    // The signature opens with the slide id and closes with the notes and the number of items, set
    // apart by "|".
    EXPECT_EQ(sig.substr(0, 4), "256|");
    EXPECT_EQ(sig.substr(sig.size() - 4), "|n|2");
    // No text in the slide holds this byte, so it is a mark the signature adds itself.
    EXPECT_NE(sig.find('\x01'), std::string::npos);
}

// The check finds a slide's signature without making it: the signature slide_signature makes
// is found, and so is nothing else, each signature one byte changed, dropped or added anywhere,
// or cut, whatever slides stand around the texts (none, empty ones, a table, empty notes).
TEST(PresentationSave, HasSignatureIsTheSignatureAlone) {
    // Makes a shape with one paragraph and a single run that holds the text.
    auto shape = [](std::string_view text) {
        TextShape t;
        TextParagraph p;
        TextRun run;
        run.text = text;
        p.runs.push_back(std::move(run));
        t.paragraphs.push_back(std::move(p));
        return t;
    };
    // Slide 0 stays as constructed, so the signature of a slide with nothing in it is covered too.
    std::vector<Slide> slides(4);
    slides[1].id = 256;
    // The "a|b" puts the signature's own separator inside a text, so a check that splits at "|"
    // would go wrong.
    slides[1].shapes = {shape("Title"), TextShape{}, shape("a|b")};
    slides[1].notes = "notes";
    slides[1].items.resize(3);
    slides[2].id = 7;
    slides[2].shapes = {TextShape{}};
    slides[2].tables.resize(1);
    // The rows have different lengths, two cells and one, so that the cells cannot be taken as a
    // plain grid.
    slides[2].tables[0].rows.resize(2);
    slides[2].tables[0].rows[0].cells.resize(2);
    slides[2].tables[0].rows[1].cells.resize(1);
    // A count of two digits: cutting "12" to "1" or dropping a digit leaves a valid number that
    // must still be refused.
    slides[2].items.resize(12);
    // Differs from slide 1 in its empty notes and in one more shape, whose text is the very byte
    // the signature uses as a mark.
    slides[3] = slides[1];
    slides[3].notes.clear();
    slides[3].shapes.push_back(shape("\x01"));
    for (std::size_t i = 0; i < slides.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string sig = slide_signature(slides[i]);
        EXPECT_TRUE(has_signature(slides[i], sig));
        // Runs one past the last byte, since a byte can also be added at the very end. Changing,
        // dropping and cutting need a byte at the position and are guarded for that.
        for (std::size_t at = 0; at <= sig.size(); ++at) {
            if (at < sig.size()) {
                std::string changed = sig;
                // The new byte must differ from the old one, so an "x" becomes "y" and anything
                // else becomes "x".
                changed[at] = changed[at] == 'x' ? 'y' : 'x';
                EXPECT_FALSE(has_signature(slides[i], changed)) << "changed at " << at;
                EXPECT_FALSE(has_signature(slides[i], std::string(sig).erase(at, 1))) << "dropped at " << at;
            }
            EXPECT_FALSE(has_signature(slides[i], std::string(sig).insert(at, "x"))) << "added at " << at;
            if (at < sig.size()) {
                // Covers each shorter beginning of the signature, from the empty string at 0 to
                // the one that lacks just its last byte.
                EXPECT_FALSE(has_signature(slides[i], sig.substr(0, at))) << "cut at " << at;
            }
        }
        // The signature of one slide must not fit another, which matters most for slides 1 and 3
        // because they share id, first shapes and item count.
        for (std::size_t j = 0; j < slides.size(); ++j) {
            if (j != i) {
                EXPECT_FALSE(has_signature(slides[j], sig)) << "slide " << j;
            }
        }
    }
}

}  // namespace

// After a save the deck is the deck of its file: nothing is left to write, a save without
// edits writes the same parts again, and edits made after it land on the parts the file has.
TEST(PresentationSave, ASavedDeckGoesOnFromItsFile) {
    const fs::path dir = corpus_dir();
    ASSERT_FALSE(dir.empty()) << "the shared corpus of decks is missing";
    const fs::path out = scratch("again");
    int checked = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".pptx") continue;
        SCOPED_TRACE(e.path().filename().string());
        auto deck = Presentation::open(e.path());
        // Decks that do not open, have no slides or can only be viewed cannot take the edits
        // below. The count at the end makes sure that enough decks are left.
        if (!deck || deck->views.empty() || deck->view_only()) continue;
        // The notes come first, so the duplicate is made from a slide that has notes. The two
        // edits touch slide parts, notes parts, the slide list and the content types.
        ASSERT_TRUE(deck->set_notes(0, "first notes"));
        ASSERT_TRUE(deck->duplicate_slide(0));
        const fs::path first = out / "first.pptx", second = out / "second.pptx", third = out / "third.pptx";
        auto s = deck->save(first);
        ASSERT_TRUE(s) << s.error().display();
        // With the flags cleared, the next save has no reason to write these parts again.
        EXPECT_FALSE(deck->main_changed);
        EXPECT_FALSE(deck->content_types.changed);
        for (const SlideEntry& slide : deck->slides) {
            // Nothing left to write, and the relationships left to the package.
            EXPECT_FALSE(slide.changed || slide.added || slide.rels) << slide.part;
            if (slide.notes) {
                EXPECT_FALSE(slide.notes->changed || slide.notes->rels) << slide.notes->part;
            }
        }
        auto reopened = Presentation::open(first);
        ASSERT_TRUE(reopened) << reopened.error().display();
        ASSERT_EQ(reopened->views.size(), deck->views.size());
        // Compares the deck in memory with a fresh load of its file, slide by slide, so a view
        // that was not kept in step with what was written shows up here.
        for (std::size_t i = 0; i < deck->views.size(); ++i)
            EXPECT_EQ(slide_signature(reopened->views[i]), slide_signature(deck->views[i])) << i;

        s = deck->save(second);
        ASSERT_TRUE(s) << s.error().display();
        // The deck was not edited between the two saves, so the parts must be equal down to the
        // byte.
        EXPECT_EQ(parts_of(file_bytes(first)), parts_of(file_bytes(second)));

        // After the duplication there are at least two slides, so slide 0 is still there for the
        // notes edit that follows.
        ASSERT_TRUE(deck->delete_slide(deck->slides.size() - 1));
        ASSERT_TRUE(deck->set_notes(0, "second notes"));
        s = deck->save(third);
        ASSERT_TRUE(s) << s.error().display();
        auto last = Presentation::open(third);
        ASSERT_TRUE(last) << last.error().display();
        // reopened still stands for the first file, and one slide has been deleted since.
        ASSERT_EQ(last->views.size(), reopened->views.size() - 1);
        EXPECT_EQ(last->views[0].notes, "second notes");
        ++checked;
    }
    // Guards against a run in which nearly all decks were skipped and nothing was checked.
    EXPECT_GE(checked, 40);
    fs::remove_all(out);
}

// A deck holds the trees of the slides being edited only: an operation holds the slides it
// changes, a copy holds what its deck holds, and a save drops them all, writing the untouched
// slides' parts as they were and the edited ones as edited.
TEST(PresentationSave, OnlyEditedSlidesHoldTheirTrees) {
    struct Case {
        const char* name;
        std::function<Status(Presentation&)> edit;
        std::vector<std::string> held;        // parts of the slides holding a tree after the edit
        std::vector<std::string> notes_held;  // parts of the notes slides holding one
        std::vector<std::string> titles;      // the first shape's text of each slide, read back
        // Has a default so that the cases in which no slide holds its relationships can leave it
        // out.
        std::vector<std::string> rels_held = {};  // parts of the slides holding their relationships
    };
    // Turns a result that carries a value into a plain Status, so that edits with different return
    // types fit the one function type in the table.
    auto status = [](auto result) -> Status {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    const std::string s1 = "ppt/slides/slide1.xml", s2 = "ppt/slides/slide2.xml", s3 = "ppt/slides/slide3.xml";
    const std::string n1 = "ppt/notesSlides/notesSlide1.xml";
    // What is held follows from what has to be written. Moving changes just the order, so nothing
    // is held. First notes for the third slide need a new relationship there, so that slide holds
    // its relationships but not its tree. Deleting the third makes the second hold both, because
    // its link points to the deleted slide.
    const Case cases[] = {
        {"opened", [](Presentation&) { return Status{}; }, {}, {}, {"A", "B", "C"}},
        {"title of the second", [](Presentation& d) { return d.set_text(1, edit::TextTarget::shape(0), "B2"); }, {s2}, {}, {"A", "B2", "C"}},
        {"notes of the first", [](Presentation& d) { return d.set_notes(0, "new notes"); }, {}, {n1}, {"A", "B", "C"}},
        {"first notes of the third", [](Presentation& d) { return d.set_notes(2, "made"); }, {}, {"ppt/notesSlides/notesSlide2.xml"}, {"A", "B", "C"}, {s3}},
        {"text box on the third", [&](Presentation& d) { return status(d.insert_text_box(2)); }, {s3}, {}, {"A", "B", "C"}},
        {"frame on the first", [](Presentation& d) { return d.set_frame(0, 0, Frame{10, 20, 3000, 400}); }, {s1}, {}, {"A", "B", "C"}},
        {"first duplicated", [&](Presentation& d) { return status(d.duplicate_slide(0)); }, {"ppt/slides/slide4.xml"},
         {"ppt/notesSlides/notesSlide2.xml"}, {"A", "A", "B", "C"}, {"ppt/slides/slide4.xml"}},
        {"third deleted, the second linked to it", [](Presentation& d) { return d.delete_slide(2); }, {s2}, {}, {"A", "B"}, {s2}},
        {"moved", [](Presentation& d) { return d.move_slide(0, 2); }, {}, {}, {"B", "C", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckFixture f;
        f.add_slide(sp(2, R"(type="title")", "", "<a:p><a:r><a:t>A</a:t></a:r></a:p>"));
        // The link uses rId2, which the relationships given to this slide below resolve to
        // slide3.xml.
        f.add_slide(sp(2, R"(type="title")", "",
                       R"(<a:p><a:r><a:rPr><a:hlinkClick r:id="rId2" action="ppaction://hlinksldjump"/></a:rPr><a:t>B</a:t></a:r></a:p>)"));
        f.add_slide(sp(2, R"(type="title")", "", "<a:p><a:r><a:t>C</a:t></a:r></a:p>"));
        f.parts["ppt/slides/_rels/slide1.xml.rels"] =
            rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"notesSlide", "../notesSlides/notesSlide1.xml"}});
        f.parts["ppt/slides/_rels/slide2.xml.rels"] = rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"slide", "slide3.xml"}});
        f.parts["ppt/notesSlides/notesSlide1.xml"] = fmt::format(
            R"(<p:notes {}><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>{}</p:spTree></p:cSld></p:notes>)",
            kPresNs, sp(2, R"(type="body" idx="1")", "", "<a:p><a:r><a:t>old notes</a:t></a:r></a:p>"));
        f.parts["ppt/notesSlides/_rels/notesSlide1.xml.rels"] = rels_xml({{"slide", "../slides/slide1.xml"}});
        // The bytes are kept because the untouched parts are compared with them after the save, so
        // the deck is opened from these same bytes.
        const std::string source = f.bytes();
        auto pkg = document::package::Package::open(source);
        ASSERT_TRUE(pkg);
        auto loaded = Presentation::load(std::move(*pkg));
        ASSERT_TRUE(loaded) << loaded.error().display();
        Presentation& d = *loaded;
        ASSERT_EQ(d.views.size(), 3u);
        ASSERT_EQ(d.views[0].notes, "old notes");

        Status done = c.edit(d);
        ASSERT_TRUE(done) << done.error().display();
        std::vector<std::string> held, notes_held, rels_held;
        // The slides are visited in deck order, so the expected lists must be in that order too.
        for (const SlideEntry& s : d.slides) {
            if (s.xml) held.push_back(s.part);
            if (s.notes && s.notes->xml) notes_held.push_back(s.notes->part);
            if (s.rels) rels_held.push_back(s.part);
            // One direction only: a slide marked as changed must have a tree to be written from.
            EXPECT_TRUE(!s.changed || s.xml) << s.part << ": a changed slide is written from its tree";
        }
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(notes_held, c.notes_held);
        EXPECT_EQ(rels_held, c.rels_held);
        Presentation copy(d);
        for (std::size_t i = 0; i < d.slides.size(); ++i) EXPECT_EQ(copy.slides[i].xml, d.slides[i].xml) << i;

        const fs::path dir = scratch("held");
        ASSERT_TRUE(d.save(dir / "deck.pptx"));
        // The save leaves the content to the package, so a later edit has to read the slide from
        // there again.
        for (const SlideEntry& s : d.slides) {
            EXPECT_FALSE(s.xml || s.rels) << s.part;
            if (s.notes) {
                EXPECT_FALSE(s.notes->xml || s.notes->rels) << s.notes->part;
            }
        }
        const auto before = parts_of(source), after = parts_of(file_bytes(dir / "deck.pptx"));
        // Starts from the source's parts, so slides and notes the edit created are not visited.
        for (const auto& [name, bytes] : before) {
            if (!name.starts_with("ppt/slides/") && !name.starts_with("ppt/notesSlides/")) continue;
            const bool edited = std::find(c.held.begin(), c.held.end(), name) != c.held.end() ||
                                std::find(c.notes_held.begin(), c.notes_held.end(), name) != c.notes_held.end();
            // Skips the edited parts, the parts of a deleted slide, which no longer exist, and the
            // relationship parts, which can change although the slide itself does not.
            if (edited || !after.contains(name) || name.find("_rels") != std::string::npos) continue;
            EXPECT_EQ(after.at(name), bytes) << name << " is untouched";
        }
        // The deck goes on from what it wrote: its views are those of the file, and a later
        // edit reads a slide from the written part.
        auto reopened = Presentation::open(dir / "deck.pptx");
        ASSERT_TRUE(reopened) << reopened.error().display();
        std::vector<std::string> titles;
        for (std::size_t i = 0; i < reopened->views.size(); ++i) {
            // A slide without shapes gives an empty title here instead of an access past the end
            // of the list.
            titles.push_back(reopened->views[i].shapes.empty() ? "" : reopened->views[i].shapes[0].text());
            EXPECT_EQ(slide_signature(reopened->views[i]), slide_signature(d.views[i])) << i;
        }
        EXPECT_EQ(titles, c.titles);
        // No slide holds a tree at this point, so this edit works only if the tree can be read
        // back from the package the save left behind.
        ASSERT_TRUE(d.set_text(0, edit::TextTarget::shape(0), "again"));
        ASSERT_TRUE(d.save(dir / "again.pptx"));
        auto again = Presentation::open(dir / "again.pptx");
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(again->views[0].shapes[0].text(), "again");
        // A text edit must not add or drop slides, so the count is still that of the first save.
        EXPECT_EQ(again->views.size(), c.titles.size());
        fs::remove_all(dir);
    }
}

// The copy that writes reads the deck's content types and takes its own only to change them:
// an orphan dropped on save loses its override in the bytes, never in the deck saved from.
TEST(PresentationSave, ContentTypesChangedOnlyInTheWrittenCopy) {
    struct Case {
        const char* name;
        std::function<Status(Presentation&)> edit;
        bool types_kept;  // the content types part is written as the source holds it
        bool chart;       // the chart and its override are written
        const char* typed;  // a part the written content types must name, or null
    };
    // Notes add a type to the deck during the edit itself. Deleting the second slide leaves the
    // chart with nothing that refers to it, and it is dropped when the bytes are written.
    const Case cases[] = {
        {"untouched", [](Presentation&) { return Status{}; }, true, true, nullptr},
        {"first title edited", [](Presentation& d) { return d.set_text(0, edit::TextTarget::shape(0), "A2"); }, true, true, nullptr},
        {"notes made, typed in the deck", [](Presentation& d) { return d.set_notes(0, "made"); }, false, true,
         "/ppt/notesSlides/notesSlide1.xml"},
        {"the chart's slide deleted", [](Presentation& d) { return d.delete_slide(1); }, false, false, nullptr},
    };
    const std::string chart_override =
        R"(<Override PartName="/ppt/charts/chart1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawingml.chart+xml"/>)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckFixture f;
        f.add_slide(sp(2, R"(type="title")", "", "<a:p><a:r><a:t>A</a:t></a:r></a:p>"));
        f.add_slide(sp(2, R"(type="title")", "", "<a:p><a:r><a:t>B</a:t></a:r></a:p>"));
        // The second slide is the only one that refers to the chart, so deleting it makes the
        // chart an orphan.
        f.parts["ppt/slides/_rels/slide2.xml.rels"] =
            rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"chart", "../charts/chart1.xml"}});
        f.parts["ppt/charts/chart1.xml"] = "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"/>";
        // A reference into the fixture: the insert below changes the part the deck is loaded from,
        // and the same string is later the expected output.
        std::string& types = f.parts["[Content_Types].xml"];
        types.insert(types.rfind("</Types>"), chart_override);
        auto loaded = f.load();
        ASSERT_TRUE(loaded) << loaded.error().display();
        Presentation& d = *loaded;
        Status done = c.edit(d);
        ASSERT_TRUE(done) << done.error().display();
        // Taken after the edit and before the bytes are made, so it includes types added by the
        // edit and shows whether writing changes the deck.
        const std::string deck_types = xml::serialize(d.content_types.root);

        auto bytes = d.to_bytes();
        ASSERT_TRUE(bytes) << bytes.error().display();
        EXPECT_EQ(xml::serialize(d.content_types.root), deck_types) << "the deck's own content types are as they were";
        // The deck has content types of its own, so this pointer stays null on it before and after
        // writing.
        EXPECT_EQ(d.content_types_of_source, nullptr);
        const auto written = parts_of(*bytes);
        ASSERT_TRUE(written.contains("[Content_Types].xml"));
        const std::string& out = written.at("[Content_Types].xml");
        if (c.types_kept) {
            // Exact equality: when no type is added or dropped, the part must not even be
            // formatted anew.
            EXPECT_EQ(out, types);
        }
        // Checks both directions: the override must be there when the chart is kept and gone when
        // it is dropped, in step with the part itself.
        EXPECT_EQ(out.find("/ppt/charts/chart1.xml") != std::string::npos, c.chart) << out;
        EXPECT_EQ(written.contains("ppt/charts/chart1.xml"), c.chart);
        if (c.typed) {
            EXPECT_NE(out.find(c.typed), std::string::npos) << out;
        }
    }
}
