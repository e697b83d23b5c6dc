#include "core/doc_translate/doc_translate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/sha256.hpp"
#include "core/base/zip.hpp"
#include "core/doc_translate/apply.hpp"
#include "core/doc_translate/scan.hpp"
#include "core/doc_translate/tags.hpp"
#include "tests/core/doc_translate/fixtures.hpp"
#include "tests/core/document/docx/docx_package.hpp"

namespace ovisto::doc_translate {
namespace {

namespace fs = std::filesystem;
using ovisto::test::read_bytes;
using ovisto::test::write_bytes;

const fs::path& fixtures() { return test::office_fixtures(); }

// One line per segment under its section: "[section]" then "  id place | tagged".
std::string dump(const Extraction& e) {
    // The listing follows the groups, not the id order, so a test sees the grouping and the
    // numbering at once. Ids index straight into the segments, and at() throws if a group names an
    // id that does not exist.
    std::ostringstream out;
    for (const auto& g : e.groups) {
        out << "[" << g.section.display() << "]\n";
        for (auto id : g.ids) {
            const auto& s = e.segments.at(id);
            out << "  " << id << " " << s.location.place.display() << " | " << s.tagged << "\n";
        }
    }
    return out.str();
}

Extraction extracted(const fs::path& path) {
    // A failed extraction is recorded as a non-fatal failure and an empty Extraction is returned,
    // so the caller carries on and its own comparisons fail next to the real error text.
    auto e = extract_file(path);
    EXPECT_TRUE(e.has_value()) << path << ": " << (e ? "" : e.error().display());
    return e ? std::move(*e) : Extraction{};
}

// The package with its slide id list reversed (slide 3 first).
std::string reordered_deck() {
    // Reordering only the id list leaves the slide parts and their file names untouched, so the
    // expected listing can change only if slides are numbered by their place in the presentation
    // and not by part name.
    const std::string bytes = read_bytes(fixtures() / "deck.pptx");
    auto pkg = package::Package::open(bytes);
    EXPECT_TRUE(pkg.has_value());
    auto xml = pkg->read("ppt/presentation.xml");
    EXPECT_TRUE(xml && *xml);
    std::string part = **xml;
    // The trailing space matters: without it the search would stop at the opening tag of the
    // enclosing list, whose name begins with the same letters.
    auto begin = part.find("<p:sldId ");
    auto end = part.find("</p:sldIdLst>");
    std::vector<std::string> ids;
    // Each round takes one self-closing element, from the end of the previous one through its
    // "/>", so the slices together cover the whole range up to the list's closing tag.
    for (auto at = begin; at < end;) {
        auto close = part.find("/>", at) + 2;
        ids.push_back(part.substr(at, close - at));
        at = close;
    }
    std::reverse(ids.begin(), ids.end());
    std::string joined;
    for (const auto& id : ids) joined += id;
    // The pieces are the same bytes in another order, so the replaced range keeps its length and
    // the rest of the part is unchanged.
    part.replace(begin, end - begin, joined);
    auto out = pkg->rewrite({{"ppt/presentation.xml", part}});
    EXPECT_TRUE(out.has_value());
    return *out;
}

TEST(DocTranslateFixtures, ExtractionsInDocumentOrder) {
    // In the tagged texts a numbered pair such as <1>bold</1> encloses formatted text and <x1/>
    // marks a spot without text. The formats differ in order: docx puts notes and comments in
    // sections of their own after the body, while odt lists them right behind the paragraph that
    // holds them. In book.xlsx the sheet names take ids 7 and 8, after all cells, yet open their
    // sheet's group; book.ods has no sheet name segments.
    const std::map<std::string, std::string> want = {
        {"doc.docx",
         "[body]\n"
         "  0  | The quick <1>bold</1> fox visits <2>the linked page</2> today.\n"
         "  1  | Second paragraph mentions endnotes.\n"
         "  2  | Reviewed sentence<x1/> stands here.\n"
         "  3 table 1 row 1 column 1 | Cell alpha\n"
         "  4 table 1 row 1 column 2 | Cell beta\n"
         "  5 table 1 row 2 column 1 | Cell gamma\n"
         "  6 table 1 row 2 column 2 | Cell delta\n"
         "  7  | Anchor paragraph<x1/> continues.\n"
         "  8  | Textbox content speaks.\n"
         "  9  | Closing paragraph ends.\n"
         "[header 1]\n"
         "  10  | Running header text\n"
         "[header 2]\n"
         "  11  | Firstpage header words\n"
         "[footer 1]\n"
         "  12  | Running footer text\n"
         "[footer 2]\n"
         "  13  | Firstpage footer words\n"
         "[footnotes]\n"
         "  14  | Footnote explains details.\n"
         "[endnotes]\n"
         "  15  | Endnote gives sources.\n"
         "[comments]\n"
         "  16  | Comment asks questions.\n"},
        {"doc.odt",
         "[body]\n"
         "  0  | The quick <1>bold</1> fox visits <2>the linked page</2> today.\n"
         "  1  | Footnote explains details.\n"
         "  2  | Second paragraph mentions endnotes.\n"
         "  3  | Endnote gives sources.\n"
         "  4  | Reviewed sentence<x1/> stands here.\n"
         "  5  | Comment asks questions.\n"
         "  6 table 1 row 1 column 1 | Cell alpha\n"
         "  7 table 1 row 1 column 2 | Cell beta\n"
         "  8 table 1 row 2 column 1 | Cell gamma\n"
         "  9 table 1 row 2 column 2 | Cell delta\n"
         "  10  | Anchor paragraph<x1/> continues.\n"
         "  11  | Textbox content speaks.\n"
         "  12  | Closing paragraph ends.\n"
         "[header 1]\n"
         "  13  | Running header text\n"
         "  14  | Firstpage header words\n"
         "[footer 1]\n"
         "  15  | Running footer text\n"
         "  16  | Firstpage footer words\n"},
        {"book.xlsx",
         "[sheet Budget]\n"
         "  7 sheet name | Budget\n"
         "  0 cell A1 | Item name\n"
         "  1 cell B1 | Amount spent\n"
         "  2 cell A2 | Coffee beans\n"
         "  3 cell A3 | Shared label\n"
         "  4 cell A4 | Total\n"
         "  5 cell A5 | Verdict\n"
         "[sheet Notes]\n"
         "  8 sheet name | Notes\n"
         "  6 cell A1 | Remember groceries\n"},
        {"book.ods",
         "[sheet Budget]\n"
         "  0 cell A1 | Item name\n"
         "  1 cell B1 | Amount spent\n"
         "  2 cell A2 | Coffee beans\n"
         "  3 cell A3 | Shared label\n"
         "  4 cell A4 | Total\n"
         "  5 cell A5 | Verdict\n"
         "[sheet Notes]\n"
         "  6 cell A1 | Remember groceries\n"
         "  7 cell B1 | Shared label\n"
         "[footer 1]\n"
         "  8  | Page \n"},
        {"deck.pptx",
         "[slide 1]\n"
         "  0  | Opening slide greets everyone\n"
         "[notes 1]\n"
         "  1  | Speaker remembers introductions\n"
         "[slide 2]\n"
         "  2  | Middle slide shows figures\n"
         "  3 table 1 row 1 column 1 | Quarter one\n"
         "  4 table 1 row 1 column 2 | Quarter two\n"
         "  5 table 1 row 2 column 1 | Growth strong\n"
         "  6 table 1 row 2 column 2 | Growth weak\n"
         "[notes 2]\n"
         "  7  | Explain the table slowly\n"
         "[slide 3]\n"
         "  8  | Closing slide thanks listeners\n"
         "[notes 3]\n"
         "  9  | Invite questions afterwards\n"},
        {"deck.odp",
         "[slide 1]\n"
         "  0  | Opening slide greets everyone\n"
         "[notes 1]\n"
         "  1  | Speaker remembers introductions\n"
         "[slide 2]\n"
         "  2  | Middle slide shows figures\n"
         "  3 table 1 row 1 column 1 | Quarter one\n"
         "  4 table 1 row 1 column 2 | Quarter two\n"
         "  5 table 1 row 2 column 1 | Growth strong\n"
         "  6 table 1 row 2 column 2 | Growth weak\n"
         "[notes 2]\n"
         "  7  | Explain the table slowly\n"
         "[slide 3]\n"
         "  8  | Closing slide thanks listeners\n"
         "[notes 3]\n"
         "  9  | Invite questions afterwards\n"},
        {"reordered",
         "[slide 1]\n"
         "  0  | Closing slide thanks listeners\n"
         "[notes 1]\n"
         "  1  | Invite questions afterwards\n"
         "[slide 2]\n"
         "  2  | Middle slide shows figures\n"
         "  3 table 1 row 1 column 1 | Quarter one\n"
         "  4 table 1 row 1 column 2 | Quarter two\n"
         "  5 table 1 row 2 column 1 | Growth strong\n"
         "  6 table 1 row 2 column 2 | Growth weak\n"
         "[notes 2]\n"
         "  7  | Explain the table slowly\n"
         "[slide 3]\n"
         "  8  | Opening slide greets everyone\n"
         "[notes 3]\n"
         "  9  | Speaker remembers introductions\n"},
    };
    // Each file is extracted twice from disk, so numbering that depended on hash order or on state
    // left from the first run would show up as two different listings.
    for (const char* f : {"doc.docx", "doc.odt", "book.xlsx", "book.ods", "deck.pptx", "deck.odp"}) {
        SCOPED_TRACE(f);
        auto first = extracted(fixtures() / f);
        auto again = extracted(fixtures() / f);
        const std::string text = dump(first);
        EXPECT_EQ(text, dump(again));  // the same bytes give the same ids, sections and texts
        // The digest stored with the extraction is that of the whole file as read, not of a part
        // inside it.
        EXPECT_EQ(first.sha256, sha256_hex(read_bytes(fixtures() / f)));
        EXPECT_FALSE(first.is_signed);
        if (auto it = want.find(f); it != want.end()) {
            EXPECT_EQ(text, it->second);
        }
    }
    {
        // The deck exists only in memory, so this goes through extract with an explicit format,
        // where the loop above relies on the file name. Slide 1 must now hold the closing text,
        // and the notes must move along with their slides.
        const std::string deck = reordered_deck();
        auto e = extract(deck, DocFormat::Presentation);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(dump(*e), want.at("reordered"));
    }
}


// Words of a text export that hold a letter.
std::vector<std::string> words(const std::string& text) {
    // Splits on every byte that is not alphanumeric, so punctuation and line ends separate words.
    // "Coffee beans,12.50" gives Coffee and beans: 12 and 50 are split off and then dropped
    // because they hold no letter, which keeps plain amounts out of the comparison.
    std::vector<std::string> out;
    std::string w;
    auto flush = [&] {
        if (std::any_of(w.begin(), w.end(), [](unsigned char c) { return std::isalpha(c); })) out.push_back(w);
        w.clear();
    };
    // The unsigned type is needed because isalnum and isalpha are undefined for negative values,
    // which a plain char could hold for bytes above 127.
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            w += static_cast<char>(c);
        } else {
            flush();
        }
    }
    // The last word has no separator after it, so it has to be flushed by hand.
    flush();
    return out;
}

TEST(DocTranslateFixtures, EveryWordOfLibreOfficesTextIsInSomeSegment) {
    struct Case {
        const char* file;
        std::vector<const char*> exports;
        std::set<std::string> left_out;  // formula results are not translated
    };
    // Both formats of a document are held against the same exported text. The workbooks need one
    // export per sheet, as a CSV file holds a single sheet.
    const std::vector<Case> cases = {
        {"doc.docx", {"doc.txt"}, {}},
        {"doc.odt", {"doc.txt"}, {}},
        {"book.xlsx", {"book-Budget.csv", "book-Notes.csv"}, {"Expensive", "month"}},
        {"book.ods", {"book-Budget.csv", "book-Notes.csv"}, {"Expensive", "month"}},
        {"deck.pptx", {"deck.txt"}, {}},
        {"deck.odp", {"deck.txt"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string all;
        // The line break between segments keeps a word from matching across the end of one segment
        // and the start of the next.
        for (const auto& s : extracted(fixtures() / c.file).segments) all += s.plain + "\n";
        for (const char* ex : c.exports) {
            for (const auto& w : words(read_bytes(fixtures() / ex))) {
                // The check runs both ways: a word of the export must occur in some segment, while
                // a left-out word must occur in none, so translating a formula result by mistake
                // fails here too. Matching is by substring, so a word also counts as found inside
                // a longer one.
                if (c.left_out.contains(w)) {
                    EXPECT_EQ(all.find(w), std::string::npos) << w;
                } else {
                    EXPECT_NE(all.find(w), std::string::npos) << ex << ": " << w;
                }
            }
        }
    }
}

// Names and compressed bytes of every entry, read from the archive's own headers.
std::vector<std::pair<std::string, std::string>> raw_entries(const std::string& zip) {
    // Zip headers are little-endian and may be unaligned, so values are put together byte by byte.
    // The cast to an unsigned byte stops bytes above 127 from being sign-extended into the upper
    // bits.
    auto u16 = [&](std::size_t at) { return std::size_t(std::uint8_t(zip[at])) | std::size_t(std::uint8_t(zip[at + 1])) << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The end record closes the archive, so the search runs from the back; the same four bytes
    // could turn up by chance in compressed data further ahead. The record holds the entry count
    // at offset 10 and the start of the central directory at offset 16.
    std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    std::size_t count = u16(eocd + 10), at = u32(eocd + 16);
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Sizes are taken from the central directory because a local header may leave them zero
        // when the sizes follow the data.
        std::size_t csize = u32(at + 20), nlen = u16(at + 28), xlen = u16(at + 30), clen = u16(at + 32);
        std::size_t local = u32(at + 42);
        std::string name = zip.substr(at + 46, nlen);
        // The local header repeats the name and has an extra field of its own, whose length may
        // differ from the central one. Both lengths must therefore be read again here, after the
        // 30 fixed bytes, to find where the data starts.
        std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
        out.emplace_back(name, zip.substr(data, csize));
        // A central record is 46 fixed bytes followed by the name, the extra field and the
        // comment; leaving out any of the three would misplace every later record.
        at += 46 + nlen + xlen + clen;
    }
    return out;
}

TEST(DocTranslateFixtures, EventsTileEveryPartAndAnEmptyRewriteChangesNothing) {
    ovisto::test::ScratchDir tmp;
    for (const char* f : {"doc.docx", "doc.odt", "book.xlsx", "book.ods", "deck.pptx", "deck.odp"}) {
        SCOPED_TRACE(f);
        const std::string bytes = read_bytes(fixtures() / f);
        auto pkg = package::Package::open(bytes);
        ASSERT_TRUE(pkg.has_value());
        // Counts the parts that were read, so that a package whose names match neither suffix
        // cannot pass with nothing checked.
        int parts = 0;
        for (const auto& name : pkg->names()) {
            if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
            SCOPED_TRACE(name);
            auto part = pkg->read(name);
            ASSERT_TRUE(part && *part);
            xml::Reader reader(**part);
            // Holds the offset at which the next event has to begin. Each event must start exactly
            // where the one before it ended, and the last must end at the size of the part, so no
            // byte is skipped or covered twice. Edits are spliced by such offsets, so a gap would
            // put them in the wrong place.
            std::size_t at = 0;
            for (;;) {
                auto ev = reader.next();
                ASSERT_TRUE(ev.has_value()) << ev.error().display();
                // The reader has two ways to stop: an error, caught by the assertion above, and an
                // empty result, which is the normal end of the part.
                if (!*ev) break;
                // The first event is compared with the origin the reader reports instead of zero,
                // so content need not begin at the first byte. The origin is asked for after the
                // first call to next.
                if (at == 0) at = reader.origin();
                ASSERT_EQ((*ev)->start, at);
                at = (*ev)->end;
            }
            EXPECT_EQ(at, (*part)->size());
            ++parts;
        }
        EXPECT_GT(parts, 3);
        // The replacement names a part that the package does not have. It must be neither added
        // nor cause anything to be packed again, so the names, their order and the compressed
        // bytes all stay equal.
        auto same = pkg->rewrite({{"no/such/part.xml", "x"}});
        ASSERT_TRUE(same.has_value());
        EXPECT_EQ(raw_entries(*same), raw_entries(bytes));
        const auto a = tmp / (std::string("a-") + f), b = tmp / (std::string("b-") + f);
        write_bytes(a, bytes);
        write_bytes(b, *same);
        // An outside tool compares the two archives as well, which covers header fields that
        // raw_entries does not look at.
        EXPECT_EQ(ovisto::test::zipinfo_entries(b), ovisto::test::zipinfo_entries(a));
    }
}

// The tagged text with its text upper-cased and its tags as they are.
std::string upper(const std::string& tagged) {
    std::string out;
    // Upper-casing the string as a whole would damage the escapes. The text "&amp;amp;" stands for
    // the literal "&amp;"; unescaped, upper-cased and escaped again it becomes "&amp;AMP;", while
    // a direct upper-casing would give "&AMP;AMP;", which is no longer an escape.
    for (const auto& t : tags::tokenize(tagged)) {
        if (t.is_tag) {
            t.tag.display_into(out);
        } else {
            // as an engine does: the escaped characters stay escaped
            std::string text = tags::unescape(t.text);
            // Works byte by byte, so in the default locale the bytes of multi-byte characters pass
            // through unchanged and only ASCII letters change.
            for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            tags::escape_into(text, out);
        }
    }
    return out;
}

// Text of the document that looks like our tags, entities or brackets is escaped in the segment
// and comes back exactly, and the formatting around it stays where it was.
TEST(DocTranslateMarkup, LiteralTagsEntitiesAndBracketsComeBackExactly) {
    struct Case {
        std::string body;
        std::string tagged;
        std::vector<std::string> written;  // in the translated part
    };
    // The one formatted run of the first case. It must come out as the real tag <1>, right beside
    // a literal "<1>" typed in the text, and that clash is what the case is about: the literal one
    // is escaped and upper-cases like text, as "<x2/>" turning into "<X2/>" shows.
    const std::string bold = R"(<w:r><w:rPr><w:b/></w:rPr><w:t>qalin</w:t></w:r>)";
    const Case cases[] = {
        {R"(<w:p><w:r><w:t xml:space="preserve">salom &lt;1&gt;dunyo&lt;/1&gt; va </w:t></w:r>)" + bold +
             R"(<w:r><w:t xml:space="preserve"> matn &lt;x2/&gt; oxiri</w:t></w:r></w:p>)",
         "salom &lt;1&gt;dunyo&lt;/1&gt; va <1>qalin</1> matn &lt;x2/&gt; oxiri",
         {"SALOM &lt;1&gt;DUNYO&lt;/1&gt; VA ", "<w:b/></w:rPr><w:t>QALIN</w:t>", " MATN &lt;X2/&gt; OXIRI"}},
        {R"(<w:p><w:r><w:t>a &lt; b &amp;&amp; c &gt; d &amp;amp; e &amp;lt; f</w:t></w:r></w:p>)",
         "a &lt; b &amp;&amp; c &gt; d &amp;amp; e &amp;lt; f",
         {"A &lt; B &amp;&amp; C &gt; D &amp;AMP; E &amp;LT; F"}},
    };
    // Works one level below extract: analyze gives the paragraphs of each part, restore turns a
    // tagged text into edits, and splice applies the edits to the part's XML.
    for (const Case& c : cases) {
        const std::string bytes = ovisto::test::make_docx(c.body);
        auto pkg = package::Package::open(bytes);
        ASSERT_TRUE(pkg.has_value());
        auto analysis = analyze(*pkg, *DocFormat::from_path("x.docx"));
        ASSERT_TRUE(analysis.has_value()) << analysis.error().text;
        // Parts without paragraphs are skipped below, so this flag proves that the paragraph under
        // test was reached at all.
        bool seen = false;
        for (const auto& part : analysis->parts) {
            if (part.paragraphs.empty()) continue;
            ASSERT_EQ(part.paragraphs.size(), 1u) << part.path;
            const auto& para = part.paragraphs.begin()->second;
            EXPECT_EQ(para.tagged(), c.tagged);
            // Restore returns the edits together with a flag for simplified formatting. With every
            // tag still in its place the flag must stay false.
            auto [edits, simplified] = para.restore(upper(para.tagged()), part.xml, part.space_preserve);
            EXPECT_FALSE(simplified) << c.tagged;
            const std::string written = markup::splice(part.xml, std::move(edits));
            for (const auto& w : c.written) EXPECT_NE(written.find(w), std::string::npos) << w << "\n" << written;
            // Unchanged, it writes nothing.
            EXPECT_TRUE(para.restore(para.tagged(), part.xml, part.space_preserve).first.empty());
            seen = true;
        }
        EXPECT_TRUE(seen) << c.body;
    }
}

TEST(DocTranslateFixtures, RestoringTaggedTextsSplicesOnlyTheirText) {
    ovisto::test::ScratchDir tmp;
    for (const char* f : {"doc.docx", "doc.odt", "book.xlsx", "book.ods", "deck.pptx", "deck.odp"}) {
        SCOPED_TRACE(f);
        const std::string bytes = read_bytes(fixtures() / f);
        const auto format = *DocFormat::from_path(f);
        auto pkg = package::Package::open(bytes);
        ASSERT_TRUE(pkg.has_value());
        auto analysis = analyze(*pkg, format);
        ASSERT_TRUE(analysis.has_value());
        package::Replacements replaced;
        // Filled in the order in which the paragraphs are visited, which is also the order in
        // which the second analysis is read back, so the two lists compare element by element.
        std::map<std::string, std::vector<std::string>> expected;  // part -> upper-cased tagged texts
        for (const auto& part : analysis->parts) {
            std::vector<markup::Edit> edits;
            for (const auto& [id, para] : part.paragraphs) {
                // Restoring a paragraph's own tagged text must give no edits, so an unchanged
                // translation leaves the part byte for byte as it was.
                auto [same, simplified] = para.restore(para.tagged(), part.xml, part.space_preserve);
                EXPECT_TRUE(same.empty()) << para.tagged();
                auto [up, up_simplified] = para.restore(upper(para.tagged()), part.xml, part.space_preserve);
                EXPECT_FALSE(up_simplified) << para.tagged();
                // The edits of all paragraphs are gathered first and spliced once. Their positions
                // refer to the original XML, so splicing after each paragraph would shift the text
                // under the edits still to come.
                std::move(up.begin(), up.end(), std::back_inserter(edits));
                expected[part.path].push_back(upper(para.tagged()));
            }
            // Parts without edits stay out of the replacements; the check on raw entries below
            // relies on this to tell touched entries from untouched ones.
            if (!edits.empty()) replaced[part.path] = markup::splice(part.xml, std::move(edits));
        }
        // Guards against a run in which nothing was replaced, where every later comparison would
        // pass without meaning.
        ASSERT_FALSE(replaced.empty());
        auto out = pkg->rewrite(replaced);
        ASSERT_TRUE(out.has_value());
        // The same runs hold the upper-cased text: scanning the new bytes gives the same tags.
        auto again = package::Package::open(*out);
        ASSERT_TRUE(again.has_value());
        auto reanalysed = analyze(*again, format);
        ASSERT_TRUE(reanalysed.has_value());
        for (const auto& part : reanalysed->parts) {
            std::vector<std::string> got;
            for (const auto& [id, para] : part.paragraphs) got.push_back(para.tagged());
            // For a part without paragraphs the lookup creates an empty list, which equals the
            // empty list collected here.
            EXPECT_EQ(got, expected[part.path]) << part.path;
            const auto file = tmp / "part.xml";
            write_bytes(file, part.xml);
            // A second XML parser must accept the spliced part too, so well-formedness does not
            // rest on the reader under test alone.
            EXPECT_EQ(ovisto::test::run_tool({"xmllint", "--noout", file.string()}, 60), 0) << part.path;
        }
        // Untouched entries stay raw; replaced ones keep their method.
        auto before = raw_entries(bytes), after = raw_entries(*out);
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].first, before[i].first);
            if (!replaced.contains(before[i].first)) {
                EXPECT_EQ(after[i].second, before[i].second) << before[i].first;
            }
        }
        const auto src = tmp / (std::string("upper-") + f);
        write_bytes(src, *out);
        auto zi_before = ovisto::test::zipinfo_entries(fixtures() / f), zi_after = ovisto::test::zipinfo_entries(src);
        ASSERT_EQ(zi_before.size(), zi_after.size());
        for (std::size_t i = 0; i < zi_before.size(); ++i) {
            // Keeps a zipinfo line up to its second separator, which leaves the name and the
            // compression method, as in "mimetype | none (stored)". The fields after that are cut
            // off because they may differ once a part has new content.
            auto method = [](const std::string& line) { return line.substr(0, line.find(" | ", line.find(" | ") + 3)); };
            EXPECT_EQ(method(zi_after[i]), method(zi_before[i]));
        }
        // Makes unzip inflate each entry and compare its checksum, which would expose sizes or
        // checksums left over from the old content.
        EXPECT_EQ(ovisto::test::run_tool({"unzip", "-tq", src.string()}, 60), 0);
    }
}

TEST(DocTranslateFixtures, LibreOfficeConvertsRewrittenPackages) {
    ovisto::test::ScratchDir tmp;
    for (const char* f : {"doc.docx", "doc.odt", "book.xlsx", "deck.pptx"}) {
        SCOPED_TRACE(f);
        const std::string bytes = read_bytes(fixtures() / f);
        const auto format = *DocFormat::from_path(f);
        auto pkg = package::Package::open(bytes);
        auto analysis = analyze(*pkg, format);
        ASSERT_TRUE(analysis.has_value());
        package::Replacements replaced;
        for (const auto& part : analysis->parts) {
            std::vector<markup::Edit> edits;
            for (const auto& [id, para] : part.paragraphs) {
                auto [up, s] = para.restore(upper(para.tagged()), part.xml, part.space_preserve);
                std::move(up.begin(), up.end(), std::back_inserter(edits));
            }
            if (!edits.empty()) replaced[part.path] = markup::splice(part.xml, std::move(edits));
        }
        // A stored entry replaced stays stored (the OpenDocument mimetype).
        if (pkg->contains("mimetype")) replaced["mimetype"] = *pkg->read("mimetype").value();
        auto out = pkg->rewrite(replaced);
        ASSERT_TRUE(out.has_value());
        const auto src = tmp / (std::string("upper-") + f);
        write_bytes(src, *out);
        if (pkg->contains("mimetype")) {
            auto entries = ovisto::test::zipinfo_entries(src);
            ASSERT_FALSE(entries.empty());
            EXPECT_NE(entries[0].find("mimetype | none (stored)"), std::string::npos) << entries[0];
        }
        // The converter gets a profile inside the scratch directory, so the run does not depend on
        // a profile that already exists.
        test::convert(src, "pdf", tmp.path(), tmp / "profile");
        auto pdf = src;
        pdf.replace_extension(".pdf");
        ASSERT_TRUE(fs::exists(pdf));
        auto text = ovisto::test::capture_tool({"pdftotext", pdf.string(), "-"}, 60);
        // Each expected phrase is the upper-cased form of a cell text in the fixture, so finding
        // it in the PDF shows that the changed text was really loaded. Both doc.docx and doc.odt
        // fall through to the last phrase.
        EXPECT_NE(text.find(format == DocFormat::Spreadsheet    ? "AMOUNT SPENT"
                            : format == DocFormat::Presentation ? "QUARTER ONE"
                                                                : "CELL ALPHA"), std::string::npos) << text;
    }
}

// --- packages the test writes

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The entries are packed in the order given. A failed build is reported first, and the
    // dereference after it relies on the build having worked.
    auto z = zip::build(entries);
    EXPECT_TRUE(z.has_value());
    return *z;
}

// Names word/document.xml as the main part. The presence of that file is not enough: the "no main
// part" case below packs it without this entry and has to be refused.
const std::string kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

// The body goes in as it is, without escaping, so a test can pass broken markup on purpose.
std::string docx_with(const std::string& body) {
    return zip_of({{"_rels/.rels", kRootRels},
                   {"word/document.xml",
                    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
                        "</w:body></w:document>"}});
}

// The caller supplies the element inside office:body, so the same helper makes a text document or
// a spreadsheet although the mimetype names a text document.
std::string odt_with(const std::string& body) {
    return zip_of({{"mimetype", "application/vnd.oasis.opendocument.text"},
                   {"content.xml",
                    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><office:body>" +
                        body + "</office:body></office:document-content>"}});
}

TEST(DocTranslate, HostileInputsFailCleanlyOrStayBounded) {
    // 1100 elements are opened and none is closed. The expected error is the one about the depth
    // limit of 1024, so the limit must take effect while reading, before the missing closing tags
    // are noticed at the end.
    std::string nested;
    for (int i = 0; i < 1100; ++i) nested += "<w:sdt>";
    std::string duplicate = zip_of({{"_rels/.rels", kRootRels}, {"word/document.xml", "<a/>"}, {"word/document.xmm", "<b/>"}});
    // Two entries with names of equal length are packed, then the last letter of the second is
    // patched from m to l at offset 16. The loop reaches the name in both the local header and the
    // central directory. As the length stays the same no offset moves, and the checksum covers
    // only the content, so the duplicate name is the sole defect.
    for (std::size_t at = 0; (at = duplicate.find("word/document.xmm", at)) != std::string::npos;) duplicate[at + 16] = 'l';
    // Zeros deflate about a thousandfold: a small entry that inflates past the part limit.
    std::string bomb = zip_of({{"_rels/.rels", kRootRels}, {"word/document.xml", std::string(limits::kZipMaxEntryBytes + 1, ' ')}});
    // The length is given because the text holds zero bytes. It is a little-endian byte order
    // mark, then "<w/>" in eight bytes, then the unit DC00, a low surrogate with no high one
    // before it. That unit starts at 2 + 8 = 10, the byte named in the expected error.
    std::string utf16("\xFF\xFE<\0w\0/\0>\0\x00\xDC", 12);
    struct Case {
        const char* name;
        std::string bytes;
        DocFormat format;
        const char* error;   // part of the error text, or null
        const char* tagged;  // with no error: the only segment's tagged text
    };
    // A case either has an error text, which must occur in the message, or must succeed. The
    // reference &#xD800; is refused because it names a surrogate, which is not an XML character.
    // In the case with huge repeat counts the first count is the largest 64-bit value and another
    // does not fit in 64 bits, yet the cell "Far" behind them must still be found.
    const std::vector<Case> cases = {
        {"mismatched close tag", docx_with("<w:p><w:r><w:t>a</w:r></w:t></w:p>"), DocFormat::Word, "document xml: closing tag", nullptr},
        {"bare ampersand", docx_with("<w:p><w:r><w:t>Fish & chips</w:t></w:r></w:p>"), DocFormat::Word, "bare '&'", nullptr},
        {"malformed character reference", docx_with("<w:p><w:r><w:t>&#xD800;</w:t></w:r></w:p>"), DocFormat::Word,
         "malformed character reference", nullptr},
        {"a UTF-16 part", zip_of({{"_rels/.rels", kRootRels}, {"word/document.xml", utf16}}), DocFormat::Word,
         "document xml: malformed UTF-16 in word/document.xml at byte 10", nullptr},
        {"four billion spaces", odt_with("<office:text><text:p>a<text:s text:c=\"4294967295\"/>b</text:p></office:text>"),
         DocFormat::OpenDocument, nullptr, nullptr},
        {"repeat counts past 64 bits",
         odt_with("<office:spreadsheet><table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"18446744073709551615\">"
                  "<table:table-cell table:number-columns-repeated=\"18446744073709551615\"/></table:table-row>"
                  "<table:table-row table:number-rows-repeated=\"99999999999999999999999\"><table:table-cell "
                  "table:number-columns-repeated=\"18446744073709551615\"/><table:table-cell><text:p>Far</text:p>"
                  "</table:table-cell></table:table-row></table:table></office:spreadsheet>"),
         DocFormat::OpenDocument, nullptr, "Far"},
        {"zip bomb entry", bomb, DocFormat::Word, "document package: part too large", nullptr},
        {"duplicate entry names", duplicate, DocFormat::Word, "document package: duplicate entry word/document.xml", nullptr},
        {"entities declared, never expanded",
         docx_with("").replace(0, 0, "") /* placeholder, replaced below */, DocFormat::Word, nullptr, "&amp;lol3;"},  // the literal "&" escaped
        {"nesting past the cap", docx_with(nested), DocFormat::Word, "nested deeper than 1024", nullptr},
        {"not a zip archive", "just text", DocFormat::Word, "document package: ", nullptr},
        {"no main part", zip_of({{"word/document.xml", "<a/>"}}), DocFormat::Word, "document package has no main part", nullptr},
    };
    // Taken by value because the entity case swaps in its own bytes below.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name).starts_with("entities")) {
            // This package needs a document type declaration ahead of the root element, which
            // docx_with cannot write. Expanded, lol3 would be 4 times 8 copies of "lol"; the first
            // segment must hold the reference itself as literal text instead.
            c.bytes = zip_of({{"_rels/.rels", kRootRels},
                              {"word/document.xml",
                               "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY lol \"lol\"><!ENTITY lol2 "
                               "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\"><!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;\">"
                               "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><w:document "
                               "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
                               "<w:t>&lol3;</w:t></w:r></w:p><w:p><w:r><w:t>&ext;</w:t></w:r></w:p></w:body></w:document>"}});
        }
        auto e = extract(c.bytes, c.format);
        if (c.error) {
            ASSERT_FALSE(e.has_value());
            EXPECT_EQ(e.error().kind, ErrorKind::Convert);
            EXPECT_NE(e.error().display().find(c.error), std::string::npos) << e.error().display();
            // Only a refusal by the caps has the interface text that says the document is too large.
            EXPECT_EQ(e.error().key, std::string_view(c.name) == "zip bomb entry" ? "files.too_large" : "")
                << e.error().display();
            continue;
        }
        ASSERT_TRUE(e.has_value()) << e.error().display();
        // The repeat count is cut down to kMaxSpaces, and the letters a and b around the spaces
        // account for the other 2. This case has to leave the loop here because its expected
        // tagged text is null and must not reach the comparison below.
        if (std::string_view(c.name) == "four billion spaces") {
            ASSERT_EQ(e->segments.size(), 1u);
            EXPECT_EQ(e->segments[0].plain.size(), scan::kMaxSpaces + 2);
            continue;
        }
        ASSERT_FALSE(e->segments.empty());
        // Compares the first segment only; the entity case has a second paragraph whose text is
        // not looked at.
        EXPECT_EQ(e->segments[0].tagged, c.tagged);
    }
}

// A damaged part fails with the reason its reading finds, each in its own words, and a part
// whose stream ends before its declared size reads as far as the stream goes.
TEST(DocTranslate, DamagedPartsFailWithTheirReason) {
    std::string text;
    // Twenty thousand cells with varying values give a compressed stream long enough to be cut in
    // half or garbled in the middle. The text has no single root element, which does not matter
    // here because read returns the bytes without parsing them.
    for (int i = 0; i < 20000; ++i) text += "<c r=\"A" + std::to_string(i) + "\"><v>" + std::to_string(i * 7 % 1000) + "</v></c>";
    const std::string name = "xl/worksheets/sheet1.xml";
    const std::string intact = zip_of({{name, text}});
    // With one entry in the archive, the first match is its central record, and the local header
    // sits at offset 0.
    const std::size_t central = intact.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    auto le32 = [](const std::string& z, std::size_t at) {
        std::uint32_t v = 0;
        // Starts with the highest byte and shifts it up, so the value does not depend on the byte
        // order of the machine.
        for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(z[at + static_cast<std::size_t>(k)]);
        return v;
    };
    // A field of both headers: the local one at `local`, the central one at `in_central`.
    auto patched = [&](std::size_t local, std::size_t in_central, std::uint32_t value) {
        // The same value goes into both headers, so the two agree with each other and the mismatch
        // lies between the headers and the data.
        std::string z = intact;
        for (std::size_t at : {local, central + in_central})
            for (int k = 0; k < 4; ++k) z[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * k));
        return z;
    };
    // Offsets within the local header. The central record has the same three fields two bytes
    // later, which is why the cases below pass pairs such as 14 and 16. Comparing the size with
    // the text confirms that the offsets are right.
    const std::uint32_t crc = le32(intact, 14), packed = le32(intact, 18), size = le32(intact, 22);
    ASSERT_EQ(size, text.size());
    std::string garbled = intact;
    // The data starts after the 30 fixed bytes and the name, which assumes a local header without
    // an extra field. From the middle of the stream 64 bytes are changed, so the first half still
    // inflates properly.
    for (std::size_t at = 30 + name.size() + packed / 2; at < 30 + name.size() + packed / 2 + 64; ++at) garbled[at] ^= 0x5A;
    auto past_declared = [&](std::uint32_t declared) {
        return "conversion error: document package: part too large (entry too large: " + name +
               " inflates past its declared " + std::to_string(declared) + " bytes)";
    };
    struct Case {
        const char* what;
        std::string zip;
        std::string error;  // the whole error text, or empty when the part reads as `text`
    };
    // One byte decides between failing and reading: declared one short, the output runs past its
    // limit and is refused; declared one long, the stream ends first and the part reads in full.
    // The garbled stream is reported for growing past its declared size, before any checksum is
    // compared. That outcome depends on the exact compressed bytes, so another text or compressor
    // may lead to a different error.
    const std::vector<Case> cases = {
        {"intact", intact, ""},
        {"a CRC that differs", patched(14, 16, crc ^ 1), "conversion error: document package: xl/worksheets/sheet1.xml: CRC error"},
        {"a size declared short", patched(22, 24, size - 1), past_declared(size - 1)},
        {"a size declared long", patched(22, 24, size + 1), ""},
        {"compressed bytes declared short", patched(18, 20, packed / 2),
         "conversion error: document package: xl/worksheets/sheet1.xml: Compressed data invalid"},
        {"garbled compressed bytes", garbled, past_declared(size)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto package = package::Package::open(c.zip);
        // Opening must work even for the damaged archives, since the damage is found when the part
        // is read.
        ASSERT_TRUE(package.has_value()) << package.error().display();
        auto part = package->read(name);
        if (c.error.empty()) {
            ASSERT_TRUE(part.has_value()) << part.error().display();
            ASSERT_TRUE(part->has_value());
            // Compares inside EXPECT_TRUE so that a mismatch does not print the whole part.
            EXPECT_TRUE(**part == text);
        } else {
            ASSERT_FALSE(part.has_value());
            EXPECT_EQ(part.error().display(), c.error);
        }
    }
}

TEST(DocTranslate, SignaturesSheetNamesAndMacroProjects) {
    // An entry under _xmlsignatures is enough to mark the file as signed, whatever it contains.
    // The main part has no body, which also shows that a document without text gives empty lists
    // and not an error.
    auto signed_docx = zip_of({{"_rels/.rels", kRootRels},
                               {"word/document.xml", "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>"},
                               {"_xmlsignatures/sig1.xml", "<x/>"}});
    auto e = extract(signed_docx, DocFormat::Word);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->is_signed);
    EXPECT_TRUE(e->segments.empty());
    EXPECT_TRUE(e->groups.empty());
    EXPECT_TRUE(is_signature_entry("META-INF/documentsignatures.xml"));
    EXPECT_FALSE(is_signature_entry("META-INF/manifest.xml"));

    // A workbook with a macro project offers no sheet names.
    std::string xlsx = read_bytes(fixtures() / "book.xlsx");
    auto plain = extracted(fixtures() / "book.xlsx");
    zip::Changes changes;
    // The macro project is recognised by its entry name; its content here is not a real project.
    changes.added.emplace_back("xl/vbaProject.bin", "macros");
    auto archive = zip::Archive::open(std::make_shared<const std::string>(xlsx));
    ASSERT_TRUE(archive.has_value());
    auto with_macros = zip::rewrite(&*archive, changes, {});
    ASSERT_TRUE(with_macros.has_value());
    auto m = extract(*with_macros, DocFormat::Spreadsheet);
    ASSERT_TRUE(m.has_value());
    // The difference of 2 is the two sheet names, Budget and Notes: 9 segments without macros, 7
    // with them. Macro code can refer to sheets by name, so a renamed sheet could break it.
    EXPECT_EQ(m->segments.size() + 2, plain.segments.size());
    EXPECT_EQ(plain.sheet_or_slide_parts, 2u);
    EXPECT_EQ(extracted(fixtures() / "deck.pptx").sheet_or_slide_parts, 3u);
}

TEST(DocTranslate, EntryPointsByFileName) {
    EXPECT_TRUE(supports("a.doc"));
    // An old binary format counts as supported but has to be imported first. Given such a file
    // directly, extract_file refuses the format, as the next checks show.
    EXPECT_TRUE(needs_import("a.doc"));
    EXPECT_FALSE(needs_import("a.docx"));
    EXPECT_FALSE(supports("a.pdf"));
    auto doc = extract_file("/nonexistent/a.doc");
    ASSERT_FALSE(doc.has_value());
    // Neither path exists, yet the first fails for its format and the second with an I/O error, so
    // the format is judged from the name before the file is opened.
    EXPECT_EQ(doc.error().display(), "conversion error: unsupported document format /nonexistent/a.doc");
    auto missing = extract_file("/nonexistent/a.docx");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
    // The language goes in front of the extension, old formats take the extension of their modern
    // counterpart whatever the letter case, and a name without an extension just gets the language
    // appended. The suffixes in the next list are matched to these pairs by position.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"report.docx", "report.ru.docx"}, {"dir/Budget.XLS", "dir/Budget.en.xlsx"}, {"dir/Talk.ppt", "dir/Talk.en.pptx"},
        {"dir/Sheet.ods", "dir/Sheet.ru.ods"}, {"notes", "notes.uz"},
    };
    const std::vector<std::string> suffixes = {"ru", "en", "en", "ru", "uz"};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(default_output_name(names[i].first, suffixes[i]), fs::path(names[i].second));
    EXPECT_EQ(deck_or_workbook(fixtures() / "book.ods"), DocFormat::OpenDocument);
    EXPECT_EQ(deck_or_workbook(fixtures() / "deck.pptx"), DocFormat::Presentation);
    // A text document is neither a deck nor a workbook, so the answer is empty.
    EXPECT_EQ(deck_or_workbook(fixtures() / "doc.docx"), std::nullopt);
}


// Every text document of the shared corpus translated (every word upper-cased, the tags as
// sent): each rewritten part still reads, and every field, field code, bookmark, comment
// range and annotation of the source is there as often as before.
TEST(DocTranslate, CorpusDocumentsKeepTheirFieldsAndMarks) {
    // These are plain prefixes counted as substrings. A trailing space pins the full element name,
    // while an open prefix takes in the longer names too: "<text:bookmark" also counts its start
    // and end forms.
    const char* kinds[] = {"<w:fldChar ", "<w:instrText", "<w:fldSimple ", "<w:bookmarkStart ", "<w:bookmarkEnd ",
                           "<w:commentRangeStart ", "<w:commentRangeEnd ", "<text:bookmark", "<text:reference-mark",
                           "<office:annotation", "<text:tab", "<text:line-break"};
    const auto upper = [](std::string_view tagged) {
        std::string out;
        for (const auto& t : tags::tokenize(tagged)) {
            if (t.is_tag) {
                t.tag.display_into(out);
                continue;
            }
            std::string text = tags::unescape(t.text);
            for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            tags::escape_into(text, out);
        }
        return out;
    };
    std::size_t files = 0;
    std::map<std::string, std::size_t> totals;
    for (const char* kind : {"docx", "odt"}) {
        const fs::path dir = ovisto::test::shared_corpus("faults") / kind;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        for (const auto& entry : fs::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().filename().string());
            const std::string bytes = read_bytes(entry.path());
            const DocFormat format = std::string_view(kind) == "docx" ? DocFormat::Word : DocFormat::OpenDocument;
            auto extraction = extract(bytes, format);
            // A refused file is not added to the count either, so the minimum at the end also
            // limits how many files may be refused.
            if (!extraction) continue;  // a file the translator refuses is another test's
            Translations translations;
            // Each segment gets a translation, so no paragraph is left out of the rewrite for want
            // of one.
            for (const auto& seg : extraction->segments) translations[seg.id] = upper(seg.tagged);
            auto applied = apply(bytes, format, translations);
            ASSERT_TRUE(applied) << applied.error().display();
            // Tags were sent back unchanged, so no paragraph may have needed its formatting
            // simplified.
            EXPECT_EQ(applied->second.simplified, 0u);
            auto before = package::Package::open(bytes);
            auto after = package::Package::open(applied->first);
            ASSERT_TRUE(before && after);
            // Rewriting may neither add nor drop an entry, and the loop below relies on this when
            // it reads each name from both packages.
            ASSERT_EQ(before->names(), after->names());
            for (const auto& name : before->names()) {
                if (!name.ends_with(".xml")) continue;
                auto a = before->read(name).value(), b = after->read(name).value();
                ASSERT_TRUE(a && b) << name;
                // An untouched part needs no comparison, but its marks still go into the totals.
                if (*a == *b) {
                    for (const char* k : kinds) totals[k] += ovisto::test::count_of(*a, k);
                    continue;
                }
                // Visiting with no handler reads the part to its end, so only a part that no
                // longer parses fails here.
                EXPECT_TRUE(scan::visit(*b, {}).has_value()) << name;
                for (const char* k : kinds) {
                    EXPECT_EQ(ovisto::test::count_of(*b, k), ovisto::test::count_of(*a, k)) << name << " " << k;
                    totals[k] += ovisto::test::count_of(*a, k);
                }
            }
            ++files;
        }
    }
    // Keeps the test from passing on a corpus that is empty or mostly refused.
    EXPECT_GE(files, 40u);
    std::string summary;
    for (const auto& [k, n] : totals) summary += k + std::string(" ") + std::to_string(n) + ";";
    // The totals are printed for the reader of the log and not asserted; a kind with a total of 0
    // was not exercised by the corpus.
    std::cout << files << " documents: " << summary << "\n";
}

}  // namespace
}  // namespace ovisto::doc_translate
