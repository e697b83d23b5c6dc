#include "core/translate/transliterate.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <utf8proc.h>
#include <nlohmann/json.hpp>

#include "core/translate/segment.hpp"

// --- setting types

namespace ovisto::translate {

std::optional<Script> script_from_result_case(std::string_view result_case) {
    if (result_case == "latin") return Script::Latin;
    if (result_case == "cyrill") return Script::Cyrillic;
    return std::nullopt;
}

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

std::optional<ScriptLanguage> script_language_of_code(std::string_view code) {
    if (code == "uz" || code == "uzn_Latn" || code == "uzb_Cyrl") return ScriptLanguage::Uzbek;
    if (code == "kaa" || code == "kaa_Latn" || code == "kaa_Cyrl") return ScriptLanguage::Karakalpak;
    return std::nullopt;
}

std::string translit_code(ScriptLanguage language, Script script) {
    std::string code = language == ScriptLanguage::Uzbek ? "uz_" : "kaa_";
    code += script == Script::Latin ? "latin" : "cyrillic";
    return code;
}

std::pair<std::string, std::string> Transliteration::codes() const {
    const Script to = from == Script::Latin ? Script::Cyrillic : Script::Latin;
    return {translit_code(language, from), translit_code(language, to)};
}

}  // namespace ovisto::translate

namespace ovisto::transliterate {

namespace {

constexpr std::uint32_t invalid_char = 0xFFFFFFFFu;
constexpr std::uint32_t small_limit = 0x800;

// The code point at s[i] and its byte length; an invalid byte is one character of its own.
inline std::pair<std::uint32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t left = s.size() - i;
    const auto cont = [&](std::size_t k) {
        return k < left && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        return {((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu), 2};
    }
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(std::min<std::size_t>(left, 4)), &cp);
    if (n <= 0) return {invalid_char, 1};
    return {static_cast<std::uint32_t>(cp), static_cast<std::size_t>(n)};
}

// Start of the character that ends just before byte `end`.
std::size_t last_char_start(std::string_view s, std::size_t end) {
    std::size_t p = end - 1;
    while (p > 0 && end - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    return p;
}

// Characters after which a word starts: white space, opening brackets and quotes, dashes.
bool opens_word(std::uint32_t cp) {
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

}  // namespace

// --- SortedMapping

SortedMapping::SortedMapping(std::vector<std::pair<std::string, std::string>> pairs)
    : pairs_(std::move(pairs)) {
    std::stable_sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
        return translate::char_len(a.first) > translate::char_len(b.first);
    });
    // Group candidates by first character, keeping the sorted order inside each group.
    std::map<std::uint32_t, std::vector<Candidate>> groups;
    for (std::uint32_t i = 0; i < pairs_.size(); ++i) {
        const auto& [key, value] = pairs_[i];
        if (key.empty()) continue;  // never matches
        groups[decode(key, 0).first].push_back({i, false});
        if (key.size() >= 2 && key[0] == ' ' && !value.empty() && value[0] == ' ' && key[1] != ' ') {
            groups[decode(key, 1).first].push_back({i, true});
        }
    }
    ends_open_.resize(pairs_.size());
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const auto& key = pairs_[i].first;
        ends_open_[i] = !key.empty() && opens_word(decode(key, last_char_start(key, key.size())).first);
    }
    small_.assign(small_limit, {0, 0});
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

const SortedMapping::Candidate* SortedMapping::candidates(std::uint32_t first_char,
                                                          std::size_t* count) const {
    std::pair<std::uint32_t, std::uint32_t> range{0, 0};
    if (first_char < small_limit) {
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
    std::size_t i = 0;
    std::size_t copy_from = 0;  // start of the unmatched text not yet copied
    bool word_start = true;     // the start of the text is the start of a word
    const std::size_t size = text.size();
    while (i < size) {
        const auto [cp, len] = decode(text, i);
        std::size_t count = 0;
        const Candidate* cand = cp == invalid_char ? nullptr : candidates(cp, &count);
        bool matched = false;
        for (std::size_t c = 0; c < count; ++c) {
            const auto& [key, value] = pairs_[cand[c].pair];
            std::string_view k = key;
            std::string_view v = value;
            if (cand[c].word_start) {
                if (!word_start) continue;
                k.remove_prefix(1);
                v.remove_prefix(1);
            }
            if (size - i >= k.size() && std::memcmp(text.data() + i, k.data(), k.size()) == 0) {
                out.append(text.data() + copy_from, i - copy_from);
                out.append(v);
                i += k.size();
                copy_from = i;
                word_start = ends_open_[cand[c].pair];
                matched = true;
                break;
            }
        }
        if (!matched) {
            i += len;
            word_start = opens_word(cp);
        }
    }
    out.append(text.data() + copy_from, size - copy_from);
}

std::string SortedMapping::apply(std::string_view text) const {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    apply_to(text, out);
    return out;
}

// --- tables

Result<SortedMapping> parse_table(std::string_view json) {
    const auto doc = nlohmann::ordered_json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return Unexpected(CoreError::config("transliteration table is not a JSON object"));
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(doc.size());
    for (const auto& [key, value] : doc.items()) {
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

std::optional<std::vector<Step>> steps(std::string_view from, std::string_view to) {
    if (from == to) return std::nullopt;
    const auto chain = [](std::string_view a, std::string_view b,
                          std::string_view c) -> std::optional<std::vector<Step>> {
        const EmbeddedTable* first = find_table(a, b);
        const EmbeddedTable* second = find_table(b, c);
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

bool supports(std::string_view from, std::string_view to) { return steps(from, to).has_value(); }

std::string repair_digraph_case(std::string_view text) {
    std::string out(text);
    const std::size_t n = text.size();
    for (std::size_t j = 1; j < n; ++j) {
        if (!digraph(text[j - 1], text[j])) continue;
        const std::size_t first = j - 1;  // byte of the digraph's capital
        const bool has_next = j + 1 < n;
        const std::uint32_t next = has_next ? decode(text, j + 1).first : invalid_char;
        bool upper = false;
        if (first == 0) {
            // The digraph opens the text: only a following capital decides.
            upper = has_next && is_capital(next);
        } else {
            const std::uint32_t before = decode(text, last_char_start(text, first)).first;
            if (has_next && next >= 'A' && next <= 'Z')
                upper = true;
            else if (has_next && next >= 0xC0 && next != invalid_char)
                upper = is_capital(next) || is_capital(before);
            else
                upper = is_capital(before);
        }
        if (upper) out[j] = static_cast<char>(text[j] - 'a' + 'A');
    }
    return out;
}

std::optional<std::string> transliterate(std::string_view text, std::string_view from, std::string_view to) {
    const auto chain = steps(from, to);
    if (!chain) return std::nullopt;
    std::string current = tables().apostrophes.apply(text);
    std::string next;
    for (const auto& [a, b] : *chain) {
        next.clear();
        next.reserve(current.size() + current.size() / 4);
        table(a, b)->apply_to(current, next);
        current.swap(next);
    }
    if (to == "uz_latin" || to == "uz_latin_new") current = repair_digraph_case(current);
    return current;
}

}  // namespace ovisto::transliterate
