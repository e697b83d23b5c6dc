#include "core/document/html/html_tokenizer.hpp"

#include <array>
#include <cstring>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::document::html {

namespace {

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':'; }

constexpr std::string_view kRawText[] = {"style", "script", "textarea", "template"};

struct Named {
    std::string_view name;
    char32_t c;
};
constexpr Named kNamed[] = {
    {"amp", U'&'},      {"lt", U'<'},       {"gt", U'>'},       {"quot", U'"'},    {"apos", U'\''},
    {"nbsp", 0x00A0},   {"copy", 0x00A9},   {"reg", 0x00AE},    {"trade", 0x2122}, {"hellip", 0x2026},
    {"euro", 0x20AC},   {"deg", 0x00B0},    {"mdash", 0x2014},  {"ndash", 0x2013}, {"laquo", 0x00AB},
    {"raquo", 0x00BB},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"bull", 0x2022},   {"middot", 0x00B7}, {"times", 0x00D7},  {"shy", 0x00AD},
};

std::string decode_value(std::string_view raw) {
    if (raw.find('&') == std::string_view::npos) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] == '&') {
            if (auto ref = decode_entity(raw.substr(i))) {
                append_utf8(out, ref->first);
                i += ref->second;
                continue;
            }
        }
        out.push_back(raw[i++]);
    }
    return out;
}

// Where "</name" starts at or after `from`, letters compared without case; npos if nowhere.
std::size_t find_end_tag(std::string_view input, std::size_t from, std::string_view name) {
    while (true) {
        std::size_t hit = input.find("</", from);
        if (hit == std::string_view::npos) return hit;
        std::size_t at = hit + 2;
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
        if (second != '/' && !is_letter(second)) {
            pos_ = start + 1;
            return TextToken{in.substr(start, 1)};
        }
        bool end = second == '/';
        std::size_t i = start + (end ? 2 : 1);
        std::size_t name_start = i;
        while (i < in.size() && is_name_char(in[i])) ++i;
        std::string name = ascii_lower(in.substr(name_start, i - name_start));
        Tag tag;
        // attributes (read and dropped for end tags)
        while (i < in.size()) {
            char c = in[i];
            if (is_space(c) || c == '/') {
                ++i;
                continue;
            }
            if (c == '>') {
                ++i;
                break;
            }
            std::size_t an = i;
            while (i < in.size() && !is_space(in[i]) && in[i] != '/' && in[i] != '=' && in[i] != '>') ++i;
            std::string attr_name = ascii_lower(in.substr(an, i - an));
            bool stray = attr_name.empty();  // only when the character is "=" itself
            while (i < in.size() && is_space(in[i])) ++i;
            std::string value;
            if (i < in.size() && in[i] == '=') {
                ++i;
                while (i < in.size() && is_space(in[i])) ++i;
                std::string_view raw;
                if (i < in.size() && (in[i] == '"' || in[i] == '\'')) {
                    char q = in[i];
                    std::size_t close = in.find(q, i + 1);
                    if (close == std::string_view::npos) {
                        raw = in.substr(i + 1);
                        i = in.size();
                    } else {
                        raw = in.substr(i + 1, close - i - 1);
                        i = close + 1;
                    }
                } else {
                    std::size_t vs = i;
                    while (i < in.size() && !is_space(in[i]) && in[i] != '>') ++i;
                    raw = in.substr(vs, i - vs);
                }
                if (!stray && !end) value = decode_value(raw);
            }
            if (stray) {
                if (i < in.size()) ++i;
                continue;
            }
            if (!end) tag.attributes.emplace_back(std::move(attr_name), std::move(value));
        }
        pos_ = i;
        if (end) {
            if (name.empty()) continue;
            return EndTag{std::move(name)};
        }
        tag.name = std::move(name);
        tag.source = in.substr(start, i - start);
        for (auto raw : kRawText) {
            if (tag.name == raw) pending_raw_ = tag.name;
        }
        return tag;
    }
}

std::optional<std::pair<char32_t, std::size_t>> decode_entity(std::string_view text) {
    if (text.empty() || text.front() != '&') return std::nullopt;
    std::size_t semi = std::string_view::npos;
    for (std::size_t k = 1; k <= 32 && k < text.size(); ++k) {
        if (text[k] == ';') {
            semi = k;
            break;
        }
    }
    if (semi == std::string_view::npos || semi == 1) return std::nullopt;
    std::string_view name = text.substr(1, semi - 1);
    std::size_t length = semi + 1;
    if (name.front() != '#') {
        for (const auto& row : kNamed) {
            if (row.name == name) return std::pair{row.c, length};
        }
        return std::nullopt;
    }
    std::string_view digits = name.substr(1);
    bool hex = !digits.empty() && (digits.front() == 'x' || digits.front() == 'X');
    if (hex) digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + d;
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    // A NUL would travel into every writer; HTML itself reads it as the replacement character.
    if (value == 0) return std::pair{char32_t{0xFFFD}, length};
    return std::pair{static_cast<char32_t>(value), length};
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
    std::u32string chars = code_points(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < chars.size(); ++i) escape_char(out, chars, i);
    return out;
}

}  // namespace ovisto::document::html
