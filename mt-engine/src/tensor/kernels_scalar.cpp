// The portable twin of every SIMD kernel; also the reference the tests use.
#include <cpuid.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "tensor/kernels.hpp"

namespace mt::kernels {

namespace {

void f16_to_f32_s(const std::uint16_t* x, float* y, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = f16_to_f32(x[i]);
}
void f32_to_f16_s(const float* x, std::uint16_t* y, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = f32_to_f16(x[i]);
}
void bf16_to_f32_s(const std::uint16_t* x, float* y, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = bf16_to_f32(x[i]);
}
// Only whole blocks are converted: a remainder of n % kQuantBlock elements is left unwritten in y,
// so n should be a multiple of the block.
void q8_0_to_f32_s(const BlockQ8_0* x, float* y, std::int64_t n) {
    for (std::int64_t b = 0; b < n / kQuantBlock; ++b) {
        const float d = f16_to_f32(x[b].d);
        for (int i = 0; i < kQuantBlock; ++i) y[b * kQuantBlock + i] = static_cast<float>(x[b].qs[i]) * d;
    }
}
void q4_0_to_f32_s(const BlockQ4_0* x, float* y, std::int64_t n) {
    for (std::int64_t b = 0; b < n / kQuantBlock; ++b) {
        const float d = f16_to_f32(x[b].d);
        float* out = y + b * kQuantBlock;
        // Each byte holds two elements half a block apart, the low nibble in the first half and
        // the high one in the second, both stored with 8 added. Byte 0x3A gives 10 - 8 = 2 at
        // out[i] and 3 - 8 = -5 at out[i + 16], before scaling by d.
        for (int i = 0; i < kQuantBlock / 2; ++i) {
            out[i] = static_cast<float>((x[b].qs[i] & 0x0f) - 8) * d;
            out[i + 16] = static_cast<float>((x[b].qs[i] >> 4) - 8) * d;
        }
    }
}
// The product of two floats is exact in a double, so rounding comes only from the additions and
// the final narrowing. An empty input gives 0.
float dot_f32_s(const float* a, const float* b, std::int64_t n) {
    double s = 0.0;
    for (std::int64_t i = 0; i < n; ++i) s += static_cast<double>(a[i]) * b[i];
    return static_cast<float>(s);
}
float dot_f16_f32_s(const std::uint16_t* a, const float* b, std::int64_t n) {
    double s = 0.0;
    for (std::int64_t i = 0; i < n; ++i) s += static_cast<double>(f16_to_f32(a[i])) * b[i];
    return static_cast<float>(s);
}
void axpy_f32_s(float* y, const float* x, float a, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}
void axpy_f16_s(float* y, const std::uint16_t* x, float a, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] += a * f16_to_f32(x[i]);
}
void dot4_f16_f32_s(const std::uint16_t* const* a, const float* b, std::int64_t n, float* out) {
    for (int r = 0; r < 4; ++r) out[r] = dot_f16_f32_s(a[r], b, n);
}
void axpy4_f16_s(float* y, const std::uint16_t* const* x, const float* s, std::int64_t n) {
    for (int r = 0; r < 4; ++r) axpy_f16_s(y, x[r], s[r], n);
}
void dot_f16_f32_x4_s(const std::uint16_t* a, const float* const* b, std::int64_t n, float* out) {
    for (int c = 0; c < 4; ++c) out[c] = dot_f16_f32_s(a, b[c], n);
}
void dot_f32_x4_s(const float* a, const float* const* b, std::int64_t n, float* out) {
    for (int c = 0; c < 4; ++c) out[c] = dot_f32_s(a, b[c], n);
}
// lda counts floats, not bytes. The four sums of row r land at out[4 * r] to out[4 * r + 3], the
// layout gemv() reads back.
void dot_f32_x4_rows_s(const float* a, std::size_t lda, int rows, const float* const* b, std::int64_t n,
                       float* out) {
    for (int r = 0; r < rows; ++r) dot_f32_x4_s(a + static_cast<std::size_t>(r) * lda, b, n, out + 4 * r);
}
// The comparison is strict, so an element equal to t does not count, nor does a NaN. A result of n
// means that nothing was above t.
std::int64_t first_above_s(const float* x, std::int64_t n, float t) {
    for (std::int64_t i = 0; i < n; ++i) {
        if (x[i] > t) return i;
    }
    return n;
}
float sum_f32_s(const float* x, std::int64_t n) {
    double s = 0.0;
    for (std::int64_t i = 0; i < n; ++i) s += x[i];
    return static_cast<float>(s);
}
// Empty input gives minus infinity. A NaN is passed over, because std::max keeps its first
// argument when the comparison is false.
float max_f32_s(const float* x, std::int64_t n) {
    float m = -std::numeric_limits<float>::infinity();
    for (std::int64_t i = 0; i < n; ++i) m = std::max(m, x[i]);
    return m;
}
void scale_f32_s(float* y, const float* x, float s, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] * s;
}
void add_f32_s(float* y, const float* a, const float* b, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = a[i] + b[i];
}
void mul_f32_s(float* y, const float* a, const float* b, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = a[i] * b[i];
}
void add_scalar_f32_s(float* y, const float* x, float s, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] + s;
}
// Passing the largest x as shift makes the largest exponent 0, so nothing overflows: x = {1000,
// 999} with shift 1000 gives about 1 and 0.368, sum 1.368. The sum is taken over the values
// already rounded to float in y.
float exp_sum_f32_s(float* y, const float* x, float shift, std::int64_t n) {
    double s = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        y[i] = std::exp(x[i] - shift);
        s += y[i];
    }
    return static_cast<float>(s);
}
void log_f32_s(float* y, const float* x, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = std::log(x[i]);
}
void relu_f32_s(float* y, const float* x, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] > 0.0f ? x[i] : 0.0f;
}
void gelu_f32_s(float* y, const float* x, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        // This is x times the normal distribution function, so x = 1 gives about 0.841. erfc keeps
        // its precision for large negative x, where 1 + erf would cancel to zero.
        y[i] = 0.5f * x[i] * static_cast<float>(std::erfc(-static_cast<double>(x[i]) * M_SQRT1_2));
    }
}

// These sizes go into the table as gemm_mr and gemm_nr, from which the matrix product sizes its
// panels and tile buffers, so the tile's strides and the table entries have to change together.
constexpr int kScalarMr = 4;
constexpr int kScalarNr = 8;

// Computes mr rows by kScalarNr columns over k steps of a packed panel, with mr at most kScalarMr,
// the height of acc. With accumulate false the tile is overwritten, so c needs no clearing; gemm()
// passes true from its second slice of k on. The Ahead argument is only a prefetch hint and is
// ignored here.
void gemm_tile_s(const float* w, std::size_t ldw, int mr, const float* xp, std::int64_t k, float* c,
                 bool accumulate, const Ahead&) {
    float acc[kScalarMr][kScalarNr] = {};
    for (std::int64_t p = 0; p < k; ++p) {
        const float* x = xp + p * kScalarNr;
        for (int i = 0; i < mr; ++i) {
            const float a = w[i * ldw + p];
            for (int j = 0; j < kScalarNr; ++j) acc[i][j] += a * x[j];
        }
    }
    for (int i = 0; i < mr; ++i) {
        for (int j = 0; j < kScalarNr; ++j) {
            float& out = c[i * kScalarNr + j];
            out = accumulate ? out + acc[i][j] : acc[i][j];
        }
    }
}

// Interleaves the columns so that the nr values of one k lie together, as gemm_tile_s reads them.
// With nr = 8 and valid = 3, step p = 2 fills xp[16] to xp[18] from the rows and xp[19] to xp[23]
// with zeros; rows[j] is not touched from valid on.
void pack_panel_s(const float* const* rows, int valid, int nr, std::int64_t k, float* xp) {
    for (std::int64_t p = 0; p < k; ++p) {
        for (int j = 0; j < nr; ++j) xp[p * nr + j] = j < valid ? rows[j][p] : 0.0f;
    }
}

// Writes the tile transposed: tile row i becomes output element i and tile column j an output row,
// ldc floats apart. Only nc columns are stored, which drops the results of a panel's zero padding.
void store_tile_s(const float* t, int mr, int nr, int nc, float* c, std::size_t ldc) {
    for (int j = 0; j < nc; ++j) {
        for (int i = 0; i < mr; ++i) c[j * ldc + i] = t[i * nr + j];
    }
}

void store_tile_finish_s(const float* t, int mr, int nr, int nc, float* c, std::size_t ldc, const float* bias,
                         bool relu, const float* residual) {
    for (int j = 0; j < nc; ++j) {
        for (int i = 0; i < mr; ++i) {
            // The order has to stay bias, relu, residual to match finish(). With t = -3, bias 1
            // and residual 0.5 the value goes to -2, then 0, then 0.5; adding the residual before
            // relu would give 0 instead.
            float v = t[i * nr + j];
            if (bias != nullptr) v = v + bias[i];
            if (relu) v = v > 0.0f ? v : 0.0f;
            if (residual != nullptr) v = v + residual[j * ldc + i];
            c[j * ldc + i] = v;
        }
    }
}

void axpy_f16_rows_x4_s(float* const* y, const std::uint16_t* x, std::size_t stride, const float* const* s,
                        std::int64_t rows, std::int64_t n) {
    for (int c = 0; c < 4; ++c) {
        for (std::int64_t j = 0; j < rows; ++j) {
            // A zero factor skips the whole row, which saves the read and also keeps an infinity
            // or NaN in that row from turning the sum into NaN.
            if (s[c][j] != 0.0f) axpy_f16_s(y[c], x + static_cast<std::size_t>(j) * stride, s[c][j], n);
        }
    }
}

constexpr int kScalarQ8Mr = 4;
constexpr int kScalarQ8Nr = 8;

// Follows the arithmetic of the unsigned-by-signed dot instructions: 128 is added to each weight,
// and xs, which holds 128 times the sum of the block's quantised inputs, takes the excess off
// again. For w = -3 and x = 5 the loop adds 5 * 125 = 625, and 625 - 640 = -15 is the true
// product.
void q8_tile_s(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* xq, const float* xd,
               const std::int32_t* xs, std::int64_t nblk, float* acc) {
    constexpr int nr = kScalarQ8Nr;
    for (int i = 0; i < mr; ++i) {
        const auto* row =
            reinterpret_cast<const BlockQ8_0*>(reinterpret_cast<const std::byte*>(w) + i * row_bytes);
        float out[nr] = {};
        for (std::int64_t b = 0; b < nblk; ++b) {
            const std::int8_t* xb = xq + b * 32 * nr;
            const float wd = f16_to_f32(row[b].d);
            for (int j = 0; j < nr; ++j) {
                std::int32_t dot = 0;
                for (int k4 = 0; k4 < 8; ++k4) {
                    // Panel bytes go by groups of four k, then by column, then by the four bytes
                    // themselves. With nr = 8, k4 = 1, j = 2 and e = 3 the index is (8 + 2) * 4 +
                    // 3 = 43, to be paired with weight byte 7.
                    for (int e = 0; e < 4; ++e)
                        dot += std::int32_t(xb[(k4 * nr + j) * 4 + e]) * (row[b].qs[k4 * 4 + e] + 128);
                }
                // The corrected dot is at most 32 * 127 * 128 = 520192 in size, which a float
                // holds exactly. Padding columns have scale 0 and sum 0, so they come out as zero.
                out[j] += static_cast<float>(dot - xs[b * nr + j]) * (xd[b * nr + j] * wd);
            }
        }
        for (int j = 0; j < nr; ++j) acc[i * nr + j] = out[j];
    }
}

void q4_0_to_q8_0_s(const BlockQ4_0* in, BlockQ8_0* out, std::int64_t nblk) {
    for (std::int64_t b = 0; b < nblk; ++b) {
        // The scale is copied bit for bit because the values keep their size, -8 to 7, in the
        // wider bytes. The element order matches q4_0_to_f32_s.
        out[b].d = in[b].d;
        for (int i = 0; i < 16; ++i) {
            out[b].qs[i] = static_cast<std::int8_t>((in[b].qs[i] & 0x0f) - 8);
            out[b].qs[i + 16] = static_cast<std::int8_t>((in[b].qs[i] >> 4) - 8);
        }
    }
}

constexpr int kScalarQ8GemvMr = 8;

// Weights are multiplied as signed values here, so the sums argument is not needed and stays
// unnamed. The columns are separate, contiguous runs of bytes, not the interleaved panels of
// q8_tile_s.
void q8_gemv_s(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* const* xq,
               const float* const* xd, const std::int32_t* const*, int nc, std::int64_t nblk, float* out) {
    for (int i = 0; i < mr; ++i) {
        const auto* row =
            reinterpret_cast<const BlockQ8_0*>(reinterpret_cast<const std::byte*>(w) + i * row_bytes);
        for (int c = 0; c < nc; ++c) {
            float sum = 0.0f;
            for (std::int64_t b = 0; b < nblk; ++b) {
                std::int32_t dot = 0;
                for (int e = 0; e < kQuantBlock; ++e)
                    dot += std::int32_t(row[b].qs[e]) * xq[c][b * kQuantBlock + e];
                sum += static_cast<float>(dot) * (xd[c][b] * f16_to_f32(row[b].d));
            }
            // Columns are kScalarQ8GemvMr apart even when mr is smaller; gemv_q8() copies them out
            // at that stride, and the slots past mr are left unwritten.
            out[c * kScalarQ8GemvMr + i] = sum;
        }
    }
}

// The turned products' twins: the rows turned back, then the kernels above.
void q8r_tile_s(const std::byte* w, std::size_t row_bytes, std::int64_t m0, int mr, const std::int8_t* xq,
                const float* xd, const std::int32_t* xs, std::int64_t nblk, float* acc) {
    std::vector<BlockQ8_0> rows(static_cast<std::size_t>(mr * nblk));
    for (int i = 0; i < mr; ++i) {
        // The tile may start inside a turned group and run into the next, so group and position
        // are worked out for each row: with m0 = kTurnRows - 1 and mr = 2, the first row is the
        // last of one group and the second the first of the next.
        const std::int64_t m = m0 + i;
        unturn_q8_0_row(turned_group(w, row_bytes, m), static_cast<int>(m % kTurnRows), nblk,
                        rows.data() + i * nblk);
    }
    q8_tile_s(rows.data(), static_cast<std::size_t>(nblk) * sizeof(BlockQ8_0), mr, xq, xd, xs, nblk, acc);
}

// Computes a whole turned group, with output columns kTurnRows apart. The rows go through
// q8_gemv_s in batches of kScalarQ8GemvMr, so kTurnRows has to be a multiple of that.
void q8r_gemv_s(const std::byte* group, const std::int8_t* const* xq, const float* const* xd,
                const std::int32_t* const* xs, int nc, std::int64_t nblk, float* out) {
    std::vector<BlockQ8_0> rows(static_cast<std::size_t>(kTurnRows * nblk));
    for (int r = 0; r < kTurnRows; ++r) unturn_q8_0_row(group, r, nblk, rows.data() + r * nblk);
    // Room for four columns, so nc must not exceed 4.
    float part[4 * kScalarQ8GemvMr];
    for (int h = 0; h < kTurnRows; h += kScalarQ8GemvMr) {
        q8_gemv_s(rows.data() + h * nblk, static_cast<std::size_t>(nblk) * sizeof(BlockQ8_0), kScalarQ8GemvMr, xq,
                  xd, xs, nc, nblk, part);
        for (int c = 0; c < nc; ++c)
            for (int i = 0; i < kScalarQ8GemvMr; ++i) out[c * kTurnRows + h + i] = part[c * kScalarQ8GemvMr + i];
    }
}

// Quantises each block on its own, symmetrically around zero, with its largest magnitude mapped to
// 127. The strides choose the layout: gemm_q8() passes 32 * nr and 4 * nr to interleave columns in
// a panel, gemv_q8() passes kQuantBlock and 4 for one contiguous run.
void quantise_column_s(const float* x, std::int64_t nblk, std::int8_t* xq, std::size_t block_stride,
                       std::size_t k4_stride, float* xd, std::int32_t* xs, std::size_t d_stride) {
    for (std::int64_t b = 0; b < nblk; ++b) {
        const float* v = x + b * kQuantBlock;
        float amax = 0.0f;
        for (int i = 0; i < kQuantBlock; ++i) amax = std::max(amax, std::fabs(v[i]));
        const float d = amax / 127.0f;
        // An all-zero block gets a factor of 0 instead of a division by zero, and so zero bytes,
        // scale and sum. Otherwise amax = 2.54 gives d = 0.02 and id = 50, and v = 1 becomes 50.
        const float id = amax > 0.0f ? 127.0f / amax : 0.0f;
        xd[b * d_stride] = d;
        std::int32_t sum = 0;
        for (int i = 0; i < kQuantBlock; ++i) {
            // Under the default rounding mode ties go to the even integer, so 2.5 becomes 2.
            const auto q = static_cast<int>(std::nearbyint(v[i] * id));
            xq[b * block_stride + (i / 4) * k4_stride + i % 4] = static_cast<std::int8_t>(q);
            sum += q;
        }
        // The correction q8_tile_s subtracts for the 128 it adds to each weight; the two constants
        // must stay equal.
        xs[b * d_stride] = 128 * sum;
    }
}

void dot_f16_rows_s(const std::uint16_t* x, std::size_t stride, const float* b, std::int64_t rows, std::int64_t n,
                    float* out) {
    for (std::int64_t j = 0; j < rows; ++j) out[j] = dot_f16_f32_s(x + static_cast<std::size_t>(j) * stride, b, n);
}

void dot_f16_rows_x4_s(const std::uint16_t* x, std::size_t stride, const float* const* b, std::int64_t rows,
                       std::int64_t n, float* const* out) {
    for (int c = 0; c < 4; ++c) dot_f16_rows_s(x, stride, b[c], rows, n, out[c]);
}

// The entries are matched to Table's members by position. Neighbours such as add_f32_s and
// mul_f32_s share a signature, so swapping them would still compile and give wrong results.
const Table kScalar{
    "scalar",          f16_to_f32_s,  f32_to_f16_s, bf16_to_f32_s,    q8_0_to_f32_s, q4_0_to_f32_s,
    dot_f32_s,         dot_f16_f32_s, axpy_f32_s,   axpy_f16_s,       sum_f32_s,     max_f32_s,
    scale_f32_s,       add_f32_s,     mul_f32_s,    add_scalar_f32_s, exp_sum_f32_s, log_f32_s,
    relu_f32_s,        gelu_f32_s,    kScalarMr,    kScalarNr,        gemm_tile_s,   pack_panel_s,
    store_tile_s,      kScalarQ8Mr,   kScalarQ8Nr,  q8_tile_s,        q4_0_to_q8_0_s,
    kScalarQ8GemvMr,   q8_gemv_s,
    quantise_column_s, dot4_f16_f32_s, axpy4_f16_s,    dot_f16_f32_x4_s, dot_f32_x4_s,
    first_above_s,     store_tile_finish_s, axpy_f16_rows_x4_s, dot_f16_rows_s, dot_f32_x4_rows_s,
    dot_f16_rows_x4_s, true,           q8r_tile_s,    q8r_gemv_s,
};

// F16C by CPUID leaf 1 (ECX bit 29): not every compiler's builtin knows it; the
// AVX check beside it already covers the OS saving the registers.
bool has_avxvnni() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The call fails if the CPU has no leaf 7, and that counts as not having the instructions.
    if (!__get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx)) return false;
    return (eax & (1u << 4)) != 0;  // leaf 7.1 EAX bit 4
}

bool has_f16c() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & (1u << 29)) != 0;
}

}  // namespace

const Table& scalar() { return kScalar; }

// The check runs once, on the first call, and its result is kept. Null means the CPU cannot run
// these kernels, so callers must test it. FMA and F16C are tested separately because AVX2 does not
// imply their feature bits.
const Table* avx2() {
    static const Table* table = [] {
        __builtin_cpu_init();
        const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && has_f16c();
        return ok ? avx2_table(has_avxvnni()) : nullptr;
    }();
    return table;
}

const Table* avx512() {
    static const Table* table = [] {
        __builtin_cpu_init();
        // Builds on the avx2() check, so a CPU that fails it gets no AVX-512 table either. All
        // four subsets are required together; VNNI is optional and only chooses which table is
        // returned.
        const bool ok = avx2() != nullptr && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512dq");
        return ok ? avx512_table(__builtin_cpu_supports("avx512vnni")) : nullptr;
    }();
    return table;
}

std::vector<const Table*> available() {
    std::vector<const Table*> out{&scalar()};
    if (avx2()) out.push_back(avx2());
    if (avx512()) out.push_back(avx512());
    // With VNNI present, the table without it is listed as well, so both can be run on one
    // machine. Without VNNI the two pointers are the same, and the comparison keeps the table from
    // being listed twice.
    if (avx512() != nullptr && avx512() != avx512_table(false)) out.push_back(avx512_table(false));
    return out;
}

// The choice is made once: changing MT_KERNELS after the first call has no effect.
const Table& best() {
    static const Table* table = [] {
        const char* forced = std::getenv("MT_KERNELS");
        if (forced != nullptr) {
            // Only tables this CPU can run are searched, so the variable cannot force unsupported
            // instructions. A name that matches none, letter case included, is ignored without a
            // message and the widest available set is used.
            for (const Table* t : available()) {
                if (std::string_view(forced) == t->name) return t;
            }
        }
        if (avx512()) return avx512();
        if (avx2()) return avx2();
        return &scalar();
    }();
    return *table;
}

// Converts n elements from the start of row with the kernels of k. For the block types n should
// cover whole blocks, since the scalar converters drop a remainder.
void to_f32(const Table& k, DType type, const void* row, float* out, std::int64_t n) {
    switch (type) {
        case DType::F32:
            std::memcpy(out, row, static_cast<std::size_t>(n) * 4);
            break;
        case DType::F16:
            k.f16_to_f32(static_cast<const std::uint16_t*>(row), out, n);
            break;
        case DType::BF16:
            k.bf16_to_f32(static_cast<const std::uint16_t*>(row), out, n);
            break;
        case DType::Q8_0:
            k.q8_0_to_f32(static_cast<const BlockQ8_0*>(row), out, n);
            break;
        case DType::Q4_0:
            k.q4_0_to_f32(static_cast<const BlockQ4_0*>(row), out, n);
            break;
        case DType::Q8_0_R16:
            // A turned row is not a run of memory: it is read through its
            // group (load_row, the products), never here.
            std::fill(out, out + n, std::numeric_limits<float>::quiet_NaN());
            break;
        case DType::I32: {
            const auto* v = static_cast<const std::int32_t*>(row);
            // Integers beyond 2^24 in size may be rounded: 16777217 becomes 16777216. The same
            // holds for the 64-bit case below.
            for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(v[i]);
            break;
        }
        case DType::I64: {
            const auto* v = static_cast<const std::int64_t*>(row);
            for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(v[i]);
            break;
        }
    }
}

}  // namespace mt::kernels
