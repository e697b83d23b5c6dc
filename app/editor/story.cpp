#include "app/editor/story.hpp"

#include <utility>

#include "core/document/chars.hpp"
#include "core/document/edit_style.hpp"

namespace ovisto::desktop::editor::story {

namespace edit = document::edit;

namespace {

// FNV-1a over the fields the variant reads: fixed, so widget ids survive restarts too.
struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (i * 8)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
};

// The scalar values of one UTF-8 text, none when it is not exactly one.
std::optional<char32_t> single_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto c = static_cast<unsigned char>(text[0]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || n != text.size()) return std::nullopt;
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t i = 1; i < n; ++i) v = (v << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return v;
}

// (byte offset in the flow text, position) of a character position clamped to the end, found
// through the paragraphs and runs, whose character counts are known, without scanning the text.
std::pair<std::size_t, std::size_t> byte_at(std::span<const document::Paragraph> flow, std::size_t position) {
    std::size_t bytes = 0, chars = 0;
    for (const auto& p : flow) {
        const std::size_t len = p.char_len();
        if (position <= len) {
            const std::size_t at = chars + position;
            for (const auto& r : p.runs) {
                const std::size_t n = r.char_len();
                if (position <= n) return {bytes + document::chars::byte_offset(r.text.str(), position), at};
                position -= n;
                bytes += r.text.str().size();
            }
            return {bytes, at};
        }
        position -= len + 1;
        chars += len + 1;
        for (const auto& r : p.runs) bytes += r.text.str().size();
        bytes += 1;
    }
    if (flow.empty()) return {0, 0};
    return {bytes - 1, chars - 1};
}

}  // namespace

std::uint64_t StoryId::hash() const {
    Fnv f;
    f.add(static_cast<std::uint64_t>(tag));
    switch (tag) {
        case Tag::Body:
        case Tag::Note: f.add(index); break;
        case Tag::Cell:
            f.add(index);
            f.add(row);
            f.add(cell);
            break;
        case Tag::Header:
        case Tag::Footer: f.add(first_page ? 1 : 0); break;
    }
    return f.h;
}

bool operator==(const StoryId& a, const StoryId& b) {
    if (a.tag != b.tag) return false;
    switch (a.tag) {
        case StoryId::Tag::Body:
        case StoryId::Tag::Note: return a.index == b.index;
        case StoryId::Tag::Cell: return a.index == b.index && a.row == b.row && a.cell == b.cell;
        case StoryId::Tag::Header:
        case StoryId::Tag::Footer: return a.first_page == b.first_page;
    }
    return false;
}

ImGuiID widget_id(ImGuiID editor, const StoryId& story) {
    const std::uint64_t h = story.hash();
    return static_cast<ImGuiID>(h ^ (h >> 32)) ^ (editor * 0x9E3779B1u);
}

bool is_white_space(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

StoryBuffer::StoryBuffer(std::shared_ptr<StoryModel> model, bool is_mutable)
    : text_(edit::flow_text(model->paragraphs)), model_(std::move(model)), mutable_(is_mutable) {}

void StoryBuffer::note_change(std::uint8_t kind) {
    StoryModel& m = *model_;
    if (!m.before) m.before = m.paragraphs;
    m.change_kind = (!m.change_kind || *m.change_kind == kind) ? kind : kOther;
}

std::size_t StoryBuffer::insert_text(std::string_view text, std::size_t at) {
    if (text.empty() || !mutable_) return 0;
    const auto one = single_char(text);
    const std::uint8_t kind = one ? (is_white_space(*one) ? kOther : kTyping) : kOther;
    note_change(kind);
    StoryModel& m = *model_;
    document::RunStyle style;
    if (m.typing_style) {
        style = std::move(*m.typing_style);
        m.typing_style.reset();
    } else {
        style = edit::style_at(m.paragraphs, at);
    }
    const auto [from, clamped] = byte_at(m.paragraphs, at);
    at = clamped;
    const std::size_t end = edit::insert(m.paragraphs, at, text, style);
    // Splice the text instead of joining every paragraph again; the insert drops carriage
    // returns, so the spliced text must have exactly the characters inserted.
    const std::string cleaned = edit::clean(text);
    if (from <= text_.size() && document::chars::count(cleaned) == end - at) {
        text_.insert(from, cleaned);
    } else {
        text_ = edit::flow_text(m.paragraphs);
    }
    return end - at;
}

void StoryBuffer::delete_char_range(std::size_t start, std::size_t end) {
    if (!mutable_) return;
    const auto [b, last] = byte_at(model_->paragraphs, end);
    if (start >= last) return;
    note_change(kDeleting);
    end = last;
    const std::size_t a = byte_at(model_->paragraphs, start).first;
    edit::delete_range(model_->paragraphs, start, end);
    if (a <= b && b <= text_.size())
        text_.erase(a, b - a);
    else
        text_ = edit::flow_text(model_->paragraphs);
}

StoryOutput StoryOutput::from_model(StoryModel model, std::optional<edit::Range> selection, bool has_focus) {
    StoryOutput out;
    out.selection = selection;
    out.paragraphs = std::move(model.paragraphs);
    out.before = std::move(model.before);
    out.typing_style = std::move(model.typing_style);
    out.change_kind = model.change_kind;
    out.has_focus = has_focus;
    return out;
}

}  // namespace ovisto::desktop::editor::story
