/*
 * Tests the streaming XML reader and the scan helpers for document parts. The reader is pulled one
 * event at a time with next, and element describes the tag it stands on, with prefixes resolved to
 * namespace families. Most tests collect a whole part through read_all and compare the events,
 * names or error; those that look at attributes step a reader to the tag themselves, because the
 * element view lasts only until the next step.
 */
#include "core/doc_translate/xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/doc_translate/scan.hpp"

namespace ovisto::doc_translate::xml {
namespace {

// Every event of a part as "Kind[start,end)"; fails the test on an error.
struct Dumped {
    std::vector<Event> events;
    // Entry i belongs to events[i], as both vectors grow together. The tests read just ns and
    // local from these copies, never the attributes.
    std::vector<Element> tags;  // the element view at each Start, Empty and End
    std::optional<CoreError> error;
};

// A call to next ends in one of three ways: an error, an empty optional at the end of the part, or
// an event. Events read before an error stay in the result beside it.
Dumped read_all(std::string_view part) {
    Dumped d;
    Reader r(part);
    for (;;) {
        auto ev = r.next();
        if (!ev) {
            d.error = ev.error();
            return d;
        }
        if (!*ev) return d;
        d.events.push_back(**ev);
        d.tags.push_back(r.element());
    }
}

// Reference content comes without its & and semicolon, and CDATA content without its markers.
// Kinds other than these three are dropped, so "A &amp; B" gives T(A )R(amp)T( B).
std::string texts(const Dumped& d) {
    std::string out;
    for (const auto& e : d.events) {
        if (e.kind == Event::Kind::Text) out += "T(" + std::string(e.content) + ")";
        if (e.kind == Event::Kind::Reference) out += "R(" + std::string(e.content) + ")";
        if (e.kind == Event::Kind::CData) out += "C(" + std::string(e.content) + ")";
    }
    return out;
}

TEST(XmlReader, EventsTileThePartAndReferencesAreEventsOfTheirOwn) {
    const std::string part =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE x [<!ENTITY e \"boom\">]>"
        "<w:d xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><!-- c -->"
        "<w:t a='1>2'>A &amp; B&#x41;&#65;&e;<![CDATA[<raw>]]></w:t><?pi data?><w:br/></w:d>\n";
    auto d = read_all(part);
    // The streamed message is evaluated only when the check fails, so an empty error is not
    // dereferenced here.
    ASSERT_FALSE(d.error) << d.error->display();
    std::size_t at = 3;  // after the byte-order mark
    // Each event starts where the one before it ended and the last ends with the part. Code that
    // copies the slices from start to end therefore gets every byte after the byte-order mark back
    // unchanged.
    for (const auto& e : d.events) {
        EXPECT_EQ(e.start, at);
        at = e.end;
    }
    EXPECT_EQ(at, part.size());
    // An undeclared entity stays a reference; the DTD declaring it is never read.
    EXPECT_EQ(texts(d), "T(\n)T(A )R(amp)T( B)R(#x41)R(#65)R(e)C(<raw>)T(\n)");
    // The argument is what stands between & and the semicolon, and the result is UTF-8: #1046 is
    // U+0416, the bytes D0 96. A name that is not known comes back in its written form.
    EXPECT_EQ(resolve_reference("amp"), "&");
    EXPECT_EQ(resolve_reference("#x41"), "A");
    EXPECT_EQ(resolve_reference("#1046"), "\xD0\x96");
    EXPECT_EQ(resolve_reference("e"), "&e;");
}

TEST(XmlReader, NamespaceFamiliesOfElementsAndAttributes) {
    const std::string part =
        "<root xmlns=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:s=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:o=\"urn:other\">"
        "<s:t/><w:t/><q:t/><o:t/><p/><inner xmlns=\"\"><p w:val=\"1\" val=\"2\" q:x=\"3\" xml:space=\"preserve\"/></inner>"
        "</root>";
    auto d = read_all(part);
    ASSERT_FALSE(d.error) << d.error->display();
    std::vector<std::pair<Ns, std::string>> got;
    for (std::size_t i = 0; i < d.events.size(); ++i) {
        if (d.events[i].kind == Event::Kind::Empty) got.emplace_back(d.tags[i].ns, std::string(d.tags[i].local));
    }
    // Both WordprocessingML addresses, the purl.oclc.org one and the openxmlformats.org one, fall
    // into the Word family. An undeclared prefix (q) gives None and a declared but unknown address
    // (o) gives Other. The first p takes the root's default namespace; the second lies inside
    // xmlns="" and has none.
    const std::vector<std::pair<Ns, std::string>> want = {
        {Ns::Word, "t"}, {Ns::Word, "t"}, {Ns::None, "t"}, {Ns::Other, "t"}, {Ns::Text, "p"}, {Ns::None, "p"}};
    EXPECT_EQ(got, want);
    // The last empty tag: attributes never take the default namespace.
    std::size_t last = 0;
    for (std::size_t i = 0; i < d.events.size(); ++i)
        if (d.events[i].kind == Event::Kind::Empty) last = i;
    // The view is only valid while the reader stands on it; read it again to inspect attributes.
    Reader r(part);
    // Takes last + 1 steps, which leaves the reader standing on event number last.
    for (std::size_t i = 0; i <= last; ++i) ASSERT_TRUE(r.next().has_value());
    const Element& e = r.element();
    EXPECT_EQ(e.attr(Ns::Word, "val"), "1");
    EXPECT_EQ(e.attr(Ns::None, "val"), "2");
    EXPECT_EQ(e.attr(Ns::None, "x"), "3");  // undeclared prefix
    EXPECT_EQ(e.attr(Ns::Other, "space"), "preserve");
    EXPECT_EQ(e.attr(Ns::Text, "val"), std::nullopt);
}

// A declaration already covers the tag that carries it, so p:in is Drawing while its parent is
// Word. The end tag still sees that binding, and the outer one returns after it: p:five is Word
// again. An empty tag's binding ends with the tag, which leaves q:seven without a namespace, and
// xmlns:p="" unbinds the prefix.
TEST(XmlReader, PrefixesReboundInInnerScopesAndRestoredAfterThem) {
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    const std::string a = "http://schemas.openxmlformats.org/drawingml/2006/main";
    const std::string part = "<p:root xmlns:p=\"" + w + "\"><p:one/><p:in xmlns:p=\"" + a + "\"><p:two/>" +
                             "<p:deeper xmlns:p=\"\"><p:three/></p:deeper><p:four/></p:in><p:five/>" +
                             "<q:six xmlns:q=\"" + a + "\"/><q:seven/><p:eight/></p:root>";
    auto d = read_all(part);
    ASSERT_FALSE(d.error) << d.error->display();
    std::vector<std::pair<std::string, Ns>> got;
    for (std::size_t i = 0; i < d.events.size(); ++i)
        if (d.events[i].kind != Event::Kind::Text) got.emplace_back(std::string(d.tags[i].local), d.tags[i].ns);
    const std::vector<std::pair<std::string, Ns>> want = {
        {"root", Ns::Word},   {"one", Ns::Word},    {"in", Ns::Drawing},  {"two", Ns::Drawing}, {"deeper", Ns::None},
        {"three", Ns::None},  {"deeper", Ns::None}, {"four", Ns::Drawing}, {"in", Ns::Drawing},  {"five", Ns::Word},
        {"six", Ns::Drawing}, {"seven", Ns::None},  {"eight", Ns::Word},  {"root", Ns::Word}};
    EXPECT_EQ(got, want);
}

TEST(XmlReader, TagsEndAtTheirFirstUnquotedBracket) {
    struct Case {
        std::string part;
        std::vector<std::string> tags;  // the raw start and empty tags; empty when the part fails
        const char* message = nullptr;
    };
    // Inside a quoted value, > and the other kind of quote are plain characters. In <a x="1'> the
    // apostrophe does not close the value, so the bracket belongs to it and the tag never ends. An
    // unquoted < inside a tag is an error of its own.
    const std::vector<Case> cases = {
        {"<a x='>' y=\"<\"/>", {"<a x='>' y=\"<\"/>"}},
        {"<a x=\"'>'\" y='\"'><b/></a>", {"<a x=\"'>'\" y='\"'>", "<b/>"}},
        {"<a x=\"\"/>", {"<a x=\"\"/>"}},
        {"<a x='1' < y='2'/>", {}, "malformed tag"},
        {"<a x='1>", {}, "unterminated tag"},
        {"<a x=\"1'>", {}, "unterminated tag"},
    };
    for (const Case& c : cases) {
        auto d = read_all(c.part);
        if (c.message) {
            ASSERT_TRUE(d.error) << c.part;
            EXPECT_NE(d.error->display().find(c.message), std::string::npos) << d.error->display();
            continue;
        }
        ASSERT_FALSE(d.error) << c.part << ": " << d.error->display();
        std::vector<std::string> got;
        for (const auto& e : d.events)
            if (e.kind == Event::Kind::Start || e.kind == Event::Kind::Empty) got.emplace_back(e.content);
        EXPECT_EQ(got, c.tags) << c.part;
    }
}

// Canonical forms of the tag `tag` placed inside a root that binds w: and a:.
std::string canonical_of(const std::string& tag, bool attributes_only = false, const AttributeFilter& f = {}) {
    const std::string part = "<r xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                             "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" +
                             tag + "</r>";
    // The first step passes the root that binds the prefixes and the second lands on the tag under
    // test. EXPECT is used because the ASSERT macros need a function that returns void.
    Reader r(part);
    EXPECT_TRUE(r.next().has_value());
    auto ev = r.next();
    EXPECT_TRUE(ev && *ev);
    return attributes_only ? r.element().canonical_attributes(f) : r.element().canonical(f);
}

// The canonical form is the family and local name, then the attributes sorted by name, then a
// semicolon: b, lang, sz for a tag that lists lang first. Tags that mean the same can thus be
// compared as strings. The attributes-only form leaves out the element name and the semicolon.
TEST(XmlElement, CanonicalFormsIgnoreOrderAndQuotesButKeepRawValues) {
    EXPECT_EQ(canonical_of("<w:color w:val=\"FF0000\"/>"), "Word:color Word:val=FF0000;");
    EXPECT_EQ(canonical_of("<a:rPr lang=\"en-US\" b=\"1\" sz=\"1200\"/>", true), " None:b=1 None:lang=en-US None:sz=1200");
    // The filter returns true for an attribute to leave out.
    auto no_lang = [](Ns ns, std::string_view local) { return ns == Ns::None && local == "lang"; };
    EXPECT_EQ(canonical_of("<a:rPr lang=\"en-US\" b=\"1\" sz=\"1200\"/>", true, no_lang), " None:b=1 None:sz=1200");
    EXPECT_EQ(canonical_of("<w:x w:b='1' w:a=\"2\"/>"), canonical_of("<w:x  w:a='2' w:b=\"1\" />"));
    // Values are compared as written, not unescaped; a malformed attribute is left out.
    EXPECT_EQ(canonical_of("<w:x w:v=\"&amp;\" junk w:z=\"1\"/>"), "Word:x Word:v=&amp; Word:z=1;");
}

TEST(XmlElement, AttributeValuesAreUnescapedAndNormalised) {
    // A newline written as &#10; survives, while the literal tab is normalised to a space. A value
    // with an unknown entity or an impossible character reference reads as if the attribute were
    // absent, and of two attributes with the same name the first wins.
    const std::string part = "<r a=\"x&#10;y\tz&lt;\" b=\"&bogus;\" c=\"&#0;\" d=\"1\" d=\"2\"/>";
    Reader r(part);
    ASSERT_TRUE(r.next().has_value());
    const auto& e = r.element();
    EXPECT_EQ(e.attr(Ns::None, "a"), "x\ny z<");
    EXPECT_EQ(e.attr(Ns::None, "b"), std::nullopt);
    EXPECT_EQ(e.attr(Ns::None, "c"), std::nullopt);
    EXPECT_EQ(e.attr(Ns::None, "d"), "1");
}

TEST(XmlReader, HostileAndMalformedPartsFailCleanly) {
    struct Case {
        const char* name;
        std::string part;
        const char* message;  // part of the error text; null: reads cleanly
    };
    const std::string deep = std::string(2000, 'x');
    std::string nested;
    for (int i = 0; i < 1100; ++i) nested += "<a>";
    // The length is given because the text holds NUL bytes; without it the string would stop after
    // the first <.
    std::string utf16le("\xFF\xFE<\0r\0/\0>\0", 10);
    // The nested case opens 1100 elements against a cap of 1024. Entity y would grow to 6000
    // characters if expanded, but it is reported as a reference and nothing is looked up. Input
    // that stops inside open elements is a normal end for the reader, not an error.
    const std::vector<Case> cases = {
        {"mismatched close", "<a><b></a></b>", "closing tag </a> does not match <b>"},
        {"close with nothing open", "<a/></a>", "with no element open"},
        {"bare ampersand", "<a>fish & chips</a>", "bare '&'"},
        {"ampersand without semicolon", "<a>&amp</a>", "bare '&'"},
        {"malformed character reference", "<a>&#xZZ;</a>", "malformed character reference"},
        {"character reference to nothing", "<a>&#0;</a>", "malformed character reference"},
        {"character reference too large", "<a>&#99999999999;</a>", "malformed character reference"},
        {"utf-16 by its mark", utf16le, "unsupported encoding UTF-16LE"},
        {"latin-1 by its declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
         "unsupported encoding ISO-8859-1"},
        {"invalid utf-8 text", "<a>\xC3\x28</a>", "not UTF-8"},
        {"unterminated tag", "<a><b x=\"1>", "unterminated tag"},
        {"unterminated comment", "<a><!-- x", "unterminated comment"},
        {"nesting past the cap", nested, "nested deeper than 1024"},
        {"entities declared, never expanded", "<!DOCTYPE a [<!ENTITY x \"" + deep + "\"><!ENTITY y \"&x;&x;&x;\">]><a>&y;</a>",
         nullptr},
        {"external entity never read", "<!DOCTYPE a [<!ENTITY s SYSTEM \"file:///etc/passwd\">]><a>&s;</a>", nullptr},
        {"open elements at the end", "<a><b>text", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = read_all(c.part);
        if (!c.message) {
            EXPECT_FALSE(d.error) << d.error->display();
            continue;
        }
        ASSERT_TRUE(d.error);
        EXPECT_EQ(d.error->kind, ErrorKind::Convert);
        EXPECT_NE(d.error->display().find("document xml: "), std::string::npos) << d.error->display();
        EXPECT_NE(d.error->display().find(c.message), std::string::npos) << d.error->display();
    }
}

TEST(XmlWalkers, AttributeRowsAndVisit) {
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"t/a\" Target=\"a.xml\"/><Other Id=\"x\"/>"
        "<Relationship Type=\"t/b\" Target=\"b&amp;c.xml\"></Relationship></Relationships>";
    // These names set the columns: a row holds one optional value per name, in this order. The
    // second Relationship has no Id, so its first column is empty instead of the row being
    // skipped.
    const Name attrs[] = {{Ns::None, "Id"}, {Ns::None, "Target"}};
    auto rows = scan::attribute_rows(rels, {Ns::PackageRelationships, "Relationship"}, attrs);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], (scan::Row{"rId1", "a.xml"}));
    EXPECT_EQ((*rows)[1], (scan::Row{std::nullopt, "b&c.xml"}));
    EXPECT_FALSE(scan::attribute_rows("<a></b>", {Ns::None, "a"}, attrs).has_value());

    std::vector<std::string> seen;
    scan::Visitor v;
    // Called for start and empty tags but not for end tags, so the closing a leaves no entry.
    v.element = [&](const Element& e) { seen.push_back("<" + std::string(e.local)); };
    v.text = [&](std::string_view t) { seen.push_back(std::string(t)); };
    ASSERT_TRUE(scan::visit("<a>x&amp;y<b/><![CDATA[z]]></a>", v).has_value());
    // The text callback gets neither the reference nor the CDATA section, so x and y arrive as two
    // pieces and z does not appear.
    EXPECT_EQ(seen, (std::vector<std::string>{"<a", "x", "y", "<b"}));
}

}  // namespace
}  // namespace ovisto::doc_translate::xml
