// The language catalogue of the translation engines, endonyms, and lookups on codes.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::translate {

// One catalogue entry, also the element of every engine's language list.
struct Language {
    std::string code;  // "uzn_Latn", or a bare code such as "kaa"
    std::string name;  // English display name
    bool operator==(const Language&) const = default;
};

struct LanguageCatalog {
    std::vector<Language> languages;  // in file order
};

struct Endonyms {
    std::map<std::string, std::string, std::less<>> names;  // lower-case base code -> endonym
};

// Readers of the two embedded formats (TOML); exposed for tests.
Result<LanguageCatalog> parse_language_catalog(std::string_view toml_text);
Result<Endonyms> parse_endonyms(std::string_view toml_text);

// The embedded catalogue, parsed once, shared by the whole program.
const std::vector<Language>& language_catalog();

// The language part of a code, with "uzn"/"uzb", "rus" and "eng" folded to "uz", "ru", "en".
std::string_view base_language(std::string_view code);
// The base language in ASCII lower case: how language lists and catalogue keys compare codes.
std::string base_key(std::string_view code);
// The language's own name for itself, for the languages that have one here.
std::optional<std::string_view> native_name(std::string_view code);
// The English catalogue name of the code's language (the first matching entry).
std::optional<std::string_view> base_language_name(std::string_view code);

// How often the embedded catalogue has been parsed in this process (tests).
std::size_t language_catalog_parse_count();

}  // namespace ovisto::translate
