// The style table and the numbering definitions with their list continuity.
#include "core/document/docx/docx_styles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/document/docx/docx_numbering.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::docx {
namespace {

// Parses a fixture and records a failure without stopping, since the fatal gtest assertions cannot
// be used in a function that returns a value. On a parse error the caller gets an empty element
// and goes on, so one bad fixture may show up as several failed expectations; the first one
// carries the XML text.
xml::Element parse(const std::string& text) {
    auto e = xml::parse(text);
    EXPECT_TRUE(e) << text;
    return e ? *e : xml::Element();
}

// Wraps the given elements in a w:styles root that binds the w prefix, so a test writes only the
// children. The root has to declare the namespace here because the fragments use the prefix
// without declaring it.
Styles styles(const std::string& content) {
    return Styles("word/styles.xml",
                  parse(R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" + content +
                        "</w:styles>"));
}

// Builds one w:style with its name first and `extra` pasted after it, so `extra` may hold
// w:basedOn, w:pPr and w:rPr in that order. Nothing is escaped: ids and names must already be
// valid inside an XML attribute.
std::string style(const std::string& id, const std::string& name, const std::string& extra = "",
                  const std::string& type = "paragraph") {
    return R"(<w:style w:type=")" + type + R"(" w:styleId=")" + id + R"("><w:name w:val=")" + name + R"("/>)" + extra +
           "</w:style>";
}

// Style names are compared through a key that ignores case and spaces, and a preset is then looked
// up by that key. The first half fixes the key, the second which keys name a preset.
TEST(DocxStyles, KeysAndPresets) {
    EXPECT_EQ(style_key("heading 1"), "heading1");
    EXPECT_EQ(style_key("HTML Preformatted"), "htmlpreformatted");
    // The names written as escapes hold UTF-8 beyond ASCII, so folding and the removal of spaces
    // have to work on characters, not on bytes.
    EXPECT_EQ(style_key("\xC2\xA0Zagolovok\xE2\x80\x83\xD0\x97\xD0\x90"), "zagolovok\xD0\xB7\xD0\xB0");
    // Lowering can lengthen a key: two bytes go in here and three come out, so a key cannot be
    // folded in place in a buffer of the name's size.
    EXPECT_EQ(style_key("\xC4\xB0"), "i\xCC\x87");
    struct Case {
        std::string key;
        std::optional<Preset> preset;
    };
    const Preset h2{Preset::Tag::Heading, 2}, h3{Preset::Tag::Heading, 3};
    // A heading key needs a number of at least 1, and a leading plus sign is accepted. Levels past
    // 3 are clamped, so "heading4" and "heading12" both give level 3, yet "heading256" is refused
    // instead of clamped. "heading" and "heading-" carry no number and name nothing, and "normal"
    // is no preset either.
    for (const Case& c : std::vector<Case>{{"heading0", std::nullopt},
                                           {"heading", std::nullopt},
                                           {"heading+", std::nullopt},
                                           {"heading-", std::nullopt},
                                           {"heading256", std::nullopt},
                                           {"heading+2", h2},
                                           {"heading12", h3},
                                           {"heading4", h3},
                                           {"intensequote", Preset{Preset::Tag::Quote, 0}},
                                           {"sourcecode", Preset{Preset::Tag::Code, 0}},
                                           {"footnotereference", Preset::footnote_reference()},
                                           {"normal", std::nullopt}}) {
        EXPECT_EQ(Preset::of_key(c.key), c.preset) << c.key;
    }
    // A preset has two spellings: the name as it stands in w:name, with a space and in lower case,
    // and the id other elements refer to.
    EXPECT_EQ(h2.name(), "heading 2");
    EXPECT_EQ(h2.standard_id(), "Heading2");
    EXPECT_EQ(Preset{Preset::Tag::Code}.name(), "HTML Preformatted");
}

TEST(DocxStyles, DefaultTableAndDefinitions) {
    // With neither a part name nor a tree, the table starts out with the Normal style alone. That
    // default does not count as a change, so dirty stays false until a style is really added.
    Styles none(std::nullopt, std::nullopt);
    EXPECT_EQ(none.defs.size(), 1u);
    EXPECT_EQ(none.defs[0].id, "Normal");
    EXPECT_FALSE(none.dirty);
    EXPECT_EQ(none.root.to_xml(),
              R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
              R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style></w:styles>)");
    // Without a styles part a paragraph still gets the role its style id names.
    EXPECT_EQ(none.role("Heading2"), Role::heading(2));
    EXPECT_EQ(none.role("Title"), Role::title());
    // Hyperlink is a known preset, but it is a character style and gives a paragraph no role.
    EXPECT_EQ(none.role("Hyperlink"), std::nullopt);

    // One table with the awkward entries together: a table style, a style without an id, two
    // styles sharing the id A, a list level that is not a number, an outline level deeper than the
    // headings supported, and a style that only inherits.
    Styles s = styles(style("T", "Table Grid", "", "table") + R"(<w:style w:type="paragraph"><w:name w:val="x"/></w:style>)" +
                      style("A", "first") + style("A", "second") +
                      style("L", "List", R"(<w:pPr><w:numPr><w:ilvl w:val="x"/><w:numId w:val="4"/></w:numPr></w:pPr>)") +
                      style("O", "Odd name", R"(<w:pPr><w:outlineLvl w:val="4"/></w:pPr>)") +
                      style("B", "Based", R"(<w:basedOn w:val="L"/>)"));
    std::vector<std::string> ids;
    for (const auto& d : s.defs) ids.push_back(d.id);
    // The table style and the style without an id are left out. Both styles called A stay, in the
    // order of the source, so defs may hold duplicate ids and a lookup by id has to choose.
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "A", "L", "O", "B"}));
    // Of two definitions with the same id the first one wins.
    EXPECT_EQ(s.chain("A").front()->key, "first");
    // B has no numbering of its own and takes it from L through w:basedOn. The level "x" does not
    // parse and reads as 0.
    EXPECT_EQ(s.list("B"), (ListRef{"4", 0}));
    // w:outlineLvl counts from zero, so 4 means the fifth level, which is clamped to heading 3.
    EXPECT_EQ(s.role("O"), Role::heading(3));
    EXPECT_EQ(s.role("B"), std::nullopt);
    EXPECT_TRUE(s.chain("missing").empty());
}

// A and B are based on each other. The chain is cut by length, not by noticing a repeat, so it
// holds 16 entries with A at the even places and B at the odd ones. Code that walks a chain must
// therefore accept the same style more than once.
TEST(DocxStyles, CyclesStopAtSixteen) {
    Styles s = styles(style("A", "a", R"(<w:basedOn w:val="B"/>)") + style("B", "b", R"(<w:basedOn w:val="A"/>)"));
    auto chain = s.chain("A");
    ASSERT_EQ(chain.size(), 16u);
    for (std::size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(chain[i]->id, i % 2 ? "B" : "A");
    EXPECT_EQ(s.role("A"), std::nullopt);
}

// canonical() only answers which id a preset has or would have in this table; ensure() also adds
// the definition when the table lacks it. The id must be one that no style of another meaning
// holds, or text would take on that style's look.
TEST(DocxStyles, CanonicalIdsAndEnsure) {
    const Preset h1{Preset::Tag::Heading, 1}, h2{Preset::Tag::Heading, 2};
    // A document's own "heading 1" is reused whatever its id.
    Styles own = styles(style("Kop1", "heading 1"));
    EXPECT_EQ(own.canonical(h1), "Kop1");
    // Heading2 that means something else: the built-in heading 2 gets its own id.
    Styles clash = styles(style("Heading2", "heading 3"));
    // The id Heading2 belongs to a style named "heading 3", so the preset gets a prefixed id and
    // the document's own style is left as it was.
    EXPECT_EQ(clash.canonical(h2), "ZqHeading2");
    EXPECT_EQ(clash.ensure(h2), "ZqHeading2");
    EXPECT_TRUE(clash.dirty);
    // A second call finds the style the first one added. The count of 2 below is the document's
    // own style plus that single addition.
    EXPECT_EQ(clash.ensure(h2), "ZqHeading2");
    std::size_t count = 0;
    for (const auto& c : clash.root.elements()) count += c.is("style");
    EXPECT_EQ(count, 2u);
    // The added style is found like one that was read: its role follows from its name, not from
    // the prefixed id.
    EXPECT_EQ(clash.role("ZqHeading2"), Role::heading(2));

    // A character style named otherwise under the standard id.
    Styles link = styles(style("Hyperlink", "Web link", "", "character"));
    EXPECT_EQ(link.canonical(Preset::hyperlink()), "ZqHyperlink");
    Styles plain(std::nullopt, std::nullopt);
    EXPECT_EQ(plain.canonical(Preset::hyperlink()), "Hyperlink");
    EXPECT_EQ(plain.ensure(Preset::footnote_reference()), "FootnoteReference");
    EXPECT_EQ(plain.ensure(h2), "Heading2");
    // New styles go to the end of the root in the order they were ensured, so Heading2 is last and
    // FootnoteReference stands just before it. The outline level is written from zero: heading 2
    // becomes 1.
    EXPECT_EQ(plain.root.children.back().as_element()->to_xml(),
              R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:next w:val="Normal"/>)"
              R"(<w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before="240" w:after="60"/><w:outlineLvl w:val="1"/></w:pPr>)"
              R"(<w:rPr><w:b/><w:sz w:val="28"/></w:rPr></w:style>)");
    const auto& fn = *plain.root.children[plain.root.children.size() - 2].as_element();
    EXPECT_EQ(fn.to_xml(), R"(<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/>)"
                           R"(<w:qFormat/><w:rPr><w:vertAlign w:val="superscript"/></w:rPr></w:style>)");
    // After ensure() the standard id is in use, but by the preset itself, so this is no clash and
    // the id keeps its plain form.
    EXPECT_EQ(plain.canonical(h2), "Heading2");
}

// --- numbering

Numbering numbering(const std::string& content) {
    // The counterpart of styles() for a w:numbering root; abstract() and num() below build its
    // children.
    return Numbering("word/numbering.xml",
                     parse(R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" +
                           content + "</w:numbering>"));
}

// Defines levels 0 and 1 with the given formats, plus a level 12. Levels run from 0 to 8, so every
// definition built here also checks that an out-of-range level is passed over.
std::string abstract(const std::string& id, const std::string& fmt0, const std::string& fmt1 = "bullet") {
    return R"(<w:abstractNum w:abstractNumId=")" + id + R"("><w:lvl w:ilvl="0"><w:numFmt w:val=")" + fmt0 +
           R"("/></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val=")" + fmt1 +
           R"("/></w:lvl><w:lvl w:ilvl="12"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)";
}
// Ties a num to its abstract definition; `extra` has room for w:lvlOverride elements, which change
// a level for this num alone.
std::string num(const std::string& id, const std::string& abs, const std::string& extra = "") {
    return R"(<w:num w:numId=")" + id + R"("><w:abstractNumId w:val=")" + abs + R"("/>)" + extra + "</w:num>";
}

// A look is put together from the document defaults, then the chain from its farthest ancestor
// down to the style itself, each step replacing only what it states. For Child that is defaults,
// Normal, Base, Child.
TEST(DocxStyles, LooksFromTheDefaultsDownTheChain) {
    // The file's units differ from those of a look. Font sizes are half-points, so 22 is 11 pt;
    // spacing is in twentieths of a point, so 160 is 8 pt; an automatic line height is in 240ths
    // of a line, so 259 is 259/240.
    const std::string defaults =
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi"/><w:sz w:val="22"/></w:rPr></w:rPrDefault>)"
        R"(<w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)";
    // Merging goes attribute by attribute: Child sets only the space after, to 0, and keeps the
    // 240 before it from Base, which is 12 pt. Its "clear" tab takes away the inherited stop at
    // 720 and leaves the one at 9000.
    const Styles s = styles(
        defaults +
        R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:rPr><w:rFonts w:ascii="Cambria" w:hAnsi="Cambria"/></w:rPr></w:style>)" +
        style("Base", "Base", R"(<w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="240"/><w:tabs><w:tab w:val="right" w:leader="dot" w:pos="9000"/><w:tab w:val="left" w:pos="720"/></w:tabs><w:bidi/></w:pPr><w:rPr><w:caps/><w:sz w:val="32"/></w:rPr>)") +
        style("Child", "Child", R"(<w:basedOn w:val="Base"/><w:pPr><w:spacing w:after="0"/><w:tabs><w:tab w:val="clear" w:pos="720"/></w:tabs></w:pPr><w:rPr><w:vanish/></w:rPr>)") +
        style("Ltr", "Ltr", R"(<w:basedOn w:val="Base"/><w:pPr><w:bidi w:val="0"/></w:pPr>)"));
    // An empty optional means that no step of the chain states the property, which is not the same
    // as zero or false: Child expects a space after of 0, and Ltr expects right_to_left to be
    // false because it switches off what Base switched on.
    struct Case {
        std::optional<std::string_view> id;
        std::optional<float> before, after, line, size;
        std::optional<std::string> font;
        std::optional<Caps> caps;
        std::optional<bool> hidden;
        std::size_t tabs;
        std::optional<bool> right_to_left;
    } cases[] = {
        // No style: the default paragraph style over the defaults.
        {std::nullopt, std::nullopt, 8.0f, 259.0f / 240, 11.0f, "Cambria", std::nullopt, std::nullopt, 0, std::nullopt},
        {"Unknown", std::nullopt, 8.0f, 259.0f / 240, 11.0f, "Cambria", std::nullopt, std::nullopt, 0, std::nullopt},
        {"Base", 12.0f, 8.0f, 259.0f / 240, 16.0f, "Cambria", Caps::All, std::nullopt, 2, true},
        {"Child", 12.0f, 0.0f, 259.0f / 240, 16.0f, "Cambria", Caps::All, true, 1, true},
        {"Ltr", 12.0f, 8.0f, 259.0f / 240, 16.0f, "Cambria", Caps::All, std::nullopt, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id.value_or("(none)")));
        const TextLook look = s.look(c.id);
        EXPECT_EQ(look.space_before, c.before);
        EXPECT_EQ(look.space_after, c.after);
        EXPECT_EQ(look.line_height, c.line);
        EXPECT_EQ(look.size, c.size);
        EXPECT_EQ(look.font, c.font);
        EXPECT_EQ(look.caps, c.caps);
        EXPECT_EQ(look.hidden, c.hidden);
        EXPECT_EQ(look.tabs.size(), c.tabs);
        EXPECT_EQ(look.right_to_left, c.right_to_left);
    }
    const TextLook child = s.look("Child");
    ASSERT_EQ(child.tabs.size(), 1u);
    // 9000 twentieths of a point are 450 pt. This is the stop inherited from Base, with its kind
    // and its leader dot intact.
    EXPECT_EQ(child.tabs[0].position, 450.0f);
    EXPECT_EQ(child.tabs[0].kind, TabStop::Kind::End);
    EXPECT_EQ(child.tabs[0].leader, U'.');
    // The theme slot is named, for the reader to resolve against the theme.
    EXPECT_EQ(styles(defaults).look(std::nullopt).font, "+minor");
}

// Labels depend on every item counted before them, so the test feeds one ListLabels a sequence of
// items and compares the label after each.
TEST(DocxNumbering, LabelsCountAsWordCounts) {
    // Level 0 starts at 3, so its first label is III. Level 1 gives no start and begins at a; its
    // text "%1.%2" joins the numbers of both levels. Level 2 is a bullet whose symbol is expected
    // as a plain bullet character.
    const std::string lvl = R"x(<w:lvl w:ilvl="0"><w:start w:val="3"/><w:numFmt w:val="upperRoman"/><w:lvlText w:val="%1)"/></w:lvl>)x"
                            R"(<w:lvl w:ilvl="1"><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="%1.%2"/><w:pPr><w:ind w:left="1440" w:hanging="360"/></w:pPr></w:lvl>)"
                            R"(<w:lvl w:ilvl="2"><w:numFmt w:val="bullet"/><w:lvlText w:val="&#xF0B7;"/></w:lvl>)";
    // All three nums share one abstract definition. Only num 3 overrides the start, and that sets
    // its count apart from the other two.
    Numbering n("word/numbering.xml",
                parse(R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                      R"(<w:abstractNum w:abstractNumId="0">)" + lvl + R"(</w:abstractNum>)"
                      R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
                      R"(<w:num w:numId="2"><w:abstractNumId w:val="0"/></w:num>)"
                      R"(<w:num w:numId="3"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride></w:num>)"
                      R"(</w:numbering>)"));
    struct Case {
        const char* num;
        std::uint8_t level;
        const char* label;
    } cases[] = {
        {"1", 0, "III)"}, {"1", 1, "III.a"}, {"1", 2, "•"}, {"1", 1, "III.b"},
        {"2", 0, "IV)"},   // another num of the same definition counts on
        {"2", 1, "IV.a"},  // a higher level resets the lower
        {"3", 0, "I)"},    // a start override counts on its own
        {"1", 0, "V)"},
    };
    ListLabels labels;
    for (const Case& c : cases) {
        // next() counts the item as well as labelling it, so it must be called exactly once for
        // each paragraph, in document order.
        auto label = labels.next(n, c.num, c.level);
        ASSERT_TRUE(label) << c.label;
        EXPECT_EQ(label->text, c.label);
    }
    // The indents are given in points: 1440 twentieths are 72 and 360 are 18. These calls advance
    // the counter too, which no later expectation depends on.
    EXPECT_EQ(labels.next(n, "1", 1)->level->left, 72.0f);
    EXPECT_EQ(labels.next(n, "1", 1)->level->hanging, 18.0f);
    // A num that is not defined gives no label at all.
    EXPECT_FALSE(labels.next(n, "9", 0));
}

// The nums are sorted by the value of their ids, with ids that are not numbers last: 3, 10, x.
// Sorting them as text would put 10 before 3.
TEST(DocxNumbering, KindsOrderAndNextIds) {
    Numbering n = numbering(abstract("0", "decimal") + abstract("1", "none") + num("x", "0") + num("10", "1") +
                            num("3", "0", R"(<w:lvlOverride w:ilvl="1"><w:lvl w:ilvl="1"><w:numFmt w:val="upperRoman"/></w:lvl></w:lvlOverride>)"));
    std::vector<std::string> order;
    for (const auto& d : n.nums) order.push_back(d.num_id);
    EXPECT_EQ(order, (std::vector<std::string>{"3", "10", "x"}));
    EXPECT_EQ(n.kind("x", 0), ListKind::Numbered);
    EXPECT_EQ(n.kind("x", 1), ListKind::Bullet);
    EXPECT_EQ(n.kind("3", 1), ListKind::Numbered);  // the override
    EXPECT_EQ(n.kind("10", 0), ListKind::Bullet);   // "none" counts as a bullet
    EXPECT_EQ(n.kind("x", 12), ListKind::Bullet);   // level 12 asks for level 8; lvl 12 is ignored
    EXPECT_EQ(n.kind("99", 0), std::nullopt);
    // A new id is one more than the largest numeric id, here 10, and "x" takes no part in that.
    EXPECT_EQ(n.add_num("0", false), "11");
    EXPECT_TRUE(n.dirty);
}

// ensure() gives back the num for a kind of list and creates the num and its abstract definition
// on first use only, so asking twice must not add anything.
TEST(DocxNumbering, EnsureCreatesDefinitionsOnce) {
    Numbering n(std::nullopt, std::nullopt);
    EXPECT_EQ(n.ensure(ListKind::Bullet), "1");
    EXPECT_EQ(n.ensure(ListKind::Numbered), "2");
    EXPECT_EQ(n.ensure(ListKind::Bullet), "1");
    EXPECT_EQ(n.ensure(ListKind::Numbered), "2");
    std::vector<std::string> layout;
    // Pairs each element's name with its id to show the order of the children. The format wants
    // every w:abstractNum ahead of the first w:num, so the second definition has to be inserted
    // before w:num1, not appended.
    for (const auto& c : n.root.elements()) layout.push_back(c.name + std::string(c.attr("abstractNumId") ? *c.attr("abstractNumId") : *c.attr("numId")));
    EXPECT_EQ(layout, (std::vector<std::string>{"w:abstractNum1", "w:abstractNum2", "w:num1", "w:num2"}));
    // The numbered definition is the second child because it was ensured after the bullet one.
    const xml::Element& numbered = *n.root.children[1].as_element();
    const xml::Element* lvl8 = nullptr;
    for (const auto& l : numbered.elements()) {
        if (l.attr("ilvl") == "8") lvl8 = &l;
    }
    ASSERT_TRUE(lvl8);
    // Level 8 is the ninth and deepest level. Level numbers count from zero but placeholders from
    // one, hence "%9.".
    EXPECT_EQ(lvl8->to_xml(), R"(<w:lvl w:ilvl="8"><w:start w:val="1"/><w:numFmt w:val="lowerRoman"/><w:lvlText w:val="%9."/>)"
                              R"(<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="6480" w:hanging="360"/></w:pPr></w:lvl>)");
    EXPECT_EQ(n.kind("2", 1), ListKind::Numbered);
    EXPECT_EQ(n.kind("1", 4), ListKind::Bullet);
}

// ListFlow decides for each list item whether to use a num already given out, to restart, or to
// begin afresh. plan() only answers; the caller finds the id and reports it with commit(), and
// reset() marks the end of a list.
TEST(DocxNumbering, ListFlowContinuesAndRestarts) {
    Numbering n(std::nullopt, std::nullopt);
    ListFlow flow;
    // Carries out a plan the way a caller has to. Use already names the id. Restart takes an
    // unused restarting num if there is one and otherwise makes a new num on the same abstract
    // definition. Fresh takes the kind's ordinary num.
    auto give = [&](ListKind kind, std::uint8_t level) {
        ListPlan plan = flow.plan(kind, level, n);
        std::string id;
        if (auto* use = std::get_if<ListPlan::Use>(&plan.value)) {
            id = use->id;
        } else if (std::holds_alternative<ListPlan::Restart>(plan.value)) {
            // flow.used holds the ids already given out. A restarting num may serve only one list,
            // because a second list on it would count on from the first.
            id = n.restart_candidate(kind, flow.used).value_or("");
            if (id.empty()) {
                const std::string base = n.ensure(kind);
                std::string family;
                // add_num() wants the id of the abstract definition while ensure() returns that of
                // a num, so the definition is looked up through the num.
                for (const auto& d : n.nums) {
                    if (d.num_id == base) family = d.abstract_id;
                }
                id = n.add_num(family, true);
            }
        } else {
            id = n.ensure(kind);
        }
        // Without this the next plan would not know which num the list is on, and the items after
        // it could not continue it.
        flow.commit(kind, id);
        return id;
    };
    EXPECT_EQ(flow.plan(ListKind::Numbered, 0, n), (ListPlan{ListPlan::Fresh{}}));
    const std::string first = give(ListKind::Numbered, 0);
    EXPECT_EQ(give(ListKind::Bullet, 1), n.ensure(ListKind::Bullet));  // a bullet level inside
    EXPECT_EQ(give(ListKind::Numbered, 0), first);                     // the numbered list goes on
    flow.reset();
    // The kind's num has served one list already, so a new numbered list cannot simply take it
    // again: its numbers would run on from the earlier list.
    EXPECT_EQ(flow.plan(ListKind::Numbered, 0, n), (ListPlan{ListPlan::Restart{}}));
    const std::string second = give(ListKind::Numbered, 0);
    EXPECT_NE(second, first);
    const NumDef* restarted = nullptr;
    for (const auto& d : n.nums) {
        if (d.num_id == second) restarted = &d;
    }
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(restarted->restarts);
    flow.reset();
    // The expected id is taken before give() is called. Bullets show no count, so separate lists
    // can share one num.
    const std::string bullet = n.ensure(ListKind::Bullet);
    EXPECT_EQ(give(ListKind::Bullet, 0), bullet);  // bullet lists never restart

    // An unused restarting num of the family is reused before a new one is made.
    Numbering m = numbering(abstract("5", "decimal") + num("1", "5") +
                            num("2", "5", R"(<w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride>)"));
    // Num 1 has no start override and never qualifies, so num 2 is the candidate until it is
    // listed as used. The only definition is a numbered one, so bullets have no candidate.
    EXPECT_EQ(m.restart_candidate(ListKind::Numbered, {}), "2");
    EXPECT_EQ(m.restart_candidate(ListKind::Numbered, {"1", "2"}), std::nullopt);
    EXPECT_EQ(m.restart_candidate(ListKind::Bullet, {}), std::nullopt);
}

// The files LibreOffice and python-docx write.
constexpr const char* kCorpusFiles[] = {"tests/fuzz/corpus/docx/libreoffice.docx", "tests/fuzz/corpus/docx/python_docx.docx"};

// The part of a corpus file; none when the file holds no such part (a file that does not
// open fails the test).
std::optional<std::string> corpus_part(const char* file, const char* name) {
    // Opened as binary so that the bytes of the package reach the reader unchanged on every
    // platform.
    std::ifstream in(std::filesystem::path(OVISTO_SOURCE_DIR) / file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto pkg = package::Package::open(bytes.str());
    EXPECT_TRUE(pkg) << file;
    if (!pkg) return std::nullopt;
    // The result has two layers: the outer one fails when the part cannot be read, the inner one
    // is empty when the package has no such part. Only the first is a test failure here.
    auto part = pkg->read(name);
    EXPECT_TRUE(part) << file << ": " << name;
    if (!part || !*part) return std::nullopt;
    return std::move(**part);
}

// A table read from the part's bytes builds only what its definitions come from: they are the
// ones the whole tree gives, its tree in full is the whole parse, and a part that does not parse
// fails as the whole parse fails.
void expect_read_as_whole(const std::string& what, const std::string& bytes) {
    // The plain parse of the whole part is the yardstick: the reader must accept and refuse the
    // same input, with the same error text, and every comparison below is made against a table
    // built from this tree.
    auto tree = xml::parse(bytes);
    auto read = Styles::read("word/styles.xml", bytes);
    ASSERT_EQ(tree.has_value(), read.has_value()) << what;
    if (!tree) {
        EXPECT_EQ(read.error().display(), tree.error().display()) << what;
        return;
    }
    const Styles from_tree("word/styles.xml", *tree);
    ASSERT_EQ(read->defs.size(), from_tree.defs.size()) << what;
    for (std::size_t i = 0; i < from_tree.defs.size(); ++i) {
        const StyleDef& a = read->defs[i];
        const StyleDef& b = from_tree.defs[i];
        // Compared in one expression so that a failure names the style it concerns.
        EXPECT_TRUE(a.id == b.id && a.key == b.key && a.based_on == b.based_on && a.list == b.list &&
                    a.outline_level == b.outline_level && a.page_break_before == b.page_break_before &&
                    a.is_character == b.is_character && a.look.right_to_left == b.look.right_to_left)
            << what << " " << b.id;
    }
    // A table read from bytes stays partial until complete() is given the same bytes again; only
    // then does its root hold the entire tree. Completing is not a change, so dirty remains false.
    EXPECT_TRUE(read->partial()) << what;
    ASSERT_TRUE(read->complete(bytes)) << what;
    EXPECT_EQ(read->root, *tree) << what;
    EXPECT_FALSE(read->dirty);
    // A style added before the table is made whole lands where it lands in the whole tree.
    auto added = Styles::read("word/styles.xml", bytes);
    Styles whole("word/styles.xml", *tree);
    ASSERT_TRUE(added);
    // Both tables get the same additions in the same order, since the order decides where the new
    // styles stand in the root. The partial table is completed only afterwards and must keep what
    // was added to it.
    EXPECT_EQ(added->ensure(Preset{Preset::Tag::Heading, 2}), whole.ensure(Preset{Preset::Tag::Heading, 2})) << what;
    EXPECT_EQ(added->ensure(Preset::hyperlink()), whole.ensure(Preset::hyperlink())) << what;
    ASSERT_TRUE(added->complete(bytes));
    EXPECT_EQ(added->root, whole.root) << what;
    EXPECT_TRUE(added->dirty);
}

TEST(DocxStyles, ReadFromBytesAsFromTheWholeTree) {
    const std::string ns = R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    // The first table repeats elements that normally occur once, such as a second w:name and a
    // second w:pPr, so the reader has to settle them as the tree does. It also holds elements that
    // define no style, before and after the styles.
    const std::string cases[] = {
        "<w:styles" + ns + "><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>" +
            style("H1", "heading 1", R"(<w:basedOn w:val="N"/><w:pPr><w:keepNext/><w:numPr><w:ilvl w:val="2"/><w:numId w:val="4"/></w:numPr>)"
                                     R"(<w:outlineLvl w:val="0"/><w:pageBreakBefore/><w:bidi/></w:pPr><w:rPr><w:b/></w:rPr>)") +
            style("N", "Normal", R"(<w:name w:val="second"/><w:pPr><w:pageBreakBefore w:val="0"/></w:pPr><w:pPr><w:outlineLvl w:val="3"/></w:pPr>)") +
            style("C", "Strong", "<w:rPr><w:b/></w:rPr>", "character") + style("T", "Table Grid", "", "table") +
            "<w:latentStyles><w:lsdException w:name=\"x\"/></w:latentStyles></w:styles>",
        "<w:styles" + ns + "/>",
        "<w:styles" + ns + "><w:style w:styleId=\"a\"><w:name w:val=\"a\"/></w:style>",  // unclosed
        "<w:styles" + ns + "><w:style w:styleId=\"a\"><w:rPr><w:b/></w:rPr></w:styles>",  // mismatched
    };
    // Each part's own text serves as its label in failure messages.
    for (const std::string& c : cases) expect_read_as_whole(c, c);
    // The tables LibreOffice and python-docx write.
    for (const char* file : kCorpusFiles) {
        const std::optional<std::string> part = corpus_part(file, "word/styles.xml");
        ASSERT_TRUE(part) << file;
        expect_read_as_whole(file, *part);
    }
}

// The same for the numbering definitions.
void expect_numbering_read_as_whole(const std::string& what, const std::string& bytes,
                                    std::size_t halved_from = Numbering::kHalvedFrom) {
    // `halved_from` is the size from which the reader splits the part in two: 0 splits every part
    // and the largest size_t none. The outcome must not depend on it.
    auto tree = xml::parse(bytes);
    auto read = Numbering::read("word/numbering.xml", bytes, halved_from);
    ASSERT_EQ(tree.has_value(), read.has_value()) << what;
    if (!tree) {
        EXPECT_EQ(read.error().display(), tree.error().display()) << what;
        return;
    }
    const Numbering from_tree("word/numbering.xml", *tree);
    ASSERT_EQ(read->nums.size(), from_tree.nums.size()) << what;
    for (std::size_t i = 0; i < from_tree.nums.size(); ++i) {
        const NumDef& a = read->nums[i];
        const NumDef& b = from_tree.nums[i];
        EXPECT_TRUE(a.num_id == b.num_id && a.abstract_id == b.abstract_id && a.restarts == b.restarts &&
                    a.overrides == b.overrides)
            << what << " " << b.num_id;
    }
    EXPECT_EQ(read->abstracts, from_tree.abstracts) << what;
    // A kind may have no num at all. The empty id stands for that on both sides, so two tables
    // that both lack the kind agree.
    for (ListKind k : {ListKind::Bullet, ListKind::Numbered}) {
        const NumDef* a = read->first_of_kind(k);
        const NumDef* b = from_tree.first_of_kind(k);
        EXPECT_EQ(a ? a->num_id : "", b ? b->num_id : "") << what;
    }
    EXPECT_TRUE(read->partial()) << what;
    ASSERT_TRUE(read->complete(bytes)) << what;
    EXPECT_EQ(read->root, *tree) << what;
    EXPECT_FALSE(read->dirty);
    // Lists added before the definitions are made whole land where they land in the whole tree.
    auto added = Numbering::read("word/numbering.xml", bytes, halved_from);
    Numbering whole("word/numbering.xml", *tree);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->ensure(ListKind::Bullet), whole.ensure(ListKind::Bullet)) << what;
    EXPECT_EQ(added->ensure(ListKind::Numbered), whole.ensure(ListKind::Numbered)) << what;
    if (const NumDef* d = whole.first_of_kind(ListKind::Numbered)) {
        // Copied before the call because add_num() adds to whole.nums, which d points into;
        // growing it may move the element and leave d dangling.
        const std::string abstract_id = d->abstract_id;
        EXPECT_EQ(added->add_num(abstract_id, true), whole.add_num(abstract_id, true)) << what;
    }
    ASSERT_TRUE(added->complete(bytes));
    EXPECT_EQ(added->root, whole.root) << what;
    EXPECT_TRUE(added->dirty);
}

TEST(DocxNumbering, ReadFromBytesAsFromTheWholeTree) {
    const std::string ns = R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    // The first part lists num 2 ahead of num 1 and repeats w:numFmt and w:abstractNumId, so the
    // reader has to sort and to pick among duplicates as the tree does. The w:numIdMacAtCleanup
    // after the nums checks that an added num is placed alike in both.
    const std::string cases[] = {
        "<w:numbering" + ns + ">"
        R"(<w:abstractNum w:abstractNumId="3"><w:nsid w:val="1"/><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/>)"
        R"(<w:pPr><w:ind w:left="720"/></w:pPr></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
        R"(<w:abstractNum w:abstractNumId="4"><w:lvl w:ilvl="0"><w:numFmt w:val="none"/></w:lvl></w:abstractNum>)"
        R"(<w:num w:numId="2"><w:abstractNumId w:val="4"/></w:num>)"
        R"(<w:num w:numId="1"><w:abstractNumId w:val="3"/><w:abstractNumId w:val="4"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/>)"
        R"(<w:lvl w:ilvl="2"><w:numFmt w:val="lowerRoman"/></w:lvl></w:lvlOverride></w:num><w:numIdMacAtCleanup w:val="2"/></w:numbering>)",
        "<w:numbering" + ns + "/>",
        "<w:numbering" + ns + "><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>",  // unclosed
    };
    // Each read whole and, however short, in two halves.
    for (std::size_t halved_from : {Numbering::kHalvedFrom, std::size_t{0}}) {
        for (const std::string& c : cases) expect_numbering_read_as_whole(c, c, halved_from);
        for (const char* file : kCorpusFiles) {
            // Unlike the style table, numbering is optional in a package, so a file without the
            // part is passed over.
            if (const std::optional<std::string> part = corpus_part(file, "word/numbering.xml")) {
                expect_numbering_read_as_whole(file, *part, halved_from);
            }
        }
    }
}

// A long numbering part is parsed in two halves cut at a tag past its middle: wherever that
// cut falls (between the root's children, inside a comment, a CDATA section, an instruction
// or a definition, past the root's end) and whatever faults lie on either side of it, the
// definitions and the verdict are those of the whole part's parse.
TEST(DocxNumbering, HalvedReadingReadsAsTheWholePart) {
    const std::string ns = R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    const std::string open = "<w:numbering" + ns + ">";
    const std::string close = "</w:numbering>";
    // These two lambdas hide the helpers of the same names above: they take integer ids and write
    // a fuller level, with text and indents.
    auto abstract = [](int id, const char* format) {
        return "<w:abstractNum w:abstractNumId=\"" + std::to_string(id) + "\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"" +
               format + "\"/><w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>";
    };
    auto num = [](int id, int abstract_id) {
        return "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" + std::to_string(abstract_id) +
               "\"/></w:num>";
    };
    std::string many;
    // Forty definitions alternate between decimal and bullet, and num i points at definition i -
    // 1, so num 1 uses definition 0. A definition lost or read twice at the cut would change the
    // counts or the ids.
    for (int i = 0; i < 40; ++i) many += abstract(i, i % 2 ? "bullet" : "decimal") + "\n";
    for (int i = 1; i <= 40; ++i) many += num(i, i - 1) + "\n";
    // Filler around a construct that holds the middle of the part, a tag at its centre.
    const std::string pad(3000, ' ');
    // A num that looks real but lies inside another construct. If a cut inside a comment or CDATA
    // section took it for a tag of the root, num 99 would turn up among the definitions.
    const std::string fake = num(99, 0);
    // These are far shorter than the padding. In the cases built as before, pad, fake, pad, after,
    // the middle of the part therefore falls in the first pad, and the next thing that looks like
    // a tag is the fake num.
    const std::string before = abstract(0, "decimal") + num(1, 0);
    const std::string after = num(2, 0);
    struct Case {
        std::string name, bytes;
    };
    // The cases fall into three groups: cuts between ordinary definitions, cuts inside something
    // that is not a child of the root, and faults or extra roots on either side of the cut. The
    // last group matters because each half alone may look well formed.
    const Case cases[] = {
        {"many definitions", open + many + close},
        {"with the declaration and a mark", "\xEF\xBB\xBF" + std::string(xml::kDeclaration) + "\n" + open + many + close},
        {"a comment before the root holding a tag", "<!-- <w:numbering> -->" + open + many + close},
        {"the middle in a comment", open + before + "<!--" + pad + fake + pad + "-->" + after + close},
        {"the middle in a CDATA section", open + before + "<w:x><![CDATA[" + pad + fake + pad + "]]></w:x>" + after + close},
        {"the middle in an instruction", open + before + "<?pi " + pad + fake + pad + "?>" + after + close},
        {"the middle in a definition", open + before + "<w:num w:numId=\"3\">" + pad + fake + pad + "</w:num>" + after + close},
        {"the middle in an unknown element", open + before + "<w:x>" + pad + fake + pad + "</w:x>" + after + close},
        {"the middle past the root's end", open + before + close + "<!--" + pad + fake + pad + "-->"},
        {"the middle in text", open + before + pad + "<w:x>" + pad + "</w:x>" + after + close},
        {"no tag past the middle", open + before + pad + pad + close},
        {"an empty root", "<w:numbering" + ns + "/>" + pad},
        {"a fault before the middle", open + "<w:num>" + many + close},
        {"a fault after the middle", open + many + "<w:num w:numId=\"5\">" + close},
        {"the root's end tag missing", open + many},
        {"the root's end tag misnamed", open + many + "</w:numberin>"},
        {"a stray end tag after the middle", open + many + "</w:num>" + close},
        {"content after the root", open + many + close + "<w:num/>"},
        {"a second root after the middle", open + many + close + open + many + close},
        {"a second root before the middle", open + before + close + open + many + close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same reader is run twice, once never splitting and once always, so a difference can
        // come only from the split.
        auto whole = Numbering::read("word/numbering.xml", c.bytes, std::numeric_limits<std::size_t>::max());
        auto halved = Numbering::read("word/numbering.xml", c.bytes, 0);
        // The message takes its error from whichever read failed. gtest evaluates it only when the
        // assertion fails, and then exactly one of the two holds an error.
        ASSERT_EQ(halved.has_value(), whole.has_value()) << (whole ? halved : whole).error().display();
        if (!whole) {
            // The error text must match as well, so a fault met in the second half has to be
            // reported as if the part had been read from its start.
            EXPECT_EQ(halved.error().display(), whole.error().display());
            continue;
        }
        EXPECT_EQ(halved->root, whole->root);
        EXPECT_EQ(halved->abstracts, whole->abstracts);
        ASSERT_EQ(halved->nums.size(), whole->nums.size());
        for (std::size_t i = 0; i < whole->nums.size(); ++i) {
            EXPECT_EQ(halved->nums[i].num_id, whole->nums[i].num_id);
            EXPECT_EQ(halved->nums[i].abstract_id, whole->nums[i].abstract_id);
        }
        // Also compares the halved read with a plain parse of the whole part, so a mistake common
        // to both ways of reading would still show, and repeats the additions and the completion
        // on it.
        expect_numbering_read_as_whole(c.name, c.bytes, 0);
    }
}

}  // namespace
}  // namespace ovisto::document::docx
