// The flat interface: defaults, argument checks, batching and order, long
// sources, counters, per-thread errors and result ownership.
#include "mt.h"

#include <gtest/gtest.h>

#include <thread>

#include "model_fixture.hpp"
#include "support/temp_dir.hpp"

namespace mt {
namespace {

namespace fs = std::filesystem;

// Drives the flat C interface end to end on model files that the suite's fixture writes once into
// a temporary directory and the tests then only read. Each test that needs a model gets its own
// handle from load and releases it with mt_free. The translate helper copies the results into
// strings and turns a failure into one "error: ..." entry, so texts and failures are compared in
// the same way. Error text is kept per thread and survives later successes, so it is meaningful
// only straight after a call that failed.
class ApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ovisto::test::TempDir();
        models_ = new test::Models(dir_->path());
        test::ModelSpec spec;
        spec.seed = 11;
        spec.eos_boost = 2.5f;
        m2m_ = new fs::path(
            test::write_m2m100(*dir_ / "m2m.gguf", spec, models_->spm(), models_->pieces()).path);
        // The same spec is reused for the second file, so this change must come after m2m.gguf is
        // written; otherwise both models would have the short limit.
        spec.max_positions = 10;  // 8 usable positions
        short_ = new fs::path(
            test::write_m2m100(*dir_ / "short.gguf", spec, models_->spm(), models_->pieces()).path);
        test::ModelSpec mod;
        mod.core_id = "core-one";
        core_ = new fs::path(test::write_core(*dir_ / "core.gguf", mod));
        // Module and core agree on "core-one", which lets these two files load together.
        en_ = new fs::path(test::write_module(*dir_ / "en.gguf", mod, "eng_Latn", models_->spm(),
                                              models_->pieces(), "core-one", 3));
        uz_ = new fs::path(
            test::write_module(*dir_ / "uz.gguf", mod, "uzn_Latn", models_->spm(), models_->pieces(), "", 4));
        // Names a core other than the one in core.gguf, so adding this module gives the mismatch
        // code -2.
        foreign_ = new fs::path(test::write_module(*dir_ / "ru.gguf", mod, "rus_Cyrl", models_->spm(),
                                                   models_->pieces(), "core-two", 5));
    }
    // Deletes in reverse order of creation: models_ was built on the directory's path, so dir_
    // goes last.
    static void TearDownTestSuite() {
        for (fs::path* p : {m2m_, short_, core_, en_, uz_, foreign_}) delete p;
        delete models_;
        delete dir_;
    }
    // Returns null on failure; otherwise the caller owns the handle and passes it to mt_free.
    static mt_model* load(const std::vector<fs::path>& files) {
        std::vector<std::string> s;
        for (const auto& f : files) s.push_back(f.string());
        // The pointers are taken only once s is complete. Growing s moves its strings, and a short
        // string keeps its characters inside the object, so earlier c_str() pointers would dangle.
        std::vector<const char*> p;
        for (const auto& x : s) p.push_back(x.c_str());
        return mt_load(p.data(), p.size(), nullptr);
    }
    // Translations of texts, or the error text.
    static std::vector<std::string> translate(mt_model* m, std::vector<const char*> texts, const char* src,
                                              const char* tgt, int beam, int batch,
                                              mt_translations* keep = nullptr) {
        mt_translate_params p = mt_translate_default_params();
        p.beam_size = beam;
        p.batch_size = batch;
        mt_translations out{};
        // On failure the result is one string and *keep is left untouched, so a caller that passes
        // keep must start with a zeroed struct.
        if (mt_translate(m, texts.data(), texts.size(), src, tgt, &p, &out) != 0)
            return {std::string("error: ") + mt_last_error()};
        // Copied before the free below, because the strings in out belong to the engine's result.
        std::vector<std::string> r(out.texts, out.texts + out.count);
        // Copying the struct copies its pointers, not its texts. With keep, ownership passes to
        // the caller, who must free it; freeing here as well would leave keep dangling.
        if (keep) {
            *keep = out;
        } else {
            mt_translations_free(&out);
        }
        return r;
    }

    static ovisto::test::TempDir* dir_;
    static test::Models* models_;
    static fs::path *m2m_, *short_, *core_, *en_, *uz_, *foreign_;
};

ovisto::test::TempDir* ApiTest::dir_ = nullptr;
test::Models* ApiTest::models_ = nullptr;
fs::path *ApiTest::m2m_, *ApiTest::short_, *ApiTest::core_, *ApiTest::en_, *ApiTest::uz_, *ApiTest::foreign_;

// Pins the values that callers get when they start from the default structs; the floats are
// exactly representable, so plain equality works.
TEST_F(ApiTest, Defaults) {
    const mt_load_params l = mt_load_default_params();
    EXPECT_EQ(l.backend, 0);
    EXPECT_EQ(l.device, 0);
    EXPECT_EQ(l.n_threads, 4);
    EXPECT_EQ(l.flash_attention, 0);
    EXPECT_EQ(l.map_files, 1);
    const mt_translate_params t = mt_translate_default_params();
    EXPECT_EQ(t.beam_size, 4);
    EXPECT_EQ(t.length_penalty, 1.0f);
    EXPECT_EQ(t.length_ratio, 2.0f);
    EXPECT_EQ(t.length_extra, 10);
    EXPECT_EQ(t.max_length, 512);
    EXPECT_EQ(t.batch_size, 8);
}

// The baseline is one text per call with batch size 1. Batch size 2 splits the four texts and 8
// exceeds their number, and both must give the same strings in the same order, with one beam and
// with four.
TEST_F(ApiTest, TranslatesInInputOrderWhateverTheBatching) {
    mt_model* m = load({*m2m_});
    ASSERT_NE(m, nullptr) << mt_last_error();
    EXPECT_EQ(mt_has_language(m, "uzn_Latn"), 1);
    EXPECT_EQ(mt_has_language(m, "deu_Latn"), 0);
    // A null language or a null model answers 0, the same as a language the model does not have.
    EXPECT_EQ(mt_has_language(m, nullptr), 0);
    EXPECT_EQ(mt_has_language(nullptr, "uzn_Latn"), 0);
    // The texts have three, six, five and one words, so batches mix lengths and a result put back
    // in the wrong slot can be noticed.
    const std::vector<const char*> texts = {"the cat sat", "salom dunyo kitob uy bola maktab",
                                            "the dog ran far away", "uy"};
    for (int beam : {1, 4}) {
        std::vector<std::string> one_by_one;
        for (const char* t : texts)
            one_by_one.push_back(translate(m, {t}, "eng_Latn", "uzn_Latn", beam, 1)[0]);
        // A batched call that fails returns a single error entry, which cannot equal the four
        // entries of the baseline.
        EXPECT_EQ(translate(m, texts, "eng_Latn", "uzn_Latn", beam, 2), one_by_one) << "beam " << beam;
        EXPECT_EQ(translate(m, texts, "eng_Latn", "uzn_Latn", beam, 8), one_by_one) << "beam " << beam;
    }
    // Beam and batch sizes below 2 behave as 1.
    EXPECT_EQ(translate(m, texts, "eng_Latn", "uzn_Latn", 0, -3),
              translate(m, texts, "eng_Latn", "uzn_Latn", 1, 1));
    // A null text is the empty text.
    EXPECT_EQ(translate(m, {"uy", nullptr}, "eng_Latn", "uzn_Latn", 4, 8)[1],
              translate(m, {""}, "eng_Latn", "uzn_Latn", 4, 8)[0]);

    mt_translations out{};
    translate(m, texts, "eng_Latn", "uzn_Latn", 4, 2, &out);
    EXPECT_EQ(out.count, 4u);
    // More than 8 tokens for four texts, so the count covers the whole call and not just its last
    // batch of two.
    EXPECT_GT(out.source_tokens, 4u * 2);
    EXPECT_GT(out.output_tokens, 0u);
    EXPECT_GT(out.encode_ms, 0.0);
    EXPECT_GT(out.decode_ms, 0.0);
    mt_translations_free(&out);
    // The second free works on a struct the first one has already cleared, which the null texts
    // pointer below confirms.
    mt_translations_free(&out);
    EXPECT_EQ(out.texts, nullptr);

    // Nothing to translate still resolves the direction.
    ASSERT_EQ(mt_translate(m, nullptr, 0, "eng_Latn", "uzn_Latn", nullptr, &out), 0);
    EXPECT_EQ(out.count, 0u);
    // Success with no texts still gives a non-null array, unlike a failed call or a freed result,
    // so it is freed like any other.
    EXPECT_NE(out.texts, nullptr);
    EXPECT_EQ(out.source_tokens + out.output_tokens, 0u);
    mt_translations_free(&out);
    // An empty list with an unknown target still fails, so the languages are looked up even when
    // there is no work.
    EXPECT_EQ(translate(m, {}, "eng_Latn", "xxx_Latn", 4, 8),
              std::vector<std::string>{"error: unknown language 'xxx_Latn'"});
    mt_free(m);
}

TEST_F(ApiTest, ASourceLongerThanThePositionsIsTranslatedInPieces) {
    mt_model* m = load({*short_});
    ASSERT_NE(m, nullptr) << mt_last_error();
    const char* text = "the cat sat on the mat the dog ran far away home salom dunyo kitob";
    mt_translations out{};
    mt_translate_params p = mt_translate_default_params();
    ASSERT_EQ(mt_translate(m, &text, 1, "eng_Latn", "rus_Cyrl", &p, &out), 0) << mt_last_error();
    // More than 8 source tokens means the text could not fit the usable positions at once, while a
    // count of 1 shows the pieces come back as one translation.
    EXPECT_GT(out.source_tokens, 8u);
    EXPECT_EQ(out.count, 1u);
    mt_translations_free(&out);
    mt_free(m);
}

TEST_F(ApiTest, ArgumentChecksAndErrorCodes) {
    mt_translations out{};
    const char* text = "uy";
    // Model and output are both null and the output is the one reported, so it is checked first;
    // the bad language names are not reached.
    EXPECT_EQ(mt_translate(nullptr, &text, 1, "a", "b", nullptr, nullptr), -1);
    EXPECT_STREQ(mt_last_error(), "output is null");
    EXPECT_EQ(mt_translate(nullptr, &text, 1, "a", "b", nullptr, &out), -1);
    EXPECT_STREQ(mt_last_error(), "model is null");
    EXPECT_EQ(mt_add_files(nullptr, nullptr, 1), -1);
    EXPECT_STREQ(mt_last_error(), "paths are null");
    const char* null_path[] = {nullptr};
    EXPECT_EQ(mt_load(null_path, 1, nullptr), nullptr);
    EXPECT_STREQ(mt_last_error(), "path is null");
    // A null array is accepted with a count of 0, so the complaint is about the absent core and
    // not about the paths.
    EXPECT_EQ(mt_load(nullptr, 0, nullptr), nullptr);
    EXPECT_STREQ(mt_last_error(), "no core model file given");
    mt_load_params metal = mt_load_default_params();
    metal.backend = 2;
    // The same file loads below with default parameters, so the refusal comes from the backend
    // setting alone.
    const std::string core = m2m_->string();
    const char* paths[] = {core.c_str()};
    EXPECT_EQ(mt_load(paths, 1, &metal), nullptr);
    EXPECT_STREQ(mt_last_error(), "requested backend is not available in this build or on this machine");

    mt_model* m = load({*m2m_});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mt_translate(m, &text, 1, nullptr, "uzn_Latn", nullptr, &out), -1);
    EXPECT_STREQ(mt_last_error(), "language is null");
    // Null texts fail only with a nonzero count; the batching test passes null with 0 and
    // succeeds.
    EXPECT_EQ(mt_translate(m, nullptr, 2, "eng_Latn", "uzn_Latn", nullptr, &out), -1);
    EXPECT_STREQ(mt_last_error(), "texts are null");
    EXPECT_EQ(out.texts, nullptr);
    const std::string module = en_->string();
    const char* mods[] = {module.c_str()};
    // An m2m model takes no modules and gives the general code -1, not the -2 kept for a module of
    // another core.
    EXPECT_EQ(mt_add_files(m, mods, 1), -1);
    EXPECT_STREQ(mt_last_error(), "language modules require a 'ovisto-modular-mt' core");
    // A success leaves the last failure's text.
    EXPECT_EQ(translate(m, {"uy"}, "eng_Latn", "uzn_Latn", 1, 1).size(), 1u);
    EXPECT_STREQ(mt_last_error(), "language modules require a 'ovisto-modular-mt' core");
    // The starting value tells an empty error text, expected from a thread that has had no
    // failure, from an assignment that never happened.
    std::string other_thread = "unset";
    std::thread([&] { other_thread = mt_last_error(); }).join();
    EXPECT_EQ(other_thread, "");
    std::thread([&] {
        EXPECT_EQ(mt_add_files(nullptr, nullptr, 3), -1);
        // Copied inside the thread, since the text belongs to the thread that failed; the main
        // thread's own text is unchanged afterwards.
        other_thread = mt_last_error();
    }).join();
    EXPECT_EQ(other_thread, "paths are null");
    EXPECT_STREQ(mt_last_error(), "language modules require a 'ovisto-modular-mt' core");
    mt_free(m);
    mt_free(nullptr);
    mt_translations_free(nullptr);
}

TEST_F(ApiTest, ModulesAddedLaterAndTheCoreMismatchCode) {
    mt_model* m = load({*core_, *en_});
    ASSERT_NE(m, nullptr) << mt_last_error();
    EXPECT_EQ(mt_has_language(m, "uzn_Latn"), 0);
    EXPECT_EQ(translate(m, {"uy"}, "eng_Latn", "uzn_Latn", 4, 8),
              std::vector<std::string>{"error: language module 'uzn_Latn' is not loaded"});
    const std::string uz = uz_->string(), ru = foreign_->string();
    // The good module comes first and the foreign one second, so the failure strikes after a
    // usable file has been seen.
    const char* both[] = {uz.c_str(), ru.c_str()};
    EXPECT_EQ(mt_add_files(m, both, 2), -2);
    EXPECT_STREQ(mt_last_error(),
                 "language 'rus_Cyrl' was exported for core core-two but the loaded core is core-one");
    // The call is all or nothing: the good module from the refused pair is not kept, and adding it
    // alone then succeeds.
    EXPECT_EQ(mt_has_language(m, "uzn_Latn"), 0);
    EXPECT_EQ(mt_add_files(m, both, 1), 0);
    EXPECT_EQ(mt_has_language(m, "uzn_Latn"), 1);
    const auto r = translate(m, {"the cat sat", "salom"}, "eng_Latn", "uzn_Latn", 4, 8);
    ASSERT_EQ(r.size(), 2u);
    // rfind with position 0 returns 0 only if the string starts with the prefix, so this checks
    // that the first entry is not an error.
    EXPECT_NE(r[0].rfind("error:", 0), 0u);
    mt_free(m);
}

}  // namespace
}  // namespace mt
