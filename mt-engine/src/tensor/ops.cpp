/*
 * Computes graph nodes on the CPU, one part of a node per call. A caller gets the number of parts
 * of a phase from parts and the scratch bytes from work_size, then calls compute for each part,
 * which switches on the node's op. The row operations take a share of the rows with split, fetch
 * each input row as f32 with load_row, and pass it to the kernels in ctx.k. Scratch belongs to
 * ctx.slot while the share of work follows ctx.ith and ctx.nth. Bad row indices are reported
 * through the ErrorSlot, which keeps the first message.
 */
#include "tensor/ops.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "error.hpp"

namespace mt::detail {

// --- error slot

void ErrorSlot::set(const std::string& text) {
    // Several parts can fail at the same time. The lock with the flag test lets the first message
    // stay and drops the later ones.
    std::lock_guard lock(mutex);
    if (!failed.load()) {
        // The text is complete before the flag goes up, so a reader that sees failed set also
        // finds the whole message.
        message = text;
        failed.store(true);
    }
}

namespace {

// Half open: end is not included, and begin == end means no work.
struct Range {
    std::int64_t begin, end;
};

// Shares are n / nth rounded up, cut off at n, so they tile 0..n without overlap. For n = 10 and
// nth = 4 they are 0-3, 3-6, 6-9 and 9-10; for n = 5 the last one is empty. nth must be at least
// 1.
Range split(std::int64_t n, int ith, int nth) {
    const std::int64_t per = (n + nth - 1) / nth;
    const std::int64_t b = std::min<std::int64_t>(n, per * ith);
    return {b, std::min<std::int64_t>(n, b + per)};
}

struct RowIndex {
    std::int64_t i1, i2, i3;
};

// Undoes the flat row count r = i1 + ne[1] * (i2 + ne[2] * i3). With ne[1] = 3 and ne[2] = 2, row
// 10 is (1, 1, 1).
RowIndex row_index(const Tensor& t, std::int64_t r) {
    return {r % t.ne[1], (r / t.ne[1]) % t.ne[2], r / (t.ne[1] * t.ne[2])};
}

// Goes by strides, so it also serves views with gaps or swapped dimensions. Nothing is
// bounds-checked here; callers check indices taken from data first.
const std::byte* row_ptr(const Tensor& t, std::int64_t i1, std::int64_t i2, std::int64_t i3) {
    return t.bytes() + i1 * t.nb[1] + i2 * t.nb[2] + i3 * t.nb[3];
}

// Reads go through memcpy because p may be unaligned for the type under arbitrary strides.
// Integers above 16,777,216 can lose low digits as floats.
float element_f32(const Tensor& t, const std::byte* p) {
    switch (t.type) {
        case DType::F32: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case DType::F16: {
            std::uint16_t h;
            std::memcpy(&h, p, 2);
            return f16_to_f32(h);
        }
        case DType::BF16: {
            std::uint16_t h;
            std::memcpy(&h, p, 2);
            return bf16_to_f32(h);
        }
        case DType::I32: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return static_cast<float>(v);
        }
        case DType::I64: {
            std::int64_t v;
            std::memcpy(&v, p, 8);
            return static_cast<float>(v);
        }
        // Block types such as Q8_0 have no address per element and come back as zero, so their
        // rows have to go through the row conversions instead.
        default:
            return 0.0f;
    }
}

// Row (i1, i2, i3) of t as f32: a pointer into t when it already is one,
// otherwise converted into scratch.
const float* load_row(const Tensor& t, std::int64_t i1, std::int64_t i2, std::int64_t i3, float* scratch,
                      const kernels::Table& k) {
    if (t.type == DType::Q8_0_R16) {
        // A row of a turned group, each value the one product a Q8_0 row's gives.
        const std::byte* group = turned_group(row_ptr(t, 0, i2, i3), t.nb[1], i1);
        // Rows are interleaved in groups of kTurnRows, and r is this row's place within its group.
        const int r = static_cast<int>(i1 % kTurnRows);
        for (std::int64_t b = 0; b < t.ne[0] / kQuantBlock; ++b) {
            const std::byte* blk = group + static_cast<std::size_t>(b) * kTurnBlockBytes;
            std::uint16_t h;
            // Row r's half-precision scale for this block is at byte 2r; the values of all the
            // rows start at byte 32.
            std::memcpy(&h, blk + 2 * r, 2);
            const float d = f16_to_f32(h);
            for (int e = 0; e < kQuantBlock; ++e) {
                // Values lie in runs of four per row, with 64 bytes from one run of a row to its
                // next. For r = 3 and e = 6 the offset is 32 + 64 + 12 + 2 = 110.
                const auto u = static_cast<std::uint8_t>(blk[32 + 64 * (e / 4) + 4 * r + e % 4]);
                // Flipping the top bit takes off an offset of 128: byte 0x85 becomes 5 and 0x7F
                // becomes -1.
                scratch[b * kQuantBlock + e] = static_cast<float>(static_cast<std::int8_t>(u ^ 0x80u)) * d;
            }
        }
        return scratch;
    }
    const std::byte* p = row_ptr(t, i1, i2, i3);
    if (t.rows_contiguous()) {
        // No copy is made and scratch stays untouched, so callers must use the returned pointer
        // and must not write through it.
        if (t.type == DType::F32) return reinterpret_cast<const float*>(p);
        kernels::to_f32(k, t.type, p, scratch, t.ne[0]);
        return scratch;
    }
    // Elements with a stride of their own, as in a transposed view, are fetched one at a time.
    for (std::int64_t i = 0; i < t.ne[0]; ++i) scratch[i] = element_f32(t, p + i * t.nb[0]);
    return scratch;
}

// The counterpart of element_f32. Conversion to integers cuts toward zero, so 2.7 is stored as 2,
// and a type without a case leaves the bytes as they were.
void store_element(DType type, std::byte* p, float v) {
    switch (type) {
        case DType::F32:
            std::memcpy(p, &v, 4);
            break;
        case DType::F16: {
            const std::uint16_t h = f32_to_f16(v);
            std::memcpy(p, &h, 2);
            break;
        }
        case DType::BF16: {
            const std::uint16_t h = f32_to_bf16(v);
            std::memcpy(p, &h, 2);
            break;
        }
        case DType::I32: {
            const auto i = static_cast<std::int32_t>(v);
            std::memcpy(p, &i, 4);
            break;
        }
        case DType::I64: {
            const auto i = static_cast<std::int64_t>(v);
            std::memcpy(p, &i, 8);
            break;
        }
        default:
            break;
    }
}

// Writes n f32 values as a row of type `type` with element stride nb0.
void store_row(DType type, std::byte* p, std::size_t nb0, const float* x, std::int64_t n,
               const kernels::Table& k) {
    // A quantised row is written in whole blocks, so nb0 has no meaning for it and it counts as
    // dense.
    const bool dense = is_quantised(type) || nb0 == element_bytes(type);
    if (dense) {
        switch (type) {
            case DType::F32:
                std::memcpy(p, x, static_cast<std::size_t>(n) * 4);
                return;
            case DType::F16:
                k.f32_to_f16(x, reinterpret_cast<std::uint16_t*>(p), n);
                return;
            case DType::Q8_0:
                quantise_q8_0(x, reinterpret_cast<BlockQ8_0*>(p), n);
                return;
            case DType::Q4_0:
                quantise_q4_0(x, reinterpret_cast<BlockQ4_0*>(p), n);
                return;
            // Dense BF16 and integer rows have no row routine here and fall through to the element
            // loop below.
            default:
                break;
        }
    }
    for (std::int64_t i = 0; i < n; ++i) store_element(type, p + i * nb0, x[i]);
}

// I32 is widened with its sign, so a negative index stays negative for the callers' range checks.
// Any other type is read as eight bytes of I64.
std::int64_t index_value(const Tensor& t, const std::byte* p) {
    if (t.type == DType::I32) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    std::int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// ctx.slot picks the thread's area and not the part, since there can be more parts than threads.
// The argument slot, 0 or 1, picks a half of it: with per_thread = 8192, area 2 and half 1 start
// at byte 20480.
float* thread_scratch(const ComputeCtx& ctx, std::size_t per_thread, int slot) {
    return reinterpret_cast<float*>(ctx.work + static_cast<std::size_t>(ctx.slot) * per_thread +
                                    static_cast<std::size_t>(slot) * (per_thread / 2));
}

// Room for two f32 rows, one for each half that thread_scratch hands out.
std::size_t row_scratch(std::int64_t n) { return 2 * align64(static_cast<std::size_t>(n) * sizeof(float)); }

// --- element-wise and row operations

void compute_binary(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& a = *dst.src[0];
    const Tensor& b = *dst.src[1];
    // Sized by the longer operand, because either may need converting into its half. work_size
    // uses the same formula for Add and Mul.
    const std::size_t per = row_scratch(std::max(a.ne[0], b.ne[0]));
    float* s0 = thread_scratch(ctx, per, 0);
    float* s1 = thread_scratch(ctx, per, 1);
    const Range r = split(dst.nrows(), ctx.ith, ctx.nth);
    for (std::int64_t row = r.begin; row < r.end; ++row) {
        const RowIndex ix = row_index(dst, row);
        const float* x = load_row(a, ix.i1, ix.i2, ix.i3, s0, *ctx.k);
        // Wrapping the indices repeats b over the rows, planes and batches it lacks; an extent of
        // 1 always gives index 0.
        const float* y = load_row(b, ix.i1 % b.ne[1], ix.i2 % b.ne[2], ix.i3 % b.ne[3], s1, *ctx.k);
        float* out = dst.ptr<float>(ix.i1, ix.i2, ix.i3);
        // b's row is also repeated along a's row: lengths 8 and 4 take offsets 0 and 4. a's length
        // must be a multiple of b's, or the last step would run past the row.
        for (std::int64_t off = 0; off < a.ne[0]; off += b.ne[0]) {
            if (dst.op == Op::Add) {
                ctx.k->add_f32(out + off, x + off, y, b.ne[0]);
            } else {
                ctx.k->mul_f32(out + off, x + off, y, b.ne[0]);
            }
        }
    }
}

}  // namespace

// Centres the row into out, takes the variance from the centred values, then scales in place. For
// {1, 3} the mean is 2, the centred row {-1, 1} and the variance 1.
void norm_row(const kernels::Table& k, const float* x, float* out, std::int64_t n, float eps, const float* gain,
              const float* shift) {
    const float mean = k.sum_f32(x, n) / static_cast<float>(n);
    k.add_scalar_f32(out, x, -mean, n);
    const float var = k.dot_f32(out, out, n) / static_cast<float>(n);
    // eps keeps the divisor above zero for a constant row, which then comes out as zeros.
    k.scale_f32(out, out, 1.0f / std::sqrt(var + eps), n);
    // shift is used whenever gain is given, without a test of its own, so the two must be passed
    // together.
    if (gain != nullptr) {
        k.mul_f32(out, out, gain, n);
        k.add_f32(out, out, shift, n);
    }
}

namespace {

// All these operations map one input row to one f32 output row of the same length. fparam is the
// factor for Scale and the eps for Norm.
void compute_unary(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& a = *dst.src[0];
    const std::int64_t n = a.ne[0];
    const std::size_t per = row_scratch(n);
    float* s0 = thread_scratch(ctx, per, 0);
    const Range r = split(dst.nrows(), ctx.ith, ctx.nth);
    for (std::int64_t row = r.begin; row < r.end; ++row) {
        const RowIndex ix = row_index(dst, row);
        const float* x = load_row(a, ix.i1, ix.i2, ix.i3, s0, *ctx.k);
        float* out = dst.ptr<float>(ix.i1, ix.i2, ix.i3);
        switch (dst.op) {
            case Op::Scale:
                ctx.k->scale_f32(out, x, dst.fparam, n);
                break;
            case Op::Log:
                ctx.k->log_f32(out, x, n);
                break;
            case Op::Relu:
                ctx.k->relu_f32(out, x, n);
                break;
            case Op::Gelu:
                ctx.k->gelu_f32(out, x, n);
                break;
            case Op::Norm:
                // A layer norm's gain and shift, as their own nodes would.
                norm_row(*ctx.k, x, out, n, dst.fparam, dst.src[1] != nullptr ? dst.src[1]->ptr<float>() : nullptr,
                         dst.src[2] != nullptr ? dst.src[2]->ptr<float>() : nullptr);
                break;
            default:
                break;
        }
    }
}

// Each row is scaled, masked and turned into weights on its own. The mask is added to the scores,
// so -infinity removes a position and 0 leaves it alone.
void compute_soft_max(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& a = *dst.src[0];
    const Tensor* mask = dst.src[1];
    const std::int64_t n = a.ne[0];
    const std::size_t per = row_scratch(n);
    float* s0 = thread_scratch(ctx, per, 0);
    float* s1 = thread_scratch(ctx, per, 1);
    const Range r = split(dst.nrows(), ctx.ith, ctx.nth);
    for (std::int64_t row = r.begin; row < r.end; ++row) {
        const RowIndex ix = row_index(dst, row);
        const float* x = load_row(a, ix.i1, ix.i2, ix.i3, s0, *ctx.k);
        float* out = dst.ptr<float>(ix.i1, ix.i2, ix.i3);
        // Unscaled and unmasked (the output distribution): x * 1 is x, so the
        // exponentials are taken from the row itself, one pass fewer.
        const float* in = x;
        if (dst.fparam != 1.0f || mask != nullptr) {
            ctx.k->scale_f32(out, x, dst.fparam, n);
            if (mask != nullptr) {
                // Planes and batches of the mask wrap, but i1 does not: the mask needs a row for
                // each row of a plane of a.
                const float* m = load_row(*mask, ix.i1, ix.i2 % mask->ne[2], ix.i3 % mask->ne[3], s1, *ctx.k);
                ctx.k->add_f32(out, out, m, n);
            }
            in = out;
        }
        const float max = ctx.k->max_f32(in, n);
        // Has to come before the division below, since a row of nothing but -infinity has no
        // positive sum to divide by.
        if (max == -std::numeric_limits<float>::infinity()) {
            std::fill(out, out + n, 0.0f);  // every position masked: no weight anywhere
            continue;
        }
        const float sum = ctx.k->exp_sum_f32(out, in, max, n);
        ctx.k->scale_f32(out, out, 1.0f / sum, n);
    }
}

// Work is split over the rows of the source, because the result has just one index for each of
// them.
void compute_argmax(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& a = *dst.src[0];
    const std::size_t per = row_scratch(a.ne[0]);
    float* s0 = thread_scratch(ctx, per, 0);
    const Range r = split(a.nrows(), ctx.ith, ctx.nth);
    // Results are packed in flat row order, which is why row alone addresses them below.
    auto* out = static_cast<std::int32_t*>(dst.data);
    for (std::int64_t row = r.begin; row < r.end; ++row) {
        const RowIndex ix = row_index(a, row);
        const float* x = load_row(a, ix.i1, ix.i2, ix.i3, s0, *ctx.k);
        const float max = ctx.k->max_f32(x, a.ne[0]);
        // Position 0 stands if nothing equals max, as when max is NaN. Among equal values the
        // first wins: {2, 5, 5} gives 1.
        std::int64_t best = 0;
        for (std::int64_t i = 0; i < a.ne[0]; ++i) {
            if (x[i] == max) {
                best = i;
                break;
            }
        }
        out[row] = static_cast<std::int32_t>(best);
    }
}

using Ranked = std::pair<float, std::int32_t>;

// The k best of x[0, n) into best, higher value first and the lower index among
// equals; a NaN counts as -infinity.
void select_top_k(const float* x, std::int64_t n, int k, const kernels::Table& kt, std::vector<Ranked>& best) {
    // Equal values are ordered by index, which makes the order total and the result independent of
    // how rows are split.
    auto better = [](const Ranked& a, const Ranked& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    };
    best.clear();
    for (std::int64_t i = 0; i < n; ++i) {
        // Once k are held, only a value above the last of them can enter:
        // the kernel skips to the next such one.
        if (static_cast<int>(best.size()) == k) {
            // first_above returns an offset from i, and n - i when there is none, which brings i
            // to n. k must be at least 1, since best.back() is read once k entries are held.
            i += kt.first_above(x + i, n - i, best.back().first);
            if (i == n) break;
        }
        const float v = std::isnan(x[i]) ? -std::numeric_limits<float>::infinity() : x[i];
        // Scanning upward means an equal value has a higher index than the one held, so only a
        // strictly greater one may enter.
        if (static_cast<int>(best.size()) == k && !(v > best.back().first)) continue;
        const Ranked item{v, static_cast<std::int32_t>(i)};
        // Keeps best sorted. With k = 2 and {1, 3, 2, 3} it goes from 3, 1 to 3, 2 to 3, 3, the
        // earlier 3 staying first.
        best.insert(std::upper_bound(best.begin(), best.end(), item, better), item);
        if (static_cast<int>(best.size()) > k) best.pop_back();
    }
}

// Writes k indices per source row, best first; the values themselves are not kept.
void compute_top_k(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& a = *dst.src[0];
    const int k = static_cast<int>(dst.iparam);
    const std::size_t per = row_scratch(a.ne[0]);
    float* s0 = thread_scratch(ctx, per, 0);
    const Range r = split(a.nrows(), ctx.ith, ctx.nth);
    std::vector<Ranked> best;
    // select_top_k holds one entry more than k for a moment before dropping the last, so this size
    // avoids growing inside the loop.
    best.reserve(static_cast<std::size_t>(k) + 1);
    for (std::int64_t row = r.begin; row < r.end; ++row) {
        const RowIndex ix = row_index(a, row);
        const float* x = load_row(a, ix.i1, ix.i2, ix.i3, s0, *ctx.k);
        select_top_k(x, a.ne[0], k, *ctx.k, best);
        auto* out = dst.ptr<std::int32_t>(ix.i1, ix.i2, ix.i3);
        // Reads k entries without a check, so k must not exceed the row length.
        for (int i = 0; i < k; ++i) out[i] = best[static_cast<std::size_t>(i)].second;
    }
}

// Four rows of n 4-byte items for each thread: the converted input, the exponentials, the
// candidates' values and the candidates' positions.
std::size_t log_soft_max_top_k_scratch(std::int64_t n) { return 4 * align64(static_cast<std::size_t>(n) * 4); }

// The output distribution's k best log-probabilities without the scale and log
// of the whole row. soft_max's exponentials e and their sum come first, as it
// makes them. An entry with e below 0.999 of the k-th largest e has, after the
// same scale, a probability at least 1e-3 below the k-th largest in log; the
// log kernels err by a few units in the last place of at most 88 (some 1e-5)
// on normal numbers, so its log is below the k-th best log and it can neither
// be chosen nor tie. The others (the candidates) get the same scale and log
// the whole row would have got, element by element (both kernels work lane by
// lane), and the choice among them is top_k's, so indices and values are those
// of top_k(log(soft_max(x))). A row the argument does not cover (a NaN or an
// infinity, the k-th probability near or below the smallest normal number)
// is scaled and logged whole.
void compute_log_soft_max_top_k(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& a = *dst.src[0];
    const int k = static_cast<int>(dst.iparam);
    const std::int64_t n = a.ne[0];
    const std::size_t row_bytes = align64(static_cast<std::size_t>(n) * 4);
    std::byte* base = ctx.work + static_cast<std::size_t>(ctx.slot) * log_soft_max_top_k_scratch(n);
    auto* s0 = reinterpret_cast<float*>(base);
    auto* e = reinterpret_cast<float*>(base + row_bytes);
    // The candidate rows are full length because a row of equal values makes every entry a
    // candidate.
    auto* cand = reinterpret_cast<float*>(base + 2 * row_bytes);
    auto* cand_at = reinterpret_cast<std::int32_t*>(base + 3 * row_bytes);
    const kernels::Table& kt = *ctx.k;
    const Range r = split(a.nrows(), ctx.ith, ctx.nth);
    std::vector<Ranked> best;
    best.reserve(static_cast<std::size_t>(k) + 1);
    for (std::int64_t row = r.begin; row < r.end; ++row) {
        const RowIndex ix = row_index(a, row);
        const float* x = load_row(a, ix.i1, ix.i2, ix.i3, s0, kt);
        float* out = dst.ptr<float>(ix.i1, ix.i2, ix.i3);
        const float max = kt.max_f32(x, n);
        float sum = 0.0f;
        if (max == -std::numeric_limits<float>::infinity()) {
            std::fill(e, e + n, 0.0f);  // every entry -inf: soft_max's zeros
        } else {
            sum = kt.exp_sum_f32(e, x, max, n);
        }
        // Infinite when sum is 0; the tests on whole and on sum below keep that value away from
        // the data.
        const float inv = 1.0f / sum;
        bool whole = !(std::isfinite(max) && std::isfinite(sum) && sum > 0.0f);
        std::int64_t count = 0;
        if (!whole) {
            select_top_k(e, n, k, kt, best);
            const float kth = best.back().first;
            // For e = {1, 0.5, 0.2} and k = 2 the k-th is 0.5 and the floor 0.4995, so entries 0
            // and 1 become candidates.
            const float floor = kth * 0.999f;
            // floor * inv is the lowest probability a candidate can have. Below twice the smallest
            // normal float the error bound no longer holds, so the whole row is computed instead.
            if (floor * inv >= 2.0f * std::numeric_limits<float>::min()) {
                for (std::int64_t i = 0; i < n; ++i) {
                    // Skips straight to the next entry above the floor. The k entries already
                    // selected lie above it, so at least k candidates are found.
                    i += kt.first_above(e + i, n - i, floor);
                    if (i == n) break;
                    cand[count] = e[i];
                    cand_at[count] = static_cast<std::int32_t>(i);
                    ++count;
                }
            } else {
                whole = true;
            }
        }
        if (whole) {
            // With a zero sum the row is all zeros, and zeros times an infinite inv would become
            // NaN.
            if (sum != 0.0f) kt.scale_f32(e, e, inv, n);
            kt.log_f32(e, e, n);
            select_top_k(e, n, k, kt, best);
            for (int i = 0; i < k; ++i) {
                out[i] = e[best[static_cast<std::size_t>(i)].second];
                // Each output row is k log-probabilities followed by their k positions as floats,
                // which is exact for positions up to 16,777,216.
                out[k + i] = static_cast<float>(best[static_cast<std::size_t>(i)].second);
            }
            continue;
        }
        kt.scale_f32(cand, cand, inv, count);
        kt.log_f32(cand, cand, count);
        // The positions found here count within cand, and cand_at maps them back. Candidates were
        // gathered in rising order, so the lower index still wins a tie.
        select_top_k(cand, count, k, kt, best);
        for (int i = 0; i < k; ++i) {
            const std::int32_t at = best[static_cast<std::size_t>(i)].second;
            out[i] = cand[at];
            out[k + i] = static_cast<float>(cand_at[at]);
        }
    }
}

// Copies the rows of a named by an index tensor into dst as f32, converting from a's type where
// needed.
void compute_get_rows(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& a = *dst.src[0];
    const Tensor& rows = *dst.src[1];
    const std::size_t per = row_scratch(a.ne[0]);
    float* s0 = thread_scratch(ctx, per, 0);
    const Range r = split(dst.nrows(), ctx.ith, ctx.nth);
    for (std::int64_t row = r.begin; row < r.end; ++row) {
        const RowIndex ix = row_index(dst, row);
        // Dimension 0 of the index tensor runs along the rows of dst, so i1 goes with nb[0], i2
        // with nb[1] and i3 with nb[2].
        const std::int64_t src_row =
            index_value(rows, rows.bytes() + ix.i1 * rows.nb[0] + ix.i2 * rows.nb[1] + ix.i3 * rows.nb[2]);
        // Checked before any address is formed, since load_row does no checking. A failure ends
        // this part alone; other parts go on and rows already written stay.
        if (src_row < 0 || src_row >= a.ne[1]) {
            ctx.errors->set("get_rows: row " + std::to_string(src_row) + " outside 0.." +
                            std::to_string(a.ne[1] - 1) + (a.name.empty() ? "" : " of '" + a.name + "'"));
            return;
        }
        const float* x = load_row(a, src_row, ix.i2 % a.ne[2], ix.i3 % a.ne[3], s0, *ctx.k);
        float* out = dst.ptr<float>(ix.i1, ix.i2, ix.i3);
        // The loaded row can be dst's own memory when a is f32, and memcpy onto itself is not
        // allowed.
        if (x != out) std::memcpy(out, x, static_cast<std::size_t>(a.ne[0]) * 4);
    }
}

// The reverse of get_rows: source rows are split among the parts and each is written to the row of
// dst its index names. Parts run without an order among them, so the targets need to be distinct
// for a defined result.
void compute_set_rows(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& src = *dst.src[0];
    const Tensor& rows = *dst.src[1];
    const std::size_t per = row_scratch(src.ne[0]);
    float* s0 = thread_scratch(ctx, per, 0);
    const Range r = split(src.nrows(), ctx.ith, ctx.nth);
    for (std::int64_t row = r.begin; row < r.end; ++row) {
        const RowIndex ix = row_index(src, row);
        // The index tensor's second and third dimensions wrap, so a single list can serve all
        // planes of the source.
        const std::int64_t target =
            index_value(rows, rows.bytes() + ix.i1 * rows.nb[0] + (ix.i2 % rows.ne[1]) * rows.nb[1] +
                                  (ix.i3 % rows.ne[2]) * rows.nb[2]);
        if (target < 0 || target >= dst.ne[1]) {
            ctx.errors->set("set_rows: row " + std::to_string(target) + " outside 0.." +
                            std::to_string(dst.ne[1] - 1));
            return;
        }
        const float* x = load_row(src, ix.i1, ix.i2, ix.i3, s0, *ctx.k);
        // Converts to dst's own type, so f32 rows can be written into a half-precision or
        // quantised tensor.
        store_row(dst.type, dst.bytes() + target * dst.nb[1] + ix.i2 * dst.nb[2] + ix.i3 * dst.nb[3],
                  dst.nb[0], x, src.ne[0], *ctx.k);
    }
}

// One wave (the phase) of a row move; the wave's moves are dealt to the parts in turn.
void compute_move_rows(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& plan = *dst.src[0];
    const Tensor* spare = dst.src[1];
    const std::size_t per = row_scratch(dst.ne[0]);
    float* s0 = thread_scratch(ctx, per, 0);
    std::int64_t seen = 0;
    for (std::int64_t j = 0; j < plan.ne[1]; ++j) {
        // A plan column holds the target row, the source row and the wave number, in that order,
        // as 64-bit integers.
        const auto* col = reinterpret_cast<const std::int64_t*>(plan.bytes() + j * plan.nb[1]);
        if (col[2] != ctx.phase) continue;
        // seen counts the moves of this wave alone, so the deal stays even however the waves are
        // mixed in the plan. With nth = 3, part 1 takes the wave's second, fifth and eighth moves.
        if (seen++ % ctx.nth != ctx.ith) continue;
        const std::int64_t to = col[0], from = col[1];
        const bool from_spare = from < 0;
        // A negative source means the spare tensor: -1 is its row 0 and -3 its row 2. The result
        // is never negative, so only the upper bound is tested below.
        const std::int64_t row = from_spare ? -from - 1 : from;
        // Without a spare tensor the count is 0, so a move that refers to it fails the test below
        // before spare is dereferenced.
        const std::int64_t rows = from_spare ? (spare != nullptr ? spare->ne[1] : 0) : dst.ne[1];
        if (to < 0 || to >= dst.ne[1] || row >= rows) {
            ctx.errors->set("move_rows: move " + std::to_string(from) + " -> " + std::to_string(to) +
                            " outside the rows");
            return;
        }
        std::byte* out = dst.bytes() + to * dst.nb[1];
        const Tensor& src = from_spare ? *spare : dst;
        // Equal types copy bytes, which keeps quantised rows exactly as they are. Moves of one
        // wave run in parallel in the same tensor, so the plan must not let one read a row another
        // writes.
        if (src.type == dst.type && src.rows_contiguous()) {
            std::memcpy(out, src.bytes() + row * src.nb[1], dst.row_size());
        } else {
            store_row(dst.type, out, dst.nb[0], load_row(src, row, 0, 0, s0, *ctx.k), dst.ne[0], *ctx.k);
        }
    }
}

// Equal shapes are copied row by row; otherwise elements are matched by their running number,
// which serves as a reshape.
void compute_cpy(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& src = *dst.src[0];
    if (same_shape(src, dst)) {
        const std::size_t per = row_scratch(src.ne[0]);
        float* s0 = thread_scratch(ctx, per, 0);
        const Range r = split(src.nrows(), ctx.ith, ctx.nth);
        // Whole rows can go over as bytes only when both sides are contiguous and of one type;
        // this also covers quantised rows.
        const bool raw = src.type == dst.type && src.rows_contiguous() && dst.rows_contiguous();
        for (std::int64_t row = r.begin; row < r.end; ++row) {
            const RowIndex ix = row_index(src, row);
            std::byte* out = dst.bytes() + ix.i1 * dst.nb[1] + ix.i2 * dst.nb[2] + ix.i3 * dst.nb[3];
            if (raw) {
                std::memcpy(out, row_ptr(src, ix.i1, ix.i2, ix.i3), src.row_size());
                continue;
            }
            // Integers bypass the f32 route, which would round values above 16,777,216.
            if (src.type == DType::I32 || src.type == DType::I64) {
                const std::byte* in = row_ptr(src, ix.i1, ix.i2, ix.i3);
                for (std::int64_t i = 0; i < src.ne[0]; ++i) {
                    std::memcpy(out + i * dst.nb[0], in + i * src.nb[0], element_bytes(src.type));
                }
                continue;
            }
            const float* x = load_row(src, ix.i1, ix.i2, ix.i3, s0, *ctx.k);
            store_row(dst.type, out, dst.nb[0], x, src.ne[0], *ctx.k);
        }
        return;
    }
    // Different shapes of one element count: walk both in row-major order.
    const Range r = split(src.nelements(), ctx.ith, ctx.nth);
    const std::size_t esize = element_bytes(src.type);
    for (std::int64_t e = r.begin; e < r.end; ++e) {
        // Element e gets its own four indices on each side. For source extents 2 x 6 and target
        // extents 3 x 4, element 7 is read from (1, 3) and written to (1, 2).
        const std::int64_t s0 = e % src.ne[0], s1 = (e / src.ne[0]) % src.ne[1],
                           s2 = (e / (src.ne[0] * src.ne[1])) % src.ne[2],
                           s3 = e / (src.ne[0] * src.ne[1] * src.ne[2]);
        const std::int64_t d0 = e % dst.ne[0], d1 = (e / dst.ne[0]) % dst.ne[1],
                           d2 = (e / (dst.ne[0] * dst.ne[1])) % dst.ne[2],
                           d3 = e / (dst.ne[0] * dst.ne[1] * dst.ne[2]);
        const std::byte* in = src.bytes() + s0 * src.nb[0] + s1 * src.nb[1] + s2 * src.nb[2] + s3 * src.nb[3];
        std::byte* out = dst.bytes() + d0 * dst.nb[0] + d1 * dst.nb[1] + d2 * dst.nb[2] + d3 * dst.nb[3];
        if (src.type == dst.type) {
            std::memcpy(out, in, esize);
        } else {
            // A change of type goes through f32 one element at a time, so both types need
            // addressable elements.
            store_element(dst.type, out, element_f32(src, in));
        }
    }
}

// Asks for the rows of one head's keys or values ahead of their use: a head's
// few dozen rows are too short a run for the hardware's stream detection to
// warm up before it ends.
void prefetch_rows(const Tensor& t, std::int64_t rows, std::int64_t i2, std::int64_t i3) {
    // Prefetches are hints that change no data, so this affects speed and not results.
    const char* p = reinterpret_cast<const char*>(row_ptr(t, 0, i2, i3));
    const std::size_t row_bytes = static_cast<std::size_t>(t.ne[0]) * element_bytes(t.type);
    // Packed rows are walked as one run, which avoids asking twice for a cache line shared by two
    // rows.
    if (t.nb[1] == row_bytes) {
        const std::size_t n = row_bytes * static_cast<std::size_t>(rows);
        for (std::size_t at = 0; at < n; at += 64) __builtin_prefetch(p + at, 0, 2);
        return;
    }
    for (std::int64_t j = 0; j < rows; ++j, p += t.nb[1])
        for (std::size_t at = 0; at < row_bytes; at += 64) __builtin_prefetch(p + at, 0, 2);
}

// compute_flash_attn carves its buffers from this area in the order given below, so a change to
// either must be made in both.
std::size_t flash_attn_scratch(std::int64_t nk, std::int64_t dv) {
    // Four queries' scores, a mask row, a row of zeros and four accumulators.
    return align64(static_cast<std::size_t>(nk) * 4) * 6 + align64(static_cast<std::size_t>(dv) * 4) * 4;
}

// Queries of one head and batch share its keys and values (a source's beams
// in cross-attention, a sentence's tokens in the encoder): with half-precision
// caches up to four of them take their scores and their weighted values
// together, each key and value row read and converted once for all four.
// Every score is dot_f16_f32's and every value sum axpy_f16's in key order,
// as for a query alone, so the results are the same.
void compute_flash_attn(const Tensor& dst, const ComputeCtx& ctx) {
    const Tensor& q = *dst.src[0];
    const Tensor& k = *dst.src[1];
    const Tensor& v = *dst.src[2];
    const Tensor* mask = dst.src[3];
    const std::int64_t nk = k.ne[1], dv = v.ne[0], d = q.ne[0];
    const std::size_t score_bytes = align64(static_cast<std::size_t>(nk) * 4);
    auto* base = reinterpret_cast<std::byte*>(ctx.work) + static_cast<std::size_t>(ctx.slot) * flash_attn_scratch(nk, dv);
    float* scores[4];
    for (int c = 0; c < 4; ++c) scores[c] = reinterpret_cast<float*>(base + c * score_bytes);
    auto* mscratch = reinterpret_cast<float*>(base + 4 * score_bytes);
    auto* zeros = reinterpret_cast<float*>(base + 5 * score_bytes);
    float* accs[4];
    for (int c = 0; c < 4; ++c)
        accs[c] = reinterpret_cast<float*>(base + 6 * score_bytes + c * align64(static_cast<std::size_t>(dv) * 4));
    // One key head can serve several query heads: with 8 query heads and 2 key heads the ratio is
    // 4, and query head 5 uses key head 1. The queries' extents must be multiples of the keys'.
    const std::int64_t head_ratio = q.ne[2] / k.ne[2], batch_ratio = q.ne[3] / k.ne[3];
    // Tested on the keys alone, yet it also decides how the values are read, so both must have the
    // same type. Keys that are not F16 are read as f32.
    const bool half = k.type == DType::F16;
    // The grouped kernel takes its stride in 16-bit units and is used only for packed values whose
    // length is a multiple of 8.
    const bool grouped_values = half && dv % 8 == 0 && v.nb[1] % 2 == 0 && v.nb[0] == 2;
    const Range r = split(q.nrows(), ctx.ith, ctx.nth);
    for (std::int64_t row = r.begin; row < r.end;) {
        const RowIndex ix = row_index(q, row);  // (query, head, batch)
        // The next queries of the same head and batch in this part.
        int group = 1;
        while (half && group < 4 && row + group < r.end && ix.i1 + group < q.ne[1]) ++group;
        const std::int64_t kh = ix.i2 / head_ratio, kb = ix.i3 / batch_ratio;
        const float* qr[4];
        // Slots past the group repeat its last query so that the four-query kernel gets valid
        // pointers: a group of 2 is passed as queries 0, 1, 1, 1.
        for (int c = 0; c < 4; ++c) qr[c] = q.ptr<float>(ix.i1 + std::min(c, group - 1), ix.i2, ix.i3);
        // An odd byte stride cannot be expressed in 16-bit units, so such keys take the path that
        // passes row pointers.
        const bool rows_kernel = half && k.nb[1] % 2 == 0, together = rows_kernel && group > 1;
        // The next group's keys and values, if they are another head's.
        std::int64_t next_kh = -1, next_kb = -1;
        // Looks one group ahead, within this part only. The keys are requested before this group's
        // scoring and the values after it, and -1 means there is nothing to fetch.
        if (row + group < r.end) {
            const RowIndex nx = row_index(q, row + group);
            if (nx.i2 / head_ratio != kh || nx.i3 / batch_ratio != kb) {
                next_kh = nx.i2 / head_ratio, next_kb = nx.i3 / batch_ratio;
                prefetch_rows(k, nk, next_kh, next_kb);
            }
        }
        if (together) {
            // The group's scores in one call, each key read once for all of
            // them (queries past the group repeat its last, their scores unused).
            ctx.k->dot_f16_rows_x4(reinterpret_cast<const std::uint16_t*>(row_ptr(k, 0, kh, kb)), k.nb[1] / 2, qr,
                                   nk, d, scores);
        }
        // Skipped as a whole when the group was scored together above.
        for (int c = 0; !together && c < group; ++c) {
            float* sc = scores[c];
            std::int64_t j = 0;
            if (rows_kernel) {
                // All keys in one call, several per pass sharing the query's loads
                // and the sums' reductions; each score is the one-key kernel's.
                ctx.k->dot_f16_rows(reinterpret_cast<const std::uint16_t*>(row_ptr(k, 0, kh, kb)), k.nb[1] / 2,
                                    qr[c], nk, d, sc);
                // Leaves nothing for the tail loop below.
                j = nk;
            } else if (half) {
                // Four keys per pass share the query's loads; each score is the one-key kernel's.
                for (; j + 4 <= nk; j += 4) {
                    const std::uint16_t* rows[4];
                    for (int rr = 0; rr < 4; ++rr)
                        rows[rr] = reinterpret_cast<const std::uint16_t*>(row_ptr(k, j + rr, kh, kb));
                    ctx.k->dot4_f16_f32(rows, qr[c], d, sc + j);
                }
            }
            // Takes what is left: keys 8 and 9 of 10 after two passes of four, or all keys when
            // they are f32.
            for (; j < nk; ++j) {
                const std::byte* kr = row_ptr(k, j, kh, kb);
                sc[j] = half ? ctx.k->dot_f16_f32(reinterpret_cast<const std::uint16_t*>(kr), qr[c], d)
                             : ctx.k->dot_f32(reinterpret_cast<const float*>(kr), qr[c], d);
            }
        }
        if (next_kh >= 0) prefetch_rows(v, nk, next_kh, next_kb);
        float sums[4] = {};
        // Pointing at zeros marks a query without weights. The pointer itself is compared later,
        // so the row's contents do not matter until the grouped kernel reads it.
        const float* weights[4] = {zeros, zeros, zeros, zeros};
        bool any = false;
        for (int c = 0; c < group; ++c) {
            float* sc = scores[c];
            // Scores are scaled, masked and exponentiated in place, each query in its own row.
            ctx.k->scale_f32(sc, sc, dst.fparam, nk);
            if (mask != nullptr) {
                const float* m =
                    load_row(*mask, ix.i1 + c, ix.i2 % mask->ne[2], ix.i3 % mask->ne[3], mscratch, *ctx.k);
                ctx.k->add_f32(sc, sc, m, nk);
            }
            const float max = ctx.k->max_f32(sc, nk);
            if (max == -std::numeric_limits<float>::infinity()) {
                // Head and query change places in the output, which puts the heads of one query
                // next to each other.
                float* out = dst.ptr<float>(ix.i2, ix.i1 + c, ix.i3);
                std::fill(out, out + dv, 0.0f);
                continue;
            }
            // The weights stay unnormalised here; the sum is kept and divided out once at the end.
            sums[c] = ctx.k->exp_sum_f32(sc, sc, max, nk);
            weights[c] = sc;
            any = true;
        }
        // All the outputs were already zeroed above. The loop header has no increment, so row must
        // be advanced before continuing.
        if (!any) {
            row += group;
            continue;
        }
        if (group > 1 && grouped_values) {
            // Scratch carries over from earlier work, so the row is cleared right before use.
            // Masked queries and unused slots then add nothing to their accumulators.
            std::fill(zeros, zeros + nk, 0.0f);
            for (int c = 0; c < 4; ++c) std::fill(accs[c], accs[c] + dv, 0.0f);
            const auto* v0 = reinterpret_cast<const std::uint16_t*>(row_ptr(v, 0, kh, kb));
            ctx.k->axpy_f16_rows_x4(accs, v0, v.nb[1] / 2, weights, nk, dv);
        } else {
            for (int c = 0; c < group; ++c) {
                // A fully masked query already has its zeros in dst, and its accumulator must not
                // overwrite them.
                if (weights[c] == zeros) continue;
                const float* sc = weights[c];
                float* acc = accs[c];
                std::fill(acc, acc + dv, 0.0f);
                if (half) {
                    // The weighted values four at a time, in key order, the accumulator
                    // read and written once per four: the one-key sums to the bit.
                    const std::uint16_t* rows[4];
                    float w4[4];
                    int filled = 0;
                    for (std::int64_t jv = 0; jv < nk; ++jv) {
                        // A masked position has weight 0, so its value row need not be read.
                        if (sc[jv] == 0.0f) continue;
                        rows[filled] = reinterpret_cast<const std::uint16_t*>(row_ptr(v, jv, kh, kb));
                        w4[filled] = sc[jv];
                        if (++filled == 4) {
                            ctx.k->axpy4_f16(acc, rows, w4, dv);
                            filled = 0;
                        }
                    }
                    // Adds the last one to three rows that did not fill a group of four.
                    for (int rr = 0; rr < filled; ++rr) ctx.k->axpy_f16(acc, rows[rr], w4[rr], dv);
                } else {
                    for (std::int64_t jv = 0; jv < nk; ++jv) {
                        if (sc[jv] == 0.0f) continue;
                        ctx.k->axpy_f32(acc, reinterpret_cast<const float*>(row_ptr(v, jv, kh, kb)), sc[jv], dv);
                    }
                }
            }
        }
        for (int c = 0; c < group; ++c) {
            if (weights[c] == zeros) continue;
            // Dividing the finished sum equals normalising every weight first: weights 1 and 3 on
            // values 2 and 6 give 20 / 4 = 5.
            ctx.k->scale_f32(dst.ptr<float>(ix.i2, ix.i1 + c, ix.i3), accs[c], 1.0f / sums[c], dv);
        }
        row += group;
    }
}

}  // namespace

// Returns how many parts a phase splits into, where 0 means the node has no such phase. Callers
// need threads to be at least 1, or the clamps would have their bounds reversed.
int parts(const Tensor& node, int phase, int threads, const kernels::Table& k) {
    if (node.op == Op::MulMat) return mul_mat_parts(node, phase, threads, k);
    if (node.op == Op::MoveRows) {
        // iparam is the number of waves of a row move, each run as a phase of its own.
        if (phase >= node.iparam) return 0;
        return static_cast<int>(std::clamp<std::int64_t>(node.src[0]->ne[1], 1, 4 * std::int64_t(threads)));
    }
    if (phase > 0) return 0;
    // A few parts per thread balance uneven rows and late threads; rows are the unit.
    std::int64_t units = node.nrows();
    // These operations divide their work by something other than the rows of the result, so the
    // unit must follow what the matching compute function passes to split.
    switch (node.op) {
        case Op::Argmax:
        case Op::TopK:
        case Op::LogSoftMaxTopK:
            units = node.src[0]->nrows();
            break;
        case Op::SetRows:
            units = node.src[0]->nrows();
            break;
        case Op::Cpy:
            // A copy between different shapes is split by elements, not by rows.
            units = same_shape(*node.src[0], node) ? node.src[0]->nrows() : node.src[0]->nelements();
            break;
        case Op::FlashAttn:
            units = node.src[0]->nrows();
            break;
        default:
            break;
    }
    // With 8 threads, 5 rows give 5 parts and 1000 give 32. An empty node still gets one part,
    // whose range is empty.
    return static_cast<int>(std::clamp<std::int64_t>(units, 1, 4 * std::int64_t(threads)));
}

// nth counts threads here, not parts, because a thread reuses its own area for each part it runs.
std::size_t work_size(const Tensor& node, int nth, const kernels::Table& k) {
    const auto threads = static_cast<std::size_t>(nth);
    switch (node.op) {
        case Op::MulMat:
            return mul_mat_work_size(node, nth, k);
        case Op::FlashAttn:
            // Sized by the number of keys and the length of a value row, the same two extents
            // compute_flash_attn uses.
            return threads * flash_attn_scratch(node.src[1]->ne[1], node.src[2]->ne[0]);
        case Op::LogSoftMaxTopK:
            return threads * log_soft_max_top_k_scratch(node.src[0]->ne[0]);
        case Op::Add:
        case Op::Mul:
            return threads * row_scratch(std::max(node.src[0]->ne[0], node.src[1]->ne[0]));
        case Op::Argmax:
        case Op::TopK:
        case Op::GetRows:
        case Op::SetRows:
        case Op::MoveRows:
        case Op::Cpy:
        case Op::SoftMax:
        case Op::Scale:
        case Op::Norm:
        case Op::Log:
        case Op::Relu:
        case Op::Gelu:
            return threads * row_scratch(node.src[0]->ne[0]);
        default:
            return 0;
    }
}

// Runs one part of one phase as described by ctx. The switch has no default, so a compiler's enum
// warning can point out an Op that lacks a case.
void compute(const Tensor& node, const ComputeCtx& ctx) {
    switch (node.op) {
        // These nodes have nothing to calculate, so their parts return at once.
        case Op::None:
        case Op::View:
            return;
        case Op::Add:
        case Op::Mul:
            compute_binary(node, ctx);
            return;
        case Op::Scale:
        case Op::Norm:
        case Op::Log:
        case Op::Relu:
        case Op::Gelu:
            compute_unary(node, ctx);
            return;
        case Op::SoftMax:
            compute_soft_max(node, ctx);
            return;
        case Op::Argmax:
            compute_argmax(node, ctx);
            return;
        case Op::TopK:
            compute_top_k(node, ctx);
            return;
        case Op::LogSoftMaxTopK:
            compute_log_soft_max_top_k(node, ctx);
            return;
        case Op::GetRows:
            compute_get_rows(node, ctx);
            return;
        case Op::SetRows:
            compute_set_rows(node, ctx);
            return;
        case Op::MoveRows:
            compute_move_rows(node, ctx);
            return;
        case Op::Cpy:
            compute_cpy(node, ctx);
            return;
        case Op::FlashAttn:
            compute_flash_attn(node, ctx);
            return;
        case Op::MulMat:
            compute_mul_mat(node, ctx);
            return;
    }
}

}  // namespace mt::detail
