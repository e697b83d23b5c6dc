// Converting text between the Latin and Cyrillic alphabets of a language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

// The setting types, shared with translation requests and the translation history.
namespace ovisto::translate {

enum class Script : std::uint8_t { Latin, Cyrillic };
enum class ScriptLanguage : std::uint8_t { Uzbek, Karakalpak };

// The script a `result_case` setting asks for: "latin" or "cyrill" (exact), else none.
std::optional<Script> script_from_result_case(std::string_view result_case);
// Stored names: "Latin", "Cyrillic"; "Uzbek", "Karakalpak".
std::string_view script_name(Script script);
std::optional<Script> parse_script(std::string_view name);
std::string_view script_language_name(ScriptLanguage language);
std::optional<ScriptLanguage> parse_script_language(std::string_view name);
// Uzbek for "uz", "uzn_Latn", "uzb_Cyrl"; Karakalpak for "kaa", "kaa_Latn", "kaa_Cyrl".
std::optional<ScriptLanguage> script_language_of_code(std::string_view code);
// The table code of a language in a script, "kaa_cyrillic".
std::string translit_code(ScriptLanguage language, Script script);

// One script-conversion choice: the language and the script of the input.
struct Transliteration {
    ScriptLanguage language = ScriptLanguage::Uzbek;
    Script from = Script::Latin;

    // (table code of the input script, table code of the other script).
    std::pair<std::string, std::string> codes() const;
    bool operator==(const Transliteration&) const = default;
};

}  // namespace ovisto::translate

namespace ovisto::transliterate {

// Replacement pairs tried longest key first; equal lengths keep their order.
class SortedMapping {
public:
    SortedMapping() = default;
    explicit SortedMapping(std::vector<std::pair<std::string, std::string>> pairs);

    // Where a pass starts: at the start of a word, and whether a digit came just before.
    struct Start {
        bool word_start = true;
        bool after_digit = false;
    };
    // A byte offset of the input that a pass turns into the matching offset of its output:
    // a word's first byte (`end` false) goes to the start of the replacement covering it,
    // a word's end (`end` true) to the end of the replacement covering the byte before it.
    struct Probe {
        std::size_t pos = 0;
        bool end = false;
    };

    // Left to right, the first (longest) key that matches is replaced by its value; text
    // that no key matches is copied. Replaced text is never scanned again. A key with a
    // leading space whose value also starts with one applies at the start of a word too:
    // at the start of the text, after other white space, an opening bracket or quote or a
    // dash, and after a hyphen that follows a digit ("5-eshik").
    std::string apply(std::string_view text) const;
    void apply_to(std::string_view text, std::string& out) const;
    // The same from a given start; `probes` (sorted by position, an end before a start at
    // the same position) are moved to output offsets counted from the end `out` had before.
    void apply_to(std::string_view text, std::string& out, Start start, std::span<Probe> probes) const;

    const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
    std::size_t size() const { return pairs_.size(); }
    // Whether some key starts with the character `cp`: the letters the table converts.
    bool knows(std::uint32_t cp) const;
    // Letters some key spells with a space before the apostrophe ("o '"): a one-letter word
    // of them, a space and an apostrophe before a letter are one letter typed apart.
    bool letter_spaced_apostrophe(std::uint32_t cp) const;

private:
    struct Candidate {
        std::uint32_t pair;  // index into pairs_
        bool word_start;     // matches key without its leading space, at a word start
        bool whole;          // the key (as matched) is just its first character: always matches
    };
    const Candidate* candidates(std::uint32_t first_char, std::size_t* count) const;

    std::vector<std::pair<std::string, std::string>> pairs_;
    std::vector<Candidate> flat_;  // candidates grouped by their first character
    std::size_t growth_ = 1;       // no value is longer than this many times its key
    std::vector<char> ends_open_;  // per pair: its key ends with a character that opens a word
    // First characters below U+0800 index directly; the rest go through a sorted list.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> small_;  // [begin, end) into flat_
    std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>> large_;
    std::vector<std::uint32_t> spaced_apostrophe_;  // sorted
};

// A step of a conversion chain: (from code, to code) of one table.
using Step = std::pair<std::string_view, std::string_view>;

// The chain of tables from one script code to another, or none.
std::optional<std::vector<Step>> steps(std::string_view from, std::string_view to);
bool supports(std::string_view from, std::string_view to);
// The text in the other script, or none when no chain leads from `from` to `to`. Web and
// e-mail addresses, domain names, quotation marks and words that are not in the source
// alphabet pass unchanged; apostrophes that are letters are normalised; the input is read
// in NFC; in Uzbek and Karakalpak a word in capitals comes out in capitals and a
// capitalised word capitalised; Latin Uzbek digraph case is repaired.
std::optional<std::string> transliterate(std::string_view text, std::string_view from, std::string_view to);

// The table for one direction, or nullptr (tests and benchmarks).
const SortedMapping* table(std::string_view from, std::string_view to);
const SortedMapping& apostrophes();

// Makes capital the second letter of Latin digraphs ("Sh", "Ch", "Ts", "Ya"...) where the
// neighbouring letters are capitals, so words in capitals stay in capitals.
std::string repair_digraph_case(std::string_view text);

// The embedded JSON tables (defined in transliterate_tables.cpp).
struct EmbeddedTable {
    std::string_view from;
    std::string_view to;
    std::string_view json;
};
std::span<const EmbeddedTable> embedded_tables();

// Parses one table's JSON text into a mapping; exposed for tests.
Result<SortedMapping> parse_table(std::string_view json);

}  // namespace ovisto::transliterate
