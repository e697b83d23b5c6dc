/*
 * Checks that XML bytes turn into the expected tree, events or error message, and that trees are
 * written back as text that reads again to an equal tree. Success cases mostly go through one
 * helper that unwraps the tree, and most fault cases through another that also checks the error
 * kind and hands back the message. Expected strings are exact for trees and scans, while fault
 * messages are matched by their beginning or by a phrase. Several tests depend on the order of
 * their inputs, because one thread's parser is reused between documents.
 */
#include "core/document/package/xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/limits.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/plain_text_places.hpp"

namespace ovisto::document::xml {
namespace {

// Returns an empty Element after recording the failure, so the calling test goes on without
// dereferencing an error; its later comparisons may then fail as well.
Element parsed(std::string_view text) {
    auto r = parse(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().display());
    return r ? *r : Element();
}

// Gives "kind name depth start-end", for example "start a 0 0-3" for the first tag of <a><b/></a>.
std::string fmt_event(const std::string& kind, const ScanEvent& ev) {
    return kind + " " + std::string(ev.name) + " " + std::to_string(ev.depth) + " " +
           std::to_string(ev.start) + "-" + std::to_string(ev.end);
}

// When the text parses after all, the result is an empty string, so a check that the message
// starts with or contains something also fails. A check that something is absent would pass on it
// and needs a positive check beside it.
std::string parse_error(std::string_view text) {
    auto r = parse(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (r) return {};
    EXPECT_TRUE(r.error().is(ErrorKind::Convert));
    return r.error().text;
}

TEST(XmlParse, TextReferencesAndCdataMergeIntoOneTextNode) {
    Element a = parsed("<a>x&amp;y<![CDATA[<z>]]></a>");
    // This has to be an ASSERT, because the next lines index the first child.
    ASSERT_EQ(a.children.size(), 1u);
    ASSERT_TRUE(a.children[0].is_text());
    EXPECT_EQ(*a.children[0].as_text(), "x&y<z>");
    // The CDATA section is not remembered: its characters come back as ordinary escapes, so
    // writing keeps the content but not the source bytes.
    EXPECT_EQ(a.to_xml(), "<a>x&amp;y&lt;z&gt;</a>");
}

TEST(XmlParse, KeepsQualifiedNamesAndAnswersByLocalName) {
    Element p = parsed(R"(<w:p xmlns:w="u"><w:r/></w:p>)");
    EXPECT_EQ(p.name, "w:p");
    ASSERT_EQ(p.attrs.size(), 1u);
    EXPECT_EQ(p.attrs[0], (Attribute{"xmlns:w", "u"}));
    EXPECT_TRUE(p.is("p"));
    // Only the element's own name loses its prefix; a prefix in the argument is compared as it
    // stands and does not match.
    EXPECT_FALSE(Element("p").is("w:p"));
    ASSERT_NE(p.find("r"), nullptr);
    EXPECT_EQ(p.find("r")->name, "w:r");
}

TEST(XmlParse, ByteOrderMarkDeclarationAndOutsideMarkup) {
    // The three bytes of the mark are dropped before the root and leave no node behind, or the two
    // trees would differ.
    EXPECT_EQ(parsed("\xEF\xBB\xBF<a>1</a>"), parsed("<a>1</a>"));
    Element root = parsed(R"(<?xml version="1.0"?><!-- c --><root/>)");
    EXPECT_EQ(root.name, "root");
    // A comment before the root is dropped, unlike one inside it, which becomes a raw node.
    EXPECT_TRUE(root.children.empty());
    // Of several top-level elements the last one is the result.
    EXPECT_EQ(parsed("<a/><b/>").name, "b");
    // White space between top-level elements is accepted too, and neither it nor the earlier
    // element with its child leaks into the result.
    EXPECT_EQ(parsed("<a><x/></a>\n<b>2</b>").to_xml(), "<b>2</b>");
}

TEST(XmlParse, CommentsAndInstructionsInsideTheRootSurviveVerbatim) {
    // Raw nodes hold the whole markup with its delimiters. The instruction without data checks
    // that no space is added after its target when it is rebuilt.
    Element r = parsed("<r><!-- c --><?target data?><?bare?></r>");
    ASSERT_EQ(r.children.size(), 3u);
    EXPECT_EQ(*r.children[0].as_raw(), "<!-- c -->");
    EXPECT_EQ(*r.children[1].as_raw(), "<?target data?>");
    EXPECT_EQ(r.to_xml(), "<r><!-- c --><?target data?><?bare?></r>");
}

TEST(XmlParse, AttributeValuesAreNormalised) {
    // Literal tabs and line ends in a value become spaces, while the same characters given as
    // references stay: 1&#10;2 keeps a real line feed. A carriage return and line feed pair counts
    // as one line end, so c is one space, not two.
    Element a = parsed("<a v=\"x\ny\tz\" r=\"1&#10;2&amp;&lt;&quot;\" c=\"\r\n\"/>");
    EXPECT_EQ(a.attr("v"), "x y z");
    EXPECT_EQ(a.attr("r"), "1\n2&<\"");
    EXPECT_EQ(a.attr("c"), " ");
    // In text, line ends become line feeds rather than spaces: both the pair and the lone carriage
    // return give one.
    Element b = parsed("<b>line\r\nnext\rlast</b>");
    EXPECT_EQ(b.text(), "line\nnext\nlast");
}

TEST(XmlParse, OtherEncodingsDecodeToUtf8) {
    Element latin = parsed("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>");
    EXPECT_EQ(latin.text(), "caf\xC3\xA9");
    // The mark FF FE means little-endian UTF-16, so each ASCII character is followed by a zero
    // byte. The zeros are pushed one by one because a literal passed without a length would stop
    // at the first.
    std::string utf16("\xFF\xFE", 2);
    for (char c : std::string("<a>hi</a>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    EXPECT_EQ(parsed(utf16).text(), "hi");
}

// Expat takes U+00AA, U+00B5 and U+00BA as name characters in Latin-1 and UTF-16 input but not
// in UTF-8, so such a name would parse once and never again from what we write. It is refused
// on reading; the same characters in text and attribute values are fine.
TEST(XmlParse, NamesThatUtf8CannotCarryAreRefused) {
    std::string utf16("\xFF\xFE", 2);
    // The low byte goes first: U+00AA becomes AA 00.
    for (char16_t c : std::u16string(u"<a\u00AA/>")) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    // The character stands in turn in a root name, a nested element's name, an attribute name and
    // an instruction target, and once in UTF-16, so a check made in only some of these places
    // would be noticed.
    for (const std::string& input : {latin + "<a\xB5/>", latin + "<a><b\xBA x=\"1\"/></a>",
                                     latin + "<a \xAA=\"1\"/>", latin + "<a><?p\xB5 x?></a>", utf16}) {
        const std::string msg = parse_error(input);
        // rfind with position 0 can match only at the very start, so this is a "starts with" test;
        // the other message checks use the same form.
        EXPECT_EQ(msg.rfind("malformed xml: the name ", 0), 0u) << msg;
        EXPECT_NE(msg.find("is not an XML name in UTF-8"), std::string::npos) << msg;
    }
    // Names of other Latin-1 letters, and these characters as text, read and write back.
    const std::string fine = latin + "<caf\xE9 v=\"\xB5\">\xAA\xBA</caf\xE9>";
    Element e = parsed(fine);
    EXPECT_EQ(e.name, "caf\xC3\xA9");
    // The Latin-1 byte E9 is held as C3 A9, so the second read takes the name from UTF-8 and must
    // still give an equal tree.
    EXPECT_EQ(parsed(serialize(e)), e);
}

TEST(XmlParse, FaultsAreConvertErrorsWithTheirMessages) {
    struct Case {
        std::string input;
        std::string message_start;
    };
    // Rows that give only "malformed xml: " leave the rest of the wording open. The byte C3
    // followed by a parenthesis is a two-byte sequence without its second byte, and &#0; names a
    // character XML does not allow.
    const std::vector<Case> cases = {
        {"<a>", "malformed xml: unclosed element"},
        {"", "malformed xml: no root element"},
        {"<?xml version=\"1.0\"?>", "malformed xml: no root element"},
        {"<a>&nbsp;</a>", "malformed xml: unknown entity nbsp"},
        {"<a></b>", "malformed xml: mismatched tag"},
        {"<a>x & y</a>", "malformed xml: "},
        {"<a x=\"1\" x=\"2\"/>", "malformed xml: duplicate attribute"},
        {"<a>&#0;</a>", "malformed xml: "},
        {"<a>\xC3(</a>", "malformed xml: "},
        {"</a>", "malformed xml: "},
        // An external subset cannot define entities for us either.
        {"<!DOCTYPE a SYSTEM \"a.dtd\"><a>&ext;</a>", "malformed xml: unknown entity ext"},
    };
    for (const auto& c : cases) {
        std::string msg = parse_error(c.input);
        EXPECT_EQ(msg.rfind(c.message_start, 0), 0u) << c.input << " gave " << msg;
    }
    // The text field holds the bare message; only display() puts the kind in front.
    EXPECT_EQ(CoreError::convert("malformed xml: unclosed element").display(),
              "conversion error: malformed xml: unclosed element");
}

TEST(XmlParse, HostileInputsFailCleanly) {
    // Each entity repeats the one before it ten times, so lol9 would stand for 10,000 copies of
    // "lol". The expected message names the declaration, which shows that parsing ends there and
    // not through the size of an expansion.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol9 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">]>"
        "<lolz>&lol9;</lolz>";
    EXPECT_NE(parse_error(laughs).find("entity declarations are not allowed"), std::string::npos);

    test::ScratchDir dir;
    // The file really exists and is readable here, so the missing "SECRET" in the message means
    // something.
    test::write_bytes(dir / "secret.txt", "SECRET");
    const std::string external =
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + (dir / "secret.txt").string() + "\">]><a>&x;</a>";
    std::string msg = parse_error(external);
    EXPECT_NE(msg.find("entity declarations are not allowed"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("SECRET"), std::string::npos);
    EXPECT_FALSE(
        parse("<!DOCTYPE a [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x.dtd\"> %p;]><a/>").has_value());
    // A declared default would give elements attributes that their own tags do not contain. Such a
    // declaration is refused, while a bare DOCTYPE passes further down.
    EXPECT_FALSE(parse("<!DOCTYPE a [<!ATTLIST a x CDATA \"default\">]><a/>").has_value());

    // Every element is closed, so the text is well-formed and depth is the only reason left for it
    // to fail.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<d>";
    for (int i = 0; i < 100000; ++i) deep += "</d>";
    msg = parse_error(deep);
    EXPECT_EQ(msg.rfind("malformed xml: nesting too deep", 0), 0u) << msg;

    // Many top-level elements: each would need a fresh parser, so their number is capped.
    std::string tops;
    for (int i = 0; i < 1000000; ++i) tops += "<a/>";
    msg = parse_error(tops);
    EXPECT_EQ(msg.rfind("malformed xml: too many top-level elements", 0), 0u) << msg;
    std::string few;
    // The loop writes one element fewer than the cap and the last one fills it: with a cap of 4,
    // three <a/> and then <last/>. Writing i + 1 on the left avoids subtracting from an unsigned
    // value.
    for (std::size_t i = 0; i + 1 < limits::kXmlMaxTopLevel; ++i) few += "<a/>";
    few += "<last/>";
    EXPECT_EQ(parsed(few).name, "last");

    // Exactly at the limit still parses.
    std::string at_limit;
    for (std::size_t i = 0; i < limits::kXmlMaxDepth; ++i) at_limit += "<d>";
    for (std::size_t i = 0; i < limits::kXmlMaxDepth; ++i) at_limit += "</d>";
    EXPECT_TRUE(parse(at_limit).has_value());
    // A plain DOCTYPE without declarations is ignored.
    EXPECT_EQ(parsed("<!DOCTYPE html><html>x</html>").text(), "x");
}

TEST(XmlWrite, ElementsEscapesAndDeclaration) {
    EXPECT_EQ(Element("a").to_xml(), "<a/>");
    EXPECT_EQ(Element("a").with_attr("b", "1").to_xml(), "<a b=\"1\"/>");
    // An empty text node is still a child, so the element gets separate open and close tags;
    // without children it closes itself.
    EXPECT_EQ(Element("a").with_text("").to_xml(), "<a></a>");
    // serialize writes a whole part, with the declaration and a line feed in front; to_xml writes
    // the element alone.
    EXPECT_EQ(serialize(Element("a")), std::string(kDeclaration) + "\n<a/>");
    EXPECT_EQ(kDeclaration.size(), 55u);

    std::string content, attribute;
    const std::string text = "&<>\"'\t\n\r";
    // The flag chooses attribute rules. There the double quote would end the value, and a literal
    // tab or line feed would be read back as a space, so they become references. A carriage return
    // is escaped in both modes, since reading would otherwise turn it into a line feed.
    escape_into(text, false, content);
    escape_into(text, true, attribute);
    EXPECT_EQ(content, "&amp;&lt;&gt;\"'\t\n&#13;");
    EXPECT_EQ(attribute, "&amp;&lt;&gt;&quot;'&#9;&#10;&#13;");

    // What XML cannot hold becomes U+FFFD, so the part stays well-formed.
    std::string odd;
    // The literal is split because a hex escape swallows the hex digits after it, so \x01b would
    // be one escape. The eight bytes are three letters, a control character, a stray byte and the
    // three bytes of U+FFFE, which together give one replacement, not three.
    escape_into(std::string("a\x01"
                            "b\xFF"
                            "c\xEF\xBF\xBE",
                            8),
                false, odd);
    EXPECT_EQ(odd,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD");
    std::string cyrillic;
    escape_into("Салом", false, cyrillic);
    EXPECT_EQ(cyrillic, "Салом");
}

TEST(XmlWrite, PlainStretchesBetweenEscapes) {
    struct Case {
        std::string text;
        const char* content;
        const char* attribute;
    };
    // The rows cover text with nothing to escape, an escape as the last character, and two escapes
    // with nothing between them. DEL (7F) is allowed in XML and stays, while 1F is not and is
    // replaced.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"plain words only", "plain words only", "plain words only"},
        {"a & b < c > d", "a &amp; b &lt; c &gt; d", "a &amp; b &lt; c &gt; d"},
        {"say \"hi\"\tthen\nend\r", "say \"hi\"\tthen\nend&#13;", "say &quot;hi&quot;&#9;then&#10;end&#13;"},
        {"x\x7Fy\x1Fz", "x\x7Fy\xEF\xBF\xBDz", "x\x7Fy\xEF\xBF\xBDz"},
        {"ab\xD0\x9C\xD0\xB8r \xFF!", "ab\xD0\x9C\xD0\xB8r \xEF\xBF\xBD!", "ab\xD0\x9C\xD0\xB8r \xEF\xBF\xBD!"},
        {"&&", "&amp;&amp;", "&amp;&amp;"},
    };
    for (const Case& c : cases) {
        // Starting from "[" shows that escape_into appends to its output and does not overwrite
        // it.
        std::string content = "[", attribute = "[";
        escape_into(c.text, false, content);
        escape_into(c.text, true, attribute);
        EXPECT_EQ(content, std::string("[") + c.content) << c.text;
        EXPECT_EQ(attribute, std::string("[") + c.attribute) << c.text;
    }
}

// Plain text goes out sixteen or eight bytes at a time: a character that needs care is found
// wherever it stands in a stretch of plain ASCII or of two-byte characters, and a stretch
// ending in the middle of a sequence is cut where the bytes say.
TEST(XmlWrite, EscapesAnywhereInLongPlainText) {
    struct Case {
        std::string ch;
        std::string content;
        std::string attribute;
    };
    // The zero byte needs the counted constructor, as a literal would give an empty string. The
    // row with D0 alone holds only while no text placed after it begins with a continuation byte,
    // which would complete the character.
    const std::vector<Case> cases = {
        {"&", "&amp;", "&amp;"},
        {"<", "&lt;", "&lt;"},
        {">", "&gt;", "&gt;"},
        {"\"", "\"", "&quot;"},
        {"\t", "\t", "&#9;"},
        {"\n", "\n", "&#10;"},
        {"\r", "&#13;", "&#13;"},
        {std::string(1, '\0'), "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"\x1F", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"\x7F", "\x7F", "\x7F"},
        {"\xD0\x9C", "\xD0\x9C", "\xD0\x9C"},
        {"\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
        {"\xE2\x80\xA8", "\xE2\x80\xA8", "\xE2\x80\xA8"},
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"\xD0", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"\x80", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& [before, after] : test::plain_text_places()) {
        for (const Case& c : cases) {
            std::string content, attribute;
            escape_into(before + c.ch + after, false, content);
            escape_into(before + c.ch + after, true, attribute);
            EXPECT_EQ(content, before + c.content + after) << before << "|" << after;
            EXPECT_EQ(attribute, before + c.attribute + after) << before << "|" << after;
            // The same character as the text's last byte or bytes.
            std::string last;
            // Here D0 is cut off by the end of the text and not by a following byte, so the writer
            // must notice the end in the middle of a sequence.
            escape_into(before + c.ch, false, last);
            EXPECT_EQ(last, before + c.content) << before;
        }
    }
}

TEST(XmlWrite, LineFeedInAttributeSurvivesTheNextRead) {
    Element a("a");
    a.set_attr("v", "1\n2\t3");
    // Written literally, both characters would be spaces after the next read; as references they
    // survive attribute normalisation.
    EXPECT_EQ(a.to_xml(), "<a v=\"1&#10;2&#9;3\"/>");
    EXPECT_EQ(parsed(a.to_xml()).attr("v"), "1\n2\t3");
}

TEST(XmlTree, BuildersAndQueries) {
    Element e("w:r");
    e.set_attr("w:val", "1");
    e.set_attr("val", "2");
    e.set_attr("w:val", "3");  // replaced in place
    EXPECT_EQ(e.attrs[0], (Attribute{"w:val", "3"}));
    EXPECT_EQ(e.attrs[1], (Attribute{"val", "2"}));
    // attr compares local names and takes the first match in attribute order, here w:val. qattr
    // compares the full name, and so does set_attr, which is why the two attributes stay apart.
    EXPECT_EQ(e.attr("val"), "3");
    EXPECT_EQ(e.qattr("val"), "2");
    EXPECT_FALSE(e.attr("nope"));

    Element root = Element("root")
                       .with_text("a")
                       .with_text("b")
                       .with_child(Node::raw("<!--r-->"))
                       .with_child(Element("x:item").with_attr("n", "1").with_child(
                           Element("y:item").with_attr("n", "2")))
                       .with_child(Element("item").with_attr("n", "3"));
    EXPECT_EQ(root.children.size(), 5u);  // texts are not merged by builders
    EXPECT_EQ(root.text(), "ab");
    std::vector<const Element*> items;
    // collect walks all descendants in document order and goes on inside a match, so the item
    // nested in another item is found as the second.
    root.collect("item", items);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->attr("n"), "1");
    EXPECT_EQ(items[1]->attr("n"), "2");
    EXPECT_EQ(items[2]->attr("n"), "3");
    EXPECT_EQ(root.find("item")->attr("n"), "1");
    EXPECT_EQ(root.find("root"), nullptr);  // the element itself is not tested
    int n = 0;
    // elements() gives only direct children that are elements: texts, the raw node and the nested
    // y:item are passed over, which makes 2 and not 3.
    for (const Element& c : root.elements()) n += c.is("item");
    EXPECT_EQ(n, 2);
    ASSERT_NE(root.child_mut("item"), nullptr);
    // The change goes through a pointer into the tree itself, so the read that follows sees it.
    root.child_mut("item")->set_attr("n", "9");
    EXPECT_EQ(root.child("item")->attr("n"), "9");
    EXPECT_TRUE(root.shallow().children.empty());
    EXPECT_EQ(root.shallow().name, "root");

    Element ns("w:document");
    ns.set_attr("xmlns:r", "old");
    // A prefix that is already declared keeps its old URI; only the missing one is added.
    ensure_namespace(ns, "r", "new");
    ensure_namespace(ns, "w", "wuri");
    EXPECT_EQ(ns.qattr("xmlns:r"), "old");
    EXPECT_EQ(ns.qattr("xmlns:w"), "wuri");

    std::vector<Element> stack;
    std::vector<Node> top;
    // With no open element the node goes to the top list; once one is on the stack, it goes into
    // the innermost instead, and the top list stays at one entry.
    push_into(stack, top, Node::text("t"));
    stack.push_back(Element("open"));
    push_into(stack, top, Node::text("inner"));
    EXPECT_EQ(top.size(), 1u);
    EXPECT_EQ(stack.back().text(), "inner");
}

TEST(XmlTree, IsAnswersByTheTextAfterTheLastColon) {
    struct Case {
        const char* name;
        const char* local_name;
        bool is;
    };
    // A match needs the whole text after the last colon: "wp" and "w:pp" are not "p", and "a:b:c"
    // answers to "c" but not to "b:c". A name ending in a colon has an empty local name.
    const Case cases[] = {
        {"w:p", "p", true},     {"p", "p", true},      {"wp", "p", false},    {"w:pp", "p", false},
        {"w:p", "w:p", false},  {"a:b:c", "c", true},  {"a:b:c", "b:c", false}, {":p", "p", true},
        {"x:", "", true},       {"", "", true},        {"p", "", false},      {"w:sectPr", "sectPr", true},
        {"w:sectPr", "Pr", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Element(c.name).is(c.local_name), c.is) << c.name << " is " << c.local_name;
        // is() and local() must agree on every row, since callers use either one to recognise a
        // tag.
        EXPECT_EQ(Element(c.name).is(c.local_name), local(c.name) == c.local_name) << c.name;
    }
}

TEST(XmlTree, EqualityIsPositional) {
    EXPECT_EQ(parsed("<a x=\"1\" y=\"2\"><b/>t</a>"), parsed("<a x=\"1\" y=\"2\"><b/>t</a>"));
    // Attribute order counts here although XML gives it no meaning, so the tree comparisons in
    // these tests also fix the order.
    EXPECT_NE(parsed("<a x=\"1\" y=\"2\"/>"), parsed("<a y=\"2\" x=\"1\"/>"));
    // Both write the same bytes, yet a text node and a raw node are never equal.
    EXPECT_NE(Element("a").with_text("x"), Element("a").with_child(Node::raw("x")));
}

TEST(XmlRoundTrip, WrittenPartPassesXmllintAndReparsesEqual) {
    // A missing tool fails the test and does not skip it.
    ASSERT_TRUE(test::have_tool("xmllint")) << "xmllint is missing (scripts/deps.sh installs libxml2-utils)";
    Element doc = parsed(
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body><w:p><w:r><w:t xml:space=\"preserve\"> Tom &amp; Jerry &lt;3 </w:t></w:r>"
        "<!-- kept --><?mso-application progid=\"Word.Document\"?></w:p>"
        "<w:p w:rsidR=\"00A1\"><w:r><w:t>Ўзбекча «матн» and \"quotes\" "
        "'too'</w:t></w:r></w:p></w:body></w:document>");
    // The added paragraph puts quotes, line feed, tab, angle brackets and an ampersand into a
    // value, and a carriage return and a no-break space into text, so both xmllint and the parser
    // read the writer's escapes.
    doc.find_mut("body")->push(Element("w:p").with_attr("w:note", "a\"b\n\tc<d>&").with_text("x\ry\u00A0z"));
    std::string part = serialize(doc);
    test::ScratchDir dir;
    test::write_bytes(dir / "part.xml", part);
    std::string log = (dir / "xmllint.log").string();
    EXPECT_EQ(test::run_tool({"xmllint", "--noout", (dir / "part.xml").string()}, 60, log), 0)
        << test::read_bytes(log);
    Element again = parsed(part);
    // Carriage returns in text come back as written (&#13; is not normalised away).
    EXPECT_EQ(again, doc);
}

TEST(XmlScan, ReportsTagsWithByteOffsetsAndDepth) {
    const std::string part = "<a><b/></a>";
    std::vector<std::string> seen;
    auto st = scan(part, [&](const ScanEvent& ev) {
        std::string kind = ev.kind == ScanEvent::Kind::Start   ? "start"
                           : ev.kind == ScanEvent::Kind::Empty ? "empty"
                           : ev.kind == ScanEvent::Kind::End   ? "end"
                                                               : "other";
        seen.push_back(fmt_event(kind, ev));
        return Status{};
    });
    ASSERT_TRUE(st.has_value());
    // The end offset is exclusive: <a> is 0-3, <b/> is 3-7 and </a> is 7-11. A self-closed tag
    // gives one event, not a start and an end, and a closing tag has the depth of its opening tag.
    EXPECT_EQ(seen, (std::vector<std::string>{"start a 0 0-3", "empty b 1 3-7", "end a 0 7-11"}));
}

// A thread's parser serves one document after another: each starts as new, whatever the one
// before was (a fault, a stop by its visitor, another encoding, several top-level elements),
// and a parse started from inside a scan has a parser of its own.
TEST(XmlParse, EachDocumentStartsAfreshAndAScanMayParseInside) {
    std::string utf16("\xFF\xFE", 2);
    for (char c : std::string("<a>hi</a>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    struct Case {
        const char* what;
        std::string text;
        const char* want;  // the root written back; null: a fault
    };
    // The order of the rows matters: faults and changes of encoding are each followed by a
    // document that would show leftovers of the one before.
    const std::vector<Case> cases = {
        {"a fault mid-way", "<a><b></a>", nullptr},
        {"plain", "<a x=\"1\">t</a>", "<a x=\"1\">t</a>"},
        {"declared entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", nullptr},
        {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>", "<a>caf\xC3\xA9</a>"},
        {"UTF-16", utf16, "<a>hi</a>"},
        {"after UTF-16", "<b>caf\xC3\xA9</b>", "<b>caf\xC3\xA9</b>"},
        {"two top-level elements", "<a/><b/>", "<b/>"},
        {"after them", "<c/>", "<c/>"},
        {"unclosed", "<a>", nullptr},
        {"after the unclosed one", "<d>x</d>", "<d>x</d>"},
    };
    // The second round also runs the first rows after the last ones, on a parser that has been
    // through the whole list.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            auto r = parse(c.text);
            if (!c.want) {
                EXPECT_FALSE(r.has_value()) << c.what;
                continue;
            }
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
            EXPECT_EQ(r->to_xml(), c.want) << c.what;
        }
    }
    // A large document has a parser of its own; the next small one still reads.
    const std::string large = "<big>" + std::string(std::size_t{300} << 10, 'x') + "</big>";
    // 300 << 10 is 307,200 characters, and the size check shows that none is lost.
    auto big = parse(large);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->text().size(), std::size_t{300} << 10);
    EXPECT_EQ(parsed("<a>y</a>").to_xml(), "<a>y</a>");
    int stops = 0;
    // An error from the visitor ends the scan at once, so of three tags only the first is
    // reported. The same bytes are then parsed in full, to show that the stop left nothing behind.
    auto stopped = scan("<a><b/></a>", [&](const ScanEvent&) -> Status {
        ++stops;
        return std::unexpected(CoreError::convert("stop"));
    });
    EXPECT_FALSE(stopped.has_value());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(parsed("<a><b/></a>").to_xml(), "<a><b/></a>");

    std::vector<std::string> inner;
    // The inner parse runs while the outer scan is half done. The second x still arrives with its
    // own value 2, which it would not if both used one parser.
    auto outer = scan("<r><x n=\"1\"/><x n=\"2\"/></r>", [&](const ScanEvent& ev) -> Status {
        if (ev.kind != ScanEvent::Kind::Empty) return {};
        auto e = parse("<inner v=\"" + std::string(ev.attrs[0].value) + "\"><z/></inner>");
        if (!e) return std::unexpected(e.error());
        inner.push_back(e->to_xml());
        return {};
    });
    ASSERT_TRUE(outer.has_value()) << outer.error().display();
    EXPECT_EQ(inner, (std::vector<std::string>{"<inner v=\"1\"><z/></inner>", "<inner v=\"2\"><z/></inner>"}));
}

TEST(XmlParse, FilteredTreeLeavesOutWhatTheFilterRefusesAndSeesEveryTag) {
    struct Seen {
        std::vector<std::string> tags;
        // The filter is a plain function with a context pointer, so state travels through that
        // pointer; a lambda without captures fits too.
        static bool keep(void* context, const ScanEvent& tag) {
            auto* seen = static_cast<Seen*>(context);
            seen->tags.push_back(std::string(tag.name) + "@" + std::to_string(tag.depth));
            return local(tag.name) != "skip";
        }
    };
    const std::string text = "<r a=\"1\">x<skip k=\"v\">in<keep/><!--c--><?pi d?></skip>y<skip/><b>z<skip>w</skip></b></r>";
    Seen seen;
    auto r = parse(text, TreeFilter{&Seen::keep, &seen});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Refusing an element drops everything in it, kept-looking tags, comments and instructions
    // included. The texts x and y on either side of the gap then stand together as "xy".
    EXPECT_EQ(r->to_xml(), "<r a=\"1\">xy<b>z</b></r>");
    // The filter is asked about opening and self-closed tags, even inside a refused element:
    // keep@2 is listed though it cannot enter the tree. This check must stay before the last parse
    // below, which adds to the same list.
    EXPECT_EQ(seen.tags, (std::vector<std::string>{"r@0", "skip@1", "keep@2", "skip@1", "b@1", "skip@2"}));
    // Without a filter, and with one that keeps everything, the tree is the plain parse's.
    EXPECT_EQ(parse(text, TreeFilter{})->to_xml(), parsed(text).to_xml());
    auto all = parse(text, TreeFilter{[](void*, const ScanEvent&) { return true; }, nullptr});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, parsed(text));
    // Faults are the plain parse's.
    EXPECT_FALSE(parse("<r><skip></r>", TreeFilter{&Seen::keep, &seen}).has_value());
}

TEST(XmlScan, AttributesCustomPrefixAndVisitorErrors) {
    const std::string part = "<x:sheet xmlns:x=\"u\"><x:row r=\"1\" x:id=\"7\">t</x:row></x:sheet>";
    std::vector<std::string> ends;
    std::string row_attrs;
    auto st = scan(part, [&](const ScanEvent& ev) {
        if (ev.kind == ScanEvent::Kind::End) ends.emplace_back(local(ev.name));
        if (ev.kind == ScanEvent::Kind::Start && local(ev.name) == "row") {
            // Scan attributes keep their full written names and their order, so the prefix in x:id
            // stays.
            for (const auto& a : ev.attrs)
                row_attrs += std::string(a.name) + "=" + std::string(a.value) + ";";
        }
        return Status{};
    });
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(ends, (std::vector<std::string>{"row", "sheet"}));
    EXPECT_EQ(row_attrs, "r=1;x:id=7;");

    ScanOptions wb;
    // The prefix replaces the usual "malformed xml: "; the rest of the message is the same.
    wb.error_prefix = "malformed workbook xml: ";
    auto bad = scan(
        "<a><b></a>", [](const ScanEvent&) { return Status{}; }, wb);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text.rfind("malformed workbook xml: mismatched tag", 0), 0u) << bad.error().text;

    int calls = 0;
    auto stopped = scan("<a><b/><c/></a>", [&](const ScanEvent&) -> Status {
        if (++calls == 2) return std::unexpected(CoreError::convert("stop here"));
        return {};
    });
    ASSERT_FALSE(stopped.has_value());
    // The visitor's own message comes back unchanged, without the prefix for malformed input. It
    // is returned at <b/>, the second event, so <c/> and the closing tag are never reported.
    EXPECT_EQ(stopped.error().text, "stop here");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace ovisto::document::xml
