/*
 * Cuts segment text into text and tag tokens, and writes tags back in one fixed spelling. tokenize
 * hands a Cursor placed on a '<' to read_tag, and a failed try leaves those bytes in the
 * surrounding text. Text tokens are views into the input, so the input must outlive them.
 * escape_into and unescape carry the document's own markup characters past this step.
 */
#include "core/doc_translate/tags.hpp"

#include "core/doc_translate/xml.hpp"
#include "core/document/chars.hpp"

namespace ovisto::doc_translate::tags {

void Tag::display_into(std::string& out) const {
    out += '<';
    if (kind == Kind::Close) out += '/';
    if (kind == Kind::Placeholder) out += 'x';
    out += std::to_string(number);
    if (kind == Kind::Placeholder) out += '/';
    out += '>';
}

std::string Tag::display() const {
    std::string out;
    display_into(out);
    return out;
}

bool Cursor::eat(char a, char b) {
    if (pos >= text.size()) return false;
    char c = text[pos];
    if (c == a || (b != '\0' && c == b)) {
        ++pos;
        return true;
    }
    return false;
}

std::optional<std::uint32_t> Cursor::number() {
    std::size_t start = pos;
    std::uint64_t value = 0;
    bool overflow = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        // Pinning the value at 2^32 keeps a long digit run from wrapping the 64-bit sum, while the
        // remaining digits are still consumed.
        if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull + 1;
        ++pos;
    }
    if (pos == start || overflow) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void Cursor::skip_white_space() {
    while (pos < text.size()) {
        std::size_t len = 1;
        char32_t c = document::chars::decode(text, pos, &len);
        if (!document::chars::is_white_space(c)) return;
        pos += len;
    }
}

namespace {

// Blanks may stand between the parts, but not between the 'x' and its digits. A bare number with a
// trailing slash is refused, and so is an 'x' with a leading one.
std::optional<Tag> read_tag(Cursor& c) {
    if (!c.eat('<')) return std::nullopt;
    c.skip_white_space();
    bool leading = c.eat('/');
    c.skip_white_space();
    bool mark = c.eat('x', 'X');
    auto n = c.number();
    if (!n) return std::nullopt;
    c.skip_white_space();
    bool trailing = c.eat('/');
    c.skip_white_space();
    if (!c.eat('>')) return std::nullopt;
    if (leading && !mark && !trailing) return Tag::close(*n);
    if (!leading && !mark && !trailing) return Tag::open(*n);
    if (!leading && mark) return Tag::placeholder(*n);
    return std::nullopt;
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> out;
    std::size_t start = 0, pos = 0;
    for (;;) {
        std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        Cursor c{text, lt};
        if (auto tag = read_tag(c)) {
            if (lt > start) out.push_back({false, text.substr(start, lt - start), {}});
            out.push_back({true, {}, *tag});
            start = pos = c.pos;
        } else {
            // Steps over the '<' alone, so of two in a row before a valid tag the first becomes
            // text and the second opens the tag.
            pos = lt + 1;
        }
    }
    if (start < text.size()) out.push_back({false, text.substr(start), {}});
    return out;
}

void escape_into(std::string_view text, std::string& out) { xml::escape_text_into(text, out); }

// One pass that never rereads its output: an escaped ampersand followed by "lt;" comes back as the
// literal text of that entity, not as '<'.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const std::string_view rest = text.substr(i);
            if (rest.starts_with("&amp;")) {
                out.push_back('&');
                i += 5;
                continue;
            }
            if (rest.starts_with("&lt;") || rest.starts_with("&gt;")) {
                out.push_back(rest[1] == 'l' ? '<' : '>');
                i += 4;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace ovisto::doc_translate::tags
