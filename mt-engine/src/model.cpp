/*
 * Builds a translation model from bundle files: it splits the paths into core files and language
 * modules, reads and bounds the hyperparameters, loads the layer stacks and computes the position
 * table. The constructor drives everything, and the core's architecture string picks one of two
 * loaders, which share read_hparams, load_stacks and create_positions. State passes between the
 * steps through public members, so order matters: hparams must be filled before tensors are
 * shape-checked, and map_files set before anything is placed.
 */
#include "model.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bundle.hpp"
#include "error.hpp"
#include "limits.hpp"
#include "modules.hpp"
#include "tokenizer.hpp"

namespace mt {

namespace {

// GGML's default thread count, kept when the caller passes 0 or less.
constexpr int kDefaultThreads = 4;

std::uint32_t in_range(const Bundle& bundle, const char* key, std::uint32_t lo, std::uint32_t hi) {
    const std::uint32_t v = bundle.u32(key);
    if (v < lo || v > hi) {
        fail(std::string(key) + " is " + std::to_string(v) + ", expected " + std::to_string(lo) + " to " +
             std::to_string(hi));
    }
    return v;
}

// Takes ids as 64-bit so that an unsigned 32-bit value from a bundle can be tested before it is
// narrowed: 3000000000 is refused here instead of turning into a negative int32.
void check_token(const char* what, std::int64_t id, std::int64_t vocab) {
    if (id < 0 || id >= vocab) {
        fail(std::string(what) + " " + std::to_string(id) + " is outside the vocabulary of " +
             std::to_string(vocab) + " entries");
    }
}

// The embeddings and the output projection must be d_model wide with one row
// per vocabulary entry, or token ids would read past them.
void check_matrix(const Tensor* t, std::int64_t d_model, std::int64_t rows) {
    if (t->n_dims() > 2 || t->ne[0] != d_model || t->ne[1] != rows) {
        fail("tensor '" + t->name + "' has shape " + shape_text(*t) + ", expected [" +
             std::to_string(d_model) + ", " + std::to_string(rows) + "]");
    }
}

}  // namespace

// Sines fill the first half of a row and cosines the second, not alternating. With d_model 4, half
// is 2 and the frequencies are 1 and 0.0001, so row 3 holds sin(3), sin(0.0003), cos(3),
// cos(0.0003).
std::vector<float> position_table(std::int32_t d_model, std::int32_t rows, std::int32_t padding_idx) {
    std::vector<float> table(static_cast<std::size_t>(d_model) * static_cast<std::size_t>(rows), 0.0f);
    const std::int32_t half = d_model / 2;
    std::vector<float> freq(static_cast<std::size_t>(half));
    // Spaces the exponents evenly so that the first frequency is exp(0) = 1 and the last, at j =
    // half - 1, is exp(-9.2103405), about 1/10000.
    const float step = -9.2103405f / static_cast<float>(half - 1);
    for (std::int32_t j = 0; j < half; ++j)
        freq[static_cast<std::size_t>(j)] = std::exp(static_cast<float>(j) * step);
    for (std::int32_t p = 0; p < rows; ++p) {
        // The table was filled with zeros, so skipping the row is enough to leave it all zero.
        if (p == padding_idx) continue;
        float* row = table.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(d_model);
        for (std::int32_t j = 0; j < half; ++j) {
            const float a = static_cast<float>(p) * freq[static_cast<std::size_t>(j)];
            row[j] = std::sin(a);
            row[half + j] = std::cos(a);
        }
    }
    return table;
}

Model::Model(const std::vector<std::filesystem::path>& paths, const LoadParams& params) {
    map_files = params.map_files != 0;
    std::vector<std::filesystem::path> modules, core;
    // A file carrying the language-code key is a module, and any other file counts as part of the
    // core. The core files are opened together as one bundle, so the core may be spread over
    // several of them.
    for (const auto& p : paths) (Bundle::file_has_key(p, kLangCodeKey) ? modules : core).push_back(p);
    if (core.empty()) fail("no core model file given");
    Bundle bundle(core);
    const std::string arch = bundle.str("general.architecture", "");
    if (arch == kArchM2m100) {
        if (!modules.empty()) fail(std::string("language modules require a '") + kArchModular + "' core");
        // The tokenizer has to exist before load_m2m100, whose id check compares its special ids,
        // pieces and language tokens with the embedding rows.
        tokenizer = Tokenizer::from_bundle(bundle);
        init_backends(params);
        // A bundle without mt.d_model or without tensors still gives a model with a tokenizer but
        // no layers; resolve then refuses to translate with it.
        if (bundle.has_key("mt.d_model") && bundle.tensor_count() > 0) load_m2m100(bundle);
    } else if (arch == kArchModular) {
        init_backends(params);
        load_modular(bundle);
        add_languages(modules);
    } else {
        fail("unsupported architecture '" + arch + "'");
    }
    // Comes last since the automatic choice depends on hparams.d_model, which is 0 until a loader
    // has run. When no weights were loaded the width stays 0 and the automatic setting stays
    // unfused.
    choose_attention(params);
}

// Defined here and not in the header, where Tokenizer and Language are only declared: the
// unique_ptr members need the complete types to destroy them.
Model::~Model() = default;

void Model::init_backends(const LoadParams& params) {
    backends.cpu.name = "CPU";
    backends.cpu.is_cpu = true;
    backends.cpu.n_threads = params.n_threads > 0 ? params.n_threads : kDefaultThreads;
    if (params.backend != 1) {
        // No GPU device exists in this build: automatic falls back to the CPU,
        // an explicit device request cannot be met.
        if (params.backend != 0) fail("requested backend is not available in this build or on this machine");
    }
    backends.name = backends.cpu.name;
    // 2 forces the fused path and 1 the unfused one. With 0 the flag stays off while the primary
    // backend is the CPU, and choose_attention may raise it once the width is known.
    flash_attention =
        params.flash_attention == 2 || (params.flash_attention == 0 && !backends.primary().is_cpu);
}

// On the CPU the automatic setting takes the fused attention from width 512 on.
// Measured at widths 512 and 1024, heads of 64, 16 sentences times beam 4: the
// decoder's self-attention (positions 8 to 256) and cross-attention (sources of
// 8 to 128) run faster fused, 0.5-0.8 of the unfused time at most lengths; the
// encoder's is the same within the noise; a whole translation gives the same
// tokens at the same processor time, with half-size caches (a quarter less peak
// memory at width 512). No length was found where the unfused path is the
// faster in the decoder, so the width alone decides. Narrower models were not
// measured and keep the unfused path with its f32 caches.
bool fused_attention_on_cpu(std::int32_t d_model) {
    constexpr std::int32_t kFusedFromWidth = 512;
    return d_model >= kFusedFromWidth;
}

void Model::choose_attention(const LoadParams& params) {
    if (params.flash_attention == 0 && backends.primary().is_cpu && fused_attention_on_cpu(hparams.d_model))
        flash_attention = true;
}

void Model::read_hparams(const Bundle& bundle) {
    const std::uint32_t d_model = bundle.u32("mt.d_model");
    bundle.u32("mt.enc.n_layer");
    const std::uint32_t dec_n_layer = bundle.u32("mt.dec.n_layer");
    const std::uint32_t enc_n_head = bundle.u32("mt.enc.n_head");
    const std::uint32_t dec_n_head = bundle.u32("mt.dec.n_head");
    bundle.u32("mt.enc.d_ffn");
    bundle.u32("mt.dec.d_ffn");
    bundle.u32("mt.max_positions");
    bundle.u32("mt.padding_idx");
    bundle.u32("mt.pad_id");
    bundle.u32("mt.bos_id");
    bundle.u32("mt.eos_id");
    const float embed_scale = bundle.f32("mt.embed_scale");
    const float norm_eps = bundle.f32("mt.norm_eps");
    const std::string activation = bundle.str("mt.activation", "relu");
    if (activation == "relu") {
        hparams.activation = 0;
    } else if (activation == "gelu") {
        hparams.activation = 1;
    } else {
        fail("unsupported activation '" + activation + "'");
    }
    // Must precede the divisibility test, as a remainder by zero is undefined. An accepted pair
    // gives whole head widths: 1024 with 16 heads makes 64 values per head.
    if (enc_n_head == 0 || dec_n_head == 0) fail("the number of heads must be positive");
    if (d_model % enc_n_head != 0 || d_model % dec_n_head != 0)
        fail("d_model is not divisible by the number of heads");
    if (dec_n_layer == 0 || dec_n_layer > 0x7fffffffu) fail("model needs at least one decoder layer");

    // Every value that later sizes a buffer or indexes a table is bounded here.
    hparams.d_model = static_cast<std::int32_t>(
        in_range(bundle, "mt.d_model", limits::kModelMinDModel, limits::kModelMaxDModel));
    hparams.enc_n_layer =
        static_cast<std::int32_t>(in_range(bundle, "mt.enc.n_layer", 0, limits::kModelMaxLayers));
    hparams.dec_n_layer =
        static_cast<std::int32_t>(in_range(bundle, "mt.dec.n_layer", 1, limits::kModelMaxLayers));
    hparams.enc_n_head =
        static_cast<std::int32_t>(in_range(bundle, "mt.enc.n_head", 1, limits::kModelMaxHeads));
    hparams.dec_n_head =
        static_cast<std::int32_t>(in_range(bundle, "mt.dec.n_head", 1, limits::kModelMaxHeads));
    hparams.enc_d_ffn = static_cast<std::int32_t>(in_range(bundle, "mt.enc.d_ffn", 1, limits::kModelMaxFfn));
    hparams.dec_d_ffn = static_cast<std::int32_t>(in_range(bundle, "mt.dec.d_ffn", 1, limits::kModelMaxFfn));
    hparams.max_positions =
        static_cast<std::int32_t>(in_range(bundle, "mt.max_positions", 1, limits::kModelMaxPositions));
    hparams.padding_idx =
        static_cast<std::int32_t>(in_range(bundle, "mt.padding_idx", 0, limits::kModelMaxPositions));
    hparams.pad_id = static_cast<std::int32_t>(in_range(bundle, "mt.pad_id", 0, limits::kModelMaxVocab));
    hparams.bos_id = static_cast<std::int32_t>(in_range(bundle, "mt.bos_id", 0, limits::kModelMaxVocab));
    hparams.eos_id = static_cast<std::int32_t>(in_range(bundle, "mt.eos_id", 0, limits::kModelMaxVocab));
    if (!std::isfinite(embed_scale)) fail("mt.embed_scale is not a finite number");
    if (!std::isfinite(norm_eps) || norm_eps < 0.0f) fail("mt.norm_eps is not a finite, non-negative number");
    hparams.embed_scale = embed_scale;
    hparams.norm_eps = norm_eps;
    // Row numbers run from 0 to max_positions + padding_idx, hence the extra 1, and the sum is
    // taken in 64 bits. With 1024 positions, padding_idx 1 and d_model 1024 there are 1026 rows,
    // or 4202496 bytes at 4 bytes per value.
    const std::uint64_t rows = std::uint64_t(hparams.max_positions) + std::uint64_t(hparams.padding_idx) + 1;
    if (rows * std::uint64_t(hparams.d_model) * 4 > limits::kModelMaxPositionTableBytes) {
        fail("position table of " + std::to_string(rows) + " rows of " + std::to_string(hparams.d_model) +
             " values exceeds the limit of " + std::to_string(limits::kModelMaxPositionTableBytes) +
             " bytes");
    }
}

void Model::load_m2m100(Bundle& bundle) {
    hparams.kind = 0;
    read_hparams(bundle);
    hparams.vocab_size =
        static_cast<std::int32_t>(in_range(bundle, "mt.vocab_size", 1, limits::kModelMaxVocab));
    const std::uint32_t start = bundle.u32("mt.decoder_start_id");
    check_token("mt.decoder_start_id", std::int64_t(start), hparams.vocab_size);
    hparams.decoder_start_id = static_cast<std::int32_t>(start);
    check_m2m100_ids();

    // The embeddings must be requested before load_stacks, which places this loader's tensors near
    // its end.
    TensorLoader loader(bundle, store);
    weights.enc_embed = loader.first_of({"enc.tok_embd.weight", "tok_embd.weight"});
    weights.dec_embed = loader.first_of({"dec.tok_embd.weight", "tok_embd.weight"});
    weights.output = loader.optional("output.weight");
    // Without a separate projection the decoder embedding is reused for the output, so both
    // pointers name the same tensor and no second matrix is held.
    if (weights.output == nullptr) weights.output = weights.dec_embed;
    for (const Tensor* t : {weights.enc_embed, weights.dec_embed, weights.output}) {
        check_matrix(t, hparams.d_model, hparams.vocab_size);
    }
    load_stacks(loader, "", m2m100_naming(), "enc.out_norm", "dec.out_norm");
}

// Every id the model or its tokenizer can put into the encoder or decoder must
// be a row of the embeddings.
void Model::check_m2m100_ids() const {
    const std::int64_t v = hparams.vocab_size;
    check_token("mt.pad_id", hparams.pad_id, v);
    check_token("mt.bos_id", hparams.bos_id, v);
    check_token("mt.eos_id", hparams.eos_id, v);
    check_token("mt.decoder_start_id", hparams.decoder_start_id, v);
    if (!tokenizer) return;
    const Tokenizer& t = *tokenizer;
    check_token("tokenizer.unk_id", t.unk_id(), v);
    check_token("tokenizer.eos_id", t.eos_id(), v);
    check_token("tokenizer.pad_id", t.pad_id(), v);
    check_token("tokenizer.bos_id", t.bos_id(), v);
    // Pieces occupy the ids offset to offset + piece_count - 1, so the sum may equal the
    // vocabulary size but not exceed it: offset 4 with 96 pieces covers 4 to 99 and fits 100
    // entries. Adding in 64 bits avoids int32 overflow.
    if (t.offset() < 0 || std::int64_t(t.offset()) + t.piece_count() > v) {
        fail("tokenizer pieces " + std::to_string(t.offset()) + " to " +
             std::to_string(std::int64_t(t.offset()) + t.piece_count() - 1) + " exceed the vocabulary of " +
             std::to_string(v) + " entries");
    }
    for (const auto& [code, id] : t.language_table())
        check_token(("language token of '" + code + "'").c_str(), id, v);
}

void Model::load_modular(Bundle& bundle) {
    // add_languages, route and resolve branch on this value. vocab_size keeps its 0 here, since
    // each language module brings its own vocabulary and embeddings.
    hparams.kind = 1;
    read_hparams(bundle);
    hparams.lang_enc_n_layer =
        static_cast<std::int32_t>(in_range(bundle, "mt.lang.enc.n_layer", 0, limits::kModelMaxLayers));
    core_id = bundle.str(kCoreIdKey, "");
    // The key is optional, but when present it has to name the row right after padding_idx: a
    // padding_idx of 1 demands an offset of 2.
    if (bundle.has_key("mt.position_offset") &&
        std::uint64_t(bundle.u32("mt.position_offset")) != std::uint64_t(hparams.padding_idx) + 1) {
        fail("mt.position_offset must equal mt.padding_idx + 1");
    }
    TensorLoader loader(bundle, store);
    load_stacks(loader, "core.", modular::naming(), "enc.norm", "dec.norm");
}

void Model::load_stacks(TensorLoader& loader, const std::string& prefix, const LayerNaming& naming,
                        const std::string& enc_norm, const std::string& dec_norm) {
    const LayerDims enc{hparams.d_model, hparams.enc_d_ffn};
    const LayerDims dec{hparams.d_model, hparams.dec_d_ffn};
    for (std::int32_t i = 0; i < hparams.enc_n_layer; ++i) {
        weights.encoder.push_back(
            loader.encoder_layer(prefix + "enc." + std::to_string(i) + ".", naming, enc));
    }
    for (std::int32_t i = 0; i < hparams.dec_n_layer; ++i) {
        weights.decoder.push_back(
            loader.decoder_layer(prefix + "dec." + std::to_string(i) + ".", naming, dec));
    }
    weights.enc_norm = loader.norm(prefix + enc_norm, hparams.d_model);
    weights.dec_norm = loader.norm(prefix + dec_norm, hparams.d_model);
    loader.place(map_files);
    create_positions();
}

void Model::create_positions() {
    const std::int32_t rows = hparams.max_positions + hparams.padding_idx + 1;
    const std::int64_t ne[2] = {hparams.d_model, rows};
    Tensor t = describe(DType::F32, ne);
    t.name = "positions";
    const std::size_t bytes = t.nbytes();
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to the next 64: 100 becomes 128.
    void* raw = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (raw == nullptr) fail("cannot allocate position table");
    // Ownership passes to the store before position_table allocates, so an exception there still
    // frees the block.
    position_store.buffers.emplace_back(static_cast<std::byte*>(raw), &std::free);
    const std::vector<float> table = position_table(hparams.d_model, rows, hparams.padding_idx);
    std::memcpy(raw, table.data(), bytes);
    t.data = raw;
    position_store.tensors.push_back(std::move(t));
    weights.positions = &position_store.tensors.back();
}

}  // namespace mt
