/*
 * Writes a Transliteration to a TOML table and reads it back. Reading checks that the node is a
 * table, then passes each key through one shared helper that finds the value, checks that it is a
 * string and parses the word. The first failure ends the read as a Config error, whose text shows
 * the offending value when its type is wrong.
 */
#include "core/translate/transliterate_toml.hpp"

#include <sstream>

namespace ovisto::translate {

namespace {

// How a value shows in a message: its type and, for scalars, the value.
std::string describe(const toml::node& node) {
    // Only scalars show their value; the default case covers the date and time types, which show
    // none. For the integer 3 the caller's message reads "invalid type: integer `3`, expected
    // struct Transliteration".
    switch (node.type()) {
        case toml::node_type::string:
            return "string \"" + node.as_string()->get() + "\"";
        case toml::node_type::integer:
            return "integer `" + std::to_string(node.as_integer()->get()) + "`";
        case toml::node_type::floating_point: {
            // The stream drops trailing zeros, so 1.5 shows as 1.5, where std::to_string would
            // give 1.500000.
            std::ostringstream s;
            s << node.as_floating_point()->get();
            return "floating point `" + s.str() + "`";
        }
        case toml::node_type::boolean:
            return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
        case toml::node_type::array:
            return "sequence";
        case toml::node_type::table:
            return "map";
        default:
            return "date-time";
    }
}

// Tells three failures apart: key absent, value not a string, and a string that `parse` refuses.
template <class T>
Result<T> variant_of(const toml::table& table, const char* key, std::optional<T> (*parse)(std::string_view),
                     const char* expected) {
    const toml::node* node = table.get(key);
    if (!node) return Unexpected(CoreError::config(std::string("missing field `") + key + "`"));
    const auto* text = node->as_string();
    if (!text) {
        return Unexpected(
            CoreError::config("invalid type: " + describe(*node) + ", expected enum for `" + key + "`"));
    }
    if (auto value = parse(text->get())) return *value;
    return Unexpected(CoreError::config("unknown variant `" + text->get() + "`, expected " + expected));
}

}  // namespace

toml::table transliteration_table(const Transliteration& choice) {
    toml::table t;
    t.insert("language", std::string(script_language_name(choice.language)));
    t.insert("from", std::string(script_name(choice.from)));
    return t;
}

Result<Transliteration> read_transliteration(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (!table) {
        return Unexpected(
            CoreError::config("invalid type: " + describe(node) + ", expected struct Transliteration"));
    }
    auto language =
        variant_of<ScriptLanguage>(*table, "language", parse_script_language, "`Uzbek` or `Karakalpak`");
    // Language is settled before "from" is looked at, so when both are bad the message names only
    // the language.
    if (!language) return Unexpected(language.error());
    auto from = variant_of<Script>(*table, "from", parse_script, "`Latin` or `Cyrillic`");
    if (!from) return Unexpected(from.error());
    return Transliteration{*language, *from};
}

}  // namespace ovisto::translate
