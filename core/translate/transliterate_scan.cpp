#include "core/translate/transliterate_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <utf8proc.h>

namespace ovisto::transliterate {

namespace {

// --- characters

bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(unsigned char c) { return ascii_alpha(c) || ascii_digit(c); }
bool label_char(unsigned char c) { return ascii_alnum(c) || c == '-'; }
bool local_char(unsigned char c) {
    return ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// The code point at s[i] and its length; 0xFFFFFFFF and 1 for a byte that is not UTF-8.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
        return {((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu), 2};
    }
    utf8proc_int32_t cp = 0;
    const auto n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                         static_cast<utf8proc_ssize_t>(std::min<std::size_t>(s.size() - i, 4)), &cp);
    if (n <= 0) return {0xFFFFFFFFu, 1};
    return {static_cast<std::uint32_t>(cp), static_cast<std::size_t>(n)};
}

bool letter_or_digit(std::uint32_t cp) {
    if (cp == 0xFFFFFFFFu) return false;
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
           (cat >= UTF8PROC_CATEGORY_MN && cat <= UTF8PROC_CATEGORY_ME) ||
           (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

bool space_like(std::uint32_t cp) {
    if (cp <= 0x20 || cp == 0x7F || cp == 0xFFFFFFFFu) return true;
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP ||
           cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF;
}

// Characters that end an address although URLs could hold them: quotation marks and
// angle brackets around an address are the text's, not the address's.
bool ends_address(std::uint32_t cp) {
    switch (cp) {
        case '<':
        case '>':
        case '"':
        case '\'':
        case '`':
        case '{':
        case '}':
        case '|':
        case '\\':
        case '^':
        case 0x00AB:
        case 0x00BB:  // « »
        case 0x2018:
        case 0x2019:
        case 0x201A:
        case 0x201B:  // ‘ ’ ‚ ‛
        case 0x201C:
        case 0x201D:
        case 0x201E:
        case 0x201F:  // “ ” „ ‟
        case 0x2039:
        case 0x203A:
        case 0x02BB:
        case 0x02BC:  // ‹ › ʻ ʼ
        case 0x2013:
        case 0x2014:
        case 0x2026:  // – — …
        case 0x3001:
        case 0x3002:  // 、 。
            return true;
        default:
            return space_like(cp);
    }
}

// --- top-level domains

// Lower case, sorted. Generic ones, the region's and the common country codes.
constexpr std::array<std::string_view, 63> top_level_domains = {
    "ae",   "af", "am",  "app",  "art", "asia", "at", "az",     "be",  "bg", "biz", "blog", "by",
    "ca",   "ch", "cn",  "co",   "com", "cz",   "de", "dev",    "edu", "ee", "es",  "eu",   "fi",
    "fr",   "ge", "gov", "info", "int", "io",   "it", "jp",     "kg",  "kr", "kz",  "lt",   "lv",
    "md",   "me", "mil", "mn",   "net", "news", "nl", "online", "org", "pl", "pro", "ru",   "shop",
    "site", "su", "tj",  "tm",   "tr",  "tv",   "ua", "uk",     "us",  "uz", "xyz",
};

// --- address pieces

// Whether an address may start at byte i: the text before it does not run into it.
bool free_before(std::string_view s, std::size_t i) {
    if (i == 0) return true;
    const auto c = static_cast<unsigned char>(s[i - 1]);
    if (c < 0x80) return !(local_char(c) || c == '@' || c == '/' || c == '\\' || c == '=' || c == '&');
    std::size_t p = i - 1;
    while (p > 0 && i - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    return !letter_or_digit(decode_at(s, p).first);
}

// End of the address body that starts at byte i: up to white space or a quotation mark,
// less the punctuation that closes a sentence and brackets the address did not open.
std::size_t url_end(std::string_view s, std::size_t i) {
    std::size_t j = i;
    long parens = 0, brackets = 0;
    while (j < s.size()) {
        const auto [cp, len] = decode_at(s, j);
        if (ends_address(cp)) break;
        if (cp == '(') ++parens;
        if (cp == ')') --parens;
        if (cp == '[') ++brackets;
        if (cp == ']') --brackets;
        j += len;
    }
    while (j > i) {
        const char c = s[j - 1];
        if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?') {
            --j;
        } else if (c == ')' && parens < 0) {
            ++parens;
            --j;
        } else if (c == ']' && brackets < 0) {
            ++brackets;
            --j;
        } else {
            break;
        }
    }
    return j;
}

struct Domain {
    std::size_t end = 0;  // 0: none
    std::string_view last_label;
};

// Dot-separated labels of letters, digits and hyphens starting at byte i; two labels at least.
Domain domain_at(std::string_view s, std::size_t i) {
    std::size_t j = i;
    std::size_t labels = 0;
    std::string_view last;
    while (true) {
        std::size_t k = j;
        while (k < s.size() && label_char(static_cast<unsigned char>(s[k]))) ++k;
        if (k == j) break;
        ++labels;
        last = s.substr(j, k - j);
        j = k;
        if (k + 1 < s.size() && s[k] == '.' && label_char(static_cast<unsigned char>(s[k + 1]))) {
            j = k + 1;
            continue;
        }
        break;
    }
    if (labels < 2) return {};
    return {j, last};
}

bool alphabetic(std::string_view label) {
    return label.size() >= 2 && std::all_of(label.begin(), label.end(), [](char c) {
               return ascii_alpha(static_cast<unsigned char>(c));
           });
}

bool one_case(std::string_view label) {
    const bool lower = std::all_of(label.begin(), label.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    const bool upper = std::all_of(label.begin(), label.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    return lower || upper;
}

bool equals_lower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(lower[i]))
            return false;
    }
    return true;
}

// The address that starts at byte i, or an empty span; `skip` gets where the next try may start.
Span address_at(std::string_view s, std::size_t i, std::size_t* skip) {
    const std::size_t n = s.size();
    // The run of characters an e-mail's local part may hold; a scheme, "www." and a domain
    // name start the same way. Most runs are plain words and end here.
    std::size_t k = i;
    bool dot = false;
    while (k < n && local_char(static_cast<unsigned char>(s[k]))) {
        dot = dot || s[k] == '.';
        ++k;
    }
    *skip = std::max(k, i + 1);
    const char after = k < n ? s[k] : '\0';
    if (after != ':' && after != '@' && !dot) return {};
    // A scheme: "https://…", "ftp://…", "mailto:…".
    if (after == ':' && ascii_alpha(static_cast<unsigned char>(s[i])) && k - i <= 32) {
        const bool scheme = std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i),
                                        s.begin() + static_cast<std::ptrdiff_t>(k), [](char c) {
                                            return ascii_alnum(static_cast<unsigned char>(c)) || c == '+' ||
                                                   c == '.' || c == '-';
                                        });
        if (scheme && s.substr(k).starts_with("://")) {
            const std::size_t end = url_end(s, k + 3);
            if (end > k + 3) return {i, end};
        }
        if (equals_lower(s.substr(i, k - i), "mailto")) {
            const std::size_t end = url_end(s, k + 1);
            if (end > k + 1) return {i, end};
        }
    }
    // "www.…"
    if (n - i > 4 && equals_lower(s.substr(i, 4), "www.") &&
        label_char(static_cast<unsigned char>(s[i + 4]))) {
        return {i, url_end(s, i)};
    }
    // An e-mail address: local part, "@", a domain whose last label is alphabetic.
    if (after == '@') {
        const Domain d = domain_at(s, k + 1);
        if (d.end != 0 && alphabetic(d.last_label)) return {i, d.end};
        return {};
    }
    if (!dot) return {};
    // A bare domain name ending in a known top-level domain, with an optional path or port.
    const Domain d = domain_at(s, i);
    if (d.end == 0 || !one_case(d.last_label) || !known_top_level_domain(d.last_label)) return {};
    if (d.end < n) {
        const auto next = static_cast<unsigned char>(s[d.end]);
        if (next == '_' || next == '@') return {};
        if (next == '/' || next == '?' || next == '#' ||
            (next == ':' && d.end + 1 < n && ascii_digit(static_cast<unsigned char>(s[d.end + 1])))) {
            return {i, std::max(d.end, url_end(s, d.end))};
        }
    }
    return {i, d.end};
}

// --- NFC

// Code points that NFC leaves alone and that never combine with the character before
// them: only around other characters does the text need normalising. Computed once from
// utf8proc's data for the first three planes; the planes above hold no such character.
class InertTable {
public:
    static constexpr std::uint32_t limit = 0x30000;

    InertTable() : bits_(limit / 64, 0) {
        std::vector<bool> second(limit, false);
        for (utf8proc_int32_t cp = 0; cp < static_cast<utf8proc_int32_t>(limit); ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            utf8proc_int32_t buf[8];
            int last = 0;
            const auto n = utf8proc_decompose_char(cp, buf, 8, UTF8PROC_DECOMPOSE, &last);
            for (utf8proc_ssize_t k = 1; k < n && k < 8; ++k) {
                if (buf[k] >= 0 && static_cast<std::uint32_t>(buf[k]) < limit)
                    second[static_cast<std::size_t>(buf[k])] = true;
            }
        }
        for (std::uint32_t cp = 0; cp < limit; ++cp) {
            if ((cp >= 0xD800 && cp <= 0xDFFF) || second[cp]) continue;
            const utf8proc_property_t* prop = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
            if (prop->combining_class != 0) continue;
            if (prop->decomp_seqindex != UINT16_MAX && !stable(cp)) continue;
            bits_[cp / 64] |= std::uint64_t{1} << (cp % 64);
        }
    }
    bool inert(std::uint32_t cp) const { return cp >= limit || ((bits_[cp / 64] >> (cp % 64)) & 1u); }

private:
    // Whether NFC keeps a character that has a decomposition (a singleton or an excluded
    // composition does not keep it).
    static bool stable(std::uint32_t cp) {
        utf8proc_uint8_t enc[4];
        const auto len = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), enc);
        utf8proc_uint8_t* mapped = nullptr;
        const auto m = utf8proc_map(enc, len, &mapped,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
        const bool same = m == len && std::equal(enc, enc + len, mapped);
        std::free(mapped);
        return same;
    }

    std::vector<std::uint64_t> bits_;
};

const InertTable& inert_table() {
    static const InertTable table;
    return table;
}

void append_nfc(std::string_view piece, std::string& out) {
    utf8proc_uint8_t* mapped = nullptr;
    const auto m = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(piece.data()),
                                static_cast<utf8proc_ssize_t>(piece.size()), &mapped,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (m >= 0 && mapped) {
        out.append(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(m));
    } else {
        out.append(piece);  // only valid UTF-8 reaches here; keep it if utf8proc still refuses
    }
    std::free(mapped);
}

}  // namespace

bool known_top_level_domain(std::string_view label) {
    if (label.size() < 2 || label.size() > 8) return false;
    char lower[8];
    for (std::size_t i = 0; i < label.size(); ++i)
        lower[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(label[i])));
    return std::binary_search(top_level_domains.begin(), top_level_domains.end(),
                              std::string_view(lower, label.size()));
}

std::vector<Span> address_spans(std::string_view text) {
    std::vector<Span> spans;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!ascii_alnum(static_cast<unsigned char>(text[i])) || !free_before(text, i)) {
            ++i;
            continue;
        }
        std::size_t skip = i + 1;
        const Span s = address_at(text, i, &skip);
        if (s.end > s.begin) {
            spans.push_back(s);
            i = s.end;
        } else {
            i = skip;
        }
    }
    return spans;
}

std::string_view to_nfc(std::string_view text, std::string& scratch) {
    const InertTable& table = inert_table();
    std::size_t i = 0;
    std::size_t copied = 0;  // text before this is in `scratch`
    std::size_t last_inert = 0;
    bool changed = false;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            last_inert = i++;
            continue;
        }
        const auto [cp, len] = decode_at(text, i);
        if (cp == 0xFFFFFFFFu) {
            i += len;
            last_inert = i;  // a stray byte combines with nothing
            continue;
        }
        if (table.inert(cp)) {
            last_inert = i;
            i += len;
            continue;
        }
        // Normalise from the last character that nothing before can reach, up to the next
        // such character (or a stray byte).
        std::size_t j = i + len;
        while (j < text.size()) {
            const auto [c2, l2] = decode_at(text, j);
            if (c2 == 0xFFFFFFFFu || table.inert(c2)) break;
            j += l2;
        }
        if (!changed) {
            scratch.clear();
            scratch.reserve(text.size() + 16);
            changed = true;
        }
        const std::size_t from = std::max(last_inert, copied);
        scratch.append(text.data() + copied, from - copied);
        append_nfc(text.substr(from, j - from), scratch);
        copied = j;
        i = j;
        last_inert = j;
    }
    if (!changed) return text;
    scratch.append(text.data() + copied, text.size() - copied);
    return scratch;
}

}  // namespace ovisto::transliterate
