#include "core/doc_translate/scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/doc_translate/parts.hpp"

namespace ovisto::doc_translate::scan {
namespace {

using test::odf_part;
using test::scanned;
using test::tagged_texts;
using test::word_part;

std::string r(const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; }
std::string rb(const std::string& text) { return "<w:r><w:rPr><w:b/></w:rPr><w:t>" + text + "</w:t></w:r>"; }
std::string p(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }

// "key#pieces" per item: the run formatting bytes and the piece texts; "obj" for objects.
std::vector<std::string> items_of(const markup::Paragraph& para) {
    std::vector<std::string> out;
    for (const auto& item : para.items) {
        if (item.object) {
            out.push_back("obj");
            continue;
        }
        std::string s = item.key.properties + "#";
        for (std::size_t i = 0; i < item.pieces.size(); ++i) s += (i ? "|" : "") + item.pieces[i].text;
        out.push_back(s);
    }
    return out;
}

TEST(Scan, RunsTextObjectsAndFormattingKeys) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::vector<std::string>> paragraphs;  // items per paragraph
    };
    const std::vector<Case> cases = {
        {"equal runs join one item", p(r("Hello ") + r("world")), {{"#Hello |world"}}},
        {"a bold run is its own item", p(r("Hello ") + rb("world")), {{"#Hello ", "Word:b;#world"}}},
        {"formatting bytes", p("<w:r><w:rPr><w:b/><w:color w:val=\"FF0000\"/><w:lang w:val=\"en-US\"/></w:rPr><w:t>Red</w:t></w:r>"),
         {{"Word:b;Word:color Word:val=FF0000;#Red"}}},
        {"ignored attributes and properties give equal keys",
         p("<w:r w:rsidR=\"001\"><w:rPr><w:rFonts w:hint=\"eastAsia\" w:ascii=\"A\" w:cs=\"B\"/><w:lang w:val=\"ru\"/></w:rPr><w:t>One </w:t></w:r>"
           "<w:r w:rsidR=\"002\"><w:rPr><w:rFonts w:cs='B' w:ascii='A' w:rsidRPr=\"9\"/><w:noProof/></w:rPr><w:t>two</w:t></w:r>"),
         {{"Word:rFonts Word:ascii=A Word:cs=B;#One |two"}}},
        {"skipped elements never reach a paragraph",
         p("<w:pPr><w:rPr><w:t>no</w:t></w:rPr></w:pPr>" + r("Visible") +
           "<w:r><w:instrText>PAGE</w:instrText></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
           "<mc:AlternateContent><mc:Choice>" + p(r("Choice text")) + "</mc:Choice><mc:Fallback>" +
           p(r("Fallback text")) + "</mc:Fallback></mc:AlternateContent>" + r(" end")),
         {{"#Visible", "obj", "# end"}, {"#Choice text"}}},
        {"one level of references is resolved", p(r("Fish &amp;amp; chips &foo; &#x41;")), {{"#Fish &amp; chips &foo; A"}}},
        {"white space between runs is not text", p(r("A") + "\n  " + r("b")), {{"#A|b"}}},
        {"a tab inside a run is an object between pieces", p("<w:r><w:t>Left</w:t><w:tab/><w:t>right</w:t></w:r>"),
         {{"#Left", "obj", "#right"}}},
        {"a text box is a paragraph of its own, after the one around it",
         p(r("Outer start") + "<w:r><w:drawing><a:graphic><w:txbxContent>" + p(r("Inside box")) +
           "</w:txbxContent></a:graphic></w:drawing></w:r>" + r(" outer end")) +
             p(r("Next paragraph")),
         {{"#Outer start", "obj", "# outer end"}, {"#Inside box"}, {"#Next paragraph"}}},
        {"digits and punctuation are not translated", p(r("12 - 45%")) + p(r("Words 12")), {{"#Words 12"}}},
        {"objects at the ends are dropped", p("<w:r><w:tab/></w:r>" + r("Text") + "<w:r><w:br/></w:r>"), {{"#Text"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = scanned(word_part(c.body));
        std::vector<std::vector<std::string>> got;
        for (const auto& s : list) got.push_back(items_of(s.paragraph));
        EXPECT_EQ(got, c.paragraphs);
    }
}

TEST(Scan, HyperlinksAndContainersSeparateKeys) {
    auto list = scanned(word_part(p(r("See ") + "<w:hyperlink w:history=\"1\">" + r("this") + "</w:hyperlink>" + r(" and ") +
                                    "<w:hyperlink>" + r("that") + "</w:hyperlink>")));
    ASSERT_EQ(list.size(), 1u);
    const auto& items = list[0].paragraph.items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].key.container_offsets.size(), 1u);
    EXPECT_NE(items[1].key, items[3].key);  // the same formatting in two links
    EXPECT_EQ(list[0].paragraph.tagged(), "See <1>this</1> and <2>that</2>");
}

TEST(Scan, PiecesKnowTheirSourceBytes) {
    const std::string part = word_part(p("<w:r><w:t xml:space=\"preserve\">A &amp; B</w:t></w:r>"));
    auto list = scanned(part);
    ASSERT_EQ(list.size(), 1u);
    const auto& piece = list[0].paragraph.items[0].pieces[0];
    EXPECT_EQ(piece.text, "A & B");
    EXPECT_EQ(part.substr(piece.range.start, piece.range.end - piece.range.start), "A &amp; B");
    EXPECT_EQ(part.substr(piece.origin.open_tag.start, piece.origin.open_tag.end - piece.origin.open_tag.start),
              "<w:t xml:space=\"preserve\">");
    EXPECT_EQ(part.substr(list[0].start, 5), "<w:p>");
}

TEST(Scan, OpenDocumentBareTextAndSpaces) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<text:p>Plain <text:span text:style-name=\"T1\">styled</text:span> text</text:p>",
         "Plain <1>styled</1> text"},
        {"<text:p>a<text:s text:c=\"3\"/>b</text:p>", "a   b"},
        {"<text:p>a<text:s/>b</text:p>", "a b"},
        {"<text:p>a<text:s text:c=\"x\"/>b</text:p>", "a b"},
        {"<text:p>a<text:s text:c=\"+2\"/>b</text:p>", "a  b"},
        {"<text:p>a<text:s text:c=\"0\"/>b</text:p>", "ab"},
        // A count from the file cannot make us allocate gigabytes of spaces.
        {"<text:p>a<text:s text:c=\"4294967295\"/>b</text:p>", "a" + std::string(kMaxSpaces, ' ') + "b"},
        {"<text:p>a<text:s text:c=\"99999999999999999999999\"/>b</text:p>", "a b"},
        // A bookmark keeps its place among the letters.
        {"<text:h>Head<text:bookmark text:name=\"x\"/>ing</text:h>", "Head<x1/>ing"},
    };
    for (const auto& [body, want] : cases) {
        SCOPED_TRACE(body);
        auto got = tagged_texts(odf_part(body), opendocument_text());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], want);
    }
}

TEST(Scan, LocatorSeesOnlyClassifiedTags) {
    test::RecordingLocator loc;
    auto out = scan::scan(word_part("<w:p/>"), wordprocessing(), loc);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->empty());
    // document, body, the empty paragraph; no locate for an empty paragraph.
    EXPECT_EQ(loc.enters, 3);
    EXPECT_EQ(loc.leaves, 3);
    EXPECT_EQ(loc.locates, 0);

    test::RecordingLocator fallback;
    ASSERT_TRUE(scan::scan(word_part("<mc:AlternateContent><mc:Fallback><w:p><w:r><w:t>x</w:t></w:r></w:p></mc:Fallback>"
                                     "</mc:AlternateContent>"),
                           wordprocessing(), fallback)
                    .has_value());
    EXPECT_EQ(fallback.seen, (std::vector<std::string>{"document", "body", "AlternateContent"}));
}

TEST(Scan, MalformedPartsFail) {
    test::RecordingLocator loc;
    auto bad = scan::scan(word_part("<w:p><w:r></w:p>"), wordprocessing(), loc);
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().display().find("document xml: "), std::string::npos);
    // A part that just ends keeps what it finished.
    auto cut = word_part(p(r("Done")) + "<w:p><w:r><w:t>Open");
    cut.resize(cut.find("Open") + 4);
    EXPECT_EQ(tagged_texts(cut), std::vector<std::string>{"Done"});
}

// Everything a scan found, one line per paragraph: where it starts and sits, its tagged text,
// and each item's key and pieces with their source bytes.
std::string everything(const std::vector<Scanned>& found) {
    std::string out;
    for (const auto& s : found) {
        const auto& para = s.paragraph;
        out += std::to_string(s.start) + " [" + para.location.section.display() + " " + para.location.place.display() +
               "] " + para.tagged() + " |";
        for (const auto& item : para.items) {
            out += item.object ? " obj" : " " + item.key.properties;
            for (auto offset : item.key.container_offsets) out += "@" + std::to_string(offset);
            for (const auto& piece : item.pieces)
                out += " {" + piece.text + " " + std::to_string(piece.range.start) + "-" + std::to_string(piece.range.end) +
                       " " + std::to_string(piece.origin.open_tag.start) + "}";
        }
        out += "\n";
    }
    return out;
}

Result<std::vector<Scanned>> scan_body(const std::string& part, std::size_t pieces, std::size_t* kept = nullptr) {
    auto locator = locate::make_locator(locate::LocatorSpec::fixed(locate::Section::body(), false));
    return scan_in_pieces(part, wordprocessing(), *locator, pieces, kept);
}

TEST(Scan, PiecesSideBySideFindWhatOnePieceFinds) {
    const std::string table = "<w:tbl><w:tr><w:tc>" + p(r("cell one")) + p(rb("cell two")) + "</w:tc><w:tc>" +
                              p(r("next cell")) + "</w:tc></w:tr></w:tbl>";
    const std::string link = "<w:p><w:hyperlink r:id=\"rId1\">" + rb("linked") + "</w:hyperlink>" + r(" after") + "</w:p>";
    struct Case {
        const char* name;
        std::string part;
        bool all_kept;  // every piece begins between two of the body's elements
    };
    auto repeat = [](const std::string& block, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += block;
        return out;
    };
    const std::vector<Case> cases = {
        {"paragraphs", word_part(repeat(p(r("Plain words ") + rb("bold")), 300)), true},
        {"tables are counted on across pieces", word_part(repeat(p(r("Before")) + table + link, 120)), false},
        {"paragraph tags in comments, quoted values and CDATA",
         word_part(repeat("<!-- <w:p><w:r><w:t>not text</w:t></w:r></w:p> -->" + p(r("One")) +
                              "<w:p><w:r><w:rPr><w:rStyle w:val=\"<w:p>\"/></w:rPr><w:t>Two</w:t></w:r></w:p>"
                              "<![CDATA[<w:p>]]>" + p(r("Three")),
                          150)),
         false},
        {"text boxes nest paragraphs",
         word_part(repeat("<w:p><w:r><w:t>Outer</w:t></w:r><w:r><w:pict><v:shape><w:txbxContent>" + p(r("Inner")) +
                              p(r("Inner two")) + "</w:txbxContent></v:shape></w:pict></w:r></w:p>",
                          150)),
         false},
        {"declarations inside the body",
         word_part(repeat("<w:p xmlns:x=\"urn:x\"><w:r><w:t>Scoped</w:t></w:r></w:p>" +
                              p(r("Plain")) + "<w:sdt><w:sdtContent>" + p(r("Content")) + "</w:sdtContent></w:sdt>",
                          150)),
         false},
        {"fields within and over paragraphs",
         word_part(repeat(p(r("Page ") + "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText>"
                            "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + r("1") +
                            "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + r(" of many")) +
                              p("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>" + r("Contents")) + p(r("Entry")) +
                              p(r("Last") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"),
                          150)),
         false},
        {"a page background before the body",
         "<w:document xmlns:w=\"" + test::kWordNs + "\"><w:background w:color=\"FFFF00\"><v:background/>"
             "</w:background><w:body>" + repeat(p(r("Coloured page")), 300) + "</w:body></w:document>",
         true},
        {"another prefix",
         "<ns0:document xmlns:ns0=\"" + test::kWordNs + "\"><ns0:body>" +
             repeat("<ns0:p><ns0:r><ns0:t>Prefixed</ns0:t></ns0:r></ns0:p>", 300) + "</ns0:body></ns0:document>",
         true},
        {"the default namespace",
         "<document xmlns=\"" + test::kWordNs + "\"><body>" + repeat("<p><r><t>Unprefixed</t></r></p>", 300) +
             "</body></document>",
         true},
    };
    for (const auto& c : cases) {
        auto whole = scan_body(c.part, 1);
        ASSERT_TRUE(whole.has_value()) << c.name;
        ASSERT_FALSE(whole->empty()) << c.name;
        const std::string expected = everything(*whole);
        std::size_t kept_any = 0;
        for (std::size_t pieces = 2; pieces <= 8; ++pieces) {
            std::size_t kept = 0;
            auto split = scan_body(c.part, pieces, &kept);
            ASSERT_TRUE(split.has_value()) << c.name << ", " << pieces << " pieces";
            EXPECT_EQ(everything(*split), expected) << c.name << ", " << pieces << " pieces";
            if (c.all_kept) {
                EXPECT_EQ(kept, pieces - 1) << c.name << ", " << pieces << " pieces";
            }
            kept_any += kept;
        }
        // Pieces that begin between two of the body's elements are kept.
        EXPECT_GT(kept_any, 0u) << c.name;
    }
}

TEST(Scan, PiecesSideBySideFailAsOnePieceFails) {
    std::string body;
    for (int i = 0; i < 200; ++i) body += p(r("Paragraph " + std::to_string(i)));
    struct Case {
        const char* name;
        std::string part;
    };
    const std::vector<Case> cases = {
        {"a mismatched tag late in the part", word_part(body + "<w:p><w:r></w:p>" + body)},
        {"a bare ampersand early", word_part(p(r("a & b")) + body + body)},
        {"a closing tag past the root", word_part(body) + "</w:extra>"},
        {"a part that ends inside a paragraph", [&] {
             std::string cut = word_part(body + body + "<w:p><w:r><w:t>open");
             cut.resize(cut.rfind("open") + 4);
             return cut;
         }()},
    };
    for (const auto& c : cases) {
        auto whole = scan_body(c.part, 1);
        for (std::size_t pieces = 2; pieces <= 6; ++pieces) {
            auto split = scan_body(c.part, pieces);
            ASSERT_EQ(split.has_value(), whole.has_value()) << c.name << ", " << pieces << " pieces";
            if (whole) {
                EXPECT_EQ(everything(*split), everything(*whole)) << c.name << ", " << pieces << " pieces";
            } else {
                EXPECT_EQ(split.error().display(), whole.error().display()) << c.name << ", " << pieces << " pieces";
            }
        }
    }
}

}  // namespace
}  // namespace ovisto::doc_translate::scan
