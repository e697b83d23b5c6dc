/*
 * Turns the user's locale codes into a list of recognition languages by looking them up in a small
 * built-in TOML table. Both public functions parse that table afresh on each call and share no
 * other state, so calls do not affect one another. One lists everything the table proposes; the
 * other keeps only what is installed and falls back to the first when that leaves nothing.
 */
#include "core/ocr/recommend.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <toml++/toml.h>

#include "core/base/toml_file.hpp"

namespace ovisto::ocr {

const char* const kRecommendedOcrTable = R"(always = ["eng"]

[locales]
uz = ["uzb", "uzb_cyrl"]
kaa = ["kaa_Latn", "kaa_cyrl"]
ru = ["rus"]
kk = ["kaz"]
ky = ["kir"]
tg = ["tgk"]
tk = ["tur"]
tr = ["tur"]
az = ["aze"]
uk = ["ukr"]
be = ["bel"]
de = ["deu"]
fr = ["fra"]
es = ["spa"]
it = ["ita"]
pt = ["por"]
pl = ["pol"]
ar = ["ara"]
fa = ["fas"]
zh = ["chi_sim"]
ja = ["jpn"]
ko = ["kor"]
hi = ["hin"]
)";

namespace {

struct LocaleTable {
    std::vector<std::string> always;
    std::map<std::string, std::vector<std::string>, std::less<>> locales;
};

// An absent key, a value that is not an array and an array with a non-string item all give
// nullopt, which parse_table turns into an empty table. An empty array is valid and gives an empty
// list.
std::optional<std::vector<std::string>> strings(const toml::node* node) {
    const toml::array* array = node ? node->as_array() : nullptr;
    if (!array) return std::nullopt;
    std::vector<std::string> out;
    for (const toml::node& item : *array) {
        const auto* s = item.as_string();
        if (!s) return std::nullopt;
        out.push_back(s->get());
    }
    return out;
}

// A table that does not parse, or lacks one of its two keys, is taken as empty.
LocaleTable parse_table(std::string_view text) {
    Result<toml::table> parsed = parse_toml(text);
    if (!parsed) return {};
    LocaleTable table;
    auto always = strings(parsed->get("always"));
    const toml::table* locales = parsed->get_as<toml::table>("locales");
    if (!always || !locales) return {};
    table.always = std::move(*always);
    for (const auto& [key, value] : *locales) {
        auto codes = strings(&value);
        if (!codes) return {};
        table.locales.emplace(std::string(key.str()), std::move(*codes));
    }
    return table;
}

}  // namespace

std::vector<std::string> recommended_ocr(const std::vector<std::string>& locales) {
    LocaleTable table = parse_table(kRecommendedOcrTable);
    std::vector<std::string> out;
    auto add = [&out](const std::string& code) {
        if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
    };
    // Locales {"tk", "ru", "tr"} give tur, rus, eng: the second tur is dropped and the always list
    // comes last.
    for (const std::string& locale : locales) {
        auto it = table.locales.find(locale);
        if (it == table.locales.end()) continue;
        for (const std::string& code : it->second) add(code);
    }
    for (const std::string& code : table.always) add(code);
    return out;
}

std::vector<std::string> preselected_ocr(const std::vector<std::string>& locales,
                                         const std::vector<std::string>& installed) {
    const LocaleTable table = parse_table(kRecommendedOcrTable);
    std::vector<std::string> out;
    auto add_installed = [&](const std::vector<std::string>& codes) {
        for (const std::string& code : codes)
            if (std::find(installed.begin(), installed.end(), code) != installed.end() &&
                std::find(out.begin(), out.end(), code) == out.end())
                out.push_back(code);
    };
    auto own = [&](const std::vector<std::string>& of) {
        std::vector<std::string> codes;
        for (const std::string& locale : of)
            if (auto it = table.locales.find(locale); it != table.locales.end())
                codes.insert(codes.end(), it->second.begin(), it->second.end());
        return codes;
    };
    const std::vector<std::string> wanted = own(locales);
    add_installed(wanted);
    // The fallback runs only when the locales are in the table yet none of their languages is
    // installed. With locale "de" and rus and eng installed, wanted is deu, so rus is added here
    // and eng after it. A locale the table lacks leaves wanted empty and goes straight to the
    // always list.
    if (out.empty() && !wanted.empty()) add_installed(own({"uz", "kaa", "ru"}));
    add_installed(table.always);
    return out.empty() ? recommended_ocr(locales) : out;
}

}  // namespace ovisto::ocr
