// The quick tree reader against the general parser: every tree it makes is the general
// parser's to the byte, and whatever it does not take (other encodings, document types, names
// beyond ASCII, every fault) is read by the general parser, with the same answer as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/limits.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml_quick.hpp"
#include "core/document/package/xml_view.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::document::xml {
namespace {

namespace fs = std::filesystem;

std::string nested(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "<d>";
    for (std::size_t i = 0; i < depth; ++i) s += "</d>";
    return s;
}

// Each element's source bytes read back as that element.
void expect_markup_reads_back(const ViewElement& e, std::string_view input) {
    ASSERT_FALSE(e.markup.empty()) << input;
    auto again = parse(e.markup);
    ASSERT_TRUE(again.has_value()) << e.markup;
    EXPECT_EQ(*again, e.copy()) << e.markup;
    for (const ViewElement& c : e.elements()) expect_markup_reads_back(c, input);
}

// The view tree of a document is its element tree to the byte: copied, it is that tree, and it
// writes the same markup. `walk_markup`: every element's source bytes are checked too.
void expect_same_view(std::string_view input, const Result<Element>& tree, bool walk_markup) {
    auto view = parse_view(input);
    ASSERT_EQ(view.has_value(), tree.has_value()) << input;
    if (!tree) {
        EXPECT_EQ(view.error().text, tree.error().text) << input;
        return;
    }
    EXPECT_EQ(view->root().copy(), *tree) << input;
    std::string written;
    view->root().write(written);
    EXPECT_EQ(written, tree->to_xml()) << input;
    if (walk_markup) expect_markup_reads_back(view->root(), input);
}

// The two readers agree: the quick one took the document and made the general parser's tree.
void expect_taken(const std::string& input) {
    auto quick = detail::parse_quick(input);
    auto general = detail::parse_general(input);
    ASSERT_TRUE(quick.has_value()) << "quick reader gave up on: " << input;
    ASSERT_TRUE(general.has_value()) << input << ": " << general.error().display();
    EXPECT_EQ(*quick, *general) << input;
    EXPECT_EQ(quick->to_xml(), general->to_xml()) << input;
    auto whole = parse(input);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, *general) << input;
    EXPECT_TRUE(detail::parse_quick_view(input).has_value()) << input;
    expect_same_view(input, general, true);
}

TEST(XmlQuick, PlainOfficeXmlIsReadAsTheGeneralParserReadsIt) {
    const std::vector<std::string> cases = {
        // Declarations as office suites and libraries write them.
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document xmlns:w=\"u\"><w:body/></w:document>",
        "<?xml version='1.0' encoding='utf-8'?><a/>",
        "<?xml version=\"1.0\"?>\n<a>x</a>\n",
        "<?xml version=\"1.0\" standalone=\"no\" ?><a/>",
        // The predefined entities and character references, decimal and hexadecimal, in text
        // and in attribute values, with characters of two, three and four bytes.
        "<a>&lt;&gt;&amp;&quot;&apos;</a>",
        "<a v=\"&lt;&gt;&amp;&quot;&apos;\">&#65;&#x42;&#x43;</a>",
        "<a>&#65;&#x42;&#xe9;&#x20AC;&#x1F600;&#0000065;</a>",
        "<a v=\"&#xE9;&#9;&#10;&#13;&#32;\"/>",
        "<a>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD</a>",
        // CDATA: kept as text, merged with the text around it, line ends made line feeds.
        "<a>x<![CDATA[<b>&amp;]]]]>y</a>",
        "<a><![CDATA[]]>z<![CDATA[\r\nw]]></a>",
        "<a><![CDATA[one]]><![CDATA[two]]></a>",
        // Comments and instructions inside the root stay; outside it they go.
        "<!-- before --><?pi before?><a><!-- c --><?t data?><?bare?><?sp   ?><!----></a><!-- after --><?pi after?>\n",
        "<a>t<!-- split -->u</a>",
        "<a><!-- a\r\nb --><?p x\ry?></a>",
        // Attributes with both quote kinds, the other quote inside, blanks around "=", and
        // blanks, tabs and line ends normalised to spaces.
        "<a x='1' y=\"2\" q='\"' s=\"'\" e = \"3\"\t\n f\r\n=\r\n'4'/>",
        "<a v=\"x\ny\tz\" c=\"\r\n\" d=\"\r\" g=\" lead  trail \"/>",
        "<a v=\"&gt;>\"/>",
        // Namespaces: qualified names as written, prefixes rebound inside.
        "<w:p xmlns:w=\"u\" xmlns:r=\"v\"><w:r r:id=\"rId1\"><w:t xml:space=\"preserve\"> x </w:t></w:r></w:p>",
        "<x:a xmlns:x=\"1\"><x:b xmlns:x=\"2\"><x:c/></x:b></x:a>",
        "<a:b:c d:e:f=\"1\"/>",
        // Line ends in text, blanks kept, end tags with blanks before ">".
        "<a>line\r\nnext\rlast\n</a>",
        "<a>  <b>  </b>\t</a >",
        "<a></a>",
        "<_a-b.c9 _x=\"1\"/>",
        "<a>]]</a>",
        "<a>]>]] ></a>",
        // Deep nesting just within the limit.
        nested(limits::kXmlMaxDepth),
    };
    for (const auto& c : cases) expect_taken(c);
}

TEST(XmlQuick, WhatItDoesNotTakeTheGeneralParserReadsOrRefusesAsBefore) {
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    std::string utf16("\xFF\xFE", 2);
    for (char c : std::string("<a>hi</a>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    const std::vector<std::string> cases = {
        // Read by the general parser alone.
        latin + "<a>caf\xE9</a>",
        utf16,
        "<!DOCTYPE html><html>x</html>",
        "<caf\xC3\xA9 v=\"1\"/>",
        "<a \xC3\xA9=\"1\"/>",
        "<a><?p\xC3\xA9 x?></a>",
        "<a/><b/>",
        "<a><x/></a>\n<b>2</b>",
        "<?xml version=\"1.1\"?><a/>",
        // Faults of every kind.
        "",
        "   ",
        "<a>",
        "<a></b>",
        "</a>",
        "<a>x & y</a>",
        "<a>&nbsp;</a>",
        "<a>&#0;</a>",
        "<a>&#xD800;</a>",
        "<a>&#x110000;</a>",
        "<a>&#;</a>",
        "<a>&#x;</a>",
        "<a>&#12a;</a>",
        "<a>&#X43;</a>",
        "<a>&amp</a>",
        "<a>\xC3(</a>",
        "<a>\xED\xA0\x80</a>",
        "<a>\xEF\xBF\xBE</a>",
        "<a>\xC0\xAF</a>",
        std::string("<a>\0</a>", 8),
        "<a>\x01</a>",
        "<a>]]></a>",
        "<a x=\"1\" x=\"2\"/>",
        "<a x=\"1\"y=\"2\"/>",
        "<a x=1/>",
        "<a x=\"<\"/>",
        "<a x=\"&bad;\"/>",
        "<a x=\"1/>",
        "<a x/>",
        "< a/>",
        "<a / >",
        "</ a>",
        "<a></ a>",
        "<a><!-- x -- y --></a>",
        "<a><!-- x ---></a>",
        "<a><!--->",
        "<a><?xml version=\"1.0\"?></a>",
        "<a><?XmL x?></a>",
        "<a><?></a>",
        "<a><?p?x?></a>",
        "<a><![CDATA[x</a>",
        "<a><![cdata[x]]></a>",
        "<a><!ELEMENT x></a>",
        " <?xml version=\"1.0\"?><a/>",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
        "<?xml encoding=\"UTF-8\"?><a/>",
        "<?xml?><a/>",
        "x<a/>",
        "<a/>x",
        "<a/><!-- open",
        "\xEF\xBB\xBF<a/>",  // a second mark, as the text before the root
        nested(limits::kXmlMaxDepth + 1),
        "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(detail::parse_quick(c).has_value()) << "quick reader took: " << c;
        auto general = detail::parse_general(c);
        auto whole = parse(c);
        ASSERT_EQ(whole.has_value(), general.has_value()) << c;
        if (general) {
            EXPECT_EQ(*whole, *general) << c;
        } else {
            EXPECT_EQ(whole.error().text, general.error().text) << c;
            EXPECT_TRUE(whole.error().is(ErrorKind::Convert)) << c;
        }
        // A view tree of what the quick reader leaves is the general parser's tree, or its fault.
        EXPECT_FALSE(detail::parse_quick_view(c).has_value()) << "quick reader took: " << c;
        expect_same_view(c, whole, false);
    }
}

// A fault after a long good stretch, and a document the quick reader gives up on deep inside,
// come out of the general parser; a filter then starts afresh at the depth-0 tag.
TEST(XmlQuick, GivingUpLateLeavesEverythingToTheGeneralParserAndTheFilterStartsOver) {
    struct Seen {
        std::vector<std::string> tags;
        static bool keep(void* context, const ScanEvent& tag) {
            auto* seen = static_cast<Seen*>(context);
            if (tag.depth == 0) seen->tags.clear();
            seen->tags.push_back(std::string(tag.name) + "@" + std::to_string(tag.depth));
            return local(tag.name) != "skip";
        }
    };
    std::string body;
    for (int i = 0; i < 2000; ++i) body += "<p n=\"" + std::to_string(i) + "\">text &amp; more</p>";
    const std::string good = "<r>" + body + "<skip><x/></skip></r>";
    const std::string late_name = "<r>" + body + "<skip><x/></skip><caf\xC3\xA9/></r>";
    const std::string late_fault = "<r>" + body + "<q a=\"1\" a=\"2\"/></r>";

    Seen quick_seen;
    auto quick = detail::parse_quick(good, TreeFilter{&Seen::keep, &quick_seen});
    ASSERT_TRUE(quick.has_value());
    Seen general_seen;
    auto general = detail::parse_general(good, TreeFilter{&Seen::keep, &general_seen});
    ASSERT_TRUE(general.has_value());
    EXPECT_EQ(*quick, *general);
    EXPECT_EQ(quick_seen.tags, general_seen.tags);
    EXPECT_EQ(quick_seen.tags.size(), 2003u);  // r, the p elements, skip and x

    EXPECT_FALSE(detail::parse_quick(late_name).has_value());
    Seen seen;
    auto read = parse(late_name, TreeFilter{&Seen::keep, &seen});
    ASSERT_TRUE(read.has_value()) << read.error().display();
    Seen once;
    EXPECT_EQ(*read, *detail::parse_general(late_name, TreeFilter{&Seen::keep, &once}));
    EXPECT_EQ(seen.tags, once.tags);
    EXPECT_EQ(read->children.size(), 2001u);

    auto fault = parse(late_fault);
    ASSERT_FALSE(fault.has_value());
    EXPECT_EQ(fault.error().text, detail::parse_general(late_fault).error().text);
    EXPECT_EQ(fault.error().text.rfind("malformed xml: duplicate attribute", 0), 0u) << fault.error().text;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every XML part of the workbooks and presentations other programs made: what the quick reader
// takes, it reads as the general parser does, and it takes nearly all of them.
TEST(XmlQuick, PartsOtherProgramsWroteReadAsTheGeneralParserReadsThem) {
    std::size_t parts = 0, taken = 0;
    for (const char* kind : {"xlsx", "pptx"}) {
        const fs::path dir = test::shared_corpus(kind);
        if (!fs::exists(dir)) GTEST_SKIP() << "no shared corpus at " << dir;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            auto pkg = package::Package::open(slurp(entry.path()));
            if (!pkg) continue;
            for (const std::string& name : pkg->names()) {
                if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
                auto bytes = pkg->read(name);
                if (!bytes || !*bytes) continue;
                std::string_view text = **bytes;
                if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
                ++parts;
                auto quick = detail::parse_quick(text);
                auto general = detail::parse_general(text);
                expect_same_view(text, general, false);
                if (!quick) continue;
                ++taken;
                ASSERT_TRUE(general.has_value()) << entry.path().filename() << " " << name;
                EXPECT_EQ(*quick, *general) << entry.path().filename() << " " << name;
            }
        }
    }
    ASSERT_GT(parts, 500u);
    EXPECT_GT(taken * 100, parts * 95) << taken << " of " << parts;
}

// The same for every part of the DOCX files LibreOffice and python-docx made for the fuzz
// corpus, and of those in a shared corpus of them when there is one; each is taken whole.
TEST(XmlQuick, WordPartsOtherProgramsWroteReadAsTheGeneralParserReadsThem) {
    std::vector<fs::path> files;
    const fs::path tree(OVISTO_SOURCE_DIR);
    for (const char* f : {"tests/fuzz/corpus/docx/libreoffice.docx", "tests/fuzz/corpus/docx/python_docx.docx",
                          "tests/fuzz/corpus/doc_translate_package/doc.docx"})
        files.push_back(tree / f);
    if (const fs::path dir = test::shared_corpus("docx"); fs::exists(dir)) {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::size_t parts = 0;
    for (const fs::path& file : files) {
        auto pkg = package::Package::open(slurp(file));
        ASSERT_TRUE(pkg) << file;
        for (const std::string& name : pkg->names()) {
            if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
            auto bytes = pkg->read(name);
            ASSERT_TRUE(bytes && *bytes) << file.filename() << " " << name;
            std::string_view text = **bytes;
            if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
            ++parts;
            auto quick = detail::parse_quick(text);
            auto general = detail::parse_general(text);
            ASSERT_TRUE(quick.has_value()) << file.filename() << " " << name;
            ASSERT_TRUE(general.has_value()) << file.filename() << " " << name;
            EXPECT_EQ(*quick, *general) << file.filename() << " " << name;
            expect_same_view(text, general, false);
            // The reader keys paragraph properties by their bytes.
            if (auto view = parse_view(text)) {
                std::vector<const ViewElement*> stack{&view->root()};
                while (!stack.empty()) {
                    const ViewElement* e = stack.back();
                    stack.pop_back();
                    if (e->is("pPr")) expect_markup_reads_back(*e, name);
                    for (const ViewElement& c : e->elements()) stack.push_back(&c);
                }
            }
        }
    }
    EXPECT_GT(parts, 20u);
}

std::string repeated(std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

// A stream hands over the element children of the root's first child of the name, in order,
// with parse_view's markup, and ends with parse_view's tree; when the quick reader gives up,
// the children stop and there is no tree, and parse_view reads or refuses the bytes as before.
TEST(XmlQuick, StreamedChildrenAreTheElementChildrenOfTheFirstSuchChildOfTheRoot) {
    struct Case {
        std::string input;
        std::size_t children;  // handed over
        bool tree;             // the quick reader took it whole
    };
    const std::string many = repeated("<w:p w:id=\"1\">t &amp; u</w:p>\n", 200);
    const Case cases[] = {
        {"<w:document><w:body>" + many + "<w:sectPr/></w:body></w:document>", 201, true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><d><body>text<p/><!--c--><q>x</q></body><z/></d>", 2, true},
        {"<d><x/><body/><body><p/></body></d>", 0, true},    // the first one, empty
        {"<d><body><p/></body><body><q/></body></d>", 1, true},
        {"<d><a><body><p/></body></a></d>", 0, true},        // not a child of the root
        {"<d><x/></d>", 0, true},
        {"<body><p/></body>", 0, true},                      // the root itself is not streamed
        {"<d><body>" + repeated("<p/>", 100) + "<p\xC3\xA4/></body></d>", 96, false},   // a name beyond ASCII
        {"<d><body>" + repeated("<p/>", 100) + "</d>", 96, false},                      // unbalanced
        {"<d><body>" + repeated("<p/>", 10) + "</body></d><junk/>", 10, false},          // a second top-level element
    };
    for (const Case& c : cases) {
        ViewStream stream(c.input, "body");
        std::vector<std::string_view> handed;
        for (const ViewElement& e : stream) handed.push_back(e.markup);
        auto tree = stream.finish();
        auto view = parse_view(c.input);
        EXPECT_EQ(tree.has_value(), c.tree) << c.input;
        if (c.tree) {
            EXPECT_EQ(handed.size(), c.children) << c.input;
            ASSERT_TRUE(view.has_value());
            EXPECT_EQ(tree->root().copy(), view->root().copy()) << c.input;
            const ViewElement* body = nullptr;
            for (const ViewElement& e : tree->root().elements()) {
                if (e.is("body")) {
                    body = &e;
                    break;
                }
            }
            std::vector<std::string_view> expected;
            if (body) {
                for (const ViewElement& e : body->elements()) expected.push_back(e.markup);
            }
            EXPECT_EQ(handed, expected) << c.input;
        } else {
            // What came before the fault, in whole batches, and nothing past it.
            EXPECT_LE(handed.size(), c.children) << c.input;
            auto general = detail::parse_general(std::string_view(c.input));
            ASSERT_EQ(view.has_value(), general.has_value()) << c.input;
            if (!view) {
                EXPECT_EQ(view.error().text, general.error().text);
            }
        }
    }
}

// A stream's tag watch sees the start tag of every element within the streamed element's
// children, its name and its attributes as the tree has them, in the order of the bytes, and
// none of the streamed element's own, of what stands around it or of a later element of its name.
TEST(XmlQuick, StreamedTagsAreEveryStartTagWithinTheStreamedChildren) {
    struct Seen {
        std::vector<std::string> tags;
        static void see(void* self, std::string_view name, std::span<const ViewAttribute> attrs) {
            std::string tag(name);
            for (const ViewAttribute& a : attrs) tag += " " + std::string(a.first) + "=" + std::string(a.second);
            static_cast<Seen*>(self)->tags.push_back(std::move(tag));
        }
    };
    // The tags as a walk of parse_view's tree finds them.
    const auto walk = [](const ViewElement& e, Seen& out, const auto& self) -> void {
        Seen::see(&out, e.name, e.attrs);
        for (const ViewElement& c : e.elements()) self(c, out, self);
    };
    const std::string many = repeated("<w:p w:id=\"1\"><w:r a=\"x &amp; y\"><w:t>t</w:t></w:r></w:p>", 70);
    const std::string inputs[] = {
        "<w:document w:id=\"0\"><w:body w:id=\"2\">" + many + "<w:sectPr w:id=\"3\"><w:pgSz w=\"1\"/></w:sectPr></w:body></w:document>",
        "<d><x a=\"1\"><p/></x><body>text<p b=\"&#65;\"/><!--c--><q><r/>x<s c=\"\"/></q></body><body><t/></body><z/></d>",
        "<d><body/></d>",
        "<d><a><body><p/></body></a></d>",
    };
    for (const std::string& input : inputs) {
        Seen seen;
        ViewStream stream(input, "body", {}, {}, TagWatch{&Seen::see, &seen});
        for (const ViewElement& e : stream) (void)e;
        ASSERT_TRUE(stream.finish()) << input;
        auto view = parse_view(input);
        ASSERT_TRUE(view.has_value());
        Seen expected;
        for (const ViewElement& top : view->root().elements()) {
            if (!top.is("body")) continue;
            for (const ViewElement& c : top.elements()) walk(c, expected, walk);
            break;
        }
        EXPECT_EQ(seen.tags, expected.tags) << input;
    }
}

}  // namespace
}  // namespace ovisto::document::xml
