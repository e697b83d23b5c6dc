// A story's text buffer answers character offsets and its length by counting words of eight
// bytes: the answers are the byte walk's for every offset of texts in several scripts, across
// word edges, and stay right after insertions and deletions.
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

}  // namespace
}  // namespace ovisto::desktop::editor::story
