// Language modules: all-or-nothing additions, core identities, warnings, the
// suppression mask, and routing of both architectures.
#include "modules.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "model_fixture.hpp"
#include "support/temp_dir.hpp"

namespace mt {
namespace {

using test::error_of;

namespace fs = std::filesystem;

// Writes its model files into the shared directory that dir_ names and takes the tokenizer from
// the shared models_. The helpers return paths, so a test can hand one file to several calls.
class ModulesTest : public test::SharedModels<ModulesTest> {
protected:
    static fs::path core(const test::ModelSpec& spec) {
        return test::write_core(*dir_ / ("core" + std::to_string(n_++) + ".gguf"), spec);
    }
    // Writes a module for the shared tokenizer and returns its path. The counter value goes into
    // both the file name and the number 7 + n, so two modules for the same language differ in path
    // and in that number. A declared value other than the default lets a test claim a wrong piece
    // count.
    static fs::path module(const test::ModelSpec& spec, const std::string& code, const std::string& core_id,
                           int declared = -1) {
        const int n = n_++;
        return test::write_module(*dir_ / (code + std::to_string(n) + ".gguf"), spec, code, models_->spm(),
                                  models_->pieces(), core_id, 7 + static_cast<std::uint64_t>(n), declared);
    }
    // Shared by core() and module() and never reset, so a later call cannot overwrite a file that
    // an earlier model was loaded from.
    static int n_;
};

int ModulesTest::n_ = 0;

TEST_F(ModulesTest, AdditionsAreAllOrNothing) {
    test::ModelSpec spec;
    // The length matters: messages show only the first 12 characters of an id, so an id that
    // differs near its end looks the same in the text although the comparison still fails.
    spec.core_id = "core-aaaaaaaaaaaa";  // 17 characters
    Model m({core(spec), module(spec, "eng_Latn", spec.core_id)}, {});
    EXPECT_EQ(m.languages(), std::vector<std::string>{"eng_Latn"});

    // This one file is offered in two calls that fail and finally in one that succeeds, which
    // shows that a failed call leaves no trace of it behind.
    const auto de = module(spec, "deu_Latn", spec.core_id);
    // Neither file is loaded yet; the second clashes with the first inside the same call.
    // Duplicates are therefore looked for within the list as well as among the loaded languages.
    EXPECT_EQ(error_of([&] {
                  m.add_languages({de, module(spec, "deu_Latn", "")});
              }),
              "language 'deu_Latn' is already loaded");
    EXPECT_EQ(error_of([&] { m.add_languages({module(spec, "eng_Latn", "")}); }),
              "language 'eng_Latn' is already loaded");
    // The third module was exported for another core: none of the three is added.
    try {
        // The two acceptable modules come first, so a loader that added modules one at a time
        // would already hold them when the third throws.
        m.add_languages({de, module(spec, "rus_Cyrl", ""), module(spec, "uzn_Latn", "core-aaaaaaaaaaab")});
        FAIL();
    } catch (const modular::CoreMismatch& e) {
        // The ids end in 'b' and 'a' at character 17, and both are cut to 'core-aaaaaaa' here. The
        // identical text is expected; the exception type is what tells the mismatch apart.
        EXPECT_STREQ(
            e.what(),
            "language 'uzn_Latn' was exported for core core-aaaaaaa but the loaded core is core-aaaaaaa");
    }
    EXPECT_EQ(m.languages(), std::vector<std::string>{"eng_Latn"});
    // The declared count is one more than the tokenizer holds, the smallest disagreement there can
    // be.
    EXPECT_EQ(error_of([&] { m.add_languages({module(spec, "kaa_Cyrl", "", models_->pieces() + 1)}); }),
              "language 'kaa_Cyrl': tokenizer has " + std::to_string(models_->pieces()) +
                  " pieces but the module declares " + std::to_string(models_->pieces() + 1));
    m.add_languages({de, module(spec, "rus_Cyrl", spec.core_id)});
    // The list comes back in code order, not load order: eng_Latn was loaded first but stands
    // second.
    EXPECT_EQ(m.languages(), (std::vector<std::string>{"deu_Latn", "eng_Latn", "rus_Cyrl"}));
    EXPECT_TRUE(m.has_language("deu_Latn"));
    EXPECT_FALSE(m.has_language("kaa_Cyrl"));
    EXPECT_EQ(error_of([&] { m.language("kaa_Cyrl"); }), "language module 'kaa_Cyrl' is not loaded");
}

TEST_F(ModulesTest, WarningsAndIdentityChecks) {
    test::ModelSpec with_id;
    with_id.core_id = "0123456789abcdef";
    test::ModelSpec without_id;
    {
        // Two modules, one warning: uzn_Latn carries the core's own id and passes silently, while
        // eng_Latn loads with a warning instead of an error.
        Model m(
            {core(with_id), module(with_id, "eng_Latn", ""), module(with_id, "uzn_Latn", with_id.core_id)},
            {});
        const auto w = m.warnings();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].kind, 1);
        EXPECT_EQ(w[0].message,
                  "language 'eng_Latn' has no lang.core_id; its compatibility with the core is unchecked");
    }
    {
        // With no id in the core there is nothing to compare 'anything' with, so the module loads
        // and the warning has kind 2 instead of 1.
        Model m({core(without_id), module(without_id, "eng_Latn", "anything")}, {});
        const auto w = m.warnings();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].kind, 2);
        EXPECT_EQ(w[0].message, "core has no mt.core.id; compatibility of language 'eng_Latn' is unchecked");
    }
    // Only the core's pad id changes, to 1. The message prints the module's three ids, so pad 0 is
    // the value that disagrees.
    test::ModelSpec other_pad = with_id;
    other_pad.set_keys = {{"mt.pad_id", gguf::Value::u32(1)}};
    EXPECT_EQ(error_of([&] {
                  Model m({core(other_pad), module(with_id, "eng_Latn", "")}, {});
              }),
              "language 'eng_Latn': tokenizer special ids (pad 0, bos 2, eos 3) differ from the core");
    // The ids differ only in the case of their last letter, f against F. This pins an exact
    // comparison over the whole id, beyond the 12 characters shown.
    EXPECT_EQ(error_of([&] {
                  Model m({core(with_id), module(with_id, "eng_Latn", "0123456789abcdeF")}, {});
              }),
              "language 'eng_Latn' was exported for core 0123456789ab but the loaded core is 0123456789ab");
    // The code passed to module() still names the file, yet loading fails: the language is read
    // from the lang.code key, not from the path.
    test::ModelSpec no_code = with_id;
    no_code.set_keys = {{"lang.code", gguf::Value::string("")}};
    EXPECT_EQ(error_of([&] {
                  Model m({core(with_id), module(no_code, "eng_Latn", "")}, {});
              }),
              "language module has no 'lang.code'");
}

TEST_F(ModulesTest, RoutesAndDirections) {
    test::ModelSpec spec;
    spec.lang_enc_layers = 0;
    Model m({core(spec), module(spec, "eng_Latn", ""), module(spec, "uzn_Latn", "")}, {});
    const Language& uz = m.language("uzn_Latn");
    const float* mask = static_cast<const float*>(uz.suppress->data);
    for (int i = 0; i < uz.vocab_size; ++i) {
        // Ids 0 and 2 are the pad and bos ids that the special-id message above lists. Eos, 3,
        // must stay at 0, or a search could never choose to stop.
        if (i == 0 || i == 2) {
            EXPECT_EQ(mask[i], -INFINITY) << i;
        } else {
            EXPECT_EQ(mask[i], 0.0f) << i;
        }
    }
    EXPECT_TRUE(uz.encoder.empty());
    const Direction d = resolve(m, "eng_Latn", "uzn_Latn");
    EXPECT_EQ(d.route.encoder.size(), 2u);  // the core's alone
    // These are pointer comparisons: a direction refers to tensors the model owns, so the model
    // has to outlive it. The source language supplies the embedding; the target supplies output,
    // start vector and bias.
    EXPECT_EQ(d.route.src_embed, m.language("eng_Latn").embed);
    EXPECT_EQ(d.route.output, uz.embed);
    EXPECT_EQ(d.route.start, uz.tgt);
    EXPECT_EQ(d.route.logit_bias, uz.suppress);
    // In a modular model the route itself selects the languages, so no language token goes into
    // the source or the output.
    EXPECT_FALSE(d.source_token.has_value());
    EXPECT_FALSE(d.config.forced_first.has_value());
    EXPECT_EQ(d.config.start_id, 0);
    EXPECT_EQ(d.config.eos_id, 3);
    EXPECT_EQ(d.encode("the cat").back(), 3);
    EXPECT_EQ(error_of([&] { resolve(m, "eng_Latn", "kaa_Cyrl"); }),
              "language module 'kaa_Cyrl' is not loaded");

    test::ModelSpec own;
    own.lang_enc_layers = 1;
    Model m2({core(own), module(own, "eng_Latn", ""), module(own, "uzn_Latn", "")}, {});
    const Direction d2 = resolve(m2, "eng_Latn", "uzn_Latn");
    // One layer of the source language followed by the core's two gives 3. The order counts: the
    // language's layer must run before the core's.
    ASSERT_EQ(d2.route.encoder.size(), 3u);
    EXPECT_EQ(d2.route.encoder[0], &m2.language("eng_Latn").encoder[0]);
    EXPECT_EQ(d2.route.encoder[1], &m2.weights.encoder[0]);

    test::Built b = models_->build(false, test::ModelSpec{});
    EXPECT_EQ(error_of([&] { b.model->language("eng_Latn"); }), "model has no language modules");
    // Even an empty list is refused, so the kind of model is checked without regard to what is
    // being added.
    EXPECT_EQ(error_of([&] { b.model->add_languages({}); }),
              "language modules require a 'ovisto-modular-mt' core");
    EXPECT_EQ(error_of([&] { resolve(*b.model, "eng_Latn", "xxx_Latn"); }), "unknown language 'xxx_Latn'");
    // Without modules the languages travel as tokens: the source's is put before the text and the
    // target's is forced as the first output. Start vector and bias are therefore null.
    const Direction d3 = resolve(*b.model, "eng_Latn", "uzn_Latn");
    EXPECT_EQ(d3.route.start, nullptr);
    EXPECT_EQ(d3.route.logit_bias, nullptr);
    EXPECT_EQ(d3.source_token, b.lang_ids.at("eng_Latn"));
    EXPECT_EQ(d3.config.forced_first, b.lang_ids.at("uzn_Latn"));
    EXPECT_EQ(d3.config.start_id, 3);
    const auto ids = d3.encode("the cat");
    EXPECT_EQ(ids.front(), b.lang_ids.at("eng_Latn"));
    // Decoding drops the leading language token, so the round trip gives the bare text.
    EXPECT_EQ(d3.decode(ids), "the cat");
}

}  // namespace
}  // namespace mt
