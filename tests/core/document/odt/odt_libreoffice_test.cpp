// The ODT reader against files LibreOffice writes: the test writes an HTML page and a DOCX,
// LibreOffice turns them into ODT, flat ODT and a template, and each reads back with the text
// LibreOffice itself exports and with the notes, comments, bands and page of the source.
#include "core/document/odt/odt_reader.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "core/document/model_dump.hpp"
#include "core/document/package/package.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::odt {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::soffice_convert;
using test::write_bytes;

// --- the sources

std::string png(std::uint32_t w, std::uint32_t h) {
    // A valid image LibreOffice accepts: stored (uncompressed) deflate blocks over red pixels.
    std::string raw;
    // Each row starts with a zero filter byte and then w times three RGB bytes, so the 8 by 6
    // picture of the tests has 6 * (1 + 24) = 150 bytes. The explicit length 3 is needed because
    // the literal holds NUL bytes, at which a plain conversion to a string would stop.
    for (std::uint32_t y = 0; y < h; ++y) {
        raw.push_back('\0');
        for (std::uint32_t x = 0; x < w; ++x) raw += std::string("\xff\x00\x00", 3);
    }
    // PNG lengths, sizes and checksums are big-endian: the highest byte goes first, so 8 becomes
    // 00 00 00 08. The shift binds tighter than the mask, so one byte is picked out per turn.
    auto be32 = [](std::uint32_t v) {
        std::string s;
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift & 0xFF));
        return s;
    };
    // The bitwise CRC-32 that PNG demands, with the reflected polynomial, all ones at the start
    // and the complement at the end. A decoder that checks it rejects a chunk whose sum is wrong,
    // so type and data have to go in exactly as they are written.
    auto crc32 = [](std::string_view d) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : d) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    // Adler-32 closes the zlib stream and is taken over the raw rows, not over the block with its
    // header. The first sum starts at 1 and both are reduced modulo 65521 at every byte, so
    // neither can overflow.
    auto adler = [](std::string_view d) {
        std::uint32_t a = 1, b = 0;
        for (unsigned char c : d) {
            a = (a + c) % 65521;
            b = (b + a) % 65521;
        }
        return b << 16 | a;
    };
    // The two-byte zlib header, followed by 01 for one final stored block. Its length comes low
    // byte first and then again complemented: 150 bytes give 96 00 69 FF. The length field has 16
    // bits and there is a single block, so raw has to stay below 65536 bytes; a larger picture
    // would need several blocks.
    std::string z = "\x78\x01";
    z.push_back('\x01');
    z.push_back(static_cast<char>(raw.size() & 0xFF));
    z.push_back(static_cast<char>(raw.size() >> 8));
    z.push_back(static_cast<char>(~raw.size() & 0xFF));
    z.push_back(static_cast<char>((~raw.size() >> 8) & 0xFF));
    z += raw + be32(adler(raw));
    // The length counts the data alone, while the checksum covers type and data. IEND passes
    // through here too, with no data and a length of zero.
    auto chunk = [&](std::string type, std::string data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
    };
    // Bit depth 8 and colour type 2 (RGB without alpha), which is why a pixel takes three bytes
    // above; then the standard compression and filter methods and no interlacing. The length 5
    // keeps the zero bytes of the literal.
    std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n") + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

// Turns three bytes into four characters through a 24-bit number, highest six bits first. Missing
// bytes of the last group count as zero and their characters become '=': "M" gives "TQ==" and "Ma"
// gives "TWE=". Bytes go through unsigned char, since a negative char would spread its sign over
// the whole number.
std::string base64(std::string_view in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
        out.push_back(k[n >> 18 & 63]);
        out.push_back(k[n >> 12 & 63]);
        out.push_back(i + 1 < in.size() ? k[n >> 6 & 63] : '=');
        out.push_back(i + 2 < in.size() ? k[n & 63] : '=');
    }
    return out;
}

// The source of web.odt, and through it of web.fodt. Paragraph texts are distinct because the
// structure test finds paragraphs by their exact text, so a changed wording here has to be changed
// there too. The table has three columns: a cell over two of them, a cell over two rows and a cell
// with a table inside. The picture has 8 by 6 pixels but is shown at 80 by 60, which tells its
// display size from its pixel size.
std::string web_page() {
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>t</title></head><body>
<h1>Main heading</h1>
<p>First paragraph with <b>bold</b> and <i>italic</i> and a <a href="https://example.org/">link</a>.</p>
<h2>Second level</h2>
<ul><li>Bullet one<ul><li>Nested bullet</li></ul></li><li>Bullet two</li></ul>
<ol><li>Number one<ol><li>Nested number</li></ol></li><li>Number two</li></ol>
<h3>Third level</h3>
<table border="1"><tr><td colspan="2">Spanning cell</td><td>C3</td></tr>
<tr><td rowspan="2">Tall</td><td>B2</td><td><table border="1"><tr><td>Inner</td></tr></table></td></tr>
<tr><td>B3</td><td>C4</td></tr></table>
<p><a name="mark1"></a>Bookmarked paragraph.</p>
<p style="page-break-before: always">After the break.</p>
<p>Picture: <img src="data:image/png;base64,)" +
           base64(png(8, 6)) + R"(" width="80" height="60" alt="pic"></p>
</body></html>)";
}

// Both prefixes are bound on the root of each part built by part(), so the snippets below can use
// w: and r: without declaring them.
constexpr std::string_view kW =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// The space attribute keeps blanks at the ends of a run. Without it the blanks in "Kept " or " and
// " could be dropped and words would join. The text goes in unescaped, so it must hold no markup
// characters.
std::string run(std::string_view t) { return "<w:r><w:t xml:space=\"preserve\">" + std::string(t) + "</w:t></w:r>"; }
// The properties are the second argument but are written first, since WordprocessingML wants w:pPr
// ahead of the runs of its paragraph.
std::string para(std::string_view inner, std::string_view ppr = "") {
    return "<w:p>" + std::string(ppr) + std::string(inner) + "</w:p>";
}
// A complex field in five runs: begin, the instruction, separate, a cached result and end. The
// cached "1" is a placeholder; the tests look for the kind of field, not for this text.
std::string field(std::string_view code) {
    return R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> )" + std::string(code) +
           R"( </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
}
std::string part(std::string_view root, std::string_view inner) {
    return std::string(kDecl) + "<w:" + std::string(root) + " " + std::string(kW) + ">" + std::string(inner) + "</w:" +
           std::string(root) + ">";
}

// A DOCX with a table of contents, headings, a footnote, a comment, a bookmark, a tracked
// insertion and deletion, a page break, default and first-page headers and footers with page
// fields, on an A5 landscape page.
std::string word_document() {
    using document::package::Package;
    // Parts reach each other by name and id alone: the content types name each part under /word/,
    // the package relationship leads to the document, and the document's relationships lead to the
    // rest. A part added later needs its entry in the types, one in the relationships and its own
    // put, with the same name in all three.
    Package p;
    const std::string ct = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
    std::string types = std::string(kDecl) +
                        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>)";
    auto over = [&](std::string name, std::string type) {
        types += "<Override PartName=\"/word/" + name + "\" ContentType=\"" + ct + type + "\"/>";
    };
    over("document.xml", "document.main+xml");
    over("styles.xml", "styles+xml");
    over("footnotes.xml", "footnotes+xml");
    over("comments.xml", "comments+xml");
    over("header1.xml", "header+xml");
    over("header2.xml", "header+xml");
    over("footer1.xml", "footer+xml");
    over("footer2.xml", "footer+xml");
    types += "</Types>";
    p.put("[Content_Types].xml", types);
    p.put("_rels/.rels", std::string(kDecl) +
                             R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    std::string rels = std::string(kDecl) + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    int id = 0;
    // Ids follow the order of this list: rId1 styles, rId2 footnotes, rId3 comments, rId4 and rId5
    // the headers, rId6 and rId7 the footers. The section at the end of the body refers to rId4 up
    // to rId7, so an entry put in front of these would attach the wrong parts.
    for (auto [type, target] : std::vector<std::pair<std::string, std::string>>{{"styles", "styles.xml"},
                                                                                 {"footnotes", "footnotes.xml"},
                                                                                 {"comments", "comments.xml"},
                                                                                 {"header", "header1.xml"},
                                                                                 {"header", "header2.xml"},
                                                                                 {"footer", "footer1.xml"},
                                                                                 {"footer", "footer2.xml"}}) {
        rels += "<Relationship Id=\"rId" + std::to_string(++id) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type + "\" Target=\"" +
                target + "\"/>";
    }
    rels += "</Relationships>";
    p.put("word/_rels/document.xml.rels", rels);
    // The outline level 0 marks Heading1 as a first-level heading, which the test expects back as
    // heading(1).
    p.put("word/styles.xml",
          part("styles", R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
                         R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style>)"));
    const std::string h1 = R"(<w:pPr><w:pStyle w:val="Heading1"/></w:pPr>)";
    // The table of contents is one field spread over two paragraphs: it begins in the first,
    // before "Chapter", and ends in the second, after "Other". The insertion and the deletion
    // carry different authors, so the test can tell that each run got the author of its own
    // change. The section comes last, as w:body requires. Its titlePg switches the first-page
    // header and footer on; without it the references of type first have no effect.
    std::string body =
        para(run("Contents"), h1) +
        R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> TOC \o "1-3" \h </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>)" +
        run("Chapter\t2") + "</w:p><w:p>" + run("Other\t3") + R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)" +
        para(run("Chapter"), h1) +
        para(run("Text with a note") + R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>)" +
             run(" and more.")) +
        para(R"(<w:commentRangeStart w:id="0"/>)" + run("Commented words") +
             R"(<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>)" + run(" end.")) +
        para(R"(<w:bookmarkStart w:id="5" w:name="place"/>)" + run("Marked place") + R"(<w:bookmarkEnd w:id="5"/>)") +
        para(run("Kept ") + R"(<w:ins w:id="11" w:author="Ivan" w:date="2024-01-01T00:00:00Z">)" + run("inserted") +
             "</w:ins>" + run(" and ") +
             R"(<w:del w:id="12" w:author="Olga" w:date="2024-01-01T00:00:00Z"><w:r><w:delText>deleted</w:delText></w:r></w:del>)" +
             run(" text.")) +
        para(R"(<w:r><w:br w:type="page"/></w:r>)" + run("Second page")) +
        R"(<w:sectPr><w:headerReference w:type="default" r:id="rId4"/><w:headerReference w:type="first" r:id="rId5"/>)"
        R"(<w:footerReference w:type="default" r:id="rId6"/><w:footerReference w:type="first" r:id="rId7"/>)"
        R"(<w:pgSz w:w="11906" w:h="8391" w:orient="landscape"/><w:pgMar w:top="1134" w:right="850" w:bottom="1134" w:left="1701" w:header="567" w:footer="567" w:gutter="0"/><w:titlePg/></w:sectPr>)";
    p.put("word/document.xml", part("document", "<w:body>" + body + "</w:body>"));
    // The notes with ids -1 and 0 are the separator lines that Word files carry, not notes of the
    // text. The real note is 1, the id the body refers to, and the test expects just one note to
    // come back.
    p.put("word/footnotes.xml",
          part("footnotes", R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
                            R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
                            R"(<w:footnote w:id="1"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteRef/></w:r>)" +
                                run(" The footnote text.") + "</w:p></w:footnote>"));
    p.put("word/comments.xml",
          part("comments", R"(<w:comment w:id="0" w:author="Reviewer" w:date="2024-02-03T04:05:06Z" w:initials="R">)" +
                               para(run("A remark")) + "</w:comment>"));
    p.put("word/header1.xml", part("hdr", para(run("Default header"))));
    p.put("word/header2.xml", part("hdr", para(run("First page header"))));
    p.put("word/footer1.xml", part("ftr", para(run("Page ") + field("PAGE") + run(" of ") + field("NUMPAGES"))));
    p.put("word/footer2.xml", part("ftr", para(run("First footer"))));
    // finish() is called on a moved package, so p is used up here and every part has to be put
    // before. A package that could not be built gives an empty string.
    auto out = std::move(p).finish();
    return out ? *out : std::string();
}

// --- fixtures, made once per build

struct Fixtures {
    // Where the converted files lie; load() joins file names to it.
    fs::path dir;
    // True when the directory holds the .done marker. load() reports a false value as a test
    // failure, with the directory in the message.
    bool ok = false;
};

const Fixtures& fixtures() {
    // A function-local static, so the work is done on the first call in a process and later calls
    // return the same object. Both sources are passed along as one string next to the callback
    // that fills the directory.
    static const Fixtures f = [] {
        Fixtures out;
        const std::string web = web_page(), word = word_document();
        out.dir = test::shared_fixtures("odt-reader", web + word, [&](const fs::path& dir) {
            const fs::path profile = dir / "profile";
            write_bytes(dir / "web.html", web);
            write_bytes(dir / "word.docx", word);
            bool all = true;
            // The result is noted after the call, so one failed conversion makes the whole set
            // count as failed while the rest are still tried. All share one LibreOffice profile
            // inside the fixture directory, apart from the user's own.
            auto convert = [&](const fs::path& from, const std::string& filter, const std::string& ext,
                               const fs::path& out_dir) {
                auto made = soffice_convert(from, filter, ext, out_dir, profile);
                all = all && !made.empty();
                return made;
            };
            // Order matters: web.fodt is made from web.odt, not from the HTML, so the package has
            // to exist first. The three Word forms each come straight from the DOCX.
            convert(dir / "web.html", "odt:writer8", ".odt", dir);
            convert(dir / "web.odt", "fodt:OpenDocument Text Flat XML", ".fodt", dir);
            convert(dir / "word.docx", "odt", ".odt", dir);
            convert(dir / "word.docx", "fodt", ".fodt", dir);
            convert(dir / "word.docx", "ott", ".ott", dir);
            // web.odt and web.fodt would both export to web.txt, so the texts go to one directory
            // per extension, as in txt/odt/web.txt and txt/fodt/web.txt. The test of the body text
            // builds the same path.
            for (const char* name : {"web.odt", "web.fodt", "word.odt", "word.fodt"}) {
                convert(dir / name, "txt:Text (encoded):UTF8", ".txt", dir / "txt" / fs::path(name).extension().string().substr(1));
            }
            return all;
        });
        out.ok = fs::exists(out.dir / ".done");
        return out;
    }();
    return f;
}

// Reads one converted file. Both checks are non-fatal, as a function with a return value cannot
// use the fatal ones, so after a failure the caller goes on with an empty document. Callers
// therefore assert counts before they index into notes, images or tables.
Document load(const std::string& name) {
    const Fixtures& f = fixtures();
    EXPECT_TRUE(f.ok) << "LibreOffice could not make the fixtures in " << f.dir;
    auto doc = odt::read(SharedBytes(read_bytes(f.dir / name)));
    EXPECT_TRUE(doc) << name << ": " << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : Document{};
}

// --- comparing text

// All white space (U+2028 and form feeds included) as single blanks, trimmed.
std::string collapse(std::string_view s) {
    std::string out;
    // Starting as if a blank had just been written drops leading white space, and the flag then
    // lets one blank through per stretch: " a \t b " becomes "a b". A trailing blank is taken off
    // after the loop.
    bool blank = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool space = s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f';
        // U+2028 is three bytes in UTF-8. The step of 2 together with the loop's own increment
        // passes over all three; otherwise the last two would be copied as text.
        if (s.substr(i, 3) == "\u2028") {
            space = true;
            i += 2;
        }
        if (space) {
            if (!blank) out.push_back(' ');
            blank = true;
        } else {
            out.push_back(s[i]);
            blank = false;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Adds what LibreOffice's export shows for a paragraph. The order of the tests matters: a note
// mark is written as its one-based number, so index 0 gives "1", and comments, pictures and fields
// are skipped even when they also keep markup. Kept objects come next, by their visible text,
// because their own run text is a placeholder character. The newline keeps the last word of a
// paragraph apart from the next one.
void paragraph_text(const Paragraph& p, std::string& out) {
    for (const document::Run& r : p.runs) {
        if (r.note) {
            out += std::to_string(*r.note + 1);  // LibreOffice writes the citation
        } else if (r.comment || r.image || r.field) {
            continue;
        } else if (r.native) {
            out += r.native->text;
        } else {
            out += r.text;
        }
    }
    out += "\n";
}

// The body as a reader sees it: kept objects by their visible text, note marks as numbers.
std::string body_text(const Document& d) {
    std::string out;
    for (const Block& b : d.blocks) {
        if (const auto* p = as_paragraph(b)) {
            paragraph_text(*p, out);
        } else if (const auto* t = as_table(b)) {
            for (const Row& row : t->rows) {
                for (const Cell& c : row.cells) {
                    for (const Paragraph& p : c.paragraphs) paragraph_text(p, out);
                }
            }
        } else if (const auto* n = std::get_if<Native>(&b)) {
            out += n->text + "\n";
        }
    }
    return collapse(out);
}

// LibreOffice's text export less its byte-order mark and list labels.
std::string exported_text(const fs::path& txt) {
    std::string s = read_bytes(txt);
    if (s.starts_with("\xEF\xBB\xBF")) s.erase(0, 3);
    // Labels go before collapsing, because afterwards there are no line starts left to anchor on.
    // The bullets are alternatives and not a character class, since the regex works on single
    // bytes and a bullet takes several. A line of real text that starts like "2. " would lose its
    // beginning as well, so the sources avoid such lines.
    static const std::regex label(R"(^[ \t]*(•|◦|▪|–|-|\d+\.)[ \t]+)", std::regex::multiline);
    return collapse(std::regex_replace(s, label, ""));
}

std::string text_of(const std::vector<Paragraph>& ps) {
    std::string out;
    for (const Paragraph& p : ps) paragraph_text(p, out);
    return collapse(out);
}

// The dump with kept markup reduced to its collapsed visible text and its size left out: a
// flat file is indented and holds its pictures inline. LibreOffice writes a deletion as a mark
// in a package and as a marked range in a flat file, and names comments at random: change
// marks and comment ids are set aside too.
std::string comparable_dump(Document d) {
    auto native = [](std::optional<Native>& n) {
        if (n) n->text = collapse(n->text);
    };
    auto paragraphs = [&](std::vector<Paragraph>& ps) {
        for (Paragraph& p : ps) {
            native(p.native);
            // The marks are runs of their own, so removing them leaves the marked text and its
            // revision in place for the comparison.
            std::erase_if(p.runs, [](const document::Run& r) { return r.native && r.native->markup.starts_with("<text:change"); });
            for (document::Run& r : p.runs) {
                native(r.native);
                native(r.wrapper);
            }
        }
    };
    for (Block& b : d.blocks) {
        if (auto* p = as_paragraph(b)) {
            // The helper works on a vector, as cells, bands and notes have one. A lone paragraph
            // is moved into a vector of one, treated there and moved back, so it is not copied.
            std::vector<Paragraph> one{std::move(*p)};
            paragraphs(one);
            *p = std::move(one[0]);
        } else if (auto* t = as_table(b)) {
            for (Row& row : t->rows) {
                for (Cell& c : row.cells) paragraphs(c.paragraphs);
            }
        } else if (auto* n = std::get_if<Native>(&b)) {
            n->text = collapse(n->text);
        }
    }
    paragraphs(d.section.header_footer.header);
    paragraphs(d.section.header_footer.footer);
    if (d.section.first_page) {
        paragraphs(d.section.first_page->header);
        paragraphs(d.section.first_page->footer);
    }
    for (Note& n : d.notes) paragraphs(n.paragraphs);
    for (Comment& c : d.comments) c.id.clear();
    // Turns a piece such as "odt 123b " of the dump into "odt ", so a size that differs by
    // indentation alone does not count.
    static const std::regex sizes(R"(odt \d+b )");
    return std::regex_replace(dump(d), sizes, "odt ");
}

// --- tests

TEST(OdtLibreOffice, BodyTextMatchesLibreOfficesOwnExport) {
    for (const char* name : {"web.odt", "web.fodt", "word.odt", "word.fodt"}) {
        SCOPED_TRACE(name);
        Document d = load(name);
        const std::string ext = fs::path(name).extension().string().substr(1);
        fs::path txt = fixtures().dir / "txt" / ext / (fs::path(name).stem().string() + ".txt");
        EXPECT_EQ(body_text(d), exported_text(txt)) << dump(d);
    }
}

TEST(OdtLibreOffice, PackageAndFlatFormsGiveTheSameDocument) {
    for (const char* stem : {"web", "word"}) {
        SCOPED_TRACE(stem);
        Document zip = load(std::string(stem) + ".odt");
        Document flat = load(std::string(stem) + ".fodt");
        EXPECT_EQ(comparable_dump(zip), comparable_dump(flat));
        // A fatal check, since the loop indexes both lists by the count of the first. Picture
        // bytes are compared in full here: one side comes from a package entry and the other from
        // base64 inside the XML.
        ASSERT_EQ(zip.images.size(), flat.images.size());
        for (std::size_t i = 0; i < zip.images.size(); ++i) EXPECT_EQ(zip.images[i].data, flat.images[i].data);
    }
    // A template reads like the document it was made from.
    EXPECT_EQ(comparable_dump(load("word.ott")), comparable_dump(load("word.odt")));
}

TEST(OdtLibreOffice, WebPageStructureSurvives) {
    Document d = load("web.odt");
    // Pointers into d.blocks, valid as long as d lives and its blocks are not changed. Paragraphs
    // inside the table are not among them.
    std::vector<const Paragraph*> ps;
    for (const Block& b : d.blocks) {
        if (const auto* p = as_paragraph(b)) ps.push_back(p);
    }
    // Looks for an exact text and returns the first match. A miss is recorded as a failure and
    // gives null, so the caller skips its checks on that paragraph and the rest of the test still
    // runs.
    auto find = [&](std::string_view text) -> const Paragraph* {
        for (const Paragraph* p : ps) {
            if (p->text() == text) return p;
        }
        ADD_FAILURE() << "no paragraph " << text << "\n" << dump(d);
        return nullptr;
    };
    // LibreOffice writes the first heading of a page as a plain paragraph in a heading style: the
    // style is kept for the writer.
    if (auto* p = find("Main heading")) {
        ASSERT_TRUE(p->native);
        EXPECT_NE(p->native->markup.find("text:style-name"), std::string::npos);
    }
    if (auto* p = find("Second level")) {
        EXPECT_EQ(p->style.role, Role::heading(2));
    }
    if (auto* p = find("Third level")) {
        EXPECT_EQ(p->style.role, Role::heading(3));
    }
    // List levels count from zero: the outer items are level 0 and the nested ones level 1, each
    // with the kind of its own list.
    if (auto* p = find("Bullet one")) {
        EXPECT_EQ(p->style.list, (ListItem{ListKind::Bullet, 0}));
    }
    if (auto* p = find("Nested bullet")) {
        EXPECT_EQ(p->style.list, (ListItem{ListKind::Bullet, 1}));
    }
    if (auto* p = find("Number one")) {
        EXPECT_EQ(p->style.list, (ListItem{ListKind::Numbered, 0}));
    }
    if (auto* p = find("Nested number")) {
        EXPECT_EQ(p->style.list, (ListItem{ListKind::Numbered, 1}));
    }
    if (auto* p = find("Bookmarked paragraph.")) {
        ASSERT_TRUE(p->native);
        EXPECT_NE(p->native->markup.find("bookmark"), std::string::npos);
    }
    if (auto* p = find("First paragraph with bold and italic and a link.")) {
        // The text is compared along with the style, so bold has to cover exactly the word "bold".
        // A style that spilled over to its neighbours would change the run's text and leave the
        // flag false.
        bool bold = false, italic = false, link = false;
        for (const document::Run& r : p->runs) {
            bold |= r.style.bold && r.text == "bold";
            italic |= r.style.italic && r.text == "italic";
            link |= r.style.link && r.style.link->name() == "https://example.org/";
        }
        EXPECT_TRUE(bold && italic && link) << dump(*p);
    }
    // The page break before "After the break."
    bool page_break = false;
    // Compares each block with the one after it. Writing the bound as i + 1 keeps an empty
    // document from wrapping the unsigned size around.
    for (std::size_t i = 0; i + 1 < d.blocks.size(); ++i) {
        const auto* next = as_paragraph(d.blocks[i + 1]);
        if (next && next->text() == "After the break.") page_break = std::holds_alternative<PageBreak>(d.blocks[i]);
    }
    EXPECT_TRUE(page_break) << dump(d);
    // The table: a spanning cell, a nested table kept as an object paragraph.
    const Table* t = nullptr;
    for (const Block& b : d.blocks) {
        if (!t) t = as_table(b);
    }
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rows.size(), 3u);
    ASSERT_FALSE(t->rows[0].cells.empty());
    // "Spanning cell" covers two columns and "C3" the third, so three widths are expected although
    // the first row has fewer cells than that.
    EXPECT_EQ(t->rows[0].cells[0].span, 2u);
    EXPECT_EQ(t->rows[0].cells[0].paragraphs[0].text(), "Spanning cell");
    EXPECT_EQ(t->widths.size(), 3u);
    bool inner = false;
    for (const Row& row : t->rows) {
        for (const Cell& c : row.cells) {
            for (const Paragraph& p : c.paragraphs) {
                for (const document::Run& r : p.runs) inner |= r.native && collapse(r.native->text) == "Inner";
            }
        }
    }
    EXPECT_TRUE(inner) << dump(d);
    // The picture, with its own bytes and size.
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].format, "png");
    EXPECT_EQ(d.images[0].data.view(), png(8, 6));
    // 80 by 60 CSS pixels at 96 to the inch are 60 by 45 points. The tolerance of one point leaves
    // room for rounding in LibreOffice's lengths.
    EXPECT_NEAR(d.images[0].width, 60.0f, 1.0f);
    EXPECT_NEAR(d.images[0].height, 45.0f, 1.0f);
}

TEST(OdtLibreOffice, WordDocumentKeepsNotesCommentsBandsPageAndChanges) {
    for (const char* name : {"word.odt", "word.fodt"}) {
        SCOPED_TRACE(name);
        Document d = load(name);
        ASSERT_EQ(d.notes.size(), 1u) << dump(d);
        EXPECT_EQ(text_of(d.notes[0].paragraphs), "The footnote text.");
        ASSERT_EQ(d.comments.size(), 1u);
        EXPECT_EQ(d.comments[0].author, "Reviewer");
        EXPECT_EQ(d.comments[0].text, "A remark");
        EXPECT_EQ(text_of(d.section.header_footer.header), "Default header");
        ASSERT_FALSE(d.section.header_footer.footer.empty());
        // The footer reads "Page", a page field, "of" and a page count field. Collecting just the
        // fields checks their kinds and their order without depending on how the text between is
        // split.
        std::vector<Field> fields;
        for (const document::Run& r : d.section.header_footer.footer[0].runs) {
            if (r.field) fields.push_back(*r.field);
        }
        EXPECT_EQ(fields, (std::vector<Field>{Field::Page, Field::Pages}));
        ASSERT_TRUE(d.section.first_page);
        EXPECT_EQ(text_of(d.section.first_page->header), "First page header");
        EXPECT_EQ(text_of(d.section.first_page->footer), "First footer");
        // A5 landscape; left and right margins as the source says, top and bottom reaching the body.
        const PageSetup& g = d.section.page;
        EXPECT_EQ(g.paper(), page::Paper::A5);
        EXPECT_EQ(g.orientation(), page::Orientation::Landscape);
        // Word measures in twentieths of a point, so 1701 is 85.05 points and 850 is 42.5. The
        // vertical margins get a wider tolerance because the reader adds them up from the page
        // margin and the extent of the header or footer.
        EXPECT_NEAR(g.margin_left, 1701 / 20.0f, 0.5f);
        EXPECT_NEAR(g.margin_right, 850 / 20.0f, 0.5f);
        EXPECT_NEAR(g.header_distance, 567 / 20.0f, 0.5f);
        EXPECT_NEAR(g.footer_distance, 567 / 20.0f, 0.5f);
        EXPECT_NEAR(g.margin_top, 1134 / 20.0f, 1.0f);
        EXPECT_NEAR(g.margin_bottom, 1134 / 20.0f, 1.0f);
        // The table of contents is kept whole; headings, the bookmark and the tracked changes.
        bool toc = false, heading = false, bookmark = false, inserted = false, deleted = false;
        for (const Block& b : d.blocks) {
            if (const auto* n = std::get_if<Native>(&b)) toc |= n->markup.find("table-of-content") != std::string::npos;
            const auto* p = as_paragraph(b);
            if (!p) continue;
            heading |= p->text() == "Chapter" && p->style.role == Role::heading(1);
            bookmark |= p->text() == "Marked place" && p->native && p->native->markup.find("bookmark") != std::string::npos;
            for (const document::Run& r : p->runs) {
                // A run without a revision or without an author is passed over, because the next
                // lines read through both.
                if (!r.revision || !r.revision->author) continue;
                inserted |= r.text == "inserted" && r.revision->kind == RevisionKind::Insert && r.revision->author->name() == "Ivan";
                deleted |= r.text == "deleted" && r.revision->kind == RevisionKind::Delete && r.revision->author->name() == "Olga";
            }
        }
        EXPECT_TRUE(toc && heading && bookmark) << dump(d);
        EXPECT_TRUE(inserted && deleted) << dump(d);
    }
}

}  // namespace
}  // namespace ovisto::document::odt
