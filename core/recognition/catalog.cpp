// The recognition catalogue: the built-in TOML, the cached remote copy merged over it, and
// the download location of each model variant.
#include <toml++/toml.h>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/toml_file.hpp"
#include "core/base/utf8.hpp"
#include "core/recognition/model_manager.hpp"

namespace ovisto::models {

namespace {

using Parsed = std::expected<CatalogFile, std::string>;

// Like wrong_type, gives the bare text of a parse error: for "url" and "VariantUrl" it is "missing
// field `url` in struct VariantUrl". parse_catalog later puts its own prefix before it and makes
// it a CoreError.
std::string missing(std::string_view key, std::string_view record) {
    return "missing field `" + std::string(key) + "` in struct " + std::string(record);
}

std::string wrong_type(std::string_view key, std::string_view expected, std::string_view record) {
    return "invalid type for `" + std::string(key) + "` in struct " + std::string(record) + ": expected " +
           std::string(expected);
}

// Tells an absent key from one of the wrong type, so the message names the real trouble. An empty
// string is accepted, since only presence and type are looked at.
std::expected<std::string, std::string> required_text(const toml::table& t, std::string_view key,
                                                      std::string_view record) {
    const toml::node* n = t.get(key);
    if (!n) return std::unexpected(missing(key, record));
    // value_exact makes no conversions: code = 5 is an error here and does not become the text
    // "5".
    auto v = n->value_exact<std::string>();
    if (!v) return std::unexpected(wrong_type(key, "a string", record));
    return *v;
}

// An absent key gives an empty list; anything but an array of tables is an error.
std::expected<const toml::array*, std::string> table_array(const toml::table& t, std::string_view key,
                                                           std::string_view record) {
    const toml::node* n = t.get(key);
    // A null pointer is a success value. Callers therefore test twice, first the expected for an
    // error and then the pointer for an absent key.
    if (!n) return nullptr;
    const toml::array* a = n->as_array();
    if (!a) return std::unexpected(wrong_type(key, "a sequence", record));
    // Every element is checked here so that callers can dereference as_table() without a test of
    // their own. Dropping this check would make those dereferences a null access on a mixed array.
    for (const auto& item : *a)
        if (!item.is_table()) return std::unexpected(wrong_type(key, "a sequence of tables", record));
    // The pointer leads into the parsed document and is good only as long as the table it came
    // from lives.
    return a;
}

// Reads one [[languages]] record and stops at the first bad field. Code, name and script are
// required and "urls" is optional; keys it does not ask for are ignored.
std::expected<CatalogEntry, std::string> read_entry(const toml::table& t) {
    CatalogEntry e;
    constexpr std::string_view rec = "CatalogEntry";
    auto code = required_text(t, "code", rec);
    if (!code) return std::unexpected(code.error());
    auto name = required_text(t, "name", rec);
    if (!name) return std::unexpected(name.error());
    auto script = required_text(t, "script", rec);
    if (!script) return std::unexpected(script.error());
    e.code = std::move(*code);
    e.name = std::move(*name);
    e.script = std::move(*script);
    auto urls = table_array(t, "urls", rec);
    if (!urls) return std::unexpected(urls.error());
    // Without "urls" the list stays empty, and catalog() takes that as the sign to fill it from
    // the settings.
    if (*urls) {
        for (const auto& item : **urls) {
            const toml::table& u = *item.as_table();
            auto variant = required_text(u, "variant", "VariantUrl");
            if (!variant) return std::unexpected(variant.error());
            auto url = required_text(u, "url", "VariantUrl");
            if (!url) return std::unexpected(url.error());
            e.urls.push_back({std::move(*variant), std::move(*url)});
        }
    }
    return e;
}

// Reads one [[dictionaries]] record. The "source" table may be left out, but once it is there each
// of its fields is required, so a half-described download rejects the record.
std::expected<DictionaryEntry, std::string> read_dictionary(const toml::table& t) {
    DictionaryEntry d;
    constexpr std::string_view rec = "DictionaryEntry";
    auto code = required_text(t, "code", rec);
    if (!code) return std::unexpected(code.error());
    auto name = required_text(t, "name", rec);
    if (!name) return std::unexpected(name.error());
    d.code = std::move(*code);
    d.name = std::move(*name);
    // An absent key leaves the default of DictionaryEntry. A present one must be exactly "plain"
    // or "uzbek", in lower case; another text or type is an error, not a fall back to the default.
    if (const toml::node* n = t.get("apostrophes")) {
        auto v = n->value_exact<std::string>();
        if (!v || (*v != "plain" && *v != "uzbek"))
            return std::unexpected("unknown variant for `apostrophes`: expected `plain` or `uzbek`");
        d.apostrophes = *v == "uzbek" ? Apostrophes::Uzbek : Apostrophes::Plain;
    }
    if (const toml::node* n = t.get("source")) {
        const toml::table* s = n->as_table();
        if (!s) return std::unexpected(wrong_type("source", "struct DictionarySource", rec));
        constexpr std::string_view srec = "DictionarySource";
        DictionarySource src;
        // Pairs each required text key with the field it fills, so one loop reads them all and the
        // error names the first bad key in this order. The pointers lead into src, which is why
        // src is moved into the entry only after the loop.
        std::pair<std::string_view, std::string*> texts[] = {
            {"aff_url", &src.aff_url},  {"dic_url", &src.dic_url},         {"aff_sha256", &src.aff_sha256},
            {"dic_sha256", &src.dic_sha256}, {"license", &src.license}, {"license_url", &src.license_url},
            {"author", &src.author}};
        for (auto& [key, out] : texts) {
            auto v = required_text(*s, key, srec);
            if (!v) return std::unexpected(v.error());
            *out = std::move(*v);
        }
        const toml::node* size = s->get("size");
        if (!size) return std::unexpected(missing("size", srec));
        auto v = size->value_exact<std::int64_t>();
        // TOML integers are signed. A negative size has to be refused before the cast, which would
        // turn -1 into 18446744073709551615.
        if (!v || *v < 0) return std::unexpected(wrong_type("size", "an unsigned integer", srec));
        src.size = static_cast<std::uint64_t>(*v);
        d.source = std::move(src);
    }
    return d;
}

// Wraps the plain error text of CatalogFile::parse in a configuration error. Both the built-in
// text and the cached copy pass through here, so they obey the same rules.
Result<CatalogFile> parse_catalog(std::string_view text) {
    auto parsed = CatalogFile::parse(text);
    if (!parsed) return Unexpected(CoreError::config("invalid model catalog: " + parsed.error()));
    return std::move(*parsed);
}

// Names that variant_url never resolves to an address, even when a catalogue entry or a source in
// the settings lists one of them.
bool is_reserved(std::string_view variant) {
    return variant == kPackVariant || variant == kActiveDir || variant == kCustomVariant;
}

// Replaces every "{code}" in the template: "best/{code}.traineddata" with code "eng" gives
// "best/eng.traineddata". A template without the mark comes back unchanged.
std::string fill_template(std::string_view templ, std::string_view code) {
    std::string out;
    constexpr std::string_view mark = "{code}";
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = templ.find(mark, at);
        if (hit == std::string_view::npos) break;
        out.append(templ.substr(at, hit - at));
        out.append(code);
        // The search goes on behind the mark in the template, not in the output, so a code that
        // itself held "{code}" would not be expanded again and the loop always ends.
        at = hit + mark.size();
    }
    out.append(templ.substr(at));
    return out;
}

}  // namespace

// All or nothing: one bad record in either list rejects the whole text, and the caller never sees
// a partly read catalogue. Both lists may be absent, so an empty document parses to an empty
// catalogue. Repeated codes are not refused here.
std::expected<CatalogFile, std::string> CatalogFile::parse(std::string_view text) {
    // Through the guarded parser: a catalogue comes from the network.
    auto table = parse_toml(text);
    if (!table) return std::unexpected(table.error().text);
    const toml::table& root = *table;
    CatalogFile file;
    auto langs = table_array(root, "languages", "CatalogFile");
    if (!langs) return std::unexpected(langs.error());
    if (*langs) {
        for (const auto& item : **langs) {
            auto e = read_entry(*item.as_table());
            if (!e) return std::unexpected(e.error());
            file.languages.push_back(std::move(*e));
        }
    }
    auto dicts = table_array(root, "dictionaries", "CatalogFile");
    if (!dicts) return std::unexpected(dicts.error());
    if (*dicts) {
        for (const auto& item : **dicts) {
            auto d = read_dictionary(*item.as_table());
            if (!d) return std::unexpected(d.error());
            file.dictionaries.push_back(std::move(*d));
        }
    }
    return file;
}

// Gives the address of the first entry with this variant name, compared exactly, so of two equal
// names the earlier one wins. None means a reserved name or a variant the entry does not list.
std::optional<std::string> variant_url(const CatalogEntry& entry, std::string_view variant) {
    if (is_reserved(variant)) return std::nullopt;
    for (const auto& u : entry.urls)
        if (u.variant == variant) return u.url;
    return std::nullopt;
}

// Has three outcomes: a catalogue, an empty optional when there is none to use, and an error when
// the file is there but could not be read. Callers must keep the last two apart, as an empty
// optional just leaves the built-in catalogue in force.
Result<std::optional<CatalogFile>> ModelManager::cached_remote_catalog() const {
    const fs::path path = root / kCatalogFile;
    // With no catalogue address in the settings, a copy left on disk from earlier is neither read
    // nor moved.
    if (!settings.catalog_url) return std::optional<CatalogFile>();
    std::error_code ec;
    // The error_code form does not throw; a path whose state cannot be found out counts as no
    // cache.
    if (!fs::is_regular_file(path, ec)) return std::optional<CatalogFile>();
    auto text = read_file(path, limits::kRecognitionCatalogMaxBytes);
    // Other read failures, such as refused access, say nothing about the content, so they go to
    // the caller and the file stays where it is. An oversized file is the exception: it falls
    // through with no text and is handled like a damaged one.
    if (!text && text.error().io_error != std::errc::file_too_large)
        return Unexpected(std::move(text).error());
    std::optional<CatalogFile> cached;
    // The text is absent here when the file was over the cap. The message of a failed parse is
    // dropped on purpose of the flow: an empty `cached` is all the step below needs.
    if (text && is_valid_utf8(*text)) {
        if (auto parsed = parse_catalog(*text)) cached = std::move(*parsed);
    }
    // Larger than the cap, not UTF-8, not TOML (keys deeper than the guard takes among it) or
    // no catalogue: a cache this program did not write whole. It goes aside (logged) and the
    // built-in catalogue stands, so no screen reports an error for a file the user cannot see.
    if (!cached) (void)set_aside_unreadable(path);
    return cached;
}

// Builds the list of languages afresh on each call: built-in text, then the cached copy merged
// over it, then addresses for entries that have none. Nothing is kept between calls, so a changed
// setting or cache file shows at the next call, at the cost of parsing again.
Result<std::vector<CatalogEntry>> ModelManager::catalog() const {
    auto builtin = parse_catalog(builtin_catalog());
    if (!builtin) return Unexpected(std::move(builtin).error());
    auto cached = cached_remote_catalog();
    if (!cached) return Unexpected(std::move(cached).error());
    std::vector<CatalogEntry> list = std::move(builtin->languages);
    if (*cached) list = merge_catalog(std::move(list), (*cached)->languages);
    // This must follow the merge, so that languages known only from the cached copy get addresses
    // as well.
    for (auto& e : list) {
        // Addresses of an entry's own replace the settings' sources as a whole; the two are not
        // mixed. In the built-in list "eng" has none and gets one per source, while "kaa_cyrl"
        // keeps its own two.
        if (!e.urls.empty()) continue;
        for (const auto& s : settings.sources) e.urls.push_back({s.variant, fill_template(s.url_template, e.code)});
    }
    return list;
}

// Same path as catalog(), but without the template step: the settings' sources serve languages
// only, so a dictionary without a "source" table stays without one.
Result<std::vector<DictionaryEntry>> ModelManager::dictionaries() const {
    auto builtin = parse_catalog(builtin_catalog());
    if (!builtin) return Unexpected(std::move(builtin).error());
    auto cached = cached_remote_catalog();
    if (!cached) return Unexpected(std::move(cached).error());
    std::vector<DictionaryEntry> list = std::move(builtin->dictionaries);
    if (*cached) list = merge_catalog(std::move(list), (*cached)->dictionaries);
    return list;
}

// Finds one model by exact code and returns its entry with the address of the wanted variant. The
// two failures differ in kind: a known code without that variant is a configuration error, an
// unknown code is a missing model.
Result<std::pair<CatalogEntry, std::string>> ModelManager::source(std::string_view code,
                                                                  std::string_view variant) const {
    auto list = catalog();
    if (!list) return Unexpected(std::move(list).error());
    for (auto& e : *list) {
        if (e.code != code) continue;
        auto url = variant_url(e, variant);
        if (!url) {
            return Unexpected(CoreError::config("no " + std::string(variant) + " source for model " +
                                                std::string(code)));
        }
        // The list is local to this call and the loop ends here, so the entry can be moved out
        // instead of copied.
        return std::pair<CatalogEntry, std::string>(std::move(e), std::move(*url));
    }
    return Unexpected(CoreError::model_missing(std::string(code)));
}

}  // namespace ovisto::models
