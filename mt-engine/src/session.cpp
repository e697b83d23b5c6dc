/*
 * Runs the model for one batch: encode computes the cross-attention keys and values once, and each
 * step appends one position to the self-attention cache and picks next tokens. encode must come
 * first, since it sets the sizes, masks and caches the other calls use, and reserve_step records
 * the output kind that growth reserves for again. position_ counts the cached positions: step
 * advances it, grow carries that many over to a larger buffer, and reorder moves them between
 * hypotheses. Each call builds a fresh graph, and nothing is computed until run executes it.
 */
#include "session.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "error.hpp"

namespace mt {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

std::size_t type_bytes(DType t) { return element_bytes(t); }

}  // namespace

// --- state buffers

void Session::StateBuffer::allocate(DType type, std::size_t layers, std::int64_t d0, std::int64_t d1,
                                    std::int64_t d2, std::int64_t d3) {
    // The tensors are described anew for each call even if the memory is kept, since shapes and
    // layer count may differ.
    keys.clear();
    values.clear();
    const std::int64_t ne[4] = {d0, d1, d2, d3};
    const Tensor proto = describe(type, ne);
    // Rounded up to a multiple of 64 so that each tensor starts on a 64-byte boundary: 100 bytes
    // take 128.
    const std::size_t each = (proto.nbytes() + 63) / 64 * 64;
    const std::size_t total = std::max<std::size_t>(each * 2 * layers, 64);
    // A buffer large enough is kept from the last batch: its pages are already
    // mapped. Nothing reads a position before a step or the encoder wrote it.
    if (total > bytes || total < bytes / 2) {
        // The old block is freed before the new one is requested, so both are never held at once.
        // Setting bytes to 0 keeps the size true if the allocation fails.
        buffer.reset();
        bytes = 0;
        void* raw = std::aligned_alloc(64, total);
        if (raw == nullptr) fail("cannot allocate decoder state");
        buffer.reset(static_cast<std::byte*>(raw));
        bytes = total;
    }
    for (std::size_t l = 0; l < layers; ++l) {
        keys.push_back(proto);
        // Keys and values alternate in the block: layer l has its keys in part 2l and its values
        // in part 2l + 1.
        keys.back().data = buffer.get() + each * (2 * l);
        values.push_back(proto);
        values.back().data = buffer.get() + each * (2 * l + 1);
    }
}

// --- construction and running

Session::Session(const Model& model) : model_(model), executor_(model.backends.primary().n_threads) {
    if (model.weights.decoder.empty()) fail("model has no weights");
    const bool f32_weights = model.weights.decoder.front().self_attn.q.weight->type == DType::F32;
    // The cache stays F32 only with F32 weights and no flash attention; F16 takes half the memory.
    cache_type_ = (!f32_weights || model.flash_attention) ? DType::F16 : DType::F32;
    mask_type_ = model.flash_attention ? DType::F16 : DType::F32;
}

// Executes a graph and returns the elapsed milliseconds, which callers add to encode_ms or
// decode_ms. A failure is raised again with a prefix, and such a graph is not counted in
// graphs_run_.
double Session::run(Graph& graph) {
    const auto start = std::chrono::steady_clock::now();
    try {
        executor_.run(graph);
    } catch (const Error& e) {
        fail(std::string("graph compute failed: ") + e.what());
    }
    ++graphs_run_;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Makes a mask input in the type the attention path uses. A value of 0 lets a key be read and
// negative infinity shuts it out.
Tensor* Session::mask(Graph& g, std::initializer_list<std::int64_t> shape, const std::vector<float>& values) {
    Tensor* t = g.input(mask_type_, shape);
    if (mask_type_ == DType::F16) {
        std::vector<std::uint16_t> half(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) half[i] = f32_to_f16(values[i]);
        g.set_input(t, std::span<const std::uint16_t>(half));
    } else {
        g.set_input(t, std::span<const float>(values));
    }
    return t;
}

Tensor* Session::layer_norm(Graph& g, Tensor* x, const Norm& n) {
    return g.layer_norm(x, model_.hparams.norm_eps, n.weight, n.bias);
}

Tensor* Session::norm_linear(Graph& g, Tensor* x, const Norm& n, Tensor* w, Tensor* bias, Tensor* residual,
                             bool relu) {
    return g.norm_linear(w, x, model_.hparams.norm_eps, n.weight, n.bias, bias, residual, relu);
}

static Tensor* linear(Graph& g, Tensor* x, const Linear& l, Tensor* residual = nullptr, bool relu = false) {
    return g.linear(l.weight, x, l.bias, residual, relu);
}

// q [hd, tokens, heads, seqs], k and v [hd, keys, heads, seqs]; the result is
// [d_model, tokens, seqs].
Tensor* Session::attend(Graph& g, Tensor* q, Tensor* k, Tensor* v, Tensor* m, std::int64_t tokens,
                        std::int64_t sequences, std::int64_t head_size) {
    // Keeps the spread of the dot products independent of the head size; a head of 64 gives 0.125.
    const float scale = 1.0f / std::sqrt(static_cast<float>(head_size));
    const std::int64_t d = model_.hparams.d_model;
    Tensor* out;
    if (model_.flash_attention) {
        // With flash attention the caches are F16 already, so these casts only act on keys and
        // values the encoder has just computed.
        if (k->type != DType::F16) k = g.cast(k, DType::F16);
        if (v->type != DType::F16) v = g.cast(v, DType::F16);
        out = g.flash_attn(q, k, v, m, scale);  // [hd, heads, tokens, seqs]
    } else {
        Tensor* scores = g.soft_max(g.mul_mat(k, q), m, scale);  // [keys, tokens, heads, seqs]
        // The values are read transposed where they lie: no per-step copy of the cache.
        Tensor* vt = g.permute(v, 1, 0, 2, 3);  // [keys, hd, heads, seqs]
        Tensor* a = g.mul_mat(vt, scores);      // [hd, tokens, heads, seqs]
        // Brings head size and heads next to each other and makes the data contiguous, so that the
        // reshape can join them into d_model.
        out = g.cont(g.permute(a, 0, 2, 1, 3));
    }
    return g.reshape(out, {d, tokens, sequences});
}

Tensor* Session::feed_forward(Graph& g, Tensor* x, const FeedForward& ffn) {
    const bool gelu = model_.hparams.activation == 1;
    // ReLU is folded into the first product, while GELU needs a node of its own. The residual
    // added below is x from before the normalisation.
    Tensor* h = norm_linear(g, x, ffn.norm, ffn.up.weight, ffn.up.bias, nullptr, !gelu);
    if (gelu) h = g.gelu(h);
    return linear(g, h, ffn.down, x);
}

// --- encoding

void Session::encode(const Route& route, const std::vector<std::vector<std::int32_t>>& sources, int beam,
                     int max_length) {
    // Kept for the decoder steps, which read the route's start and target embeddings, output
    // matrix and bias.
    route_ = route;
    const Hparams& hp = model_.hparams;
    if (sources.empty()) fail("no sources to encode");
    if (beam < 1 || max_length < 1) fail("beam and maximum length must be positive");
    std::size_t longest = 1;  // an empty source still gets one (masked) slot
    for (const auto& s : sources) longest = std::max(longest, s.size());
    // Real tokens are numbered from padding_idx + 1, so the rows up to padding_idx are not
    // available to them. With 1026 positions and a padding index of 1, 1024 tokens fit.
    const std::int64_t limit = std::int64_t(hp.max_positions) - hp.padding_idx - 1;
    if (std::int64_t(longest) > limit || std::int64_t(max_length) > limit) {
        fail("sequence exceeds the model's position limit");
    }
    const int L = static_cast<int>(longest);
    const int N = static_cast<int>(sources.size());
    sources_ = N;
    source_len_ = L;
    beam_ = beam;
    max_length_ = max_length;
    // A first guess that avoids reserving the full length; grow extends it when needed. A source
    // length of 20 and a maximum of 200 give 20 + 10 + 16 = 46 positions.
    capacity_ = std::min(L + L / 2 + 16, max_length);
    // With no position counted as cached, rows left in a reused buffer by an earlier batch are not
    // read.
    position_ = 0;
    const std::int64_t d = hp.d_model;
    const std::size_t layers = model_.weights.decoder.size();
    // The cross-attention state is held once per source and shared by its beam, whereas the
    // self-attention state below has an entry for each hypothesis.
    cross_.allocate(cache_type_, layers, d, L, N);
    const std::int64_t heads_dec = hp.dec_n_head;
    self_.allocate(cache_type_, layers, d / heads_dec, capacity_, heads_dec, std::int64_t(N) * beam);

    std::vector<std::int32_t> tokens(std::size_t(N) * L, route.src_pad_id);
    // All slots start as padding, and the loop overwrites only the real tokens, which get
    // positions padding_idx + 1 and up.
    std::vector<std::int32_t> positions(std::size_t(N) * L, hp.padding_idx);
    std::vector<float> enc_mask(std::size_t(N) * L * L, 0.0f);
    cross_mask_.assign(std::size_t(N) * beam * L, 0.0f);
    padded_ = false;
    for (int s = 0; s < N; ++s) {
        const int len = static_cast<int>(sources[s].size());
        // One shorter source is enough to need masks. When all lengths are equal, neither the
        // encoder nor the steps build one.
        if (len < L) padded_ = true;
        for (int i = 0; i < len; ++i) {
            tokens[std::size_t(s) * L + i] = sources[s][i];
            positions[std::size_t(s) * L + i] = hp.padding_idx + 1 + i;
        }
        for (int j = len; j < L; ++j) {
            // Hides padding column j from each query row i. Rows of padding positions are still
            // computed, but the cross mask keeps the decoder from reading them.
            for (int i = 0; i < L; ++i) enc_mask[(std::size_t(s) * L + i) * L + j] = kNegInf;
            // The source's mask is repeated for each hypothesis. With a beam of 4 and L = 10,
            // source 1, hypothesis 2 and position 7 land at (1 * 4 + 2) * 10 + 7 = 67.
            for (int b = 0; b < beam; ++b) cross_mask_[(std::size_t(s) * beam + b) * L + j] = kNegInf;
        }
    }

    Graph g;
    Tensor* tok = g.input(DType::I32, {L, N});
    g.set_input(tok, std::span<const std::int32_t>(tokens));
    Tensor* pos = g.input(DType::I32, {L, N});
    g.set_input(pos, std::span<const std::int32_t>(positions));
    Tensor* m = padded_ ? mask(g, {L, L, 1, N}, enc_mask) : nullptr;

    // Only the token embeddings are scaled; the position rows are added as they are.
    Tensor* x = g.scale(g.get_rows(route.src_embed, tok), hp.embed_scale);
    x = g.add(x, g.get_rows(model_.weights.positions, pos));  // [d, L, N]
    const std::int64_t hd = d / hp.enc_n_head, heads = hp.enc_n_head;
    for (const EncoderLayer* layer : route.encoder) {
        const Attention& at = layer->self_attn;
        Tensor* h = layer_norm(g, x, at.norm);
        Tensor* a;
        if (at.fused()) {
            // One product for q, k and v: each is a third of every row of its result.
            Tensor* y = linear(g, h, at.qkv);  // [3d, L, N]
            // Third i starts i * d elements into each row: with d = 512 the values start at
            // element 1024. The permute then gives the [hd, tokens, heads, seqs] order that attend
            // expects.
            auto part = [&](int i) {
                return g.permute(g.view(y, {hd, heads, L, N}, {hd * y->nb[0], y->nb[1], y->nb[2]},
                                        std::size_t(i * d) * y->nb[0]),
                                 0, 2, 1, 3);
            };
            a = attend(g, part(0), part(1), part(2), m, L, N, hd);
        } else {
            auto split = [&](const Linear& l) {
                return g.permute(g.reshape(linear(g, h, l), {hd, heads, L, N}), 0, 2, 1, 3);
            };
            a = attend(g, split(at.q), split(at.k), split(at.v), m, L, N, hd);
        }
        // The residual is x from before the normalisation; only the attention input h was
        // normalised.
        x = linear(g, a, at.o, x);
        x = feed_forward(g, x, layer->ffn);
    }
    // Layers normalise their inputs but not their outputs, so the last output needs this norm
    // before the decoder uses it.
    x = layer_norm(g, x, model_.weights.enc_norm);
    // These keys and values depend on the source alone, so they are computed once here and only
    // read by the steps.
    for (std::size_t l = 0; l < layers; ++l) {
        const Attention& cross = model_.weights.decoder[l].cross_attn;
        g.cpy(linear(g, x, cross.k), &cross_.keys[l]);
        g.cpy(linear(g, x, cross.v), &cross_.values[l]);
    }
    encode_ms += run(g);
}

// --- decoder steps

Session::StepNodes Session::build_step(Graph& g, const std::vector<std::int32_t>& tokens, int p,
                                       StepOutput output, int k) {
    // Builds the graph for position p: the tokens are embedded, appended to the cache and attend
    // to positions 0 to p. It takes p as an argument rather than reading position_, because
    // reserve_step builds a graph for a position that is not the current one.
    const Hparams& hp = model_.hparams;
    const std::int64_t d = hp.d_model, H = std::int64_t(sources_) * beam_, N = sources_, B = beam_;
    const std::int64_t L = source_len_, cap = capacity_;
    const std::int64_t heads = hp.dec_n_head, hd = d / heads;
    const std::size_t es = type_bytes(cache_type_);

    Tensor* pos = g.input(DType::I32, {1});
    // Same numbering as in the encoder: with a padding index of 1, p = 0 reads row 2.
    const std::int32_t pos_value = hp.padding_idx + p + 1;
    g.set_input(pos, &pos_value, sizeof pos_value);
    Tensor* idx = g.input(DType::I64, {1});
    // The cache row that this step writes. It counts from 0, unlike the position embedding above.
    const std::int64_t idx_value = p;
    g.set_input(idx, &idx_value, sizeof idx_value);
    // The beam takes the place of the token dimension, so each hypothesis has its own mask row
    // within its source.
    Tensor* cmask = padded_ ? mask(g, {L, B, 1, N}, cross_mask_) : nullptr;

    Tensor* x;
    // A route with its own start embedding uses row 0 of it for each hypothesis at the first
    // position, and the tokens passed in are ignored.
    if (p == 0 && route_.start != nullptr) {
        Tensor* zeros = g.input(DType::I32, {H});
        const std::vector<std::int32_t> z(static_cast<std::size_t>(H), 0);
        g.set_input(zeros, std::span<const std::int32_t>(z));
        x = g.get_rows(route_.start, zeros);
    } else {
        Tensor* tok = g.input(DType::I32, {H});
        g.set_input(tok, std::span<const std::int32_t>(tokens));
        x = g.get_rows(route_.tgt_embed, tok);
    }
    x = g.reshape(g.scale(x, hp.embed_scale), {d, 1, H});
    x = g.add(x, g.get_rows(model_.weights.positions, pos));

    for (std::size_t l = 0; l < model_.weights.decoder.size(); ++l) {
        const DecoderLayer& layer = model_.weights.decoder[l];
        {
            const Attention& at = layer.self_attn;
            auto by_head = [&](Tensor* t) { return g.permute(g.reshape(t, {hd, heads, 1, H}), 0, 2, 1, 3); };
            Tensor *q, *k, *v;
            if (at.fused()) {
                Tensor* y = norm_linear(g, x, at.norm, at.qkv.weight, at.qkv.bias);  // [3d, 1, H]
                auto part = [&](int i) {
                    return g.permute(g.view(y, {hd, heads, 1, H}, {hd * y->nb[0], y->nb[1], y->nb[2]},
                                            std::size_t(i * d) * y->nb[0]),
                                     0, 2, 1, 3);
                };
                q = part(0), k = part(1), v = part(2);
            } else if (Graph::norm_goes_inside(at.q.weight, x, at.norm.weight, at.norm.bias, at.q.bias) &&
                       Graph::norm_goes_inside(at.k.weight, x, at.norm.weight, at.norm.bias, at.k.bias) &&
                       Graph::norm_goes_inside(at.v.weight, x, at.norm.weight, at.norm.bias, at.v.bias)) {
                // Each of the three normalises the step's few columns itself:
                // cheaper than a norm node and the wait for it.
                q = by_head(norm_linear(g, x, at.norm, at.q.weight, at.q.bias));
                k = by_head(norm_linear(g, x, at.norm, at.k.weight, at.k.bias));
                v = by_head(norm_linear(g, x, at.norm, at.v.weight, at.v.bias));
            } else {
                Tensor* h = layer_norm(g, x, at.norm);
                q = by_head(linear(g, h, at.q)), k = by_head(linear(g, h, at.k)), v = by_head(linear(g, h, at.v));
            }
            // Stored before attention is built, because the view below includes row p and a token
            // must also attend to itself.
            g.set_rows(&self_.keys[l], k, idx);
            g.set_rows(&self_.values[l], v, idx);
            auto past = [&](Tensor* state) {
                // Shows only the p + 1 rows written so far, so no causal mask is needed and
                // unwritten rows stay out of reach. The strides still follow the full capacity:
                // with hd = 64 and 46 positions, heads lie 2944 elements apart.
                return g.view(state, {hd, p + 1, heads, H},
                              {hd * es, std::size_t(cap * hd) * es, std::size_t(cap * d) * es}, 0);
            };
            Tensor* a = attend(g, q, past(&self_.keys[l]), past(&self_.values[l]), nullptr, 1, H, hd);
            x = linear(g, a, at.o, x);
        }
        {
            const Attention& at = layer.cross_attn;
            // The hypotheses of a source act as B query tokens against its single set of encoder
            // keys, which saves a copy of those keys per hypothesis.
            Tensor* q = g.permute(g.reshape(norm_linear(g, x, at.norm, at.q.weight, at.q.bias), {hd, heads, B, N}),
                                  0, 2, 1, 3);
            auto enc = [&](Tensor* state) {
                // The encoder stored whole rows of d values, so the split into heads is made here,
                // by strides alone.
                Tensor* v = g.view(state, {hd, heads, L, N},
                                   {hd * es, std::size_t(d) * es, std::size_t(L * d) * es}, 0);
                return g.permute(v, 0, 2, 1, 3);
            };
            Tensor* a = attend(g, q, enc(&cross_.keys[l]), enc(&cross_.values[l]), cmask, B, N, hd);
            x = linear(g, g.reshape(a, {d, 1, H}), at.o, x);
        }
        x = feed_forward(g, x, layer.ffn);
    }

    StepNodes out;
    // The cache writes are already in the graph, so a step without output still records its token.
    if (output == StepOutput::None) return out;
    Tensor* logits = norm_linear(g, g.reshape(x, {d, H}), model_.weights.dec_norm, route_.output, nullptr);  // [vocab, H]
    if (route_.logit_bias != nullptr) logits = g.add(logits, route_.logit_bias);
    if (output == StepOutput::Argmax) {
        out.ids = g.output(g.argmax(logits));
        return out;
    }
    // Each hypothesis' k best log-probabilities, then their token ids.
    out.ids = g.output(g.log_soft_max_top_k(logits, k));
    return out;
}

// Reserves compute memory for a step at the last position the cache can hold, where the view of
// the past is longest. The graph is never run, so the cache stays untouched. The arguments are
// remembered for grow, and the call needs the sizes set by encode.
void Session::reserve_step(StepOutput output, int k) {
    reserved_output_ = output;
    reserved_k_ = k;
    Graph g;
    // Placeholder tokens: only their number matters, since the graph is not run.
    const std::vector<std::int32_t> zeros(std::size_t(sources_) * beam_, 0);
    build_step(g, zeros, capacity_ - 1, output, k);
    try {
        executor_.reserve(g);
    } catch (const Error&) {
        fail("cannot reserve decoder compute buffer");
    }
}

void Session::step(const std::vector<std::int32_t>& tokens, StepOutput output, int k, StepResult& result) {
    const std::size_t H = std::size_t(sources_) * beam_;
    if (tokens.size() != H) fail("token count does not match hypotheses");
    // max_length_ is the hard end, while capacity_ is just the room allocated so far. Growth has
    // to come before the graph is built, as its views use the capacity for their strides.
    if (position_ >= max_length_) fail("decoder state is full");
    if (position_ >= capacity_) grow();
    Graph g;
    const StepNodes nodes = build_step(g, tokens, position_, output, k);
    decode_ms += run(g);
    if (output != StepOutput::None) {
        if (output == StepOutput::TopK) {
            const std::size_t kk = static_cast<std::size_t>(k);
            // Each output row holds k scores and then the k token ids, all as floats. With k = 4,
            // entries 0 to 3 are scores and 4 to 7 are ids, so a row has 2k elements.
            const std::size_t rows = static_cast<std::size_t>(nodes.ids->nelements()) / (2 * kk);
            const auto* best = static_cast<const float*>(nodes.ids->data);
            result.ids.resize(rows * kk);
            result.values.resize(rows * kk);
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t i = 0; i < kk; ++i) {
                    result.values[r * kk + i] = best[r * 2 * kk + i];
                    result.ids[r * kk + i] = static_cast<std::int32_t>(best[r * 2 * kk + kk + i]);
                }
            }
        } else {
            const std::size_t n = static_cast<std::size_t>(nodes.ids->nelements());
            result.ids.resize(n);
            // Argmax ids are copied as raw 32-bit integers, with no float conversion as in the
            // top-k case.
            std::memcpy(result.ids.data(), nodes.ids->data, n * sizeof(std::int32_t));
        }
    }
    // Advanced only after the graph has run, so a failed step does not count as cached.
    ++position_;
}

void Session::grow() {
    // Grows by half but by at least 16, up to the maximum: 46 becomes 69 and 20 becomes 36.
    const int grown = std::min(capacity_ + std::max(16, capacity_ / 2), max_length_);
    const std::int64_t heads = model_.hparams.dec_n_head, hd = model_.hparams.d_model / heads;
    const std::int64_t H = std::int64_t(sources_) * beam_;
    const std::size_t es = type_bytes(cache_type_);
    // After the swap below, spare_ holds the old buffer, which a later growth can use again if its
    // size fits.
    StateBuffer& next = spare_;
    next.allocate(cache_type_, self_.keys.size(), hd, grown, heads, H);
    if (position_ > 0) {
        Graph g;
        // Every head of every hypothesis: its first position_ rows.
        for (std::size_t l = 0; l < self_.keys.size(); ++l) {
            for (auto [from, to] :
                 {std::pair{&self_.keys[l], &next.keys[l]}, std::pair{&self_.values[l], &next.values[l]}}) {
                // Heads and hypotheses are merged into heads * H blocks. The two views differ in
                // stride, because each block starts capacity_ rows after the last in the old
                // buffer and grown rows after it in the new one; one flat copy would misplace all
                // blocks but the first.
                Tensor* src =
                    g.view(from, {hd, position_, heads * H}, {hd * es, std::size_t(capacity_ * hd) * es}, 0);
                Tensor* dst =
                    g.view(to, {hd, position_, heads * H}, {hd * es, std::size_t(grown * hd) * es}, 0);
                g.cpy(src, dst);
            }
        }
        decode_ms += run(g);
    }
    // The tensors point into their buffer, so tensors, buffer and size must change hands together.
    self_.keys.swap(next.keys);
    self_.values.swap(next.values);
    self_.buffer.swap(next.buffer);
    std::swap(self_.bytes, next.bytes);
    capacity_ = grown;
    // The strides and the longest view changed with the capacity, so the earlier reservation no
    // longer covers the largest step.
    reserve_step(reserved_output_, reserved_k_);
}

// Each hypothesis that takes another's history gets it by one copy in place: a
// row is overwritten only after every row that reads it was copied, in waves;
// a cycle (two hypotheses trading histories) saves one of its rows aside first.
void Session::reorder(const std::vector<std::int32_t>& parents) {
    const std::size_t H = std::size_t(sources_) * beam_;
    if (parents.size() != H) fail("parent count does not match hypotheses");
    std::vector<std::int64_t> from(H, -1);  // the source of row i, or -1 where it keeps its own
    std::vector<int> readers(H, 0);         // moves still to read row i
    std::size_t pending = 0;
    for (std::size_t i = 0; i < H; ++i) {
        if (parents[i] < 0 || parents[i] >= static_cast<std::int32_t>(H))
            fail("parent outside the hypotheses");
        if (parents[i] != static_cast<std::int32_t>(i)) {
            from[i] = parents[i];
            ++readers[static_cast<std::size_t>(parents[i])];
            ++pending;
        }
    }
    // Nothing needs moving if each row keeps its own history or no position has been cached yet.
    if (pending == 0 || position_ == 0) return;
    std::vector<std::int64_t> plan;   // (to, from, wave) per move
    std::vector<std::int32_t> saved;  // rows gathered aside before any move
    std::vector<std::int64_t> spare_of(H, -1);
    int waves = 0;
    while (pending > 0) {
        // A row is ready once no pending move reads it. Parents {0, 0, 1} make row 2 ready first;
        // it copies row 1 in wave 0, which frees row 1 to copy row 0 in wave 1.
        std::vector<std::size_t> ready;
        for (std::size_t i = 0; i < H; ++i)
            if (from[i] != -1 && readers[i] == 0) ready.push_back(i);
        if (ready.empty()) {
            // Every pending target is still read: a cycle. Save one row of it.
            std::size_t i = 0;
            while (from[i] == -1) ++i;
            // For parents {1, 0}, row 0 is set aside as spare 0. Row 0 then copies row 1 in wave
            // 0, and row 1 reads the spare in wave 1.
            spare_of[i] = static_cast<std::int64_t>(saved.size());
            saved.push_back(static_cast<std::int32_t>(i));
            // Later readers will use the saved copy, so the row may be overwritten at once.
            readers[i] = 0;
            continue;
        }
        for (std::size_t i : ready) {
            const std::int64_t f = from[i];
            // A source of 0 or more names a row of the cache, and a negative one a saved row: -1
            // is spare 0, -2 is spare 1.
            plan.insert(plan.end(),
                        {static_cast<std::int64_t>(i), spare_of[f] >= 0 ? -spare_of[f] - 1 : f, waves});
            // Moves that read a saved copy do not hold the original row back, and its count was
            // already cleared when it was saved.
            if (spare_of[f] < 0) --readers[static_cast<std::size_t>(f)];
            from[i] = -1;
            --pending;
        }
        ++waves;
    }
    // A hypothesis's history is one row per head (its first position_ rows of
    // that head, which lie together), so each move above is a move of each of
    // its heads' rows, in the same wave, and each row set aside is each of its
    // heads' rows.
    const std::int64_t heads = model_.hparams.dec_n_head, hd = model_.hparams.d_model / heads;
    const std::size_t es = type_bytes(cache_type_);
    std::vector<std::int64_t> head_plan;
    head_plan.reserve(plan.size() * static_cast<std::size_t>(heads));
    for (std::size_t m = 0; m < plan.size(); m += 3) {
        const std::int64_t to = plan[m], from = plan[m + 1], wave = plan[m + 2];
        for (std::int64_t h = 0; h < heads; ++h) {
            // Applies the same sign rule per head. With 8 heads, row 3 and head 2 give 26, while
            // spare 0 (-1) and head 2 give -3, which is spare head row 2.
            const std::int64_t source = from >= 0 ? from * heads + h : -((-from - 1) * heads + h) - 1;
            head_plan.insert(head_plan.end(), {to * heads + h, source, wave});
        }
    }
    // The order of rows and heads here must match the spare numbers in head_plan, which count
    // spare * heads + h.
    std::vector<std::int32_t> head_saved;
    for (const std::int32_t row : saved)
        for (std::int64_t h = 0; h < heads; ++h) head_saved.push_back(static_cast<std::int32_t>(row * heads + h));
    Graph g;
    Tensor* moves = g.input(DType::I64, {3, std::int64_t(head_plan.size() / 3)});
    g.set_input(moves, std::span<const std::int64_t>(head_plan));
    Tensor* aside = nullptr;
    if (!head_saved.empty()) {
        aside = g.input(DType::I32, {std::int64_t(head_saved.size())});
        g.set_input(aside, std::span<const std::int32_t>(head_saved));
    }
    // The rows set aside are all read before any row moves.
    std::vector<std::pair<Tensor*, Tensor*>> states;
    for (std::size_t l = 0; l < self_.keys.size(); ++l) {
        for (Tensor* state : {&self_.keys[l], &self_.values[l]}) {
            const std::size_t stride = std::size_t(capacity_ * hd) * es;
            // Each row of this view is one head's whole history, position_ * hd contiguous
            // elements; the stride skips the unused capacity behind it.
            Tensor* history =
                g.view(state, {std::int64_t(position_) * hd, std::int64_t(H) * heads}, {stride}, 0);
            states.emplace_back(history, aside != nullptr ? g.get_rows(history, aside) : nullptr);
        }
    }
    for (auto [history, spare] : states) g.move_rows(history, moves, spare, waves);
    decode_ms += run(g);
}

}  // namespace mt
