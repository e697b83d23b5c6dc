/*
 * Converts between text and model ids, where a model id is a SentencePiece piece number plus
 * offset_. The factories load the SentencePiece model first and then fill in the special ids, from
 * bundle keys or from the model itself. encode optionally normalises the text, shifts the pieces
 * and adds language and end ids; decode drops special ids and shifts the rest back. After
 * construction nothing here changes the object's tables.
 */
#include "tokenizer.hpp"

#include <sentencepiece_processor.h>

#include <algorithm>

#include "bundle.hpp"
#include "error.hpp"
#include "normalizer.hpp"

namespace mt {

struct Tokenizer::Processor {
    sentencepiece::SentencePieceProcessor spm;
};

Tokenizer::Tokenizer() : processor_(std::make_unique<Processor>()) {}
// Defaulted here and not in the header, because the unique_ptr members need Processor and
// Normalizer to be complete types when they are destroyed.
Tokenizer::~Tokenizer() = default;

void Tokenizer::load(std::string_view serialized) {
    const auto status = processor_->spm.LoadFromSerializedProto(serialized);
    if (!status.ok()) fail("sentencepiece: " + status.ToString());
    // decode uses this count as the upper bound for pieces.
    piece_count_ = processor_->spm.GetPieceSize();
}

// Leaves offset_ at 0 and the language table and special_ids_ empty, so decode hands even the end
// id to SentencePiece.
std::unique_ptr<Tokenizer> Tokenizer::from_serialized(std::string_view spm_model) {
    std::unique_ptr<Tokenizer> t(new Tokenizer());
    t->load(spm_model);
    t->unk_id_ = t->processor_->spm.unk_id();
    t->eos_id_ = t->processor_->spm.eos_id();
    t->pad_id_ = t->processor_->spm.pad_id();
    t->bos_id_ = t->processor_->spm.bos_id();
    return t;
}

// A bundle without a tokenizer model gives nullptr here, whereas from_module treats that as an
// error.
std::unique_ptr<Tokenizer> Tokenizer::from_bundle(const Bundle& bundle) {
    if (!bundle.has_key("tokenizer.spm.model")) return nullptr;
    std::unique_ptr<Tokenizer> t(new Tokenizer());
    const std::vector<std::uint8_t> bytes = bundle.bytes("tokenizer.spm.model");
    t->load(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    t->offset_ = static_cast<std::int32_t>(bundle.u32("tokenizer.spm.offset"));
    // These are model ids already, so offset_ is not added to them.
    t->unk_id_ = static_cast<std::int32_t>(bundle.u32("tokenizer.unk_id"));
    t->eos_id_ = static_cast<std::int32_t>(bundle.u32("tokenizer.eos_id"));
    t->pad_id_ = static_cast<std::int32_t>(bundle.u32("tokenizer.pad_id"));
    t->bos_id_ = static_cast<std::int32_t>(bundle.u32("tokenizer.bos_id"));
    const auto codes = bundle.strings("tokenizer.lang.codes");
    const auto ids = bundle.ints("tokenizer.lang.ids");
    // Codes and ids are parallel lists, matched by index.
    if (codes.size() != ids.size()) fail("tokenizer language table is inconsistent");
    for (std::size_t i = 0; i < codes.size(); ++i)
        t->languages_.emplace(codes[i], ids[i]);  // first entry stays
    for (std::int32_t id : bundle.ints("tokenizer.special_ids")) t->special_ids_.insert(id);
    return t;
}

std::unique_ptr<Tokenizer> Tokenizer::from_module(const Bundle& bundle) {
    if (!bundle.has_key("tokenizer.spm.model")) fail("language module has no tokenizer");
    std::unique_ptr<Tokenizer> t(new Tokenizer());
    const std::vector<std::uint8_t> bytes = bundle.bytes("tokenizer.spm.model");
    t->load(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto& spm = t->processor_->spm;
    // SentencePiece reports an undefined id as -1. Padding and end ids must exist; the others may
    // stay negative and are then kept out of special_ids_ below.
    if (spm.pad_id() < 0 || spm.eos_id() < 0) fail("language tokenizer must define pad and eos ids");
    t->unk_id_ = spm.unk_id();
    t->eos_id_ = spm.eos_id();
    t->pad_id_ = spm.pad_id();
    t->bos_id_ = spm.bos_id();
    if (bundle.has_key("lang.normalize"))
        t->normalizer_ = Normalizer::from_json(bundle.str("lang.normalize", ""));
    for (std::int32_t id : {t->pad_id_, t->unk_id_, t->bos_id_, t->eos_id_})
        if (id >= 0) t->special_ids_.insert(id);
    return t;
}

bool Tokenizer::has_language(std::string_view code) const { return languages_.count(std::string(code)) != 0; }

// Fails on an unknown code, so ask has_language first where a miss is acceptable.
std::int32_t Tokenizer::language_id(std::string_view code) const {
    const auto it = languages_.find(std::string(code));
    if (it == languages_.end()) fail("unknown language '" + std::string(code) + "'");
    return it->second;
}

std::vector<std::string> Tokenizer::languages() const {
    std::vector<std::string> codes;
    codes.reserve(languages_.size());
    for (const auto& [code, id] : languages_) codes.push_back(code);
    // The hash map has no fixed order; sorting makes the result repeatable.
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::vector<std::int32_t> Tokenizer::encode(std::string_view text,
                                            std::optional<std::int32_t> language) const {
    const std::string normalized = normalizer_ ? normalizer_->apply(text) : std::string(text);
    std::vector<int> pieces;
    const auto status = processor_->spm.Encode(normalized, &pieces);
    if (!status.ok()) fail("sentencepiece: " + status.ToString());
    std::vector<std::int32_t> ids;
    // Room for the language id in front and the end id behind.
    ids.reserve(pieces.size() + 2);
    if (language) ids.push_back(*language);
    const int unk = processor_->spm.unk_id();
    // The unknown piece is compared by SentencePiece's own number and replaced by the model's id
    // without a shift. With offset 1, piece 5 becomes 6, but the unknown piece becomes unk_id_.
    for (int p : pieces) ids.push_back(p == unk ? unk_id_ : p + offset_);
    ids.push_back(eos_id_);
    return ids;
}

std::string Tokenizer::decode(const std::vector<std::int32_t>& ids) const {
    std::vector<int> pieces;
    pieces.reserve(ids.size());
    for (std::int32_t id : ids) {
        if (special_ids_.count(id)) continue;
        // Computed in 64 bits so that extreme ids cannot overflow. With offset 1, id 6 is piece 5,
        // and id 0 gives -1 and is skipped.
        const std::int64_t piece = static_cast<std::int64_t>(id) - offset_;
        if (piece < 0 || piece >= piece_count_) continue;
        pieces.push_back(static_cast<int>(piece));
    }
    std::string text;
    const auto status = processor_->spm.Decode(pieces, &text);
    if (!status.ok()) fail("sentencepiece: " + status.ToString());
    return text;
}

}  // namespace mt
