// Integer tile on AVX-VNNI (VEX-encoded dot products on 256-bit registers), for
// CPUs that have it without AVX-512. Compiled with its own flags and entered
// only after the CPUID check.
#include <immintrin.h>

#include "tensor/kernels.hpp"

namespace mt::kernels {

namespace {

// 3 weight rows by 16 columns: 6 integer and 6 float accumulators fit the 16
// registers with the two panel vectors and the broadcast.
constexpr int kQ8Mr = 3;
constexpr int kQ8Nr = 16;

template <int MR>
void q8_tile(const BlockQ8_0* w, std::size_t row_bytes, const std::int8_t* xq, const float* xd,
             const std::int32_t* xs, std::int64_t nblk, float* acc) {
    __m256 f0[MR], f1[MR];
    const BlockQ8_0* rows[MR];
#pragma GCC unroll 4
    for (int i = 0; i < MR; ++i) {
        f0[i] = f1[i] = _mm256_setzero_ps();
        rows[i] = reinterpret_cast<const BlockQ8_0*>(reinterpret_cast<const std::byte*>(w) + i * row_bytes);
    }
    for (std::int64_t b = 0; b < nblk; ++b) {
        __m256i s0[MR], s1[MR];
#pragma GCC unroll 4
        for (int i = 0; i < MR; ++i) s0[i] = s1[i] = _mm256_setzero_si256();
        const std::int8_t* xb = xq + b * 32 * kQ8Nr;
#pragma GCC unroll 8
        for (int k4 = 0; k4 < 8; ++k4) {
            const __m256i x0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(xb + k4 * 64));
            const __m256i x1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(xb + k4 * 64 + 32));
#pragma GCC unroll 4
            for (int i = 0; i < MR; ++i) {
                std::uint32_t word;
                __builtin_memcpy(&word, rows[i][b].qs + 4 * k4, 4);
                const __m256i wv = _mm256_set1_epi32(static_cast<int>(word ^ 0x80808080u));
                s0[i] = _mm256_dpbusd_avx_epi32(s0[i], wv, x0);
                s1[i] = _mm256_dpbusd_avx_epi32(s1[i], wv, x1);
            }
        }
        const __m256 d0 = _mm256_load_ps(xd + b * kQ8Nr);
        const __m256 d1 = _mm256_load_ps(xd + b * kQ8Nr + 8);
        const __m256i c0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(xs + b * kQ8Nr));
        const __m256i c1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(xs + b * kQ8Nr + 8));
#pragma GCC unroll 4
        for (int i = 0; i < MR; ++i) {
            const __m256 scale = _mm256_set1_ps(_cvtsh_ss(rows[i][b].d));
            f0[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(s0[i], c0)), _mm256_mul_ps(d0, scale),
                                    f0[i]);
            f1[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(s1[i], c1)), _mm256_mul_ps(d1, scale),
                                    f1[i]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < MR; ++i) {
        _mm256_store_ps(acc + i * kQ8Nr, f0[i]);
        _mm256_store_ps(acc + i * kQ8Nr + 8, f1[i]);
    }
}

void q8_tile_v(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* xq, const float* xd,
               const std::int32_t* xs, std::int64_t nblk, float* acc) {
    switch (mr) {
        case 3:
            q8_tile<3>(w, row_bytes, xq, xd, xs, nblk, acc);
            break;
        case 2:
            q8_tile<2>(w, row_bytes, xq, xd, xs, nblk, acc);
            break;
        default:
            q8_tile<1>(w, row_bytes, xq, xd, xs, nblk, acc);
            break;
    }
}

}  // namespace

void avxvnni_q8(Table& t) {
    t.q8_mr = kQ8Mr;
    t.q8_nr = kQ8Nr;
    t.q8_tile = q8_tile_v;
    t.q8_exact = false;
    // The AVX2 turned kernels give the AVX2 tile's values, not this one's.
    t.q8r_tile = nullptr;
    t.q8r_gemv = nullptr;
}

}  // namespace mt::kernels
