// The privacy pass of crash reports. The four patterns are matched by hand rather than by a
// regular-expression library so that white space and word boundaries follow Unicode (RE2
// and std::regex only know ASCII classes), with leftmost-first, non-overlapping matches.
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crash/crash.hpp"
#include "core/base/utf8.hpp"

namespace ovisto {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The code point at `i` of valid UTF-8 and its length.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (i + len > s.size()) return {0xFFFD, 1};
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, len};
}

// The code point that ends just before `i`, or none at the start.
std::optional<char32_t> decode_before(std::string_view s, std::size_t i) {
    if (i == 0) return std::nullopt;
    std::size_t j = i - 1;
    while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    return decode(s, j).first;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Unicode word characters: letters, marks, decimal and letter numbers, connector punctuation,
// and the two joiners.
bool is_word(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (c == 0x200C || c == 0x200D) return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_PC:
            return true;
        default:
            return false;
    }
}

// A word boundary before `i`, where the text at `i` starts with a word character.
bool boundary_before(std::string_view s, std::size_t i) {
    auto prev = decode_before(s, i);
    return !prev || !is_word(*prev);
}

// Case-insensitive equality with an ASCII letter, with Unicode's simple case folding: the
// Kelvin sign folds to k and the long s to s.
bool fold_eq(char32_t c, char lower) {
    if (c < 0x80) return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c) == lower;
    return (lower == 'k' && c == 0x212A) || (lower == 's' && c == 0x17F);
}

// End of `word` (lower-case ASCII) matched case-insensitively at `i`, or npos.
std::size_t match_word_ci(std::string_view s, std::size_t i, std::string_view word) {
    for (char w : word) {
        if (i >= s.size()) return npos;
        auto [c, len] = decode(s, i);
        if (!fold_eq(c, w)) return npos;
        i += len;
    }
    return i;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        auto [c, len] = decode(s, i);
        if (!is_space(c)) break;
        i += len;
    }
    return i;
}

// Bearer token characters, [A-Za-z0-9._~+/=-] under case folding.
bool is_bearer_char(char32_t c) {
    if (c == 0x212A || c == 0x17F) return true;
    if (c >= 0x80) return false;
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '_' || c == '~' || c == '+' || c == '/' || c == '=' || c == '-';
}

bool is_jwt_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

// (?i)\bbearer\s+[A-Za-z0-9._~+/=-]+
std::size_t match_bearer(std::string_view s, std::size_t i) {
    if ((s[i] != 'b' && s[i] != 'B') || !boundary_before(s, i)) return npos;
    std::size_t p = match_word_ci(s, i, "bearer");
    if (p == npos) return npos;
    std::size_t q = skip_spaces(s, p);
    if (q == p) return npos;
    std::size_t e = q;
    while (e < s.size()) {
        auto [c, len] = decode(s, e);
        if (!is_bearer_char(c)) break;
        e += len;
    }
    return e == q ? npos : e;
}

// \beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*
std::size_t match_jwt(std::string_view s, std::size_t i) {
    if (s.substr(i, 3) != "eyJ" || !boundary_before(s, i)) return npos;
    std::size_t p = i + 3;
    auto run = [&](std::size_t from) {
        std::size_t e = from;
        while (e < s.size() && is_jwt_char(s[e])) ++e;
        return e;
    };
    std::size_t e1 = run(p);
    if (e1 - p < 8 || e1 >= s.size() || s[e1] != '.') return npos;
    std::size_t e2 = run(e1 + 1);
    if (e2 - (e1 + 1) < 8 || e2 >= s.size() || s[e2] != '.') return npos;
    return run(e2 + 1);
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The parts of a key name, lower-cased: split at '_' and '-' and where camelCase turns to a
// new word ("accessToken", "APIKey", "client_secret", "Proxy-Authorization"). The Kelvin sign
// folds to k and the long s to s, as in the other matchers.
std::vector<std::string> key_parts(std::string_view name) {
    std::vector<std::string> parts(1);
    char32_t prev = 0;
    for (std::size_t i = 0; i < name.size();) {
        auto [c, len] = decode(name, i);
        const std::size_t next_i = i + len;
        if (c == '_' || c == '-') {
            if (!parts.back().empty()) parts.emplace_back();
            prev = 0;
            i = next_i;
            continue;
        }
        const bool upper = (c >= 'A' && c <= 'Z') || c == 0x212A;
        const bool prev_lower = (prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9') || prev == 0x17F;
        const bool prev_upper = (prev >= 'A' && prev <= 'Z') || prev == 0x212A;
        const bool next_lower = next_i < name.size() && name[next_i] >= 'a' && name[next_i] <= 'z';
        if (upper && !parts.back().empty() && (prev_lower || (prev_upper && next_lower))) parts.emplace_back();
        if (c < 0x80)
            parts.back().push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        else if (c == 0x212A)
            parts.back().push_back('k');
        else if (c == 0x17F)
            parts.back().push_back('s');
        else
            parts.back().append(name.substr(i, len));
        prev = c;
        i = next_i;
    }
    if (parts.back().empty()) parts.pop_back();
    return parts;
}

enum class SecretKind { None, Value, Phrase, Line };

// Whether a key name holds a credential: its last part, or its last parts run together, is one
// of the key words ("client_secret", "refreshToken", "PassWord", "session_id"). A key word
// inside a longer part ("monkey", "tokens") or followed by another part ("token_count") is
// not one. After an authorization or cookie header name the whole rest of the line is the
// secret (a scheme word, then the credential; cookies hold spaces and ';'); a password may
// hold spaces, so its value runs to the end of the line or the next field.
SecretKind secret_kind(std::string_view name) {
    static constexpr std::string_view kValueWords[] = {"token",   "key",       "apikey",     "secret",
                                                       "session", "sessionid", "credential", "credentials"};
    static constexpr std::string_view kPhraseWords[] = {"password", "passwd", "passphrase"};
    static constexpr std::string_view kLineWords[] = {"authorization", "cookie"};
    const std::vector<std::string> parts = key_parts(name);
    std::string tail;
    for (std::size_t k = parts.size(); k-- > 0;) {
        tail.insert(0, parts[k]);
        if (tail.size() > 16) break;
        for (std::string_view w : kLineWords)
            if (tail == w) return SecretKind::Line;
        for (std::string_view w : kPhraseWords)
            if (tail == w) return SecretKind::Phrase;
        for (std::string_view w : kValueWords)
            if (tail == w) return SecretKind::Value;
    }
    return SecretKind::None;
}

// Whether a field ("name=", "name:") starts at `i`.
bool field_at(std::string_view s, std::size_t i) {
    std::size_t p = i;
    while (p < s.size()) {
        auto [c, len] = decode(s, p);
        if (!is_word(c) && c != '-') break;
        p += len;
    }
    if (p == i) return false;
    p = skip_spaces(s, p);
    return p < s.size() && (s[p] == '=' || s[p] == ':');
}

// The end of a password's unquoted value starting at `v`: the end of the line, a field
// separator ('&', ';', ','), or the white space before the next field, whichever comes first;
// white space at its end is not part of it. `v` itself when the value is empty.
std::size_t phrase_end(std::string_view s, std::size_t v) {
    std::size_t e = v, last = v;
    while (e < s.size()) {
        auto [c, len] = decode(s, e);
        if (c == '\n' || c == '\r' || c == '&' || c == ';' || c == ',') break;
        if (is_space(c)) {
            const std::size_t next = skip_spaces(s, e);
            if (next >= s.size() || field_at(s, next)) break;
            e = next;
            continue;
        }
        e += len;
        last = e;
    }
    return last;
}

// A key name that holds a credential, its separator ('=' or ':', with white space; a quoted
// key's closing quote) and VALUE, where VALUE is a quoted string (its contents are replaced,
// the quotes stay: JSON and TOML forms), the rest of the line for authorization and cookie
// headers, else [^\s&,;]+. Gives the end of the match and the end of the kept part (key name,
// separator and any opening quote).
std::pair<std::size_t, std::size_t> match_secret(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80 ? !is_alpha(s[i]) && s[i] != '_' : (b0 & 0xC0) == 0x80) return {npos, npos};
    if (!boundary_before(s, i)) return {npos, npos};
    // The key name: word characters and dashes (a longer run is no key name).
    std::size_t p = i;
    while (p < s.size() && p - i <= 64) {
        auto [c, len] = decode(s, p);
        if (!is_word(c) && c != '-') break;
        p += len;
    }
    if (p - i > 64) return {npos, npos};
    SecretKind kind = secret_kind(s.substr(i, p - i));
    // The one-time code and state of a sign-in callback's address: "?code=…&state=…".
    if (kind == SecretKind::None && i > 0 && (s[i - 1] == '?' || s[i - 1] == '&')) {
        const std::string_view name = s.substr(i, p - i);
        if (match_word_ci(name, 0, "code") == name.size() || match_word_ci(name, 0, "state") == name.size())
            kind = SecretKind::Value;
    }
    if (kind == SecretKind::None) return {npos, npos};
    // The closing quote of a quoted key: {"token": ...}.
    if (p < s.size() && (s[p] == '"' || s[p] == '\'')) ++p;
    std::size_t q = skip_spaces(s, p);
    if (q >= s.size() || (s[q] != '=' && s[q] != ':')) return {npos, npos};
    std::size_t v = skip_spaces(s, q + 1);
    if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
        const char quote = s[v];
        std::size_t e = v + 1;
        while (e < s.size() && s[e] != quote && s[e] != '\n') e += quote == '"' && s[e] == '\\' ? 2 : 1;
        e = std::min(e, s.size());
        if (e == v + 1) return {npos, npos};
        return {e, v + 1};
    }
    std::size_t e = v;
    if (kind == SecretKind::Phrase) {
        const std::size_t end = phrase_end(s, v);
        return end == v ? std::pair{npos, npos} : std::pair{end, v};
    }
    while (e < s.size()) {
        auto [c, len] = decode(s, e);
        if (kind == SecretKind::Line ? (c == '\n' || c == '\r')
                                     : (is_space(c) || c == '&' || c == ',' || c == ';'))
            break;
        e += len;
    }
    if (e == v) return {npos, npos};
    return {e, v};
}

// A service's API key standing alone ("the key is sk-ant-…"): the prefixes the AI providers and
// code hosts give their keys, then a run of key characters long enough to be one.
std::size_t match_key_shape(std::string_view s, std::size_t i) {
    struct Shape {
        std::string_view prefix;
        std::size_t min_rest;
    };
    static constexpr Shape kShapes[] = {{"sk-", 16}, {"ghp_", 20}, {"gho_", 20}, {"ghs_", 20},
                                        {"github_pat_", 20}, {"AIza", 30}, {"xoxb-", 16}, {"xoxp-", 16}};
    if (!boundary_before(s, i)) return npos;
    for (const Shape& shape : kShapes) {
        if (s.substr(i, shape.prefix.size()) != shape.prefix) continue;
        std::size_t e = i + shape.prefix.size();
        while (e < s.size() && is_jwt_char(s[e])) ++e;
        if (e - i - shape.prefix.size() >= shape.min_rest) return e;
    }
    return npos;
}

// Characters a path name goes on with: where one follows, a home folder's text is the start of
// another name ("/home/ada" in "/home/adamant").
bool continues_name(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[i]);
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '_' || c == '-' || c == '+' || c == '~' || c == '@' ||
           (c == '.' && i + 1 < s.size() && !is_space(static_cast<unsigned char>(s[i + 1])));
}

bool is_local_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

// [A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}, every match replaced by "[email]". A match
// is tied to one "@": its local part is the run of allowed characters before it, and the
// domain ends after the letters that follow the last dot able to end it.
std::string replace_emails(std::string_view s) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = s.find('@'); at != npos; at = s.find('@', at + 1)) {
        std::size_t start = at;
        while (start > copied && is_local_char(s[start - 1])) --start;
        if (start == at) continue;
        std::size_t dend = at + 1;
        while (dend < s.size() && is_domain_char(s[dend])) ++dend;
        std::size_t end = npos;
        for (std::size_t dot = dend; dot-- > at + 2;) {
            if (s[dot] != '.') continue;
            std::size_t letters = dot + 1;
            while (letters < s.size() && is_alpha(s[letters])) ++letters;
            if (letters - (dot + 1) >= 2) {
                end = letters;
                break;
            }
        }
        if (end == npos) continue;
        out.append(s.substr(copied, start - copied));
        out.append("[email]");
        copied = end;
        at = end - 1;
    }
    out.append(s.substr(copied));
    return out;
}

// Replaces every leftmost, non-overlapping match of `match` (end, kept-prefix end).
template <class Match>
std::string replace_all(std::string_view s, Match match, std::string_view replacement) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        auto [end, keep] = match(s, i);
        if (end == npos) {
            i += decode(s, i).second;
            continue;
        }
        out.append(s.substr(copied, i - copied));
        if (keep != npos) out.append(s.substr(i, keep - i));
        out.append(replacement);
        copied = i = end;
    }
    out.append(s.substr(copied));
    return out;
}

}  // namespace

std::string scrub(std::string_view text, const std::optional<std::string>& home) {
    std::string s = lossy_utf8(text);
    if (home) {
        const std::string h = lossy_utf8(*home);
        if (!h.empty() && h != "/") {
            std::string replaced;
            std::size_t from = 0;
            // Only the whole folder: "/home/ada" stays in "/home/adamant" and "/x/home/ada".
            const bool slash_end = h.back() == '/';
            for (std::size_t at = s.find(h); at != npos; at = s.find(h, at + 1)) {
                const bool starts = at == 0 || !continues_name(s, at - 1);
                if (!starts || (!slash_end && continues_name(s, at + h.size()))) continue;
                replaced.append(s, from, at - from);
                replaced.push_back('~');
                if (slash_end) replaced.push_back('/');
                from = at + h.size();
                at = from - 1;
            }
            replaced.append(s, from, npos);
            s = std::move(replaced);
        }
    }
    auto no_keep = [](auto fn) {
        return [fn](std::string_view t, std::size_t i) {
            return std::pair<std::size_t, std::size_t>(fn(t, i), npos);
        };
    };
    s = replace_all(s, no_keep(match_bearer), "[redacted]");
    s = replace_all(s, no_keep(match_jwt), "[redacted]");
    s = replace_all(s, match_secret, "[redacted]");
    s = replace_all(s, no_keep(match_key_shape), "[redacted]");
    return replace_emails(s);
}

std::string cut_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

}  // namespace ovisto
