// The whole offline path over the real engine and a tiny model made by the test: the model
// server serves it, the install run verifies and places it, and a translation through the
// kit's stack gives what the engine gives for the same units directly.
#include "core/offline/offline_mt.hpp"

#include <gtest/gtest.h>

#include "core/offline/offline_kit.hpp"
#include "mt-engine/model_fixture.hpp"
#include "mt_sys/mt_sys.hpp"
#include "tests/core/offline/model_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::offline {
namespace {

namespace fs = std::filesystem;

// The same text goes two ways, through install and the kit's translator and straight into the
// engine, and both must give the same output. The expected text is computed, not written down, so
// the tiny model's words need not make sense.
TEST(OfflineEngineOverTheBinding, KitTranslationEqualsTheEngineDirectly) {
    test::TempDir root;
    const fs::path made = root / "made";
    fs::create_directories(made);
    mt::test::Models models(made);
    ASSERT_GT(models.pieces(), 0);
    mt::test::ModelSpec spec;
    spec.eos_boost = 2.5f;
    const fs::path core = mt::test::write_core(made / "core.gguf", spec);
    const fs::path en = mt::test::write_module(made / "eng_Latn.gguf", spec, "eng_Latn", models.spm(),
                                               models.pieces(), "", 3);
    const fs::path uz = mt::test::write_module(made / "uzn_Latn.gguf", spec, "uzn_Latn", models.spm(),
                                               models.pieces(), "", 4);

    test::ModelSet set;
    set.core_id = "tiny1";
    // The core carries no language code, while each pack names its own. The manifest is made from
    // these same entries, so it matches the bytes being served.
    set.files = {{"core.gguf", "core", "", test::read_bytes(core)},
                 {"eng_Latn.gguf", "pack", "eng_Latn", test::read_bytes(en)},
                 {"uzn_Latn.gguf", "pack", "uzn_Latn", test::read_bytes(uz)}};
    set.manifest = test::manifest_text(set.core_id, "Tiny", set.files);

    test::LoopbackServer server;
    test::serve(server, "/m", set);
    config::Settings settings = config::Settings::defaults();
    settings.offline.models_url = server.url("/m");
    // Short codes are enough to select the eng_Latn and uzn_Latn packs.
    settings.offline.default_languages = {"en", "uz"};
    settings.offline.backend = "cpu";
    const AppPaths paths = AppPaths::rooted(root / "data", root / "config", root / "cache");
    // Created after the offline settings are filled in, since it is given them here.
    OfflineCells cells = OfflineCells::create(settings.offline, engine_loader());

    auto installed = sync_offline_model(settings, paths, cells, JobContext::silent());
    ASSERT_TRUE(installed) << installed.error().display();
    for (const auto& f : set.files)
        EXPECT_TRUE(test::read_bytes(paths.offline() / f.path) == f.bytes) << f.path;

    settings.offline.enabled = true;
    // No translation service is set up in this test, so the model has to answer.
    settings.offline.force = true;
    auto t = translator_with_source(settings, paths, cells, JobContext::silent());
    ASSERT_TRUE(t) << t.error().display();
    // Two sentences, a blank line and a second paragraph: the sentences stay together in one unit,
    // so the text yields two units to translate.
    const std::string text = "the cat sat on the mat. salom dunyo\n\nkitob uy";
    auto got = t->client.translate(text, "eng_Latn", "uzn_Latn");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(t->probe.get(), (hybrid::Source{hybrid::Source::Kind::OfflineModel, "tiny1"}));

    // Loads the files as they were made, not the installed copies, so the reference does not
    // depend on the install.
    auto direct = mt_sys::Model::load({core, en, uz}, 1, 0);
    ASSERT_TRUE(direct) << direct.error();
    std::vector<std::string> units;
    // Splits with the same function and limit as the kit; the units must be the same for the
    // outputs to be comparable.
    for (const auto& u : group_units(text, kUnitChars)) {
        if (u.kind == Unit::Kind::Translate) units.push_back(u.text);
    }
    // Also guards the [0] and [1] below.
    ASSERT_EQ(units.size(), 2u);
    // Beam and batch come from the settings the kit used, because other search settings could
    // change the output.
    auto expected =
        direct->translate(units, "eng_Latn", "uzn_Latn", settings.offline.beam, settings.offline.batch);
    ASSERT_TRUE(expected) << expected.error();
    // The blank line between the paragraphs is not sent to the engine and must come back
    // unchanged.
    EXPECT_EQ(*got, (*expected)[0] + "\n\n" + (*expected)[1]);
}

}  // namespace
}  // namespace ovisto::offline
