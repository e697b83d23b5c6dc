// Text to model token ids and back, over a SentencePiece model stored in a bundle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace mt {

class Bundle;
class Normalizer;

class Tokenizer {
public:
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // The shared tokenizer of a single-file model; none when the bundle has no model.
    static std::unique_ptr<Tokenizer> from_bundle(const Bundle& bundle);
    // The tokenizer of one language module (with its normaliser when the module has one).
    static std::unique_ptr<Tokenizer> from_module(const Bundle& bundle);
    // Parts of the factories, for models assembled by hand (tests, tools).
    static std::unique_ptr<Tokenizer> from_serialized(std::string_view spm_model);

    bool has_language(std::string_view code) const;
    std::int32_t language_id(std::string_view code) const;
    std::vector<std::string> languages() const;

    std::vector<std::int32_t> encode(std::string_view text, std::optional<std::int32_t> language) const;
    std::string decode(const std::vector<std::int32_t>& ids) const;

    std::int32_t offset() const { return offset_; }
    std::int32_t unk_id() const { return unk_id_; }
    std::int32_t eos_id() const { return eos_id_; }
    std::int32_t pad_id() const { return pad_id_; }
    std::int32_t bos_id() const { return bos_id_; }
    std::int32_t piece_count() const { return piece_count_; }
    const std::unordered_set<std::int32_t>& special_ids() const { return special_ids_; }
    const std::unordered_map<std::string, std::int32_t>& language_table() const { return languages_; }

private:
    Tokenizer();
    void load(std::string_view serialized);

    struct Processor;
    std::unique_ptr<Processor> processor_;
    std::unique_ptr<Normalizer> normalizer_;
    std::int32_t offset_ = 0;
    std::int32_t unk_id_ = 0;
    std::int32_t eos_id_ = 0;
    std::int32_t pad_id_ = 0;
    std::int32_t bos_id_ = -1;
    std::int32_t piece_count_ = 0;
    std::unordered_map<std::string, std::int32_t> languages_;
    std::unordered_set<std::int32_t> special_ids_;
};

}  // namespace mt
