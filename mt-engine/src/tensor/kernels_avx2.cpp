// AVX2 + FMA + F16C kernels. This file alone is compiled with those flags and is
// only entered after the CPU check, so nothing here may be shared inline code
// (no standard algorithms): everything stays in the anonymous namespace.
#include <immintrin.h>

#include <algorithm>

#include <cstring>

#include "tensor/kernels.hpp"
#include "tensor/kernels_avx_shared.hpp"

namespace mt::kernels {

namespace {

inline float hmax(__m256 v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    return _mm_cvtss_f32(m);
}

inline float half_to_float(std::uint16_t h) { return _cvtsh_ss(h); }

// exp with about 1 ulp of error on the float range; inputs below -87.3 give 0.
inline __m256 exp8(__m256 x) {
    const __m256 lo = _mm256_set1_ps(-87.33654f);
    const __m256 hi = _mm256_set1_ps(88.3762626647949f);
    const __m256 zero_mask = _mm256_cmp_ps(x, lo, _CMP_LT_OQ);
    x = _mm256_min_ps(_mm256_max_ps(x, lo), hi);
    __m256 fx = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps(1.9875691500E-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507E-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073E-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894E-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459E-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201E-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    __m256i e = _mm256_add_epi32(_mm256_cvtps_epi32(fx), _mm256_set1_epi32(127));
    y = _mm256_mul_ps(y, _mm256_castsi256_ps(_mm256_slli_epi32(e, 23)));
    return _mm256_andnot_ps(zero_mask, y);
}

// Natural log; 0 gives -inf, negatives nan, +inf stays inf.
inline __m256 log8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero_mask = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_EQ_OQ);
    const __m256 neg_mask = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ);
    const __m256 nan_mask = _mm256_cmp_ps(x, x, _CMP_UNORD_Q);
    const __m256 inf_mask = _mm256_cmp_ps(x, _mm256_set1_ps(__builtin_inff()), _CMP_EQ_OQ);
    __m256 v = _mm256_max_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x00800000)));
    __m256i bits = _mm256_castps_si256(v);
    __m256i ei = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    v = _mm256_or_ps(_mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x007fffff))),
                     _mm256_set1_ps(0.5f));
    __m256 e = _mm256_add_ps(_mm256_cvtepi32_ps(ei), one);
    const __m256 small = _mm256_cmp_ps(v, _mm256_set1_ps(0.707106781186547524f), _CMP_LT_OQ);
    __m256 t = _mm256_and_ps(v, small);
    v = _mm256_sub_ps(v, one);
    e = _mm256_sub_ps(e, _mm256_and_ps(one, small));
    v = _mm256_add_ps(v, t);
    const __m256 z = _mm256_mul_ps(v, v);
    __m256 y = _mm256_set1_ps(7.0376836292E-2f);
    y = _mm256_fmadd_ps(y, v, _mm256_set1_ps(-1.1514610310E-1f));
    y = _mm256_fmadd_ps(y, v, _mm256_set1_ps(1.1676998740E-1f));
    y = _mm256_fmadd_ps(y, v, _mm256_set1_ps(-1.2420140846E-1f));
    y = _mm256_fmadd_ps(y, v, _mm256_set1_ps(1.4249322787E-1f));
    y = _mm256_fmadd_ps(y, v, _mm256_set1_ps(-1.6668057665E-1f));
    y = _mm256_fmadd_ps(y, v, _mm256_set1_ps(2.0000714765E-1f));
    y = _mm256_fmadd_ps(y, v, _mm256_set1_ps(-2.4999993993E-1f));
    y = _mm256_fmadd_ps(y, v, _mm256_set1_ps(3.3333331174E-1f));
    y = _mm256_mul_ps(_mm256_mul_ps(y, v), z);
    y = _mm256_fmadd_ps(e, _mm256_set1_ps(-2.12194440e-4f), y);
    y = _mm256_fnmadd_ps(z, _mm256_set1_ps(0.5f), y);
    v = _mm256_add_ps(v, y);
    v = _mm256_fmadd_ps(e, _mm256_set1_ps(0.693359375f), v);
    v = _mm256_blendv_ps(v, _mm256_set1_ps(-__builtin_inff()), zero_mask);
    v = _mm256_blendv_ps(v, _mm256_set1_ps(__builtin_nanf("")), _mm256_or_ps(neg_mask, nan_mask));
    return _mm256_blendv_ps(v, x, inf_mask);
}

// erfc with a relative error near 1.2e-7 everywhere (a Chebyshev fit), so GELU
// keeps its precision where erf is close to -1.
inline __m256 erfc8(__m256 x) {
    const __m256 sign_bit = _mm256_set1_ps(-0.0f);
    const __m256 z = _mm256_andnot_ps(sign_bit, x);
    const __m256 t =
        _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(_mm256_set1_ps(0.5f), z, _mm256_set1_ps(1.0f)));
    __m256 p = _mm256_set1_ps(0.17087277f);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.82215223f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.48851587f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.13520398f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.27886807f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.18628806f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.09678418f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.37409196f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.00002368f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.26551223f));
    const __m256 arg = _mm256_sub_ps(p, _mm256_mul_ps(z, z));
    const __m256 ans = _mm256_mul_ps(t, exp8(arg));
    const __m256 neg = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ);
    return _mm256_blendv_ps(ans, _mm256_sub_ps(_mm256_set1_ps(2.0f), ans), neg);
}

void f16_to_f32_v(const std::uint16_t* x, float* y, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(y + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i))));
    }
    for (; i < n; ++i) y[i] = half_to_float(x[i]);
}
void f32_to_f16_v(const float* x, std::uint16_t* y, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT));
    }
    for (; i < n; ++i) y[i] = _cvtss_sh(x[i], _MM_FROUND_TO_NEAREST_INT);
}
void bf16_to_f32_v(const std::uint16_t* x, float* y, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
        _mm256_storeu_ps(y + i, _mm256_castsi256_ps(_mm256_slli_epi32(v, 16)));
    }
    for (; i < n; ++i) {
        const std::uint32_t bits = std::uint32_t(x[i]) << 16;
        std::memcpy(y + i, &bits, 4);
    }
}
void q8_0_to_f32_v(const BlockQ8_0* x, float* y, std::int64_t n) {
    for (std::int64_t b = 0; b < n / kQuantBlock; ++b) {
        const __m256 d = _mm256_set1_ps(half_to_float(x[b].d));
        float* out = y + b * kQuantBlock;
        for (int i = 0; i < 4; ++i) {
            const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x[b].qs + 8 * i));
            _mm256_storeu_ps(out + 8 * i, _mm256_mul_ps(d, _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(q))));
        }
    }
}
void q4_0_to_f32_v(const BlockQ4_0* x, float* y, std::int64_t n) {
    const __m128i mask = _mm_set1_epi8(0x0f);
    const __m128i eight = _mm_set1_epi8(8);
    for (std::int64_t b = 0; b < n / kQuantBlock; ++b) {
        const __m256 d = _mm256_set1_ps(half_to_float(x[b].d));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[b].qs));
        const __m128i lo = _mm_sub_epi8(_mm_and_si128(q, mask), eight);
        const __m128i hi = _mm_sub_epi8(_mm_and_si128(_mm_srli_epi16(q, 4), mask), eight);
        float* out = y + b * kQuantBlock;
        _mm256_storeu_ps(out, _mm256_mul_ps(d, _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(lo))));
        _mm256_storeu_ps(out + 8,
                         _mm256_mul_ps(d, _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(lo, 8)))));
        _mm256_storeu_ps(out + 16, _mm256_mul_ps(d, _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(hi))));
        _mm256_storeu_ps(out + 24,
                         _mm256_mul_ps(d, _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(hi, 8)))));
    }
}

float dot_f32_v(const float* a, const float* b, std::int64_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
           s3 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    float s = hsum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}
float dot_f16_f32_v(const std::uint16_t* a, const float* b, std::int64_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        const __m256 a1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)));
        s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b + i), s0);
    }
    float s = hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) s += half_to_float(a[i]) * b[i];
    return s;
}
// Four rows against one vector: each row keeps the two sums of dot_f16_f32_v
// and ends as it does, so the four results are that kernel's to the bit.
void dot4_f16_f32_v(const std::uint16_t* const* a, const float* b, std::int64_t n, float* out) {
    __m256 s0[4], s1[4];
    for (int r = 0; r < 4; ++r) s0[r] = s1[r] = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 b0 = _mm256_loadu_ps(b + i), b1 = _mm256_loadu_ps(b + i + 8);
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a[r] + i)));
            const __m256 a1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a[r] + i + 8)));
            s0[r] = _mm256_fmadd_ps(a0, b0, s0[r]);
            s1[r] = _mm256_fmadd_ps(a1, b1, s1[r]);
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 b0 = _mm256_loadu_ps(b + i);
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a[r] + i)));
            s0[r] = _mm256_fmadd_ps(a0, b0, s0[r]);
        }
    }
    for (int r = 0; r < 4; ++r) {
        float s = hsum(_mm256_add_ps(s0[r], s1[r]));
        for (std::int64_t j = i; j < n; ++j) s += half_to_float(a[r][j]) * b[j];
        out[r] = s;
    }
}

// One row against four vectors: each column keeps the two sums of
// dot_f16_f32_v and ends as it does.
void dot_f16_f32_x4_v(const std::uint16_t* a, const float* const* b, std::int64_t n, float* out) {
    __m256 s0[4], s1[4];
    for (int c = 0; c < 4; ++c) s0[c] = s1[c] = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        const __m256 a1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)));
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            s0[c] = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b[c] + i), s0[c]);
            s1[c] = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b[c] + i + 8), s1[c]);
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) s0[c] = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b[c] + i), s0[c]);
    }
    for (int c = 0; c < 4; ++c) {
        float s = hsum(_mm256_add_ps(s0[c], s1[c]));
        for (std::int64_t j = i; j < n; ++j) s += half_to_float(a[j]) * b[c][j];
        out[c] = s;
    }
}

// One f32 row against four vectors, two at a time (each column's four sums of
// dot_f32_v and a row chunk fill the registers): each column ends as
// dot_f32_v ends, and the row is read twice instead of four times.
void dot_f32_x4_v(const float* a, const float* const* b, std::int64_t n, float* out) {
    for (int c = 0; c < 4; c += 2) {
        const float* b0 = b[c];
        const float* b1 = b[c + 1];
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
               s3 = _mm256_setzero_ps();
        __m256 t0 = _mm256_setzero_ps(), t1 = _mm256_setzero_ps(), t2 = _mm256_setzero_ps(),
               t3 = _mm256_setzero_ps();
        std::int64_t i = 0;
        for (; i + 32 <= n; i += 32) {
            const __m256 a0 = _mm256_loadu_ps(a + i), a1 = _mm256_loadu_ps(a + i + 8),
                         a2 = _mm256_loadu_ps(a + i + 16), a3 = _mm256_loadu_ps(a + i + 24);
            s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b0 + i), s0);
            s1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b0 + i + 8), s1);
            s2 = _mm256_fmadd_ps(a2, _mm256_loadu_ps(b0 + i + 16), s2);
            s3 = _mm256_fmadd_ps(a3, _mm256_loadu_ps(b0 + i + 24), s3);
            t0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b1 + i), t0);
            t1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b1 + i + 8), t1);
            t2 = _mm256_fmadd_ps(a2, _mm256_loadu_ps(b1 + i + 16), t2);
            t3 = _mm256_fmadd_ps(a3, _mm256_loadu_ps(b1 + i + 24), t3);
        }
        for (; i + 8 <= n; i += 8) {
            const __m256 a0 = _mm256_loadu_ps(a + i);
            s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b0 + i), s0);
            t0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b1 + i), t0);
        }
        float u = hsum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
        float v = hsum(_mm256_add_ps(_mm256_add_ps(t0, t1), _mm256_add_ps(t2, t3)));
        for (; i < n; ++i) {
            u += a[i] * b0[i];
            v += a[i] * b1[i];
        }
        out[c] = u;
        out[c + 1] = v;
    }
}

// dot_f32_x4 over a group of rows, a piece of k at a time: each row's two
// passes (two columns each) run over the piece with their eight sums loaded
// from and stored back to the row's slot, so every sum meets the same
// multiply-adds in the same order as in one pass over the whole row, and the
// four columns' piece (16 KB) stays in L1 for every row of the group, where
// four whole columns of 2048 and more spill to L2 at every row. While a piece
// runs, the row's next piece (or the next group's piece of the same row) is
// asked for into L2, two lines a step (into L1 it pushed the columns out;
// pieces of 256 and 512 read slower than 1024; kDotPiece). Lengths that are
// not a multiple of 32, or short enough to fit whole, go row by row.
void dot_f32_x4_rows_v(const float* a, std::size_t lda, int rows, const float* const* b, std::int64_t n,
                       float* out) {
    if (n % 32 != 0 || n <= kDotPiece) {
        for (int r = 0; r < rows; ++r) dot_f32_x4_v(a + static_cast<std::size_t>(r) * lda, b, n, out + 4 * r);
        return;
    }
    // Per row: columns (0, 1) then (2, 3), four 8-lane sums each.
    alignas(32) float sums[kDotRowsMax][2][8][8];
    for (std::int64_t k0 = 0; k0 < n; k0 += kDotPiece) {
        const std::int64_t k1 = std::min(n, k0 + kDotPiece);
        for (int r = 0; r < rows; ++r) {
            const float* row = a + static_cast<std::size_t>(r) * lda;
            // The piece this row reads next: its own next piece, or after its
            // last the same row of the next group.
            const char* ahead = k1 < n ? reinterpret_cast<const char*>(row + k1)
                                       : reinterpret_cast<const char*>(row + kDotRowsMax * lda);
            for (int pass = 0; pass < 2; ++pass) {
                const float* b0 = b[2 * pass] + k0;
                const float* b1 = b[2 * pass + 1] + k0;
                float* slot = sums[r][pass][0];
                __m256 s0, s1, s2, s3, t0, t1, t2, t3;
                if (k0 == 0) {
                    s0 = s1 = s2 = s3 = t0 = t1 = t2 = t3 = _mm256_setzero_ps();
                } else {
                    s0 = _mm256_load_ps(slot);
                    s1 = _mm256_load_ps(slot + 8);
                    s2 = _mm256_load_ps(slot + 16);
                    s3 = _mm256_load_ps(slot + 24);
                    t0 = _mm256_load_ps(slot + 32);
                    t1 = _mm256_load_ps(slot + 40);
                    t2 = _mm256_load_ps(slot + 48);
                    t3 = _mm256_load_ps(slot + 56);
                }
                const float* x = row + k0;
                for (std::int64_t i = 0; i < k1 - k0; i += 32) {
                    // Two lines of the next piece per step of 32 (128 bytes): the whole piece.
                    if (pass == 0) {
                        _mm_prefetch(ahead + 4 * i, _MM_HINT_T1);
                        _mm_prefetch(ahead + 4 * i + 64, _MM_HINT_T1);
                    }
                    const __m256 a0 = _mm256_loadu_ps(x + i), a1 = _mm256_loadu_ps(x + i + 8),
                                 a2 = _mm256_loadu_ps(x + i + 16), a3 = _mm256_loadu_ps(x + i + 24);
                    s0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b0 + i), s0);
                    s1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b0 + i + 8), s1);
                    s2 = _mm256_fmadd_ps(a2, _mm256_loadu_ps(b0 + i + 16), s2);
                    s3 = _mm256_fmadd_ps(a3, _mm256_loadu_ps(b0 + i + 24), s3);
                    t0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b1 + i), t0);
                    t1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b1 + i + 8), t1);
                    t2 = _mm256_fmadd_ps(a2, _mm256_loadu_ps(b1 + i + 16), t2);
                    t3 = _mm256_fmadd_ps(a3, _mm256_loadu_ps(b1 + i + 24), t3);
                }
                if (k1 == n) {
                    out[4 * r + 2 * pass] = hsum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
                    out[4 * r + 2 * pass + 1] =
                        hsum(_mm256_add_ps(_mm256_add_ps(t0, t1), _mm256_add_ps(t2, t3)));
                } else {
                    _mm256_store_ps(slot, s0);
                    _mm256_store_ps(slot + 8, s1);
                    _mm256_store_ps(slot + 16, s2);
                    _mm256_store_ps(slot + 24, s3);
                    _mm256_store_ps(slot + 32, t0);
                    _mm256_store_ps(slot + 40, t1);
                    _mm256_store_ps(slot + 48, t2);
                    _mm256_store_ps(slot + 56, t3);
                }
            }
        }
    }
}

std::int64_t first_above_v(const float* x, std::int64_t n, float t) {
    const __m256 vt = _mm256_set1_ps(t);
    std::int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // Ordered, non-signalling: false for a NaN, as the scalar test is.
        const __m256 c0 = _mm256_cmp_ps(_mm256_loadu_ps(x + i), vt, _CMP_GT_OQ);
        const __m256 c1 = _mm256_cmp_ps(_mm256_loadu_ps(x + i + 8), vt, _CMP_GT_OQ);
        const __m256 c2 = _mm256_cmp_ps(_mm256_loadu_ps(x + i + 16), vt, _CMP_GT_OQ);
        const __m256 c3 = _mm256_cmp_ps(_mm256_loadu_ps(x + i + 24), vt, _CMP_GT_OQ);
        if (_mm256_movemask_ps(_mm256_or_ps(_mm256_or_ps(c0, c1), _mm256_or_ps(c2, c3))) != 0) break;
    }
    for (; i + 8 <= n; i += 8) {
        const int m = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x + i), vt, _CMP_GT_OQ));
        if (m != 0) return i + __builtin_ctz(static_cast<unsigned>(m));
    }
    for (; i < n; ++i) {
        if (x[i] > t) return i;
    }
    return n;
}

void axpy_f32_v(float* y, const float* x, float a, std::int64_t n) {
    const __m256 va = _mm256_set1_ps(a);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}
void axpy_f16_v(float* y, const std::uint16_t* x, float a, std::int64_t n) {
    const __m256 va = _mm256_set1_ps(a);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 xv = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, xv, _mm256_loadu_ps(y + i)));
    }
    for (; i < n; ++i) y[i] += a * half_to_float(x[i]);
}
// Four axpy_f16_v in a row with y kept in registers between them.
void axpy4_f16_v(float* y, const std::uint16_t* const* x, const float* s, std::int64_t n) {
    const __m256 a0 = _mm256_set1_ps(s[0]), a1 = _mm256_set1_ps(s[1]), a2 = _mm256_set1_ps(s[2]),
                 a3 = _mm256_set1_ps(s[3]);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        auto row = [&](int r) {
            return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x[r] + i)));
        };
        __m256 v = _mm256_loadu_ps(y + i);
        v = _mm256_fmadd_ps(a0, row(0), v);
        v = _mm256_fmadd_ps(a1, row(1), v);
        v = _mm256_fmadd_ps(a2, row(2), v);
        v = _mm256_fmadd_ps(a3, row(3), v);
        _mm256_storeu_ps(y + i, v);
    }
    for (int r = 0; r < 4; ++r) {
        for (std::int64_t j = i; j < n; ++j) y[j] += s[r] * half_to_float(x[r][j]);
    }
}
float sum_f32_v(const float* x, std::int64_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_add_ps(s0, _mm256_loadu_ps(x + i));
        s1 = _mm256_add_ps(s1, _mm256_loadu_ps(x + i + 8));
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_add_ps(s0, _mm256_loadu_ps(x + i));
    float s = hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) s += x[i];
    return s;
}
float max_f32_v(const float* x, std::int64_t n) {
    __m256 m = _mm256_set1_ps(-__builtin_inff());
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) m = _mm256_max_ps(m, _mm256_loadu_ps(x + i));
    float r = hmax(m);
    for (; i < n; ++i) r = x[i] > r ? x[i] : r;
    return r;
}
void scale_f32_v(float* y, const float* x, float s, std::int64_t n) {
    const __m256 vs = _mm256_set1_ps(s);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), vs));
    for (; i < n; ++i) y[i] = x[i] * s;
}
void add_f32_v(float* y, const float* a, const float* b, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    for (; i < n; ++i) y[i] = a[i] + b[i];
}
void mul_f32_v(float* y, const float* a, const float* b, std::int64_t n) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    for (; i < n; ++i) y[i] = a[i] * b[i];
}
void add_scalar_f32_v(float* y, const float* x, float s, std::int64_t n) {
    const __m256 vs = _mm256_set1_ps(s);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_loadu_ps(x + i), vs));
    for (; i < n; ++i) y[i] = x[i] + s;
}
float exp_sum_f32_v(float* y, const float* x, float shift, std::int64_t n) {
    const __m256 vs = _mm256_set1_ps(shift);
    __m256 acc = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), vs));
        _mm256_storeu_ps(y + i, e);
        acc = _mm256_add_ps(acc, e);
    }
    float s = hsum(acc);
    if (i < n) {
        float in[8], out[8];
        const std::int64_t rest = n - i;
        for (int j = 0; j < 8; ++j) in[j] = j < rest ? x[i + j] - shift : -__builtin_inff();
        _mm256_storeu_ps(out, exp8(_mm256_loadu_ps(in)));
        for (int j = 0; j < rest; ++j) {
            y[i + j] = out[j];
            s += out[j];
        }
    }
    return s;
}

template <typename F>
inline void map8(float* y, const float* x, std::int64_t n, F f) {
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, f(_mm256_loadu_ps(x + i)));
    if (i < n) {
        float in[8] = {}, out[8];
        for (std::int64_t j = 0; j < n - i; ++j) in[j] = x[i + j];
        _mm256_storeu_ps(out, f(_mm256_loadu_ps(in)));
        for (std::int64_t j = 0; j < n - i; ++j) y[i + j] = out[j];
    }
}
void log_f32_v(float* y, const float* x, std::int64_t n) {
    map8(y, x, n, [](__m256 v) { return log8(v); });
}
void relu_f32_v(float* y, const float* x, std::int64_t n) {
    map8(y, x, n, [](__m256 v) { return _mm256_max_ps(v, _mm256_setzero_ps()); });
}
void gelu_f32_v(float* y, const float* x, std::int64_t n) {
    map8(y, x, n, [](__m256 v) {
        const __m256 e = erfc8(_mm256_mul_ps(v, _mm256_set1_ps(-0.70710678118654752f)));
        return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), v), e);
    });
}

// 6 rows of weights broadcast against a 16-column packed panel: 12 accumulators
// fed by two panel loads and six broadcasts per step, 15 of the 16 registers.
// (3 rows by 32 columns needs 17: one panel vector is then read from memory
// again by every multiply-add that uses it.)
constexpr int kMr = 6;
constexpr int kNr = 16;
constexpr int kNv = kNr / 8;

template <int MR>
void tile(const float* w, std::size_t ldw, const float* xp, std::int64_t k, float* c, bool accumulate,
          const Ahead& ahead) {
    const std::int64_t per = lines_per_step(ahead, k);
    __m256 a[MR][kNv];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
#pragma GCC unroll 4
        for (int v = 0; v < kNv; ++v) a[i][v] = _mm256_setzero_ps();
    }
    for (std::int64_t p = 0; p < k; ++p) {
        if (per != 0 && p % 16 == 0) fetch_ahead(ahead, p, per);
        __m256 x[kNv];
#pragma GCC unroll 4
        for (int v = 0; v < kNv; ++v) x[v] = _mm256_load_ps(xp + p * kNr + 8 * v);
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            const __m256 b = _mm256_broadcast_ss(w + i * ldw + p);
#pragma GCC unroll 4
            for (int v = 0; v < kNv; ++v) a[i][v] = _mm256_fmadd_ps(b, x[v], a[i][v]);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        float* out = c + i * kNr;
#pragma GCC unroll 4
        for (int v = 0; v < kNv; ++v) {
            if (accumulate) a[i][v] = _mm256_add_ps(a[i][v], _mm256_load_ps(out + 8 * v));
            _mm256_store_ps(out + 8 * v, a[i][v]);
        }
    }
}

void gemm_tile_v(const float* w, std::size_t ldw, int mr, const float* xp, std::int64_t k, float* c,
                 bool accumulate, const Ahead& ahead) {
    switch (mr) {
        case 6:
            tile<6>(w, ldw, xp, k, c, accumulate, ahead);
            break;
        case 5:
            tile<5>(w, ldw, xp, k, c, accumulate, ahead);
            break;
        case 4:
            tile<4>(w, ldw, xp, k, c, accumulate, ahead);
            break;
        case 3:
            tile<3>(w, ldw, xp, k, c, accumulate, ahead);
            break;
        case 2:
            tile<2>(w, ldw, xp, k, c, accumulate, ahead);
            break;
        default:
            tile<1>(w, ldw, xp, k, c, accumulate, ahead);
            break;
    }
}

void pack_panel_v(const float* const* rows, int valid, int nr, std::int64_t k, float* xp) {
    std::int64_t p = 0;
    for (; p + 8 <= k; p += 8) {
        for (int j0 = 0; j0 < nr; j0 += 8) {
            __m256 r[8];
            for (int j = 0; j < 8; ++j) {
                r[j] = j0 + j < valid ? _mm256_loadu_ps(rows[j0 + j] + p) : _mm256_setzero_ps();
            }
            transpose8(r);
            for (int q = 0; q < 8; ++q) _mm256_storeu_ps(xp + (p + q) * nr + j0, r[q]);
        }
    }
    for (; p < k; ++p) {
        for (int j = 0; j < nr; ++j) xp[p * nr + j] = j < valid ? rows[j][p] : 0.0f;
    }
}

// Stores lanes 0 .. n - 1 of v (n < 8) to p.
inline void store_first(float* p, __m256 v, int n) {
    __m128 lo = _mm256_castps256_ps128(v);
    if (n >= 4) {
        _mm_storeu_ps(p, lo);
        lo = _mm256_extractf128_ps(v, 1);
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        _mm_storel_pi(reinterpret_cast<__m64*>(p), lo);
        lo = _mm_movehl_ps(lo, lo);
        p += 2;
        n -= 2;
    }
    if (n >= 1) _mm_store_ss(p, lo);
}

void store_tile_v(const float* t, int mr, int nr, int nc, float* c, std::size_t ldc) {
    // Taller tiles (the AVX-512 product's) go as eight rows and the rest.
    if (mr > 8) {
        store_tile_v(t, 8, nr, nc, c, ldc);
        store_tile_v(t + 8 * nr, mr - 8, nr, nc, c + 8, ldc);
        return;
    }
    int j0 = 0;
    if (mr == 8) {
        for (; j0 + 8 <= nc; j0 += 8) {
            __m256 r[8];
            for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(t + i * nr + j0);
            transpose8(r);
            for (int j = 0; j < 8; ++j) _mm256_storeu_ps(c + (j0 + j) * ldc, r[j]);
        }
    } else if (mr > 1 && mr < 8) {
        // Short tiles: the missing rows are zeros and each store writes only the
        // first mr lanes, in plain 4-, 2- and 1-lane stores (a masked store is
        // many times dearer on some cores).
        for (; j0 + 8 <= nc; j0 += 8) {
            __m256 r[8];
            for (int i = 0; i < 8; ++i) r[i] = i < mr ? _mm256_loadu_ps(t + i * nr + j0) : _mm256_setzero_ps();
            transpose8(r);
            for (int j = 0; j < 8; ++j) store_first(c + (j0 + j) * ldc, r[j], mr);
        }
    }
    for (int j = j0; j < nc; ++j) {
        for (int i = 0; i < mr; ++i) c[j * ldc + i] = t[i * nr + j];
    }
}

// Loads lanes 0 .. n - 1 (n < 8) from p, the rest zero: store_first's reverse.
inline __m256 load_first(const float* p, int n) {
    __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
    int at = 0;
    if (n >= 4) {
        lo = _mm_loadu_ps(p);
        at = 4;
    }
    __m128 part = _mm_setzero_ps();
    const int rest = n - at;
    if (rest == 1) {
        part = _mm_load_ss(p + at);
    } else if (rest >= 2) {
        // Two floats in one 8-byte load that asks for no alignment (p is
        // only 4-byte aligned; a load of a double would ask for 8).
        part = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at)));
        if (rest == 3) part = _mm_insert_ps(part, _mm_load_ss(p + at + 2), 0x20);
    }
    if (at == 4) {
        hi = part;
    } else {
        lo = part;
    }
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// The finishing step of one transposed column (lanes 0 .. mr - 1): the same
// single adds and max as add_scalar_f32_v, relu_f32_v and add_f32_v.
inline __m256 finish_column(__m256 v, __m256 bias, bool has_bias, bool relu, const float* residual, int mr) {
    if (has_bias) v = _mm256_add_ps(v, bias);
    if (relu) v = _mm256_max_ps(v, _mm256_setzero_ps());
    if (residual != nullptr) v = _mm256_add_ps(v, mr == 8 ? _mm256_loadu_ps(residual) : load_first(residual, mr));
    return v;
}

void store_tile_finish_v(const float* t, int mr, int nr, int nc, float* c, std::size_t ldc, const float* bias,
                         bool relu, const float* residual) {
    if (bias == nullptr && !relu && residual == nullptr) {
        store_tile_v(t, mr, nr, nc, c, ldc);  // nothing to add: the plain store is quicker
        return;
    }
    if (mr > 8) {
        store_tile_finish_v(t, 8, nr, nc, c, ldc, bias, relu, residual);
        store_tile_finish_v(t + 8 * nr, mr - 8, nr, nc, c + 8, ldc, bias != nullptr ? bias + 8 : nullptr, relu,
                            residual != nullptr ? residual + 8 : nullptr);
        return;
    }
    const bool has_bias = bias != nullptr;
    const __m256 bv = !has_bias ? _mm256_setzero_ps() : mr == 8 ? _mm256_loadu_ps(bias) : load_first(bias, mr);
    int j0 = 0;
    if (mr > 1) {
        for (; j0 + 8 <= nc; j0 += 8) {
            __m256 r[8];
            for (int i = 0; i < 8; ++i) r[i] = i < mr ? _mm256_loadu_ps(t + i * nr + j0) : _mm256_setzero_ps();
            transpose8(r);
            for (int j = 0; j < 8; ++j) {
                const std::size_t at = static_cast<std::size_t>(j0 + j) * ldc;
                const __m256 v = finish_column(r[j], bv, has_bias, relu, residual != nullptr ? residual + at : nullptr, mr);
                if (mr == 8) {
                    _mm256_storeu_ps(c + at, v);
                } else {
                    store_first(c + at, v, mr);
                }
            }
        }
    }
    // The columns left over: the portable store's, with the same single operations.
    if (j0 < nc) {
        const std::size_t at = static_cast<std::size_t>(j0) * ldc;
        scalar().store_tile_finish(t + j0, mr, nr, nc - j0, c + at, ldc, bias, relu,
                                   residual != nullptr ? residual + at : nullptr);
    }
}

// Sixteen lanes of the four sums at a time stay in registers over a block of
// eight rows, the block's rows staying in L1 for every sixteen lanes (rows
// lie a cache position apart, often at a power-of-two stride): each lane
// meets the rows in order, one multiply-add each, as axpy_f16_v's do.
void axpy_f16_rows_x4_v(float* const* y, const std::uint16_t* x, std::size_t stride, const float* const* s,
                        std::int64_t rows, std::int64_t n) {
    constexpr std::int64_t kBlock = 8;
    for (std::int64_t j0 = 0; j0 < rows; j0 += kBlock) {
        const std::int64_t j1 = std::min(rows, j0 + kBlock);
        for (std::int64_t i = 0; i < n; i += 8) {
            const bool two = i + 16 <= n;
            __m256 a[4][2];
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) {
                a[c][0] = _mm256_loadu_ps(y[c] + i);
                a[c][1] = two ? _mm256_loadu_ps(y[c] + i + 8) : _mm256_setzero_ps();
            }
            for (std::int64_t j = j0; j < j1; ++j) {
                const std::uint16_t* row = x + static_cast<std::size_t>(j) * stride + i;
                const __m256 x0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
                const __m256 x1 =
                    two ? _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8))) : x0;
#pragma GCC unroll 4
                for (int c = 0; c < 4; ++c) {
                    const float w = s[c][j];
                    if (w == 0.0f) continue;
                    const __m256 wv = _mm256_set1_ps(w);
                    a[c][0] = _mm256_fmadd_ps(wv, x0, a[c][0]);
                    a[c][1] = _mm256_fmadd_ps(wv, x1, a[c][1]);
                }
            }
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) {
                _mm256_storeu_ps(y[c] + i, a[c][0]);
                if (two) _mm256_storeu_ps(y[c] + i + 8, a[c][1]);
            }
            if (two) i += 8;
        }
    }
}

void q4_0_to_q8_0_v(const BlockQ4_0* in, BlockQ8_0* out, std::int64_t nblk) {
    const __m128i mask = _mm_set1_epi8(0x0f);
    const __m128i eight = _mm_set1_epi8(8);
    for (std::int64_t b = 0; b < nblk; ++b) {
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[b].qs));
        out[b].d = in[b].d;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[b].qs), _mm_sub_epi8(_mm_and_si128(q, mask), eight));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[b].qs + 16),
                         _mm_sub_epi8(_mm_and_si128(_mm_srli_epi16(q, 4), mask), eight));
    }
}

void quantise_column_v(const float* x, std::int64_t nblk, std::int8_t* xq, std::size_t block_stride,
                       std::size_t k4_stride, float* xd, std::int32_t* xs, std::size_t d_stride) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256i perm = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (std::int64_t b = 0; b < nblk; ++b) {
        const float* v = x + b * kQuantBlock;
        __m256 v0 = _mm256_loadu_ps(v), v1 = _mm256_loadu_ps(v + 8), v2 = _mm256_loadu_ps(v + 16),
               v3 = _mm256_loadu_ps(v + 24);
        __m256 m = _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(sign, v0), _mm256_andnot_ps(sign, v1)),
                                 _mm256_max_ps(_mm256_andnot_ps(sign, v2), _mm256_andnot_ps(sign, v3)));
        const float amax = hmax(m);
        xd[b * d_stride] = amax / 127.0f;
        const __m256 id = _mm256_set1_ps(amax > 0.0f ? 127.0f / amax : 0.0f);
        const __m256i i0 = _mm256_cvtps_epi32(_mm256_mul_ps(v0, id)),
                      i1 = _mm256_cvtps_epi32(_mm256_mul_ps(v1, id)),
                      i2 = _mm256_cvtps_epi32(_mm256_mul_ps(v2, id)),
                      i3 = _mm256_cvtps_epi32(_mm256_mul_ps(v3, id));
        const __m256i total = _mm256_add_epi32(_mm256_add_epi32(i0, i1), _mm256_add_epi32(i2, i3));
        __m128i t = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4e));
        t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xb1));
        xs[b * d_stride] = 128 * _mm_cvtsi128_si32(t);
        __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(i0, i1), _mm256_packs_epi32(i2, i3));
        packed = _mm256_permutevar8x32_epi32(packed, perm);
        alignas(32) std::uint32_t words[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(words), packed);
        std::int8_t* out = xq + b * block_stride;
        for (int k4 = 0; k4 < 8; ++k4) std::memcpy(out + k4 * k4_stride, &words[k4], 4);
    }
}

// Block products in integers without dot-product instructions: the sign of
// one side moves onto the other (|w| unsigned times x * sign(w)), so one
// multiply-add of byte pairs takes 32 products into 16-bit pairs that cannot
// saturate (|w| <= 128, |x| <= 127), and a second widens them to 32 bits. The
// integer sums are exact, so each block's dot is the portable kernel's; the
// float step (scale product, then one multiply, then one add, in block order)
// is kept apart from contraction so every output is its value to the bit.
inline __m256i dot_bytes(__m256i abs_w, __m256i x, __m256i w) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(abs_w, _mm256_sign_epi8(x, w)), _mm256_set1_epi16(1));
}

// a + b * s with no fused multiply-add: the product is rounded first.
inline __m256 add_product(__m256 a, __m256 b, __m256 s) {
    __m256 p = _mm256_mul_ps(b, s);
    __asm__("" : "+x"(p));
    return _mm256_add_ps(a, p);
}

// The integer tile: 4 weight rows by 16 columns of the panel laid out as
// [block][k/4][column][4 bytes]; 8 integer accumulators in registers, the
// float ones in the tile buffer (touched once per block).
constexpr int kQ8Mr = 4;
constexpr int kQ8Nr = 16;

// The tile's walk over the blocks, for rows in either layout. make(b) readies
// block b's |w| (and, for turned rows, its signed steps) in a small buffer
// (b & 1 its half), one block ahead: four-byte loads of a line just stored
// whole wait for the store to land, and the next block's weights are asked
// from memory a block early. The steps broadcast word(b, i, k4) and
// abs_word(b, i, k4) (loads, not ALU ops); scale(b, i) is row i's
// half-precision scale.
template <int MR, class Make, class Word, class AbsWord, class Scale>
[[gnu::always_inline]] inline void q8_blocks(const std::int8_t* xq, const float* xd, std::int64_t nblk, float* acc,
                                             Make make, Word word, AbsWord abs_word, Scale scale) {
#pragma GCC unroll 4
    for (int i = 0; i < MR; ++i) {
        _mm256_store_ps(acc + i * kQ8Nr, _mm256_setzero_ps());
        _mm256_store_ps(acc + i * kQ8Nr + 8, _mm256_setzero_ps());
    }
    const __m256i ones = _mm256_set1_epi16(1);
    if (nblk > 0) make(0);
    for (std::int64_t b = 0; b < nblk; ++b) {
        __m256i s0[MR], s1[MR];
        const std::int8_t* xb = xq + b * 32 * kQ8Nr;
        if (b + 1 < nblk) make(b + 1);
        // The eight steps unrolled, each row's sums pinned by an empty asm
        // after every step: otherwise the compiler reassociates them over the
        // block, keeps partial sums alive and spills them.
#pragma GCC unroll 8
        for (int k4 = 0; k4 < 8; ++k4) {
            const __m256i x0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(xb + k4 * 64));
            const __m256i x1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(xb + k4 * 64 + 32));
#pragma GCC unroll 4
            for (int i = 0; i < MR; ++i) {
                std::int32_t w4;
                __builtin_memcpy(&w4, word(b, i, k4), 4);
                std::int32_t abs4;
                __builtin_memcpy(&abs4, abs_word(b, i, k4), 4);
                const __m256i wv = _mm256_set1_epi32(w4);
                const __m256i aw = _mm256_set1_epi32(abs4);
                const __m256i p0 = _mm256_madd_epi16(_mm256_maddubs_epi16(aw, _mm256_sign_epi8(x0, wv)), ones);
                const __m256i p1 = _mm256_madd_epi16(_mm256_maddubs_epi16(aw, _mm256_sign_epi8(x1, wv)), ones);
                s0[i] = k4 == 0 ? p0 : _mm256_add_epi32(s0[i], p0);
                s1[i] = k4 == 0 ? p1 : _mm256_add_epi32(s1[i], p1);
                __asm__("" : "+x"(s0[i]), "+x"(s1[i]));
            }
        }
        const __m256 d0 = _mm256_load_ps(xd + b * kQ8Nr);
        const __m256 d1 = _mm256_load_ps(xd + b * kQ8Nr + 8);
#pragma GCC unroll 4
        for (int i = 0; i < MR; ++i) {
            const __m256 sc = _mm256_set1_ps(half_to_float(scale(b, i)));
            float* t = acc + i * kQ8Nr;
            _mm256_store_ps(t, add_product(_mm256_load_ps(t), _mm256_cvtepi32_ps(s0[i]), _mm256_mul_ps(d0, sc)));
            _mm256_store_ps(t + 8,
                            add_product(_mm256_load_ps(t + 8), _mm256_cvtepi32_ps(s1[i]), _mm256_mul_ps(d1, sc)));
        }
    }
}

// Plain rows: the steps are broadcast from the rows themselves, each row's
// |w| for a block taken once per block instead of once per four bytes.
template <int MR>
void q8_tile(const BlockQ8_0* w, std::size_t row_bytes, const std::int8_t* xq, const float* xd,
             std::int64_t nblk, float* acc) {
    const BlockQ8_0* rows[MR];
#pragma GCC unroll 4
    for (int i = 0; i < MR; ++i)
        rows[i] = reinterpret_cast<const BlockQ8_0*>(reinterpret_cast<const std::byte*>(w) + i * row_bytes);
    alignas(32) std::uint8_t abs_w[2][MR][32];
    q8_blocks<MR>(
        xq, xd, nblk, acc,
        [&](std::int64_t b) {
#pragma GCC unroll 4
            for (int i = 0; i < MR; ++i) {
                const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i][b].qs));
                _mm256_store_si256(reinterpret_cast<__m256i*>(abs_w[b & 1][i]), _mm256_abs_epi8(q));
            }
        },
        [&](std::int64_t b, int i, int k4) { return rows[i][b].qs + 4 * k4; },
        [&](std::int64_t b, int i, int k4) { return abs_w[b & 1][i] + 4 * k4; },
        [&](std::int64_t b, int i) { return rows[i][b].d; });
}

void q8_tile_v(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* xq, const float* xd,
               const std::int32_t*, std::int64_t nblk, float* acc) {
    switch (mr) {
        case 4:
            q8_tile<4>(w, row_bytes, xq, xd, nblk, acc);
            break;
        case 3:
            q8_tile<3>(w, row_bytes, xq, xd, nblk, acc);
            break;
        case 2:
            q8_tile<2>(w, row_bytes, xq, xd, nblk, acc);
            break;
        default:
            q8_tile<1>(w, row_bytes, xq, xd, nblk, acc);
            break;
    }
}

// q8_tile over turned weights (Q8_0_R16: a block's step k4 holds its group's
// 16 rows' four bytes side by side, each w + 128): a block's steps are made
// signed and their |w| taken into the buffer as [k4][row]. Four rows from a
// multiple of four lie side by side in one group, so a step of all of them is
// one 16-byte load; other tiles (the rows straddle two groups) copy each
// row's four bytes first. The integers and the float step are q8_tile's, so
// every value is its value to the bit.
template <int MR>
void q8r_tile(const std::byte* w, std::size_t row_bytes, std::int64_t m0, const std::int8_t* xq, const float* xd,
              std::int64_t nblk, float* acc) {
    // Row i's group and its place in it: block b's scale at 544 b + 2 lane,
    // its step k4 at 544 b + 32 + 64 k4 + 4 lane.
    const char* at[MR];
    int lane[MR];
#pragma GCC unroll 4
    for (int i = 0; i < MR; ++i) {
        const std::int64_t m = m0 + i;
        lane[i] = static_cast<int>(m % kTurnRows);
        // turned_group's sum, written out: no shared inline code in this file.
        at[i] = reinterpret_cast<const char*>(w) + (m / kTurnRows) * kTurnRows * static_cast<std::ptrdiff_t>(row_bytes);
    }
    static_assert(kQ8Mr <= 4 && kTurnRows % 4 == 0);
    const __m256i k128 = _mm256_set1_epi8(static_cast<char>(0x80));
    alignas(32) std::int8_t steps[2][8][16];
    alignas(32) std::uint8_t abs_steps[2][8][16];
    auto block = [](std::int64_t b) { return b * static_cast<std::ptrdiff_t>(kTurnBlockBytes); };
    // Steps k4 and k4 + 1 (k4 even) made signed, kept with their |w|.
    auto keep = [&](std::int64_t b, int k4, __m256i u) {
        const __m256i q = _mm256_xor_si256(u, k128);
        _mm256_store_si256(reinterpret_cast<__m256i*>(steps[b & 1][k4]), q);
        _mm256_store_si256(reinterpret_cast<__m256i*>(abs_steps[b & 1][k4]), _mm256_abs_epi8(q));
    };
    auto word = [&](std::int64_t b, int i, int k4) { return steps[b & 1][k4] + 4 * i; };
    auto abs_word = [&](std::int64_t b, int i, int k4) { return abs_steps[b & 1][k4] + 4 * i; };
    auto scale = [&](std::int64_t b, int i) {
        std::uint16_t h;
        __builtin_memcpy(&h, at[i] + block(b) + 2 * lane[i], 2);
        return h;
    };
    if (m0 % 4 == 0) {
        q8_blocks<MR>(
            xq, xd, nblk, acc,
            [&](std::int64_t b) {
                const char* step = at[0] + block(b) + 32 + 4 * lane[0];
#pragma GCC unroll 4
                for (int k4 = 0; k4 < 8; k4 += 2) {
                    keep(b, k4, _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(step + 64 * k4 + 64),
                                                    reinterpret_cast<const __m128i*>(step + 64 * k4)));
                }
            },
            word, abs_word, scale);
        return;
    }
    q8_blocks<MR>(
        xq, xd, nblk, acc,
        [&](std::int64_t b) {
            for (int k4 = 0; k4 < 8; k4 += 2) {
                alignas(32) std::int32_t words[8] = {};
                for (int i = 0; i < MR; ++i) {
                    for (int h = 0; h < 2; ++h)
                        __builtin_memcpy(&words[4 * h + i], at[i] + block(b) + 32 + 64 * (k4 + h) + 4 * lane[i], 4);
                }
                keep(b, k4, _mm256_load_si256(reinterpret_cast<const __m256i*>(words)));
            }
        },
        word, abs_word, scale);
}

void q8r_tile_v(const std::byte* w, std::size_t row_bytes, std::int64_t m0, int mr, const std::int8_t* xq,
                const float* xd, const std::int32_t*, std::int64_t nblk, float* acc) {
    switch (mr) {
        case 4:
            q8r_tile<4>(w, row_bytes, m0, xq, xd, nblk, acc);
            break;
        case 3:
            q8r_tile<3>(w, row_bytes, m0, xq, xd, nblk, acc);
            break;
        case 2:
            q8r_tile<2>(w, row_bytes, m0, xq, xd, nblk, acc);
            break;
        default:
            q8r_tile<1>(w, row_bytes, m0, xq, xd, nblk, acc);
            break;
    }
}

// Eight lanes' 32-bit sums of eight vectors: lane i of the result is the sum of v[i].
inline __m256i sum_lanes8(const __m256i* v) {
    const __m256i h01 = _mm256_hadd_epi32(v[0], v[1]), h23 = _mm256_hadd_epi32(v[2], v[3]);
    const __m256i h45 = _mm256_hadd_epi32(v[4], v[5]), h67 = _mm256_hadd_epi32(v[6], v[7]);
    const __m256i q0 = _mm256_hadd_epi32(h01, h23), q1 = _mm256_hadd_epi32(h45, h67);
    // q0: rows 0-3, low then high halves; q1: rows 4-7.
    return _mm256_add_epi32(_mm256_permute2x128_si256(q0, q1, 0x20), _mm256_permute2x128_si256(q0, q1, 0x31));
}

constexpr int kQ8GemvMr = 8;

// Eight weight rows against up to four columns: per block, each row's 32
// bytes meet every column (read from memory once, then from L1), the eight
// rows' sums of one column land in one vector, and its float step runs for
// the eight rows at once.
// The eight rows are read block by block, eight short streams the hardware
// prefetcher barely starts on: the next eight rows (usually the caller's next
// call) are fetched meanwhile, at the same pace.
template <int NC>
void q8_gemv_rows(const BlockQ8_0* const* rows, std::size_t row_bytes, const std::int8_t* const* xq,
                  const float* const* xd, std::int64_t nblk, float* out) {
    __m256 acc[NC];
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) acc[c] = _mm256_setzero_ps();
    const char* next = reinterpret_cast<const char*>(rows[0]) + 8 * row_bytes;
    const std::size_t group_bytes = 8 * row_bytes;
    const std::size_t chunk = group_bytes / static_cast<std::size_t>(nblk > 0 ? nblk : 1);
    for (std::int64_t b = 0; b < nblk; ++b) {
        {
            const std::size_t from = chunk * static_cast<std::size_t>(b);
            const std::size_t to = b + 1 == nblk ? group_bytes : from + chunk;
            for (std::size_t at = from & ~std::size_t(63); at < to; at += 64) _mm_prefetch(next + at, _MM_HINT_T0);
        }
        const __m128i halves = _mm_setr_epi16(
            static_cast<short>(rows[0][b].d), static_cast<short>(rows[1][b].d), static_cast<short>(rows[2][b].d),
            static_cast<short>(rows[3][b].d), static_cast<short>(rows[4][b].d), static_cast<short>(rows[5][b].d),
            static_cast<short>(rows[6][b].d), static_cast<short>(rows[7][b].d));
        const __m256 wd = _mm256_cvtph_ps(halves);
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq[c] + b * 32));
            __m256i p[8];
            // |w| on the unsigned side: a weight of -128 has no positive int8.
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i][b].qs));
                p[i] = dot_bytes(_mm256_abs_epi8(wv), x, wv);
            }
            const __m256 sums = _mm256_cvtepi32_ps(sum_lanes8(p));
            acc[c] = add_product(acc[c], sums, _mm256_mul_ps(wd, _mm256_set1_ps(xd[c][b])));
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) _mm256_storeu_ps(out + c * kQ8GemvMr, acc[c]);
}

void q8_gemv_v(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* const* xq,
               const float* const* xd, const std::int32_t* const*, int nc, std::int64_t nblk, float* out) {
    // Missing rows repeat the last one; their sums land in lanes nobody reads.
    const BlockQ8_0* rows[8];
    for (int i = 0; i < 8; ++i) {
        rows[i] = reinterpret_cast<const BlockQ8_0*>(reinterpret_cast<const std::byte*>(w) +
                                                     (i < mr ? i : mr - 1) * row_bytes);
    }
    switch (nc) {
        case 4:
            q8_gemv_rows<4>(rows, row_bytes, xq, xd, nblk, out);
            break;
        case 3:
            q8_gemv_rows<3>(rows, row_bytes, xq, xd, nblk, out);
            break;
        case 2:
            q8_gemv_rows<2>(rows, row_bytes, xq, xd, nblk, out);
            break;
        default:
            q8_gemv_rows<1>(rows, row_bytes, xq, xd, nblk, out);
            break;
    }
}

// One turned group's 16 rows against nc <= 4 columns, the rows in the lanes:
// a block's step k4 is two loads of eight rows' four bytes, made signed and
// their |w| taken once for every column, and each column's four bytes are
// broadcast against them, so no sum crosses lanes. Each lane's integer sum is
// the row's exact dot of the block and the float step is q8_gemv's (scale
// product, one multiply, one add, in block order): every value is its value
// to the bit. The next group's block b is asked for at block b.
template <int NC>
void q8r_gemv(const std::byte* group, const std::int8_t* const* xq, const float* const* xd, std::int64_t nblk,
              float* out) {
    __m256 acc[2][NC];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c) acc[h][c] = _mm256_setzero_ps();
    }
    const __m256i k128 = _mm256_set1_epi8(static_cast<char>(0x80)), ones = _mm256_set1_epi16(1);
    const char* base = reinterpret_cast<const char*>(group);
    const char* next = base + static_cast<std::ptrdiff_t>(nblk) * static_cast<std::ptrdiff_t>(kTurnBlockBytes);
    for (std::int64_t b = 0; b < nblk; ++b) {
        const std::ptrdiff_t off = b * static_cast<std::ptrdiff_t>(kTurnBlockBytes);
        for (std::size_t l = 0; l < kTurnBlockBytes + 63; l += 64) _mm_prefetch(next + off + l, _MM_HINT_T0);
        const char* blk = base + off;
        __m256i s[2][NC];
#pragma GCC unroll 8
        for (int k4 = 0; k4 < 8; ++k4) {
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m256i q = _mm256_xor_si256(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 32 + 64 * k4 + 32 * h)), k128);
                const __m256i aq = _mm256_abs_epi8(q);
#pragma GCC unroll 4
                for (int c = 0; c < NC; ++c) {
                    std::int32_t x4;
                    __builtin_memcpy(&x4, xq[c] + b * 32 + 4 * k4, 4);
                    const __m256i p =
                        _mm256_madd_epi16(_mm256_maddubs_epi16(aq, _mm256_sign_epi8(_mm256_set1_epi32(x4), q)), ones);
                    s[h][c] = k4 == 0 ? p : _mm256_add_epi32(s[h][c], p);
                }
            }
        }
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const __m256 wd = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 16 * h)));
#pragma GCC unroll 4
            for (int c = 0; c < NC; ++c) {
                acc[h][c] = add_product(acc[h][c], _mm256_cvtepi32_ps(s[h][c]),
                                        _mm256_mul_ps(wd, _mm256_set1_ps(xd[c][b])));
            }
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) {
        _mm256_storeu_ps(out + c * kTurnRows, acc[0][c]);
        _mm256_storeu_ps(out + c * kTurnRows + 8, acc[1][c]);
    }
}

void q8r_gemv_v(const std::byte* group, const std::int8_t* const* xq, const float* const* xd,
                const std::int32_t* const*, int nc, std::int64_t nblk, float* out) {
    switch (nc) {
        case 4:
            q8r_gemv<4>(group, xq, xd, nblk, out);
            break;
        case 3:
            q8r_gemv<3>(group, xq, xd, nblk, out);
            break;
        case 2:
            q8r_gemv<2>(group, xq, xd, nblk, out);
            break;
        default:
            q8r_gemv<1>(group, xq, xd, nblk, out);
            break;
    }
}

// A query's scores four keys at a time, the rest one at a time: the kernels'
// own sums, as the callers took them before.
void dot_f16_rows_v(const std::uint16_t* x, std::size_t stride, const float* b, std::int64_t rows, std::int64_t n,
                    float* out) {
    std::int64_t j = 0;
    for (; j + 4 <= rows; j += 4) {
        const std::uint16_t* four[4];
        for (int r = 0; r < 4; ++r) four[r] = x + static_cast<std::size_t>(j + r) * stride;
        dot4_f16_f32_v(four, b, n, out + j);
    }
    for (; j < rows; ++j) out[j] = dot_f16_f32_v(x + static_cast<std::size_t>(j) * stride, b, n);
}

// Four queries over the same keys, one after another: each query's own scores.
void dot_f16_rows_x4_v(const std::uint16_t* x, std::size_t stride, const float* const* b, std::int64_t rows,
                       std::int64_t n, float* const* out) {
    for (int c = 0; c < 4; ++c) dot_f16_rows_v(x, stride, b[c], rows, n, out[c]);
}

const Table kAvx2{
    "avx2",
    f16_to_f32_v,
    f32_to_f16_v,
    bf16_to_f32_v,
    q8_0_to_f32_v,
    q4_0_to_f32_v,
    dot_f32_v,
    dot_f16_f32_v,
    axpy_f32_v,
    axpy_f16_v,
    sum_f32_v,
    max_f32_v,
    scale_f32_v,
    add_f32_v,
    mul_f32_v,
    add_scalar_f32_v,
    exp_sum_f32_v,
    log_f32_v,
    relu_f32_v,
    gelu_f32_v,
    kMr,
    kNr,
    gemm_tile_v,
    pack_panel_v,
    store_tile_v,
    kQ8Mr,
    kQ8Nr,
    q8_tile_v,
    q4_0_to_q8_0_v,
    kQ8GemvMr,
    q8_gemv_v,
    quantise_column_v,
    dot4_f16_f32_v,
    axpy4_f16_v,
    dot_f16_f32_x4_v,
    dot_f32_x4_v,
    first_above_v,
    store_tile_finish_v,
    axpy_f16_rows_x4_v,
    dot_f16_rows_v,
    dot_f32_x4_rows_v,
    dot_f16_rows_x4_v,
};

}  // namespace

const Table* avx2_table(bool vnni) {
    static const Table table = [vnni] {
        Table t = kAvx2;
        t.q8r_tile = q8r_tile_v;
        t.q8r_gemv = q8r_gemv_v;
        if (vnni) avxvnni_q8(t);
        return t;
    }();
    return &table;
}

}  // namespace mt::kernels
