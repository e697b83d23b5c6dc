#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/base/applog.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/toml_file.hpp"
#include "core/recognition/model_manager.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::models {
namespace {

using test::TempDir;
using test::write_bytes;

// Returns the first entry with this code, or null. The pointer refers into `list`, so it is valid
// only while that vector lives unchanged. With a repeated code the later entries are not reachable
// this way.
const CatalogEntry* find(const std::vector<CatalogEntry>& list, std::string_view code) {
    for (const auto& e : list)
        if (e.code == code) return &e;
    return nullptr;
}

TEST(Catalog, BuiltInListHasEveryLanguageAndDictionaryInOrder) {
    TempDir dir;
    const ModelManager m = test::manager_at(dir.path(), "https://h");
    auto list = m.catalog();
    ASSERT_TRUE(list) << list.error().display();
    // 164 is 125 language models, 2 Karakalpak ones and 37 scripts (indices 127 to 163). Adding a
    // built-in entry shifts the fixed indices here and in the cache test.
    ASSERT_EQ(list->size(), 164u);
    EXPECT_EQ(std::count_if(list->begin(), list->end(), [](auto& e) { return e.script == "Latin"; }), 65);
    EXPECT_EQ(std::count_if(list->begin(), list->end(), [](auto& e) { return e.script == "Cyrillic"; }), 15);
    std::set<std::string> codes;
    // insert() reports false in `second` for a code already in the set, so a duplicate fails and
    // is named.
    for (const auto& e : *list) EXPECT_TRUE(codes.insert(e.code).second) << e.code;
    // 125 language models in code order, then the two Karakalpak ones, then the scripts.
    EXPECT_TRUE(std::is_sorted(list->begin(), list->begin() + 125,
                               [](auto& a, auto& b) { return a.code < b.code; }));
    EXPECT_EQ((*list)[0].code, "afr");
    EXPECT_EQ((*list)[125].code, "kaa_cyrl");
    EXPECT_EQ((*list)[126].code, "kaa_Latn");
    EXPECT_EQ((*list)[127].code, "script/Arabic");
    EXPECT_EQ(list->back().code, "script/Vietnamese");
    for (std::size_t i = 127; i < 164; ++i) EXPECT_TRUE((*list)[i].name.ends_with(" script")) << (*list)[i].code;

    struct Row {
        const char* code;
        const char* name;
        const char* script;
    };
    const Row rows[] = {{"osd", "Orientation and script detection", "Any"},
                        {"equ", "Math / equations", "Symbols"},
                        {"deu_latf", "German (Fraktur)", "Latin"},
                        {"uzb", "Uzbek", "Latin"},
                        {"uzb_cyrl", "Uzbek (Cyrillic)", "Cyrillic"},
                        {"kaa_cyrl", "Karakalpak (Cyrillic)", "Cyrillic"},
                        {"kaa_Latn", "Karakalpak (Latin)", "Latin"},
                        {"script/Canadian_Aboriginal", "Canadian Aboriginal script", "Canadian Aboriginal"},
                        {"script/HanT_vert", "Han (Traditional, vertical) script", "Han"},
                        {"script/Hangul_vert", "Hangul (vertical) script", "Hangul"}};
    for (const auto& r : rows) {
        const CatalogEntry* e = find(*list, r.code);
        ASSERT_TRUE(e) << r.code;
        EXPECT_EQ(e->name, r.name);
        EXPECT_EQ(e->script, r.script);
    }
    // Sources fill every entry but the two that list their own locations.
    const CatalogEntry* latin = find(*list, "script/Latin");
    // The template's {code} is filled with the whole code, slash included, so a script model ends
    // up in a "script" subdirectory of the variant's address.
    ASSERT_EQ(latin->urls.size(), 2u);
    EXPECT_EQ(latin->urls[0], (VariantUrl{"best", "https://h/best/script/Latin.traineddata"}));
    const CatalogEntry* kaa = find(*list, "kaa_Latn");
    ASSERT_EQ(kaa->urls.size(), 2u);
    // Both variants of this entry share one address, while those of kaa_cyrl differ, so equal
    // addresses must not be taken for a mistake in general.
    EXPECT_EQ(kaa->urls[0].url, kaa->urls[1].url);
    EXPECT_TRUE(kaa->urls[0].url.ends_with("/kaa_Latn.traineddata"));
    const CatalogEntry* kaa_cyrl = find(*list, "kaa_cyrl");
    EXPECT_NE(kaa_cyrl->urls[0].url, kaa_cyrl->urls[1].url);

    auto dicts = m.dictionaries();
    ASSERT_TRUE(dicts);
    std::vector<std::string> dict_codes;
    for (const auto& d : *dicts) dict_codes.push_back(d.code);
    EXPECT_EQ(dict_codes, (std::vector<std::string>{"en", "ru", "uz", "uz_Cyrl", "kaa"}));
    EXPECT_EQ((*dicts)[2].apostrophes, Apostrophes::Uzbek);
    // The bytes CA BB are U+02BB in UTF-8, not an ASCII apostrophe. The escape ends before "z",
    // which is no hex digit.
    EXPECT_EQ((*dicts)[2].name, "O\xCA\xBBzbekcha");
    // Only a digest taken from the published file may stand in a source; none is shipped.
    for (const auto& d : *dicts) EXPECT_FALSE(d.source) << d.code;
}

TEST(Catalog, SourcesTemplatesAndReservedVariants) {
    TempDir dir;
    ModelManager m = test::manager_at(dir.path(), "https://h");
    auto src = m.source("uzb", "fast");
    ASSERT_TRUE(src);
    EXPECT_EQ(src->first.name, "Uzbek");
    EXPECT_EQ(src->second, "https://h/fast/uzb.traineddata");

    struct Case {
        std::string code, variant;
        ErrorKind kind;
        std::string text;
    };
    // The code is judged before the variant: "xyz" with "custom" is a missing model, while the
    // known "eng" with "pack" is a configuration error. The text for a missing model is the bare
    // code.
    const Case failures[] = {{"xyz", "best", ErrorKind::ModelMissing, "xyz"},
                             {"xyz", "custom", ErrorKind::ModelMissing, "xyz"},
                             {"eng", "pack", ErrorKind::Config, "no pack source for model eng"},
                             {"eng", "huge", ErrorKind::Config, "no huge source for model eng"}};
    for (const auto& c : failures) {
        auto r = m.source(c.code, c.variant);
        ASSERT_FALSE(r) << c.code << " " << c.variant;
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().text, c.text);
    }
    // This entry lists addresses under "custom" and "pack", so a nullopt for them shows that the
    // names are refused, not merely absent. "best" from the same entry still resolves.
    CatalogEntry odd{"x", "X", "Latin", {{"custom", "https://h/c"}, {"pack", "https://h/p"}, {"best", "https://h/b"}}};
    for (const char* reserved : {"custom", "pack", "active"}) EXPECT_EQ(variant_url(odd, reserved), std::nullopt);
    EXPECT_EQ(variant_url(odd, "best"), "https://h/b");

    m.settings.sources = {{"one", "best", "https://h/{code}/{code}"}, {"fixed", "fast", "https://h/all"}};
    auto list = m.catalog();
    ASSERT_TRUE(list);
    EXPECT_EQ(find(*list, "eng")->urls,
              (std::vector<VariantUrl>{{"best", "https://h/eng/eng"}, {"fast", "https://h/all"}}));
    m.settings.sources.clear();
    list = m.catalog();
    ASSERT_TRUE(list);
    // Compares two truth values: without sources an entry must have no address, except for the two
    // Karakalpak models, which bring their own and must keep them.
    for (const auto& e : *list)
        EXPECT_EQ(e.urls.empty(), e.code != "kaa_cyrl" && e.code != "kaa_Latn") << e.code;
}

TEST(Catalog, CachedCatalogueMergesOnlyWhileAnAddressIsSet) {
    TempDir dir;
    ModelManager m = test::manager_at(dir.path(), "https://h");
    const auto cached = dir / "catalog.toml";
    auto codes_of = [](const std::vector<CatalogEntry>& l) {
        std::vector<std::string> out;
        for (const auto& e : l) out.push_back(e.code);
        return out;
    };

    struct Case {
        std::string name;
        std::optional<std::string> file;  // none: a directory named catalog.toml
        bool address = true;
        std::function<void(const Result<std::vector<CatalogEntry>>&, const Result<std::vector<DictionaryEntry>>&)>
            check;
        bool aside = false;  // renamed to "catalog.toml.invalid"
    };
    // "eng" exists in the built-in list and gives no addresses; "tlh" is new, appears twice, and
    // only its first entry has an address. This covers replacing, appending and filling in one
    // file.
    const std::string overlay = R"toml(
[[languages]]
code = "eng"
name = "English (new)"
script = "Latin"

[[languages]]
code = "tlh"
name = "Klingon"
script = "Latin"
[[languages.urls]]
variant = "best"
url = "https://other/tlh"

[[languages]]
code = "tlh"
name = "Klingon again"
script = "Latin"
)toml";
    // Keys deeper than the TOML guard takes (the parser would recurse once per part), a file
    // past the size cap, and every file that does not read as a catalogue: none is one this
    // program wrote, so it goes aside and the built-in catalogue stands.
    std::string deep = "[[languages]]\ncode = \"x\"\n";
    for (int i = 0; i < 100'000; ++i) deep += "a.";
    deep += "b = 1\n";
    std::string large = overlay;
    // The overlay ends with a newline, so the padding forms one long comment and the file stays
    // valid TOML. Being one byte over the cap is the only reason to refuse it.
    large.resize(limits::kRecognitionCatalogMaxBytes + 1, '#');
    const auto builtin_only = [](auto& l, auto& d) {
        ASSERT_TRUE(l) << l.error().display();
        EXPECT_EQ(l->size(), 164u);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->size(), 5u);
    };
    const Case cases[] = {
        {"keys deeper than the guard", deep, true, builtin_only, true},
        {"larger than the cap", large, true, builtin_only, true},
        {"no address: even a broken file is ignored", "not toml [[", false,
         [](auto& l, auto& d) {
             ASSERT_TRUE(l);
             ASSERT_TRUE(d);
             EXPECT_EQ(l->size(), 164u);
         }},
        {"a directory is no catalogue", std::nullopt, true, [](auto& l, auto&) { EXPECT_TRUE(l); }},
        {"languages replace in place and append", overlay, true,
         [&](auto& l, auto& d) {
             ASSERT_TRUE(l) << l.error().display();
             // 164 built-in entries plus both "tlh" ones. "eng" replaces its original at index 28
             // and adds nothing to the count.
             ASSERT_EQ(l->size(), 166u);
             EXPECT_EQ((*l)[28].code, "eng");
             EXPECT_EQ((*l)[28].name, "English (new)");
             EXPECT_EQ((*l)[28].urls.size(), 2u);  // sources fill it like any other entry
             EXPECT_EQ(codes_of(*l)[164], "tlh");
             // An entry that lists an address itself is not topped up from the sources, so there
             // is no "fast" one here, unlike for "eng".
             EXPECT_EQ((*l)[164].urls, (std::vector<VariantUrl>{{"best", "https://other/tlh"}}));
             EXPECT_EQ((*l)[165].name, "Klingon again");
             ASSERT_TRUE(d);
             EXPECT_EQ(d->size(), 5u);
         }},
        {"dictionaries only", "[[dictionaries]]\ncode = \"ru\"\nname = \"Russian\"\n", true,
         [](auto& l, auto& d) {
             ASSERT_TRUE(l);
             EXPECT_EQ(l->size(), 164u);
             ASSERT_TRUE(d);
             EXPECT_EQ((*d)[1].name, "Russian");
         }},
        {"a missing field", "[[languages]]\ncode = \"x\"\n", true, builtin_only, true},
        {"a repeated key", "[[languages]]\ncode = \"x\"\ncode = \"y\"\nname = \"n\"\nscript = \"s\"\n", true,
         builtin_only, true},
        {"a wrong type", "[[languages]]\ncode = 1\nname = \"n\"\nscript = \"s\"\n", true, builtin_only, true},
        {"not UTF-8", "[[languages]]\ncode = \"\xFF\"\n", true, builtin_only, true},
        {"a NUL", std::string("[[languages]]\ncode = \"x\0\"\n", 26), true, builtin_only, true},
        {"deep arrays", "a = " + std::string(5000, '[') + std::string(5000, ']') + "\n", true, builtin_only,
         true},
        {"deep inline tables",
         [] {
             // Opens and closes 5000 tables in balance around a single value, so depth is what
             // sets the file apart, not broken syntax.
             std::string t = "a = ";
             for (int i = 0; i < 5000; ++i) t += "{ b = ";
             t += "1";
             for (int i = 0; i < 5000; ++i) t += " }";
             return t + "\n";
         }(),
         true, builtin_only, true},
    };
    const fs::path log = dir / "app.log";
    set_aside_log(AppLog(log, 1 << 20));
    // The log is not emptied between cases, so the expected line count is the running total of
    // files set aside so far.
    std::size_t set_aside = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes recursively because the previous case may have left a directory under this name
        // instead of a file. The set-aside copy goes as well, so a leftover cannot pass for this
        // case's result.
        fs::remove_all(cached);
        fs::remove_all(dir / "catalog.toml.invalid");
        if (c.file)
            write_bytes(cached, *c.file);
        else
            fs::create_directories(cached);
        m.settings.catalog_url = c.address ? std::optional<std::string>("https://h/catalog.toml") : std::nullopt;
        // C++ leaves the order of these two calls open, so either may be the one that meets the
        // bad file. The other then finds it gone and must still return the built-in list.
        c.check(m.catalog(), m.dictionaries());
        // Set aside once, by the first reader, with one line saying where.
        EXPECT_EQ(fs::exists(dir / "catalog.toml.invalid"), c.aside);
        // Files that were accepted, the directory, and the broken file ignored for want of an
        // address all stay where they were.
        EXPECT_EQ(fs::exists(cached), !c.aside);
        if (c.aside) {
            ++set_aside;
            // The content must survive byte for byte. Dereferencing `file` works because the one
            // case without a file has `aside` false.
            EXPECT_EQ(*read_file(dir / "catalog.toml.invalid", 16u << 20), *c.file);
        }
        const std::string lines = tail(log, 100, 1 << 16);
        // The last line comes back without its newline, so a non-empty log has one line more than
        // it has newlines: three files set aside give 2 + 1, and an empty log gives 0.
        EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) + !lines.empty(),
                  set_aside);
        if (c.aside) {
            EXPECT_TRUE(lines.ends_with("WARN unreadable catalog.toml kept as catalog.toml.invalid in " +
                                        dir.path().string()))
                << lines;
        }
    }
    // The log is global and writes into this test's temporary directory, so it is dropped before
    // that directory goes away.
    set_aside_log(std::nullopt);
    // A cached entry with only a "best" location has no "fast" one.
    write_bytes(cached, "[[languages]]\ncode = \"eng\"\nname = \"E\"\nscript = \"Latin\"\n"
                        "[[languages.urls]]\nvariant = \"best\"\nurl = \"https://o/eng\"\n");
    // The last case left catalog_url set, which is why the file just written is read at all. Its
    // "eng" replaces the built-in entry, and having one address it gets none from the sources.
    auto fast = m.source("eng", "fast");
    ASSERT_FALSE(fast);
    EXPECT_EQ(fast.error().text, "no fast source for model eng");
}

TEST(Catalog, MergeRuleKeepsPositionsAndAppendsNewCodes) {
    struct R {
        std::string code;
        int v;
        bool operator==(const R&) const = default;
    };
    // "a" stands twice in the base. The result shows that an overlay entry replaces the last one
    // of its code, so {"a", 3} becomes 10 and then 11 while {"a", 1} stays. "c" is not in the
    // base, so both of its entries are appended in order, as with the two "tlh" entries above.
    const std::vector<R> base{{"a", 1}, {"b", 2}, {"a", 3}};
    const std::vector<R> overlay{{"a", 10}, {"c", 20}, {"a", 11}, {"c", 21}};
    EXPECT_EQ(merge_catalog(base, overlay), (std::vector<R>{{"a", 1}, {"b", 2}, {"a", 11}, {"c", 20}, {"c", 21}}));
}

}  // namespace
}  // namespace ovisto::models
