// The binding: NUL checks before the engine is called, error texts, result
// conversion, and the plain C program over the same interface under valgrind.
#include "mt_sys/mt_sys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mt-engine/model_fixture.hpp"
#include "support/temp_dir.hpp"

namespace mt_sys {
namespace {

namespace fs = std::filesystem;

// Builds one single-file model, one core and two language modules once for the whole suite. Tests
// load them by path and do not modify them.
class BindingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ovisto::test::TempDir();
        models_ = new mt::test::Models(dir_->path());
        mt::test::ModelSpec spec;
        spec.eos_boost = 2.5f;
        m2m_ = new fs::path(
            mt::test::write_m2m100(*dir_ / "m2m.gguf", spec, models_->spm(), models_->pieces()).path);
        core_ = new fs::path(mt::test::write_core(*dir_ / "core.gguf", spec));
        en_ = new fs::path(mt::test::write_module(*dir_ / "en.gguf", spec, "eng_Latn", models_->spm(),
                                                  models_->pieces(), "", 3));
        uz_ = new fs::path(mt::test::write_module(*dir_ / "uz.gguf", spec, "uzn_Latn", models_->spm(),
                                                  models_->pieces(), "", 4));
    }
    static void TearDownTestSuite() {
        // Teardown reverses creation: models_ was built on the directory's path, so it goes before
        // dir_.
        for (fs::path* p : {m2m_, core_, en_, uz_}) delete p;
        delete models_;
        delete dir_;
    }
    static ovisto::test::TempDir* dir_;
    static mt::test::Models* models_;
    static fs::path *m2m_, *core_, *en_, *uz_;
};

ovisto::test::TempDir* BindingTest::dir_ = nullptr;
mt::test::Models* BindingTest::models_ = nullptr;
fs::path *BindingTest::m2m_, *BindingTest::core_, *BindingTest::en_, *BindingTest::uz_;

TEST_F(BindingTest, LoadTranslateAndNulCases) {
    auto model = Model::load({*m2m_}, 1, 2);
    ASSERT_TRUE(model) << model.error();
    EXPECT_TRUE(model->has_language("uzn_Latn"));
    // The explicit length 10 keeps the NUL and the x after it. Read as a C string, the name would
    // end after 8 characters and wrongly match a loaded language.
    EXPECT_FALSE(model->has_language(std::string_view("uzn_Latn\0x", 10)));
    // An empty batch succeeds with an empty result even though neither language exists.
    auto empty = model->translate({}, "nope", "nada", 4, 8);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    const std::string with_nul("a\0b", 3);
    EXPECT_EQ(model->translate({"uy", with_nul}, "eng_Latn", "uzn_Latn", 4, 8).error(),
              "string contains NUL");
    // Both names contain a NUL, so the error text shows that the source is checked first.
    EXPECT_EQ(model->translate({"uy"}, with_nul, with_nul, 4, 8).error(), "source contains NUL");
    EXPECT_EQ(model->translate({"uy"}, "eng_Latn", with_nul, 4, 8).error(), "target contains NUL");
    EXPECT_EQ(model->translate({"uy"}, "eng_Latn", "xxx_Latn", 4, 8).error(), "unknown language 'xxx_Latn'");
    // The empty string keeps its place in the batch, so three inputs give three results.
    auto r = model->translate({"the cat sat", "", "salom dunyo"}, "eng_Latn", "uzn_Latn", 4, 2);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 3u);

    // The engine model must survive the move; from here on, only moved is used.
    Model moved = std::move(*model);
    EXPECT_TRUE(moved.has_language("rus_Cyrl"));
    EXPECT_EQ(moved.add_files({*en_}).error(), "language modules require a 'ovisto-modular-mt' core");

    EXPECT_EQ(Model::load({*m2m_}, 2, 0).error(),
              "requested backend is not available in this build or on this machine");
    EXPECT_EQ(Model::load({fs::path(std::string("a\0b", 3))}, 1, 0).error(), "string contains NUL");

    auto modular = Model::load({*core_, *en_}, 0, 0);
    ASSERT_TRUE(modular) << modular.error();
    // The target language is unknown until its module is added to the already loaded core.
    EXPECT_FALSE(modular->has_language("uzn_Latn"));
    ASSERT_TRUE(modular->add_files({*uz_}));
    EXPECT_TRUE(modular->has_language("uzn_Latn"));
    EXPECT_EQ(modular->add_files({*uz_}).error(), "language 'uzn_Latn' is already loaded");
    // Translates after the refused duplicate, showing that a failed add_files leaves the model
    // usable.
    EXPECT_TRUE(modular->translate({"the cat"}, "eng_Latn", "uzn_Latn", 1, 1));
}

TEST(BindingText, LossyUtf8AndCStrings) {
    EXPECT_EQ(lossy_utf8("salom \xD0\xB4\xD1\x83"), "salom \xD0\xB4\xD1\x83");
    // The literal is split because a hex escape takes every hex digit that follows, so "\xFFb"
    // would be read as one escape.
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A sequence cut short gets one replacement character per byte, here two, rather than one for
    // the whole sequence.
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // These bytes would decode to U+D800, which UTF-8 does not allow.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
    // A two-byte spelling of '/', whose only valid form is the single byte 2F.
    EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
    const auto ok = to_cstrings({"a", "bc"});
    ASSERT_TRUE(ok);
    const auto ptrs = as_ptrs(*ok);
    EXPECT_STREQ(ptrs[1], "bc");
    // A NUL at the very end is refused too, though a C reader would merely see "x".
    EXPECT_EQ(to_cstrings({"a", std::string("x\0", 2)}).error(), "string contains NUL");
}

// The C program links the engine alone; valgrind must report nothing. In a sanitizer build
// the program carries its own checks (valgrind cannot run it), and they must report nothing.
TEST_F(BindingTest, PlainCProgramRunsCleanUnderValgrind) {
    const std::string program = std::string(OVISTO_BINARY_DIR) + "/mt_sys/mt_c_api_smoke";
    ASSERT_TRUE(fs::exists(program)) << program;
    std::string checker;
    if (!OVISTO_SANITIZED) {
        // Probing for valgrind first separates a missing tool from a failing program.
        ASSERT_EQ(std::system("valgrind --version >/dev/null 2>&1"), 0)
            << "valgrind (Debian package valgrind) is needed";
        // Without an error exit code valgrind would pass on the program's own status, and its
        // findings would not fail the test. Definite and indirect leaks count as errors; memory
        // still reachable at exit does not.
        checker = "valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect ";
    }
    const std::string log = (*dir_ / "valgrind.log").string();
    // Runs the program once on the single-file model and once on the core with both modules.
    for (const std::vector<fs::path>& files :
         {std::vector<fs::path>{*m2m_}, std::vector<fs::path>{*core_, *en_, *uz_}}) {
        std::string cmd = checker + program + " eng_Latn uzn_Latn";
        for (const auto& f : files) cmd += " " + f.string();
        // The log is truncated on every run, so the text read back belongs to this run alone.
        // Standard output is redirected first so that errors follow it into the same file.
        cmd += " >" + log + " 2>&1";
        // On Linux this is a wait status, not the exit code: exit 99 arrives as 99 * 256 = 25344.
        // Only zero means success.
        const int rc = std::system(cmd.c_str());
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(rc, 0) << ss.str();
        // A zero status alone would also fit a program that did nothing, so its output is checked
        // as well.
        EXPECT_NE(ss.str().find("tokens "), std::string::npos) << ss.str();
    }
}

}  // namespace
}  // namespace mt_sys
