/*
 * Turns nested TOML catalogues into flat maps and answers lookups from them. A lookup goes through
 * get to catalog, which parses an embedded catalogue on first use under its slot's once_flag; tf
 * and plural then fill the placeholders in a copy of the text. A catalogue does not change once it
 * is set, so pointers and views into it hold as long as the slots do.
 */
#include "app/state/i18n.hpp"

#include <sstream>

#include <toml++/toml.h>

#include "app/state/embedded.hpp"
#include "app/ui/start_marks.hpp"

namespace ovisto::desktop::i18n {

namespace {

// Joins nested names with dots, so native_name under [meta] becomes "meta.native_name". A value
// that is neither string nor table is stored in its TOML form: the integer 3 becomes "3".
void flatten(const std::string& prefix, const toml::table& table, Catalog& out) {
    for (const auto& [key, value] : table) {
        std::string full = prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
        if (const auto* text = value.as_string()) {
            out.insert_or_assign(full, text->get());
        } else if (const auto* sub = value.as_table()) {
            flatten(full, *sub, out);
        } else {
            std::ostringstream form;
            value.visit([&form](const auto& node) { form << node; });
            out.insert_or_assign(full, form.str());
        }
    }
}

}  // namespace

std::string_view locale_code(Locale locale) {
    switch (locale) {
        case Locale::Uz:
            return "uz";
        case Locale::Kaa:
            return "kaa";
        case Locale::Ru:
            return "ru";
        case Locale::En:
            return "en";
    }
    return "uz";
}

Locale locale_from_code(std::string_view code) {
    if (code == "kaa") return Locale::Kaa;
    if (code == "ru") return Locale::Ru;
    if (code == "en") return Locale::En;
    return Locale::Uz;
}

std::string catalog_resource(Locale locale) { return "i18n/" + std::string(locale_code(locale)) + ".toml"; }

std::expected<Catalog, std::string> parse_catalog(std::string_view text) {
    Catalog out;
#if TOML_EXCEPTIONS
    // toml++ either throws or returns a result, depending on TOML_EXCEPTIONS; both branches hand
    // back the parser's description.
    try {
        const toml::table table = toml::parse(text);
        flatten({}, table, out);
    } catch (const toml::parse_error& error) {
        return std::unexpected(std::string(error.description()));
    }
#else
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) return std::unexpected(std::string(parsed.error().description()));
    flatten({}, parsed.table(), out);
#endif
    return out;
}

// Pairs apply one after another to the result so far, so a later pair also replaces patterns that
// an earlier value brought in: "{a}" with a = "{b}" and b = "x" gives "x". A placeholder without a
// pair stays as written.
std::string fill(std::string text, std::span<const Arg> args) {
    for (const auto& [name, value] : args) {
        std::string pattern;
        pattern.reserve(name.size() + 2);
        pattern += '{';
        pattern += name;
        pattern += '}';
        std::string out;
        std::size_t from = 0;
        bool found = false;
        for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
            out.append(text, from, at - from);
            out += value;
            // The search goes on behind the pattern in the unchanged `text`, so a value containing
            // its own "{name}" cannot make the loop run forever.
            from = at + pattern.size();
            found = true;
        }
        if (!found) continue;
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

// The slots live on the heap because a once_flag can be neither copied nor moved; through the
// pointer the whole object still can be moved.
I18n::I18n(std::string_view code)
    : locale(locale_from_code(code)), embedded_(true), slots_(std::make_unique<std::array<Slot, kLocales.size()>>()) {}

I18n::I18n(std::map<Locale, Catalog> catalogs, Locale locale_)
    : locale(locale_), slots_(std::make_unique<std::array<Slot, kLocales.size()>>()) {
    for (auto& [l, catalog] : catalogs) {
        Slot& slot = (*slots_)[std::size_t(l)];
        // Using up the flag here keeps catalog() from running its own initialiser for a slot that
        // is already filled.
        std::call_once(slot.parsed, [&] { slot.catalog = std::move(catalog); });
    }
}

I18n::I18n(I18n&&) noexcept = default;
I18n& I18n::operator=(I18n&&) noexcept = default;
I18n::~I18n() = default;

// Callers that ask for the same locale during its first parse wait for it to finish. A failed
// parse is not repeated: the slot stays empty and lookups pass on to English.
const Catalog& I18n::catalog(Locale l) const {
    Slot& slot = (*slots_)[std::size_t(l)];
    std::call_once(slot.parsed, [&] {
        if (!embedded_) return;
        const std::int64_t begin = ui::monotonic_ns();
        auto parsed = parse_catalog(embedded_text(catalog_resource(l)));
        if (parsed) slot.catalog = std::move(*parsed);
        ui::mark_span("catalogue parsed", begin);
    });
    return slot.catalog;
}

std::string I18n::glyph_text() const {
    std::string text;
    for (Locale l : kLocales) {
        if (embedded_) {
            text += embedded_text(catalog_resource(l));
            text += '\n';
            continue;
        }
        // Given catalogues have no source text to return, so their values are collected instead,
        // without the keys.
        for (const auto& [key, value] : catalog(l)) {
            text += value;
            text += '\n';
        }
    }
    return text;
}

const std::string* I18n::get(std::string_view key) const {
    // English is parsed only once a key is missing in the current language, which keeps the start
    // to one catalogue.
    for (Locale l : {locale, Locale::En}) {
        const Catalog& c = catalog(l);
        if (auto it = c.find(key); it != c.end()) return &it->second;
    }
    return nullptr;
}

std::string_view I18n::t(std::string_view key) const {
    if (const std::string* text = get(key)) return *text;
    // A key missing everywhere shows as itself; kept here so the view outlives the caller's key.
    auto it = missing_.find(key);
    // Nodes of a std::set do not move on later inserts, so views returned earlier stay valid.
    if (it == missing_.end()) it = missing_.emplace(key).first;
    return *it;
}

std::string I18n::tf(std::string_view key, std::initializer_list<Arg> args) const {
    return fill(std::string(t(key)), std::span<const Arg>(args.begin(), args.size()));
}

std::string I18n::tf(std::string_view key, const std::vector<Arg>& args) const {
    return fill(std::string(t(key)), args);
}

// `count` only picks the variant and is not put into the text; a caller that shows the number
// passes it in `args` too.
std::string I18n::plural(std::string_view key, std::int64_t count, std::initializer_list<Arg> args) const {
    std::string one = std::string(key) + "_one";
    if (count == 1) {
        if (const std::string* text = get(one))
            return fill(*text, std::span<const Arg>(args.begin(), args.size()));
    }
    return tf(key, args);
}

std::string_view I18n::native_name(Locale l) const {
    // Reads that locale's catalogue directly, as get would search the current language first and
    // give every locale the same name.
    const Catalog& c = catalog(l);
    if (auto it = c.find(std::string_view("meta.native_name")); it != c.end()) return it->second;
    return locale_code(l);
}

}  // namespace ovisto::desktop::i18n
