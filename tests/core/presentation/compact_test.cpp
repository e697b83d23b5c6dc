// Slides held compact (the shape tree's children kept as their markup until an edit reaches
// one): the same tree once every child is read, the same views, the same edits and the same
// written markup as the whole tree gives, the untouched shapes written byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/presentation/deck_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::presentation;
using namespace ovisto::test;

// Every slide held compact, however small, while it lives.
struct EverySlideCompact {
    EverySlideCompact() : before(set_streamed_check_bytes_for_testing(0)) {}
    ~EverySlideCompact() { set_streamed_check_bytes_for_testing(before); }
    std::size_t before;
};

std::string without_bom(std::string bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return bytes;
}

// The tree a compact slide holds once every raw child of its shape tree is read.
xml::Element expanded(xml::Element root, RawReader& raw) {
    if (xml::Element* tree = shape_tree_mut(root)) {
        for (std::size_t i = 0; i < tree->children.size(); ++i) {
            if (tree->children[i].is_raw()) {
                EXPECT_NE(expand(*tree, i, &raw), nullptr) << raw.markup(tree->children[i]);
            }
        }
    }
    return root;
}

const std::string kNv = R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)";

std::string part_of(const std::string& between, const std::string& children) {
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>{}<p:sld {}><p:cSld><p:spTree>{}</p:spTree></p:cSld></p:sld>)",
                       between, kPresNs, children);
}

// Slide parts a compact reading could take apart from the whole one: the children as read
// alone and the blanks between them as text nodes, or no compact form where the markup between
// the children is anything but blanks.
TEST(CompactSlides, ExpandedTreesAreTheWholeTrees) {
    const std::string a = sp(2, R"(type="title")", "", "<a:p><a:r><a:t>Title</a:t></a:r></a:p>");
    const std::string b = sp(3, "", xfrm(1, 2, 3, 4), "<a:p><a:r><a:t>x</a:t></a:r></a:p>");
    const std::string odd =
        R"(<p:sp><p:nvSpPr><p:cNvPr id='7' name="q&quot;'"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/>)"
        R"(<p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang="a>b"/><a:t>&lt;p:sp&gt; &#x41;<![CDATA[</p:sp>]]></a:t></a:r></a:p></p:txBody></p:sp>)";
    struct Case {
        const char* name;
        std::string part;
        bool compact;
    };
    const Case cases[] = {
        {"children side by side", part_of("", kNv + a + b), true},
        {"indented children", part_of("\n", "\n  " + kNv + "\n  " + a + "\n\t" + b + "\n"), true},
        {"quotes, references and character data inside a child", part_of("", kNv + odd + a), true},
        {"empty elements and groups", part_of("", kNv + "<p:cxnSp/><p:grpSp>" + kNv + a + "<p:grpSp/></p:grpSp>" + b), true},
        {"a byte-order mark", "\xEF\xBB\xBF" + part_of("", kNv + a), true},
        {"carriage returns between the children", part_of("", kNv + "\r\n" + a + "\r\n" + b), false},
        {"a comment between the children", part_of("", kNv + "<!-- c -->" + a), false},
        {"text between the children", part_of("", kNv + "stray" + a), false},
        {"an empty shape tree", part_of("", ""), false},
        {"no shape tree", fmt::format(R"(<p:sld {}><p:cSld/></p:sld>)", kPresNs), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = xml::parse(without_bom(c.part));
        ASSERT_TRUE(whole) << whole.error().display();
        auto compact = compact_slide(c.part);
        ASSERT_EQ(compact.has_value(), c.compact);
        if (!compact) continue;
        // The children stay markup until read, and are written as they were, read from the
        // part's bytes or from the part held deflated alike.
        const xml::Element* tree = shape_tree(compact->root);
        ASSERT_NE(tree, nullptr);
        EXPECT_TRUE(std::none_of(tree->children.begin(), tree->children.end(), [](const xml::Node& n) { return n.is_element(); }));
        const HeldChildren held{std::make_shared<const HeldMarkup>(c.part), compact->origins};
        RawReader from_bytes(c.part, compact->origins), from_held(held);
        for (RawReader* raw : {&from_bytes, &from_held}) {
            const std::string written = xml::serialize(with_markup(compact->root, *raw));
            for (const xml::Node& n : tree->children) {
                if (n.is_raw()) {
                    EXPECT_NE(written.find(raw->markup(n)), std::string::npos);
                }
            }
            auto reread = xml::parse(written);
            ASSERT_TRUE(reread) << reread.error().display();
            EXPECT_EQ(*reread, *whole);
            EXPECT_EQ(expanded(compact->root, *raw), *whole);
        }
    }
}

// The shared decks viewed from compact slides: the views of their whole trees.
TEST(CompactSlides, CorpusViewsAreThoseOfWholeTrees) {
    const auto decks = corpus_decks();
    ASSERT_FALSE(decks.empty()) << "the shared corpus of PowerPoint decks is missing";
    for (const fs::path& path : decks) {
        SCOPED_TRACE(path.filename().string());
        auto whole = Presentation::open(path);
        ASSERT_TRUE(whole) << whole.error().display();
        const EverySlideCompact compact;
        auto held = Presentation::open(path);
        ASSERT_TRUE(held) << held.error().display();
        ASSERT_EQ(held->views.size(), whole->views.size());
        for (std::size_t i = 0; i < whole->views.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(held->views[i], whole->views[i]);
        }
    }
}

// A slide of every kind of item, its children indented, a picture's image used twice and a
// link to the second slide; the second slide plain.
DeckFixture rich_deck() {
    DeckFixture f;
    const std::string pic = R"(<p:pic><p:nvPicPr><p:cNvPr id="{}" name="P"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>)"
                            R"(<p:blipFill><a:blip r:embed="rId2"/></p:blipFill><p:spPr>{}</p:spPr></p:pic>)";
    const std::string table =
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="8" name="T"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
        R"(<p:xfrm><a:off x="0" y="0"/><a:ext cx="100" cy="100"/></p:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">)"
        R"(<a:tbl><a:tblGrid><a:gridCol w="50"/><a:gridCol w="50"/></a:tblGrid><a:tr h="50"><a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>c1</a:t></a:r></a:p></a:txBody></a:tc>)"
        R"(<a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>c2</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>)";
    const std::string group =
        R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="9" name="G"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
        R"(<p:grpSpPr><a:xfrm><a:off x="10" y="10"/><a:ext cx="20" cy="20"/><a:chOff x="0" y="0"/><a:chExt cx="20" cy="20"/></a:xfrm></p:grpSpPr>)" +
        sp(10, "", xfrm(1, 1, 5, 5), "<a:p><a:r><a:t>in the group</a:t></a:r></a:p>") + "</p:grpSp>";
    const std::string link = sp(11, "", xfrm(0, 0, 9, 9),
                                R"(<a:p><a:r><a:rPr><a:hlinkClick r:id="rId3" action="ppaction://hlinksldjump"/></a:rPr><a:t>to two</a:t></a:r></a:p>)");
    const std::vector<std::string> children = {
        kNv,
        sp(2, R"(type="title")", "", "<a:p><a:r><a:t>Title</a:t></a:r></a:p>"),
        sp(3, R"(type="body" idx="1")", "", "<a:p><a:r><a:t>one</a:t></a:r></a:p><a:p><a:r><a:t>two</a:t></a:r></a:p>"),
        fmt::format(fmt::runtime(pic), 4, xfrm(0, 0, 50, 50)),
        fmt::format(fmt::runtime(pic), 5, xfrm(60, 0, 50, 50)),
        table,
        group,
        link,
        R"(<p:extLst><p:ext uri="x"/></p:extLst>)",
    };
    std::string indented;
    for (const std::string& c : children) indented += "\n    " + c;
    f.parts["ppt/slides/slide1.xml"] = part_of("", indented + "\n  ");
    f.parts["ppt/slides/_rels/slide1.xml.rels"] = rels_xml(
        {{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"image", "../media/image1.png"}, {"slide", "slide2.xml"}});
    f.parts["ppt/media/image1.png"] = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0", 29) + std::string(4, '\0');
    std::string& types = f.parts["[Content_Types].xml"];
    types.insert(types.find("<Default"), R"(<Default Extension="png" ContentType="image/png"/>)");
    f.add_slide("");  // the fixture's part names count these
    f.add_slide(sp(2, R"(type="title")", "", "<a:p><a:r><a:t>Second</a:t></a:r></a:p>"));
    return f;
}

std::size_t item_of(const Presentation& d, std::size_t slide, edit::ItemKind kind, std::size_t nth = 0) {
    const auto& items = d.views[slide].items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind == kind && nth-- == 0) return i;
    }
    ADD_FAILURE() << "no such item";
    return items.size();
}

Result<Presentation> open_bytes(const std::string& bytes) {
    auto pkg = document::package::Package::open(bytes);
    if (!pkg) return std::unexpected(pkg.error());
    return Presentation::load(std::move(*pkg));
}

// Each edit on a slide held compact and on the same slide held whole: the same views, the
// same written deck (its XML parts as trees, the rest byte for byte), read back the same.
TEST(CompactSlides, EditsAreThoseOfWholeTrees) {
    const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x64\0\0\0\x32\x08\x02\0\0\0", 29) + std::string(4, '\0');
    using Edit = std::function<Status(Presentation&)>;
    auto done = [](auto result) -> Status {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    struct Case {
        const char* name;
        Edit edit;
    };
    const Case cases[] = {
        {"title text", [](Presentation& d) { return d.set_text(0, edit::TextTarget::shape(0), "New title"); }},
        {"a range made bold",
         [](Presentation& d) {
             RunFormat bold;
             bold.bold = true;
             return d.format_text(0, edit::TextTarget::shape(1), runs::Range{1, 5}, bold);
         }},
        {"text of a shape in a group", [](Presentation& d) { return d.set_text(0, edit::TextTarget::shape(2), "moved in"); }},
        {"the title's text emptied", [](Presentation& d) { return d.set_text(0, edit::TextTarget::shape(0), ""); }},
        {"lines set on the body", [](Presentation& d) { return d.set_text(0, edit::TextTarget::shape(1), "a\nb\nc"); }},
        {"a text shape moved",
         [](Presentation& d) { return d.set_frame(0, item_of(d, 0, edit::ItemKind::Text, 1), Frame{10, 20, 300, 400}); }},
        {"a table cell", [](Presentation& d) { return d.set_text(0, edit::TextTarget::cell(0, 0, 1), "cell"); }},
        {"a text box and a shape before the extension list, with fresh ids",
         [&](Presentation& d) {
             auto box = d.insert_text_box(0);
             return box ? done(d.insert_shape(0, edit::Geometry::Ellipse)) : done(box);
         }},
        {"an image inserted", [&](Presentation& d) { return done(d.insert_image(0, png)); }},
        {"the body deleted", [](Presentation& d) { return d.delete_item(0, item_of(d, 0, edit::ItemKind::Text, 1)); }},
        {"a picture deleted, its image still used by the other",
         [](Presentation& d) { return d.delete_item(0, item_of(d, 0, edit::ItemKind::Object)); }},
        {"both pictures deleted",
         [](Presentation& d) {
             auto first = d.delete_item(0, item_of(d, 0, edit::ItemKind::Object));
             return first ? d.delete_item(0, item_of(d, 0, edit::ItemKind::Object)) : first;
         }},
        {"the group and the table moved",
         [](Presentation& d) {
             auto group = d.set_frame(0, item_of(d, 0, edit::ItemKind::Group), Frame{100, 200, 40, 40});
             return group ? d.set_frame(0, item_of(d, 0, edit::ItemKind::Table), Frame{5, 5, 200, 50}) : group;
         }},
        {"notes", [](Presentation& d) { return d.set_notes(0, "first\nsecond"); }},
        {"the slide duplicated and the copy edited",
         [&](Presentation& d) {
             auto copy = d.duplicate_slide(0);
             return copy ? d.set_text(*copy, edit::TextTarget::shape(0), "Copy") : done(copy);
         }},
        {"the linked slide deleted", [](Presentation& d) { return d.delete_slide(1); }},
        {"the slide moved after the other", [](Presentation& d) { return d.move_slide(0, 1); }},
    };
    const DeckFixture f = rich_deck();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = f.load();
        ASSERT_TRUE(whole) << whole.error().display();
        const std::vector<Slide> before = whole->views;
        ASSERT_TRUE(c.edit(*whole));
        auto written_whole = whole->to_bytes();
        ASSERT_TRUE(written_whole) << written_whole.error().display();
        const EverySlideCompact compact;
        auto held = f.load();
        ASSERT_TRUE(held) << held.error().display();
        ASSERT_EQ(held->views, before);
        auto edited = c.edit(*held);
        ASSERT_TRUE(edited) << edited.error().display();
        EXPECT_EQ(held->views, whole->views);
        auto written = held->to_bytes();
        ASSERT_TRUE(written) << written.error().display();
        const auto ours = parts_of(*written), theirs = parts_of(*written_whole);
        ASSERT_EQ(ours.size(), theirs.size());
        for (const auto& [name, bytes] : theirs) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(ours.contains(name));
            if (!name.ends_with(".xml")) {
                EXPECT_EQ(ours.at(name), bytes);
                continue;
            }
            auto a = xml::parse(ours.at(name)), b = xml::parse(bytes);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(*a, *b);
        }
        auto back = open_bytes(*written);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(back->views, whole->views);
    }
}

// The markup of one shape as another program might write it: single quotes, references
// and blanks in its tags, which a tree written again would not keep.
std::string odd_shape(int id) {
    return fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id='{}' name="Shape&#32;{}" /><p:cNvSpPr /><p:nvPr/></p:nvSpPr><p:spPr>{}</p:spPr>)"
        R"(<p:txBody><a:bodyPr wrap = "square"/><a:p><a:r><a:rPr lang='en-US' dirty="0"/><a:t>Text &#x41; {}</a:t></a:r></a:p></p:txBody></p:sp>)",
        id, id, xfrm(id, id, 100, 100), id);
}

fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-compact-{}-{}", ::getpid(), name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A slide past the compact size edited in several ways and saved: every shape no edit reached is
// written as it was read, byte for byte and in its order; the deck reads back with the edits;
// every part the edits do not concern is the one read. A written slide changed behind the save
// is refused and the target left as it was, and neither that nor a target that cannot be
// written loses a shape of the slide being saved.
TEST(CompactSlides, LargeSlideKeepsUntouchedShapesByteForByte) {
    constexpr int kShapes = 4000;
    std::vector<std::string> shapes;
    std::string children = "\n" + kNv;
    children += "\n" + sp(2, R"(type="title")", "", "<a:p><a:r><a:t>Title</a:t></a:r></a:p>");
    for (int i = 0; i < kShapes; ++i) {
        shapes.push_back(odd_shape(10 + i));
        children += "\n" + shapes.back();
    }
    DeckFixture f;
    f.parts["ppt/slides/slide1.xml"] = part_of("\n", children + "\n");
    ASSERT_GT(f.parts["ppt/slides/slide1.xml"].size(), std::size_t{1} << 20) << "not past the compact size";
    f.add_slide("");
    f.add_slide(sp(2, R"(type="title")", "", "<a:p><a:r><a:t>Second</a:t></a:r></a:p>"));
    const std::string source = f.bytes();
    const fs::path dir = scratch("large");
    const fs::path target = dir / "deck.pptx";
    {
        std::ofstream(target, std::ios::binary) << source;
    }
    auto deck = Presentation::open(target);
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->views[0].shapes.size(), kShapes + 1u);

    // Title, a shape's text and bold run, a shape moved, one deleted, one added, notes.
    ASSERT_TRUE(deck->set_text(0, edit::TextTarget::shape(0), "Edited title"));
    ASSERT_TRUE(deck->set_text(0, edit::TextTarget::shape(1 + 100), "Edited hundredth"));
    RunFormat bold;
    bold.bold = true;
    ASSERT_TRUE(deck->format_text(0, edit::TextTarget::shape(1 + 200), runs::Range{0, 4}, bold));
    ASSERT_TRUE(deck->set_frame(0, 1 + 300, Frame{1, 2, 3, 4}));
    ASSERT_TRUE(deck->delete_item(0, 1 + 400));
    auto added = deck->insert_shape(0, edit::Geometry::Ellipse);
    ASSERT_TRUE(added) << added.error().display();
    ASSERT_TRUE(deck->set_notes(0, "spoken"));
    const std::vector<Slide> edited = deck->views;
    const std::set<int> touched = {100, 200, 300, 400};

    // A change to an untouched shape's text behind the save is refused.
    set_save_hook_for_testing([&](document::package::Package& pkg) {
        std::string s = pkg.read("ppt/slides/slide1.xml").value().value();
        const auto at = s.find("Text &#x41; 3999<");
        ASSERT_NE(at, std::string::npos);
        s.replace(at, 4, "Test");
        pkg.put("ppt/slides/slide1.xml", s);
    });
    auto refused = deck->save(target);
    set_save_hook_for_testing(nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(read_file(target).value_or(""), source);
    EXPECT_EQ(deck->views, edited);

    // A target that cannot be written fails the save after the check.
    ASSERT_FALSE(deck->save(dir / "missing" / "deck.pptx"));
    EXPECT_EQ(deck->views, edited);

    auto saved = deck->save(target);
    ASSERT_TRUE(saved) << saved.error().display();
    const std::string written = read_file(target).value_or("");
    auto before = parts_of(source), after = parts_of(written);
    const std::string slide = after.at("ppt/slides/slide1.xml");
    std::size_t at = 0;
    for (int i = 0; i < kShapes; ++i) {
        const std::size_t found = slide.find(shapes[i], at);
        if (touched.contains(i)) {
            EXPECT_EQ(found, std::string::npos) << "shape " << i << " written as it was read";
            continue;
        }
        ASSERT_NE(found, std::string::npos) << "shape " << i << " not written as it was read";
        at = found + shapes[i].size();
    }
    EXPECT_NE(slide.find("Edited title"), std::string::npos);
    // The parts the edits concern: the slide, its relationships (the notes), the content types
    // and the presentation part (the notes master), and those added.
    for (const char* changed : {"ppt/slides/slide1.xml", "ppt/slides/_rels/slide1.xml.rels", "[Content_Types].xml",
                                "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels"}) {
        before.erase(changed);
        after.erase(changed);
    }
    for (const auto& [name, bytes] : before) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(after.contains(name));
        EXPECT_TRUE(after.at(name) == bytes);
    }

    auto back = Presentation::open(target);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->views, edited);
    fs::remove_all(dir);
}

// A part held deflated in blocks gives back every slice of it: within a block, across one
// border or several, at either end, of parts shorter than a block and of whole blocks.
TEST(CompactSlides, HeldMarkupGivesBackEverySlice) {
    constexpr std::size_t B = HeldMarkup::kBlockBytes;
    std::string text;
    for (std::size_t i = 0; text.size() < 3 * B + 17; ++i) text += fmt::format("<a:t>{}</a:t>", i * 7919 % 100003);
    struct Case {
        const char* name;
        std::size_t size;  // of the part
        std::vector<RawOrigin> slices;
    };
    const Case cases[] = {
        {"a part shorter than a block", 100, {{0, 100}, {0, 1}, {99, 1}, {40, 20}}},
        {"a part of one whole block", B, {{0, B}, {B - 1, 1}, {B / 2, B / 2}}},
        {"a part a byte past a block", B + 1, {{B, 1}, {B - 1, 2}, {0, B + 1}}},
        {"a part of several blocks", 3 * B + 17,
         {{B - 5, 10}, {2 * B - 1, 2}, {B - 3, B + 6}, {3 * B, 17}, {0, 3 * B + 17}, {5, 3 * B}, {2 * B, B}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string part = text.substr(0, c.size);
        const HeldChildren held{std::make_shared<const HeldMarkup>(part), c.slices};
        EXPECT_EQ(held.markup->size(), part.size());
        EXPECT_LT(held.markup->deflated_size(), part.size());
        // Read in order and out of order, through one reader: the block it keeps is never stale.
        RawReader raw(held);
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < c.slices.size(); ++i) order.push_back(i);
        for (std::size_t i = c.slices.size(); i-- > 0;) order.push_back(i);
        for (const std::size_t i : order) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(raw.markup(held_node(i)) == std::string_view(part).substr(c.slices[i].at, c.slices[i].size));
        }
        // A node naming no slice reads as nothing; a raw node of its own markup reads as it is.
        EXPECT_TRUE(raw.markup(held_node(c.slices.size())).empty());
        EXPECT_EQ(raw.markup(xml::Node::raw("<!-- c -->")), "<!-- c -->");
        EXPECT_TRUE(raw.markup(xml::Node::text("x")).empty());
    }
}

// The autosave's bytes of a large slide after edits: a copy made to be written gives the bytes
// the deck gives and a save writes, and its check refuses what the deck's refuses.
TEST(CompactSlides, AutosaveBytesAreTheSaveBytes) {
    std::string children = "\n" + kNv + "\n" + sp(2, R"(type="title")", "", "<a:p><a:r><a:t>Title</a:t></a:r></a:p>");
    for (int i = 0; i < 4000; ++i) children += "\n" + odd_shape(10 + i);
    DeckFixture f;
    f.parts["ppt/slides/slide1.xml"] = part_of("\n", children + "\n");
    ASSERT_GT(f.parts["ppt/slides/slide1.xml"].size(), std::size_t{1} << 20) << "not past the compact size";
    f.add_slide("");
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_TRUE(deck->set_text(0, edit::TextTarget::shape(0), "Edited title"));
    ASSERT_TRUE(deck->set_text(0, edit::TextTarget::shape(1 + 2500), "Edited shape"));
    ASSERT_TRUE(deck->delete_item(0, 1 + 3000));
    ASSERT_TRUE(deck->insert_shape(0, edit::Geometry::Ellipse));
    ASSERT_FALSE(deck->slides[0].held.empty()) << "the slide is not held compact";
    const Presentation copy = deck->copy_to_write();
    EXPECT_TRUE(copy.views.empty());
    auto autosaved = copy.to_bytes();
    ASSERT_TRUE(autosaved) << autosaved.error().display();
    auto bytes = deck->to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_TRUE(*autosaved == *bytes);
    const std::vector<Slide> edited = deck->views;

    set_save_hook_for_testing([](document::package::Package& pkg) {
        std::string s = pkg.read("ppt/slides/slide1.xml").value().value();
        const auto at = s.find("Text &#x41; 3999<");
        ASSERT_NE(at, std::string::npos);
        s.replace(at, 4, "Test");
        pkg.put("ppt/slides/slide1.xml", s);
    });
    auto refused = copy.to_bytes();
    auto refused_too = deck->to_bytes();
    set_save_hook_for_testing(nullptr);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused_too);

    const fs::path dir = scratch("autosave");
    ASSERT_TRUE(deck->save(dir / "deck.pptx"));
    EXPECT_TRUE(read_file(dir / "deck.pptx").value_or("") == *bytes);
    auto back = Presentation::open(dir / "deck.pptx");
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->views, edited);

    // Edited again after the save, in place and not: the tree the save kept writes what a tree
    // read from the saved part would, the untouched shapes as they were.
    ASSERT_TRUE(deck->set_text(0, edit::TextTarget::shape(1 + 100), "After the save"));
    ASSERT_TRUE(deck->set_frame(0, 1 + 200, Frame{7, 8, 9, 10}));
    ASSERT_TRUE(deck->delete_item(0, 1 + 50));
    auto again = back->set_text(0, edit::TextTarget::shape(1 + 100), "After the save");
    ASSERT_TRUE(again && back->set_frame(0, 1 + 200, Frame{7, 8, 9, 10}) && back->delete_item(0, 1 + 50));
    EXPECT_EQ(deck->views, back->views);
    ASSERT_TRUE(deck->save(dir / "again.pptx"));
    auto from_kept = Presentation::open(dir / "again.pptx");
    ASSERT_TRUE(from_kept) << from_kept.error().display();
    EXPECT_EQ(from_kept->views, back->views);
    auto from_read = back->to_bytes();
    ASSERT_TRUE(from_read) << from_read.error().display();
    EXPECT_TRUE(parts_of(read_file(dir / "again.pptx").value_or("")) == parts_of(*from_read));
    fs::remove_all(dir);
}

// A compact tree put in pieces is the markup xml::serialize gives it, whether its raw
// children fill one piece or many.
TEST(CompactSlides, CompactTreesPutInPiecesAreSerialisedTrees) {
    for (const int shapes : {3, 9000}) {
        SCOPED_TRACE(shapes);
        std::string children = kNv;
        for (int i = 0; i < shapes; ++i) children += "\n  " + odd_shape(10 + i);
        const std::string part = part_of("", children);
        auto compact = compact_slide(part);
        ASSERT_TRUE(compact);
        const HeldChildren held{std::make_shared<const HeldMarkup>(part), compact->origins};
        RawReader raw(held);
        document::package::Package pkg;
        put_tree(pkg, "ppt/slides/slide1.xml", compact->root, &raw);
        auto back = pkg.read("ppt/slides/slide1.xml");
        ASSERT_TRUE(back && *back);
        EXPECT_TRUE(back->value() == xml::serialize(with_markup(compact->root, raw)));
    }
}

}  // namespace
