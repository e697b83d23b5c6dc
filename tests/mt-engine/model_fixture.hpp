// Tiny random-weight models for the engine's tests: a SentencePiece model
// trained with spm_train, and "m2m100" and modular models written with the
// GGUF writer. Weights come from a seeded generator, so every run writes the
// same files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "gguf.hpp"
#include "model.hpp"
#include "support/temp_dir.hpp"
#include "tensor/types.hpp"
#include "tokenizer.hpp"

namespace mt::test {

namespace fs = std::filesystem;

// Trains a unigram model on a small corpus; pad 0, unk 1, bos 2, eos 3.
inline std::string train_spm(const fs::path& dir, const std::string& name, int variant = 0) {
    const fs::path corpus = dir / (name + ".txt");
    {
        // The inner block closes the stream, which flushes the corpus to disk before spm_train
        // opens it.
        std::ofstream out(corpus);
        const char* words[] = {"the",  "cat",    "sat",  "on",     "mat",   "dog",   "ran",
                               "far",  "away",   "home", "salom",  "dunyo", "kitob", "uy",
                               "bola", "maktab", "til",  "yaxshi", "ona",   "ota"};
        const int n = 20;
        for (int i = 0; i < 300; ++i) {
            out << words[(i + variant) % n] << ' ' << words[(i * 7 + variant * 3) % n] << ' '
                << words[(i * 11) % n] << ' ' << words[(i * 13 + variant) % n] << " .\n";
        }
    }
    // The limit is soft, so the trainer may settle for fewer pieces than the 48 + 8 * variant
    // asked for. Callers must take the real count from the trained model. The four fixed ids are
    // repeated as numbers in Writer::hparams and write_m2m100 and have to change together with
    // them.
    const std::string cmd = "spm_train --input=" + corpus.string() +
                            " --model_prefix=" + (dir / name).string() +
                            " --vocab_size=" + std::to_string(48 + variant * 8) +
                            " --hard_vocab_limit=false --model_type=unigram --character_coverage=1.0"
                            " --pad_id=0 --unk_id=1 --bos_id=2 --eos_id=3 --minloglevel=2 >/dev/null 2>&1";
    // The failure recorded here does not stop the test. The empty result tells Models to skip
    // parsing the tokenizer and to report zero pieces.
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "spm_train (Debian package sentencepiece) must be installed";
        return {};
    }
    std::ifstream in(dir / (name + ".model"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A xorshift generator with 64 bits of state. It is written out here rather than taken from the
// standard distributions, whose results may differ between library implementations.
class Rng {
public:
    // Xorshift never leaves a zero state. The added 1 makes seed 0 start from state 1, and the odd
    // multiplier spreads neighbouring seeds far apart.
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    float uniform(float a) {  // in [-a, a)
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        // The top 24 bits give an integer from 0 to 16777215, which a float holds exactly.
        // Dividing by 2^23 and subtracting 1 maps it to [-1, 1): 0 becomes -a, 8388608 becomes 0
        // and the largest value stays just below a.
        return a * (static_cast<float>((s_ >> 40) & 0xFFFFFF) / 8388608.0f - 1.0f);
    }

private:
    std::uint64_t s_;
};

// Describes one model to write. The defaults form a valid model: the width of 16 divides by both
// head counts, and a test changes just the fields it is about.
struct ModelSpec {
    int d_model = 16;
    int enc_layers = 2;
    int dec_layers = 2;
    int lang_enc_layers = 1;
    int enc_heads = 4;
    int dec_heads = 2;
    int ffn = 32;
    int max_positions = 64;
    int padding_idx = 1;
    std::string activation = "relu";  // empty: key absent
    DType type = DType::F32;          // of the weight matrices and embeddings
    std::uint64_t seed = 1;
    // Applies to row 3 of "output.weight" in an m2m100 file and to row 3 of a module's embedding.
    // With output_weight off, an m2m100 file has no boosted row.
    float eos_boost = 1.0f;     // scales the eos row of the output projection
    bool shared_embed = false;  // m2m100: one "tok_embd.weight" for everything
    bool output_weight = true;  // m2m100: a separate "output.weight"
    bool projections_apart = false;  // writes each attention's o projection between its q and k
    // Goes into the core file alone. write_module takes the identity it names as its own argument,
    // so a matching or a mismatching pair can be written.
    std::string core_id;        // modular core identity
    // Moves the token id of the first piece, and with it the language tokens and the vocabulary
    // size of an m2m100 file.
    std::int32_t tokenizer_offset = 0;
    // Faults to build in: keys and tensors left out, keys overridden, tensors
    // written with other extents.
    std::vector<std::string> omit;
    // Applied last, in Writer::write, and without asking the omit list.
    std::vector<std::pair<std::string, gguf::Value>> set_keys;
    // Keyed by full tensor name. The values come from the tensor as first drawn, cut short or
    // repeated to fill the new extents.
    std::map<std::string, std::vector<std::int64_t>> reshape;
};

struct M2m100Info {
    fs::path path;
    int vocab = 0;
    std::map<std::string, std::int32_t> lang_ids;
};

// The order matters: write_m2m100 gives the codes consecutive token ids in this sequence.
inline const char* kLangCodes[] = {"eng_Latn", "uzn_Latn", "rus_Cyrl"};

// Draws the weights and passes them on to the GGUF writer, applying the faults of the spec on the
// way. All tensors draw from one generator, so a tensor's values depend on the calls made before
// it. Adding or moving a call changes the weights that follow. Omission and reshaping come after
// the draw, which leaves the other tensors of a broken model as they were.
class Writer {
public:
    // The spec is held by reference and must outlive this object.
    Writer(const ModelSpec& spec, std::uint64_t seed) : spec_(spec), rng_(seed) {}
    gguf::Writer w;

    // Keys and tensors share one list of names, matched exactly.
    bool omitted(const std::string& name) const {
        return std::find(spec_.omit.begin(), spec_.omit.end(), name) != spec_.omit.end();
    }
    void set(const std::string& key, gguf::Value v) {
        if (!omitted(key)) w.set(key, std::move(v));
    }
    void write(const fs::path& path) {
        for (const auto& [k, v] : spec_.set_keys) w.set(k, v);
        w.write(path);
    }

    // n is the row length and comes first in the extents, m is the number of rows. Row r starts at
    // element r * n: with n = 16, boosting row 3 scales elements 48 to 63. A negative boost_row
    // leaves all rows alone.
    void matrix(const std::string& name, std::int64_t n, std::int64_t m, float scale, DType type,
                std::int64_t boost_row = -1, float boost = 1.0f) {
        std::vector<float> v(static_cast<std::size_t>(n * m));
        for (auto& x : v) x = rng_.uniform(scale);
        if (boost_row >= 0) {
            for (std::int64_t i = 0; i < n; ++i) v[static_cast<std::size_t>(boost_row * n + i)] *= boost;
        }
        put(name, {n, m}, v, type);
    }
    // Written as F32 whatever type the spec asks for, since that type covers matrices and
    // embeddings.
    void vector(const std::string& name, std::int64_t n, float center, float scale) {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (auto& x : v) x = center + rng_.uniform(scale);
        put(name, {n}, v, DType::F32);
    }
    void put(const std::string& name, std::vector<std::int64_t> ne, const std::vector<float>& v, DType type) {
        if (omitted(name)) return;
        // Only the extents are meant to be wrong, so the data is made to fit them. Reshaping a 16
        // by 16 matrix to {16, 8} keeps its first 128 values, and a larger shape starts again from
        // the first value.
        if (const auto it = spec_.reshape.find(name); it != spec_.reshape.end()) {
            std::int64_t n = 1;
            for (std::int64_t e : it->second) n *= e;
            std::vector<float> other(static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < other.size(); ++i) other[i] = v[i % v.size()];
            put_raw(name, it->second, other, type);
            return;
        }
        put_raw(name, ne, v, type);
    }
    void put_raw(const std::string& name, std::vector<std::int64_t> ne, const std::vector<float>& v,
                 DType type) {
        std::vector<std::byte> bytes;
        if (type == DType::F32) {
            bytes.resize(v.size() * 4);
            std::memcpy(bytes.data(), v.data(), bytes.size());
        } else if (type == DType::F16) {
            std::vector<std::uint16_t> h(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) h[i] = f32_to_f16(v[i]);
            bytes.resize(h.size() * 2);
            std::memcpy(bytes.data(), h.data(), bytes.size());
        } else {
            // Any type other than F32 and F16 ends up here. Q8_0 stores blocks of 32 values, so
            // the count must be a multiple of 32: a 16 by 16 matrix makes 8 blocks.
            std::vector<BlockQ8_0> q(v.size() / 32);
            quantise_q8_0(v.data(), q.data(), static_cast<std::int64_t>(v.size()));
            bytes.resize(q.size() * sizeof(BlockQ8_0));
            std::memcpy(bytes.data(), q.data(), bytes.size());
        }
        // While attention collects its projections, the finished tensor goes into that list
        // instead of the file.
        if (held_ != nullptr) {
            held_->push_back({name, type, ne, std::move(bytes)});
            return;
        }
        w.add_tensor(name, type, ne, bytes);
    }
    // n is the input width and m the output width. Uniform values in [-a, a) have variance a * a /
    // 3, so this scale gives about 0.96 / n and a product about as large as its input. For n = 16
    // the scale is 0.425.
    void linear(const std::string& prefix, std::int64_t n, std::int64_t m) {
        matrix(prefix + ".weight", n, m, 1.7f / std::sqrt(static_cast<float>(n)), spec_.type);
        vector(prefix + ".bias", m, 0.0f, 0.1f);
    }
    // Gains lie within 0.2 of 1 and biases within 0.1 of 0, so the layer stays close to a plain
    // normalisation while both tensors still affect the result.
    void norm(const std::string& prefix, std::int64_t n) {
        vector(prefix + ".weight", n, 1.0f, 0.2f);
        vector(prefix + ".bias", n, 0.0f, 0.1f);
    }
    void attention(const std::string& layer, const std::string& name, const std::string& sep) {
        norm(layer + name + "_norm", spec_.d_model);
        if (!spec_.projections_apart) {
            for (const char* x : {"q", "k", "v", "o"})
                linear(layer + name + sep + x, spec_.d_model, spec_.d_model);
            return;
        }
        // The same values as above, in the file in the order q, o, k, v.
        std::map<std::string, std::vector<Held>> parts;
        // The draw keeps the usual order q, k, v, o, so the flag changes where tensors lie in the
        // file but not their values. That allows a test to compare the two layouts. An omitted
        // tensor is simply absent from its list.
        for (const char* x : {"q", "k", "v", "o"}) {
            held_ = &parts[x];
            linear(layer + name + sep + x, spec_.d_model, spec_.d_model);
        }
        // Must be cleared before the next tensor is put. Otherwise later tensors would go to a
        // list that dies with this call and never reach the file.
        held_ = nullptr;
        for (const char* x : {"q", "o", "k", "v"})
            for (const Held& t : parts[x]) w.add_tensor(t.name, t.type, t.ne, t.bytes);
    }
    // Widens from d_model to the ffn width and narrows back, so the two weights have swapped
    // extents.
    void ffn(const std::string& layer, const std::string& up, const std::string& down) {
        norm(layer + "ffn_norm", spec_.d_model);
        linear(layer + up, spec_.d_model, spec_.ffn);
        linear(layer + down, spec_.ffn, spec_.d_model);
    }
    void hparams() {
        // Goes through set, so each of these keys can be left out by name. A negative number in
        // the spec would wrap to a huge unsigned one.
        auto u = [&](const char* k, int v) { set(k, gguf::Value::u32(static_cast<std::uint32_t>(v))); };
        u("mt.d_model", spec_.d_model);
        u("mt.enc.n_layer", spec_.enc_layers);
        u("mt.dec.n_layer", spec_.dec_layers);
        u("mt.enc.n_head", spec_.enc_heads);
        u("mt.dec.n_head", spec_.dec_heads);
        u("mt.enc.d_ffn", spec_.ffn);
        u("mt.dec.d_ffn", spec_.ffn);
        u("mt.max_positions", spec_.max_positions);
        u("mt.padding_idx", spec_.padding_idx);
        u("mt.pad_id", 0);
        u("mt.bos_id", 2);
        u("mt.eos_id", 3);
        set("mt.embed_scale", gguf::Value::f32(std::sqrt(static_cast<float>(spec_.d_model))));
        set("mt.norm_eps", gguf::Value::f32(1e-5f));
        if (!spec_.activation.empty()) set("mt.activation", gguf::Value::string(spec_.activation));
    }
    // The two architectures share the layer structure and the drawing order and differ in tensor
    // names. The same query weight is "enc.0.attn_q.weight" in an m2m100 file and
    // "core.enc.0.self_attn.q.weight" in a core.
    void stacks(const std::string& prefix, bool modular) {
        const std::string self = modular ? "self_attn" : "attn", cross = modular ? "cross_attn" : "cross",
                          sep = modular ? "." : "_", up = modular ? "ffn.fc1" : "ffn_up",
                          down = modular ? "ffn.fc2" : "ffn_down";
        for (int i = 0; i < spec_.enc_layers; ++i) {
            const std::string l = prefix + "enc." + std::to_string(i) + ".";
            attention(l, self, sep);
            ffn(l, up, down);
        }
        for (int i = 0; i < spec_.dec_layers; ++i) {
            const std::string l = prefix + "dec." + std::to_string(i) + ".";
            attention(l, self, sep);
            attention(l, cross, sep);
            ffn(l, up, down);
        }
        norm(prefix + (modular ? "enc.norm" : "enc.out_norm"), spec_.d_model);
        norm(prefix + (modular ? "dec.norm" : "dec.out_norm"), spec_.d_model);
    }
    void spm(const std::string& model) {
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(model.data()),
                                            model.size());
        set("tokenizer.spm.model", gguf::Value::array_of(gguf::ValueType::U8, bytes));
    }

private:
    struct Held {
        std::string name;
        DType type;
        std::vector<std::int64_t> ne;
        std::vector<std::byte> bytes;
    };
    // A fixture calls the write functions with one spec for several files, each with its own
    // Writer and so its own generator.
    const ModelSpec& spec_;
    Rng rng_;
    std::vector<Held>* held_ = nullptr;  // tensors kept back to be written in another order
};

inline M2m100Info write_m2m100(const fs::path& path, const ModelSpec& spec, const std::string& spm_model,
                               int pieces) {
    Writer wr(spec, spec.seed);
    M2m100Info info;
    info.path = path;
    // Token ids run in this order: the offset, the pieces, then three language tokens. With offset
    // 0 and 48 pieces the languages are 48, 49 and 50 and the vocabulary is 51. The embedding rows
    // and the checks in the model tests rely on this layout.
    const std::int32_t first_lang = spec.tokenizer_offset + pieces;
    info.vocab = first_lang + 3;
    wr.set("general.architecture", gguf::Value::string("m2m100"));
    wr.hparams();
    wr.set("mt.vocab_size", gguf::Value::u32(static_cast<std::uint32_t>(info.vocab)));
    // Decoding starts from the eos token, id 3.
    wr.set("mt.decoder_start_id", gguf::Value::u32(3));
    wr.spm(spm_model);
    wr.set("tokenizer.spm.offset", gguf::Value::u32(static_cast<std::uint32_t>(spec.tokenizer_offset)));
    wr.set("tokenizer.unk_id", gguf::Value::u32(1));
    wr.set("tokenizer.eos_id", gguf::Value::u32(3));
    wr.set("tokenizer.pad_id", gguf::Value::u32(0));
    wr.set("tokenizer.bos_id", gguf::Value::u32(2));
    std::vector<std::string> codes;
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 3; ++i) {
        codes.push_back(kLangCodes[i]);
        ids.push_back(first_lang + i);
        info.lang_ids[kLangCodes[i]] = first_lang + i;
    }
    wr.set("tokenizer.lang.codes", gguf::Value::string_array(codes));
    wr.set("tokenizer.lang.ids",
           gguf::Value::array_of(gguf::ValueType::I32, std::span<const std::int32_t>(ids)));
    std::vector<std::int32_t> specials = {0, 1, 2, 3};
    specials.insert(specials.end(), ids.begin(), ids.end());
    wr.set("tokenizer.special_ids",
           gguf::Value::array_of(gguf::ValueType::I32, std::span<const std::int32_t>(specials)));
    const float es = 0.35f;
    if (spec.shared_embed) {
        wr.matrix("tok_embd.weight", spec.d_model, info.vocab, es, spec.type);
    } else {
        wr.matrix("enc.tok_embd.weight", spec.d_model, info.vocab, es, spec.type);
        wr.matrix("dec.tok_embd.weight", spec.d_model, info.vocab, es, spec.type);
    }
    // Without this tensor the model uses the decoder embedding as its output projection.
    if (spec.output_weight)
        wr.matrix("output.weight", spec.d_model, info.vocab, 0.5f, spec.type, 3, spec.eos_boost);
    wr.stacks("", false);
    wr.write(path);
    return info;
}

// A core carries the shared layers and no tokenizer, vocabulary size or embedding. Those come with
// the language modules.
inline fs::path write_core(const fs::path& path, const ModelSpec& spec) {
    Writer wr(spec, spec.seed);
    wr.set("general.architecture", gguf::Value::string("ovisto-modular-mt"));
    wr.hparams();
    wr.set("mt.lang.enc.n_layer", gguf::Value::u32(static_cast<std::uint32_t>(spec.lang_enc_layers)));
    // The loader insists on this sum and refuses any other value, so it is derived here instead of
    // being a field of its own.
    wr.set("mt.position_offset", gguf::Value::u32(static_cast<std::uint32_t>(spec.padding_idx + 1)));
    if (!spec.core_id.empty()) wr.set("mt.core.id", gguf::Value::string(spec.core_id));
    wr.stacks("core.", true);
    wr.write(path);
    return path;
}

// The seed is separate from the one in the spec, so modules of one model get different weights. A
// declared_vocab of zero or more is written in place of the true piece count, which makes a file
// whose header disagrees with its embedding. An empty core_id leaves the key out.
inline fs::path write_module(const fs::path& path, const ModelSpec& spec, const std::string& code,
                             const std::string& spm_model, int pieces, const std::string& core_id,
                             std::uint64_t seed, int declared_vocab = -1) {
    Writer wr(spec, seed);
    wr.set("general.architecture", gguf::Value::string("ovisto-modular-mt"));
    wr.set("lang.code", gguf::Value::string(code));
    if (!core_id.empty()) wr.set("lang.core_id", gguf::Value::string(core_id));
    wr.set("lang.vocab_size",
           gguf::Value::u32(static_cast<std::uint32_t>(declared_vocab >= 0 ? declared_vocab : pieces)));
    wr.spm(spm_model);
    const std::string prefix = "lang." + code + ".";
    wr.matrix(prefix + "embed", spec.d_model, pieces, 0.35f, spec.type, 3, spec.eos_boost);
    wr.vector(prefix + "tgt", spec.d_model, 0.0f, 0.35f);
    // The layer count comes from the same spec field that write_core declares, so core and modules
    // must be written with the same number.
    for (int i = 0; i < spec.lang_enc_layers; ++i) {
        const std::string l = prefix + "enc." + std::to_string(i) + ".";
        wr.attention(l, "self_attn", ".");
        wr.ffn(l, "ffn.fc1", "ffn.fc2");
    }
    wr.write(path);
    return path;
}

// A loaded fixture model with its files and, for a modular model, a direction.
struct Built {
    std::vector<fs::path> files;
    std::unique_ptr<Model> model;
    std::string source, target;
    int vocab = 0;
    std::map<std::string, std::int32_t> lang_ids;  // m2m100 language tokens

    nlohmann::json request() const {
        nlohmann::json r;
        for (const auto& f : files) r["files"].push_back(f.string());
        // Source and target are set together, for modular models only. An m2m100 model gives a
        // request with just its files.
        if (!source.empty()) {
            r["source"] = source;
            r["target"] = target;
        }
        return r;
    }
};

// Writes and loads fixture models in one directory, over one trained tokenizer.
class Models {
public:
    explicit Models(const fs::path& dir) : dir_(dir), spm_(train_spm(dir, "spm")) {
        // An empty string means training failed. Parsing it would hide that failure behind a
        // second one.
        pieces_ = spm_.empty() ? 0 : Tokenizer::from_serialized(spm_)->piece_count();
    }
    const std::string& spm() const { return spm_; }
    int pieces() const { return pieces_; }
    const fs::path& dir() const { return dir_; }

    Built build(bool modular, const ModelSpec& spec, LoadParams params = {}) {
        Built b;
        // The counter gives each model its own file names. Earlier models may still have their
        // files mapped, so those must not be overwritten.
        const std::string name = (modular ? "mod" : "m2m") + std::to_string(counter_++);
        if (modular) {
            b.files.push_back(write_core(dir_ / (name + "_core.gguf"), spec));
            b.files.push_back(write_module(dir_ / (name + "_en.gguf"), spec, "eng_Latn", spm_, pieces_, "",
                                           spec.seed + 10));
            b.files.push_back(write_module(dir_ / (name + "_uz.gguf"), spec, "uzn_Latn", spm_, pieces_, "",
                                           spec.seed + 20));
            b.source = "eng_Latn";
            b.target = "uzn_Latn";
            b.vocab = pieces_;
        } else {
            const auto info = write_m2m100(dir_ / (name + ".gguf"), spec, spm_, pieces_);
            b.files.push_back(info.path);
            b.vocab = info.vocab;
            b.lang_ids = info.lang_ids;
        }
        b.model = std::make_unique<Model>(b.files, params);
        return b;
    }

    // Random piece ids, clear of the specials (0-3) and of the language tokens.
    static std::vector<std::vector<std::int32_t>> random_sources(const std::vector<int>& lengths, int vocab,
                                                                 std::uint64_t seed) {
        Rng rng(seed);
        std::vector<std::vector<std::int32_t>> out;
        for (int n : lengths) {
            std::vector<std::int32_t> s;
            for (int i = 0; i < n; ++i) {
                // Shifts the draw to [0, 1). For a vocabulary of 51 there are 44 allowed ids, 4 to
                // 47, leaving out 0 to 3 and the languages 48 to 50. The vocabulary must be larger
                // than 7. A modular vocabulary has no language tokens, and its last three pieces
                // are then never drawn.
                const float u = rng.uniform(0.5f) + 0.5f;
                s.push_back(4 + static_cast<std::int32_t>(u * static_cast<float>(vocab - 7)) % (vocab - 7));
            }
            out.push_back(std::move(s));
        }
        return out;
    }

private:
    fs::path dir_;
    std::string spm_;
    int pieces_ = 0;
    int counter_ = 0;
};

// The message of the exception `fn` throws; empty when it throws none.
inline std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A suite whose cases share one directory and one trained tokenizer (training takes a while).
// `Suite` keeps each suite's statics apart.
template <class Suite>
class SharedModels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory comes first because the constructor of Models trains in it. Teardown runs
        // in the reverse order.
        dir_ = new ovisto::test::TempDir();
        models_ = new Models(dir_->path());
    }
    static void TearDownTestSuite() {
        delete models_;
        delete dir_;
        models_ = nullptr;
        dir_ = nullptr;
    }
    static inline ovisto::test::TempDir* dir_ = nullptr;
    static inline Models* models_ = nullptr;
};

}  // namespace mt::test
