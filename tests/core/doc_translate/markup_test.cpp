/*
 * Checks the round trip of a paragraph: its runs are turned into one text with numbered tags, a
 * translation of that text comes back, and the pieces are written into the original runs as edits.
 * Text in the base formatting is sent untagged, other formatting becomes a numbered span, and an
 * object or field becomes a single numbered placeholder. If the translated text cannot be matched
 * to the runs, the words are kept, the formatting is given up and the result is flagged as
 * simplified. Further tests cover splicing the edits into the source and writing OpenDocument
 * whitespace.
 */
#include "core/doc_translate/markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/doc_translate/parts.hpp"

namespace ovisto::doc_translate::markup {
namespace {

using test::restore_first;
using test::tagged_texts;
using test::word_part;

// These run builders insert the text as it stands, so callers must write character references
// themselves. They add no xml:space attribute either, which is why expected runs that gain one are
// spelled out in full. Called with an empty string, they show how a run looks once its text has
// been emptied.
std::string r(const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; }
std::string rb(const std::string& text) { return "<w:r><w:rPr><w:b/></w:rPr><w:t>" + text + "</w:t></w:r>"; }
std::string ri(const std::string& text) { return "<w:r><w:rPr><w:i/></w:rPr><w:t>" + text + "</w:t></w:r>"; }
// Serves as the plain example of an object: a numbered placeholder in the tagged text and a space
// in the plain text.
const std::string kTab = "<w:r><w:tab/></w:r>";
std::string p(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }

TEST(Markup, TaggedAndPlainTexts) {
    struct Case {
        const char* name;
        std::string runs;
        std::string tagged;  // empty: no paragraph
        std::string plain;
    };
    // The base is the formatting with the most text: in the first case plain text has 7 characters
    // against 5 in bold, so only "world" is tagged. Spans and objects draw on one counter, hence
    // 1, 2, 3 for bold, tab, italic. Objects at either end take no number, so the tab inside
    // "Middle" is x1 although another comes before it. Text without a letter makes no paragraph at
    // all.
    const std::vector<Case> cases = {
        {"base is the longest formatting", r("Hello ") + rb("world") + r("!"), "Hello <1>world</1>!", "Hello world!"},
        {"one formatting throughout", r("All ") + r("plain"), "All plain", "All plain"},
        {"a tie goes to the first seen", r("ab") + rb("cd"), "ab<1>cd</1>", "abcd"},
        {"a blank bold run gets no tag", r("one") + rb(" ") + r("two"), "one two", "one two"},
        {"numbering is shared by spans and objects", r("plain text here ") + rb("bold") + kTab + ri("italic"),
         "plain text here <1>bold</1><x2/><3>italic</3>", "plain text here bold italic"},
        {"objects at the ends are not part of it", kTab + r("Mid") + kTab + r("dle") + kTab, "Mid<x1/>dle", "Mid dle"},
        {"only objects", kTab + kTab, "", ""},
        {"only digits and punctuation", r("- 42 % ") + rb("7"), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = test::scanned(word_part(p(c.runs)));
        // The case expects no paragraph, so it must stop here: the size check below would fail and
        // end the whole test.
        if (c.tagged.empty()) {
            EXPECT_TRUE(list.empty());
            continue;
        }
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].paragraph.tagged(), c.tagged);
        EXPECT_EQ(list[0].paragraph.plain(), c.plain);
    }
}

// Runs are never removed. A piece of translation goes into one run, and runs whose text moved
// elsewhere stay behind with an empty text element, so the surrounding markup remains intact.
TEST(Markup, RestoreDistributesTranslationsIntoTheirRuns) {
    struct Case {
        const char* name;
        std::string runs;
        std::string translation;
        std::string want_runs;  // the paragraph's runs afterwards
        // In the true cases the whole translation ends up in the first run and the other text runs
        // are emptied.
        bool simplified;
    };
    // Blanks inside a tag are tolerated, but a missing, added or reordered tag is not. In "Bold
    // tail" the plain part is the base, with 5 characters against 4, so "Pre " comes before any
    // base run and joins the bold span. An untagged stretch is compared as a whole: "aa bb" came
    // back unchanged and keeps its bold blank, while "XX YY" differs and goes entirely into the
    // first base run.
    const std::vector<Case> cases = {
        {"tags as sent", r("Hello ") + rb("world") + r("!"), "Hola <1>mundo</1>!",
         "<w:r><w:t xml:space=\"preserve\">Hola </w:t></w:r>" + rb("mundo") + r("!"), false},
        {"tags an engine spaced out", r("Hello ") + rb("world") + r("!"), "Hola < 1 >mundo< /1>!",
         "<w:r><w:t xml:space=\"preserve\">Hola </w:t></w:r>" + rb("mundo") + r("!"), false},
        {"a dropped close tag", r("Hello ") + rb("world") + r("!"), "Hola <1>mundo!", r("Hola mundo!") + rb("") + r(""),
         true},
        {"swapped tags", r("aaaaaa ") + rb("b") + ri("c"), "x <2>C</2><1>B</1>", r("x CB") + rb("") + ri(""), true},
        {"an added tag", r("Hello ") + rb("world"), "Hola <1>mundo</1><2>!</2>", r("Hola mundo!") + rb(""), true},
        {"text before the first span goes into it", rb("Bold") + r(" tail"), "Pre <1>Negrita</1> cola",
         rb("Pre Negrita") + "<w:r><w:t xml:space=\"preserve\"> cola</w:t></w:r>", false},
        {"text after a placeholder joins the span before", r("aaaaa") + rb("bb") + kTab + kTab + r("ccccc"),
         "AAAAA<1>BB</1><x2/>zz<x3/>CCCCC", r("AAAAA") + rb("BBzz") + kTab + kTab + r("CCCCC"), false},
        {"stray text without any span", r("aaa") + kTab + kTab + r("bbb"), "AAA<x1/>z<x2/>BBB",
         r("AAAzBBB") + kTab + kTab + r(""), true},
        {"a changed gap goes to its first base item", r("aa") + rb(" ") + r("bb"), "XX YY",
         r("XX YY") + rb("") + r(""), false},
        {"an unchanged gap keeps every item", r("aa") + rb(" ") + r("bb") + ri("cc"), "aa bb<1>CC</1>",
         r("aa") + rb(" ") + r("bb") + ri("CC"), false},
        {"markup characters are escaped, quotes are not", r("Say hi"), "Say \"<a> & b\"",
         r("Say \"&lt;a&gt; &amp; b\""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole part, not only the text, also catches an edit that touches markup
        // around the runs.
        auto got = restore_first(word_part(p(c.runs)), c.translation);
        EXPECT_EQ(got.part, word_part(p(c.want_runs)));
        EXPECT_EQ(got.simplified, c.simplified);
    }
}

TEST(Markup, RestoringTheSameTextMakesNoEdits) {
    // Text spread over pieces and references: equal text, no edits, even though a rewrite
    // would write it differently.
    const std::string part = word_part(p(r("Fish &amp; ") + r("chi&#112;s") + rb("now")));
    // Character 112 is p, so the plain runs decode to "Fish & chips". A rewrite would put all of
    // it into the first run and write the p directly, so the comparison has to be made on decoded
    // text.
    auto list = test::scanned(part);
    ASSERT_EQ(list.size(), 1u);
    auto [edits, simplified] = list[0].paragraph.restore(list[0].paragraph.tagged(), part, true);
    EXPECT_TRUE(edits.empty());
    EXPECT_FALSE(simplified);
}

// The attribute is needed where text starts or ends with whitespace, which Word may otherwise
// strip. It is added only if the element has no xml:space yet: an existing value, even "default",
// is left alone, since a second attribute of the same name would make the XML malformed.
TEST(Markup, SpacePreserveIsAddedOnlyWhereTheFamilyWantsIt) {
    struct Case {
        const char* name;
        std::string part;
        const scan::Vocabulary* vocabulary;
        std::string translation;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"word run gains it", word_part(p(r("Text"))), &scan::wordprocessing(), " lead",
         word_part(p("<w:r><w:t xml:space=\"preserve\"> lead</w:t></w:r>"))},
        {"trailing no-break space counts", word_part(p(r("Text"))), &scan::wordprocessing(), "tail\xC2\xA0",
         word_part(p("<w:r><w:t xml:space=\"preserve\">tail\xC2\xA0</w:t></w:r>"))},
        {"already there", word_part(p("<w:r><w:t xml:space='default'>Text</w:t></w:r>")), &scan::wordprocessing(),
         " x", word_part(p("<w:r><w:t xml:space='default'> x</w:t></w:r>"))},
        {"inner space needs nothing", word_part(p(r("Text"))), &scan::wordprocessing(), "a b", word_part(p(r("a b")))},
        {"drawing text never", test::drawing_part("<a:p><a:r><a:t>Text</a:t></a:r></a:p>"), &scan::drawing(), " x",
         test::drawing_part("<a:p><a:r><a:t> x</a:t></a:r></a:p>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restore_first(c.part, c.translation, *c.vocabulary).part, c.want);
    }
    // An emptied piece gets no start-tag edit.
    auto two = word_part(p(r("aaaa ") + r("bbbb")));
    auto list = test::scanned(two);
    ASSERT_EQ(list.size(), 1u);
    // Both runs share one formatting, so the first item covers two pieces. The new text starts
    // with a space, so the first piece needs its start tag changed as well as its text.
    auto edits = span_edits(two, list[0].paragraph.items[0], " new", true);
    ASSERT_EQ(edits.size(), 3u);  // start tag, first piece, second piece emptied
    // An empty replacement deletes the piece's text and leaves its element in place.
    EXPECT_EQ(edits[2].replacement, "");
}

// An edit is a start, an end that is not included, and a replacement: {1, 2, "a"} replaces only
// the character at offset 1.
TEST(Markup, SpliceAppliesEditsInOrderAndDropsOverlaps) {
    const std::string src = "0123456789";
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        std::string want;
        // Indexes refer to the list as passed in, not to the order in which the edits are applied.
        std::vector<std::size_t> dropped;  // the edits left out, by index
    };
    // Edits are applied by start offset, and those with equal starts keep their list order. One
    // that begins before the last applied edit ends is dropped, while one that begins exactly
    // there is kept, so 2 to 4 and 4 to 6 both apply. Empty ranges are insertions: at offset 3,
    // "a" and "b" go in ahead of "c", which then replaces the digit 3.
    const std::vector<Case> cases = {
        {"no edits", {}, "0123456789", {}},
        {"in order", {{1, 2, "a"}, {5, 7, "bc"}}, "0a234bc789", {}},
        {"reverse order", {{5, 7, "bc"}, {1, 2, "a"}}, "0a234bc789", {}},
        {"same start: the first listed wins", {{2, 4, "X"}, {2, 5, "Y"}}, "01X456789", {1}},
        {"an edit inside an applied one is dropped", {{2, 8, "X"}, {3, 4, "Y"}}, "01X89", {1}},
        {"adjacent edits both apply", {{2, 4, "X"}, {4, 6, "Y"}}, "01XY6789", {}},
        {"insertions at one offset keep list order", {{3, 3, "a"}, {3, 3, "b"}, {3, 4, "c"}}, "012abc456789", {}},
        {"whole part", {{0, 10, ""}}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both functions get the same list, so the edits reported as dropped must be exactly the
        // ones whose text is absent from the spliced result.
        EXPECT_EQ(splice(src, c.edits), c.want);
        EXPECT_EQ(overlapped(c.edits), c.dropped);
    }
}


namespace {

// Builds a Word field in its required order: begin, code, separate, result, end. The result is run
// markup rather than plain text, so a field can be nested by passing another call's output.
std::string field(const std::string& code, const std::string& result) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + code +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + result +
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}
// In Word the soft hyphen is an element of its own; in the extracted text it becomes the single
// character U+00AD.
const std::string kSoftHyphen = "<w:r><w:softHyphen/></w:r>";

}  // namespace

TEST(Markup, FieldsMarksAndSoftHyphensKeepTheirPlace) {
    struct Case {
        const char* name;
        std::string runs;
        std::string tagged;       // what is sent
        std::string translation;  // what comes back
        std::string want_runs;
        std::string plain;
    };
    // The same markup is used in the input and in the expected output, which shows that the field
    // comes back unchanged, result included.
    const std::string page = field(" PAGE ", r("1"));
    // Fields keep their result out of translation but show it in the plain text, as in "See 2
    // words here". A link field is the exception: its result is readable text and gets its own
    // span even when formatted like its surroundings. Bookmarks have no width, so "Kitablar" gains
    // no space where a tab would add one. A translated soft hyphen moves into a text element: its
    // own element is removed, leaving an empty run or, when it came first, being replaced by a new
    // text element.
    const std::vector<Case> cases = {
        {"a field between words is one placeholder, its result kept", r("Sahifa ") + page + r(" / jami"),
         "Sahifa <x1/> / jami", "SAHIFA <x1/> / JAMI",
         "<w:r><w:t xml:space=\"preserve\">SAHIFA </w:t></w:r>" + page + "<w:r><w:t xml:space=\"preserve\"> / JAMI</w:t></w:r>",
         "Sahifa 1 / jami"},
        {"a field at the end is left out of the text", r("Table ") + field(" SEQ Table ", r("1")), "Table ",
         "TABLE ", "<w:r><w:t xml:space=\"preserve\">TABLE </w:t></w:r>" + field(" SEQ Table ", r("1")), "Table "},
        {"a nested field goes whole into the outer one",
         r("See ") + field(" IF ", field(" PAGE ", r("2")) + r(" words")) + r(" here"), "See <x1/> here",
         "SEE <x1/> HERE",
         "<w:r><w:t xml:space=\"preserve\">SEE </w:t></w:r>" + field(" IF ", field(" PAGE ", r("2")) + r(" words")) +
             "<w:r><w:t xml:space=\"preserve\"> HERE</w:t></w:r>",
         "See 2 words here"},
        {"a field's result in other formatting stays too", r("Date ") + field(" DATE ", rb("2024")) + r(" now"),
         "Date <x1/> now", "DATE <x1/> NOW",
         "<w:r><w:t xml:space=\"preserve\">DATE </w:t></w:r>" + field(" DATE ", rb("2024")) +
             "<w:r><w:t xml:space=\"preserve\"> NOW</w:t></w:r>",
         "Date 2024 now"},
        {"a link field's text is translated as a span of its own",
         r("Visit ") + field(" HYPERLINK \"https://example.org\" ", r("our site")) + r(" now"), "Visit <1>our site</1> now",
         "VISIT <1>OUR SITE</1> NOW",
         "<w:r><w:t xml:space=\"preserve\">VISIT </w:t></w:r>" +
             field(" HYPERLINK \"https://example.org\" ", r("OUR SITE")) +
             "<w:r><w:t xml:space=\"preserve\"> NOW</w:t></w:r>",
         "Visit our site now"},
        {"a bookmark inside a word keeps its letters", r("Kita") + "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/>" + r("b") +
             "<w:bookmarkEnd w:id=\"1\"/>" + r("lar"),
         "Kita<x1/>b<x2/>lar", "KITA<x1/>B<x2/>LAR",
         r("KITA") + "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/>" + r("B") + "<w:bookmarkEnd w:id=\"1\"/>" + r("LAR"),
         "Kitablar"},
        {"marks side by side are one placeholder",
         r("One") + "<w:bookmarkStart w:id=\"5\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"5\"/>" + r(" two"),
         "One<x1/> two", "ONE<x1/> TWO",
         r("ONE") + "<w:bookmarkStart w:id=\"5\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"5\"/>" +
             "<w:r><w:t xml:space=\"preserve\"> TWO</w:t></w:r>",
         "One two"},
        {"a comment range over a split", r("Bu ") + "<w:commentRangeStart w:id=\"0\"/>" + r("matn ") + rb("qalin") +
             "<w:commentRangeEnd w:id=\"0\"/>" + r(" edi"),
         "Bu <x1/>matn <2>qalin</2><x3/> edi", "BU <x1/>MATN <2>QALIN</2><x3/> EDI",
         "<w:r><w:t xml:space=\"preserve\">BU </w:t></w:r><w:commentRangeStart w:id=\"0\"/>"
         "<w:r><w:t xml:space=\"preserve\">MATN </w:t></w:r>" + rb("QALIN") + "<w:commentRangeEnd w:id=\"0\"/>" +
             "<w:r><w:t xml:space=\"preserve\"> EDI</w:t></w:r>",
         "Bu matn qalin edi"},
        {"a soft hyphen stays in its word", r("Tarjima") + kSoftHyphen + r("chilar"), "Tarjima\u00ADchilar",
         "TARJIMA\u00ADCHILAR", r("TARJIMA\u00ADCHILAR") + "<w:r></w:r>" + r(""), "Tarjima\u00ADchilar"},
        {"a soft hyphen first in its run gets a text element", "<w:r><w:softHyphen/><w:t>ab</w:t></w:r>", "\u00ADab",
         "\u00ADAB", "<w:r><w:t xml:space=\"preserve\">\u00ADAB</w:t><w:t></w:t></w:r>", "\u00ADab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = test::scanned(word_part(p(c.runs)));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].paragraph.tagged(), c.tagged);
        EXPECT_EQ(list[0].paragraph.plain(), c.plain);
        auto got = restore_first(word_part(p(c.runs)), c.translation);
        EXPECT_EQ(got.part, word_part(p(c.want_runs)));
        // Each translation returns the tags exactly as sent, so none of these cases may fall back
        // to simplified text.
        EXPECT_FALSE(got.simplified);
    }
}

// A field can stand as a placeholder only if it both begins and ends within the paragraph.
// Treating the outer field here as one object would hide every entry from translation.
TEST(Markup, AFieldOverParagraphsLeavesTheirTextTranslated) {
    // A table of contents: the field begins in the first entry and ends in the last.
    const std::string part = word_part(
        "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>TOC</w:instrText></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + r("One ") + field(" PAGEREF a ", r("1")) + "</w:p>" +
        p(r("Two ") + field(" PAGEREF b ", r("2"))) +
        p(r("Three") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>") + p(r("After ") + field(" PAGE ", r("3")) + r(" x")));
    // The page numbers are complete fields at the end of their paragraphs, so they are left out
    // without a placeholder. The last entry shows that the outer field's end was noticed: a later
    // field between words is an x1 placeholder again.
    std::vector<std::string> want = {"One ", "Two ", "Three", "After <x1/> x"};
    EXPECT_EQ(tagged_texts(part), want);
}

TEST(Markup, OpenDocumentWhitespaceIsWrittenAsElements) {
    // OpenDocument collapses a run of spaces to one and ignores spaces at the start of a
    // paragraph, so the others must be elements. Of 40 spaces after "a" the first stays a
    // character and the count is 39, while three leading spaces all go into the element. A count
    // of one is not written, and a carriage return with its line feed makes a single break.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b", "a b"},
        {"a  b", "a <text:s/>b"},
        {"a" + std::string(40, ' ') + "b", "a <text:s text:c=\"39\"/>b"},
        {" lead", "<text:s/>lead"},
        {"   lead", "<text:s text:c=\"3\"/>lead"},
        {"tail ", "tail "},
        {"a\tb\nc\r\nd", "a<text:tab/>b<text:line-break/>c<text:line-break/>d"},
        {"x <&>", "x &lt;&amp;&gt;"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(odf_text(text, "text:"), want);
    }
    // With the third argument true, a leading space may stay a plain character, and only the
    // spaces after it become an element.
    EXPECT_EQ(odf_text(" a", "text:", true), " a");
    EXPECT_EQ(odf_text("  a", "text:", true), " <text:s/>a");
    EXPECT_EQ(odf_text("a  b", ""),
              "a <text:s xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"/>b");

    // Every run of spaces of the source comes back as a spaces element of the same count.
    const std::string body = "<text:p>one<text:s text:c=\"4\"/>two <text:span text:style-name=\"T\">three</text:span></text:p>";
    const std::string part = test::odf_part(body);
    // The four spaces are written as one character and an element counting 3, the same total as
    // the single element in the source. "three" is the tagged span because the unstyled text is
    // longer, 11 characters against 5.
    auto got = restore_first(part, "ONE    TWO <1>THREE</1>", scan::opendocument_text());
    EXPECT_EQ(got.part, test::odf_part("<text:p>ONE <text:s text:c=\"3\"/>TWO <text:span text:style-name=\"T\">THREE</text:span></text:p>"));
    EXPECT_FALSE(got.simplified);
}

}  // namespace
}  // namespace ovisto::doc_translate::markup
