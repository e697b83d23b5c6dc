// The quick tag walk: worksheets and shared strings are large and written in a small, regular
// part of XML (a declaration, elements, attributes without references, character data). This
// walk reads exactly that part by itself, checking every rule the general parser would, and
// gives up on anything else: comments, instructions, CDATA, a document type, references in
// attribute values, names beyond ASCII, and every fault. Its events are the general walk's.
#include "core/workbook/scan.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "core/base/ascii.hpp"
#include "core/base/limits.hpp"
#include "core/base/xml_chars.hpp"

namespace ovisto::workbook::scan {

namespace {

using Attr = document::xml::ScanEvent::Attr;

enum : std::uint8_t {
    kName = 1,       // may go on a name
    kNameStart = 2,  // may begin a name
    kSpace = 4,      // blank between markup
    kPlainText = 8,  // character data needing no further look
    kPlainValue = 16,  // an attribute value byte kept as it is
    kDoubleQuote = 32,
    kSingleQuote = 64,
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0x20; c < 0x7F; ++c) t[c] |= kPlainText | kPlainValue;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kName | kNameStart;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kName | kNameStart;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kName;
    t['_'] |= kName | kNameStart;
    t[':'] |= kName | kNameStart;
    t['-'] |= kName;
    t['.'] |= kName;
    for (char c : {' ', '\t', '\n', '\r'}) t[static_cast<unsigned char>(c)] |= kSpace;
    // Line ends and tabs are plain in character data; in attribute values they are replaced.
    t['\t'] |= kPlainText;
    t['\n'] |= kPlainText;
    t['\r'] |= kPlainText;
    t['&'] &= static_cast<std::uint8_t>(~(kPlainText | kPlainValue));
    t['<'] &= static_cast<std::uint8_t>(~(kPlainText | kPlainValue));
    t[']'] &= static_cast<std::uint8_t>(~kPlainText);
    t['"'] |= kDoubleQuote;
    t['\''] |= kSingleQuote;
    return t;
}

constexpr std::array<std::uint8_t, 256> kClass = make_classes();

inline bool is(char c, std::uint8_t what) { return (kClass[static_cast<unsigned char>(c)] & what) != 0; }

class Quick {
public:
    Quick(std::string_view bytes, WalkSink sink) : bytes_(bytes), sink_(sink) {}

    // The whole part, or the piece [from, to) of it that begins with the elements `open` open;
    // `open` then holds those open where the piece ended.
    bool run(std::size_t from, std::size_t to, std::vector<std::string_view>& open) {
        if (from == 0) {
            p_ = 0;
            if (bytes_.starts_with("\xEF\xBB\xBF")) p_ = 3;
            if (bytes_.substr(p_).starts_with("<?xml") && !declaration()) return false;
            skip_space();
            if (!at('<') || p_ + 1 >= bytes_.size() || !is(bytes_[p_ + 1], kNameStart)) return false;
        } else {
            if (open.empty()) return false;
            p_ = from;
            open_ = std::move(open);
        }
        for (;;) {
            // A piece before the last ends exactly where the next one begins.
            if (p_ >= to && to < bytes_.size()) {
                if (p_ > to) return false;
                open = std::move(open_);
                return true;
            }
            if (p_ >= bytes_.size()) return false;  // an element left open
            if (bytes_[p_] != '<') {
                if (!text()) return false;
                continue;
            }
            if (p_ + 1 >= bytes_.size()) return false;
            const char next = bytes_[p_ + 1];
            if (next == '/') {
                if (!end_tag()) return false;
            } else if (is(next, kNameStart)) {
                if (!start_tag()) return false;
            } else {
                return false;  // comments, instructions, CDATA, faults
            }
            if (open_.empty()) break;
        }
        // The root closed inside a piece before the last: that is for a walk in one piece.
        if (to < bytes_.size()) return false;
        // After the root only blanks: anything else is for the general parser to judge.
        skip_space();
        return p_ == bytes_.size();
    }

private:
    bool at(char c) const { return p_ < bytes_.size() && bytes_[p_] == c; }

    void skip_space() {
        const char* p = bytes_.data() + p_;
        const char* const end = bytes_.data() + bytes_.size();
        while (p < end && is(*p, kSpace)) ++p;
        p_ = static_cast<std::size_t>(p - bytes_.data());
    }

    bool skip_literal(std::string_view s) {
        if (!bytes_.substr(p_).starts_with(s)) return false;
        p_ += s.size();
        return true;
    }

    // "=" with optional blanks around it, then a quoted value; the value's bytes.
    std::optional<std::string_view> quoted_after_eq() {
        skip_space();
        if (!at('=')) return std::nullopt;
        ++p_;
        skip_space();
        if (!at('"') && !at('\'')) return std::nullopt;
        const char q = bytes_[p_++];
        const std::size_t from = p_;
        while (p_ < bytes_.size() && bytes_[p_] != q) ++p_;
        if (p_ >= bytes_.size()) return std::nullopt;
        return bytes_.substr(from, p_++ - from);
    }

    static bool ascii_iequals(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i];
            if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
            if (x != b[i]) return false;
        }
        return true;
    }

    // <?xml version="1.0" [encoding="UTF-8"] [standalone="yes"|"no"] ?>, nothing else.
    bool declaration() {
        p_ += 5;
        const std::size_t before = p_;
        skip_space();
        if (p_ == before || !skip_literal("version")) return false;
        auto version = quoted_after_eq();
        if (!version || *version != "1.0") return false;
        bool had_space = skip_spaces_counted();
        if (had_space && skip_literal("encoding")) {
            auto encoding = quoted_after_eq();
            if (!encoding || !ascii_iequals(*encoding, "UTF-8")) return false;
            had_space = skip_spaces_counted();
        }
        if (had_space && skip_literal("standalone")) {
            auto standalone = quoted_after_eq();
            if (!standalone || (*standalone != "yes" && *standalone != "no")) return false;
            skip_space();
        }
        return skip_literal("?>");
    }

    bool skip_spaces_counted() {
        const std::size_t before = p_;
        skip_space();
        return p_ != before;
    }

    // Character data up to the next '<', checked as the general parser checks it.
    bool text() {
        const auto* s = reinterpret_cast<const unsigned char*>(bytes_.data());
        const auto* end = s + bytes_.size();
        const auto* p = s + p_;
        while (p < end) {
            const unsigned char c = *p;
            if (kClass[c] & kPlainText) {
                ++p;
                continue;
            }
            if (c == '<') break;
            if (c == ']') {
                if (end - p >= 3 && p[1] == ']' && p[2] == '>') return false;
                ++p;
                continue;
            }
            if (c == '&') {
                const std::size_t n = reference(p, end);
                if (n == 0) return false;
                p += n;
                continue;
            }
            if (c < 0x80) return false;  // control characters
            const std::size_t n = xml_char_length(p, end);
            if (n == 0) return false;
            p += n;
        }
        p_ = static_cast<std::size_t>(p - s);
        return true;
    }

    // The length of a predefined entity or character reference at `p`, else 0.
    static std::size_t reference(const unsigned char* p, const unsigned char* end) {
        const std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
        for (std::string_view e : {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"}) {
            if (rest.starts_with(e)) return e.size();
        }
        if (!rest.starts_with("&#")) return 0;
        std::size_t i = 2;
        const bool hex = i < rest.size() && rest[i] == 'x';
        if (hex) ++i;
        std::uint32_t v = 0;
        const std::size_t digits_from = i;
        for (; i < rest.size() && rest[i] != ';'; ++i) {
            const int d = digit_value(rest[i], hex);
            if (d < 0) return 0;
            v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            if (v > 0x10FFFF) return 0;
        }
        if (i >= rest.size() || i == digits_from || !xml_char(v)) return 0;
        return i + 1;
    }

    std::string_view name() {
        const char* const from = bytes_.data() + p_;
        const char* const end = bytes_.data() + bytes_.size();
        const char* p = from;
        while (p < end && is(*p, kName)) ++p;
        p_ = static_cast<std::size_t>(p - bytes_.data());
        // A byte past ASCII may go on a name: the general parser decides those.
        if (p < end && static_cast<unsigned char>(*p) >= 0x80) return {};
        return {from, static_cast<std::size_t>(p - from)};
    }

    bool start_tag() {
        const std::size_t start = p_;
        if (open_.size() >= limits::kXmlMaxDepth) return false;
        ++p_;
        const std::string_view qname = name();
        if (qname.empty()) return false;
        attrs_.clear();
        // The attributes are read with a local cursor: a tag is most of a worksheet's bytes.
        const auto* const s = reinterpret_cast<const unsigned char*>(bytes_.data());
        const auto* const end = s + bytes_.size();
        const auto* p = s + p_;
        auto blanks = [&] {
            while (p < end && (kClass[*p] & kSpace)) ++p;
        };
        bool empty = false;
        for (;;) {
            const auto* const before = p;
            blanks();
            if (p >= end) return false;
            if (*p == '>') {
                ++p;
                break;
            }
            if (*p == '/') {
                if (p + 1 >= end || p[1] != '>') return false;
                p += 2;
                empty = true;
                break;
            }
            if (p == before || !(kClass[*p] & kNameStart)) return false;
            const auto* const name_from = p;
            while (p < end && (kClass[*p] & kName)) ++p;
            // A byte past ASCII may go on a name: the general parser decides those.
            if (p < end && *p >= 0x80) return false;
            const std::string_view attr_name(reinterpret_cast<const char*>(name_from),
                                             static_cast<std::size_t>(p - name_from));
            // "=" with optional blanks around it, then the quoted value, kept as written: no
            // references, no blanks that would be replaced. One pass over the value both finds
            // its closing quote and checks each byte before it: a byte of a well-formed sequence
            // past ASCII is never a quote.
            blanks();
            if (p >= end || *p != '=') return false;
            ++p;
            blanks();
            if (p >= end || (*p != '"' && *p != '\'')) return false;
            const std::uint8_t quote = *p == '"' ? kDoubleQuote : kSingleQuote;
            const auto* const value_from = ++p;
            for (;;) {
                if (p >= end) return false;
                const std::uint8_t c = kClass[*p];
                if ((c & (kPlainValue | quote)) == kPlainValue) {
                    ++p;
                    continue;
                }
                if (c & quote) break;
                if (*p < 0x80) return false;
                const std::size_t n = xml_char_length(p, end);
                if (n == 0) return false;
                p += n;
            }
            const std::string_view value(reinterpret_cast<const char*>(value_from),
                                         static_cast<std::size_t>(p - value_from));
            ++p;  // the closing quote
            for (const Attr& a : attrs_) {
                if (same_name(a.name, attr_name)) return false;  // a repeated attribute
            }
            attrs_.push_back({attr_name, value});
        }
        p_ = static_cast<std::size_t>(p - s);
        ev_.is_end = false;
        ev_.is_empty = empty;
        ev_.start = start;
        ev_.end = p_;
        ev_.depth = open_.size();
        ev_.tag = Tag{bytes_.substr(start, p_ - start), qname, attrs_};
        ev_.name = {};
        if (!empty) open_.push_back(qname);
        sink_.visit(sink_.context, ev_);
        return true;
    }

    bool end_tag() {
        const std::size_t start = p_;
        p_ += 2;
        const std::string_view qname = name();
        if (qname.empty() || open_.empty() || open_.back() != qname) return false;
        skip_space();
        if (!at('>')) return false;
        ++p_;
        open_.pop_back();
        ev_.is_end = true;
        ev_.is_empty = false;
        ev_.start = start;
        ev_.end = p_;
        ev_.depth = open_.size();
        ev_.tag = Tag{};
        ev_.name = local_name(qname);
        sink_.visit(sink_.context, ev_);
        return true;
    }

    std::string_view bytes_;
    WalkSink sink_;
    std::size_t p_ = 0;
    std::vector<std::string_view> open_;
    std::vector<Attr> attrs_;
    TagEvent ev_;
};

}  // namespace

bool quick_walk(std::string_view bytes, WalkSink sink) {
    std::vector<std::string_view> open;
    return Quick(bytes, sink).run(0, bytes.size(), open);
}

bool quick_walk_piece(std::string_view bytes, QuickPiece& piece, WalkSink sink) {
    if (piece.from > piece.to || piece.to > bytes.size()) return false;
    return Quick(bytes, sink).run(piece.from, piece.to, piece.open);
}

}  // namespace ovisto::workbook::scan
