// A story's text buffer answers character offsets and its length by counting words of eight
// bytes: the answers are the byte walk's for every offset of texts in several scripts, across
// word edges, and stay right after insertions and deletions, whichever offsets were asked
// before them. A frame's changes keep the paragraphs as they were for the undo history.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/story.hpp"

namespace ovisto::desktop::editor::story {
namespace {

std::size_t walk_offset(std::string_view t, std::size_t chars) {
    std::size_t i = 0;
    for (; chars > 0 && i < t.size(); --chars)
        for (++i; i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80;) ++i;
    return i;
}

std::size_t walk_length(std::string_view t) {
    std::size_t n = 0;
    for (const char c : t) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

StoryBuffer buffer_of(const std::string& text) {
    auto model = std::make_shared<StoryModel>();
    std::size_t from = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', from);
        model->paragraphs.push_back(document::Paragraph::plain(text.substr(from, nl - from)));
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return StoryBuffer(model, true);
}

void expect_walk(const StoryBuffer& b, const std::string& what) {
    const std::string_view t = b.as_str();
    EXPECT_EQ(b.char_len(), walk_length(t)) << what;
    for (std::size_t c = 0; c <= walk_length(t) + 2; ++c) ASSERT_EQ(b.byte_offset(c), walk_offset(t, c)) << what << " at " << c;
}

TEST(StoryBuffer, OffsetsAndLengthAreTheByteWalks) {
    std::vector<std::string> texts = {
        "",
        "a",
        "plain ASCII text longer than one word of eight bytes",
        "Oʻzbekcha matn, русский текст, qaraqalpaq tili",
        "ўўўўўўўўўўўўўўўўў",
        "日本語のテキストと😀😀 emoji 𝄞 and more",
        "1234567\xD1\x9E" "89",  // a two-byte letter across the first word's edge
        "abc\ndef ғ\n\nxyz ёжик",
        "\x80" "a stray continuation byte first, then text",
    };
    // Long texts pass many of the kept offsets.
    std::string mixed;
    for (int i = 0; i < 300; ++i) mixed += "Oʻzbekcha ўзбек 😀 text\n";
    texts.push_back(mixed);
    for (const std::string& t : texts) {
        StoryBuffer b = buffer_of(t);
        expect_walk(b, t);
        b.insert_text("ў", b.char_len() / 2);
        expect_walk(b, t + " after an insertion");
        if (b.char_len() >= 3) {
            b.delete_char_range(1, 3);
            expect_walk(b, t + " after a deletion");
        }
    }
}

// Edits one after another, each followed by one question (an offset far off, one near the
// edit, or the length) before the full check: the offsets counted before an edit are kept
// only where they still hold.
TEST(StoryBuffer, OffsetsStayTheByteWalksWhateverWasAskedBeforeAnEdit) {
    std::string text;
    for (int i = 0; i < 120; ++i) text += "Oʻzbekcha ўзбек 😀 text\n";
    text += "\x80 stray";
    struct Step {
        const char* what;
        bool insert;
        double where;  // of the length
        const char* text;
        double ask;  // offset asked first, of the length; below 0: the length
    };
    const Step steps[] = {
        {"insert in the middle, ask the end", true, 0.5, "ў", 1.0},
        {"insert near the start, ask the middle", true, 0.01, "q😀", 0.5},
        {"insert at the very start", true, 0.0, "\xD1\x9E", 0.9},
        {"delete in the middle, ask the length", false, 0.5, nullptr, -1},
        {"delete at the start, ask the start", false, 0.0, nullptr, 0.0},
        {"insert at the end, ask the end", true, 1.0, "end", 1.0},
        {"insert across lines", true, 0.3, "one\ntwo", 0.3},
    };
    StoryBuffer b = buffer_of(text);
    (void)b.char_len();
    for (const Step& s : steps) {
        const std::size_t len = walk_length(b.as_str());
        const auto at = static_cast<std::size_t>(s.where * static_cast<double>(len));
        if (s.insert)
            b.insert_text(s.text, at);
        else
            b.delete_char_range(at, at + 5);
        if (s.ask < 0)
            EXPECT_EQ(b.char_len(), walk_length(b.as_str())) << s.what;
        else
            EXPECT_EQ(b.byte_offset(static_cast<std::size_t>(s.ask * static_cast<double>(len))),
                      walk_offset(b.as_str(), static_cast<std::size_t>(s.ask * static_cast<double>(len))))
                << s.what;
        expect_walk(b, s.what);
    }
}

TEST(StoryBuffer, AFramesChangesKeepTheParagraphsAsTheyWere) {
    const std::vector<document::Paragraph> original = {document::Paragraph::plain("first line"),
                                                       document::Paragraph::plain("second ўзбек line"),
                                                       document::Paragraph::plain("third")};
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, const char*>> inserts;  // (offset, text); text null: delete one
        bool one_copy;  // only the touched paragraph was copied
    };
    const Case cases[] = {
        {"two letters in one paragraph", {{14, "q"}, {15, "ў"}}, true},
        {"a letter then a line break", {{14, "q"}, {15, "\n"}}, false},
        {"letters in two paragraphs", {{14, "q"}, {2, "ў"}}, false},
        {"a letter then a deletion", {{14, "q"}, {3, nullptr}}, false},
        {"a paste of lines", {{1, "a\nb"}}, false},
    };
    for (const Case& c : cases) {
        auto model = std::make_shared<StoryModel>();
        model->paragraphs = original;
        StoryBuffer b(model, true);
        for (const auto& [at, t] : c.inserts) {
            if (t)
                b.insert_text(t, at);
            else
                b.delete_char_range(at, at + 1);
        }
        EXPECT_EQ(model->before_one.has_value(), c.one_copy) << c.what;
        EXPECT_EQ(model->before.has_value(), !c.one_copy) << c.what;
        EXPECT_NE(model->paragraphs, original) << c.what;
        const StoryOutput out = StoryOutput::from_model(*model, std::nullopt, true);
        EXPECT_TRUE(out.changed()) << c.what;
        EXPECT_EQ(out.before_flow(), original) << c.what;
    }
}

}  // namespace
}  // namespace ovisto::desktop::editor::story
