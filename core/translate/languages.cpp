/*
 * Holds the language catalog and the languages' own names as embedded TOML, and answers lookups on
 * them by code. Each text is parsed on first use into a function-local static, which then serves
 * all later calls without a lock of its own. The lookups first reduce a code to its base, so that
 * a full code such as "rus_Cyrl" and a short one such as "ru" meet on the same key. The two
 * parsers are also callable on other text and report errors as results, while a fault in an
 * embedded text ends the process.
 */
#include "core/translate/languages.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <toml++/toml.h>

#include "core/base/ascii.hpp"

namespace ovisto::translate {

namespace {

// The engines' languages in a fixed order: the interface languages first, then the rest.
constexpr std::string_view catalog_toml = R"toml(
[[languages]]
code = "eng_Latn"
name = "English"

[[languages]]
code = "rus_Cyrl"
name = "Russian"

[[languages]]
code = "uzn_Latn"
name = "Uzbek"

[[languages]]
code = "kaa"
name = "Karakalpak"

[[languages]]
code = "ace_Arab"
name = "Acehnese (Arabic script)"

[[languages]]
code = "ace_Latn"
name = "Acehnese (Latin script)"

[[languages]]
code = "acm_Arab"
name = "Mesopotamian Arabic"

[[languages]]
code = "acq_Arab"
name = "Ta’izzi-Adeni Arabic"

[[languages]]
code = "aeb_Arab"
name = "Tunisian Arabic"

[[languages]]
code = "afr_Latn"
name = "Afrikaans"

[[languages]]
code = "ajp_Arab"
name = "South Levantine Arabic"

[[languages]]
code = "aka_Latn"
name = "Akan"

[[languages]]
code = "amh_Ethi"
name = "Amharic"

[[languages]]
code = "apc_Arab"
name = "North Levantine Arabic"

[[languages]]
code = "arb_Arab"
name = "Modern Standard Arabic"

[[languages]]
code = "arb_Latn"
name = "Modern Standard Arabic (Romanized)"

[[languages]]
code = "ars_Arab"
name = "Najdi Arabic"

[[languages]]
code = "ary_Arab"
name = "Moroccan Arabic"

[[languages]]
code = "arz_Arab"
name = "Egyptian Arabic"

[[languages]]
code = "asm_Beng"
name = "Assamese"

[[languages]]
code = "ast_Latn"
name = "Asturian"

[[languages]]
code = "awa_Deva"
name = "Awadhi"

[[languages]]
code = "ayr_Latn"
name = "Central Aymara"

[[languages]]
code = "azb_Arab"
name = "South Azerbaijani"

[[languages]]
code = "azj_Latn"
name = "North Azerbaijani"

[[languages]]
code = "bak_Cyrl"
name = "Bashkir"

[[languages]]
code = "bam_Latn"
name = "Bambara"

[[languages]]
code = "ban_Latn"
name = "Balinese"

[[languages]]
code = "bel_Cyrl"
name = "Belarusian"

[[languages]]
code = "bem_Latn"
name = "Bemba"

[[languages]]
code = "ben_Beng"
name = "Bengali"

[[languages]]
code = "bho_Deva"
name = "Bhojpuri"

[[languages]]
code = "bjn_Arab"
name = "Banjar (Arabic script)"

[[languages]]
code = "bjn_Latn"
name = "Banjar (Latin script)"

[[languages]]
code = "bod_Tibt"
name = "Standard Tibetan"

[[languages]]
code = "bos_Latn"
name = "Bosnian"

[[languages]]
code = "bug_Latn"
name = "Buginese"

[[languages]]
code = "bul_Cyrl"
name = "Bulgarian"

[[languages]]
code = "cat_Latn"
name = "Catalan"

[[languages]]
code = "ceb_Latn"
name = "Cebuano"

[[languages]]
code = "ces_Latn"
name = "Czech"

[[languages]]
code = "cjk_Latn"
name = "Chokwe"

[[languages]]
code = "ckb_Arab"
name = "Central Kurdish"

[[languages]]
code = "crh_Latn"
name = "Crimean Tatar"

[[languages]]
code = "cym_Latn"
name = "Welsh"

[[languages]]
code = "dan_Latn"
name = "Danish"

[[languages]]
code = "deu_Latn"
name = "German"

[[languages]]
code = "dik_Latn"
name = "Southwestern Dinka"

[[languages]]
code = "dyu_Latn"
name = "Dyula"

[[languages]]
code = "dzo_Tibt"
name = "Dzongkha"

[[languages]]
code = "ell_Grek"
name = "Greek"

[[languages]]
code = "epo_Latn"
name = "Esperanto"

[[languages]]
code = "est_Latn"
name = "Estonian"

[[languages]]
code = "eus_Latn"
name = "Basque"

[[languages]]
code = "ewe_Latn"
name = "Ewe"

[[languages]]
code = "fao_Latn"
name = "Faroese"

[[languages]]
code = "fij_Latn"
name = "Fijian"

[[languages]]
code = "fin_Latn"
name = "Finnish"

[[languages]]
code = "fon_Latn"
name = "Fon"

[[languages]]
code = "fra_Latn"
name = "French"

[[languages]]
code = "fur_Latn"
name = "Friulian"

[[languages]]
code = "fuv_Latn"
name = "Nigerian Fulfulde"

[[languages]]
code = "gla_Latn"
name = "Scottish Gaelic"

[[languages]]
code = "gle_Latn"
name = "Irish"

[[languages]]
code = "glg_Latn"
name = "Galician"

[[languages]]
code = "grn_Latn"
name = "Guarani"

[[languages]]
code = "guj_Gujr"
name = "Gujarati"

[[languages]]
code = "hat_Latn"
name = "Haitian Creole"

[[languages]]
code = "hau_Latn"
name = "Hausa"

[[languages]]
code = "heb_Hebr"
name = "Hebrew"

[[languages]]
code = "hin_Deva"
name = "Hindi"

[[languages]]
code = "hne_Deva"
name = "Chhattisgarhi"

[[languages]]
code = "hrv_Latn"
name = "Croatian"

[[languages]]
code = "hun_Latn"
name = "Hungarian"

[[languages]]
code = "hye_Armn"
name = "Armenian"

[[languages]]
code = "ibo_Latn"
name = "Igbo"

[[languages]]
code = "ilo_Latn"
name = "Ilocano"

[[languages]]
code = "ind_Latn"
name = "Indonesian"

[[languages]]
code = "isl_Latn"
name = "Icelandic"

[[languages]]
code = "ita_Latn"
name = "Italian"

[[languages]]
code = "jav_Latn"
name = "Javanese"

[[languages]]
code = "jpn_Jpan"
name = "Japanese"

[[languages]]
code = "kab_Latn"
name = "Kabyle"

[[languages]]
code = "kac_Latn"
name = "Jingpho"

[[languages]]
code = "kam_Latn"
name = "Kamba"

[[languages]]
code = "kan_Knda"
name = "Kannada"

[[languages]]
code = "kas_Arab"
name = "Kashmiri (Arabic script)"

[[languages]]
code = "kas_Deva"
name = "Kashmiri (Devanagari script)"

[[languages]]
code = "kat_Geor"
name = "Georgian"

[[languages]]
code = "knc_Arab"
name = "Central Kanuri (Arabic script)"

[[languages]]
code = "knc_Latn"
name = "Central Kanuri (Latin script)"

[[languages]]
code = "kaz_Cyrl"
name = "Kazakh"

[[languages]]
code = "kbp_Latn"
name = "Kabiyè"

[[languages]]
code = "kea_Latn"
name = "Kabuverdianu"

[[languages]]
code = "khm_Khmr"
name = "Khmer"

[[languages]]
code = "kik_Latn"
name = "Kikuyu"

[[languages]]
code = "kin_Latn"
name = "Kinyarwanda"

[[languages]]
code = "kir_Cyrl"
name = "Kyrgyz"

[[languages]]
code = "kmb_Latn"
name = "Kimbundu"

[[languages]]
code = "kmr_Latn"
name = "Northern Kurdish"

[[languages]]
code = "kon_Latn"
name = "Kikongo"

[[languages]]
code = "kor_Hang"
name = "Korean"

[[languages]]
code = "lao_Laoo"
name = "Lao"

[[languages]]
code = "lij_Latn"
name = "Ligurian"

[[languages]]
code = "lim_Latn"
name = "Limburgish"

[[languages]]
code = "lin_Latn"
name = "Lingala"

[[languages]]
code = "lit_Latn"
name = "Lithuanian"

[[languages]]
code = "lmo_Latn"
name = "Lombard"

[[languages]]
code = "ltg_Latn"
name = "Latgalian"

[[languages]]
code = "ltz_Latn"
name = "Luxembourgish"

[[languages]]
code = "lua_Latn"
name = "Luba-Kasai"

[[languages]]
code = "lug_Latn"
name = "Ganda"

[[languages]]
code = "luo_Latn"
name = "Luo"

[[languages]]
code = "lus_Latn"
name = "Mizo"

[[languages]]
code = "lvs_Latn"
name = "Standard Latvian"

[[languages]]
code = "mag_Deva"
name = "Magahi"

[[languages]]
code = "mai_Deva"
name = "Maithili"

[[languages]]
code = "mal_Mlym"
name = "Malayalam"

[[languages]]
code = "mar_Deva"
name = "Marathi"

[[languages]]
code = "min_Arab"
name = "Minangkabau (Arabic script)"

[[languages]]
code = "min_Latn"
name = "Minangkabau (Latin script)"

[[languages]]
code = "mkd_Cyrl"
name = "Macedonian"

[[languages]]
code = "plt_Latn"
name = "Plateau Malagasy"

[[languages]]
code = "mlt_Latn"
name = "Maltese"

[[languages]]
code = "mni_Beng"
name = "Meitei (Bengali script)"

[[languages]]
code = "khk_Cyrl"
name = "Halh Mongolian"

[[languages]]
code = "mos_Latn"
name = "Mossi"

[[languages]]
code = "mri_Latn"
name = "Maori"

[[languages]]
code = "mya_Mymr"
name = "Burmese"

[[languages]]
code = "nld_Latn"
name = "Dutch"

[[languages]]
code = "nno_Latn"
name = "Norwegian Nynorsk"

[[languages]]
code = "nob_Latn"
name = "Norwegian Bokmål"

[[languages]]
code = "npi_Deva"
name = "Nepali"

[[languages]]
code = "nso_Latn"
name = "Northern Sotho"

[[languages]]
code = "nus_Latn"
name = "Nuer"

[[languages]]
code = "nya_Latn"
name = "Nyanja"

[[languages]]
code = "oci_Latn"
name = "Occitan"

[[languages]]
code = "gaz_Latn"
name = "West Central Oromo"

[[languages]]
code = "ory_Orya"
name = "Odia"

[[languages]]
code = "pag_Latn"
name = "Pangasinan"

[[languages]]
code = "pan_Guru"
name = "Eastern Panjabi"

[[languages]]
code = "pap_Latn"
name = "Papiamento"

[[languages]]
code = "pes_Arab"
name = "Western Persian"

[[languages]]
code = "pol_Latn"
name = "Polish"

[[languages]]
code = "por_Latn"
name = "Portuguese"

[[languages]]
code = "prs_Arab"
name = "Dari"

[[languages]]
code = "pbt_Arab"
name = "Southern Pashto"

[[languages]]
code = "quy_Latn"
name = "Ayacucho Quechua"

[[languages]]
code = "ron_Latn"
name = "Romanian"

[[languages]]
code = "run_Latn"
name = "Rundi"

[[languages]]
code = "sag_Latn"
name = "Sango"

[[languages]]
code = "san_Deva"
name = "Sanskrit"

[[languages]]
code = "sat_Olck"
name = "Santali"

[[languages]]
code = "scn_Latn"
name = "Sicilian"

[[languages]]
code = "shn_Mymr"
name = "Shan"

[[languages]]
code = "sin_Sinh"
name = "Sinhala"

[[languages]]
code = "slk_Latn"
name = "Slovak"

[[languages]]
code = "slv_Latn"
name = "Slovenian"

[[languages]]
code = "smo_Latn"
name = "Samoan"

[[languages]]
code = "sna_Latn"
name = "Shona"

[[languages]]
code = "snd_Arab"
name = "Sindhi"

[[languages]]
code = "som_Latn"
name = "Somali"

[[languages]]
code = "sot_Latn"
name = "Southern Sotho"

[[languages]]
code = "spa_Latn"
name = "Spanish"

[[languages]]
code = "als_Latn"
name = "Tosk Albanian"

[[languages]]
code = "srd_Latn"
name = "Sardinian"

[[languages]]
code = "srp_Cyrl"
name = "Serbian"

[[languages]]
code = "ssw_Latn"
name = "Swati"

[[languages]]
code = "sun_Latn"
name = "Sundanese"

[[languages]]
code = "swe_Latn"
name = "Swedish"

[[languages]]
code = "swh_Latn"
name = "Swahili"

[[languages]]
code = "szl_Latn"
name = "Silesian"

[[languages]]
code = "tam_Taml"
name = "Tamil"

[[languages]]
code = "tat_Cyrl"
name = "Tatar"

[[languages]]
code = "tel_Telu"
name = "Telugu"

[[languages]]
code = "tgk_Cyrl"
name = "Tajik"

[[languages]]
code = "tgl_Latn"
name = "Tagalog"

[[languages]]
code = "tha_Thai"
name = "Thai"

[[languages]]
code = "tir_Ethi"
name = "Tigrinya"

[[languages]]
code = "taq_Latn"
name = "Tamasheq (Latin script)"

[[languages]]
code = "taq_Tfng"
name = "Tamasheq (Tifinagh script)"

[[languages]]
code = "tpi_Latn"
name = "Tok Pisin"

[[languages]]
code = "tsn_Latn"
name = "Tswana"

[[languages]]
code = "tso_Latn"
name = "Tsonga"

[[languages]]
code = "tuk_Latn"
name = "Turkmen"

[[languages]]
code = "tum_Latn"
name = "Tumbuka"

[[languages]]
code = "tur_Latn"
name = "Turkish"

[[languages]]
code = "twi_Latn"
name = "Twi"

[[languages]]
code = "tzm_Tfng"
name = "Central Atlas Tamazight"

[[languages]]
code = "uig_Arab"
name = "Uyghur"

[[languages]]
code = "ukr_Cyrl"
name = "Ukrainian"

[[languages]]
code = "umb_Latn"
name = "Umbundu"

[[languages]]
code = "urd_Arab"
name = "Urdu"

[[languages]]
code = "vec_Latn"
name = "Venetian"

[[languages]]
code = "vie_Latn"
name = "Vietnamese"

[[languages]]
code = "war_Latn"
name = "Waray"

[[languages]]
code = "wol_Latn"
name = "Wolof"

[[languages]]
code = "xho_Latn"
name = "Xhosa"

[[languages]]
code = "ydd_Hebr"
name = "Eastern Yiddish"

[[languages]]
code = "yor_Latn"
name = "Yoruba"

[[languages]]
code = "yue_Hant"
name = "Yue Chinese"

[[languages]]
code = "zho_Hans"
name = "Chinese (Simplified)"

[[languages]]
code = "zho_Hant"
name = "Chinese (Traditional)"

[[languages]]
code = "zsm_Latn"
name = "Standard Malay"

[[languages]]
code = "zul_Latn"
name = "Zulu"
)toml";

// Languages the application presents by their own name.
constexpr std::string_view endonyms_toml = R"toml(
[names]
azj = "Azərbaycanca"
deu = "Deutsch"
en = "English"
fra = "Français"
jpn = "日本語"
kaa = "Qaraqalpaqsha"
kaz = "Қазақша"
kir = "Кыргызча"
kor = "한국어"
ru = "Русский"
spa = "Español"
tgk = "Тоҷикӣ"
tuk = "Türkmençe"
tur = "Türkçe"
ukr = "Українська"
uz = "Oʻzbekcha"
zho = "中文"
)toml";

// Counts parses of the embedded catalog only; direct calls of parse_language_catalog leave it
// alone. It is raised inside the static's initializer, so it goes from 0 to 1 on first use and
// normally stays there. It is atomic because it may be read while another thread is doing that
// first parse.
std::atomic<std::size_t> catalog_parses{0};

// Turns the exception toml++ throws on bad syntax into a config error, so the callers below deal
// with results only. This relies on toml++ being built with exceptions, where parse returns a
// plain table.
Result<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        // Only the description is kept; the line and column that the exception also carries are
        // dropped.
        return Unexpected(CoreError::config(std::string(e.description())));
    }
}

// Ends the process after printing the reason to stderr. Being noreturn, it lets the callers below
// dereference their result right after the check.
[[noreturn]] void embedded_fault(const char* what, const CoreError& error) {
    std::fprintf(stderr, "%s: %s\n", what, error.display().c_str());
    std::abort();
}

// Parses the embedded catalog once. The language makes initialization of a local static
// thread-safe: threads that arrive during the first call wait for it, and later ones get the
// finished object. The reference stays valid for the rest of the program, and the views handed out
// below depend on that.
const LanguageCatalog& catalog() {
    static const LanguageCatalog parsed = [] {
        catalog_parses.fetch_add(1);
        auto cat = parse_language_catalog(catalog_toml);
        if (!cat) embedded_fault("embedded language catalog is valid", cat.error());
        // The result is a local about to go away, so its catalog is moved out rather than copied.
        return std::move(*cat);
    }();
    return parsed;
}

// Same scheme as catalog(), with its own static, so asking for a native name does not parse the
// catalog. These parses are not counted.
const Endonyms& endonyms() {
    static const Endonyms parsed = [] {
        auto names = parse_endonyms(endonyms_toml);
        if (!names) embedded_fault("embedded endonyms are valid", names.error());
        return std::move(*names);
    }();
    return parsed;
}

}  // namespace

// Reads `[[languages]]` entries in file order, which becomes the order of the catalog. The first
// bad entry ends the parse with an error, and the entries read before it are discarded. Duplicate
// codes are not looked for, and an empty array gives an empty catalog.
Result<LanguageCatalog> parse_language_catalog(std::string_view toml_text) {
    auto doc = parse_toml(toml_text);
    if (!doc) return Unexpected(doc.error());
    // Indexing a toml++ table with an absent key yields an empty view, whose as_array() is null. A
    // missing `languages` and one of another type therefore end in the same error.
    const toml::array* list = (*doc)["languages"].as_array();
    if (!list) return Unexpected(CoreError::config("missing field `languages`"));
    LanguageCatalog out;
    out.languages.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        // Null when the element is something other than a table, as in `languages = ["eng_Latn"]`,
        // which is reported as languages[0]; the index in the messages counts from zero.
        const toml::table* entry = (*list)[i].as_table();
        if (!entry)
            return Unexpected(CoreError::config("languages[" + std::to_string(i) + "] is not a table"));
        // The value is empty both when the key is absent and when it is not a string, so `code =
        // 5` is also reported as a missing field. If both fields are bad, the error names `code`,
        // which is tested first.
        const auto code = (*entry)["code"].value<std::string>();
        const auto name = (*entry)["name"].value<std::string>();
        if (!code)
            return Unexpected(
                CoreError::config("languages[" + std::to_string(i) + "]: missing field `code`"));
        if (!name)
            return Unexpected(
                CoreError::config("languages[" + std::to_string(i) + "]: missing field `name`"));
        out.languages.push_back({*code, *name});
    }
    return out;
}

// Reads the `[names]` table into a map from code to name. Keys are stored as written, but
// native_name searches with the result of base_key, so a key is found only if it is a lower-case
// base code: "uz" works, "uzn" or "uzn_Latn" would never be hit.
Result<Endonyms> parse_endonyms(std::string_view toml_text) {
    auto doc = parse_toml(toml_text);
    if (!doc) return Unexpected(doc.error());
    const toml::table* names = (*doc)["names"].as_table();
    if (!names) return Unexpected(CoreError::config("missing field `names`"));
    Endonyms out;
    // A key repeated in the text does not get this far, because TOML forbids it and the parse
    // above fails.
    for (const auto& [key, value] : *names) {
        const auto text = value.value<std::string>();
        // One value that is not a string rejects the whole table, and the error names its key.
        if (!text)
            return Unexpected(CoreError::config("names." + std::string(key.str()) + " is not a string"));
        out.names.emplace(std::string(key.str()), *text);
    }
    return out;
}

// The first call may parse the embedded text; the vector is not changed afterwards, so references
// into it stay valid.
const std::vector<Language>& language_catalog() { return catalog().languages; }

// Cuts the script suffix and maps three languages to their two-letter codes: "uzn_Latn" gives
// "uz", "deu_Latn" gives "deu", and "zho_Hans" and "zho_Hant" both give "zho". The result is
// either a literal or a view into `code`, so it must not outlive the caller's string.
std::string_view base_language(std::string_view code) {
    // Without an underscore find returns npos, and substr then takes the whole code, so "kaa"
    // stays "kaa" and an empty code stays empty.
    const std::string_view part = code.substr(0, code.find('_'));
    // Both Uzbek codes share one base, which lets "uzb" match the catalog's "uzn_Latn". A new
    // alias here must agree with the keys of the embedded endonyms, which already use "uz", "ru"
    // and "en".
    if (part == "uzn" || part == "uzb") return "uz";
    if (part == "rus") return "ru";
    if (part == "eng") return "en";
    return part;
}

// The form to use for stored keys and exact comparison: "DEU_Latn" becomes "deu". It returns a
// string of its own, so unlike the view from base_language it may outlive the argument.
std::string base_key(std::string_view code) { return ascii_lower(base_language(code)); }

// Finds the endonym by base key, so the script plays no part: "zho_Hant" is looked up as "zho" and
// gives "中文". A language without an entry, such as "afr_Latn", gives nullopt, and the caller has
// to choose another name.
std::optional<std::string_view> native_name(std::string_view code) {
    const std::string key = base_key(code);
    const auto& names = endonyms().names;
    const auto it = names.find(key);
    if (it == names.end()) return std::nullopt;
    // The view points into the static map, not into the local key, so it remains valid after the
    // return.
    return std::string_view(it->second);
}

// Gives the catalog's English name for a code in full or short form. The scan is linear and the
// first entry with the same base wins, so the catalog's order matters: "ace_Latn" gives "Acehnese
// (Arabic script)", because "ace_Arab" stands before it.
std::optional<std::string_view> base_language_name(std::string_view code) {
    const std::string_view base = base_language(code);
    for (const auto& lang : language_catalog()) {
        // The catalog's code is reduced as well; otherwise "ru" would never equal "rus_Cyrl". Both
        // sides become "ru" and the name is "Russian". Ignoring case allows "DEU" to find
        // "deu_Latn" without building a lower-cased string for each entry.
        if (equal_ignoring_ascii_case(base_language(lang.code), base)) return std::string_view(lang.name);
    }
    return std::nullopt;
}

// Reading the count does not itself cause a parse, so it is 0 until something has asked for the
// catalog.
std::size_t language_catalog_parse_count() { return catalog_parses.load(); }

}  // namespace ovisto::translate
