/*
 * Turns a JSON list of text rules into rule objects and runs them over input text. from_json
 * checks the version and builds one object per entry, refusing unknown types and malformed fields.
 * Normalizer::apply decodes UTF-8 once, passes the code points through each rule in turn and
 * encodes the result, so a rule sees what the one before it produced. Rules work on whole code
 * points and return a new string, which keeps them independent of each other.
 */
#include "normalizer.hpp"

#include <utf8proc.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "error.hpp"
#include "json.hpp"

namespace mt {

namespace {

const std::string kPrefix = "lang.normalize";

[[noreturn]] void rule_fail(const std::string& text) { fail(kPrefix + text); }

bool contains(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }

std::u32string to_u32(const json::Value& v, const std::string& context) {
    const std::string& s = v.as_string(context);
    std::u32string out;
    if (!decode_utf8(s, out)) rule_fail(": '" + context + "' is not valid UTF-8");
    return out;
}

char32_t to_char(std::string_view text, const std::string& context) {
    std::u32string cps;
    if (!decode_utf8(text, cps) || cps.size() != 1) rule_fail(": '" + context + "' must be one character");
    return cps[0];
}

const json::Value& field(const json::Object& object, const std::string& rule, const std::string& key) {
    const auto it = object.find(key);
    if (it == object.end()) rule_fail(": rule '" + rule + "' needs '" + key + "'");
    return it->second;
}

// Words end only at these space characters. Punctuation is not among them, so a hyphenated
// compound counts as one word for HomoglyphRule.
bool is_separator(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// A range bound: a number truncated to a code point. Non-finite or out-of-range numbers
// would make the conversion undefined, so they are refused.
std::uint32_t to_bound(const json::Value& v, const std::string& context) {
    const double d = v.as_number(context);
    if (!std::isfinite(d) || d < 0 || d > static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        rule_fail(": '" + context + "' must be a code point");
    return static_cast<std::uint32_t>(d);
}

}  // namespace

// Returns false at the first malformed sequence, with out holding only what was decoded up to
// there, so callers have to discard it. Empty text succeeds with an empty result.
bool decode_utf8(std::string_view text, std::u32string& out) {
    out.clear();
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0) return false;
        out.push_back(static_cast<char32_t>(cp));
        p += n;
        left -= n;
    }
    return true;
}

std::string encode_utf8(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    utf8proc_uint8_t buf[4];
    for (char32_t c : text) {
        const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

// A decomposed pair becomes one character, e followed by U+0301 turning into U+00E9. If mapping or
// decoding fails the text comes back as it was.
std::u32string NfcRule::apply(const std::u32string& text) const {
    const std::string utf8 = encode_utf8(text);
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()), static_cast<utf8proc_ssize_t>(utf8.size()),
        &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return text;
    std::u32string out;
    const bool ok = decode_utf8(
        std::string_view(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n)), out);
    // The library allocated this buffer with malloc; decode_utf8 has already copied its content,
    // so it can go.
    std::free(mapped);
    return ok ? out : text;
}

// Makes one pass over the input and never looks a replacement up again: with a to b and b to c,
// the text ab becomes bc. A value may hold several characters or none, which deletes the key.
std::u32string MapRule::apply(const std::u32string& text) const {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (auto it = table.find(c); it != table.end())
            out += it->second;
        else
            out.push_back(c);
    }
    return out;
}

// Neighbours are read from the original text, not from out, so an earlier replacement cannot
// change a later decision. With chars -, prev a, next b and to _, a-b becomes a_b while -b stays,
// as it has no previous character.
std::u32string ContextRule::apply(const std::u32string& text) const {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        bool replace = contains(chars, c);
        if (replace && prev) replace = i > 0 && contains(*prev, text[i - 1]);
        if (replace && next) replace = i + 1 < text.size() && contains(*next, text[i + 1]);
        if (replace)
            out += to;
        else
            out.push_back(c);
    }
    return out;
}

// Replaces table keys only in words that also contain a character of script_ranges. With Latin a
// mapped to U+0430 and the range U+0400 to U+04FF, an a between Cyrillic letters is replaced, but
// one in an all-Latin word is kept.
std::u32string HomoglyphRule::apply(const std::u32string& text) const {
    std::u32string out = text;
    auto in_script = [&](char32_t c) {
        for (const auto& [lo, hi] : script_ranges)
            if (lo <= c && c <= hi) return true;
        return false;
    };
    std::size_t i = 0;
    while (i < out.size()) {
        if (is_separator(out[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        bool has_key = false, has_script = false;
        // out[i] is no separator here, so end moves at least one step and the outer loop advances.
        // Both flags are complete before any character of the word changes, which keeps
        // replacements from counting as script.
        while (end < out.size() && !is_separator(out[end])) {
            has_key = has_key || table.count(out[end]);
            has_script = has_script || in_script(out[end]);
            ++end;
        }
        if (has_key && has_script)
            for (std::size_t k = i; k < end; ++k)
                if (auto it = table.find(out[k]); it != table.end()) out[k] = it->second;
        i = end;
    }
    return out;
}

std::unique_ptr<Normalizer> Normalizer::from_json(std::string_view text) {
    const json::Value root = json::parse(text);
    const json::Object& doc = root.as_object(kPrefix);
    const auto version = doc.find("version");
    if (version == doc.end() || version->second.kind() != json::Value::Number ||
        version->second.as_number("version") != 1)
        rule_fail(": unsupported version (expected 1)");
    auto normalizer = std::make_unique<Normalizer>();
    // Rules are stored in document order, which is also the order apply runs them in, so
    // reordering the list can change the result.
    for (const json::Value& item : field(doc, "normalize", "rules").as_array("rules")) {
        const json::Object& rule = item.as_object("rule");
        const std::string& type = field(rule, "rule", "type").as_string("type");
        if (type == "nfc") {
            normalizer->rules_.push_back(std::make_unique<NfcRule>());
        } else if (type == "map") {
            auto r = std::make_unique<MapRule>();
            for (const auto& [key, value] : field(rule, type, "table").as_object("table")) {
                const char32_t c = to_char(key, "table key " + key);
                r->table[c] = to_u32(value, "table." + key);
            }
            normalizer->rules_.push_back(std::move(r));
        } else if (type == "context") {
            auto r = std::make_unique<ContextRule>();
            r->chars = to_u32(field(rule, type, "chars"), "chars");
            // A null counts the same as an absent key and leaves the optional unset, meaning no
            // condition on that side.
            if (auto it = rule.find("prev"); it != rule.end() && !it->second.is_null())
                r->prev = to_u32(it->second, "prev");
            if (auto it = rule.find("next"); it != rule.end() && !it->second.is_null())
                r->next = to_u32(it->second, "next");
            r->to = to_u32(field(rule, type, "to"), "to");
            normalizer->rules_.push_back(std::move(r));
        } else if (type == "homoglyphs") {
            auto r = std::make_unique<HomoglyphRule>();
            for (const auto& [key, value] : field(rule, type, "table").as_object("table")) {
                const char32_t from = to_char(key, "table key " + key);
                // Each value must be exactly one character, which lets HomoglyphRule overwrite in
                // place without shifting indices.
                r->table[from] = to_char(value.as_string("table." + key), "table." + key);
            }
            for (const json::Value& range : field(rule, type, "script_ranges").as_array("script_ranges")) {
                const json::Array& pair = range.as_array("script_ranges item");
                if (pair.size() != 2) rule_fail(": script range needs [lo, hi]");
                r->script_ranges.emplace_back(to_bound(pair[0], "lo"), to_bound(pair[1], "hi"));
            }
            normalizer->rules_.push_back(std::move(r));
        } else {
            rule_fail(": unknown rule type '" + type + "'");
        }
    }
    return normalizer;
}

std::string Normalizer::apply(std::string_view text) const {
    if (rules_.empty()) return std::string(text);
    std::u32string cps;
    // Text that is not valid UTF-8 skips every rule and is returned unchanged instead of raising
    // an error.
    if (!decode_utf8(text, cps)) return std::string(text);
    for (const auto& rule : rules_) cps = rule->apply(cps);
    return encode_utf8(cps);
}

}  // namespace mt
