/*
 * Trains one small SentencePiece model and checks how Tokenizer maps its piece ids to the ids a
 * translation model uses. The fixture keeps the serialized model in memory, and write_bundle
 * embeds it in GGUF files with chosen language tables, special ids and normalizer rules. Tests
 * then load those files through from_bundle or from_module and compare against a tokenizer built
 * straight from the raw model. The fixture's directory and model are shared by the tests, which
 * only read the model and write bundles under distinct names.
 */
#include "tokenizer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bundle.hpp"
#include "error.hpp"
#include "gguf.hpp"
#include "support/temp_dir.hpp"

namespace mt {
namespace {

namespace fs = std::filesystem;

// A tiny SentencePiece model trained once per test binary with Debian's spm_train.
class TokenizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ovisto::test::TempDir();
        std::ofstream corpus(*dir_ / "corpus.txt");
        const char* words[] = {"the",  "cat",   "sat",   "on",    "mat", "dog",  "ran",    "far", "away",
                               "home", "salom", "dunyo", "kitob", "uy",  "bola", "maktab", "til", "yaxshi"};
        // 7 and 11 share no factor with 18, so each column runs through all the words. Line i = 1
        // is "cat far dunyo .", and the pattern repeats every 18 lines.
        for (int i = 0; i < 400; ++i)
            corpus << words[i % 18] << ' ' << words[(i * 7) % 18] << ' ' << words[(i * 11) % 18] << " .\n";
        // Closing flushes the text to disk before spm_train, a separate process, opens it.
        corpus.close();
        // The four id flags fix the raw numbering that the tests rely on: pad 0, unk 1, bos 2, eos
        // 3. With the hard limit off, 60 is an upper bound, so a corpus this small can yield fewer
        // pieces without failing.
        const std::string cmd =
            "spm_train --input=" + (*dir_ / "corpus.txt").string() +
            " --model_prefix=" + (*dir_ / "m").string() +
            " --vocab_size=60 --hard_vocab_limit=false --model_type=unigram --character_coverage=1.0"
            " --pad_id=0 --unk_id=1 --bos_id=2 --eos_id=3 --minloglevel=2 >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0)
            << "spm_train (Debian package sentencepiece) must be installed";
        std::ifstream in(*dir_ / "m.model", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        model_ = new std::string(ss.str());
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete model_;
    }

    // Writes a GGUF whose numbering differs on purpose from the raw model's: raw piece p becomes p
    // + 4, and unk, eos, pad and bos move to 3, 2, 1 and 0. codes and ids are stored as given,
    // even with unequal lengths, so a test can build an inconsistent table.
    static fs::path write_bundle(const std::string& name, bool with_model, std::vector<std::string> codes,
                                 std::vector<std::int32_t> ids, const std::string& normalize = "") {
        gguf::Writer w;
        if (with_model) {
            std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(model_->data()),
                                                model_->size());
            w.set("tokenizer.spm.model", gguf::Value::array_of(gguf::ValueType::U8, bytes));
        }
        w.set("tokenizer.spm.offset", gguf::Value::u32(4));
        w.set("tokenizer.unk_id", gguf::Value::u32(3));
        w.set("tokenizer.eos_id", gguf::Value::u32(2));
        w.set("tokenizer.pad_id", gguf::Value::u32(1));
        w.set("tokenizer.bos_id", gguf::Value::u32(0));
        w.set("tokenizer.lang.codes", gguf::Value::string_array(std::move(codes)));
        w.set("tokenizer.lang.ids",
              gguf::Value::array_of(gguf::ValueType::I32, std::span<const std::int32_t>(ids)));
        // The four control ids plus the language ids 64 to 66; at most 60 pieces shifted by 4 end
        // at 63, just below them.
        const std::int32_t specials[] = {0, 1, 2, 3, 64, 65, 66};
        w.set("tokenizer.special_ids",
              gguf::Value::array_of(gguf::ValueType::I32, std::span<const std::int32_t>(specials)));
        if (!normalize.empty()) w.set("lang.normalize", gguf::Value::string(normalize));
        const fs::path p = *dir_ / name;
        w.write(p);
        return p;
    }

    static ovisto::test::TempDir* dir_;
    static std::string* model_;
};

ovisto::test::TempDir* TokenizerTest::dir_ = nullptr;
std::string* TokenizerTest::model_ = nullptr;

TEST_F(TokenizerTest, SharedTokenizerOfASingleFileModel) {
    // "de" appears twice, with 65 and then 99, and the codes are out of order, to exercise both
    // the duplicate rule and the sorted listing.
    Bundle bundle({write_bundle("core.gguf", true, {"fr", "de", "en", "de"}, {64, 65, 66, 99})});
    auto t = Tokenizer::from_bundle(bundle);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->languages(), (std::vector<std::string>{"de", "en", "fr"}));
    EXPECT_EQ(t->language_id("de"), 65);  // a repeated code keeps its first id
    EXPECT_THROW(t->language_id("xx"), Error);

    auto plain = Tokenizer::from_serialized(*model_);
    std::vector<std::int32_t> pieces = plain->encode("the cat sat", std::nullopt);
    // With eos removed, pieces holds raw ids only, so each can be compared with its shifted
    // counterpart.
    pieces.pop_back();  // eos
    const auto ids = t->encode("the cat sat", t->language_id("en"));
    // The two extra ids are the language tag in front and eos at the end: 66, the shifted pieces,
    // 2.
    ASSERT_EQ(ids.size(), pieces.size() + 2);
    EXPECT_EQ(ids.front(), 66);
    EXPECT_EQ(ids.back(), 2);
    for (std::size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(ids[i + 1], pieces[i] + 4);
    EXPECT_EQ(t->decode(ids), "the cat sat");
    // Out-of-range ids and specials are dropped before SentencePiece sees them.
    std::vector<std::int32_t> noisy = ids;
    // One unk, one negative id, the first id past the shifted pieces, and one far beyond.
    noisy.insert(noisy.begin() + 1, {3, -5, 4 + t->piece_count(), 1000});
    EXPECT_EQ(t->decode(noisy), "the cat sat");
    EXPECT_EQ(t->encode("", std::nullopt), std::vector<std::int32_t>{2});
    EXPECT_EQ(t->encode("", 65), (std::vector<std::int32_t>{65, 2}));
    // An unknown piece becomes unk_id, not its SentencePiece id plus the offset.
    const auto unknown = t->encode("\xE4\xB8\xAD", std::nullopt);
    // This character is not in the corpus, so the raw model gives its unk id 1; simply adding the
    // offset would produce 5, which the next check rules out.
    EXPECT_NE(std::find(unknown.begin(), unknown.end(), 3), unknown.end());
    EXPECT_EQ(std::find(unknown.begin(), unknown.end(), 1 + 4), unknown.end());
}

TEST_F(TokenizerTest, BundleCases) {
    // from_bundle reports a missing model as null, while from_module below throws for the same
    // kind of file.
    EXPECT_EQ(Tokenizer::from_bundle(Bundle({write_bundle("none.gguf", false, {}, {})})), nullptr);
    try {
        Tokenizer::from_bundle(Bundle({write_bundle("bad.gguf", true, {"a", "b", "c"}, {1, 2})}));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "tokenizer language table is inconsistent");
    }
    try {
        Tokenizer::from_module(Bundle({write_bundle("nomodel.gguf", false, {}, {})}));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "language module has no tokenizer");
    }
}

TEST_F(TokenizerTest, ModuleTokenizerWithNormalizer) {
    const std::string rules = R"({"version":1,"rules":[{"type":"map","table":{"C":"c"}}]})";
    auto t = Tokenizer::from_module(Bundle({write_bundle("mod.gguf", true, {}, {}, rules)}));
    EXPECT_TRUE(t->languages().empty());
    // The file says offset 4, pad 1 and eos 2, yet a module tokenizer keeps the raw model's own
    // numbering.
    EXPECT_EQ(t->offset(), 0);
    EXPECT_EQ(t->pad_id(), 0);
    EXPECT_EQ(t->eos_id(), 3);
    EXPECT_EQ(t->special_ids(), (std::unordered_set<std::int32_t>{0, 1, 2, 3}));
    // The corpus has no capital C, so the ids can match only if the rule is applied before
    // encoding.
    const auto ids = t->encode("the Cat", std::nullopt);
    EXPECT_EQ(ids, t->encode("the cat", std::nullopt));
    EXPECT_EQ(ids.back(), 3);
    auto with_specials = ids;
    with_specials.insert(with_specials.begin(), {0, 2});
    EXPECT_EQ(t->decode(with_specials), "the cat");
    EXPECT_THROW(Tokenizer::from_serialized("not a model"), Error);
}

}  // namespace
}  // namespace mt
