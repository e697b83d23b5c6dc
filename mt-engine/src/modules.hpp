// Language modules of a modular model, and the resolution of a translation
// direction (which tokenizers, weights and ids a source/target pair uses) for
// both architectures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "model.hpp"
#include "tensor_loader.hpp"
#include "tokenizer.hpp"

namespace mt {

inline constexpr const char* kLangCodeKey = "lang.code";
inline constexpr const char* kLangCoreIdKey = "lang.core_id";
inline constexpr const char* kCoreIdKey = "mt.core.id";

struct ModuleWarning {
    std::int32_t kind = 0;  // 1 the module names no core, 2 the core names no identity
    std::string message;
};

namespace modular {
// A module exported for another core; the flat interface reports it as -2.
class CoreMismatch : public Error {
public:
    using Error::Error;
};
}  // namespace modular

struct Language {
    static bool is_module(const std::filesystem::path& path);
    static std::string code_of(const Bundle& bundle);
    static std::string core_id_of(const Bundle& bundle);

    Language(Bundle& bundle, const Hparams& core, const BackendSet& backends, bool map_files);
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    std::string code;
    std::string core_id;
    std::int32_t vocab_size = 0;
    std::unique_ptr<Tokenizer> tokenizer;
    WeightStore store;
    WeightStore suppress_store;
    Tensor* embed = nullptr;
    Tensor* tgt = nullptr;
    Tensor* suppress = nullptr;
    std::vector<EncoderLayer> encoder;

private:
    void check_special_ids(const Hparams& core) const;
    void create_suppress(const Hparams& core);
};

// The weights of one direction, borrowed from the model.
struct Route {
    Tensor* src_embed = nullptr;
    std::vector<const EncoderLayer*> encoder;
    Tensor* tgt_embed = nullptr;
    Tensor* output = nullptr;
    Tensor* start = nullptr;       // decoder input at the first position, or none
    Tensor* logit_bias = nullptr;  // added to every step's logits, or none
    std::int32_t src_pad_id = 0;
};

struct SearchConfig {
    std::int32_t beam = 1;
    float length_penalty = 1.0f;
    std::int32_t start_id = 0;
    std::optional<std::int32_t> forced_first;
    std::int32_t eos_id = 0;
    std::int32_t pad_id = 0;
};

struct Direction {
    Route route;
    const Tokenizer* source = nullptr;
    const Tokenizer* target = nullptr;
    std::optional<std::int32_t> source_token;
    SearchConfig config;

    std::vector<std::int32_t> encode(std::string_view text) const {
        return source->encode(text, source_token);
    }
    std::string decode(const std::vector<std::int32_t>& ids) const { return target->decode(ids); }
};

Direction resolve(const Model& model, std::string_view source, std::string_view target);

}  // namespace mt
