// A loaded translation model: hyperparameters, weights placed in memory, the CPU
// "backend" that runs it, its tokenizer or its language modules, and the
// precomputed table of position encodings. Read only once built, except that a
// modular model grows by language modules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tensor/tensor.hpp"
#include "tensor_loader.hpp"

namespace mt {

class Bundle;
class Tokenizer;
struct Language;
struct ModuleWarning;
struct Route;

inline constexpr const char* kArchM2m100 = "m2m100";
inline constexpr const char* kArchModular = "ovisto-modular-mt";

// What the flat interface passes down from mt_load_params.
struct LoadParams {
    std::int32_t backend = 0;  // 0 automatic, 1 CPU, 2 Metal
    std::int32_t device = 0;
    std::int32_t n_threads = 4;
    std::int32_t flash_attention = 0;  // 0 automatic, 1 off, 2 on
    std::int32_t map_files = 1;
};

struct Hparams {
    std::int32_t kind = 0;  // 0 m2m100, 1 modular
    std::int32_t d_model = 0;
    std::int32_t vocab_size = 0;
    std::int32_t enc_n_layer = 0;
    std::int32_t dec_n_layer = 0;
    std::int32_t lang_enc_n_layer = 0;
    std::int32_t enc_n_head = 0;
    std::int32_t dec_n_head = 0;
    std::int32_t enc_d_ffn = 0;
    std::int32_t dec_d_ffn = 0;
    std::int32_t max_positions = 0;
    std::int32_t padding_idx = 0;
    std::int32_t pad_id = 0;
    std::int32_t bos_id = 0;
    std::int32_t eos_id = 0;
    std::int32_t decoder_start_id = 0;
    float embed_scale = 1.0f;
    float norm_eps = 1e-5f;
    std::int32_t activation = 0;  // 0 ReLU, 1 GELU
};

struct Weights {
    Tensor* enc_embed = nullptr;
    Tensor* dec_embed = nullptr;
    Tensor* output = nullptr;
    Tensor* positions = nullptr;
    std::vector<EncoderLayer> encoder;
    std::vector<DecoderLayer> decoder;
    Norm enc_norm;
    Norm dec_norm;
};

// This build computes on the CPU only; the set keeps the shape a device would
// add to (primary first, then the CPU).
struct Backend {
    std::string name;
    int n_threads = 4;
    bool is_cpu = true;
};

struct BackendSet {
    Backend cpu;
    std::string name;  // the primary backend's
    const Backend& primary() const { return cpu; }
    std::vector<const Backend*> all() const { return {&cpu}; }
};

// Whether the automatic attention setting takes the fused path on the CPU for
// a model of this width, as the engine's attention benchmark measured the two
// paths (bench/mt_attention_bench prints this choice beside its figures).
bool fused_attention_on_cpu(std::int32_t d_model);

class Model {
public:
    Model(const std::vector<std::filesystem::path>& paths, const LoadParams& params);
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void add_languages(const std::vector<std::filesystem::path>& paths);
    bool has_language(std::string_view code) const;
    const Language& language(std::string_view code) const;
    std::vector<std::string> languages() const;
    std::vector<ModuleWarning> warnings() const;
    void check_core_id(const std::string& code, const std::string& module_id) const;
    Route route(std::string_view source, std::string_view target) const;

    // Members in the order they are built; destruction runs backwards, so the
    // languages go first and the backends last.
    Hparams hparams;
    std::string core_id;
    Weights weights;
    BackendSet backends;
    bool flash_attention = false;
    bool map_files = true;
    WeightStore store;
    WeightStore position_store;
    std::unique_ptr<Tokenizer> tokenizer;
    std::map<std::string, std::unique_ptr<Language>, std::less<>> language_map;

private:
    void init_backends(const LoadParams& params);
    void choose_attention(const LoadParams& params);
    void read_hparams(const Bundle& bundle);
    void load_m2m100(Bundle& bundle);
    void load_modular(Bundle& bundle);
    void load_stacks(TensorLoader& loader, const std::string& prefix, const LayerNaming& naming,
                     const std::string& enc_norm, const std::string& dec_norm);
    void create_positions();
    void check_m2m100_ids() const;
};

// The sinusoidal table of a model: rows of d_model values, one per position,
// the row padding_idx all zero (exposed for tests and the reference).
std::vector<float> position_table(std::int32_t d_model, std::int32_t rows, std::int32_t padding_idx);

}  // namespace mt
