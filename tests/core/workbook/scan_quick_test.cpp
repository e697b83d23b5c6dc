// The quick tag walk against the general one: wherever the quick walk reads a part, its events
// are the general walk's to the byte; wherever the general parser finds a fault, or meets a
// construct the quick walk leaves alone, the quick walk gives up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/limits.hpp"
#include "core/workbook/package.hpp"
#include "core/workbook/scan.hpp"
#include "support/corpora.hpp"

using namespace ovisto::workbook;

namespace {

struct Walked {
    bool ok = false;
    std::string events;
};

// An event as one line: kind, span, depth, names and attributes.
std::string event_line(const scan::TagEvent& e) {
    std::ostringstream line;
    line << (e.is_end ? "end " : e.is_empty ? "empty " : "start ") << e.start << '-' << e.end << " @" << e.depth;
    if (e.is_end) {
        line << ' ' << e.name;
    } else {
        line << ' ' << e.tag.name << " [" << e.tag.raw << ']';
        for (const auto& a : e.tag.attrs) line << ' ' << a.name << "=(" << a.value << ')';
    }
    return line.str() + '\n';
}

Walked walked(std::string_view bytes, bool quick) {
    Walked out;
    auto visit = [&](const scan::TagEvent& e) { out.events += event_line(e); };
    out.ok = quick ? scan::quick_walk_with(bytes, visit) : scan::walk_with(bytes, visit).has_value();
    return out;
}

TEST(WorkbookQuickWalk, ReadsPlainPartsAsTheGeneralWalkDoes) {
    const std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"r\">"
        "<dimension ref=\"A1:B2\"/><sheetData><row r=\"1\" spans=\"1:2\"><c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c>"
        "<c r=\"B1\"><f>A1*2</f><v>4</v></c></row><row r=\"2\"/></sheetData></worksheet>\n";
    const std::string cases[] = {
        sheet,
        "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><a b='x\"y'/>",
        "<?xml version=\"1.0\"?>\n<a/>",
        "<?xml version=\"1.0\" standalone='no' ?><a></a >",
        "  <x:a  x:b = \"1\"\tc='2'\n/>  \n",
        "<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x10FFFF; ]] ]> \t\r\n</a>",
        "<sst><si><t>Oʻzbekiston, Тошкент, 漢字 😀</t></si><si><t xml:space=\"preserve\"> b </t></si></sst>",
        "<a b=\"Тошкент >\" c=\"'\"><b.c-d_e:f/></a>",
        "<a>\x7Ex\xC2\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF</a>",
    };
    for (const std::string& doc : cases) {
        const Walked general = walked(doc, false);
        const Walked quick = walked(doc, true);
        ASSERT_TRUE(general.ok) << doc;
        EXPECT_TRUE(quick.ok) << doc;
        EXPECT_EQ(quick.events, general.events) << doc;
    }
}

TEST(WorkbookQuickWalk, GivesUpOnFaultsAndWhatItLeavesToTheGeneralParser) {
    struct Case {
        std::string doc;
        bool general_reads;  // what the general walk makes of it
    };
    const std::string deep = [] {
        std::string d;
        for (std::size_t i = 0; i <= ovisto::limits::kXmlMaxDepth; ++i) d += "<a>";
        for (std::size_t i = 0; i <= ovisto::limits::kXmlMaxDepth; ++i) d += "</a>";
        return d;
    }();
    const Case cases[] = {
        {"<a><!-- note --></a>", true},
        {"<a><?pi x?></a>", true},
        {"<a><![CDATA[x]]></a>", true},
        {"<!DOCTYPE a><a/>", true},
        {"<a b=\"&amp;\"/>", true},
        {"<a b=\"x\ty\"/>", true},
        {"<a b=\"x\ny\"/>", true},
        {"<\xC3\xA9/>", true},
        {"<a \xC3\xA9=\"1\"/>", true},
        {"<?xml version=\"1.1\"?><a/>", true},
        {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a/>", true},
        {"<a/><!-- after -->", true},
        {"<a/><b/>", true},
        {"<a>&unknown;</a>", false},
        {"<a>&#0;</a>", false},
        {"<a>&#xD800;</a>", false},
        {"<a>&#;</a>", false},
        {"<a>&amp</a>", false},
        {"<a>x]]>y</a>", false},
        {"<a>\x01</a>", false},
        {"<a>\xC0\x80</a>", false},
        {"<a>\xED\xA0\x80</a>", false},
        {"<a>\xEF\xBF\xBE</a>", false},
        {"<a>\xF4\x90\x80\x80</a>", false},
        {"<a>\xE2\x82</a>", false},
        {"<a b=\"<\"/>", false},
        {"<a b=\"\x01\"/>", false},
        {"<a b=\"1\" b=\"2\"/>", false},
        {"<a b=\"1\"c=\"2\"/>", false},
        {"<a b=1/>", false},
        {"<a b/>", false},
        {"<a><b></a></b>", false},
        {"<a></b>", false},
        {"<a>", false},
        {"<a/ >", false},
        {"< a/>", false},
        {"<1a/>", false},
        {"", false},
        {"  ", false},
        {"x<a/>", false},
        {"<a/>x", false},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><?xml version=\"1.0\"?><a/>", false},
        {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>", false},
        {deep, false},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(walked(c.doc, true).ok) << c.doc;
        EXPECT_EQ(walked(c.doc, false).ok, c.general_reads) << c.doc;
    }
}

// Pieces walked end to end, each from the elements the one before left open, give the events of
// one walk; a piece that cannot end where the next begins, or closes the root early, gives up.
TEST(WorkbookQuickWalk, PiecesEndToEndGiveTheEventsOfOneWalk) {
    const std::string doc = "<?xml version=\"1.0\"?>\n<w xmlns=\"urn:a\"><d><r n=\"1\"><c>12</c></r> <r n=\"2\"/>"
                            "<r n=\"3\"><c><v>x</v></c></r></d></w>\n";
    const std::size_t second = doc.find("<r n=\"2\"");
    const std::size_t third = doc.find("<r n=\"3\"");
    struct Case {
        std::vector<std::size_t> cuts;  // where pieces after the first begin
        bool walks;
    };
    const Case cases[] = {
        {{}, true},
        {{second}, true},
        {{second, third}, true},
        {{doc.find("<c>")}, true},
        {{doc.find("</d>")}, true},
        {{second - 1}, true},              // at the blank before a tag: text is an event's gap
        {{second + 1}, false},             // inside a tag
        {{doc.find(">12<") + 1}, true},    // where character data begins
        {{doc.find(">12<") + 2}, false},   // inside character data
        {{doc.find("</w>") + 4}, false},   // past the root's end: for a walk in one piece
    };
    const Walked whole = walked(doc, true);
    ASSERT_TRUE(whole.ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.cuts));
        Walked pieces;
        pieces.ok = true;
        std::vector<std::string_view> open;
        std::size_t from = 0;
        for (std::size_t i = 0; i <= c.cuts.size() && pieces.ok; ++i) {
            scan::QuickPiece piece{from, i < c.cuts.size() ? c.cuts[i] : doc.size(), open};
            auto visit = [&](const scan::TagEvent& e) { pieces.events += event_line(e); };
            pieces.ok = scan::quick_walk_piece_with(doc, piece, visit);
            open = piece.open;
            from = piece.to;
        }
        EXPECT_EQ(pieces.ok, c.walks);
        if (c.walks) {
            EXPECT_EQ(pieces.events, whole.events);
        }
    }
}

// The readers that take the quick walk come out the same when it gives up part-way: they start
// over with the general walk.
TEST(WorkbookQuickWalk, ReadersStartOverWhenItGivesUp) {
    const std::string sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                              "<!-- LibreOffice writes none, others may --><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>"
                              "</sheetData></worksheet>";
    auto s = scan::sheet(sheet);
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_EQ(s->rows.size(), 2u);
    ASSERT_EQ(s->rows[1].cells.size(), 1u);
    EXPECT_EQ(s->rows[1].cells[0].value, std::optional<std::string_view>("2"));
    const std::string sst = "<sst><si><t>a</t></si><!-- x --><si><t>b</t></si></sst>";
    auto strings = scan::shared_strings(sst);
    ASSERT_TRUE(strings);
    EXPECT_EQ(strings->strings, (std::vector<std::string>{"a", "b"}));
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every XML part of the corpus: the quick walk matches the general one wherever it reads, and
// reads nearly every worksheet (it is no help if it gives up on what real programs write).
TEST(WorkbookQuickWalk, CorpusPartsMatchTheGeneralWalk) {
    const auto dir = ovisto::test::shared_corpus("xlsx");
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::size_t sheets = 0, quick_sheets = 0, parts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".xlsx") continue;
        auto pkg = package::Package::create(read_file(entry.path()));
        if (!pkg) continue;
        auto names = pkg->names();
        if (!names) continue;
        for (const std::string& name : *names) {
            if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
            auto text = pkg->read(name);
            if (!text || !*text) continue;
            const Walked quick = walked(**text, true);
            const Walked general = walked(**text, false);
            ++parts;
            if (quick.ok) {
                EXPECT_TRUE(general.ok) << entry.path().filename() << " " << name;
                EXPECT_EQ(quick.events, general.events) << entry.path().filename() << " " << name;
            }
            if (name.find("worksheets/sheet") != std::string::npos && general.ok) {
                ++sheets;
                quick_sheets += quick.ok;
            }
        }
    }
    ASSERT_GT(sheets, 50u);
    EXPECT_GE(quick_sheets * 10, sheets * 9) << quick_sheets << " of " << sheets << " worksheets read quickly, " << parts
                                              << " parts";
}

}  // namespace
