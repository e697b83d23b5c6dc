// Model construction for both architectures: placement, hyperparameters, the
// position table, and the failures of broken model files.
#include "model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "error.hpp"
#include "model_fixture.hpp"
#include "modules.hpp"
#include "session.hpp"
#include "support/temp_dir.hpp"

namespace mt {
namespace {

using test::error_of;

namespace fs = std::filesystem;

// Tests for single-file models write an m2m100 file and construct the Model themselves, so they
// can choose load parameters or expect a failure.
class ModelTest : public test::SharedModels<ModelTest> {
protected:
    static fs::path m2m100(const test::ModelSpec& spec) {
        return test::write_m2m100(*dir_ / ("m" + std::to_string(n_++) + ".gguf"), spec, models_->spm(),
                                  models_->pieces())
            .path;
    }
    // The pieces plus three language tokens, which holds while the spec keeps its tokenizer offset
    // at 0.
    static int vocab() { return models_->pieces() + 3; }

    // Numbers the files of all tests in this suite, including the broken ones, so no two share a
    // name.
    static int n_;
};

int ModelTest::n_ = 0;

// Tells whether a tensor's data starts inside one of the store's mapped files. The range is half
// open: the byte just past a mapping does not belong to it.
bool points_into(const Tensor* t, const WeightStore& store) {
    for (const auto& m : store.maps) {
        if (t->bytes() >= m->data() && t->bytes() < m->data() + m->size()) return true;
    }
    return false;
}

TEST_F(ModelTest, BothArchitecturesLoadMappedAndCopied) {
    for (bool modular : {false, true}) {
        test::ModelSpec spec;
        spec.seed = modular ? 5 : 6;
        LoadParams mapped, copied;
        copied.map_files = 0;
        test::Built a = models_->build(modular, spec, mapped);
        // Loads the very files the fixture has just written, so any difference between the two
        // models comes from the way of loading.
        auto b = std::make_unique<Model>(a.files, copied);
        // Layer 1 is the last of the two decoder layers, so its query weight lies well past the
        // start of the file.
        const Tensor* qa = a.model->weights.decoder[1].self_attn.q.weight;
        const Tensor* qb = b->weights.decoder[1].self_attn.q.weight;
        EXPECT_TRUE(points_into(qa, a.model->store));
        EXPECT_TRUE(a.model->store.buffers.empty());
        EXPECT_FALSE(points_into(qb, b->store));
        // The copied weights of a store share one buffer. Each language module has a store of its
        // own and therefore a buffer of its own, as checked below.
        EXPECT_EQ(b->store.buffers.size(), 1u);
        ASSERT_EQ(qa->nbytes(), qb->nbytes());
        EXPECT_EQ(std::memcmp(qa->data, qb->data, qa->nbytes()), 0);
        EXPECT_EQ(a.model->hparams.kind, modular ? 1 : 0);
        EXPECT_EQ(a.model->weights.encoder.size(), 2u);
        EXPECT_EQ(a.model->backends.name, "CPU");
        EXPECT_FALSE(a.model->flash_attention);
        if (modular) {
            EXPECT_EQ(a.model->languages(), (std::vector<std::string>{"eng_Latn", "uzn_Latn"}));
            const Language& en = a.model->language("eng_Latn");
            EXPECT_TRUE(points_into(en.embed, en.store));
            EXPECT_EQ(b->language("eng_Latn").store.buffers.size(), 1u);
        } else {
            // The codes come back sorted, although the file lists uzn_Latn before rus_Cyrl.
            EXPECT_EQ(a.model->languages(), (std::vector<std::string>{"eng_Latn", "rus_Cyrl", "uzn_Latn"}));
            EXPECT_TRUE(a.model->has_language("rus_Cyrl"));
            EXPECT_FALSE(a.model->has_language("deu_Latn"));
        }
    }
}

TEST_F(ModelTest, PositionTable) {
    test::ModelSpec spec;
    spec.max_positions = 1024;
    spec.padding_idx = 1;
    Model m({m2m100(spec)}, {});
    const Tensor* p = m.weights.positions;
    EXPECT_EQ(p->ne[0], 16);
    // The table has max_positions + padding_idx + 1 rows, here 1024 + 1 + 1. The rows up to the
    // padding index come on top of the usable positions, which start at row 2.
    EXPECT_EQ(p->ne[1], 1026);
    const float* row1 = p->ptr<float>(1);
    const float* row2 = p->ptr<float>(2);
    // The padding row is all zeros.
    for (int j = 0; j < 16; ++j) EXPECT_EQ(row1[j], 0.0f);
    // The angle uses the row number itself, so the first usable row gives sin(2) and not sin(0).
    // Sines fill columns 0 to 7 and cosines 8 to 15. The first column of each half has frequency
    // 1.
    EXPECT_FLOAT_EQ(row2[0], std::sin(2.0f));
    EXPECT_FLOAT_EQ(row2[8], std::cos(2.0f));
    // Frequencies step down to 1/10000 at the last column of each half.
    EXPECT_NEAR(p->ptr<float>(1000)[7], std::sin(1000.0f / 10000.0f), 1e-5f);
    // An odd width leaves the last column zero.
    const auto odd = position_table(7, 4, 0);
    // Width 7 splits into three sines, three cosines and one spare column, number 6. Row r starts
    // at element 7 * r, so the first cosine of row 2 is element 17.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(odd[static_cast<std::size_t>(r) * 7 + 6], 0.0f);
    EXPECT_FLOAT_EQ(odd[7 * 2 + 0], std::sin(2.0f));
    EXPECT_FLOAT_EQ(odd[7 * 2 + 3], std::cos(2.0f));
}

TEST_F(ModelTest, HyperparameterVariantsThatLoad) {
    test::ModelSpec spec;
    spec.activation = "";  // absent: ReLU
    // An encoder without layers is accepted, unlike a decoder without layers, which the broken
    // models below show to be an error.
    spec.enc_layers = 0;
    {
        Model m({m2m100(spec)}, {});
        EXPECT_EQ(m.hparams.activation, 0);
        EXPECT_TRUE(m.weights.encoder.empty());
        EXPECT_NE(m.weights.output, m.weights.dec_embed);
    }
    spec = {};
    spec.activation = "gelu";
    spec.shared_embed = true;
    spec.output_weight = false;
    {
        LoadParams p;
        p.backend = 0;
        p.device = 3;  // no such device: the CPU
        // Forces fused attention on a model of width 16, where the automatic setting would leave
        // it off.
        p.flash_attention = 2;
        // Zero asks for the default, which is 4 threads here.
        p.n_threads = 0;
        Model m({m2m100(spec)}, p);
        EXPECT_EQ(m.hparams.activation, 1);
        // Compares pointers: the shared embedding must be one tensor used in three places and not
        // three equal copies.
        EXPECT_EQ(m.weights.enc_embed, m.weights.dec_embed);
        EXPECT_EQ(m.weights.output, m.weights.dec_embed);
        EXPECT_TRUE(m.flash_attention);
        EXPECT_EQ(m.backends.primary().n_threads, 4);
    }
    spec = {};
    spec.output_weight = false;
    {
        Model m({m2m100(spec)}, {});
        // With separate embeddings and no output tensor, the output falls back to the decoder's
        // embedding and not the encoder's.
        EXPECT_EQ(m.weights.output, m.weights.dec_embed);
        EXPECT_NE(m.weights.enc_embed, m.weights.dec_embed);
    }
    // A tokenizer without weights answers language questions only.
    gguf::Writer w;
    // None of the "mt." keys and no tensors are written. Construction must still succeed, and the
    // missing weights are reported once a translation direction is resolved.
    w.set("general.architecture", gguf::Value::string("m2m100"));
    const std::string& spm = models_->spm();
    w.set("tokenizer.spm.model",
          gguf::Value::array_of(
              gguf::ValueType::U8,
              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(spm.data()), spm.size())));
    for (const char* k : {"tokenizer.spm.offset", "tokenizer.unk_id", "tokenizer.eos_id", "tokenizer.pad_id",
                          "tokenizer.bos_id"})
        w.set(k, gguf::Value::u32(0));
    w.set("tokenizer.lang.codes", gguf::Value::string_array({"kaa_Cyrl"}));
    const std::int32_t ids[] = {90};
    w.set("tokenizer.lang.ids",
          gguf::Value::array_of(gguf::ValueType::I32, std::span<const std::int32_t>(ids)));
    w.set("tokenizer.special_ids",
          gguf::Value::array_of(gguf::ValueType::I32, std::span<const std::int32_t>(ids)));
    const fs::path tok_only = *dir_ / "tokenizer_only.gguf";
    w.write(tok_only);
    Model m({tok_only}, {});
    EXPECT_TRUE(m.has_language("kaa_Cyrl"));
    EXPECT_EQ(error_of([&] { resolve(m, "kaa_Cyrl", "kaa_Cyrl"); }), "model has no weights");
}

// One fault: how to damage a valid spec and the exact error it must cause. The message is a
// function so that it can be put together from the vocabulary size, which depends on the trained
// tokenizer. The modular flag picks a core file instead of an m2m100 file.
struct Broken {
    const char* name;
    std::function<void(test::ModelSpec&)> change;
    std::function<std::string()> message;
    bool modular = false;
};

// On the CPU the automatic attention setting takes the fused path from the
// widths where it was measured faster (512 on) and keeps narrower models
// unfused; an explicit setting always wins. The session's caches follow.
TEST_F(ModelTest, AutomaticAttentionFollowsTheModelsWidth) {
    struct Case {
        int d_model;
        std::int32_t setting;
        bool fused;
    };
    // Setting 0 is automatic, 1 turns fused attention off and 2 turns it on. The rows cover both
    // sides of the 512 limit and an override in each direction.
    const Case cases[] = {{256, 0, false}, {512, 0, true},  {1024, 0, true},
                          {1024, 1, false}, {512, 1, false}, {256, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.d_model) + " setting " + std::to_string(c.setting));
        test::ModelSpec spec;
        spec.d_model = c.d_model;
        // One layer per stack and a narrow ffn keep the file small even at width 1024.
        spec.enc_layers = 1;
        spec.dec_layers = 1;
        spec.ffn = 8;
        LoadParams p;
        p.flash_attention = c.setting;
        Model m({m2m100(spec)}, p);
        EXPECT_EQ(m.flash_attention, c.fused);
        Session session(m);
        // The cache holds half-precision values on the fused path and full floats otherwise.
        EXPECT_EQ(session.cache_type(), c.fused ? DType::F16 : DType::F32);
    }
}

TEST_F(ModelTest, BrokenModelsFailWithTheirMessage) {
    const int V = vocab();
    // Wraps a fixed message in a function, with its own copy of the string.
    auto text = [](std::string s) { return [s] { return s; }; };
    const std::vector<Broken> cases = {
        {"missing key", [](auto& s) { s.omit = {"mt.eos_id"}; }, text("missing key 'mt.eos_id'")},
        {"activation is case-sensitive", [](auto& s) { s.activation = "GELU"; },
         text("unsupported activation 'GELU'")},
        {"heads do not divide", [](auto& s) { s.enc_heads = 3; },
         text("d_model is not divisible by the number of heads")},
        {"no heads", [](auto& s) { s.dec_heads = 0; }, text("the number of heads must be positive")},
        {"no decoder", [](auto& s) { s.dec_layers = 0; }, text("model needs at least one decoder layer")},
        {"tiny width",
         [](auto& s) {
             // The head counts drop to 1 so that the width is the sole fault. Four heads would not
             // divide 2 and could raise the other message.
             s.d_model = 2;
             s.enc_heads = s.dec_heads = 1;
         },
         text("mt.d_model is 2, expected 4 to 65536")},
        {"huge position table", [](auto& s) { s.max_positions = 1 << 21; },
         text("mt.max_positions is 2097152, expected 1 to 1048576")},
        {"no architecture", [](auto& s) { s.omit = {"general.architecture"}; },
         text("unsupported architecture ''")},
        {"other architecture",
         [](auto& s) {
             s.set_keys = {{"general.architecture", gguf::Value::string("bert")}};
         },
         text("unsupported architecture 'bert'")},
        {"query shape",
         [](auto& s) {
             s.reshape["enc.0.attn_q.weight"] = {16, 8};
         },
         text("tensor 'enc.0.attn_q.weight' has shape [16, 8], expected [16, 16]")},
        {"embedding rows",
         [V](auto& s) {
             s.reshape["enc.tok_embd.weight"] = {16, V - 1};
         },
         [V] {
             return "tensor 'enc.tok_embd.weight' has shape [16, " + std::to_string(V - 1) +
                    "], expected [16, " + std::to_string(V) + "]";
         }},
        {"output width",
         [V](auto& s) {
             // The element count is unchanged, 8 * 2V = 16 * V, so a check of the size alone would
             // let this tensor through.
             s.reshape["output.weight"] = {8, 2 * V};
         },
         [V] {
             return "tensor 'output.weight' has shape [8, " + std::to_string(2 * V) + "], expected [16, " +
                    std::to_string(V) + "]";
         }},
        {"no decoder embedding", [](auto& s) { s.omit = {"dec.tok_embd.weight"}; },
         text("missing tensor 'dec.tok_embd.weight'")},
        {"start id",
         [V](auto& s) {
             // V is the first id past the end, since valid ids run from 0 to V - 1.
             s.set_keys = {{"mt.decoder_start_id", gguf::Value::u32(std::uint32_t(V))}};
         },
         [V] {
             return "mt.decoder_start_id " + std::to_string(V) + " is outside the vocabulary of " +
                    std::to_string(V) + " entries";
         }},
        {"eos id",
         [V](auto& s) {
             s.set_keys = {{"mt.eos_id", gguf::Value::u32(std::uint32_t(V + 7))}};
         },
         [V] {
             return "mt.eos_id " + std::to_string(V + 7) + " is outside the vocabulary of " +
                    std::to_string(V) + " entries";
         }},
        {"language token",
         [V](auto& s) {
             // The first two ids are the correct ones and the third is out of range. The error
             // must therefore name rus_Cyrl, the third code.
             const std::int32_t ids[] = {V - 3, V - 2, V + 5};
             s.set_keys = {{"tokenizer.lang.ids",
                            gguf::Value::array_of(gguf::ValueType::I32, std::span<const std::int32_t>(ids))}};
         },
         [V] {
             return "language token of 'rus_Cyrl' " + std::to_string(V + 5) +
                    " is outside the vocabulary of " + std::to_string(V) + " entries";
         }},
        {"tokenizer offset",
         [](auto& s) {
             // The file still has V - 3 pieces and a vocabulary of V. Starting at 5, the last
             // piece gets id 5 + (V - 3) - 1 = V + 1. With 48 pieces, V is 51 and the range is 5
             // to 52.
             s.set_keys = {{"tokenizer.spm.offset", gguf::Value::u32(5)}};
         },
         [V] {
             return "tokenizer pieces 5 to " + std::to_string(V + 1) + " exceed the vocabulary of " +
                    std::to_string(V) + " entries";
         }},
        {"position offset",
         [](auto& s) {
             // The padding index is 1 by default, so 2 is the one accepted offset.
             s.set_keys = {{"mt.position_offset", gguf::Value::u32(3)}};
         },
         text("mt.position_offset must equal mt.padding_idx + 1"), true},
        {"core query shape",
         [](auto& s) {
             s.reshape["core.dec.1.cross_attn.k.weight"] = {16, 15};
         },
         text("tensor 'core.dec.1.cross_attn.k.weight' has shape [16, 15], expected [16, 16]"), true},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh spec for each case keeps one fault from leaking into the next.
        test::ModelSpec spec;
        c.change(spec);
        fs::path path = *dir_ / ("broken" + std::to_string(n_++) + ".gguf");
        if (c.modular) {
            test::write_core(path, spec);
        } else {
            test::write_m2m100(path, spec, models_->spm(), models_->pieces());
        }
        // A model that loads in spite of its fault gives an empty message, which matches none of
        // the expected ones.
        EXPECT_EQ(error_of([&] { Model m({path}, {}); }), c.message());
    }
}

TEST_F(ModelTest, PathsAndBackends) {
    test::ModelSpec spec;
    const fs::path core = m2m100(spec);
    // The module itself is well formed. It fails below because it stands alone or is paired with
    // an m2m100 file.
    const fs::path module =
        test::write_module(*dir_ / "module.gguf", spec, "eng_Latn", models_->spm(), models_->pieces(), "", 3);
    EXPECT_EQ(error_of([&] { Model m({}, {}); }), "no core model file given");
    EXPECT_EQ(error_of([&] { Model m({module}, {}); }), "no core model file given");
    EXPECT_EQ(error_of([&] {
                  Model m({core, module}, {});
              }),
              "language modules require a 'ovisto-modular-mt' core");
    const fs::path missing = *dir_ / "missing.gguf";
    // Looks for the text at position 0 only, which makes this a test for the beginning of the
    // message. The rest of it is left open.
    EXPECT_EQ(error_of([&] { Model m({missing}, {}); }).rfind("cannot read gguf: " + missing.string(), 0),
              0u);
    LoadParams metal;
    // An explicit request for a backend that is not there must fail. It does not fall back to the
    // CPU as the automatic choice does for an unknown device.
    metal.backend = 2;
    EXPECT_EQ(error_of([&] { Model m({core}, metal); }),
              "requested backend is not available in this build or on this machine");
    LoadParams cpu;
    cpu.backend = 1;
    cpu.n_threads = 3;
    Model m({core}, cpu);
    // A positive thread count is taken as given, and a CPU model has the CPU as its single
    // backend.
    EXPECT_EQ(m.backends.primary().n_threads, 3);
    EXPECT_EQ(m.backends.all().size(), 1u);
}

}  // namespace
}  // namespace mt
