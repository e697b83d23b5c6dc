// AVX-512 matrix product tile. The element-wise kernels are AVX2's (they are
// memory bound); only the product, which is compute bound, gets wider registers.
// Compiled with AVX-512 flags and entered only after the CPU check.
#include <immintrin.h>

#include "tensor/kernels.hpp"

namespace mt::kernels {

namespace {

// 8 weight rows broadcast against a 32-column panel: 16 accumulators of 16 lanes.
constexpr int kMr = 8;
constexpr int kNr = 32;

template <int MR>
void tile(const float* w, std::size_t ldw, const float* xp, std::int64_t k, float* c, bool accumulate) {
    __m512 a0[MR], a1[MR];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) a0[i] = a1[i] = _mm512_setzero_ps();
    for (std::int64_t p = 0; p < k; ++p) {
        const __m512 x0 = _mm512_load_ps(xp + p * kNr);
        const __m512 x1 = _mm512_load_ps(xp + p * kNr + 16);
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            const __m512 b = _mm512_set1_ps(w[i * ldw + p]);
            a0[i] = _mm512_fmadd_ps(b, x0, a0[i]);
            a1[i] = _mm512_fmadd_ps(b, x1, a1[i]);
        }
    }
    for (int i = 0; i < MR; ++i) {
        float* out = c + i * kNr;
        if (accumulate) {
            a0[i] = _mm512_add_ps(a0[i], _mm512_load_ps(out));
            a1[i] = _mm512_add_ps(a1[i], _mm512_load_ps(out + 16));
        }
        _mm512_store_ps(out, a0[i]);
        _mm512_store_ps(out + 16, a1[i]);
    }
}

void gemm_tile_v(const float* w, std::size_t ldw, int mr, const float* xp, std::int64_t k, float* c,
                 bool accumulate) {
    switch (mr) {
        case 8: tile<8>(w, ldw, xp, k, c, accumulate); break;
        case 7: tile<7>(w, ldw, xp, k, c, accumulate); break;
        case 6: tile<6>(w, ldw, xp, k, c, accumulate); break;
        case 5: tile<5>(w, ldw, xp, k, c, accumulate); break;
        case 4: tile<4>(w, ldw, xp, k, c, accumulate); break;
        case 3: tile<3>(w, ldw, xp, k, c, accumulate); break;
        case 2: tile<2>(w, ldw, xp, k, c, accumulate); break;
        default: tile<1>(w, ldw, xp, k, c, accumulate); break;
    }
}

}  // namespace

const Table* avx512_table() {
    static const Table table = [] {
        Table t = *avx2_table();
        t.name = "avx512";
        t.gemm_mr = kMr;
        t.gemm_nr = kNr;
        t.gemm_tile = gemm_tile_v;
        return t;
    }();
    return &table;
}

}  // namespace mt::kernels
