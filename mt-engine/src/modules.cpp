/*
 * Loads language modules into a modular core and works out, for a source and target language,
 * which weights, tokenizers and token ids a translation uses. add_languages opens each module,
 * checks its code and core id and then constructs a Language, which validates its vocabulary and
 * special ids. route gathers borrowed weight pointers from the language map or from the core's own
 * weights, and resolve adds tokenizers and search ids to that route. Those pointers remain usable
 * only while the Model lives.
 */
#include "modules.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "bundle.hpp"
#include "limits.hpp"

namespace mt {

// --- one language module

bool Language::is_module(const std::filesystem::path& path) {
    return Bundle::file_has_key(path, kLangCodeKey);
}

std::string Language::code_of(const Bundle& bundle) {
    std::string code = bundle.str(kLangCodeKey, "");
    if (code.empty()) fail(std::string("language module has no '") + kLangCodeKey + "'");
    return code;
}

std::string Language::core_id_of(const Bundle& bundle) { return bundle.str(kLangCoreIdKey, ""); }

Language::Language(Bundle& bundle, const Hparams& core, const BackendSet& backends, bool map_files) {
    (void)backends;  // everything lives in host memory on the CPU
    code = code_of(bundle);
    core_id = core_id_of(bundle);
    const std::uint32_t vocab = bundle.u32("lang.vocab_size");
    tokenizer = Tokenizer::from_module(bundle);
    // Compared as 64-bit numbers before the narrowing below. Equality matters because vocab_size
    // shapes the embedding and the mask, so every piece gets exactly one row.
    if (std::int64_t(tokenizer->piece_count()) != std::int64_t(vocab)) {
        fail("language '" + code + "': tokenizer has " + std::to_string(tokenizer->piece_count()) +
             " pieces but the module declares " + std::to_string(vocab));
    }
    vocab_size = static_cast<std::int32_t>(vocab);
    check_special_ids(core);

    const std::string prefix = "lang." + code + ".";
    TensorLoader loader(bundle, store);
    embed = loader.require(prefix + "embed", {core.d_model, vocab_size});
    tgt = loader.require(prefix + "tgt", {core.d_model});
    const LayerDims dims{core.d_model, core.enc_d_ffn};
    for (std::int32_t i = 0; i < core.lang_enc_n_layer; ++i) {
        encoder.push_back(
            loader.encoder_layer(prefix + "enc." + std::to_string(i) + ".", modular::naming(), dims));
    }
    loader.place(map_files);
    create_suppress(core);
}

// The ids must be identical on both sides, since create_suppress masks by the core's ids while
// resolve starts and ends the search with the tokenizer's.
void Language::check_special_ids(const Hparams& core) const {
    const Tokenizer& t = *tokenizer;
    if (t.pad_id() != core.pad_id || t.bos_id() != core.bos_id || t.eos_id() != core.eos_id) {
        fail("language '" + code + "': tokenizer special ids (pad " + std::to_string(t.pad_id()) + ", bos " +
             std::to_string(t.bos_id()) + ", eos " + std::to_string(t.eos_id()) + ") differ from the core");
    }
}

// Builds a vector that is added to the logits: 0 leaves a score alone and minus infinity rules the
// token out. pad_id and bos_id are ruled out, eos_id is not, so a translation can still finish.
void Language::create_suppress(const Hparams& core) {
    const std::int64_t ne[1] = {vocab_size};
    Tensor t = describe(DType::F32, ne);
    t.name = "lang." + code + ".suppress";
    void* raw = std::aligned_alloc(64, (t.nbytes() + 63) / 64 * 64);
    if (raw == nullptr) fail("cannot allocate suppression mask");
    suppress_store.buffers.emplace_back(static_cast<std::byte*>(raw), &std::free);
    auto* values = static_cast<float*>(raw);
    std::fill(values, values + vocab_size, 0.0f);
    for (std::int32_t id : {core.pad_id, core.bos_id}) {
        if (id >= 0 && id < vocab_size) values[id] = -std::numeric_limits<float>::infinity();
    }
    t.data = raw;
    suppress_store.tensors.push_back(std::move(t));
    suppress = &suppress_store.tensors.back();
}

// --- the model's language map

void Model::add_languages(const std::vector<std::filesystem::path>& paths) {
    if (hparams.kind != 1) fail(std::string("language modules require a '") + kArchModular + "' core");
    // New languages gather here first, so if the third file is refused the two before it are
    // dropped and language_map is unchanged.
    std::map<std::string, std::unique_ptr<Language>, std::less<>> staged;
    for (const auto& path : paths) {
        Bundle bundle({path});
        const std::string code = Language::code_of(bundle);
        if (language_map.count(code) || staged.count(code)) fail("language '" + code + "' is already loaded");
        // Done before the Language is built, so a module for another core is turned away without
        // placing its weights.
        check_core_id(code, Language::core_id_of(bundle));
        staged.emplace(code, std::make_unique<Language>(bundle, hparams, backends, map_files));
    }
    for (auto& [code, lang] : staged) language_map.emplace(code, std::move(lang));
}

void Model::check_core_id(const std::string& code, const std::string& module_id) const {
    // An id missing on either side passes, and warnings reports that language as unchecked.
    if (module_id.empty() || core_id.empty() || module_id == core_id) return;
    throw modular::CoreMismatch("language '" + code + "' was exported for core " + module_id.substr(0, 12) +
                                " but the loaded core is " + core_id.substr(0, 12));
}

std::vector<ModuleWarning> Model::warnings() const {
    std::vector<ModuleWarning> out;
    for (const auto& [code, lang] : language_map) {
        // The module's gap is tested first, so when both ids are missing a language yields one
        // warning, of kind 1.
        if (lang->core_id.empty()) {
            out.push_back({1, "language '" + code + "' has no " + kLangCoreIdKey +
                                  "; its compatibility with the core is unchecked"});
        } else if (core_id.empty()) {
            out.push_back({2, std::string("core has no ") + kCoreIdKey + "; compatibility of language '" +
                                  code + "' is unchecked"});
        }
    }
    return out;
}

bool Model::has_language(std::string_view code) const {
    if (hparams.kind == 1) return language_map.find(code) != language_map.end();
    return tokenizer && tokenizer->has_language(code);
}

const Language& Model::language(std::string_view code) const {
    if (hparams.kind != 1) fail("model has no language modules");
    const auto it = language_map.find(code);
    if (it == language_map.end()) fail("language module '" + std::string(code) + "' is not loaded");
    return *it->second;
}

std::vector<std::string> Model::languages() const {
    std::vector<std::string> out;
    if (hparams.kind == 1) {
        for (const auto& [code, lang] : language_map) out.push_back(code);
    } else if (tokenizer) {
        out = tokenizer->languages();
    }
    return out;
}

Route Model::route(std::string_view source, std::string_view target) const {
    Route r;
    if (hparams.kind == 1) {
        const Language& src = language(source);
        const Language& tgt = language(target);
        r.src_embed = src.embed;
        // The source language's own layers precede the shared ones in the list: 2 language layers
        // and 6 core layers give 8 entries.
        for (const EncoderLayer& l : src.encoder) r.encoder.push_back(&l);
        for (const EncoderLayer& l : weights.encoder) r.encoder.push_back(&l);
        r.tgt_embed = tgt.embed;
        r.output = tgt.embed;
        r.start = tgt.tgt;
        r.logit_bias = tgt.suppress;
        r.src_pad_id = src.tokenizer->pad_id();
        return r;
    }
    r.src_embed = weights.enc_embed;
    for (const EncoderLayer& l : weights.encoder) r.encoder.push_back(&l);
    r.tgt_embed = weights.dec_embed;
    r.output = weights.output;
    r.src_pad_id = hparams.pad_id;
    return r;
}

// --- directions

Direction resolve(const Model& model, std::string_view source, std::string_view target) {
    // A model can consist of a tokenizer alone, so this is caught before route hands out null
    // embeddings.
    if (model.weights.decoder.empty()) fail("model has no weights");
    Direction d;
    d.route = model.route(source, target);
    if (model.hparams.kind == 1) {
        d.source = model.language(source).tokenizer.get();
        d.target = model.language(target).tokenizer.get();
        // The target's pad_id doubles as the start id. Languages are told apart by their own
        // embeddings and start vector, so source_token and forced_first stay empty.
        d.config.start_id = d.target->pad_id();
        d.config.eos_id = d.target->eos_id();
        d.config.pad_id = d.target->pad_id();
        return d;
    }
    if (!model.tokenizer) fail("model has no tokenizer");
    d.source = d.target = model.tokenizer.get();
    d.source_token = model.tokenizer->language_id(source);
    d.config.start_id = model.hparams.decoder_start_id;
    // With one vocabulary for all languages, the target is chosen by forcing its language token as
    // the first output, while the source token reaches the tokenizer through Direction::encode.
    d.config.forced_first = model.tokenizer->language_id(target);
    d.config.eos_id = model.hparams.eos_id;
    d.config.pad_id = model.hparams.pad_id;
    return d;
}

}  // namespace mt
