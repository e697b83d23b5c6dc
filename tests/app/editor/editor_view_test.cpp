// The page view's small pieces: footnote sizes, page fields, the spelling key, comment dates,
// and the spelling check of visible paragraphs against Debian's dictionary and the hunspell
// command.
#include <gtest/gtest.h>

#include <fstream>

#include "app/editor/rich.hpp"
#include "app/editor/view.hpp"
#include "core/document/chars.hpp"
#include "core/spell/speller.hpp"
#include "support/spell_corpus.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::editor {
namespace {

using document::Paragraph;
using document::Run;

TEST(EditorView, NoteTextIsNinePointUnlessSized) {
    Paragraph p = Paragraph::plain("note");
    document::RunStyle twelve;
    twelve.size = 12;
    p.runs.push_back(Run::from_text(" big", twelve));
    const auto out = view::note_paragraphs(std::vector{p});
    EXPECT_EQ(out[0].runs[0].style.size, 9.0f);
    EXPECT_EQ(out[0].runs[1].style.size, 12.0f);
}

TEST(EditorView, PageFieldsBecomeNumbers) {
    Paragraph p;
    document::RunStyle bold;
    bold.bold = true;
    p.runs.push_back(Run::from_text("Page "));
    p.runs.push_back(Run::field_run(document::Field::Page));
    p.runs.back().style = bold;
    p.runs.push_back(Run::from_text(" of "));
    p.runs.push_back(Run::field_run(document::Field::Pages));
    const auto out = view::substitute_fields(std::vector{p}, 2, 5);
    EXPECT_EQ(out[0].text(), "Page 2 of 5");
    EXPECT_TRUE(out[0].runs[1].style.bold);
    EXPECT_FALSE(out[0].runs[1].field);
    EXPECT_FALSE(out[0].runs[3].field);
}

TEST(EditorView, TextKeyIsSipHashOfBothStrings) {
    // The same bytes through an independent SipHash-1-3 with zero keys.
    EXPECT_EQ(view::text_key("en", "abc"), 12247331462830326855ull);
    EXPECT_EQ(view::text_key("", ""), 2147057924765956750ull);
    EXPECT_NE(view::text_key("en", ""), view::text_key("", "en"));
}

TEST(EditorView, SpellTextKeepsOffsets) {
    Paragraph p = Paragraph::plain("wrd");
    p.runs.push_back(Run::note_run(0));
    p.runs.push_back(Run::from_text("next"));
    const std::string text = view::spell_text(p);
    EXPECT_EQ(text, "wrd next");
    EXPECT_EQ(document::chars::count(text), p.char_len());
}

TEST(EditorView, CommentDays) {
    EXPECT_EQ(view::comment_day("2023-11-30T08:15:00Z"), "2023-11-30");
    EXPECT_EQ(view::comment_day("2024-05-01"), "2024-05-01");
}

std::shared_ptr<const spell::Speller> en_us() {
    const auto dir = test::hunspell_dir();
    auto s = spell::Speller::from_bytes("en_US", spell::Apostrophes::Plain, test::read_all_bytes(dir / "en_US.aff"),
                                        test::read_all_bytes(dir / "en_US.dic"));
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    return std::make_shared<const spell::Speller>(std::move(*s));
}

TEST(EditorSpelling, VisibleParagraphsMatchHunspell) {
    document::Document d;
    const std::vector<std::string> texts = {"The quick brwon fox jumps", "hidden mispeled paragraf",
                                            "A recieve and a definately wrong wurd"};
    for (const auto& t : texts) d.blocks.emplace_back(Paragraph::plain(t));
    rich::RichEditor e(std::move(d), 1);
    e.speller = en_us();
    std::vector<Paragraph> paragraphs;
    for (const auto& b : e.document.blocks) paragraphs.push_back(std::get<Paragraph>(b));
    const std::vector<std::size_t> visible = {2, 0};
    const auto ranges = e.misspelled_in(paragraphs, visible);

    const std::string flow = document::edit::flow_text(paragraphs);
    std::vector<std::string> ours;
    for (const auto& [a, b] : ranges) {
        const std::size_t x = document::chars::byte_offset(flow, a), y = document::chars::byte_offset(flow, b);
        ours.push_back(flow.substr(x, y - x));
    }
    test::TempDir dir;
    { std::ofstream(dir.path() / "in.txt") << texts[0] << "\n" << texts[2] << "\n"; }
    bool ok = false;
    const std::string out = test::run_with_input({"hunspell", "-i", "UTF-8", "-l", "-d", "en_US"}, dir.path() / "in.txt",
                                                 dir.path() / "out.txt", ok);
    ASSERT_TRUE(ok) << "the hunspell command is needed (scripts/deps.sh)";
    EXPECT_EQ(ours, test::lines_of(out));
    EXPECT_EQ(e.spelling_cache.size(), 2u) << "only visible paragraphs are checked";

    for (std::uint64_t k = 0; k < 20001; ++k) e.spelling_cache[k ^ 0x5a5a5a5a5a5a5a5aull] = {};
    e.misspelled_in(paragraphs, visible);
    EXPECT_EQ(e.spelling_cache.size(), 2u) << "emptied past 20,000 entries";
}

}  // namespace
}  // namespace ovisto::desktop::editor
