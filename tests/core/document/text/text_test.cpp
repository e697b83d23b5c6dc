// Plain text files: the order of the encoding tests, the legacy guess and its tie-breaks,
// line endings, marks, plain-text documents, encoding for saving and the labels. The
// encoded fixtures are made by iconv and the guesses checked against the uchardet command.
#include <gtest/gtest.h>

#include "core/document/formats.hpp"
#include "core/document/text/text.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::text {
namespace {

using namespace std::string_literals;

// Ignores the bytes and gives a set answer, so a test decides which guess joins the candidates;
// nullopt stands for a detector that has no idea.
struct FixedGuess final : encoding::Detector {
    std::optional<std::string> answer;
    explicit FixedGuess(std::optional<std::string> a) : answer(std::move(a)) {}
    std::optional<std::string> guess(std::string_view) const override { return answer; }
};

// The UTF-16 test has to run before the UTF-8 one: "A\0" is valid UTF-8 too and would otherwise
// come out as a letter and a zero character.
TEST(TextDecode, MarksUtf16AndUtf8InThatOrder) {
    struct Case {
        std::string bytes;
        std::string text;
        std::string encoding;
        bool bom;
    };
    // Samples holding zero bytes need the s suffix, because a plain literal turned into a
    // std::string ends at its first zero.
    const Case cases[] = {
        {"", "", "UTF-8", false},
        {"\xFF\xFE", "", "UTF-16LE", true},
        {"\xEF\xBB\xBF", "", "UTF-8", true},
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "UTF-8", true},  // a second mark stays as U+FEFF
        {"A\0"s, "A", "UTF-16LE", false},
        {"\x04\x1F\x04\x40\x04\x38"s, "\xD0\x9F\xD1\x80\xD0\xB8", "UTF-16BE", false},  // "При"
        {"\xFE\xFF\x00h\x00i"s, "hi", "UTF-16BE", true},
        {"\0\0"s, "\0\0"s, "UTF-8", false},  // both shares 1: no UTF-16
        {"h\xC3\xA9", "h\xC3\xA9", "UTF-8", false},
    };
    for (const auto& c : cases) {
        DecodedText d = decode(c.bytes);
        EXPECT_EQ(d.text, c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.encoding.encoding, c.encoding) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.encoding.bom, c.bom) << testing::PrintToString(c.bytes);
    }
    // A lone surrogate in the sample is no UTF-16.
    EXPECT_FALSE(sniff_utf16("a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0\x00\xD8"s));
    // The same ten units pass once the final D800 is gone, so that one unit was what ruled UTF-16
    // out.
    EXPECT_EQ(sniff_utf16("a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0"s), "UTF-16LE");
}

TEST(TextDecode, LineEndingsAndTheirTies) {
    // The most frequent ending wins, with CR LF counted as one ending and not as a CR and an LF.
    // On a tie LF beats CR LF and CR LF beats CR: "a\rb\r\n" has one of each and gives CrLf. Text
    // without a line break gives Lf.
    struct Case {
        std::string text;
        LineEnding ending;
    };
    const Case cases[] = {
        {"a\r\nb\r\nc\nd\r\n", LineEnding::CrLf}, {"a\nb\r\n", LineEnding::Lf}, {"a\rb\r\n", LineEnding::CrLf},
        {"a\rb\rc", LineEnding::Cr},              {"a\r", LineEnding::Cr},      {"abc", LineEnding::Lf},
    };
    for (const auto& c : cases) {
        DecodedText d = decode(c.text);
        EXPECT_EQ(d.encoding.line_ending, c.ending) << testing::PrintToString(c.text);
        // Decoded text holds only \n; the file's own ending lives on in encoding.line_ending, from
        // where saving takes it.
        EXPECT_EQ(d.text.find('\r'), std::string::npos);
    }
    EXPECT_EQ(decode("a\r\nb\r\nc\nd\r\n").text, "a\nb\nc\nd\n");
    EXPECT_EQ(decode("a\rb\r").text, "a\nb\n");
}

TEST(TextDecode, PlausibilityScores) {
    // One point for each of five letters. A word is judged as a whole, so the odd casing of hELLO
    // below turns all five points negative.
    EXPECT_EQ(plausibility("Hello"), 5.0f);
    EXPECT_EQ(plausibility("HELLO"), 5.0f);
    EXPECT_EQ(plausibility("hELLO"), -5.0f);
    // Mixing two scripts in a word turns its four letters negative as well.
    EXPECT_EQ(plausibility("\xD0\xBF\xD1\x80\xD0\xB8x"), -4.0f);  // three Cyrillic letters and x
    EXPECT_EQ(plausibility("ab\xC2\x85\xC2\x81"), 2.0f - 2.0f);   // U+0085 is free, U+0081 costs 2
    // Cyrillic capitals of windows-1251 read as IBM866 turn into such characters, so the penalty
    // counts against a wrong candidate.
    EXPECT_EQ(plausibility("\xE2\x95\x90"), -2.0f);                // box drawing
    // Three plain letters and the half point make 3.5.
    EXPECT_EQ(plausibility("caf\xC3\xA9"), 3.5f);                  // é scores a half
}

TEST(TextDecode, LegacyCandidatesAndTies) {
    // ASCII decodes the same way in every candidate: all tie, so the first one wins.
    const std::string bytes = "plain words";
    // A guess that is one of the four fixed encodings moves to the front and so wins the tie;
    // without a guess the order starts at windows-1251.
    EXPECT_EQ(detect_legacy(bytes, FixedGuess("KOI8-R")), "KOI8-R");
    EXPECT_EQ(detect_legacy(bytes, FixedGuess("IBM866")), "IBM866");
    EXPECT_EQ(detect_legacy(bytes, FixedGuess(std::nullopt)), "windows-1251");
    // A guess outside the four comes last and loses the tie...
    EXPECT_EQ(detect_legacy(bytes, FixedGuess("Shift_JIS")), "windows-1251");
    // ...unless it is a single-byte code page of its own: Turkish scores the same in
    // windows-1254 and windows-1252, and the detector is the one that can tell.
    const std::string turkish = "ya\xF0\xFDz \xFEof\xF6re";  // yağız şoföre
    EXPECT_EQ(detect_legacy(turkish, FixedGuess("windows-1254")), "windows-1254");
    // With no guess windows-1254 is not even a candidate, and the three Turkish letters read as ð,
    // ý and þ in windows-1252, which are letters too.
    EXPECT_EQ(detect_legacy(turkish, FixedGuess(std::nullopt)), "windows-1252");
    // ...but wins with a strictly better score: ISO-8859-5 Russian reads as mixed-case junk elsewhere.
    const std::string iso5 = encoding::encode("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                                              "\xD0\xBC\xD0\xB8\xD1\x80",
                                              "ISO-8859-5")
                                 .bytes;
    EXPECT_EQ(detect_legacy(iso5, FixedGuess("ISO-8859-5")), "ISO-8859-5");
    // The same guess, passed through decode, must also decide the text and not just the name.
    DecodedText d = decode(iso5, FixedGuess("ISO-8859-5"));
    EXPECT_EQ(d.text, "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80");
}

TEST(TextBinary, ZeroBytesControlsAndTheSample) {
    std::string ten(100, 'a'), eleven(100, 'a');
    // Steps of 7 stay below 100 (the last are 63 and 70), so the strings hold exactly ten and
    // eleven control bytes.
    for (int i = 0; i < 10; ++i) ten[static_cast<std::size_t>(i) * 7] = '\x01';
    for (int i = 0; i < 11; ++i) eleven[static_cast<std::size_t>(i) * 7] = '\x01';
    EXPECT_FALSE(is_binary(""));
    // Ten control bytes in 100 are still text; the eleventh goes over the limit.
    EXPECT_FALSE(is_binary(ten));
    EXPECT_TRUE(is_binary(eleven));
    // Escape does not count as a control byte here, even when nothing else is present.
    EXPECT_FALSE(is_binary(std::string(100, '\x1B')));
    // One zero byte is enough when the bytes do not read as UTF-16.
    EXPECT_TRUE(is_binary(std::string(50, 'a') + "\0b"s));
    EXPECT_FALSE(is_binary("ab\0c"s));  // reads as two UTF-16BE units
    EXPECT_TRUE(is_binary("\0\0"s));
    // The mark settles UTF-16, so the zero bytes after it are ordinary text.
    EXPECT_FALSE(is_binary("\xFF\xFE\0\0"s));
    EXPECT_FALSE(is_binary("A\0B\0"s));
    // Only the first 8192 bytes are examined: a zero at index 8192 goes unseen, one at 8191 is
    // found.
    EXPECT_FALSE(is_binary(std::string(8192, 'x') + "\0"s));
    EXPECT_TRUE(is_binary(std::string(8191, 'x') + "\0"s));
}

TEST(TextDocument, ReadAndWriteBackByteForByte) {
    for (std::string bytes : {"a\nb\n"s, "\xEF\xBB\xBF" "a\r\nb\r\n"s, "\xFF\xFE" "a\0\r\0b\0\r\0"s, ""s}) {
        // write gets nothing but the document, so read must have stored the encoding, the mark and
        // the line ending in it.
        Document doc = read(bytes);
        EXPECT_EQ(write(doc), bytes) << testing::PrintToString(bytes);
    }
    Document doc = read("a\nb\n");
    // The last newline opens a third, empty paragraph; without it the newline would be lost on
    // writing.
    ASSERT_EQ(doc.blocks.size(), 3u);
    EXPECT_EQ(as_paragraph(doc.blocks[2])->runs.size(), 0u);
    // Even an empty file gives one paragraph, so the document has a block to edit.
    EXPECT_EQ(read("").blocks.size(), 1u);
    EXPECT_EQ(as_paragraph(read("\tx").blocks[0])->text(), "\tx");
}

TEST(TextDocument, WriteFlattensTablesRulesBreaksAndNotes) {
    Document doc;
    Table t = Table::grid(1, 2);
    t.rows[0].cells[0].paragraphs = {Paragraph::plain("x")};
    t.rows[0].cells[1].paragraphs = {Paragraph::plain("y")};
    // The span leaves no trace in the output: the two cells are joined by a single tab.
    t.rows[0].cells[1].span = 3;
    t.widths = {10, 20};
    doc.blocks.emplace_back(t);
    doc.blocks.emplace_back(Rule{});
    doc.blocks.emplace_back(PageBreak{});
    Paragraph p = Paragraph::plain("t");
    // Note index 0 is written as [1].
    p.runs.push_back(document::Run::note_run(0));
    document::Run deleted = document::Run::from_text("gone");
    // A run marked as deleted is left out of the written text.
    deleted.revision = Revision{RevisionKind::Delete, std::nullopt};
    p.runs.push_back(deleted);
    // The run starts with U+2028, the line separator, which becomes a plain newline before z.
    p.runs.push_back(document::Run::from_text("\xE2\x80\xA8z"));
    doc.blocks.emplace_back(p);
    doc.notes.push_back(Note{{Paragraph::plain("n"), Paragraph::plain("m")}, std::nullopt});
    // No run refers to this note and it has no paragraphs, yet its number is still written.
    doc.notes.push_back(Note{});
    // In order: the table row, the rule as three dashes, the page break as a form feed, the
    // paragraph over two lines, a blank line, then the notes.
    EXPECT_EQ(write(doc), "x\ty\n---\n\f\nt[1]\nz\n\n[1] n\nm\n[2] ");
}

TEST(TextEncode, ReportsCheckedAndMarks) {
    const std::string greeting = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC";  // Привет €
    TextEncoding cp1252{"windows-1252", LineEnding::Lf, false};
    auto checked = encode_checked(greeting, cp1252);
    ASSERT_FALSE(checked);
    // The error names the first character that does not fit, U+041F, and how many there are: the
    // six letters, but not the euro sign, which windows-1252 has at 0x80.
    EXPECT_EQ(checked.error(), (Unmappable{0x041F, 6}));
    // Unchecked encoding puts one question mark for each character that does not fit.
    EXPECT_EQ(encode(greeting, cp1252), "?????? \x80");
    EXPECT_EQ(encode_checked("ok", cp1252).value(), "ok");
    // Line endings are expanded before the text becomes 16-bit units, so both CR and LF take two
    // bytes.
    EXPECT_EQ(encode("a\nb", TextEncoding{"UTF-16BE", LineEnding::CrLf, true}), "\xFE\xFF\0a\0\r\0\n\0b"s);
    EXPECT_EQ(encode("a\nb", TextEncoding{"windows-1251", LineEnding::Cr, true}), "a\rb");  // no mark for legacy
    // U+1F600 needs the surrogate pair D83D DE00, stored low byte first.
    EXPECT_EQ(encode("\xF0\x9F\x98\x80", TextEncoding{"UTF-16LE", LineEnding::Lf, false}), "\x3D\xD8\x00\xDE"s);
    auto report = encode_reporting("\xE4\xB8\xAD", TextEncoding{"Shift_JIS", LineEnding::Lf, false});
    EXPECT_EQ(report.unmappable, 0u);
    EXPECT_EQ(report.bytes, "\x92\x86");
}

TEST(TextDecode, DecodeWithRemovesOnlyItsOwnMark) {
    const std::string bytes = "\xEF\xBB\xBFhi";
    // The UTF-8 mark means nothing to windows-1251, so its three bytes decode as ordinary letters
    // and signs and bom stays false.
    DecodedText as1251 = decode_with(bytes, "windows-1251");
    EXPECT_EQ(as1251.text, "\xD0\xBF\xC2\xBB\xD1\x97hi");  // п » ї
    EXPECT_FALSE(as1251.encoding.bom);
    DecodedText as8 = decode_with(bytes, "UTF-8");
    EXPECT_EQ(as8.text, "hi");
    EXPECT_TRUE(as8.encoding.bom);
    EXPECT_EQ(decode_with("\xFF\xFEh\0"s, "UTF-16LE").text, "h");
    // Read high byte first, FF FE is U+FFFE and not the mark U+FEFF, so it stays in the text, and
    // 68 00 becomes U+6800.
    EXPECT_EQ(decode_with("\xFF\xFEh\0"s, "UTF-16BE").text, "\xEF\xBF\xBE\xE6\xA0\x80");
    EXPECT_EQ(decode_with("a\r\nb", "KOI8-R").encoding.line_ending, LineEnding::CrLf);
}

TEST(TextLabels, TheMenuEncodings) {
    const std::pair<std::string, std::string> rows[] = {
        {"UTF-8", "UTF-8"},           {"UTF-16LE", "UTF-16 LE"},       {"UTF-16BE", "UTF-16 BE"},
        {"windows-1251", "Windows-1251"}, {"KOI8-R", "KOI8-R"},        {"IBM866", "CP866"},
        {"windows-1252", "Windows-1252"}, {"ISO-8859-5", "ISO-8859-5"}, {"KOI8-U", "KOI8-U"},
        {"windows-1254", "Windows-1254"},
    };
    for (const auto& [name, text] : rows) EXPECT_EQ(encoding_label(name), text);
    EXPECT_EQ(label(TextEncoding{"UTF-8", LineEnding::Lf, true}), "UTF-8 BOM");
    // Only the UTF-8 label tells of a mark; the same flag leaves the UTF-16 label unchanged.
    EXPECT_EQ(label(TextEncoding{"UTF-16LE", LineEnding::Lf, true}), "UTF-16 LE");
}

// Russian, Ukrainian, French and Turkish samples in UTF-8; iconv makes each fixture.
const std::string kRussian =
    "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 \xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 "
    "\xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 \xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1\x86\xD1\x83\xD0\xB7\xD1\x81\xD0"
    "\xBA\xD0\xB8\xD1\x85 \xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, \xD0\xB4\xD0\xB0 \xD0\xB2\xD1\x8B\xD0\xBF\xD0\xB5\xD0"
    "\xB9 \xD1\x87\xD0\xB0\xD1\x8E.\n\xD0\xA8\xD0\xB8\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB0\xD1\x8F \xD1\x8D\xD0\xBB\xD0\xB5\xD0"
    "\xBA\xD1\x82\xD1\x80\xD0\xB8\xD1\x84\xD0\xB8\xD0\xBA\xD0\xB0\xD1\x86\xD0\xB8\xD1\x8F \xD1\x8E\xD0\xB6\xD0\xBD\xD1\x8B"
    "\xD1\x85 \xD0\xB3\xD1\x83\xD0\xB1\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB8\xD0\xB9 \xD0\xB4\xD0\xB0\xD1\x81\xD1\x82 \xD0\xBC"
    "\xD0\xBE\xD1\x89\xD0\xBD\xD1\x8B\xD0\xB9 \xD1\x82\xD0\xBE\xD0\xBB\xD1\x87\xD0\xBE\xD0\xBA \xD0\xBF\xD0\xBE\xD0\xB4"
    "\xD1\x8A\xD1\x91\xD0\xBC\xD1\x83 \xD1\x81\xD0\xB5\xD0\xBB\xD1\x8C\xD1\x81\xD0\xBA\xD0\xBE\xD0\xB3\xD0\xBE \xD1\x85"
    "\xD0\xBE\xD0\xB7\xD1\x8F\xD0\xB9\xD1\x81\xD1\x82\xD0\xB2\xD0\xB0.\n";

// Has outside tools make and judge the bytes, so that decoding is not tested only against the
// project's own encoder. GoogleTest builds a new fixture object per test, which gives each one its
// own scratch directory; calls within a test overwrite the same files there.
class Fixtures : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::have_tool("iconv") || !test::have_tool("uchardet")) GTEST_SKIP() << "iconv and uchardet are needed";
    }
    test::ScratchDir dir;

    std::string iconv(const std::string& utf8, const std::string& to) {
        test::write_bytes(dir / "in.txt", utf8);
        int status = 0;
        // The encoding name and the path reach the shell as $0 and $1, so they are never parsed as
        // part of the command.
        std::string out = test::capture_tool({"sh", "-c", "iconv -f UTF-8 -t \"$0\" \"$1\" 2>/dev/null", to,
                                              (dir / "in.txt").string()},
                                             30, &status);
        // ASSERT_ macros only work in functions returning void, so a failed conversion is reported
        // and the caller goes on with the output it got.
        EXPECT_EQ(status, 0) << to;
        return out;
    }
    // The line end after the tool's answer has to go, or the name could not be matched.
    std::string uchardet(const std::string& bytes) {
        test::write_bytes(dir / "guess.bin", bytes);
        std::string out = test::capture_tool({"uchardet", (dir / "guess.bin").string()}, 30);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
};

// The letters і, ї, є and ґ set KOI8-U apart from KOI8-R, which has box-drawing characters in
// their places.
std::string ukrainian() {
    return "\xD0\xA7\xD1\x83\xD1\x94\xD1\x88 \xD1\x97\xD1\x85, \xD0\xB4\xD0\xBE\xD1\x86\xD1\x8E, \xD0\xB3\xD0\xB0? "
           "\xD0\x9A\xD1\x83\xD0\xBC\xD0\xB5\xD0\xB4\xD0\xBD\xD0\xB0 \xD0\xB6 \xD1\x82\xD0\xB8, \xD0\xBF\xD1\x80\xD0\xBE"
           "\xD1\x89\xD0\xB0\xD0\xB9\xD1\x81\xD1\x8F \xD0\xB1\xD0\xB5\xD0\xB7 \xD2\x91\xD0\xBE\xD0\xBB\xD1\x8C\xD1\x84"
           "\xD1\x96\xD0\xB2!\n\xD0\x9A\xD0\xB8\xD1\x97\xD0\xB2 \xD1\x96 \xD0\xBF\xD1\x96\xD1\x81\xD0\xBD\xD1\x8F \xD0\xBF"
           "\xD1\x80\xD0\xBE \xD1\x97\xD0\xB6\xD0\xB0\xD0\xBA\xD0\xB0, \xD1\x8F\xD0\xBA\xD0\xB8\xD0\xB9 \xD1\x97\xD0\xB2 "
           "\xD1\x8F\xD1\x94\xD1\x87\xD0\xBD\xD1\x8E.\n";
}
std::string french() {
    // The literal is split after some escapes because a hex escape takes in every hex digit that
    // follows: an f right after \xA9 would become part of it.
    return "Voix ambigu\xC3\xAB d'un c\xC5\x93ur qui, au z\xC3\xA9phyr, pr\xC3\xA9" "f\xC3\xA8re les jattes de kiwis.\n"
           "O\xC3\xB9 \xC3\xAAtes-vous all\xC3\xA9s cet \xC3\xA9t\xC3\xA9? \xC3\x87" "a c'\xC3\xA9tait tr\xC3\xA8s "
           "agr\xC3\xA9" "able, m\xC3\xAAme s'il faisait chaud.\n";
}
std::string turkish() {
    return "Pijamal\xC4\xB1 hasta ya\xC4\x9F\xC4\xB1z \xC5\x9F" "of\xC3\xB6re \xC3\xA7" "abucak g\xC3\xBCvendi. "
           "\xC5\x9E" "i\xC5\x9Fli'de b\xC3\xBCy\xC3\xBCk bir a\xC4\x9F" "a\xC3\xA7 g\xC3\xB6lgesinde oturan ya\xC5\x9Fl\xC4"
           "\xB1 adam \xC3\xA7" "ay\xC4\xB1n\xC4\xB1 i\xC3\xA7iyordu.\n\xC3\x96\xC4\x9Frenciler s\xC4\xB1n\xC4\xB1" "fta "
           "\xC3\xB6\xC4\x9Fretmenlerini dinlerken, d\xC4\xB1\xC5\x9F" "ar\xC4\xB1" "da g\xC3\xBCne\xC5\x9F \xC4\xB1\xC5"
           "\x9F\xC4\xB1l \xC4\xB1\xC5\x9F\xC4\xB1l parl\xC4\xB1yordu.\n";
}

// Going byte by byte is fine for UTF-8, where a newline byte never occurs inside a longer
// character. The text must come with bare \n endings.
std::string with_endings(const std::string& text, const std::string& ending) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += ending;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

TEST_F(Fixtures, LegacyUnicodeAndMarkedFilesDecodeAndSaveBack) {
    struct Row {
        std::string iconv_name;
        std::string text;
        std::string encoding;  // what decoding must name
        std::string mark;      // bytes put before the iconv output
        bool legacy;
    };
    const Row rows[] = {
        {"CP1251", kRussian, "windows-1251", "", true},
        {"KOI8-R", kRussian, "KOI8-R", "", true},
        {"CP866", kRussian, "IBM866", "", true},
        {"ISO-8859-5", kRussian, "ISO-8859-5", "", true},
        // Neither the detector nor the fixed candidates tell KOI8-U from KOI8-R; the bytes still
        // come back unchanged, and reopening in KOI8-U gives the right letters.
        {"KOI8-U", ukrainian(), "KOI8-R", "", true},
        {"CP1252", french(), "windows-1252", "", true},
        {"CP1254", turkish(), "windows-1254", "", true},
        {"UTF-16LE", kRussian, "UTF-16LE", "", false},
        {"UTF-16BE", kRussian, "UTF-16BE", "", false},
        {"UTF-16LE", kRussian, "UTF-16LE", "\xFF\xFE", false},
        {"UTF-16BE", kRussian, "UTF-16BE", "\xFE\xFF", false},
        {"UTF-8", french(), "UTF-8", "\xEF\xBB\xBF", false},
    };
    const std::pair<std::string, LineEnding> endings[] = {
        {"\n", LineEnding::Lf}, {"\r\n", LineEnding::CrLf}, {"\r", LineEnding::Cr}};
    for (const auto& row : rows) {
        for (const auto& [ending, kind] : endings) {
            std::string utf8 = with_endings(row.text, ending);
            // The endings are already in the text, so iconv widens them too, and CR LF takes four
            // bytes in UTF-16. Given an explicit byte order iconv writes no mark, so the row's own
            // is the only one.
            std::string bytes = row.mark + iconv(utf8, row.iconv_name);
            SCOPED_TRACE(row.iconv_name + " " + testing::PrintToString(ending) + " mark " +
                         std::to_string(row.mark.size()));
            DecodedText d = decode(bytes);
            EXPECT_EQ(d.encoding.encoding, row.encoding);
            EXPECT_EQ(d.encoding.line_ending, kind);
            EXPECT_EQ(d.encoding.bom, !row.mark.empty());
            // Letters are compared only where the file's real encoding was found. The KOI8-U row
            // expects KOI8-R, so it skips this and rests on the byte comparison below.
            if (row.encoding == encoding::canonical(row.iconv_name).value_or("")) {
                // The comparison is with row.text and not utf8, since decoding has turned the
                // endings back into \n.
                EXPECT_EQ(d.text, row.text);
            }
            // Saving the unedited document gives the file back.
            test::write_bytes(dir / "back.txt", write(read(bytes)));
            test::write_bytes(dir / "orig.txt", bytes);
            EXPECT_EQ(test::run_tool({"cmp", (dir / "orig.txt").string(), (dir / "back.txt").string()}, 30), 0);
            if (row.legacy) {
                // The tool spells encoding names its own way, so both sides are compared in
                // canonical form; an unknown name becomes "?", which matches no encoding and
                // fails.
                EXPECT_EQ(encoding::canonical(uchardet(bytes)).value_or("?"), d.encoding.encoding);
            }
        }
    }
    std::string koi8u = iconv(ukrainian(), "KOI8-U");
    // Naming the encoding bypasses the guess, so the Ukrainian letters come back correctly.
    EXPECT_EQ(decode_with(koi8u, "KOI8-U").text, ukrainian());
}

}  // namespace
}  // namespace ovisto::document::text
