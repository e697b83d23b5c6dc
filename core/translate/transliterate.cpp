/*
 * Converts text between writing systems by longest-match replacement over embedded JSON tables,
 * and translates between setting strings, enums and table codes. The tables are parsed once, on
 * first use, into SortedMapping objects indexed by first character. A conversion looks up a chain
 * of one or two of them and hands it to a Converter, which copies addresses, quotation marks and
 * words of another alphabet as they are and collects the rest in a gap. A flush runs the gap
 * through the chain, then restores word case, then repairs Latin digraphs; it has to come before
 * anything copied verbatim, or the output would lose its order.
 */
#include "core/translate/transliterate.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <utf8proc.h>
#include <nlohmann/json.hpp>

#include "core/translate/segment.hpp"
#include "core/translate/transliterate_scan.hpp"

// --- setting types

namespace ovisto::translate {

// The comparison is exact, and the Cyrillic spelling accepted here is "cyrill": "cyrillic" or
// "Latin" gives nullopt. Names with a capital are the business of parse_script.
std::optional<Script> script_from_result_case(std::string_view result_case) {
    if (result_case == "latin") return Script::Latin;
    if (result_case == "cyrill") return Script::Cyrillic;
    return std::nullopt;
}

// Whatever is not Latin is reported as Cyrillic, so a third script would need a case here and in
// the other two-way choices below.
std::string_view script_name(Script script) { return script == Script::Latin ? "Latin" : "Cyrillic"; }

std::optional<Script> parse_script(std::string_view name) {
    if (name == "Latin") return Script::Latin;
    if (name == "Cyrillic") return Script::Cyrillic;
    return std::nullopt;
}

std::string_view script_language_name(ScriptLanguage language) {
    return language == ScriptLanguage::Uzbek ? "Uzbek" : "Karakalpak";
}

std::optional<ScriptLanguage> parse_script_language(std::string_view name) {
    if (name == "Uzbek") return ScriptLanguage::Uzbek;
    if (name == "Karakalpak") return ScriptLanguage::Karakalpak;
    return std::nullopt;
}

// Only the language survives: "uz", "uzn_Latn" and "uzb_Cyrl" give the same answer, and the script
// part of the code is dropped. Codes outside the two lists give nullopt.
std::optional<ScriptLanguage> script_language_of_code(std::string_view code) {
    if (code == "uz" || code == "uzn_Latn" || code == "uzb_Cyrl") return ScriptLanguage::Uzbek;
    if (code == "kaa" || code == "kaa_Latn" || code == "kaa_Cyrl") return ScriptLanguage::Karakalpak;
    return std::nullopt;
}

// Uzbek with Latin gives "uz_latin". The spelling matters beyond the table lookup: transliterate()
// reads the source script from the "_cyrillic" suffix and the language from the "uz_" or "kaa_"
// prefix.
std::string translit_code(ScriptLanguage language, Script script) {
    std::string code = language == ScriptLanguage::Uzbek ? "uz_" : "kaa_";
    code += script == Script::Latin ? "latin" : "cyrillic";
    return code;
}

// The target is the opposite script of the same language, so Karakalpak from Latin gives
// {"kaa_latin", "kaa_cyrillic"}.
std::pair<std::string, std::string> Transliteration::codes() const {
    const Script to = from == Script::Latin ? Script::Cyrillic : Script::Latin;
    return {translit_code(language, from), translit_code(language, to)};
}

}  // namespace ovisto::translate

namespace ovisto::transliterate {

namespace {

// Lies above the Unicode range, so it cannot collide with a decoded character. It also stands for
// "no character" at the edges of a text.
constexpr std::uint32_t invalid_char = 0xFFFFFFFFu;
// Code points below this take at most two bytes in UTF-8 and are looked up by direct index, both
// in a mapping and in the class table.
constexpr std::uint32_t small_limit = 0x800;

// The code point at s[i] and its byte length; an invalid byte is one character of its own.
inline std::pair<std::uint32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t left = s.size() - i;
    const auto cont = [&](std::size_t k) {
        // The length check comes first, so a sequence cut off by the end of the text is not read
        // past it.
        return k < left && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms. For the
    // bytes D1 88 the next line computes (0x11 << 6) | 0x08 = 0x448, the letter ш.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        return {((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu), 2};
    }
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(std::min<std::size_t>(left, 4)), &cp);
    // Reporting a length of 1 for a bad byte keeps the scanning loops moving forward and lets them
    // copy that byte unchanged.
    if (n <= 0) return {invalid_char, 1};
    return {static_cast<std::uint32_t>(cp), static_cast<std::size_t>(n)};
}

// Start of the character that ends just before byte `end`.
std::size_t last_char_start(std::string_view s, std::size_t end) {
    // Needs end > 0. The loop steps back over at most three continuation bytes, so in malformed
    // text the result may be a byte that decodes as invalid_char.
    std::size_t p = end - 1;
    while (p > 0 && end - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    return p;
}

// Characters after which a word starts: white space, opening brackets and quotes, dashes.
bool opens_word(std::uint32_t cp) {
    // The plain hyphen and the apostrophes are missing on purpose of the callers: apply_to accepts
    // a hyphen only after a digit, and Converter::classify decides about apostrophes.
    switch (cp) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case '(':
        case '[':
        case '{':
        case '"':
        case 0x00AB:  // «
        case 0x201C:  // “
        case 0x201E:  // „
        case 0x2039:  // ‹
        case 0x2013:  // –
        case 0x2014:  // —
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_hyphen(std::uint32_t cp) { return cp == '-' || cp == 0x2010 || cp == 0x2011; }

}  // namespace

// --- SortedMapping

SortedMapping::SortedMapping(std::vector<std::pair<std::string, std::string>> pairs)
    : pairs_(std::move(pairs)) {
    // Longer keys are tried first, and the leading space counts: " ye" has three characters and
    // precedes "ye", so the word-start form wins where both fit. The sort is stable, so keys of
    // equal length keep their table order.
    std::stable_sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
        return translate::char_len(a.first) > translate::char_len(b.first);
    });
    // Group candidates by first character, keeping the sorted order inside each group.
    std::map<std::uint32_t, std::vector<Candidate>> groups;
    for (std::uint32_t i = 0; i < pairs_.size(); ++i) {
        const auto& [key, value] = pairs_[i];
        if (key.empty()) continue;  // never matches
        // The last field says that the key is a single character. The lookup by code point has
        // then already proved the match, and apply_to skips the byte comparison.
        groups[decode(key, 0).first].push_back({i, false, decode(key, 0).second == key.size()});
        // A key such as " ye" is also filed under "y", to match at a word start where no space is
        // left to consume, for instance after a bracket. The space is then dropped from both
        // sides, so the value must begin with one too.
        if (key.size() >= 2 && key[0] == ' ' && !value.empty() && value[0] == ' ' && key[1] != ' ') {
            groups[decode(key, 1).first].push_back({i, true, 1 + decode(key, 1).second == key.size()});
        }
    }
    // After a replacement, apply_to needs to know whether a word starts next. This depends on the
    // last input character the key consumed, not on the output, and can be worked out once per
    // key.
    ends_open_.resize(pairs_.size());
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const auto& key = pairs_[i].first;
        ends_open_[i] = !key.empty() && opens_word(decode(key, last_char_start(key, key.size())).first);
    }
    for (const auto& [key, value] : pairs_) {
        std::vector<std::uint32_t> chars;
        for (std::size_t i = 0; i < key.size();) {
            const auto [cp, len] = decode(key, i);
            chars.push_back(cp);
            i += len;
        }
        const std::size_t n = chars.size();
        // Collects the letters of keys shaped like "o '": a letter, a space and an apostrophe.
        // Converter::classify uses them to tell such an apostrophe from an opening quotation mark.
        if (n == 3 && chars[2] == '\'' && chars[1] == ' ' && chars[0] != ' ')
            spaced_apostrophe_.push_back(chars[0]);
    }
    std::sort(spaced_apostrophe_.begin(), spaced_apostrophe_.end());
    spaced_apostrophe_.erase(std::unique(spaced_apostrophe_.begin(), spaced_apostrophe_.end()),
                             spaced_apostrophe_.end());
    for (const auto& [key, value] : pairs_) {
        if (key.empty()) continue;
        // The word-start form consumes one byte less than the key, so the bound uses that shorter
        // length. A key " a" with a 4-byte value can write 3 bytes for 1 byte of input: with k = 1
        // the ratio is 4 and holds, with k = 2 it would be 2 and too small.
        const std::size_t k = key.size() > 1 && key[0] == ' ' ? key.size() - 1 : key.size();
        growth_ = std::max(growth_, (value.size() + k - 1) / k);
    }
    small_.assign(small_limit, {0, 0});
    // The map yields code points in ascending order, which leaves large_ sorted for the binary
    // search in candidates(). Ranges are stored as indexes, since flat_ may still reallocate while
    // it grows.
    for (const auto& [cp, list] : groups) {
        const auto begin = static_cast<std::uint32_t>(flat_.size());
        flat_.insert(flat_.end(), list.begin(), list.end());
        const auto end = static_cast<std::uint32_t>(flat_.size());
        if (cp < small_limit)
            small_[cp] = {begin, end};
        else
            large_.push_back({cp, {begin, end}});
    }
}

// Returns a run inside flat_, longest key first, with its length in *count; the pointer is usable
// as long as the mapping is neither changed nor destroyed. With a count of 0 it must not be read.
const SortedMapping::Candidate* SortedMapping::candidates(std::uint32_t first_char,
                                                          std::size_t* count) const {
    std::pair<std::uint32_t, std::uint32_t> range{0, 0};
    if (first_char < small_limit) {
        // A default-constructed mapping has no index at all and answers that it has no candidates.
        if (small_.empty()) {
            *count = 0;
            return nullptr;
        }
        range = small_[first_char];
    } else {
        const auto it = std::lower_bound(large_.begin(), large_.end(), first_char,
                                         [](const auto& e, std::uint32_t cp) { return e.first < cp; });
        if (it != large_.end() && it->first == first_char) range = it->second;
    }
    *count = range.second - range.first;
    return flat_.data() + range.first;
}

void SortedMapping::apply_to(std::string_view text, std::string& out) const {
    apply_to(text, out, Start{}, {});
}

// Appends to `out` and moves the probes from input offsets to output offsets, counted from where
// this call began writing. Probes must be given in text order, because next_probe only moves
// forward.
void SortedMapping::apply_to(std::string_view text, std::string& out, Start start,
                             std::span<Probe> probes) const {
    const std::size_t size = text.size();
    const std::size_t base = out.size();
    // Room for the longest possible output, written through a pointer: no key's value is
    // more than `growth_` times longer than the key, unmatched text is copied as it is.
    out.resize_and_overwrite(base + size * growth_ + 8, [&](char* buf, std::size_t) {
        char* const begin = buf + base;
        char* w = begin;
        const char* const src = text.data();
        std::size_t i = 0;
        bool word_start = start.word_start;
        bool after_digit = start.after_digit;
        std::size_t next_probe = 0;
        // Settles the probes that fall in the input [.., src_end) replaced by output [ob, oe).
        const auto settle = [&](std::size_t src_end, std::size_t ob, std::size_t oe) {
            while (next_probe < probes.size()) {
                Probe& p = probes[next_probe];
                // A start at src_end belongs to the next replacement, while an end at src_end
                // still belongs to this one. If a word at [0, 1) is swallowed by a key covering
                // [0, 3), its start maps to `ob` and its end to `oe`, so the word then spans the
                // whole replacement.
                if (p.end ? p.pos > src_end : p.pos >= src_end) break;
                p.pos = p.end ? oe : ob;
                ++next_probe;
            }
        };
        const auto same = [](const char* a, const char* b, std::size_t n) {
            for (std::size_t q = 0; q < n; ++q) {
                if (a[q] != b[q]) return false;
            }
            return true;
        };
        while (i < size) {
            const auto [cp, len] = decode(text, i);
            std::size_t count = 0;
            // An invalid byte gets no candidates and falls through to the verbatim copy below.
            const Candidate* cand = cp == invalid_char ? nullptr : candidates(cp, &count);
            bool matched = false;
            for (std::size_t c = 0; c < count; ++c) {
                const auto& [key, value] = pairs_[cand[c].pair];
                const char* k = key.data();
                std::size_t klen = key.size();
                const char* v = value.data();
                std::size_t vlen = value.size();
                if (cand[c].word_start) {
                    // This form stands for a key with its leading space removed, so it may match
                    // only where a word begins. The next line skips that space in key and value
                    // alike.
                    if (!word_start) continue;
                    ++k, --klen, ++v, --vlen;
                }
                if (cand[c].whole || (size - i >= klen && same(src + i, k, klen))) {
                    // Must run before `w` and `i` advance, because the output range is computed
                    // from the position before the write.
                    if (next_probe < probes.size()) {
                        const auto ob = static_cast<std::size_t>(w - begin);
                        settle(i + klen, ob, ob + vlen);
                    }
                    for (std::size_t q = 0; q < vlen; ++q) w[q] = v[q];
                    w += vlen;
                    i += klen;
                    // Replaces the state with what the consumed key says about its last character;
                    // the characters inside the key are not looked at one by one.
                    word_start = ends_open_[cand[c].pair];
                    after_digit = false;
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                if (next_probe < probes.size()) {
                    const auto ob = static_cast<std::size_t>(w - begin);
                    settle(i + len, ob, ob + len);
                }
                for (std::size_t q = 0; q < len; ++q) w[q] = src[i + q];
                w += len;
                i += len;
                // A hyphen opens a word only after a digit. In "2024-yil", copied up to the
                // hyphen, the 4 sets after_digit and the hyphen then sets word_start, so
                // word-start keys apply to "yil"; after a letter the hyphen leaves word_start
                // false.
                word_start = opens_word(cp) || (after_digit && is_hyphen(cp));
                after_digit = cp >= '0' && cp <= '9';
            }
        }
        const auto written = static_cast<std::size_t>(w - begin);
        // Probes at or past the end (an empty text) map to its end.
        for (; next_probe < probes.size(); ++next_probe) probes[next_probe].pos = written;
        // The returned length cuts off the unused part of the buffer; what stood in `out` before
        // `base` is kept.
        return base + written;
    });
}

// True when some key begins with this character, or has it right after a leading space that the
// word-start form may drop. A character found only further inside keys does not count.
bool SortedMapping::knows(std::uint32_t cp) const {
    std::size_t count = 0;
    candidates(cp, &count);
    return count > 0;
}

bool SortedMapping::letter_spaced_apostrophe(std::uint32_t cp) const {
    return std::binary_search(spaced_apostrophe_.begin(), spaced_apostrophe_.end(), cp);
}

std::string SortedMapping::apply(std::string_view text) const {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    apply_to(text, out);
    return out;
}

// --- tables

Result<SortedMapping> parse_table(std::string_view json) {
    // The ordered JSON type keeps the keys in file order, which the stable sort in SortedMapping
    // relies on for ties. With exceptions turned off, a syntax error arrives as a discarded value.
    const auto doc = nlohmann::ordered_json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return Unexpected(CoreError::config("transliteration table is not a JSON object"));
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(doc.size());
    for (const auto& [key, value] : doc.items()) {
        // One value of another type refuses the whole table, so a partly filled mapping is not
        // returned.
        if (!value.is_string()) {
            return Unexpected(
                CoreError::config("transliteration table: value of \"" + key + "\" is not a string"));
        }
        pairs.emplace_back(key, value.get<std::string>());
    }
    return SortedMapping(std::move(pairs));
}

namespace {

struct Tables {
    SortedMapping apostrophes;
    std::vector<std::pair<const EmbeddedTable*, SortedMapping>> maps;
};

// Built on the first call, under the thread-safe initialisation of a local static, and not changed
// afterwards, so references and pointers into it can be shared between threads. The stored table
// addresses require the storage behind embedded_tables() to last just as long.
const Tables& tables() {
    static const Tables built = [] {
        Tables t;
        std::vector<std::pair<std::string, std::string>> apos;
        for (const char* a : {"`", "\u2018", "\u2019", "\u201b", "\u02bb", "\u02bc"})
            apos.emplace_back(a, "'");
        t.apostrophes = SortedMapping(std::move(apos));
        for (const auto& e : embedded_tables()) {
            auto m = parse_table(e.json);
            if (!m) {
                std::fprintf(stderr, "embedded translit table is valid: %.*s to %.*s: %s\n",
                             static_cast<int>(e.from.size()), e.from.data(), static_cast<int>(e.to.size()),
                             e.to.data(), m.error().display().c_str());
                // The tables are part of the program, so a bad one cannot be handled by a caller:
                // the program reports which pair failed and stops.
                std::abort();
            }
            t.maps.emplace_back(&e, std::move(*m));
        }
        return t;
    }();
    return built;
}

const EmbeddedTable* find_table(std::string_view from, std::string_view to) {
    for (const auto& [e, m] : tables().maps) {
        if (e->from == from && e->to == to) return e;
    }
    return nullptr;
}

// Unlike char_class_of, this does not count title-case letters as capitals. ASCII is answered
// before the category lookup, and nothing from 'Z' + 1 to 0xBF is a capital here.
bool is_capital(std::uint32_t c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c < 0xC0 || c == invalid_char) return false;
    // Uppercase = Lu plus the Other_Uppercase letters (Roman numerals, circled and squared letters).
    if ((c >= 0x2160 && c <= 0x216F) || (c >= 0x24B6 && c <= 0x24CF) || (c >= 0x1F130 && c <= 0x1F149) ||
        (c >= 0x1F150 && c <= 0x1F169) || (c >= 0x1F170 && c <= 0x1F189)) {
        return true;
    }
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LU;
}

// Accepts only a capital followed by a small letter: "Sh" qualifies, "SH" and "sh" do not.
// Comparing bytes is enough, because ASCII bytes do not occur inside longer UTF-8 characters.
bool digraph(char first, char second) {
    switch (first) {
        case 'C':
        case 'S':
            return second == 'h';
        case 'T':
            return second == 's';
        case 'Y':
            return second == 'a' || second == 'e' || second == 'o' || second == 'u';
        default:
            return false;
    }
}

}  // namespace

const SortedMapping& apostrophes() { return tables().apostrophes; }

const SortedMapping* table(std::string_view from, std::string_view to) {
    for (const auto& [e, m] : tables().maps) {
        if (e->from == from && e->to == to) return &m;
    }
    return nullptr;
}

// Gives the tables to apply, in order, or nullopt when the codes are equal or a table is missing.
// Going between "uz_latin_new" and "uz_cyrillic" takes two steps through "uz_latin"; other pairs
// need a table of their own.
std::optional<std::vector<Step>> steps(std::string_view from, std::string_view to) {
    if (from == to) return std::nullopt;
    const auto chain = [](std::string_view a, std::string_view b,
                          std::string_view c) -> std::optional<std::vector<Step>> {
        const EmbeddedTable* first = find_table(a, b);
        const EmbeddedTable* second = find_table(b, c);
        // A chain with one half missing is refused as a whole, since its first table alone would
        // end in the wrong orthography.
        if (!first || !second) return std::nullopt;
        return std::vector<Step>{{first->from, first->to}, {second->from, second->to}};
    };
    if (from == "uz_latin_new" && to == "uz_cyrillic")
        return chain("uz_latin_new", "uz_latin", "uz_cyrillic");
    if (from == "uz_cyrillic" && to == "uz_latin_new")
        return chain("uz_cyrillic", "uz_latin", "uz_latin_new");
    const EmbeddedTable* one = find_table(from, to);
    if (!one) return std::nullopt;
    return std::vector<Step>{{one->from, one->to}};
}

// Equal codes count as unsupported, as steps() returns nullopt for them.
bool supports(std::string_view from, std::string_view to) { return steps(from, to).has_value(); }

namespace {

// The repair on the text itself. Decisions read the characters as they were: only ASCII
// small letters change, and of the changed ones only the last can still be read (the
// letter before a digraph, or its first letter).
void repair_digraph_case_in_place(std::string& text) {
    const std::size_t n = text.size();
    std::size_t changed = std::string::npos;
    char changed_from = 0;
    // Reads a character as it was before this pass. In "ATsh" the s becomes S because of the A
    // before the digraph; read back as S it would form a new digraph with h and give "ATSH"
    // instead of "ATSh".
    const auto was = [&](std::size_t p) { return p == changed ? changed_from : text[p]; };
    for (std::size_t j = 1; j < n; ++j) {
        if (!digraph(was(j - 1), text[j])) continue;
        const std::size_t first = j - 1;  // byte of the digraph's capital
        const bool has_next = j + 1 < n;
        const std::uint32_t next = has_next ? decode(text, j + 1).first : invalid_char;
        bool upper = false;
        if (first == 0) {
            // The digraph opens the text: only a following capital decides.
            upper = has_next && is_capital(next);
        } else {
            const std::size_t b = last_char_start(text, first);
            // The letter before may itself have been raised a moment ago. In "AYeSh" the e becomes
            // E, but "Sh" still sees a small e before it and stays, giving "AYESh".
            const std::uint32_t before =
                b == changed ? static_cast<unsigned char>(changed_from) : decode(text, b).first;
            if (has_next && next >= 'A' && next <= 'Z')
                upper = true;
            else if (has_next && next >= 0xC0 && next != invalid_char)
                upper = is_capital(next) || is_capital(before);
            else
                upper = is_capital(before);
        }
        // "TOSh" becomes "TOSH": nothing follows the digraph, so the capital O before it decides.
        // "Sh" alone stays as it is. The old letter has to be saved before it is overwritten, or
        // was() would return the new one.
        if (upper) {
            changed = j;
            changed_from = text[j];
            text[j] = static_cast<char>(text[j] - 'a' + 'A');
        }
    }
}

}  // namespace

std::string repair_digraph_case(std::string_view text) {
    std::string out(text);
    repair_digraph_case_in_place(out);
    return out;
}

// --- conversion of a whole text
//
// The text is cut into what the tables must not see (addresses, quotation marks, words of
// another alphabet: copied as they are) and the gaps between them, which go through the
// chain of tables one gap at a time. Inside a gap the words that are in capitals or
// capitalised are noted, so that their output gets its case from the whole word.

namespace {

// Besides the plain apostrophe this holds the same six characters that tables() maps to it. Keep
// both lists in step, so that an apostrophe means the same on either path.
bool apostrophe_like(std::uint32_t cp) {
    switch (cp) {
        case '\'':
        case 0x0060:
        case 0x2018:
        case 0x2019:
        case 0x201B:
        case 0x02BB:
        case 0x02BC:
            return true;
        default:
            return false;
    }
}

bool ascii_letter(std::uint32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// Letters and the marks that combine with them.
enum CharClass : std::uint8_t { word_class = 1, upper_class = 2, lower_class = 4 };

// The range tests rely on the order of the utf8proc category values: the letter categories are
// consecutive, and so are the mark categories. Title-case letters count as upper case here.
std::uint8_t char_class_of(std::uint32_t cp) {
    if (cp == invalid_char) return 0;
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    std::uint8_t c = 0;
    if ((cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
        (cat >= UTF8PROC_CATEGORY_MN && cat <= UTF8PROC_CATEGORY_ME))
        c |= word_class;
    if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LT) c |= upper_class;
    if (cat == UTF8PROC_CATEGORY_LL) c |= lower_class;
    return c;
}

// The classes of the first 2048 code points (Latin, Cyrillic and their neighbours), looked
// up on every character.
const std::array<std::uint8_t, small_limit> small_classes = [] {
    std::array<std::uint8_t, small_limit> t{};
    for (std::uint32_t cp = 0; cp < small_limit; ++cp) t[cp] = char_class_of(cp);
    return t;
}();

std::uint8_t char_class(std::uint32_t cp) { return cp < small_limit ? small_classes[cp] : char_class_of(cp); }

// Letters and the marks that combine with them.
bool word_char(std::uint32_t cp) { return (char_class(cp) & word_class) != 0; }

// The two code points cut out of the range from 0xC0 are the multiplication and division signs,
// which are not letters.
bool latin_script(std::uint32_t cp) {
    return ascii_letter(cp) || cp == 0xAA || cp == 0xBA ||
           (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7) || (cp >= 0x250 && cp <= 0x2AF) ||
           (cp >= 0x1D00 && cp <= 0x1DBF) || (cp >= 0x1E00 && cp <= 0x1EFF) ||
           (cp >= 0x2C60 && cp <= 0x2C7F) || (cp >= 0xA720 && cp <= 0xA7FF) ||
           (cp >= 0xAB30 && cp <= 0xAB6F) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A);
}

bool cyrillic_script(std::uint32_t cp) {
    return (cp >= 0x400 && cp <= 0x52F) || (cp >= 0x1C80 && cp <= 0x1C8F) || (cp >= 0x2DE0 && cp <= 0x2DFF) ||
           (cp >= 0xA640 && cp <= 0xA69F) || (cp >= 0x1E030 && cp <= 0x1E08F);
}

void append_utf8(std::string& out, std::uint32_t cp) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Expects a valid code point. It guards case changes made in place, where a new character must
// take exactly the bytes of the old one.
std::size_t utf8_length(std::uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// How a word's output gets its case back.
enum class Restore : std::uint8_t { Upper, UpperFirst, UpperAscii };

// What an apostrophe-like character is where it stands.
enum class Apostrophe : std::uint8_t { Letter, Opening, Closing, Other };

// Holds the state of one conversion: finished output, the gap still waiting for the tables, and
// the quotation and address context carried from piece to piece. run() moves the output away, so
// an object serves a single text.
class Converter {
public:
    Converter(std::vector<const SortedMapping*> maps, bool source_cyrillic, bool own_alphabet, bool word_case,
              bool repair)
        : maps_(std::move(maps)),
          source_cyrillic_(source_cyrillic),
          own_alphabet_(own_alphabet),
          word_case_(word_case),
          repair_(repair) {
        // Caches the answer for ASCII, as WordShape::add asks for it on ASCII letters of a Latin
        // source. It needs maps_, which the initialiser list has filled by now.
        for (std::uint32_t c = 0; c < 128; ++c) known_ascii_[c] = knows(c);
    }

    std::string run(std::string_view text) {
        gap_.reserve(text.size());
        std::size_t pos = 0;
        // The loop needs non-empty spans in text order that do not overlap: it reads the last byte
        // of a span and continues from its end.
        for (const Span& span : address_spans(text)) {
            piece(text.substr(pos, span.begin - pos));
            verbatim(text.substr(span.begin, span.end - span.begin));
            const char last = text[span.end - 1];
            // Text right after an address does not begin a word, but a trailing digit is
            // remembered, so that a hyphen following it can open one.
            gap_start_ = {false, last >= '0' && last <= '9'};
            after_address_ = true;
            pos = span.end;
        }
        piece(text.substr(pos));
        flush();
        return std::move(out_);
    }

private:
    // Text between addresses. Text that goes to the tables unchanged is added to the gap
    // in one piece (from `pending` on), not character by character.
    void piece(std::string_view raw) {
        if (raw.empty()) return;
        // Composes letters typed as a base and a combining mark, so that и followed by U+0306
        // meets a table key for й. Addresses bypass this step and keep their bytes.
        const std::string_view t = to_nfc(raw, nfc_);
        std::size_t i = 0;
        std::size_t pending = 0;
        // Has to be called before a quotation mark, a foreign word or a rewritten word is output,
        // otherwise the untouched text in front of it would land behind it.
        const auto take_pending = [&](std::size_t upto) {
            gap_.append(t.data() + pending, upto - pending);
            pending = upto;
        };
        while (i < t.size()) {
            const auto [cp, len] = decode(t, i);
            // Tested ahead of word_char, because U+02BB and U+02BC are letters by Unicode category
            // and would otherwise pass as ordinary word characters.
            if (apostrophe_like(cp)) {
                const Apostrophe kind = classify(t, i, len);
                if (kind != Apostrophe::Letter) {
                    // In "'kitob'" the first mark is Opening and sets the flag. That flag makes
                    // the last one Closing, where without it the mark would be taken as part of
                    // the word.
                    if (kind == Apostrophe::Opening) quote_open_ = true;
                    if (kind == Apostrophe::Closing) quote_open_ = false;
                    take_pending(i);
                    verbatim(t.substr(i, len));  // a quotation mark stays as it was typed
                    // The mark was copied outside the gap, so the tables do not see it; the next
                    // gap is told that a word may start at its beginning.
                    gap_start_ = {true, false};
                    i += len;
                    pending = i;
                    continue;
                }
            } else if (!word_char(cp)) {
                // A quotation left open ends with its line, so a stray mark does not change how
                // apostrophes in later lines are read.
                if (cp == '\n' || cp == '\r' || cp == 0x2029) quote_open_ = false;
                i += len;
                continue;
            }
            // A word: letters, marks and the apostrophes that are letters.
            WordShape shape;
            // At least one character is consumed: the first is a word character, or an apostrophe
            // that classify() has just called a letter, and asking again with the same state gives
            // the same answer. The outer loop therefore advances.
            std::size_t j = i;
            while (j < t.size()) {
                const auto [c, l] = decode(t, j);
                if (apostrophe_like(c)) {
                    if (classify(t, j, l, j > i) != Apostrophe::Letter) break;
                    if (c != '\'') shape.rewrite = true;
                } else if (!word_char(c)) {
                    break;
                } else {
                    shape.add(c, source_cyrillic_, *this);
                }
                j += l;
            }
            const std::string_view w = t.substr(i, j - i);
            // Copies the whole word when it has no letter of the source script, or has one that no
            // table key starts with; converting the rest of such a word would leave a mixture of
            // scripts.
            if (own_alphabet_ && (shape.foreign || !shape.source_letter)) {
                take_pending(i);
                verbatim(w);
                gap_start_ = {false, false};
                pending = j;
            } else {
                std::optional<Restore> restore;
                if (word_case_) {
                    // For a Latin source, two or more capitals and no small letter give Upper,
                    // while a single leading capital gives UpperFirst, as in "Toshkent" or the
                    // one-letter word "A". Mixed forms such as "McDonald" go to the tables with
                    // their own capitals.
                    if (shape.upper >= 2 && shape.lower == 0)
                        restore = source_cyrillic_ ? Restore::UpperAscii : Restore::Upper;
                    else if (shape.upper == 1 && shape.first_cased_upper && !source_cyrillic_)
                        restore = Restore::UpperFirst;
                }
                // A word needing neither case nor apostrophe work is left pending and joins the
                // gap together with its surroundings.
                if (restore || shape.rewrite) {
                    take_pending(i);
                    add_word(w, restore);
                    pending = j;
                }
            }
            i = j;
        }
        take_pending(t.size());
        after_address_ = false;
    }

    // What a word is made of.
    struct WordShape {
        bool source_letter = false;  // a letter of the source script
        bool foreign = false;        // a letter of the source script that no table knows
        bool rewrite = false;        // an apostrophe to normalise
        bool first_cased_upper = false;
        std::size_t upper = 0;
        std::size_t lower = 0;

        // Expects letters and marks only; apostrophes are handled by the caller. In a Cyrillic
        // source an ASCII letter counts for case but not as a source letter, so a purely Latin
        // word is copied unchanged.
        void add(std::uint32_t cp, bool cyrillic, const Converter& conv) {
            bool is_upper = false, is_lower = false;
            if (cp < 0x80) {
                // The caller lets only letters through in this range, so a single comparison
                // separates capitals from small letters.
                is_upper = cp <= 'Z';
                is_lower = !is_upper;
                if (!cyrillic) {
                    source_letter = true;
                    if (!conv.known_ascii_[cp]) foreign = true;
                }
            } else {
                if (cyrillic ? cyrillic_script(cp) : latin_script(cp)) {
                    source_letter = true;
                    if (!conv.knows(cp)) foreign = true;
                }
                const std::uint8_t c = char_class(cp);
                is_upper = (c & upper_class) != 0;
                is_lower = (c & lower_class) != 0;
            }
            if (is_upper) {
                // Stays false when a small letter came first, so a word like "iPhone" is not
                // treated as capitalised.
                if (upper + lower == 0) first_cased_upper = true;
                ++upper;
            } else if (is_lower) {
                ++lower;
            }
        }
    };

    // A character before byte `pos` of the piece `t` (none at its start).
    static std::uint32_t before(std::string_view t, std::size_t pos) {
        return pos == 0 ? invalid_char : decode(t, last_char_start(t, pos)).first;
    }

    // An apostrophe between letters is a letter's; so is one ending a word ("bog'", "mebel'")
    // unless it closes an open quotation. At a word's start it opens one.
    Apostrophe classify(std::string_view t, std::size_t pos, std::size_t len, bool in_word = false) const {
        const SortedMapping& first = *maps_.front();
        const std::uint32_t p = before(t, pos);
        const std::uint32_t n = pos + len < t.size() ? decode(t, pos + len).first : invalid_char;
        // After an apostrophe that is a letter ("mo''jiza") it is as after a letter.
        const bool letter_before = in_word || word_char(p);
        const bool letter_after = word_char(n);
        if (letter_before && letter_after) return Apostrophe::Letter;
        // Here the apostrophe ends the word, and the open-quotation flag alone decides. "bog'"
        // keeps it as a letter, but inside a quotation the same character closes it.
        if (letter_before) return quote_open_ ? Apostrophe::Closing : Apostrophe::Letter;
        if (!letter_after) return Apostrophe::Other;
        if (p == ' ' && pos >= 2) {
            // "o 'g'il": a one-letter word, a space, the apostrophe of that letter.
            const std::size_t pp_at = last_char_start(t, pos - 1);
            const std::uint32_t pp = decode(t, pp_at).first;
            // In "o 'g'il" the apostrophe at byte 2 follows a space and the lone letter o. Calling
            // it a letter keeps "o '" together in one gap, where a key of that shape can match;
            // treated as a quotation mark it would split the gap. The letter must stand alone and
            // must not be the tail of an address.
            if (first.letter_spaced_apostrophe(pp) && !word_char(before(t, pp_at)) &&
                !(pp_at == 0 && after_address_)) {
                return Apostrophe::Letter;
            }
        }
        // At the start of a piece the character in front is not visible, so after_address_
        // decides: the beginning of the text opens a quotation, the end of an address does not.
        if (pos == 0 ? !after_address_ : opens_word(p)) return Apostrophe::Opening;
        return Apostrophe::Other;
    }

    bool knows(std::uint32_t cp) const {
        return std::any_of(maps_.begin(), maps_.end(), [cp](const SortedMapping* m) { return m->knows(cp); });
    }

    // Adds a word whose apostrophes are normalised and whose case is noted.
    void add_word(std::string_view w, std::optional<Restore> restore) {
        // Latin keys are complete in small letters ("yo'", "ts", " ye"), not in every mix of
        // capitals: a Latin word in capitals or capitalised is converted in small letters.
        const bool fold = restore && !source_cyrillic_;
        // The start goes in before the word's text and the end after it, giving restore_case() two
        // probes per entry of restores_.
        if (restore) probes_.push_back({gap_.size(), false});
        for (std::size_t i = 0; i < w.size();) {
            const auto [cp, len] = decode(w, i);
            if (apostrophe_like(cp)) {
                gap_ += '\'';
            } else if (fold && cp >= 'A' && cp <= 'Z') {
                gap_ += static_cast<char>(cp - 'A' + 'a');
            } else if (fold && cp >= 0x80 && cp != invalid_char && latin_script(cp)) {
                const auto lc =
                    static_cast<std::uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
                // Folds only when restore_case() can undo it in place: the small letter must map
                // back to the same capital and take as many bytes. İ becomes i, whose capital is
                // I, so it is left alone.
                if (lc != cp &&
                    static_cast<std::uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(lc))) == cp &&
                    utf8_length(lc) == len) {
                    append_utf8(gap_, lc);
                } else {
                    gap_.append(w.data() + i, len);
                }
            } else {
                gap_.append(w.data() + i, len);
            }
            i += len;
        }
        if (restore) {
            probes_.push_back({gap_.size(), true});
            restores_.push_back(*restore);
        }
    }

    void verbatim(std::string_view s) {
        flush();
        out_.append(s);
    }

    void flush() {
        if (gap_.empty()) return;
        // The output of one table is the input of the next. The probes are updated on the way, so
        // after the last table they are offsets into the final gap_.
        for (const SortedMapping* m : maps_) {
            next_.clear();
            next_.reserve(gap_.size() + gap_.size() / 4);
            m->apply_to(gap_, next_, gap_start_, probes_);
            gap_.swap(next_);
        }
        // Case is restored first, so that the digraph repair judges by the final capitals. The
        // probes would survive either order, as neither step changes a length.
        if (!restores_.empty()) restore_case();
        // The repair sees this gap alone: a digraph at its start counts as opening a text, even
        // when copied text precedes it in the output.
        if (repair_) repair_digraph_case_in_place(gap_);
        if (out_.empty())
            out_.swap(gap_);
        else
            out_ += gap_;
        gap_.clear();
        probes_.clear();
        restores_.clear();
    }

    // Upper-casing keeps every character's length (other characters stay as they are), so
    // it is done in place.
    void restore_case() {
        for (std::size_t k = 0; k < restores_.size(); ++k) {
            const std::size_t b = probes_[2 * k].pos;
            const std::size_t e = std::min(gap_.size(), probes_[2 * k + 1].pos);
            bool first = true;
            for (std::size_t i = b; i < e;) {
                const auto [cp, len] = decode(gap_, i);
                std::uint32_t up = cp;
                if (cp != invalid_char) {
                    switch (restores_[k]) {
                        case Restore::UpperAscii:
                            // Serves words in Cyrillic capitals. If a table turns a capital into
                            // "Sh", a word in capitals comes out with small h's, and raising the
                            // ASCII letters here gives "SH"; other characters are untouched.
                            if (cp >= 'a' && cp <= 'z') up = cp - 'a' + 'A';
                            break;
                        case Restore::Upper:
                            up = static_cast<std::uint32_t>(
                                utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
                            break;
                        case Restore::UpperFirst:
                            // The first letter takes the capital and ends the search, whether or
                            // not it has an upper-case form. Apostrophes and other signs before it
                            // are skipped.
                            if (first && word_char(cp)) {
                                up = static_cast<std::uint32_t>(
                                    utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
                                first = false;
                            }
                            break;
                    }
                }
                if (up != cp && utf8_length(up) == len) {
                    utf8proc_uint8_t buf[4];
                    utf8proc_encode_char(static_cast<utf8proc_int32_t>(up), buf);
                    for (std::size_t q = 0; q < len; ++q) gap_[i + q] = static_cast<char>(buf[q]);
                }
                i += len;
            }
        }
    }

    // Borrowed pointers in order of application. The front table alone is asked about letters with
    // a spaced apostrophe, because it is the one that reads the source text.
    std::vector<const SortedMapping*> maps_;
    bool source_cyrillic_;
    bool own_alphabet_;  // words outside the source alphabet pass unchanged
    bool word_case_;
    bool repair_;
    std::string out_;
    std::string gap_;                           // convertible text not yet converted
    std::string next_;                          // scratch
    std::string nfc_;                           // scratch
    std::vector<SortedMapping::Probe> probes_;  // a start and an end per entry of restores_
    std::vector<Restore> restores_;
    // Context at the beginning of the current gap, set after something is copied verbatim and
    // passed to every table of the chain.
    SortedMapping::Start gap_start_;
    // Carried across pieces, so a quotation may contain an address and still be closed after it.
    bool quote_open_ = false;
    bool after_address_ = false;  // the current piece follows an address
    bool known_ascii_[128] = {};
};

}  // namespace

// Returns nullopt when steps() finds no way between the codes, which includes equal codes; a
// caller that wants the text unchanged has to handle this itself.
std::optional<std::string> transliterate(std::string_view text, std::string_view from, std::string_view to) {
    const auto chain = steps(from, to);
    if (!chain) return std::nullopt;
    std::vector<const SortedMapping*> maps;
    for (const auto& [a, b] : *chain) maps.push_back(table(a, b));
    const bool source_cyrillic = from.ends_with("_cyrillic");
    // Between two Latin orthographies the tables are alphabets of their own: every word is theirs.
    const bool change_script = source_cyrillic != to.ends_with("_cyrillic");
    // From "uz_cyrillic" to "uz_latin_new", change_script, word_case and repair are all true. From
    // "uz_latin" to "uz_latin_new" only repair is: no word counts as foreign, and capitals reach
    // the tables as typed.
    const bool word_case = change_script && (from.starts_with("uz_") || from.starts_with("kaa_"));
    const bool repair = to == "uz_latin" || to == "uz_latin_new";
    return Converter(std::move(maps), source_cyrillic, change_script, word_case, repair).run(text);
}

}  // namespace ovisto::transliterate
