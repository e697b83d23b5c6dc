/*
 * Cuts HTML text into tokens in one forward pass, and converts between character references and
 * plain characters in both directions. The tokenizer keeps its place in a byte offset, and hands
 * out text as views into the input while tag names and attribute values are built as new strings.
 * Attribute values go through the reference decoder on the way; text tokens do not, so a caller
 * decodes those itself. Decoding splits into numeric references, which are computed, and named
 * ones, which are looked up in a sorted table. Escaping works on code points instead of bytes,
 * because the form of a space depends on its neighbours.
 */
#include "core/document/html/html_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/document/html/html_entities.hpp"

namespace ovisto::document::html {

namespace {

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':'; }

// Spelled in lower case because they are compared with tag names that have already been
// lowercased, and find_end_tag lowercases only the input side.
constexpr std::string_view kRawText[] = {"style", "script", "textarea", "template"};

// Where "</name" starts at or after `from`, letters compared without case; npos if nowhere.
std::size_t find_end_tag(std::string_view input, std::size_t from, std::string_view name) {
    while (true) {
        std::size_t hit = input.find("</", from);
        if (hit == std::string_view::npos) return hit;
        std::size_t at = hit + 2;
        // The subtraction cannot wrap, since a hit of "</" puts `at` no further than the end. The
        // test keeps the letter comparison from reading past the input.
        if (input.size() - at >= name.size()) {
            bool same = true;
            for (std::size_t k = 0; k < name.size() && same; ++k) same = ascii_lower(input[at + k]) == name[k];
            if (same) return hit;
        }
        from = hit + 2;
    }
}

}  // namespace

std::optional<std::string_view> Tag::attr(std::string_view name) const {
    for (const auto& [n, v] : attributes) {
        if (n == name) return std::string_view(v);
    }
    return std::nullopt;
}

std::optional<HtmlToken> Tokenizer::next() {
    const std::string_view in = input_;
    // A raw-text start tag was returned by the previous call, so its content is skipped only now.
    // The position stops on the "</" itself, and the loop below then reports the end tag as an
    // ordinary EndTag. Without an end tag, the rest of the input is consumed.
    if (!pending_raw_.empty()) {
        std::string name = std::move(pending_raw_);
        pending_raw_.clear();
        std::size_t hit = find_end_tag(in, pos_, name);
        pos_ = hit == std::string_view::npos ? in.size() : hit;
    }
    while (true) {
        if (pos_ >= in.size()) return std::nullopt;
        if (in[pos_] != '<') {
            std::size_t lt = in.find('<', pos_);
            if (lt == std::string_view::npos) lt = in.size();
            TextToken t{in.substr(pos_, lt - pos_)};
            pos_ = lt;
            return t;
        }
        const std::size_t start = pos_;
        if (start + 1 >= in.size()) {
            pos_ = in.size();
            return TextToken{in.substr(start, 1)};
        }
        if (in.substr(start, 4) == "<!--") {
            // The search starts at the "<" and not after the "<!--", so the dashes of the opening
            // can also serve the closing: "<!-->" is a whole comment of five bytes.
            std::size_t close = in.find("-->", start);
            pos_ = close == std::string_view::npos ? in.size() : close + 3;
            continue;
        }
        char second = in[start + 1];
        if (second == '!' || second == '?') {
            std::size_t close = in.find('>', start);
            pos_ = close == std::string_view::npos ? in.size() : close + 1;
            continue;
        }
        // A "<" that opens nothing becomes a text token of its own, so "a < b" arrives as "a ",
        // "<" and " b". A caller that wants whole text has to join neighbouring text tokens.
        if (second != '/' && !is_letter(second)) {
            pos_ = start + 1;
            return TextToken{in.substr(start, 1)};
        }
        bool end = second == '/';
        if (end && start + 2 == in.size()) {  // "</" as the last bytes is text
            pos_ = in.size();
            return TextToken{in.substr(start)};
        }
        std::size_t i = start + (end ? 2 : 1);
        std::size_t name_start = i;
        while (i < in.size() && is_name_char(in[i])) ++i;
        std::string name = ascii_lower(in.substr(name_start, i - name_start));
        Tag tag;
        // attributes (read and dropped for end tags)
        while (i < in.size()) {
            char c = in[i];
            // A "/" between attributes separates like a space, so "<br/>" and "<br>" give the same
            // tag, differing only in `source`.
            if (is_space(c) || c == '/') {
                ++i;
                continue;
            }
            if (c == '>') {
                ++i;
                break;
            }
            std::size_t an = i;
            // For "<a =b>" this yields one attribute named "=b" with an empty value.
            if (c == '=') ++i;  // an "=" where a name starts is the name's first character
            while (i < in.size() && !is_space(in[i]) && in[i] != '/' && in[i] != '=' && in[i] != '>') ++i;
            std::string attr_name = ascii_lower(in.substr(an, i - an));
            while (i < in.size() && is_space(in[i])) ++i;
            std::string value;
            if (i < in.size() && in[i] == '=') {
                ++i;
                while (i < in.size() && is_space(in[i])) ++i;
                std::string_view raw;
                if (i < in.size() && (in[i] == '"' || in[i] == '\'')) {
                    char q = in[i];
                    std::size_t close = in.find(q, i + 1);
                    // An unclosed quote takes everything up to the end of the input as the value,
                    // and the tag ends there too.
                    if (close == std::string_view::npos) {
                        raw = in.substr(i + 1);
                        i = in.size();
                    } else {
                        raw = in.substr(i + 1, close - i - 1);
                        i = close + 1;
                    }
                } else {
                    // Only white space or ">" ends an unquoted value. A "/" belongs to it, so
                    // href=a/b keeps its whole path.
                    std::size_t vs = i;
                    while (i < in.size() && !is_space(in[i]) && in[i] != '>') ++i;
                    raw = in.substr(vs, i - vs);
                }
                if (!end) value = decode_text(raw, RefRules::Attribute);
            }
            if (!end) tag.attributes.emplace_back(std::move(attr_name), std::move(value));
        }
        pos_ = i;
        if (end) {
            // "</>" and "</ x>" have no name directly after the slash; they are consumed and yield
            // no token.
            if (name.empty()) continue;
            return EndTag{std::move(name)};
        }
        tag.name = std::move(name);
        tag.source = in.substr(start, i - start);
        for (auto raw : kRawText) {
            // Takes effect at the next call, so the caller receives the start tag before its
            // content is skipped.
            if (tag.name == raw) pending_raw_ = tag.name;
        }
        return tag;
    }
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

// What a numeric reference to 0x80-0x9F means: the windows-1252 character that pages with a
// wrong encoding label meant (0 where the code point stays as it is).
constexpr char16_t kC1[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::optional<CharRef> numeric_reference(std::string_view text, RefRules rules) {
    std::size_t i = 2;  // after "&#"
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t first = i;
    std::uint64_t value = 0;
    bool overflow = false;
    while (i < text.size()) {
        char c = text[i];
        unsigned d;
        if (is_digit(c)) {
            d = static_cast<unsigned>(c - '0');
        } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            // Setting bit 0x20 turns an ASCII capital into its small letter, so "F" and "f" both
            // give 15.
            d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + d;
        // The loop goes on after saturating, so that the remaining digits are still counted and
        // consumed as part of the reference.
        if (value > 0x10FFFF) {  // saturates: any longer run is out of range as well
            overflow = true;
            value = 0x110000;
        }
        ++i;
    }
    const std::size_t digits = i - first;
    if (digits == 0) return std::nullopt;
    const bool semi = i < text.size() && text[i] == ';';
    // The digit count includes leading zeros, so eight decimal digits are refused under CommonMark
    // even when the value is small.
    if (rules == RefRules::CommonMark && (!semi || digits > (hex ? 6u : 7u))) return std::nullopt;
    if (semi) ++i;
    char32_t c = static_cast<char32_t>(value);
    if (overflow || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
        c = 0xFFFD;  // a NUL would travel into every writer; HTML reads it as U+FFFD too
    } else if (rules != RefRules::CommonMark && value >= 0x80 && value <= 0x9F && kC1[value - 0x80] != 0) {
        // "&#128;" gives index 0 and so U+20AC in HTML text and attributes, while under CommonMark
        // it stays U+0080.
        c = kC1[value - 0x80];
    }
    CharRef ref{{}, i};
    append_utf8(ref.text, c);
    return ref;
}

const NamedReference* find_named(std::string_view name) {
    auto table = named_references();
    // The binary search relies on the table being sorted by name in byte order. The ";" is part of
    // a row's name, so "amp" and "amp;" are different keys.
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const NamedReference& row, std::string_view key) { return row.name < key; });
    return it != table.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

std::optional<CharRef> decode_entity(std::string_view text, RefRules rules) {
    if (text.size() < 2 || text.front() != '&') return std::nullopt;
    if (text[1] == '#') return numeric_reference(text, rules);
    // The longest name is 31 letters and digits: a longer run matches at most its prefix.
    std::size_t run = 1;
    while (run < text.size() && run <= 32 && is_alnum(text[run])) ++run;
    if (run == 1) return std::nullopt;
    const bool semi = run < text.size() && text[run] == ';';
    if (rules == RefRules::CommonMark) {
        if (!semi) return std::nullopt;
        // For "&amp;" `run` is 4, so the key is the four bytes "amp;" and the reference takes 5
        // bytes with the "&".
        const NamedReference* row = find_named(text.substr(1, run));
        if (!row) return std::nullopt;
        return CharRef{std::string(row->text), run + 1};
    }
    // The longest name that the text starts with: the legacy names match without ";" too.
    for (std::size_t end = semi ? run + 1 : run; end > 1; --end) {
        // `end` is one past the candidate name and shrinks until a row fits. "&notit;" tries
        // "notit;", "notit" and "noti", then matches "not" and takes 4 bytes. In an attribute the
        // "i" that follows makes the same input stay as written.
        const NamedReference* row = find_named(text.substr(1, end - 1));
        if (!row) continue;
        if (rules == RefRules::Attribute && !row->name.ends_with(';') && end < text.size() &&
            (is_alnum(text[end]) || text[end] == '=')) {
            return std::nullopt;  // "?a=1&copy=2" in an href stays as written
        }
        return CharRef{std::string(row->text), end};
    }
    return std::nullopt;
}

std::string decode_text(std::string_view raw, RefRules rules) {
    if (raw.find('&') == std::string_view::npos) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] == '&') {
            if (auto ref = decode_entity(raw.substr(i), rules)) {
                out += ref->text;
                // Moves past the whole reference, so decoded output is not decoded again:
                // "&amp;lt;" becomes "&lt;" and not "<".
                i += ref->length;
                continue;
            }
        }
        out.push_back(raw[i++]);
    }
    return out;
}

void escape_char(std::string& out, std::u32string_view chars, std::size_t index) {
    char32_t c = chars[index];
    switch (c) {
        case U'&':
            out += "&amp;";
            return;
        case U'<':
            out += "&lt;";
            return;
        case U'>':
            out += "&gt;";
            return;
        case 0x00A0:
            out += "&nbsp;";
            return;
        case 0x2028:
            out += "<br>";
            return;
        case U' ': {
            // Of two spaces in a row the first stays plain and the second becomes "&#32;": "a  b"
            // gives "a &#32;b". Spaces at either end of the text or beside a line break are also
            // written as references.
            bool edge = index == 0 || index + 1 == chars.size();
            bool after = index > 0 && (chars[index - 1] == U' ' || chars[index - 1] == 0x2028);
            bool before = index + 1 < chars.size() && chars[index + 1] == 0x2028;
            out += (edge || after || before) ? "&#32;" : " ";
            return;
        }
        default:
            break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        out += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
        return;
    }
    append_utf8(out, c);
}

std::string escape_plain(std::string_view text) {
    // escape_char looks at the neighbours by index, which needs whole code points and not UTF-8
    // bytes.
    std::u32string chars = code_points(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < chars.size(); ++i) escape_char(out, chars, i);
    return out;
}

}  // namespace ovisto::document::html
