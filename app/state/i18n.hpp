// The UI string catalogues: four embedded TOML catalogues with dotted keys,
// looked up in the current interface language, then English, then the key itself.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovisto::desktop::i18n {

// The interface languages in picker order; English is the fallback catalogue.
enum class Locale : std::uint8_t { Uz, Kaa, Ru, En };
inline constexpr std::array<Locale, 4> kLocales = {Locale::Uz, Locale::Kaa, Locale::Ru, Locale::En};

std::string_view locale_code(Locale locale);
// Exact, case-sensitive: "kaa", "ru", "en"; anything else is Uzbek.
Locale locale_from_code(std::string_view code);

using Catalog = std::map<std::string, std::string, std::less<>>;
using Arg = std::pair<std::string_view, std::string_view>;

// Parses one catalogue; the error text is the TOML parser's.
std::expected<Catalog, std::string> parse_catalog(std::string_view text);

class I18n {
public:
    // The four embedded catalogues, each parsed on its first use (at start only the interface
    // language's); a catalogue that does not parse is empty.
    explicit I18n(std::string_view code);
    // Catalogues given by the caller, for tests; missing locales are empty.
    I18n(std::map<Locale, Catalog> catalogs, Locale locale);
    I18n(I18n&&) noexcept;
    I18n& operator=(I18n&&) noexcept;
    ~I18n();

    // Assigned directly by the language pickers; takes effect on the next lookup.
    Locale locale = Locale::Uz;

    // The text, borrowed from the catalogue; the key itself when no catalogue has it.
    // The view stays valid for the life of this object.
    std::string_view t(std::string_view key) const;
    // `t` with every "{name}" replaced by its value, pair by pair in order.
    std::string tf(std::string_view key, std::initializer_list<Arg> args) const;
    std::string tf(std::string_view key, const std::vector<Arg>& args) const;
    // The "_one" variant for a count of exactly 1 when it exists, else the base text; filled like `tf`.
    std::string plural(std::string_view key, std::int64_t count, std::initializer_list<Arg> args) const;
    // Like `t` without the fallback to the key.
    const std::string* get(std::string_view key) const;
    // "meta.native_name" of that locale's own catalogue, else its code.
    std::string_view native_name(Locale locale) const;

    // The catalogue of a locale, parsed now if it was not yet.
    const Catalog& catalog(Locale locale) const;

    // Every character the catalogues' texts may show, for the fonts to bake, without parsing
    // one: the embedded catalogues as written (their keys, tables and comments add only ASCII,
    // which the text faces hold anyway); the texts of given ones.
    std::string glyph_text() const;

private:
    struct Slot {
        std::once_flag parsed;
        Catalog catalog;
    };
    bool embedded_ = false;
    std::unique_ptr<std::array<Slot, kLocales.size()>> slots_;
    mutable std::set<std::string, std::less<>> missing_;  // keys shown as themselves
};

// Replaces every "{name}" pattern, pair by pair, in `text`.
std::string fill(std::string text, std::span<const Arg> args);

// The catalogue file name of a locale below resources/: "i18n/uz.toml".
std::string catalog_resource(Locale locale);

}  // namespace ovisto::desktop::i18n

namespace ovisto::desktop {
using i18n::I18n;
}
