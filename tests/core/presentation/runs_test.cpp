/*
 * Checks the functions that read, rewrite, split, merge and format the runs of a DrawingML
 * paragraph held as an XML tree. Each test parses a small tree with p(), runs an operation on it
 * and compares the result with exact markup, through inner() for children or to_xml() for a whole
 * element, so the order of attributes and children counts. Offsets count characters, not bytes: a
 * break takes one, a field the length of its text, and the step from one paragraph of a body to
 * the next takes one more.
 */
#include "core/presentation/runs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/document/package/xml.hpp"

namespace {

using namespace ovisto::presentation;
namespace xml = ovisto::document::xml;

const char* kA = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";

// Parses children written without the namespace declaration into an "a:p" (or other root).
xml::Element p(const std::string& children, const std::string& root = "a:p") {
    // Just the a prefix is declared, so a root such as p:txBody relies on the parser accepting an
    // undeclared prefix.
    auto e = xml::parse(fmt::format("<{} {}>{}</{}>", root, kA, children, root));
    EXPECT_TRUE(e.has_value()) << children;
    // EXPECT records a parse failure and the test goes on with an empty element, since the ASSERT
    // macros cannot be used in a function that returns a value.
    xml::Element out = e ? *e : xml::Element();
    // Without this the to_xml() comparisons of a whole a:rPr would also carry the xmlns:a
    // declaration.
    out.attrs.clear();  // compare children only
    return out;
}

// Joins the children in document order. Text nodes go in raw, without escaping, and nodes that are
// neither element nor text are skipped.
std::string inner(const xml::Element& e) {
    std::string out;
    for (const auto& n : e.children) {
        if (const auto* c = n.as_element()) {
            out += c->to_xml();
        } else if (const auto* t = n.as_text()) {
            out += *t;
        }
    }
    return out;
}

TEST(Runs, ReadsPiecesTextAndStyles) {
    auto para = p(R"(<a:pPr lvl="1"/><a:r><a:rPr sz="1800" b="1" u="sng"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:rPr><a:t>Hé</a:t></a:r>)"
                  R"(<a:br><a:rPr i="true"/></a:br><a:fld id="x" type="slidenum"><a:rPr u="none"/><a:t>7</a:t></a:fld>)"
                  R"(<a:r><a:t>end</a:t></a:r><a:endParaRPr sz="1200" b="0"/>)");
    auto ps = runs::pieces(para);
    ASSERT_EQ(ps.size(), 4u);
    // The a:pPr is child 0, so the first run is child 1. "Hé" is three bytes in UTF-8 but two
    // characters, hence the end at 2.
    EXPECT_EQ((std::vector<std::size_t>{ps[0].child, ps[0].start, ps[0].end}), (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_EQ(ps[1].kind, runs::Piece::Break);
    EXPECT_EQ(ps[1].end, 3u);
    EXPECT_EQ(ps[2].kind, runs::Piece::Field);
    // The break covers 2 to 3 and the field "7" covers 3 to 4, so "end" starts at 4 and ends at 7.
    EXPECT_EQ(ps[3].start, 4u);
    EXPECT_EQ(ps[3].end, 7u);
    EXPECT_EQ(runs::paragraph_text(para), "Hé\u20287end");

    auto rs = runs::paragraph_runs(para, Palette{});
    ASSERT_EQ(rs.size(), 4u);
    // The sz attribute is in hundredths of a point: 1800 gives 18.
    EXPECT_EQ(rs[0].style.size, 18.0f);
    EXPECT_EQ(rs[0].style.bold, true);
    EXPECT_TRUE(rs[0].style.underline);
    EXPECT_EQ(rs[0].style.color, (Rgb{255, 0, 0}));
    EXPECT_EQ(rs[1].text, "\u2028");
    EXPECT_EQ(rs[1].style.italic, true);
    EXPECT_FALSE(rs[2].style.underline);  // "none"
    // A run without rPr gets the default style; it takes nothing from its neighbours or from
    // endParaRPr.
    EXPECT_EQ(rs[3].style, TextRunStyle{});
    auto end = runs::end_style(para, Palette{});
    EXPECT_EQ(end.size, 12.0f);
    EXPECT_FALSE(end.bold.value_or(false));
}

TEST(Runs, RunPropertiesForNewText) {
    // The run has no rPr of its own, so the properties come from the field behind it.
    EXPECT_EQ(runs::run_properties(p(R"(<a:r><a:t>x</a:t></a:r><a:fld><a:rPr b="1"/><a:t>1</a:t></a:fld>)"))->to_xml(),
              R"(<a:rPr b="1"/>)");
    // With no runs, endParaRPr is the source: its attributes and children are kept and the element
    // is renamed to rPr.
    EXPECT_EQ(runs::run_properties(p(R"(<a:endParaRPr lang="en" sz="900"><a:latin typeface="X"/></a:endParaRPr>)"))->to_xml(),
              R"(<a:rPr lang="en" sz="900"><a:latin typeface="X"/></a:rPr>)");
    // The new name follows the prefix of its source, so an unprefixed endParaRPr gives rPr and not
    // a:rPr.
    EXPECT_EQ(runs::run_properties(p(R"(<endParaRPr sz="900"/>)", "p"))->name, "rPr");
    EXPECT_FALSE(runs::run_properties(p("<a:pPr/>")));
}

TEST(Runs, WriteParagraph) {
    // Text outside the changed stretch keeps its runs. From "Hello world" to "Hello big world" the
    // start "Hello " and the end "world" stay, and "big " goes in at offset 6; that is a boundary
    // between two runs, and the one before it takes the text.
    struct Case {
        const char* name;
        const char* before;
        const char* text;
        // In "p12" to "p13" just the last digit differs, but a field cannot be edited in part: the
        // whole "12" goes and "13" joins the plain run "p".
        const char* after;
    } cases[] = {
        {"insertion joins the bold run before it",
         R"(<a:r><a:rPr b="1"/><a:t>Hello </a:t></a:r><a:r><a:t>world</a:t></a:r>)", "Hello big world",
         R"(<a:r><a:rPr b="1"/><a:t>Hello big </a:t></a:r><a:r><a:t>world</a:t></a:r>)"},
        {"a field is replaced whole and lends its rPr",
         R"(<a:fld id="1" type="slidenum"><a:rPr sz="900"/><a:t>12</a:t></a:fld><a:endParaRPr/>)", "13",
         R"(<a:r><a:rPr sz="900"/><a:t>13</a:t></a:r><a:endParaRPr/>)"},
        {"a line separator becomes br",
         R"(<a:r><a:rPr i="1"/><a:t>a</a:t></a:r>)", "a\u2028b",
         R"(<a:r><a:rPr i="1"/><a:t>a</a:t></a:r><a:br><a:rPr i="1"/></a:br><a:r><a:rPr i="1"/><a:t>b</a:t></a:r>)"},
        {"deleting everything keeps pPr and endParaRPr",
         R"(<a:pPr/><a:r><a:t>x</a:t></a:r><a:br/><a:fld><a:t>1</a:t></a:fld><a:endParaRPr sz="1"/>)", "",
         R"(<a:pPr/><a:endParaRPr sz="1"/>)"},
        {"text into an empty paragraph goes before endParaRPr with its properties",
         R"(<a:pPr/><a:endParaRPr sz="1400"/>)", "new",
         R"(<a:pPr/><a:r><a:rPr sz="1400"/><a:t>new</a:t></a:r><a:endParaRPr sz="1400"/>)"},
        {"a replacement takes the look of the replaced text",
         R"(<a:r><a:t>ab</a:t></a:r><a:r><a:rPr b="1"/><a:t>cd</a:t></a:r><a:r><a:t>ef</a:t></a:r>)", "abXYef",
         R"(<a:r><a:t>ab</a:t></a:r><a:r><a:rPr b="1"/><a:t>XY</a:t></a:r><a:r><a:t>ef</a:t></a:r>)"},
        {"an insertion at the start looks like what follows",
         R"(<a:r><a:rPr b="1"/><a:t>cd</a:t></a:r>)", "abcd", R"(<a:r><a:rPr b="1"/><a:t>abcd</a:t></a:r>)"},
        {"an edit next to a field never cuts it",
         R"(<a:r><a:t>p</a:t></a:r><a:fld><a:t>12</a:t></a:fld>)", "p13",
         R"(<a:r><a:t>p13</a:t></a:r>)"},
        {"deleting in the middle of a run",
         R"(<a:r><a:t>abcdef</a:t></a:r>)", "abef", R"(<a:r><a:t>abef</a:t></a:r>)"},
        {"unchanged text changes nothing",
         R"(<a:r><a:t>a</a:t></a:r><a:r><a:t>b</a:t></a:r>)", "ab", R"(<a:r><a:t>a</a:t></a:r><a:r><a:t>b</a:t></a:r>)"},
        {"multi-byte characters count as one",
         R"(<a:r><a:t>оʻzb</a:t></a:r>)", "оʻXzb", R"(<a:r><a:t>оʻXzb</a:t></a:r>)"},
    };
    for (const auto& c : cases) {
        auto para = p(c.before);
        runs::write_paragraph(para, c.text);
        EXPECT_EQ(inner(para), c.after) << c.name;
        // Reading the text back checks the round trip too, for instance U+2028 written as a:br and
        // read as U+2028 again.
        EXPECT_EQ(runs::paragraph_text(para), c.text) << c.name;
    }
}

TEST(Runs, FormatBody) {
    auto body = p(R"(<a:bodyPr/><a:p><a:r><a:t>abcdef</a:t></a:r></a:p>)", "p:txBody");
    // Members left unset in a RunFormat write nothing, so b is the one attribute that appears
    // below.
    runs::RunFormat bold;
    bold.bold = true;
    // The range is half open: 2 to 4 covers "cd", and the run is split at both ends before the
    // middle part gets its rPr.
    runs::format_body(body, runs::Range{2, 4}, bold);
    const xml::Element& para = *body.child("p");
    EXPECT_EQ(inner(para), R"(<a:r><a:t>ab</a:t></a:r><a:r><a:rPr b="1"/><a:t>cd</a:t></a:r><a:r><a:t>ef</a:t></a:r>)");
    // The whole body afterwards: three equal runs merge back into one, and the paragraph end
    // gets the format so that text typed later matches.
    runs::format_body(body, std::nullopt, bold);
    EXPECT_EQ(inner(*body.child("p")), R"(<a:r><a:rPr b="1"/><a:t>abcdef</a:t></a:r><a:endParaRPr b="1"/>)");
}

TEST(Runs, FormatBodyAcrossParagraphs) {
    // Offsets run over "ab\ncd\n\nef": the range 1..4 touches "b" and "c"; empty paragraphs are
    // left alone by a range.
    auto body = p(R"(<a:p><a:r><a:t>ab</a:t></a:r></a:p><a:p><a:r><a:t>cd</a:t></a:r></a:p><a:p/><a:p><a:r><a:t>ef</a:t></a:r></a:p>)",
                  "p:txBody");
    runs::RunFormat size;
    // Half points survive the conversion to hundredths: 10.5 becomes sz="1050".
    size.size = 10.5f;
    // "ab" starts at 0, "cd" at 3, the empty paragraph at 6 and "ef" at 7, so 1 to 4 takes "b",
    // the paragraph step and "c".
    runs::format_body(body, runs::Range{1, 4}, size);
    std::vector<std::string> got;
    for (const auto& e : body.elements()) got.push_back(inner(e));
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"(<a:r><a:t>a</a:t></a:r><a:r><a:rPr sz="1050"/><a:t>b</a:t></a:r>)",
                       R"(<a:r><a:rPr sz="1050"/><a:t>c</a:t></a:r><a:r><a:t>d</a:t></a:r>)",
                       "",
                       R"(<a:r><a:t>ef</a:t></a:r>)",
                   }));
    // Without a range, empty paragraphs get an endParaRPr too.
    runs::format_body(body, std::nullopt, size);
    EXPECT_EQ(inner(*std::next(body.elements().begin(), 2)), R"(<a:endParaRPr sz="1050"/>)");
}

TEST(Runs, FormatBodyWidensOverFields) {
    auto body = p(R"(<a:p><a:r><a:t>ab</a:t></a:r><a:fld id="f"><a:t>123</a:t></a:fld></a:p>)", "p:txBody");
    runs::RunFormat bold;
    bold.bold = true;
    // Offset 3 is the "2" inside the field, which spans 2 to 5. The format covers the whole field,
    // and the field keeps its id.
    runs::format_body(body, runs::Range{3, 4}, bold);
    EXPECT_EQ(inner(*body.child("p")), R"(<a:r><a:t>ab</a:t></a:r><a:fld id="f"><a:rPr b="1"/><a:t>123</a:t></a:fld>)");
}

TEST(Runs, ApplyFormatColour) {
    // The new fill must take the place of the old one, between ln and latin, because the schema
    // fixes the order of these children.
    auto rpr = p(R"(<a:ln w="1"/><a:gradFill/><a:latin typeface="X"/>)", "a:rPr");
    runs::RunFormat f;
    f.color = Color::rgb(0, 0, 255);
    f.size = 18.0f;
    runs::apply_format(rpr, f);
    EXPECT_EQ(rpr.to_xml(),
              R"(<a:rPr sz="1800"><a:ln w="1"/><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill><a:latin typeface="X"/></a:rPr>)");
    auto plain = p(R"(<a:noFill/><a:latin typeface="X"/>)", "a:rPr");
    f = {};
    f.color = Color::scheme("accent1");
    // An explicit false is written as b="0", which differs from leaving bold unset.
    f.bold = false;
    // NaN has no integer value; it is written as 0.
    f.size = std::numeric_limits<float>::quiet_NaN();
    runs::apply_format(plain, f);
    EXPECT_EQ(plain.to_xml(),
              R"(<a:rPr sz="0" b="0"><a:solidFill><a:schemeClr val="accent1"/></a:solidFill><a:latin typeface="X"/></a:rPr>)");
    auto huge = p("", "rPr");
    f = {};
    // 1e30 points times 100 is far beyond 64 bits, so the value is held at the largest signed one.
    // A plain cast out of range would be undefined behaviour.
    f.size = 1e30f;
    runs::apply_format(huge, f);
    EXPECT_EQ(huge.attr("sz"), "9223372036854775807");
}

TEST(Runs, MergeNeedsIdenticalNeighbours) {
    struct Case {
        const char* name;
        const char* children;
        std::size_t runs_after;
    } cases[] = {
        {"attribute order blocks a merge",
         R"(<a:r><a:rPr b="1" i="1"/><a:t>a</a:t></a:r><a:r><a:rPr i="1" b="1"/><a:t>b</a:t></a:r>)", 2},
        {"equal properties merge", R"(<a:r><a:rPr b="1"/><a:t>a</a:t></a:r><a:r><a:rPr b="1"/><a:t>b</a:t></a:r>)", 1},
        {"no properties on either merge", R"(<a:r><a:t>a</a:t></a:r><a:r><a:t>b</a:t></a:r><a:r><a:t>c</a:t></a:r>)", 1},
        {"one side without rPr", R"(<a:r><a:t>a</a:t></a:r><a:r><a:rPr/><a:t>b</a:t></a:r>)", 2},
        {"an extLst blocks", R"(<a:r><a:t>a</a:t><a:extLst/></a:r><a:r><a:t>b</a:t></a:r>)", 2},
        {"a break between", R"(<a:r><a:t>a</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r>)", 2},
        {"a text node between", R"(<a:r><a:t>a</a:t></a:r> <a:r><a:t>b</a:t></a:r>)", 2},
        {"run attributes differ", R"(<a:r x="1"><a:t>a</a:t></a:r><a:r><a:t>b</a:t></a:r>)", 2},
    };
    for (const auto& c : cases) {
        auto para = p(c.children);
        runs::merge_runs(para);
        std::size_t n = 0;
        // is("r") matches the name without its prefix and adds 1 for each run, so breaks are not
        // counted.
        for (const auto& e : para.elements()) n += e.is("r");
        EXPECT_EQ(n, c.runs_after) << c.name;
    }
    // Three runs in a row must end as one with the text in order, not just the first pair.
    auto para = p(R"(<a:r><a:t>a</a:t></a:r><a:r><a:t>b</a:t></a:r><a:r><a:t>c</a:t></a:r>)");
    runs::merge_runs(para);
    EXPECT_EQ(runs::paragraph_text(para), "abc");
}

TEST(Runs, SplitAtOnlyInsideRuns) {
    auto para = p(R"(<a:r><a:rPr b="1"/><a:t>abc</a:t></a:r><a:fld><a:t>12</a:t></a:fld>)");
    runs::split_at(para, 3);  // a boundary: nothing
    runs::split_at(para, 4);  // inside a field: nothing
    // Neither call may split anything: 3 is where the run ends and the field starts, and 4 lies
    // between the two digits of the field.
    EXPECT_EQ(para.children.size(), 2u);
    // Both halves get their own copy of the rPr, so the look of the text does not change.
    runs::split_at(para, 1);
    EXPECT_EQ(inner(para), R"(<a:r><a:rPr b="1"/><a:t>a</a:t></a:r><a:r><a:rPr b="1"/><a:t>bc</a:t></a:r><a:fld><a:t>12</a:t></a:fld>)");
}

}  // namespace
