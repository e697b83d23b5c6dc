// Matrix product: out[n][m] = sum_k a[m][k] * b[n][k], a being the weight with
// contiguous rows of any float or block type, b f32 activations.
//
// Wide products (more than a few columns) pack b into panels of gemm_nr columns
// (k-major, zero-padded) once per call, then each thread walks its share of
// gemm_mr-row tiles of a: for every 256-wide slice of k the tile's weights are
// read (or dequantised) once and multiplied against every panel, so weights
// stream from memory once while the panels stay in L2. Narrow products (decoder
// steps) are memory bound and run as dot products over each weight row.
#include <algorithm>
#include <cstring>
#include <utility>

#include "tensor/graph.hpp"
#include "tensor/ops.hpp"

namespace mt::detail {

namespace {

constexpr std::int64_t kKc = 256;
// A wide product's first phase (packing or quantising its columns) goes in
// pieces of this many elements of k: a decoder step's 64 columns are only two
// panels, and two of four threads packing while the others wait was a wait
// at every product.
constexpr std::int64_t kPackChunk = 128;

std::int64_t pack_chunks(std::int64_t k) {
    return std::max<std::int64_t>(1, (k + kPackChunk - 1) / kPackChunk);
}
constexpr std::int64_t kGemvMaxN = 4;  // at most the four columns of dot_f16_f32_x4
// Products that normalise their columns run only on the narrow paths.
static_assert(Graph::kNormedColumnsMax <= kGemvMaxN);
// A wide product's consecutive tiles are stored this many at a time: an output
// row gets a run of this many tiles' values in one go instead of a few values
// per tile, and a row stride of a power of two (a model width) puts every
// row's line in the same few cache sets, so a line written a few values at a
// time was fetched again for each tile.
constexpr std::int64_t kStoreGroup = 8;
constexpr std::int64_t kGemvGroup = kernels::kDotRowsMax;
// Output rows of f32 in one cache line: a wide product's threads split its
// rows in runs of whole lines.
constexpr std::int64_t kLineRows = 16;

std::int64_t line_units(std::int64_t m) { return (m + kLineRows - 1) / kLineRows; }

struct Dims {
    std::int64_t k, m, n, batches;
    DType type;  // the weight's
};

Dims dims(const Tensor& node) {
    const Tensor& a = *node.src[0];
    const Tensor& b = *node.src[1];
    return {a.ne[0], a.ne[1], b.ne[1], b.ne[2] * b.ne[3], a.type};
}

// Room for a few weight rows converted before the product reads them; none
// for weights the product reads where they lie.
std::size_t widened_bytes(const Dims& d, std::int64_t rows, std::int64_t k, DType direct) {
    if (d.type == direct) return 0;
    const std::size_t row = direct == DType::F32 ? static_cast<std::size_t>(k) * 4
                                                 : static_cast<std::size_t>(k / kQuantBlock) * sizeof(BlockQ8_0);
    return align64(static_cast<std::size_t>(rows) * row);
}

bool integer_path(const Tensor& node, const Dims&, const kernels::Table& k) {
    const DType t = node.src[0]->type;
    return k.q8_nr > 0 && (t == DType::Q8_0 || t == DType::Q4_0 || t == DType::Q8_0_R16);
}

// A few columns against block weights: integer dots row by row, no panels.
bool integer_narrow(const Tensor& node, const Dims& d, const kernels::Table& k) {
    return integer_path(node, d, k) && k.q8_gemv != nullptr && d.n <= kGemvMaxN;
}

// One thread's scratch on the narrow integer path: the columns quantised (bytes,
// scales, sums), a group of Q4_0 rows widened, and a strided column.
std::size_t q8_gemv_thread_bytes(const Dims& d, const kernels::Table& k) {
    const std::int64_t nblk = d.k / kQuantBlock;
    return 64 + align64(static_cast<std::size_t>(kGemvMaxN * d.k)) +
           2 * align64(static_cast<std::size_t>(kGemvMaxN * nblk) * 4) +
           widened_bytes(d, k.q8_gemv_mr, d.k, DType::Q8_0) +
           align64(static_cast<std::size_t>(d.k) * 4);
}

// Bytes of one packed activation panel of the integer path: quantised bytes,
// then scales, then sums.
std::size_t q8_panel_bytes(const Dims& d, const kernels::Table& k) {
    const std::int64_t nblk = d.k / kQuantBlock;
    return align64(static_cast<std::size_t>(nblk * 32 * k.q8_nr)) +
           2 * align64(static_cast<std::size_t>(nblk * k.q8_nr) * 4);
}

std::size_t q8_pack_bytes(const Dims& d, const kernels::Table& k) {
    const std::int64_t panels = (d.n + k.q8_nr - 1) / k.q8_nr;
    return static_cast<std::size_t>(d.batches * panels) * q8_panel_bytes(d, k);
}

std::size_t q8_thread_bytes(const Dims& d, const kernels::Table& k) {
    const std::int64_t panels = (d.n + k.q8_nr - 1) / k.q8_nr;
    return widened_bytes(d, k.q8_mr, d.k, DType::Q8_0) +                      // Q4_0 rows widened
           align64(static_cast<std::size_t>(panels * kStoreGroup * k.q8_mr * k.q8_nr) * 4) +  // tile groups
           align64(static_cast<std::size_t>(d.k) * 4);                          // a strided column
}

std::size_t pack_bytes(const Dims& d, const kernels::Table& k) {
    if (d.n <= kGemvMaxN) return align64(static_cast<std::size_t>(d.batches * d.n * d.k) * 4);
    const std::int64_t panels = (d.n + k.gemm_nr - 1) / k.gemm_nr;
    return align64(static_cast<std::size_t>(d.batches * panels * d.k * k.gemm_nr) * 4);
}

std::size_t thread_bytes(const Dims& d, const kernels::Table& k, bool normed) {
    const std::int64_t kc = std::min(d.k, kKc);
    if (d.n <= kGemvMaxN) {
        // One whole dequantised row; for normalised columns, the batch they
        // belong to and the columns.
        const std::size_t row = align64(static_cast<std::size_t>(d.k) * 4);
        return normed ? row + 64 + kGemvMaxN * row : row;
    }
    // Dequantised weight slice, then a group of accumulator tiles per panel.
    const std::int64_t panels = (d.n + k.gemm_nr - 1) / k.gemm_nr;
    return widened_bytes(d, k.gemm_mr, kc, DType::F32) +
           align64(static_cast<std::size_t>(panels * kStoreGroup * k.gemm_mr * k.gemm_nr) * 4);
}

struct Range {
    std::int64_t begin, end;
};

Range split(std::int64_t n, int ith, int nth) {
    const std::int64_t per = (n + nth - 1) / nth;
    const std::int64_t b = std::min<std::int64_t>(n, per * ith);
    return {b, std::min<std::int64_t>(n, b + per)};
}

// Part ith of nth over n items, the largest first. Threads claim parts in
// order, so they start on large ones and the last to go are small: at the
// product's end no thread is still on a large part while the others wait.
// Part i starts where n (1 - i / nth)^2 items are left (rounded up).
Range split_shrinking(std::int64_t n, int ith, int nth) {
    const std::int64_t whole = std::int64_t(nth) * nth;
    auto left = [&](std::int64_t i) {
        const std::int64_t r = nth - i;
        return (n * r * r + whole - 1) / whole;
    };
    return {n - left(ith), n - left(ith + 1)};
}

const float* b_row(const Tensor& b, std::int64_t batch, std::int64_t n) {
    const std::int64_t i2 = batch % b.ne[2], i3 = batch / b.ne[2];
    return reinterpret_cast<const float*>(b.bytes() + n * b.nb[1] + i2 * b.nb[2] + i3 * b.nb[3]);
}

void copy_strided(const Tensor& b, const float* row, float* out, std::int64_t stride_out, std::int64_t k) {
    if (b.nb[0] == 4 && stride_out == 1) {
        std::memcpy(out, row, static_cast<std::size_t>(k) * 4);
        return;
    }
    const auto* bytes = reinterpret_cast<const std::byte*>(row);
    for (std::int64_t p = 0; p < k; ++p) {
        float v;
        std::memcpy(&v, bytes + p * b.nb[0], 4);
        out[p * stride_out] = v;
    }
}

// Start of weight row m of the batch that pairs with b's batch.
const std::byte* a_row(const Tensor& a, const Tensor& b, std::int64_t batch, std::int64_t m) {
    const std::int64_t i2 = batch % b.ne[2], i3 = batch / b.ne[2];
    const std::int64_t a2 = i2 / (b.ne[2] / a.ne[2]), a3 = i3 / (b.ne[3] / a.ne[3]);
    return a.bytes() + m * a.nb[1] + a2 * a.nb[2] + a3 * a.nb[3];
}

float* out_base(const Tensor& dst, const Tensor& b, std::int64_t batch) {
    const std::int64_t i2 = batch % b.ne[2], i3 = batch / b.ne[2];
    return reinterpret_cast<float*>(dst.bytes() + i2 * dst.nb[2] + i3 * dst.nb[3]);
}

// What a linear layer adds to its product (Graph::linear): the bias, then relu,
// then the residual, applied to nc output columns of rows m0 .. m0 + rows right
// after they are stored, while they are still in cache. c is output (m0, first
// column); the residual has the output's contiguous layout, so it sits at the
// same byte offset.
void finish(const Tensor& dst, const kernels::Table& k, float* c, std::size_t ldc, std::int64_t m0,
            std::int64_t rows, std::int64_t nc) {
    const Tensor* bias = dst.src[2];
    const Tensor* residual = dst.src[3];
    if (bias == nullptr && residual == nullptr && dst.iparam == 0) return;
    const float* b = bias != nullptr ? bias->ptr<float>() + m0 : nullptr;
    const std::ptrdiff_t at = reinterpret_cast<std::byte*>(c) - dst.bytes();
    for (std::int64_t j = 0; j < nc; ++j) {
        float* col = c + j * static_cast<std::int64_t>(ldc);
        if (b != nullptr) k.add_f32(col, col, b, rows);
        if (dst.iparam != 0) k.relu_f32(col, col, rows);
        if (residual != nullptr) {
            const auto* r =
                reinterpret_cast<const float*>(residual->bytes() + at) + j * static_cast<std::int64_t>(ldc);
            k.add_f32(col, col, r, rows);
        }
    }
}

// Asks for the output lines the next group of a wide product stores (rows m0
// .. m0 + rows of its nc columns, ldc apart), for writing: each column's run
// of rows sits in a line of its own far from the others and is rarely in the
// cache, so a store of the group waited on every one of them in turn.
void fetch_group_out(const float* c, std::size_t ldc, std::int64_t nc, std::int64_t m0, std::int64_t rows) {
    for (std::int64_t n = 0; n < nc; ++n) {
        const auto* row = reinterpret_cast<const std::byte*>(c + n * static_cast<std::int64_t>(ldc) + m0);
        const auto first = reinterpret_cast<std::uintptr_t>(row) & ~std::uintptr_t(63);
        const auto last = reinterpret_cast<std::uintptr_t>(row + rows * 4 - 1) & ~std::uintptr_t(63);
        for (std::uintptr_t l = first; l <= last; l += 64) __builtin_prefetch(reinterpret_cast<const void*>(l), 1);
    }
}

// finish() for one tile of a wide product, the tile buffer t holding rows of
// output (row i is output row m0 + i over the tile's columns): the bias, relu
// and residual go on in the transposed store itself, with the same operations
// in the same order, element for element, as finish().
void store_finished(const Tensor& dst, const kernels::Table& k, float* t, int rows, int nr, int nc, float* c,
                    std::size_t ldc, std::int64_t m0) {
    const Tensor* bias = dst.src[2];
    const Tensor* residual = dst.src[3];
    const float* b = bias != nullptr ? bias->ptr<float>() + m0 : nullptr;
    const float* r = nullptr;
    if (residual != nullptr) {
        const std::ptrdiff_t at = reinterpret_cast<std::byte*>(c) - dst.bytes();
        r = reinterpret_cast<const float*>(residual->bytes() + at);
    }
    k.store_tile_finish(t, rows, nr, nc, c, ldc, b, dst.iparam != 0, r);
}

// A finished group of tiles stored panel by panel, each panel's columns (the last panel may have
// fewer than nr) into the output from c, where the group's first output row starts.
void store_group(const Tensor& dst, const kernels::Table& k, float* acc, std::int64_t group_floats,
                 std::int64_t panels, std::int64_t nr, std::int64_t n, int rows, float* c, std::size_t ldc,
                 std::int64_t m0) {
    for (std::int64_t panel = 0; panel < panels; ++panel) {
        const int nc = static_cast<int>(std::min(nr, n - panel * nr));
        store_finished(dst, k, acc + panel * group_floats, rows, static_cast<int>(nr), nc,
                       c + panel * nr * static_cast<std::int64_t>(ldc), ldc, m0);
    }
}

// Activations whose rows are already contiguous f32 are read where they lie:
// no copy, and no phase (with its wait for every thread) before the products.
bool gemv_direct(const Tensor& b) { return b.type == DType::F32 && b.nb[0] == 4; }

// A product that normalises its columns as it reads them (Graph::norm_linear).
bool normed(const Tensor& node) { return node.column_norm[0] != nullptr; }

// Column n of the batch normalised into out, as the Norm node would make it.
void norm_column(const Tensor& node, const kernels::Table& k, std::int64_t batch, std::int64_t n, float* out) {
    const Tensor& b = *node.src[1];
    norm_row(k, b_row(b, batch, n), out, b.ne[0], node.fparam, node.column_norm[0]->ptr<float>(),
             node.column_norm[1]->ptr<float>());
}

void gemv(const Tensor& dst, const ComputeCtx& ctx, const Dims& d, float* packed, float* buf) {
    const Tensor& a = *dst.src[0];
    const Tensor& b = *dst.src[1];
    const kernels::Table& k = *ctx.k;
    const bool direct = gemv_direct(b);
    if (ctx.phase == 0 && !direct) {
        const Range r = split(d.batches * d.n, ctx.ith, ctx.nth);
        for (std::int64_t item = r.begin; item < r.end; ++item) {
            copy_strided(b, b_row(b, item / d.n, item % d.n), packed + item * d.k, 1, d.k);
        }
        return;
    }
    const std::size_t ldc = dst.nb[1] / 4;
    const std::int64_t groups = (d.m + kGemvGroup - 1) / kGemvGroup;
    const std::int64_t items = d.batches * groups;
    // Normalised columns: each thread makes those of the batch it is on in its
    // own scratch and keeps them over its parts, as gemv_q8 its quantised ones.
    const std::size_t row_floats = align64(static_cast<std::size_t>(d.k) * 4) / 4;
    auto* held = reinterpret_cast<std::int64_t*>(buf + row_floats);
    float* normed_cols = buf + row_floats + 16;
    std::int64_t made = -1;
    if (normed(dst)) {
        made = ctx.fresh ? -1 : *held;
        if (ctx.fresh) *held = -1;
    }
    {
        const Range r = split_shrinking(items, ctx.ith, ctx.nth);
        for (std::int64_t item = r.begin; item < r.end; ++item) {
            const std::int64_t batch = item / groups;
            const std::int64_t m0 = (item % groups) * kGemvGroup, m1 = std::min(d.m, m0 + kGemvGroup);
            const float* xs[kGemvMaxN] = {};
            if (normed(dst)) {
                if (batch != made) {
                    for (std::int64_t n = 0; n < d.n; ++n)
                        norm_column(dst, k, batch, n, normed_cols + static_cast<std::size_t>(n) * row_floats);
                    made = batch;
                    *held = batch;
                }
                for (std::int64_t n = 0; n < d.n; ++n) xs[n] = normed_cols + static_cast<std::size_t>(n) * row_floats;
            } else {
                for (std::int64_t n = 0; n < d.n; ++n)
                    xs[n] = direct ? b_row(b, batch, n) : packed + (batch * d.n + n) * d.k;
            }
            // Two or more columns: each row is read (and converted) once for
            // all of them; missing columns repeat the first, their sums dropped.
            const float* cols[4];
            for (int n = 0; n < 4; ++n) cols[n] = xs[n < d.n ? n : 0];
            float* c = out_base(dst, b, batch);
            if (a.type == DType::F32 && d.n > 1) {
                // The group's rows in one call, long rows a piece of k at a time.
                float four[4 * kernels::kDotRowsMax];
                k.dot_f32_x4_rows(reinterpret_cast<const float*>(a_row(a, b, batch, m0)), a.nb[1] / 4,
                                  static_cast<int>(m1 - m0), cols, d.k, four);
                for (std::int64_t m = m0; m < m1; ++m)
                    for (std::int64_t n = 0; n < d.n; ++n) c[n * ldc + m] = four[(m - m0) * 4 + n];
                finish(dst, k, c + m0, ldc, m0, m1 - m0, d.n);
                continue;
            }
            for (std::int64_t m = m0; m < m1; ++m) {
                const std::byte* row = a_row(a, b, batch, m);
                float acc[kGemvMaxN] = {};
                if (a.type == DType::F32 && d.n > 1) {
                    float four[4];
                    k.dot_f32_x4(reinterpret_cast<const float*>(row), cols, d.k, four);
                    for (std::int64_t n = 0; n < d.n; ++n) acc[n] = four[n];
                } else if (a.type == DType::F32) {
                    for (std::int64_t n = 0; n < d.n; ++n)
                        acc[n] = k.dot_f32(reinterpret_cast<const float*>(row), xs[n], d.k);
                } else if (a.type == DType::F16 && d.n > 1) {
                    float four[4];
                    k.dot_f16_f32_x4(reinterpret_cast<const std::uint16_t*>(row), cols, d.k, four);
                    for (std::int64_t n = 0; n < d.n; ++n) acc[n] = four[n];
                } else if (a.type == DType::F16) {
                    if (d.n == 1) acc[0] = k.dot_f16_f32(reinterpret_cast<const std::uint16_t*>(row), xs[0], d.k);
                } else {
                    kernels::to_f32(k, a.type, row, buf, d.k);
                    if (d.n > 1) {
                        float four[4];
                        k.dot_f32_x4(buf, cols, d.k, four);
                        for (std::int64_t n = 0; n < d.n; ++n) acc[n] = four[n];
                    } else {
                        for (std::int64_t n = 0; n < d.n; ++n) acc[n] = k.dot_f32(buf, xs[n], d.k);
                    }
                }
                for (std::int64_t n = 0; n < d.n; ++n) c[n * ldc + m] = acc[n];
            }
            finish(dst, k, c + m0, ldc, m0, m1 - m0, d.n);
        }
    }
}

// The weights of a coming slice (rows from `first`, a.nb[1] apart, elements
// k0 .. k0 + kc), for the tile running now to fetch as it goes: the tile reads
// its rows a few bytes at a time at a stride of a whole row, and weights
// larger than the caches came faster with the lines asked for ahead, a few
// lines every sixteen steps rather than all of them before the tile starts.
kernels::Ahead slice_ahead(const Tensor& a, const std::byte* first, int rows, std::int64_t k0, std::int64_t kc) {
    return {first + row_bytes(a.type, k0), a.nb[1], row_bytes(a.type, kc), rows};
}

// One group of a wide product's rows: whole lines of output rows in one
// batch, made as few tiles of rows as even as they go.
struct LineGroup {
    std::int64_t batch, m0;
    int rows, tiles;
    bool next;  // the thread goes on to the group after it, in the same batch
    int tile_rows(int t) const { return rows / tiles + (t < rows % tiles ? 1 : 0); }
};

// The thread's part (ctx.ith of ctx.nth) of a wide product's lines of output
// rows over every batch, in groups of at most kStoreGroup tiles of whole
// lines: threads never share a line, which would go back and forth between
// their caches. tiles(group) fills the group's buffer acc, its tiles one
// after another in each panel's part (rows over rows); the group is then
// stored in one transposed write, and the lines the thread's next group
// stores asked for.
template <class Tiles>
void line_groups(const Tensor& dst, const ComputeCtx& ctx, const Dims& d, std::int64_t mr, std::int64_t nr,
                 float* acc, Tiles&& tiles) {
    const Tensor& b = *dst.src[1];
    const kernels::Table& k = *ctx.k;
    const std::size_t ldc = dst.nb[1] / 4;
    const std::int64_t panels = (d.n + nr - 1) / nr;
    const std::int64_t units = line_units(d.m);
    const std::int64_t group_units = std::max<std::int64_t>(1, kStoreGroup * mr / kLineRows);
    const Range r = split_shrinking(d.batches * units, ctx.ith, ctx.nth);
    for (std::int64_t u = r.begin; u < r.end;) {
        const std::int64_t batch = u / units, first = u % units;
        const std::int64_t take = std::min({group_units, units - first, r.end - u});
        u += take;
        LineGroup g{batch, first * kLineRows, 0, 0, u < r.end && u / units == batch};
        g.rows = static_cast<int>(std::min(take * kLineRows, d.m - g.m0));
        g.tiles = static_cast<int>((g.rows + mr - 1) / mr);
        tiles(g);
        float* c = out_base(dst, b, batch);
        store_group(dst, k, acc, kStoreGroup * mr * nr, panels, nr, d.n, g.rows, c + g.m0, ldc, g.m0);
        if (g.next) {
            const std::int64_t next = g.m0 + g.rows;
            fetch_group_out(c, ldc, d.n, next, std::min(std::min(r.end - u, group_units) * kLineRows, d.m - next));
        }
    }
}

void gemm(const Tensor& dst, const ComputeCtx& ctx, const Dims& d, float* packed, float* buf) {
    const Tensor& a = *dst.src[0];
    const Tensor& b = *dst.src[1];
    const kernels::Table& k = *ctx.k;
    const std::int64_t nr = k.gemm_nr, mr = k.gemm_mr;
    const std::int64_t panels = (d.n + nr - 1) / nr;
    const std::int64_t panel_floats = d.k * nr;
    if (ctx.phase == 0) {
        const std::int64_t chunks = pack_chunks(d.k);
        const Range r = split(d.batches * panels * chunks, ctx.ith, ctx.nth);
        for (std::int64_t piece = r.begin; piece < r.end; ++piece) {
            const std::int64_t item = piece / chunks, p0 = (piece % chunks) * kPackChunk;
            const std::int64_t pk = std::min(kPackChunk, d.k - p0);
            const std::int64_t batch = item / panels, panel = item % panels;
            float* xp = packed + item * panel_floats + p0 * nr;
            const int valid = static_cast<int>(std::min(nr, d.n - panel * nr));
            if (b.nb[0] == 4) {
                const float* rows[64];
                for (int j = 0; j < valid; ++j) rows[j] = b_row(b, batch, panel * nr + j) + p0;
                k.pack_panel(rows, valid, static_cast<int>(nr), pk, xp);
                continue;
            }
            for (std::int64_t j = 0; j < nr; ++j) {
                if (j < valid) {
                    const auto* from = reinterpret_cast<const std::byte*>(b_row(b, batch, panel * nr + j));
                    copy_strided(b, reinterpret_cast<const float*>(from + p0 * b.nb[0]), xp + j, nr, pk);
                } else {
                    for (std::int64_t p = 0; p < pk; ++p) xp[p * nr + j] = 0.0f;
                }
            }
        }
        return;
    }
    float* acc = buf + widened_bytes(d, mr, std::min(d.k, kKc), DType::F32) / 4;
    // A group's tiles lie one after another in a panel's buffer, rows over
    // rows, so the group stores as one tile of its rows.
    const std::int64_t group_floats = kStoreGroup * mr * nr;
    line_groups(dst, ctx, d, mr, nr, acc, [&](const LineGroup& g) {
        const float* xb = packed + g.batch * panels * panel_floats;
        int done = 0;
        for (int t = 0; t < g.tiles; ++t) {
            const int rows = g.tile_rows(t);
            const std::int64_t m0 = g.m0 + done;
            const std::byte* a0 = a_row(a, b, g.batch, m0);
            float* at = acc + static_cast<std::int64_t>(done) * nr;
            done += rows;
            if (d.k == 0) {
                for (std::int64_t panel = 0; panel < panels; ++panel)
                    std::fill(at + panel * group_floats, at + panel * group_floats + rows * nr, 0.0f);
            }
            for (std::int64_t k0 = 0; k0 < d.k; k0 += kKc) {
                const std::int64_t kc = std::min(kKc, d.k - k0);
                // The weights the next slice reads (this tile's next k, or the next
                // tile's first), fetched while the first panel runs (the others
                // read this slice again from the caches).
                kernels::Ahead ahead;
                if (k0 + kKc < d.k) {
                    ahead = slice_ahead(a, a0, rows, k0 + kKc, std::min(kKc, d.k - k0 - kKc));
                } else if ((t + 1 < g.tiles || g.next) && m0 + rows < d.m) {
                    ahead = slice_ahead(a, a0 + rows * a.nb[1], static_cast<int>(std::min(mr, d.m - m0 - rows)), 0,
                                        std::min(kKc, d.k));
                }
                const float* w;
                std::size_t ldw;
                if (a.type == DType::F32) {
                    w = reinterpret_cast<const float*>(a0) + k0;
                    ldw = a.nb[1] / 4;
                } else {
                    const std::size_t skip = row_bytes(a.type, k0);
                    for (int i = 0; i < rows; ++i)
                        kernels::to_f32(k, a.type, a0 + i * a.nb[1] + skip, buf + i * kc, kc);
                    w = buf;
                    ldw = static_cast<std::size_t>(kc);
                }
                for (std::int64_t panel = 0; panel < panels; ++panel) {
                    k.gemm_tile(w, ldw, rows, xb + panel * panel_floats + k0 * nr, kc, at + panel * group_floats,
                                k0 > 0, panel == 0 ? ahead : kernels::Ahead{});
                }
            }
        }
    });
}

// `rows` weight rows from row m0 of the weights at `base` as 8-bit blocks and
// their stride: the rows themselves, or 4-bit or turned ones made plain in
// `widened` (room for `rows` rows of `nblk` blocks).
std::pair<const BlockQ8_0*, std::size_t> q8_rows(const Tensor& a, const kernels::Table& k, const std::byte* base,
                                                 std::int64_t m0, int rows, std::int64_t nblk, BlockQ8_0* widened) {
    const std::byte* a0 = base + m0 * static_cast<std::int64_t>(a.nb[1]);
    if (a.type == DType::Q8_0) return {reinterpret_cast<const BlockQ8_0*>(a0), a.nb[1]};
    for (int i = 0; i < rows; ++i) {
        if (a.type == DType::Q8_0_R16) {
            const std::int64_t m = m0 + i;
            unturn_q8_0_row(turned_group(base, a.nb[1], m), static_cast<int>(m % kTurnRows), nblk, widened + i * nblk);
        } else {
            k.q4_0_to_q8_0(reinterpret_cast<const BlockQ4_0*>(a0 + i * a.nb[1]), widened + i * nblk, nblk);
        }
    }
    return {widened, static_cast<std::size_t>(nblk) * sizeof(BlockQ8_0)};
}

// Block weights times activations quantised per block: integer dot products,
// one float scale per block and pair.
void gemm_q8(const Tensor& dst, const ComputeCtx& ctx, const Dims& d) {
    const Tensor& a = *dst.src[0];
    const Tensor& b = *dst.src[1];
    const kernels::Table& k = *ctx.k;
    const std::int64_t nr = k.q8_nr, mr = k.q8_mr, nblk = d.k / kQuantBlock;
    const std::int64_t panels = (d.n + nr - 1) / nr;
    const std::size_t panel_bytes = q8_panel_bytes(d, k);
    const std::size_t scales_at = align64(static_cast<std::size_t>(nblk * 32 * nr));
    const std::size_t sums_at = scales_at + align64(static_cast<std::size_t>(nblk * nr) * 4);
    std::byte* thread =
        ctx.work + q8_pack_bytes(d, k) + static_cast<std::size_t>(ctx.slot) * q8_thread_bytes(d, k);
    auto* widened = reinterpret_cast<BlockQ8_0*>(thread);
    thread += widened_bytes(d, mr, d.k, DType::Q8_0);
    auto* acc = reinterpret_cast<float*>(thread);
    thread += align64(static_cast<std::size_t>(panels * kStoreGroup * mr * nr) * 4);
    auto* column = reinterpret_cast<float*>(thread);
    if (ctx.phase == 0) {
        // In pieces of k, whole blocks each: a block is quantised on its own.
        const std::int64_t chunk_blocks = kPackChunk / kQuantBlock;
        const std::int64_t chunks = std::max<std::int64_t>(1, (nblk + chunk_blocks - 1) / chunk_blocks);
        const Range r = split(d.batches * panels * chunks, ctx.ith, ctx.nth);
        for (std::int64_t piece = r.begin; piece < r.end; ++piece) {
            const std::int64_t item = piece / chunks, b0 = (piece % chunks) * chunk_blocks;
            const std::int64_t pblk = std::min(chunk_blocks, nblk - b0);
            const std::int64_t batch = item / panels, panel = item % panels;
            std::byte* panel_base = ctx.work + static_cast<std::size_t>(item) * panel_bytes;
            auto* xq = reinterpret_cast<std::int8_t*>(panel_base) + b0 * 32 * nr;
            auto* xd = reinterpret_cast<float*>(panel_base + scales_at) + b0 * nr;
            auto* xs = reinterpret_cast<std::int32_t*>(panel_base + sums_at) + b0 * nr;
            for (std::int64_t j = 0; j < nr; ++j) {
                const std::int64_t n = panel * nr + j;
                if (n < d.n) {
                    const auto* from = reinterpret_cast<const std::byte*>(b_row(b, batch, n)) +
                                       b0 * kQuantBlock * static_cast<std::int64_t>(b.nb[0]);
                    const float* row = reinterpret_cast<const float*>(from);
                    if (b.nb[0] != 4) {
                        copy_strided(b, row, column, 1, pblk * kQuantBlock);
                        row = column;
                    }
                    k.quantise_column(row, pblk, xq + j * 4, static_cast<std::size_t>(32 * nr),
                                      static_cast<std::size_t>(nr * 4), xd + j, xs + j,
                                      static_cast<std::size_t>(nr));
                } else {
                    // An empty column: q = 0, scale 0, sum 0.
                    for (std::int64_t blk = 0; blk < pblk; ++blk) {
                        xd[blk * nr + j] = 0.0f;
                        xs[blk * nr + j] = 0;
                        for (int k4 = 0; k4 < 8; ++k4)
                            std::memset(xq + (blk * 32 + k4 * 4) * nr + j * 4, 0, 4);
                    }
                }
            }
        }
        return;
    }
    const std::int64_t group_floats = kStoreGroup * mr * nr;  // as in gemm()
    const bool turned = a.type == DType::Q8_0_R16 && k.q8r_tile != nullptr;
    line_groups(dst, ctx, d, mr, nr, acc, [&](const LineGroup& g) {
        const std::byte* base = a_row(a, b, g.batch, 0);
        const auto* xbase = ctx.work + static_cast<std::size_t>(g.batch * panels) * panel_bytes;
        int done = 0;
        for (int t = 0; t < g.tiles; ++t) {
            const int rows = g.tile_rows(t);
            const std::int64_t m0 = g.m0 + done;
            const auto [w, stride] =
                turned ? std::pair<const BlockQ8_0*, std::size_t>{} : q8_rows(a, k, base, m0, rows, nblk, widened);
            for (std::int64_t panel = 0; panel < panels; ++panel) {
                const std::byte* panel_base = xbase + static_cast<std::size_t>(panel) * panel_bytes;
                const auto* xq = reinterpret_cast<const std::int8_t*>(panel_base);
                const auto* xd = reinterpret_cast<const float*>(panel_base + scales_at);
                const auto* xs = reinterpret_cast<const std::int32_t*>(panel_base + sums_at);
                float* tile = acc + panel * group_floats + static_cast<std::int64_t>(done) * nr;
                if (turned) {
                    k.q8r_tile(base, a.nb[1], m0, rows, xq, xd, xs, nblk, tile);
                } else {
                    k.q8_tile(w, stride, rows, xq, xd, xs, nblk, tile);
                }
            }
            done += rows;
        }
    });
}

// The narrow integer product: each thread quantises the columns of the batch
// it is on itself (a few microseconds, cheaper than a phase and its wait), so
// every thread holds the same bytes and scales; then each group of rows runs
// against all columns at once. A thread keeps them over the parts it takes
// of the same product (there are several parts a thread), noting the batch
// they belong to at the head of its scratch.
void gemv_q8(const Tensor& dst, const ComputeCtx& ctx, const Dims& d) {
    const Tensor& a = *dst.src[0];
    const Tensor& b = *dst.src[1];
    const kernels::Table& k = *ctx.k;
    const std::int64_t nblk = d.k / kQuantBlock;
    const int mr = k.q8_gemv_mr;
    std::byte* thread = ctx.work + static_cast<std::size_t>(ctx.slot) * q8_gemv_thread_bytes(d, k);
    auto* held = reinterpret_cast<std::int64_t*>(thread);
    thread += 64;
    auto* xq = reinterpret_cast<std::int8_t*>(thread);
    thread += align64(static_cast<std::size_t>(kGemvMaxN * d.k));
    auto* xd = reinterpret_cast<float*>(thread);
    thread += align64(static_cast<std::size_t>(kGemvMaxN * nblk) * 4);
    auto* xs = reinterpret_cast<std::int32_t*>(thread);
    thread += align64(static_cast<std::size_t>(kGemvMaxN * nblk) * 4);
    auto* widened = reinterpret_cast<BlockQ8_0*>(thread);
    thread += widened_bytes(d, mr, d.k, DType::Q8_0);
    auto* column = reinterpret_cast<float*>(thread);
    const std::int8_t* xqs[kGemvMaxN];
    const float* xds[kGemvMaxN];
    const std::int32_t* xss[kGemvMaxN];
    for (std::int64_t n = 0; n < kGemvMaxN; ++n) {
        xqs[n] = xq + n * d.k;
        xds[n] = xd + n * nblk;
        xss[n] = xs + n * nblk;
    }
    const std::size_t ldc = dst.nb[1] / 4;
    const std::int64_t groups = (d.m + kGemvGroup - 1) / kGemvGroup;
    const Range r = split_shrinking(d.batches * groups, ctx.ith, ctx.nth);
    // A thread's first part of the product may be empty: what it holds is
    // forgotten at once, not only when a part quantises something.
    std::int64_t quantised = ctx.fresh ? -1 : *held;
    if (ctx.fresh) *held = -1;
    float out[kGemvMaxN * 16];
    for (std::int64_t item = r.begin; item < r.end; ++item) {
        const std::int64_t batch = item / groups;
        if (batch != quantised) {
            for (std::int64_t n = 0; n < d.n; ++n) {
                const float* row = b_row(b, batch, n);
                if (normed(dst)) {
                    norm_column(dst, k, batch, n, column);
                    row = column;
                } else if (b.nb[0] != 4) {
                    copy_strided(b, row, column, 1, d.k);
                    row = column;
                }
                k.quantise_column(row, nblk, xq + n * d.k, kQuantBlock, 4, xd + n * nblk, xs + n * nblk, 1);
            }
            quantised = batch;
            *held = batch;
        }
        const std::int64_t m0 = (item % groups) * kGemvGroup, m1 = std::min(d.m, m0 + kGemvGroup);
        float* c = out_base(dst, b, batch);
        const std::byte* base = a_row(a, b, batch, 0);
        if (a.type == DType::Q8_0_R16 && k.q8r_gemv != nullptr) {
            // A group is whole turned groups: the weights are turned only in whole groups.
            static_assert(kGemvGroup % kTurnRows == 0);
            for (std::int64_t m = m0; m < m1; m += kTurnRows) {
                k.q8r_gemv(turned_group(base, a.nb[1], m), xqs, xds, xss, static_cast<int>(d.n), nblk, out);
                for (std::int64_t n = 0; n < d.n; ++n)
                    std::memcpy(c + n * static_cast<std::int64_t>(ldc) + m, out + n * kTurnRows, kTurnRows * 4);
            }
            finish(dst, k, c + m0, ldc, m0, m1 - m0, d.n);
            continue;
        }
        for (std::int64_t m = m0; m < m1; m += mr) {
            const int rows = static_cast<int>(std::min<std::int64_t>(mr, m1 - m));
            const auto [w, stride] = q8_rows(a, k, base, m, rows, nblk, widened);
            k.q8_gemv(w, stride, rows, xqs, xds, xss, static_cast<int>(d.n), nblk, out);
            for (std::int64_t n = 0; n < d.n; ++n)
                std::memcpy(c + n * static_cast<std::int64_t>(ldc) + m, out + n * mr,
                            static_cast<std::size_t>(rows) * 4);
        }
        finish(dst, k, c + m0, ldc, m0, m1 - m0, d.n);
    }
}

}  // namespace

namespace {

// A weight shared by every batch of activations whose rows follow one another
// at one stride (a decoder step's [d, 1, hypotheses]) is one product of
// n * batches columns: the weights stream once instead of once per batch.
struct Flat {
    Tensor dst, b;
};

const Tensor& flatten(const Tensor& node, Flat& f) {
    const Tensor& a = *node.src[0];
    const Tensor& b = *node.src[1];
    if (a.ne[2] != 1 || a.ne[3] != 1 || b.ne[2] * b.ne[3] == 1) return node;
    if (!node.is_contiguous()) return node;
    // One stride from each row of b to the next, over all of dims 1 to 3.
    std::size_t stride = 0, next = 0;
    for (int dim = 1; dim < kMaxDims; ++dim) {
        if (b.ne[dim] == 1) continue;
        if (stride == 0) {
            stride = b.nb[dim];
        } else if (b.nb[dim] != next) {
            return node;
        }
        next = b.nb[dim] * static_cast<std::size_t>(b.ne[dim]);
    }
    f.b = b;
    f.b.ne = {b.ne[0], b.nrows(), 1, 1};
    f.b.nb[1] = stride;
    f.b.nb[2] = f.b.nb[3] = stride * static_cast<std::size_t>(f.b.ne[1]);
    f.dst = node;
    f.dst.ne = {node.ne[0], node.nrows(), 1, 1};
    f.dst.nb[2] = f.dst.nb[3] = node.nb[1] * static_cast<std::size_t>(f.dst.ne[1]);
    f.dst.src[1] = &f.b;
    return f.dst;
}

// A weight seen transposed (elements of a row strided, the rows' elements
// adjacent: attention's values over the cache as it is laid out) runs as
// scaled row sums, out[:, n] = sum_p b[n][p] * a[p][:], with no copy of it.
bool transposed(const Tensor& a) {
    return !is_quantised(a.type) && !a.rows_contiguous() && a.nb[1] == element_bytes(a.type);
}

void gemv_transposed(const Tensor& dst, const ComputeCtx& ctx, const Dims& d) {
    const Tensor& a = *dst.src[0];
    const Tensor& b = *dst.src[1];
    const kernels::Table& k = *ctx.k;
    const std::size_t ldc = dst.nb[1] / 4;
    const Range r = split(d.batches * d.n, ctx.ith, ctx.nth);
    for (std::int64_t item = r.begin; item < r.end; ++item) {
        const std::int64_t batch = item / d.n, n = item % d.n;
        const std::byte* a0 = a_row(a, b, batch, 0);
        const std::byte* x = reinterpret_cast<const std::byte*>(b_row(b, batch, n));
        float* c = out_base(dst, b, batch) + n * static_cast<std::int64_t>(ldc);
        std::fill(c, c + d.m, 0.0f);
        for (std::int64_t p = 0; p < d.k; ++p) {
            float s;
            std::memcpy(&s, x + p * b.nb[0], 4);
            if (s == 0.0f) continue;
            const std::byte* row = a0 + p * a.nb[0];
            if (a.type == DType::F32) {
                k.axpy_f32(c, reinterpret_cast<const float*>(row), s, d.m);
            } else if (a.type == DType::F16) {
                k.axpy_f16(c, reinterpret_cast<const std::uint16_t*>(row), s, d.m);
            } else {
                for (std::int64_t m = 0; m < d.m; ++m)
                    c[m] += s * bf16_to_f32(reinterpret_cast<const std::uint16_t*>(row)[m]);
            }
        }
        finish(dst, k, c, ldc, 0, d.m, 1);
    }
}

// Parts a thread of a narrow product (a decoder step's few columns). A part
// is a few microseconds of streaming weights, and each claim of one moves the
// task's counter between the cores: four a thread gave a lower one-sentence
// latency on four threads than eight, and still let the others take over the
// rows of a thread that comes late.
constexpr std::int64_t kNarrowParts = 4;
// Parts a thread of a wide product's tiles.
constexpr std::int64_t kWideParts = 8;

std::int64_t clamp_parts(std::int64_t items, std::int64_t most) {
    return std::clamp<std::int64_t>(items, 1, most);
}

}  // namespace

int mul_mat_parts(const Tensor& original, int phase, int threads, const kernels::Table& k) {
    Flat flat;
    const Tensor& node = flatten(original, flat);
    const Dims d = dims(node);
    const std::int64_t t = threads;
    if (transposed(*node.src[0]))
        return phase == 0 ? static_cast<int>(clamp_parts(d.batches * d.n, 4 * t)) : 0;
    if (phase > 1) return 0;
    // A narrow product's parts: its groups of rows, over every batch.
    const std::int64_t groups = d.batches * ((d.m + kGemvGroup - 1) / kGemvGroup);
    const int narrow = static_cast<int>(clamp_parts(groups, kNarrowParts * t));
    std::int64_t items;
    if (integer_narrow(node, d, k)) return phase == 0 ? narrow : 0;
    if (integer_path(node, d, k)) {
        const std::int64_t panels = (d.n + k.q8_nr - 1) / k.q8_nr;
        const std::int64_t nblk = d.k / kQuantBlock, chunk_blocks = kPackChunk / kQuantBlock;
        const std::int64_t chunks = std::max<std::int64_t>(1, (nblk + chunk_blocks - 1) / chunk_blocks);
        items = phase == 0 ? d.batches * panels * chunks : d.batches * line_units(d.m);
    } else if (d.n <= kGemvMaxN) {
        if (gemv_direct(*node.src[1])) return phase == 0 ? narrow : 0;
        return phase == 0 ? static_cast<int>(clamp_parts(d.batches * d.n, t)) : narrow;
    } else {
        const std::int64_t panels = (d.n + k.gemm_nr - 1) / k.gemm_nr;
        items = phase == 0 ? d.batches * panels * pack_chunks(d.k) : d.batches * line_units(d.m);
    }
    return static_cast<int>(clamp_parts(items, phase == 0 ? t : kWideParts * t));
}

std::size_t mul_mat_work_size(const Tensor& original, int nth, const kernels::Table& k) {
    Flat flat;
    const Tensor& node = flatten(original, flat);
    const Dims d = dims(node);
    if (transposed(*node.src[0])) return 0;
    if (integer_narrow(node, d, k)) return static_cast<std::size_t>(nth) * q8_gemv_thread_bytes(d, k);
    if (integer_path(node, d, k))
        return q8_pack_bytes(d, k) + static_cast<std::size_t>(nth) * q8_thread_bytes(d, k);
    return pack_bytes(d, k) + static_cast<std::size_t>(nth) * thread_bytes(d, k, normed(node));
}

void compute_mul_mat(const Tensor& original, const ComputeCtx& ctx) {
    Flat flat;
    const Tensor& node = flatten(original, flat);
    const Dims d = dims(node);
    auto* packed = reinterpret_cast<float*>(ctx.work);
    auto* buf = reinterpret_cast<float*>(ctx.work + pack_bytes(d, *ctx.k) +
                                         static_cast<std::size_t>(ctx.slot) * thread_bytes(d, *ctx.k, normed(node)));
    if (transposed(*node.src[0])) {
        gemv_transposed(node, ctx, d);
    } else if (integer_narrow(node, d, *ctx.k)) {
        gemv_q8(node, ctx, d);
    } else if (integer_path(node, d, *ctx.k)) {
        gemm_q8(node, ctx, d);
    } else if (d.n <= kGemvMaxN) {
        gemv(node, ctx, d, packed, buf);
    } else {
        gemm(node, ctx, d, packed, buf);
    }
}

}  // namespace mt::detail
