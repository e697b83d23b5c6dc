// The recognition catalogue compiled into the program.
#include "core/recognition/model_manager.hpp"

namespace ovisto::models {

namespace {

// Parsed at run time by the same reader as a downloaded catalogue, so a mistake in this text makes
// both catalog() and dictionaries() fail for all entries. Every language needs code, name and
// script as strings. A [[languages.urls]] table belongs to the [[languages]] entry above it and
// has to stand before the next one. Giving an entry one address cuts it off from the settings'
// sources, so list every variant it should offer. Codes are matched exactly, case included, and
// fill "{code}" in templates, so a "script/..." code adds a path segment there.
constexpr std::string_view kBuiltinCatalog = R"toml(# Recognition languages and spelling dictionaries the program offers. Entries without
# [[languages.urls]] take their locations from the [[models.sources]] settings.

[[languages]]
code = "afr"
name = "Afrikaans"
script = "Latin"

[[languages]]
code = "amh"
name = "Amharic"
script = "Ethiopic"

[[languages]]
code = "ara"
name = "Arabic"
script = "Arabic"

[[languages]]
code = "asm"
name = "Assamese"
script = "Bengali"

[[languages]]
code = "aze"
name = "Azerbaijani"
script = "Latin"

[[languages]]
code = "aze_cyrl"
name = "Azerbaijani (Cyrillic)"
script = "Cyrillic"

[[languages]]
code = "bel"
name = "Belarusian"
script = "Cyrillic"

[[languages]]
code = "ben"
name = "Bengali"
script = "Bengali"

[[languages]]
code = "bod"
name = "Tibetan"
script = "Tibetan"

[[languages]]
code = "bos"
name = "Bosnian"
script = "Latin"

[[languages]]
code = "bre"
name = "Breton"
script = "Latin"

[[languages]]
code = "bul"
name = "Bulgarian"
script = "Cyrillic"

[[languages]]
code = "cat"
name = "Catalan"
script = "Latin"

[[languages]]
code = "ceb"
name = "Cebuano"
script = "Latin"

[[languages]]
code = "ces"
name = "Czech"
script = "Latin"

[[languages]]
code = "chi_sim"
name = "Chinese (Simplified)"
script = "Han"

[[languages]]
code = "chi_sim_vert"
name = "Chinese (Simplified, vertical)"
script = "Han"

[[languages]]
code = "chi_tra"
name = "Chinese (Traditional)"
script = "Han"

[[languages]]
code = "chi_tra_vert"
name = "Chinese (Traditional, vertical)"
script = "Han"

[[languages]]
code = "chr"
name = "Cherokee"
script = "Cherokee"

[[languages]]
code = "cos"
name = "Corsican"
script = "Latin"

[[languages]]
code = "cym"
name = "Welsh"
script = "Latin"

[[languages]]
code = "dan"
name = "Danish"
script = "Latin"

[[languages]]
code = "deu"
name = "German"
script = "Latin"

[[languages]]
code = "deu_latf"
name = "German (Fraktur)"
script = "Latin"

[[languages]]
code = "div"
name = "Dhivehi"
script = "Thaana"

[[languages]]
code = "dzo"
name = "Dzongkha"
script = "Tibetan"

[[languages]]
code = "ell"
name = "Greek"
script = "Greek"

[[languages]]
code = "eng"
name = "English"
script = "Latin"

[[languages]]
code = "enm"
name = "English (Middle)"
script = "Latin"

[[languages]]
code = "epo"
name = "Esperanto"
script = "Latin"

[[languages]]
code = "equ"
name = "Math / equations"
script = "Symbols"

[[languages]]
code = "est"
name = "Estonian"
script = "Latin"

[[languages]]
code = "eus"
name = "Basque"
script = "Latin"

[[languages]]
code = "fao"
name = "Faroese"
script = "Latin"

[[languages]]
code = "fas"
name = "Persian"
script = "Arabic"

[[languages]]
code = "fil"
name = "Filipino"
script = "Latin"

[[languages]]
code = "fin"
name = "Finnish"
script = "Latin"

[[languages]]
code = "fra"
name = "French"
script = "Latin"

[[languages]]
code = "frm"
name = "French (Middle)"
script = "Latin"

[[languages]]
code = "fry"
name = "Western Frisian"
script = "Latin"

[[languages]]
code = "gla"
name = "Scottish Gaelic"
script = "Latin"

[[languages]]
code = "gle"
name = "Irish"
script = "Latin"

[[languages]]
code = "glg"
name = "Galician"
script = "Latin"

[[languages]]
code = "grc"
name = "Greek (Ancient)"
script = "Greek"

[[languages]]
code = "guj"
name = "Gujarati"
script = "Gujarati"

[[languages]]
code = "hat"
name = "Haitian Creole"
script = "Latin"

[[languages]]
code = "heb"
name = "Hebrew"
script = "Hebrew"

[[languages]]
code = "hin"
name = "Hindi"
script = "Devanagari"

[[languages]]
code = "hrv"
name = "Croatian"
script = "Latin"

[[languages]]
code = "hun"
name = "Hungarian"
script = "Latin"

[[languages]]
code = "hye"
name = "Armenian"
script = "Armenian"

[[languages]]
code = "iku"
name = "Inuktitut"
script = "Canadian Aboriginal"

[[languages]]
code = "ind"
name = "Indonesian"
script = "Latin"

[[languages]]
code = "isl"
name = "Icelandic"
script = "Latin"

[[languages]]
code = "ita"
name = "Italian"
script = "Latin"

[[languages]]
code = "ita_old"
name = "Italian (Old)"
script = "Latin"

[[languages]]
code = "jav"
name = "Javanese"
script = "Latin"

[[languages]]
code = "jpn"
name = "Japanese"
script = "Japanese"

[[languages]]
code = "jpn_vert"
name = "Japanese (vertical)"
script = "Japanese"

[[languages]]
code = "kan"
name = "Kannada"
script = "Kannada"

[[languages]]
code = "kat"
name = "Georgian"
script = "Georgian"

[[languages]]
code = "kat_old"
name = "Georgian (Old)"
script = "Georgian"

[[languages]]
code = "kaz"
name = "Kazakh"
script = "Cyrillic"

[[languages]]
code = "khm"
name = "Khmer"
script = "Khmer"

[[languages]]
code = "kir"
name = "Kyrgyz"
script = "Cyrillic"

[[languages]]
code = "kmr"
name = "Kurmanji (Northern Kurdish)"
script = "Latin"

[[languages]]
code = "kor"
name = "Korean"
script = "Hangul"

[[languages]]
code = "kor_vert"
name = "Korean (vertical)"
script = "Hangul"

[[languages]]
code = "lao"
name = "Lao"
script = "Lao"

[[languages]]
code = "lat"
name = "Latin"
script = "Latin"

[[languages]]
code = "lav"
name = "Latvian"
script = "Latin"

[[languages]]
code = "lit"
name = "Lithuanian"
script = "Latin"

[[languages]]
code = "ltz"
name = "Luxembourgish"
script = "Latin"

[[languages]]
code = "mal"
name = "Malayalam"
script = "Malayalam"

[[languages]]
code = "mar"
name = "Marathi"
script = "Devanagari"

[[languages]]
code = "mkd"
name = "Macedonian"
script = "Cyrillic"

[[languages]]
code = "mlt"
name = "Maltese"
script = "Latin"

[[languages]]
code = "mon"
name = "Mongolian"
script = "Cyrillic"

[[languages]]
code = "mri"
name = "Maori"
script = "Latin"

[[languages]]
code = "msa"
name = "Malay"
script = "Latin"

[[languages]]
code = "mya"
name = "Burmese"
script = "Myanmar"

[[languages]]
code = "nep"
name = "Nepali"
script = "Devanagari"

[[languages]]
code = "nld"
name = "Dutch"
script = "Latin"

[[languages]]
code = "nor"
name = "Norwegian"
script = "Latin"

[[languages]]
code = "oci"
name = "Occitan"
script = "Latin"

[[languages]]
code = "ori"
name = "Odia"
script = "Oriya"

[[languages]]
code = "osd"
name = "Orientation and script detection"
script = "Any"

[[languages]]
code = "pan"
name = "Punjabi"
script = "Gurmukhi"

[[languages]]
code = "pol"
name = "Polish"
script = "Latin"

[[languages]]
code = "por"
name = "Portuguese"
script = "Latin"

[[languages]]
code = "pus"
name = "Pashto"
script = "Arabic"

[[languages]]
code = "que"
name = "Quechua"
script = "Latin"

[[languages]]
code = "ron"
name = "Romanian"
script = "Latin"

[[languages]]
code = "rus"
name = "Russian"
script = "Cyrillic"

[[languages]]
code = "san"
name = "Sanskrit"
script = "Devanagari"

[[languages]]
code = "sin"
name = "Sinhala"
script = "Sinhala"

[[languages]]
code = "slk"
name = "Slovak"
script = "Latin"

[[languages]]
code = "slv"
name = "Slovenian"
script = "Latin"

[[languages]]
code = "snd"
name = "Sindhi"
script = "Arabic"

[[languages]]
code = "spa"
name = "Spanish"
script = "Latin"

[[languages]]
code = "spa_old"
name = "Spanish (Old)"
script = "Latin"

[[languages]]
code = "sqi"
name = "Albanian"
script = "Latin"

[[languages]]
code = "srp"
name = "Serbian"
script = "Cyrillic"

[[languages]]
code = "srp_latn"
name = "Serbian (Latin)"
script = "Latin"

[[languages]]
code = "sun"
name = "Sundanese"
script = "Latin"

[[languages]]
code = "swa"
name = "Swahili"
script = "Latin"

[[languages]]
code = "swe"
name = "Swedish"
script = "Latin"

[[languages]]
code = "syr"
name = "Syriac"
script = "Syriac"

[[languages]]
code = "tam"
name = "Tamil"
script = "Tamil"

[[languages]]
code = "tat"
name = "Tatar"
script = "Cyrillic"

[[languages]]
code = "tel"
name = "Telugu"
script = "Telugu"

[[languages]]
code = "tgk"
name = "Tajik"
script = "Cyrillic"

[[languages]]
code = "tha"
name = "Thai"
script = "Thai"

[[languages]]
code = "tir"
name = "Tigrinya"
script = "Ethiopic"

[[languages]]
code = "ton"
name = "Tongan"
script = "Latin"

[[languages]]
code = "tur"
name = "Turkish"
script = "Latin"

[[languages]]
code = "uig"
name = "Uyghur"
script = "Arabic"

[[languages]]
code = "ukr"
name = "Ukrainian"
script = "Cyrillic"

[[languages]]
code = "urd"
name = "Urdu"
script = "Arabic"

[[languages]]
code = "uzb"
name = "Uzbek"
script = "Latin"

[[languages]]
code = "uzb_cyrl"
name = "Uzbek (Cyrillic)"
script = "Cyrillic"

[[languages]]
code = "vie"
name = "Vietnamese"
script = "Latin"

[[languages]]
code = "yid"
name = "Yiddish"
script = "Hebrew"

[[languages]]
code = "yor"
name = "Yoruba"
script = "Latin"

[[languages]]
code = "kaa_cyrl"
name = "Karakalpak (Cyrillic)"
script = "Cyrillic"

[[languages.urls]]
variant = "best"
url = "https://cdn.ovisto.uz/desktop/models/tessdata/best/kaa_cyrl.traineddata"

[[languages.urls]]
variant = "fast"
url = "https://cdn.ovisto.uz/desktop/models/tessdata/fast/kaa_cyrl.traineddata"

[[languages]]
code = "kaa_Latn"
name = "Karakalpak (Latin)"
script = "Latin"

[[languages.urls]]
variant = "best"
url = "https://cdn.ovisto.uz/desktop/models/tessdata/kaa_Latn.traineddata"

[[languages.urls]]
variant = "fast"
url = "https://cdn.ovisto.uz/desktop/models/tessdata/kaa_Latn.traineddata"

[[languages]]
code = "script/Arabic"
name = "Arabic script"
script = "Arabic"

[[languages]]
code = "script/Armenian"
name = "Armenian script"
script = "Armenian"

[[languages]]
code = "script/Bengali"
name = "Bengali script"
script = "Bengali"

[[languages]]
code = "script/Canadian_Aboriginal"
name = "Canadian Aboriginal script"
script = "Canadian Aboriginal"

[[languages]]
code = "script/Cherokee"
name = "Cherokee script"
script = "Cherokee"

[[languages]]
code = "script/Cyrillic"
name = "Cyrillic script"
script = "Cyrillic"

[[languages]]
code = "script/Devanagari"
name = "Devanagari script"
script = "Devanagari"

[[languages]]
code = "script/Ethiopic"
name = "Ethiopic script"
script = "Ethiopic"

[[languages]]
code = "script/Fraktur"
name = "Fraktur script"
script = "Fraktur"

[[languages]]
code = "script/Georgian"
name = "Georgian script"
script = "Georgian"

[[languages]]
code = "script/Greek"
name = "Greek script"
script = "Greek"

[[languages]]
code = "script/Gujarati"
name = "Gujarati script"
script = "Gujarati"

[[languages]]
code = "script/Gurmukhi"
name = "Gurmukhi script"
script = "Gurmukhi"

[[languages]]
code = "script/HanS"
name = "Han (Simplified) script"
script = "Han"

[[languages]]
code = "script/HanS_vert"
name = "Han (Simplified, vertical) script"
script = "Han"

[[languages]]
code = "script/HanT"
name = "Han (Traditional) script"
script = "Han"

[[languages]]
code = "script/HanT_vert"
name = "Han (Traditional, vertical) script"
script = "Han"

[[languages]]
code = "script/Hangul"
name = "Hangul script"
script = "Hangul"

[[languages]]
code = "script/Hangul_vert"
name = "Hangul (vertical) script"
script = "Hangul"

[[languages]]
code = "script/Hebrew"
name = "Hebrew script"
script = "Hebrew"

[[languages]]
code = "script/Japanese"
name = "Japanese script"
script = "Japanese"

[[languages]]
code = "script/Japanese_vert"
name = "Japanese (vertical) script"
script = "Japanese"

[[languages]]
code = "script/Kannada"
name = "Kannada script"
script = "Kannada"

[[languages]]
code = "script/Khmer"
name = "Khmer script"
script = "Khmer"

[[languages]]
code = "script/Lao"
name = "Lao script"
script = "Lao"

[[languages]]
code = "script/Latin"
name = "Latin script"
script = "Latin"

[[languages]]
code = "script/Malayalam"
name = "Malayalam script"
script = "Malayalam"

[[languages]]
code = "script/Myanmar"
name = "Myanmar script"
script = "Myanmar"

[[languages]]
code = "script/Oriya"
name = "Oriya script"
script = "Oriya"

[[languages]]
code = "script/Sinhala"
name = "Sinhala script"
script = "Sinhala"

[[languages]]
code = "script/Syriac"
name = "Syriac script"
script = "Syriac"

[[languages]]
code = "script/Tamil"
name = "Tamil script"
script = "Tamil"

[[languages]]
code = "script/Telugu"
name = "Telugu script"
script = "Telugu"

[[languages]]
code = "script/Thaana"
name = "Thaana script"
script = "Thaana"

[[languages]]
code = "script/Thai"
name = "Thai script"
script = "Thai"

[[languages]]
code = "script/Tibetan"
name = "Tibetan script"
script = "Tibetan"

[[languages]]
code = "script/Vietnamese"
name = "Vietnamese script"
script = "Vietnamese"

# Downloadable dictionaries carry a [dictionaries.source] table with the published files'
# SHA-256 digests; an entry without one offers nothing to download.

[[dictionaries]]
code = "en"
name = "English (US)"

[[dictionaries]]
code = "ru"
name = "Русский"

[[dictionaries]]
code = "uz"
name = "Oʻzbekcha"
apostrophes = "uzbek"

[[dictionaries]]
code = "uz_Cyrl"
name = "Ўзбекча"

[[dictionaries]]
code = "kaa"
name = "Qaraqalpaqsha"
)toml";

}  // namespace

// Hands out a view of a constant with static storage, so it stays valid for the whole run and
// nothing is copied or parsed here. The constant itself is private to its namespace and this
// function is the way to it from outside. Callers parse the text on each call and own the result,
// which is why they may move lists out of it without harm to the next caller.
std::string_view builtin_catalog() { return kBuiltinCatalog; }

}  // namespace ovisto::models
