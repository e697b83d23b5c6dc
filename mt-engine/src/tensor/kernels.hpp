// The inner loops of the tensor layer, one table per instruction set. Every
// entry of a SIMD table has a scalar twin in the portable table; the table is
// chosen once from the CPU's features (MT_KERNELS=scalar|avx2|avx512|avx512bw forces one).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tensor/types.hpp"

namespace mt::kernels {

// Weight rows a coming product tile will read (`rows` rows from `at`, `stride`
// bytes apart, `bytes` of each): the tile running now asks for them a line of
// every row at a time, spread over its steps, so they arrive while it computes
// and neither its loads nor a burst of requests wait on memory. A hint only:
// nothing reads them, and an empty one (at == nullptr) asks for nothing.
struct Ahead {
    const std::byte* at = nullptr;
    std::size_t stride = 0, bytes = 0;
    int rows = 0;
};

// The lines of `ahead` a tile of k steps asks for at step p (every sixteenth
// step, the same share of every row each time); `per` from lines_per_step.
// Into L1 (Locality 3) or L2 (2): a tile whose slice of the packed columns is
// larger than L1 (the 64-column one's, kc * 64 floats) asks into L2, as
// streaming the slice through L1 pushed weights fetched there out before the
// tile came to them.
inline std::int64_t lines_per_step(const Ahead& ahead, std::int64_t k) {
    if (ahead.at == nullptr || k <= 0) return 0;
    const std::int64_t lines = static_cast<std::int64_t>((ahead.bytes + 63) / 64), steps = (k + 15) / 16;
    return (lines + steps - 1) / steps;
}
template <int Locality = 3>
inline void fetch_ahead(const Ahead& ahead, std::int64_t p, std::int64_t per) {
    const std::int64_t lines = static_cast<std::int64_t>((ahead.bytes + 63) / 64);
    const std::int64_t from = (p / 16) * per, to = std::min(lines, from + per);
    for (int i = 0; i < ahead.rows; ++i) {
        const std::byte* row = ahead.at + static_cast<std::size_t>(i) * ahead.stride;
        for (std::int64_t l = from; l < to; ++l) __builtin_prefetch(row + l * 64, 0, Locality);
    }
}

inline constexpr int kDotRowsMax = 16;  // rows of one dot_f32_x4_rows call

struct Table {
    const char* name;

    // Row conversions to and from f32.
    void (*f16_to_f32)(const std::uint16_t* x, float* y, std::int64_t n);
    void (*f32_to_f16)(const float* x, std::uint16_t* y, std::int64_t n);
    void (*bf16_to_f32)(const std::uint16_t* x, float* y, std::int64_t n);
    void (*q8_0_to_f32)(const BlockQ8_0* x, float* y, std::int64_t n);
    void (*q4_0_to_f32)(const BlockQ4_0* x, float* y, std::int64_t n);

    float (*dot_f32)(const float* a, const float* b, std::int64_t n);
    float (*dot_f16_f32)(const std::uint16_t* a, const float* b, std::int64_t n);
    void (*axpy_f32)(float* y, const float* x, float a, std::int64_t n);  // y += a * x
    void (*axpy_f16)(float* y, const std::uint16_t* x, float a, std::int64_t n);
    float (*sum_f32)(const float* x, std::int64_t n);
    float (*max_f32)(const float* x, std::int64_t n);
    void (*scale_f32)(float* y, const float* x, float s, std::int64_t n);       // y = s * x
    void (*add_f32)(float* y, const float* a, const float* b, std::int64_t n);  // y = a + b
    void (*mul_f32)(float* y, const float* a, const float* b, std::int64_t n);
    void (*add_scalar_f32)(float* y, const float* x, float s, std::int64_t n);  // y = x + s
    // y = exp(x - shift), returns the sum of y; exp(-inf) is exactly 0.
    float (*exp_sum_f32)(float* y, const float* x, float shift, std::int64_t n);
    void (*log_f32)(float* y, const float* x, std::int64_t n);
    void (*relu_f32)(float* y, const float* x, std::int64_t n);
    void (*gelu_f32)(float* y, const float* x, std::int64_t n);  // exact: 0.5 x (1 + erf(x / sqrt 2))

    // Matrix product tile: acc[i * nr + j] (+)= sum_p w[i * ldw + p] * xp[p * nr + j]
    // for i < mr (at most gemm_mr), j < gemm_nr; xp is a packed panel of nr
    // columns and acc a tile buffer, both 64-byte aligned. `ahead`: the weights
    // the next tile reads, fetched meanwhile (the portable tile ignores it).
    int gemm_mr;
    int gemm_nr;
    void (*gemm_tile)(const float* w, std::size_t ldw, int mr, const float* xp, std::int64_t k, float* acc,
                      bool accumulate, const Ahead& ahead);

    // Packs f32 rows (rows[j], j < valid; zero columns after) into a k-major panel
    // of nr columns: xp[p * nr + j] = rows[j][p].
    void (*pack_panel)(const float* const* rows, int valid, int nr, std::int64_t k, float* xp);
    // Writes a tile transposed: c[j * ldc + i] = t[i * nr + j] for i < mr, j < nc.
    void (*store_tile)(const float* t, int mr, int nr, int nc, float* c, std::size_t ldc);

    // Block-quantised products in integers, as the block types are meant to run:
    // activations are quantised to 8 bits per block of 32 and packed per panel
    // of q8_nr columns as [block][k/4][column][4 bytes], their scales and
    // 128 * (sum of the block's quantised values) as [block][column]. Tiles
    // on dot-product instructions take the weights as unsigned bytes (q + 128)
    // and the column sums take the offset back out, so no per-weight table is
    // needed; tiles without them move each weight's sign onto the activation
    // instead and leave the sums unused.
    // q8_nr == 0: this table has no integer tile and block weights are
    // dequantised into the f32 tile instead.
    int q8_mr;
    int q8_nr;
    // acc[i * q8_nr + j] = sum over blocks of w_d * x_d * (sum w_q * x_q).
    void (*q8_tile)(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* xq,
                    const float* xd, const std::int32_t* xs, std::int64_t nblk, float* acc);
    void (*q4_0_to_q8_0)(const BlockQ4_0* in, BlockQ8_0* out, std::int64_t nblk);
    // Narrow block products (a decoder step's few columns) in integers: up to
    // q8_gemv_mr weight rows, row_bytes apart, against nc <= 4 activation
    // columns quantised by quantise_column into plain rows (xq[c]: nblk * 32
    // bytes, xd[c]: nblk scales, xs[c]: nblk sums, 128 * the block's sum of
    // x_q, which kernels on dot-product instructions take back out).
    // out[c * q8_gemv_mr + i] = the sum over blocks, in block order, of
    // float(sum w_q * x_q) * (x_d * w_d): to the bit the portable integer
    // tile's value for the same row and column.
    int q8_gemv_mr;
    void (*q8_gemv)(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* const* xq,
                    const float* const* xd, const std::int32_t* const* xs, int nc, std::int64_t nblk, float* out);
    // Quantises nblk * 32 floats of one column into a packed panel (see above).
    void (*quantise_column)(const float* x, std::int64_t nblk, std::int8_t* xq, std::size_t block_stride,
                            std::size_t k4_stride, float* xd, std::int32_t* xs, std::size_t d_stride);

    // Attention over half-precision keys and values, four keys at a time:
    // out[r] = dot_f16_f32(a[r], b, n), each summed exactly as that kernel sums
    // it; and y += x[0] * s[0], then x[1] * s[1] and so on, exactly four axpy_f16
    // in that order, with y read and written once.
    void (*dot4_f16_f32)(const std::uint16_t* const* a, const float* b, std::int64_t n, float* out);
    void (*axpy4_f16)(float* y, const std::uint16_t* const* x, const float* s, std::int64_t n);

    // One half-precision row against four vectors (a narrow product's columns):
    // out[c] = dot_f16_f32(a, b[c], n), each summed exactly as that kernel sums
    // it, the row read and converted once.
    void (*dot_f16_f32_x4)(const std::uint16_t* a, const float* const* b, std::int64_t n, float* out);
    // The same for an f32 row: out[c] = dot_f32(a, b[c], n), to the bit.
    void (*dot_f32_x4)(const float* a, const float* const* b, std::int64_t n, float* out);

    // The first i < n with x[i] > t (a NaN is never greater), or n: the scan
    // of a top-k selection past everything that cannot enter it.
    std::int64_t (*first_above)(const float* x, std::int64_t n, float t);

    // store_tile with a linear layer's additions: row i's bias[i] added before
    // the store and relu after it, then the residual (residual[j * ldc + i],
    // laid out as c) added, each element by the same single operations as
    // this table's add_scalar_f32, relu_f32 and add_f32 passes, so the values
    // are those passes' to the bit. bias and residual may be null.
    void (*store_tile_finish)(const float* t, int mr, int nr, int nc, float* c, std::size_t ldc, const float* bias,
                              bool relu, const float* residual);

    // Attention's weighted values for four queries over the same keys: for
    // c < 4 and each key j in order whose s[c][j] is not 0, y[c] += s[c][j] *
    // row j (x + j * stride, n halves), every y[c] summed exactly as axpy_f16
    // sums it, each row read and converted once for all four. n a multiple of 8.
    void (*axpy_f16_rows_x4)(float* const* y, const std::uint16_t* x, std::size_t stride, const float* const* s,
                             std::int64_t rows, std::int64_t n);

    // One query's scores over a head's keys: out[j] = dot_f16_f32(x + j *
    // stride, b, n) for j < rows, each summed exactly as that kernel sums it.
    void (*dot_f16_rows)(const std::uint16_t* x, std::size_t stride, const float* b, std::int64_t rows,
                         std::int64_t n, float* out);

    // Up to kDotRowsMax rows of a narrow f32 product (lda floats apart) against
    // four columns: out[r * 4 + c] = dot_f32(a + r * lda, b[c], n), to the
    // bit. Long rows go through the whole group a piece of k at a time, each
    // row's sums carried over, so the columns' piece stays in L1 while the
    // rows stream past it (four columns of a whole long row do not fit).
    void (*dot_f32_x4_rows)(const float* a, std::size_t lda, int rows, const float* const* b, std::int64_t n,
                            float* out);

    // Four queries' scores over the same keys (a source's beams in
    // cross-attention, a sentence's tokens in the encoder): out[c][j] =
    // dot_f16_f32(x + j * stride, b[c], n) for c < 4 and j < rows, each summed
    // exactly as that kernel sums it, each key read and converted once for all four.
    void (*dot_f16_rows_x4)(const std::uint16_t* x, std::size_t stride, const float* const* b, std::int64_t rows,
                            std::int64_t n, float* const* out);

    // The integer tile gives the portable tile's values to the bit (no fused
    // multiply-add in its float step); tiles with one stay within its rounding.
    bool q8_exact = true;

    // The same products over block weights turned per group of 16 rows
    // (DType::Q8_0_R16, turned at load for a table that has these), each to
    // the bit what q8_tile and q8_gemv give for the rows they were made from.
    // A table without them runs turned weights by turning the rows back into
    // a small buffer first.
    // Rows m0 .. m0 + mr (mr <= q8_mr) of the weights at w (row_bytes a row,
    // so a group every 16 * row_bytes), otherwise as q8_tile.
    void (*q8r_tile)(const std::byte* w, std::size_t row_bytes, std::int64_t m0, int mr, const std::int8_t* xq,
                     const float* xd, const std::int32_t* xs, std::int64_t nblk, float* acc) = nullptr;
    // One group's 16 rows against nc <= 4 columns as q8_gemv takes them:
    // out[c * 16 + i].
    void (*q8r_gemv)(const std::byte* group, const std::int8_t* const* xq, const float* const* xd,
                     const std::int32_t* const* xs, int nc, std::int64_t nblk, float* out) = nullptr;
};

const Table& scalar();
const Table* avx2();    // null when the CPU lacks AVX2, FMA or F16C
const Table* avx512();  // null when the CPU lacks AVX-512 F/BW/VL/DQ; with VNNI where it has it
const Table& best();    // the table the engine uses
// Every table this CPU can run, scalar first (tests compare each to scalar);
// on a CPU with AVX-512 VNNI that includes the AVX-512 table without it.
std::vector<const Table*> available();

// Row of any float-like type to f32 (n elements; quantised rows hold n / 32 blocks).
void to_f32(const Table& k, DType type, const void* row, float* out, std::int64_t n);

// Built per instruction set (each in its own file with its own flags).
const Table* avx2_table(bool vnni);
const Table* avx512_table(bool vnni);  // vnni: the integer kernels on dot-product instructions
void avxvnni_q8(Table& t);  // adds the AVX-VNNI integer tile to a table

}  // namespace mt::kernels
