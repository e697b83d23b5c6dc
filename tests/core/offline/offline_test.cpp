/*
 * Exercises offline translation from the cutting of a text into units up to the opening of an
 * installed model, with a fake model behind the engine. A text becomes units to translate and
 * whitespace to keep; the engine sends the former to the model and sets the answers back between
 * the latter. The fake answers in the form "[source>target text]" and records its calls and added
 * packs in a shared log, so a test can check what reached the model as well as what came back.
 * Engine tests build theirs through EngineFixture, except the opener test, which goes through
 * open_engine and a model folder on disk.
 */
#include "core/offline/offline.hpp"

#include <gtest/gtest.h>

#include "tests/core/offline/model_store_fixture.hpp"
#include "tests/core/offline/offline_fake_model.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::offline {
namespace {

using K = Unit::Kind;

// Renders a plan as one line, K(...) for a kept unit and T(...) for one to translate, so a table
// row can state kinds, borders and order together.
std::string plan_text(const std::vector<Unit>& units) {
    std::string out;
    for (const auto& u : units) out += (u.kind == K::Keep ? "K(" : "T(") + u.text + ")";
    return out;
}

TEST(GroupUnits, PlansSentencesAndKeepsWhitespace) {
    const std::string long_sentence(600, 'x');
    struct Case {
        std::string text;
        std::size_t limit;
        std::string want;
    };
    // The limit decides whether sentences share a unit: "One.  Two." has 10 characters, so it
    // stays whole at 500 and splits at 8, with the two spaces as a kept unit. A sentence longer
    // than the limit is not cut, as the 600 letters at 500 show. A line break separates units even
    // when the limit has room.
    const std::vector<Case> cases = {
        {"", 500, ""},
        {" \n\t ", 500, "K( \n\t )"},
        {"One.  Two.", 500, "T(One.  Two.)"},
        {"One.  Two.", 8, "T(One.)K(  )T(Two.)"},
        {"First para, still.\n\nSecond para.", 500, "T(First para, still.)K(\n\n)T(Second para.)"},
        {"Why? Because.", 500, "T(Why? Because.)"},
        {"Why? Because.", 5, "T(Why?)K( )T(Because.)"},
        {"Arabic \xD8\x9F mark", 5, "T(Arabic \xD8\x9F mark)"},
        {long_sentence, 500, "T(" + long_sentence + ")"},
        {"No end  ", 500, "T(No end  )"},
        {"End.  ", 500, "T(End.)K(  )"},
        {"Line\n", 500, "T(Line)K(\n)"},
        {"  lead", 500, "K(  )T(lead)"},
        {"a.\xC2\xA0"
         "b.",
         2, "T(a.)K(\xC2\xA0)T(b.)"},
        {"Ja\xE3\x80\x82 Ok", 3, "T(Ja\xE3\x80\x82)K( )T(Ok)"},
    };
    // Whatever the plan, the units joined in order must give back the input byte for byte; a lost
    // or doubled space would show here.
    for (const auto& c : cases) {
        EXPECT_EQ(plan_text(group_units(c.text, c.limit)), c.want) << c.text;
        std::string joined;
        for (const auto& u : group_units(c.text, c.limit)) joined += u.text;
        EXPECT_EQ(joined, c.text);
    }
}

struct EngineFixture {
    // The model is moved into the engine, so the test keeps its view of it through this shared
    // log.
    std::shared_ptr<test::FakeModelLog> log = std::make_shared<test::FakeModelLog>();
    // A null modules pointer gives an engine without packs, which then has just the languages in
    // langs.
    std::unique_ptr<OfflineEngine> make(std::string result_case, std::shared_ptr<Modules> modules = nullptr,
                                        std::set<std::string, std::less<>> langs = {"uzn_Latn", "eng_Latn",
                                                                                    "kaa_Cyrl"}) {
        // The last two arguments, 0 and -3, are out of range on purpose: the first engine test
        // expects beam() and batch() to report 1 for them.
        auto e =
            OfflineEngine::from_parts(std::move(result_case), std::make_unique<test::FakeModel>(langs, log),
                                      std::move(modules), "Tiny", {"uzn_Latn", "kaa_Cyrl"}, 0, -3);
        return std::move(*e);
    }
};

TEST(OfflineEngine, TranslatesUnitsInOneCallAndReassembles) {
    EngineFixture f;
    auto engine = f.make("native");
    EXPECT_EQ(engine->beam(), 1);
    EXPECT_EQ(engine->batch(), 1);
    auto langs = engine->languages();
    ASSERT_TRUE(langs);
    ASSERT_EQ(langs->size(), 2u);
    EXPECT_EQ((*langs)[1].code, "kaa");
    EXPECT_EQ((*langs)[1].name, "Karakalpak");

    // Four texts, one model call: the first gives "Hi.", a kept blank line and "Bye.", the next
    // two give nothing to translate, the last gives "Ok". The three answers must find their way
    // back to the right texts, with the blank and empty ones returned unchanged.
    auto r = engine->session().translate_many({"Hi.\n\nBye.", "  ", "", "Ok"}, "eng_Latn", "uzn_Latn");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, (std::vector<std::string>{"[eng_Latn>uzn_Latn Hi.]\n\n[eng_Latn>uzn_Latn Bye.]", "  ", "",
                                            "[eng_Latn>uzn_Latn Ok]"}));
    ASSERT_EQ(f.log->calls.size(), 1u);
    EXPECT_EQ(f.log->calls[0], (std::vector<std::string>{"Hi.", "Bye.", "Ok"}));

    // Whitespace alone never reaches the model.
    ASSERT_TRUE(engine->session().translate(" \n ", "eng_Latn", "uzn_Latn"));
    EXPECT_EQ(f.log->calls.size(), 1u);

    // "kaa" reaches the model as "kaa_Cyrl".
    auto chunk = engine->translate_chunk("Hi", "kaa", "eng_Latn").wait();
    ASSERT_TRUE(chunk) << chunk.error().display();
    EXPECT_EQ(*chunk, "[kaa_Cyrl>eng_Latn Hi]");
}

TEST(OfflineEngine, ShortAnswerIsAnErrorNotLostText) {
    EngineFixture f;
    // The fake now returns one result too few. Two lines make two units, so a single answer cannot
    // be matched up, and the call must fail rather than return half a text.
    f.log->drop_last = true;
    auto engine = f.make("native");
    auto r = engine->session().translate("One.\nTwo.", "eng_Latn", "uzn_Latn");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "configuration error: offline translate failed: the model returned 1 results for 2 units");
}

TEST(OfflineEngine, OutputScriptFollowsResultCase) {
    EngineFixture f;
    struct Case {
        std::string result_case;
        std::string target;
        bool converted;
    };
    // Conversion happens only when the setting asks for the script the target does not already
    // have: "latin" changes kaa_Cyrl but not uzn_Latn. "cyrill" leaves English alone, and
    // "cyrillic" is not the accepted spelling, so it changes nothing.
    const std::vector<Case> cases = {
        {"latin", "kaa_Cyrl", true},     {"native", "kaa_Cyrl", false}, {"cyrill", "uzn_Latn", true},
        {"cyrillic", "uzn_Latn", false}, {"latin", "uzn_Latn", false},  {"cyrill", "eng_Latn", false},
    };
    for (const auto& c : cases) {
        auto engine = f.make(c.result_case);
        const auto session = engine->session();
        const std::vector<Unit> units = {{K::Translate, "x"}};
        std::size_t next = 0;
        // The model answers in the target's own script, Cyrillic for kaa_Cyrl and Latin otherwise,
        // so a difference after assembly can come only from the conversion.
        const std::string model_out = c.target == "kaa_Cyrl" ? "Сәлем" : "Salom";
        const std::string got = session.assemble(units, {model_out}, next, c.target);
        EXPECT_EQ(got != model_out, c.converted) << c.result_case << " " << c.target << " -> " << got;
    }
}

TEST(OfflineEngine, AddsPackModulesOnFirstUseOnly) {
    test::TempDir dir;
    EngineFixture f;
    auto modules = std::make_shared<Modules>();
    modules->dir = dir.path();
    // Sizes are 10, 4 and 4 bytes. Of the three files only the two packs are written below, and
    // only the Russian one has its listed size.
    modules->files = {{"core.bin", "core", 10, std::string(64, 'a'), std::nullopt, std::nullopt},
                      {"rus_Cyrl.bin", "pack", 4, std::string(64, 'a'), "rus_Cyrl", std::nullopt},
                      {"deu_Latn.bin", "pack", 4, std::string(64, 'a'), "deu_Latn", std::nullopt}};
    test::write_bytes(dir / "rus_Cyrl.bin", "abcd");
    test::write_bytes(dir / "deu_Latn.bin", "ab");  // wrong size: not installed
    auto engine = f.make("native", modules);
    // Russian is first the target and then the source; both directions need the pack, yet the log
    // must show it added once.
    ASSERT_TRUE(engine->session().translate("a", "eng_Latn", "rus_Cyrl"));
    ASSERT_TRUE(engine->session().translate("b", "rus_Cyrl", "eng_Latn"));
    EXPECT_EQ(f.log->added, (std::vector<std::string>{"rus_Cyrl.bin"}));
    auto missing = engine->session().translate("c", "eng_Latn", "deu_Latn");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().gap, ModelGap::pack_missing("deu_Latn"));
    // A language with no pack listed is a configuration error, unlike German above, whose pack is
    // listed but not usable and is reported as a gap that names it.
    auto unknown = engine->session().translate("c", "eng_Latn", "fra_Latn");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "configuration error: the offline model has no language fra_Latn");
}

TEST(OfflineEngine, NoPackOfAnotherBuildIsAdded) {
    test::TempDir dir;
    const auto set = test::make_set("c2", {{"rus_Cyrl", "rus_Cyrl.bin"}});
    test::install_locally(dir.path(), set);
    for (const std::string opened_for : {"c1", "c2"}) {
        EngineFixture f;
        auto modules = std::make_shared<Modules>();
        modules->dir = dir.path();
        // Both rounds use the same folder and the same file list, so this id alone decides. The
        // folder holds the "c2" set; an engine opened for "c1" must refuse its pack and leave the
        // model untouched.
        modules->core_id = opened_for;
        modules->files = model_store::ModelManifest::parse(set.manifest)->files;
        auto r = f.make("native", modules)->session().translate("a", "eng_Latn", "rus_Cyrl");
        if (opened_for == "c2") {
            EXPECT_TRUE(r) << r.error().display();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(),
                      "configuration error: the offline model was replaced while in use; translate again");
            EXPECT_TRUE(f.log->added.empty());
        }
    }
}

TEST(OfflineEngine, OpenerReadsTheInstalledModel) {
    test::TempDir dir;
    auto log = std::make_shared<test::FakeModelLog>();
    const auto loader = test::fake_loader(log, {"eng_Latn"});
    OpenerConfig config{dir.path(), "Metal", "native", 4, 2};
    auto none = open_engine(config, loader);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "the offline model is not installed");
    EXPECT_EQ(backend_code("Metal"), 0);
    // Backend names are matched with their case: "metal" does not get the code of "Metal".
    EXPECT_EQ(backend_code("metal"), 2);
    EXPECT_EQ(backend_code("cpu"), 1);

    test::install_locally(dir.path(), test::make_set("c1", {{"uzn_Latn", "uzn_Latn.bin"}}));
    auto engine = open_engine(config, loader);
    ASSERT_TRUE(engine) << engine.error().display();
    // One load after two open_engine calls: the first, on the empty folder, failed before it
    // reached the loader.
    EXPECT_EQ(log->loads, 1);
    auto r = (*engine)->translate_chunk("Hello.", "eng_Latn", "uzn_Latn").wait();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, "[eng_Latn>uzn_Latn Hello.]");
    EXPECT_EQ(log->added, (std::vector<std::string>{"uzn_Latn.bin"}));

    auto failing = open_engine(config,
                               [](const std::filesystem::path&,
                                  std::int32_t) -> std::expected<std::unique_ptr<OfflineModel>, std::string> {
                                   // The loader's return type is spelled out above because this
                                   // lone return would otherwise be deduced as std::unexpected,
                                   // which is not the expected type.
                                   return std::unexpected(std::string("bad magic"));
                               });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().display(), "configuration error: offline model load failed: bad magic");
}

}  // namespace
}  // namespace ovisto::offline
