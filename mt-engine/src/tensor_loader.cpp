/*
 * Tensors are first looked up by name, then given memory in one go. The layer builders reach the
 * bundle through optional, which puts a description in the store and records it in created_;
 * attention also notes in side_by_side_ which q, k and v could become one product. place then
 * walks both records: it checks sizes, maps or copies the bytes, and rearranges some weights where
 * they lie. So every lookup must come before place, and a tensor nobody asked for gets no memory.
 */
#include "tensor_loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "error.hpp"
#include "tensor/kernels.hpp"

namespace mt {

namespace {

// Gives "[512, 1024]" for {512, 1024}, the form used in the shape error of require.
std::string extents_text(std::initializer_list<std::int64_t> ne) {
    std::string out = "[";
    bool first = true;
    for (std::int64_t e : ne) {
        if (!first) out += ", ";
        out += std::to_string(e);
        first = false;
    }
    return out + "]";
}

// Rounds n up to a multiple of a by integer division: 70 with a = 64 gives 133 / 64 * 64 = 128,
// while 64 stays 64 and 0 stays 0.
std::size_t align_up(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

}  // namespace

// A vector promises no order for destroying its elements, so the maps are popped one by one from
// the back. Tensor pointers handed out by the loader are dead after this.
WeightStore::~WeightStore() {
    buffers.clear();
    while (!maps.empty()) maps.pop_back();
}

// With this naming a query weight is layer + "attn_q.weight"; with the modular one it is layer +
// "self_attn.q.weight". The norm takes "_norm" in both, whatever the separator.
const LayerNaming& m2m100_naming() {
    static const LayerNaming naming{"attn", "cross", "_", "ffn_up", "ffn_down"};
    return naming;
}

const LayerNaming& modular::naming() {
    static const LayerNaming naming{"self_attn", "cross_attn", ".", "ffn.fc1", "ffn.fc2"};
    return naming;
}

// Asking twice for a name gives the same Tensor, so parts of a model that share a weight share its
// memory too. The pointer stays valid as more tensors are added, because push_back on a deque does
// not move its elements.
Tensor* TensorLoader::optional(const std::string& name) {
    if (const auto it = created_.find(name); it != created_.end()) return it->second;
    const TensorEntry* entry = bundle_.find(name);
    if (entry == nullptr) return nullptr;
    Tensor t = describe(entry->type, entry->ne);
    t.name = name;
    store_.tensors.push_back(std::move(t));
    Tensor* out = &store_.tensors.back();
    created_.emplace(name, out);
    return out;
}

// An empty extents list skips the shape check.
Tensor* TensorLoader::require(const std::string& name, std::initializer_list<std::int64_t> extents) {
    Tensor* t = optional(name);
    if (t == nullptr) fail("missing tensor '" + name + "'");
    if (extents.size() == 0) return t;
    // Catches dimensions the loop below would not look at: a [512, 4] tensor has ne[0] == 512, yet
    // must not pass for {512}.
    bool ok = static_cast<std::size_t>(t->n_dims()) <= extents.size();
    std::size_t d = 0;
    for (std::int64_t e : extents) {
        ok = ok && t->ne[d] == e;
        ++d;
    }
    if (!ok)
        fail("tensor '" + name + "' has shape " + shape_text(*t) + ", expected " + extents_text(extents));
    return t;
}

// Tries the names in order; when none is found the error mentions the first one only.
Tensor* TensorLoader::first_of(std::initializer_list<std::string> names) {
    for (const std::string& n : names) {
        if (Tensor* t = optional(n)) return t;
    }
    fail("missing tensor '" + (names.size() ? *names.begin() : std::string()) + "'");
}

// A weight has n inputs along ne[0] and m rows, one for each output, hence a bias of m. Both
// tensors must exist.
Linear TensorLoader::linear(const std::string& prefix, std::int64_t n, std::int64_t m) {
    Linear l;
    l.weight = require(prefix + ".weight", {n, m});
    l.bias = require(prefix + ".bias", {m});
    return l;
}

Norm TensorLoader::norm(const std::string& prefix, std::int64_t n) {
    Norm l;
    l.weight = require(prefix + ".weight", {n});
    l.bias = require(prefix + ".bias", {n});
    return l;
}

Attention TensorLoader::attention(const std::string& layer, const std::string& name,
                                  const LayerNaming& naming, std::int64_t d) {
    Attention a;
    a.norm = norm(layer + name + "_norm", d);
    const std::string base = layer + name + naming.separator;
    a.q = linear(base + "q", d, d);
    a.k = linear(base + "k", d, d);
    a.v = linear(base + "v", d, d);
    a.o = linear(base + "o", d, d);
    bool f32 = true;
    for (const Linear* l : {&a.q, &a.k, &a.v})
        f32 = f32 && l->weight->type == DType::F32 && l->bias->type == DType::F32;
    // The joined tensors go straight into the store and not into created_, as no file holds them:
    // validate, upload and map_files must not look for them. They get their data in
    // lay_side_by_side, if at all.
    if (f32) {
        // Row length stays d, so three weights stored back to back read as one matrix with q's
        // rows first, then k's, then v's. For d = 512 that is [512, 1536] with a bias of 1536.
        const std::int64_t wne[2] = {d, 3 * d}, bne[1] = {3 * d};
        store_.tensors.push_back(describe(DType::F32, wne));
        store_.tensors.back().name = base + "qkv.weight";
        a.qkv.weight = &store_.tensors.back();
        store_.tensors.push_back(describe(DType::F32, bne));
        store_.tensors.back().name = base + "qkv.bias";
        a.qkv.bias = &store_.tensors.back();
        side_by_side_.push_back(
            {{a.q.weight, a.k.weight, a.v.weight, a.q.bias, a.k.bias, a.v.bias}, a.qkv.weight, a.qkv.bias});
    }
    return a;
}

FeedForward TensorLoader::ffn(const std::string& layer, const LayerNaming& naming, const LayerDims& dims) {
    FeedForward f;
    f.norm = norm(layer + "ffn_norm", dims.width);
    f.up = linear(layer + naming.ffn_up, dims.width, dims.inner);
    f.down = linear(layer + naming.ffn_down, dims.inner, dims.width);
    return f;
}

EncoderLayer TensorLoader::encoder_layer(const std::string& layer, const LayerNaming& naming,
                                         const LayerDims& dims) {
    EncoderLayer e;
    e.self_attn = attention(layer, naming.self_attn, naming, dims.width);
    e.ffn = ffn(layer, naming, dims);
    return e;
}

DecoderLayer TensorLoader::decoder_layer(const std::string& layer, const LayerNaming& naming,
                                         const LayerDims& dims) {
    DecoderLayer d;
    d.self_attn = attention(layer, naming.self_attn, naming, dims.width);
    d.cross_attn = attention(layer, naming.cross_attn, naming, dims.width);
    d.ffn = ffn(layer, naming, dims);
    return d;
}

// Compares the stored size with the one that type and extents give. upload depends on it, since it
// reserves nbytes for a tensor but reads a whole entry into that space.
void TensorLoader::validate() const {
    for (const auto& [name, t] : created_) {
        const TensorEntry* entry = bundle_.find(name);
        if (entry == nullptr || entry->size != t->nbytes()) fail("size mismatch for tensor '" + name + "'");
    }
}

// Both rearranging steps need the data pointers set, and turning changes types, so validation
// comes first.
void TensorLoader::place(bool map) {
    validate();
    if (map) {
        map_files();
    } else {
        upload();
    }
    lay_side_by_side();
    turn_block_weights();
}

// Example with d = 2 in the uploaded buffer, where tensors start 64 bytes apart: q, k and v
// weights of 16 bytes at 64, 192 and 320, their biases of 8 at 0, 128 and 256. Afterwards the
// weights lie at 0, 16 and 32 and the biases at 48, 56 and 64.
void TensorLoader::lay_side_by_side() {
    std::vector<std::byte> scratch;
    for (const SideBySide& f : side_by_side_) {
        std::byte* lo = nullptr;
        std::byte* hi = nullptr;
        std::size_t total = 0;
        bool ok = true;
        for (Tensor* t : f.parts) {
            ok = ok && t->is_contiguous() && t->data != nullptr;
            if (!ok) break;
            if (lo == nullptr || t->bytes() < lo) lo = t->bytes();
            if (hi == nullptr || t->bytes() + t->nbytes() > hi) hi = t->bytes() + t->nbytes();
            total += t->nbytes();
        }
        // One mapped file (or the one buffer) holds all six.
        for (const auto& file : store_.maps) {
            // hi is one past the last byte, hence hi - 1. Without maps the loop does nothing and
            // ok stands.
            if (ok && file->holds(lo)) ok = file->holds(hi - 1);
        }
        // Giving up leaves the joined tensors without data, so fused() is false and the separate
        // q, k and v still serve.
        if (!ok) continue;
        // Every byte of the stretch that holds a tensor must be one of the six.
        for (const auto& [name, t] : created_) {
            if (std::find(std::begin(f.parts), std::end(f.parts), t) != std::end(f.parts)) continue;
            // Ranges are half open: a tensor ending exactly at lo or starting exactly at hi does
            // not clash.
            if (t->bytes() < hi && t->bytes() + t->nbytes() > lo) ok = false;
        }
        if (!ok) continue;
        // Moved in place, with only the small biases set aside: each weight,
        // lowest first, moves down to where the one before it ends.
        ok = f.parts[0]->bytes() < f.parts[1]->bytes() && f.parts[1]->bytes() < f.parts[2]->bytes();
        // Were k stored below q, moving q down to lo first could overwrite k before its own turn.
        if (!ok) continue;
        scratch.clear();
        // The biases may lie between the weights, where the moves below would overwrite them.
        for (int i = 3; i < 6; ++i)
            scratch.insert(scratch.end(), f.parts[i]->bytes(), f.parts[i]->bytes() + f.parts[i]->nbytes());
        for (const auto& file : store_.maps) {
            if (file->holds(lo)) file->open_for_writing(lo, total);
        }
        std::byte* at = lo;
        for (int i = 0; i < 3; ++i) {
            // Source and target may overlap when the gap is smaller than the weight, so memcpy
            // would not do.
            std::memmove(at, f.parts[i]->data, f.parts[i]->nbytes());
            f.parts[i]->data = at;
            at += f.parts[i]->nbytes();
        }
        std::memcpy(at, scratch.data(), scratch.size());
        for (int i = 3; i < 6; ++i) {
            f.parts[i]->data = at;
            at += f.parts[i]->nbytes();
        }
        // The parts now touch without padding, so the first weight and first bias are also the
        // starts of the joined tensors. q, k and v remain usable on their own.
        f.weight->data = f.parts[0]->data;
        f.bias->data = f.parts[3]->data;
    }
    for (const auto& file : store_.maps) file->seal();
}

void TensorLoader::turn_block_weights() {
    const kernels::Table& k = kernels::best();
    // Both kernels are needed; lacking either, weights keep the plain Q8_0 layout.
    if (k.q8r_tile == nullptr || k.q8r_gemv == nullptr) return;
    std::vector<std::byte> scratch;
    for (const auto& [name, t] : created_) {
        // Only matrices of whole groups qualify: 1024 rows make 64 groups, but 1000 rows leave 8
        // over and stay Q8_0.
        if (t->type != DType::Q8_0 || t->ne[1] % kTurnRows != 0 || t->ne[2] != 1 || t->ne[3] != 1 ||
            !t->is_contiguous())
            continue;
        // A mapped tensor's pages are written only while it is turned.
        for (const auto& file : store_.maps) {
            if (file->holds(t->bytes())) file->open_for_writing(t->bytes(), t->nbytes());
        }
        // Holds one group. With 1024 elements a row has 32 blocks of 34 bytes, 1088 in all, so a
        // group takes 17408.
        scratch.resize(kTurnRows * t->nb[1]);
        for (std::int64_t m = 0; m < t->ne[1]; m += kTurnRows)
            turn_q8_0(t->bytes() + m * static_cast<std::int64_t>(t->nb[1]), t->ne[0] / kQuantBlock, scratch.data());
        // From here on a row is no longer a run of blocks; the new type tells readers to go
        // through turned_group or unturn_q8_0_row.
        t->type = DType::Q8_0_R16;
    }
    for (const auto& file : store_.maps) file->seal();
}

void TensorLoader::map_files() {
    // Keyed by file index, so a file is mapped once, and only if a requested tensor lives in it.
    std::map<std::uint64_t, const MappedFile*> mapped;
    for (const auto& [name, t] : created_) {
        const TensorEntry& entry = *bundle_.find(name);
        auto it = mapped.find(entry.file);
        if (it == mapped.end()) {
            store_.maps.push_back(std::make_unique<MappedFile>(bundle_.paths()[entry.file]));
            it = mapped.emplace(entry.file, store_.maps.back().get()).first;
        }
        const MappedFile& file = *it->second;
        // Subtracting avoids the wraparound that offset + size could have, and the first test
        // keeps the subtraction from going below zero. In a file of 1000 bytes, offset 900 with
        // size 200 fails because 200 > 100.
        if (entry.offset > file.size() || entry.size > file.size() - entry.offset) {
            fail("tensor '" + name + "' exceeds its file");
        }
        t->data = file.data() + entry.offset;
    }
}

void TensorLoader::upload() {
    constexpr std::size_t kAlign = 64;
    std::size_t total = 0;
    for (const auto& [name, t] : created_) total += align_up(t->nbytes(), kAlign);
    // The size passed is a multiple of the alignment, as aligned_alloc requires, and at least 64
    // even with no tensors, so a null result means failure.
    void* raw = std::aligned_alloc(kAlign, align_up(std::max<std::size_t>(total, 1), kAlign));
    if (raw == nullptr) fail("cannot allocate weight buffer");
    store_.buffers.emplace_back(static_cast<std::byte*>(raw), &std::free);
    std::byte* base = store_.buffers.back().get();
    // In the files' order: tensors that lie together there lie together here.
    std::vector<std::pair<const TensorEntry*, Tensor*>> order;
    for (const auto& [name, t] : created_) order.emplace_back(bundle_.find(name), t);
    // created_ runs by name, which would put k before q and the o tensors between them;
    // lay_side_by_side would then refuse every such attention.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first->file, a.first->offset) < std::pair(b.first->file, b.first->offset);
    });
    std::size_t offset = 0;
    for (const auto& [entry, t] : order) {
        t->data = base + offset;
        bundle_.read(*entry, t->data);
        // Advances by the same padded size that was summed into total, so the last tensor still
        // fits.
        offset += align_up(t->nbytes(), kAlign);
    }
}

}  // namespace mt
