// AVX-512 matrix product tiles, their transposed store and attention's kernels.
// The element-wise kernels are AVX2's (they are memory bound); only the
// products and what runs beside them get wider registers and masked moves.
// Compiled with AVX-512 flags and entered only after the CPU check.
// GCC 12 warns inside its own _mm512_cvtepi32_ps (an intentionally undefined
// pass-through operand); the warning says nothing about this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <utility>

#include "tensor/kernels.hpp"
#include "tensor/kernels_avx_shared.hpp"

namespace mt::kernels {

namespace {

// Calls fn.template operator()<N>() for n in 1..Max (outside it, N = 1): one
// instantiation of a kernel per row or column count.
template <int Max, typename Fn>
inline void with_count(int n, Fn&& fn) {
    [&]<int... I>(std::integer_sequence<int, I...>) {
        const bool found = ((n == I + 1 ? (fn.template operator()<I + 1>(), true) : false) || ...);
        if (!found) fn.template operator()<1>();
    }(std::make_integer_sequence<int, Max>{});
}

// 6 weight rows broadcast against a 64-column panel: 24 accumulators of 16
// lanes, so each weight a step broadcasts feeds 4 multiply-adds and the tile
// reads only 6 weight rows at once as it streams them from memory.
constexpr int kMr = 6;
constexpr int kNv = 4;
constexpr int kNr = 16 * kNv;

template <int MR>
void tile(const float* w, std::size_t ldw, const float* xp, std::int64_t k, float* c, bool accumulate,
          const Ahead& ahead) {
    const std::int64_t per = lines_per_step(ahead, k);
    __m512 a[MR][kNv];
#pragma GCC unroll 12
    for (int i = 0; i < MR; ++i) {
#pragma GCC unroll 4
        for (int v = 0; v < kNv; ++v) a[i][v] = _mm512_setzero_ps();
    }
    for (std::int64_t p = 0; p < k; ++p) {
        if (per != 0 && p % 16 == 0) fetch_ahead<2>(ahead, p, per);
        __m512 x[kNv];
#pragma GCC unroll 4
        for (int v = 0; v < kNv; ++v) x[v] = _mm512_load_ps(xp + p * kNr + 16 * v);
#pragma GCC unroll 12
        for (int i = 0; i < MR; ++i) {
            const __m512 b = _mm512_set1_ps(w[i * ldw + p]);
#pragma GCC unroll 4
            for (int v = 0; v < kNv; ++v) a[i][v] = _mm512_fmadd_ps(b, x[v], a[i][v]);
        }
    }
#pragma GCC unroll 12
    for (int i = 0; i < MR; ++i) {
        float* out = c + i * kNr;
#pragma GCC unroll 4
        for (int v = 0; v < kNv; ++v) {
            if (accumulate) a[i][v] = _mm512_add_ps(a[i][v], _mm512_load_ps(out + 16 * v));
            _mm512_store_ps(out + 16 * v, a[i][v]);
        }
    }
}

void gemm_tile_v(const float* w, std::size_t ldw, int mr, const float* xp, std::int64_t k, float* c,
                 bool accumulate, const Ahead& ahead) {
    with_count<kMr>(mr, [&]<int MR>() { tile<MR>(w, ldw, xp, k, c, accumulate, ahead); });
}

// Integer tile: 6 weight rows by 32 columns. Lanes run over columns, each lane
// summing 4 products per instruction (VNNI), so one block of 32 weights costs
// 8 broadcasts and 16 dot instructions per row, and the scales are applied once
// per block. Each block's unsigned weights (w + 128) are made once into a small
// buffer the steps broadcast from (a load, no ALU op), and each row's sums
// start from minus the columns' offset sums instead of having them taken out
// after: the same integers.
constexpr int kQ8Mr = 6;
constexpr int kQ8Nr = 32;

// One block of MR rows against the panel's 32 columns, added into f0 and f1
// (columns 0-15 and 16-31): each row's sums start from minus the columns'
// offset sums, take the eight four-byte steps of w + 128 that step(i, k4)
// points at, then the float step with the row's half-precision scale(i).
template <int MR, class Step, class Scale>
[[gnu::always_inline]] inline void q8_block(std::int64_t b, const std::int8_t* xq, const float* xd,
                                            const std::int32_t* xs, Step step, Scale scale_of, __m512 (&f0)[MR],
                                            __m512 (&f1)[MR]) {
    const __m512i c0 = _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_load_si512(xs + b * kQ8Nr));
    const __m512i c1 = _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_load_si512(xs + b * kQ8Nr + 16));
    __m512i s0[MR], s1[MR];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        s0[i] = c0;
        s1[i] = c1;
    }
    const std::int8_t* xb = xq + b * 32 * kQ8Nr;
#pragma GCC unroll 8
    for (int k4 = 0; k4 < 8; ++k4) {
        const __m512i x0 = _mm512_load_si512(xb + k4 * 128);
        const __m512i x1 = _mm512_load_si512(xb + k4 * 128 + 64);
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            std::int32_t word;
            __builtin_memcpy(&word, step(i, k4), 4);
            const __m512i wv = _mm512_set1_epi32(word);
            s0[i] = _mm512_dpbusd_epi32(s0[i], wv, x0);
            s1[i] = _mm512_dpbusd_epi32(s1[i], wv, x1);
        }
    }
    const __m512 d0 = _mm512_load_ps(xd + b * kQ8Nr);
    const __m512 d1 = _mm512_load_ps(xd + b * kQ8Nr + 16);
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        const __m512 scale = _mm512_set1_ps(_cvtsh_ss(scale_of(i)));
        f0[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(s0[i]), _mm512_mul_ps(d0, scale), f0[i]);
        f1[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(s1[i]), _mm512_mul_ps(d1, scale), f1[i]);
    }
}

template <int MR>
void q8_tile(const BlockQ8_0* w, std::size_t row_bytes, const std::int8_t* xq, const float* xd,
             const std::int32_t* xs, std::int64_t nblk, float* acc) {
    __m512 f0[MR], f1[MR];
    const BlockQ8_0* rows[MR];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        f0[i] = f1[i] = _mm512_setzero_ps();
        rows[i] = reinterpret_cast<const BlockQ8_0*>(reinterpret_cast<const std::byte*>(w) + i * row_bytes);
    }
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    alignas(32) std::uint8_t unsigned_w[MR][32];
    for (std::int64_t b = 0; b < nblk; ++b) {
        std::uint8_t* at = unsigned_w[0];
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i][b].qs));
            _mm256_store_si256(reinterpret_cast<__m256i*>(unsigned_w[i]), _mm256_xor_si256(q, flip));
        }
        // Hidden from the compiler, so the steps load from the buffer rather
        // than pick the bytes out of a register.
        __asm__("" : "+r"(at) : : "memory");
        q8_block<MR>(
            b, xq, xd, xs, [&](int i, int k4) { return at + 32 * i + 4 * k4; },
            [&](int i) { return rows[i][b].d; }, f0, f1);
    }
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        _mm512_store_ps(acc + i * kQ8Nr, f0[i]);
        _mm512_store_ps(acc + i * kQ8Nr + 16, f1[i]);
    }
}

void q8_tile_v(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* xq, const float* xd,
               const std::int32_t* xs, std::int64_t nblk, float* acc) {
    with_count<kQ8Mr>(mr, [&]<int MR>() { q8_tile<MR>(w, row_bytes, xq, xd, xs, nblk, acc); });
}

// q8_tile over turned weights: each row's four-byte steps are broadcast where
// they lie (already w + 128), its scales read in place; the integers and the
// float step are q8_tile's, so every value is its value to the bit. A tile's
// rows may straddle two groups.
template <int MR>
void q8r_tile(const std::byte* w, std::size_t row_bytes, std::int64_t m0, const std::int8_t* xq, const float* xd,
              const std::int32_t* xs, std::int64_t nblk, float* acc) {
    __m512 f0[MR], f1[MR];
    // Row i's group and its place r in it: block b's scale at 544 b + 2 r,
    // its step k4 at 544 b + 32 + 64 k4 + 4 r.
    const char* at[MR];
    int lane[MR];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        f0[i] = f1[i] = _mm512_setzero_ps();
        const std::int64_t m = m0 + i;
        lane[i] = static_cast<int>(m % kTurnRows);
        at[i] = reinterpret_cast<const char*>(turned_group(w, row_bytes, m));
    }
    // The group after the first row's, which the tiles after this one read:
    // block b's share of it asked for at block b.
    const char* ahead = reinterpret_cast<const char*>(turned_group(w, row_bytes, m0 + kTurnRows));
    for (std::int64_t b = 0; b < nblk; ++b) {
        const std::ptrdiff_t off = b * static_cast<std::ptrdiff_t>(kTurnBlockBytes);
        for (std::size_t l = 0; l < kTurnBlockBytes + 63; l += 64) _mm_prefetch(ahead + off + l, _MM_HINT_T0);
        q8_block<MR>(
            b, xq, xd, xs, [&](int i, int k4) { return at[i] + off + 32 + 64 * k4 + 4 * lane[i]; },
            [&](int i) {
                std::uint16_t h;
                __builtin_memcpy(&h, at[i] + off + 2 * lane[i], 2);
                return h;
            },
            f0, f1);
    }
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        _mm512_store_ps(acc + i * kQ8Nr, f0[i]);
        _mm512_store_ps(acc + i * kQ8Nr + 16, f1[i]);
    }
}

void q8r_tile_v(const std::byte* w, std::size_t row_bytes, std::int64_t m0, int mr, const std::int8_t* xq,
                const float* xd, const std::int32_t* xs, std::int64_t nblk, float* acc) {
    with_count<kQ8Mr>(mr, [&]<int MR>() { q8r_tile<MR>(w, row_bytes, m0, xq, xd, xs, nblk, acc); });
}

// Integer tile without dot-product instructions: AVX2's exact form (|w| times
// x * sign(w) in byte-pair multiply-adds widened to 32 bits) on 6 rows by 32
// columns. AVX-512 has no byte sign instruction: each row's sign mask picks x
// or -x, -x made once a step for all rows. The integer sums are exact and the
// float step is the portable kernel's (scale product, one multiply, one add,
// no contraction, in block order), so every output is its value to the bit.
inline __m512 add_product(__m512 a, __m512 b, __m512 s) {
    __m512 p = _mm512_mul_ps(b, s);
    __asm__("" : "+v"(p));
    return _mm512_add_ps(a, p);
}

template <int MR>
void q8_tile_bw(const BlockQ8_0* w, std::size_t row_bytes, const std::int8_t* xq, const float* xd,
                std::int64_t nblk, float* acc) {
    const BlockQ8_0* rows[MR];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        rows[i] = reinterpret_cast<const BlockQ8_0*>(reinterpret_cast<const std::byte*>(w) + i * row_bytes);
        _mm512_store_ps(acc + i * kQ8Nr, _mm512_setzero_ps());
        _mm512_store_ps(acc + i * kQ8Nr + 16, _mm512_setzero_ps());
    }
    const __m512i ones = _mm512_set1_epi16(1);
    alignas(32) std::uint8_t abs_w[MR][32];
    for (std::int64_t b = 0; b < nblk; ++b) {
        __m512i s0[MR], s1[MR];
        const std::int8_t* xb = xq + b * 32 * kQ8Nr;
        // The steps broadcast |w| from memory (a load, no ALU op): the pointer
        // is hidden so the compiler does not pick the bytes out of a register.
        std::uint8_t* abs_at = abs_w[0];
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i][b].qs));
            _mm256_store_si256(reinterpret_cast<__m256i*>(abs_w[i]), _mm256_abs_epi8(q));
        }
        __asm__("" : "+r"(abs_at) : : "memory");
        // Each row's sums pinned after every step, as in the AVX2 tile: the
        // compiler would otherwise keep partial sums over the block and spill.
#pragma GCC unroll 8
        for (int k4 = 0; k4 < 8; ++k4) {
            const __m512i x0 = _mm512_load_si512(xb + k4 * 128);
            const __m512i x1 = _mm512_load_si512(xb + k4 * 128 + 64);
            __m512i n0 = _mm512_sub_epi8(_mm512_setzero_si512(), x0);
            __m512i n1 = _mm512_sub_epi8(_mm512_setzero_si512(), x1);
            // A blend by the mask, not a masked subtract (which needs a copy of x per row).
            __asm__("" : "+v"(n0), "+v"(n1));
#pragma GCC unroll 8
            for (int i = 0; i < MR; ++i) {
                std::int32_t word, abs_word;
                __builtin_memcpy(&word, rows[i][b].qs + 4 * k4, 4);
                __builtin_memcpy(&abs_word, abs_at + 32 * i + 4 * k4, 4);
                const __mmask64 negative = _mm512_movepi8_mask(_mm512_set1_epi32(word));
                const __m512i aw = _mm512_set1_epi32(abs_word);
                const __m512i p0 =
                    _mm512_madd_epi16(_mm512_maddubs_epi16(aw, _mm512_mask_blend_epi8(negative, x0, n0)), ones);
                const __m512i p1 =
                    _mm512_madd_epi16(_mm512_maddubs_epi16(aw, _mm512_mask_blend_epi8(negative, x1, n1)), ones);
                s0[i] = k4 == 0 ? p0 : _mm512_add_epi32(s0[i], p0);
                s1[i] = k4 == 0 ? p1 : _mm512_add_epi32(s1[i], p1);
                __asm__("" : "+v"(s0[i]), "+v"(s1[i]));
            }
        }
        const __m512 d0 = _mm512_load_ps(xd + b * kQ8Nr);
        const __m512 d1 = _mm512_load_ps(xd + b * kQ8Nr + 16);
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            const __m512 scale = _mm512_set1_ps(_cvtsh_ss(rows[i][b].d));
            float* t = acc + i * kQ8Nr;
            _mm512_store_ps(t, add_product(_mm512_load_ps(t), _mm512_cvtepi32_ps(s0[i]), _mm512_mul_ps(d0, scale)));
            _mm512_store_ps(t + 16,
                            add_product(_mm512_load_ps(t + 16), _mm512_cvtepi32_ps(s1[i]), _mm512_mul_ps(d1, scale)));
        }
    }
}

void q8_tile_bw_v(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* xq, const float* xd,
                  const std::int32_t*, std::int64_t nblk, float* acc) {
    with_count<kQ8Mr>(mr, [&]<int MR>() { q8_tile_bw<MR>(w, row_bytes, xq, xd, nblk, acc); });
}

// Sixteen weight rows against up to four columns, in integers, to the bit the
// portable narrow kernel's values: a register holds two rows' 32 bytes of a
// block (|w| and the sign mask made once for every column), each column's x
// meets both halves, and the sixteen rows' sums of a column are gathered into
// one vector by a reduction tree, so the float step runs for sixteen rows at
// once (scale product, one multiply, one add, in block order). The next
// sixteen rows are fetched meanwhile, as in the AVX2 kernel.
constexpr int kQ8GemvMr = 16;

// Block b's share of the next group of rows (group_bytes long, `next` on), asked into L1
// while this group is worked through, each block a chunk of it and the last block the rest;
// with `Far`, the same share of the group three on into L2 as well.
template <bool Far>
[[gnu::always_inline]] inline void prefetch_share(const char* next, std::size_t group_bytes, std::size_t chunk,
                                                  std::int64_t b, std::int64_t nblk) {
    const std::size_t from = chunk * static_cast<std::size_t>(b);
    const std::size_t to = b + 1 == nblk ? group_bytes : from + chunk;
    for (std::size_t at = from & ~std::size_t(63); at < to; at += 64) _mm_prefetch(next + at, _MM_HINT_T0);
    if constexpr (Far) {
        for (std::size_t at = from & ~std::size_t(63); at < to; at += 64)
            _mm_prefetch(next + 3 * group_bytes + at, _MM_HINT_T2);
    }
}

//
// With VNNI each pair of rows meets x in one dot instruction on the unsigned
// bytes w + 128, starting from -128 * (x's four-byte sums), so every lane holds
// the same exact integer as the byte-pair multiply-adds give, and so does the
// tree after it.
template <int NC, bool Vnni>
void q8_gemv_rows(const BlockQ8_0* const* rows, std::size_t row_bytes, const std::int8_t* const* xq,
                  const float* const* xd, std::int64_t nblk, float* out) {
    __m512 acc[NC];
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) acc[c] = _mm512_setzero_ps();
    const __m512i ones = _mm512_set1_epi16(1);
    // After the tree, lane 4j + p holds row 4p + j.
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const char* next = reinterpret_cast<const char*>(rows[0]) + kQ8GemvMr * row_bytes;
    const std::size_t group_bytes = kQ8GemvMr * row_bytes;
    const std::size_t chunk = group_bytes / static_cast<std::size_t>(nblk > 0 ? nblk : 1);
    for (std::int64_t b = 0; b < nblk; ++b) {
        prefetch_share<false>(next, group_bytes, chunk, b, nblk);
        alignas(32) std::uint16_t halves[kQ8GemvMr];
#pragma GCC unroll 16
        for (int i = 0; i < kQ8GemvMr; ++i) halves[i] = rows[i][b].d;
        const __m512 wd = _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(halves)));
        // With VNNI aw holds w + 128 (unsigned); without, |w| and the sign mask.
        __m512i aw[8];
        __mmask64 negative[8];
#pragma GCC unroll 8
        for (int p = 0; p < 8; ++p) {
            const __m512i wv = _mm512_inserti64x4(
                _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p][b].qs))),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1][b].qs)), 1);
            if constexpr (Vnni) {
                aw[p] = _mm512_xor_si512(wv, _mm512_set1_epi8(static_cast<char>(0x80)));
            } else {
                aw[p] = _mm512_abs_epi8(wv);
                negative[p] = _mm512_movepi8_mask(wv);
            }
        }
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c) {
            const __m512i x =
                _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq[c] + b * 32)));
            __m512i v[8];
            if constexpr (Vnni) {
                const __m512i k128 = _mm512_set1_epi8(static_cast<char>(0x80));
                const __m512i offset =
                    _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_dpbusd_epi32(_mm512_setzero_si512(), k128, x));
#pragma GCC unroll 8
                for (int p = 0; p < 8; ++p) v[p] = _mm512_dpbusd_epi32(offset, aw[p], x);
            } else {
                const __m512i nx = _mm512_sub_epi8(_mm512_setzero_si512(), x);
#pragma GCC unroll 8
                for (int p = 0; p < 8; ++p)
                    v[p] = _mm512_madd_epi16(
                        _mm512_maddubs_epi16(aw[p], _mm512_mask_blend_epi8(negative[p], x, nx)), ones);
            }
            // Pairs of row pairs: 128-bit lane j of s[q] holds four partial sums of row 4q + j.
            __m512i s[4];
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
                s[q] = _mm512_add_epi32(_mm512_shuffle_i32x4(v[2 * q], v[2 * q + 1], 0x88),
                                        _mm512_shuffle_i32x4(v[2 * q], v[2 * q + 1], 0xDD));
            const __m512i u0 = _mm512_add_epi32(_mm512_unpacklo_epi32(s[0], s[1]), _mm512_unpackhi_epi32(s[0], s[1]));
            const __m512i u1 = _mm512_add_epi32(_mm512_unpacklo_epi32(s[2], s[3]), _mm512_unpackhi_epi32(s[2], s[3]));
            const __m512i sums = _mm512_permutexvar_epi32(
                order, _mm512_add_epi32(_mm512_unpacklo_epi64(u0, u1), _mm512_unpackhi_epi64(u0, u1)));
            acc[c] = add_product(acc[c], _mm512_cvtepi32_ps(sums), _mm512_mul_ps(wd, _mm512_set1_ps(xd[c][b])));
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) _mm512_storeu_ps(out + c * kQ8GemvMr, acc[c]);
}

// acc + the dot of u's unsigned bytes with the four signed bytes at x in
// every lane, the four bytes broadcast by the instruction itself from memory:
// the compiler's form loads them into a register first, an extra operation
// for every dot.
[[gnu::always_inline]] inline __m512i dot_step(__m512i acc, __m512i u, const std::int8_t* x) {
    __asm__("vpdpbusd %2%{1to16%}, %1, %0" : "+v"(acc) : "v"(u), "m"(*reinterpret_cast<const std::int8_t(*)[4]>(x)));
    return acc;
}

// Block b of the columns against sixteen rows' turned steps: t[g], lane r,
// is row r's bytes 4g..4g+3 plus 128, wd the rows' scales. Each column's
// exact integer sums (less its 128 * block sum), then the float step, added
// into acc. Two chains of four, so a column waits on four dot latencies, not
// eight.
template <int NC>
[[gnu::always_inline]] inline void add_turned_block(const __m512i (&t)[8], __m512 wd, const std::int8_t* const* xq,
                                                    const float* const* xd, const std::int32_t* const* xs,
                                                    std::int64_t b, __m512 (&acc)[NC]) {
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) {
        const std::int8_t* x = xq[c] + b * 32;
        __m512i even = _mm512_setzero_si512(), odd = _mm512_setzero_si512();
#pragma GCC unroll 4
        for (int g = 0; g < 8; g += 2) {
            even = dot_step(even, t[g], x + 4 * g);
            odd = dot_step(odd, t[g + 1], x + 4 * g + 4);
        }
        const __m512i sums = _mm512_sub_epi32(_mm512_add_epi32(even, odd), _mm512_set1_epi32(xs[c][b]));
        acc[c] = add_product(acc[c], _mm512_cvtepi32_ps(sums), _mm512_mul_ps(wd, _mm512_set1_ps(xd[c][b])));
    }
}

// Two or more columns of a full group of rows on dot-product instructions:
// the tree above, run for every column, costs more than turning the weights
// once a block so that lane i holds row i. The sixteen rows' 32 bytes are
// taken as four-byte groups: register g holds group g of every row (four
// 16-byte loads a register, then a 4x4 transpose inside each 128-bit lane),
// so each column's group g, one four-byte broadcast, meets all sixteen rows in
// one dot instruction and eight of them leave the rows' sums in their lanes
// with no tree at all. The weights go in as w + 128 and each column's
// 128 * (block sum) comes out after, so the sums are the same exact integers,
// and the float step is the one above. The rows lie row_bytes apart, so four
// pointers and the stride address all of them (an array of sixteen pointers
// spills; a gather of the scales is slower than sixteen loads). Besides the
// next group, the one three groups on is asked into L2: one group ahead alone
// keeps too few lines on their way from memory.
template <int NC>
void q8_gemv_turned(const BlockQ8_0* w, std::size_t row_bytes, const std::int8_t* const* xq,
                    const float* const* xd, const std::int32_t* const* xs, std::int64_t nblk, float* out) {
    __m512 acc[NC];
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) acc[c] = _mm512_setzero_ps();
    const __m512i k128 = _mm512_set1_epi8(static_cast<char>(0x80));
    const auto rb = static_cast<std::ptrdiff_t>(row_bytes);
    const char* base = reinterpret_cast<const char*>(w);
    // Row 4j + q of block b: p[j] + q * rb + 34 b.
    const char* p[4] = {base, base + 4 * rb, base + 8 * rb, base + 12 * rb};
    const char* next = base + kQ8GemvMr * rb;
    const std::size_t group_bytes = kQ8GemvMr * row_bytes;
    const std::size_t chunk = group_bytes / static_cast<std::size_t>(nblk > 0 ? nblk : 1);
    for (std::int64_t b = 0; b < nblk; ++b) {
        prefetch_share<true>(next, group_bytes, chunk, b, nblk);
        const std::ptrdiff_t off = b * static_cast<std::ptrdiff_t>(sizeof(BlockQ8_0));
        // The scale's two bytes open each block: the low half of a gathered dword.
        alignas(32) std::uint16_t halves[kQ8GemvMr];
#pragma GCC unroll 16
        for (int i = 0; i < kQ8GemvMr; ++i) __builtin_memcpy(&halves[i], p[i / 4] + off + (i % 4) * rb, 2);
        const __m512 wd = _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(halves)));
        // z[4h + q], 128-bit lane j: bytes 16h..16h+15 of row 4j + q.
        __m512i z[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const int q = i % 4;
            const std::ptrdiff_t at = off + 2 + 16 * (i / 4) + q * rb;
            auto piece = [&](int j) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[j] + at)); };
            __m512i v = _mm512_castsi128_si512(piece(0));
            v = _mm512_inserti32x4(v, piece(1), 1);
            v = _mm512_inserti32x4(v, piece(2), 2);
            v = _mm512_inserti32x4(v, piece(3), 3);
            z[i] = _mm512_xor_si512(v, k128);
        }
        // t[g], lane 4j + q: group g of row 4j + q.
        __m512i t[8];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const __m512i* s = z + 4 * h;
            const __m512i a0 = _mm512_unpacklo_epi32(s[0], s[1]), a1 = _mm512_unpackhi_epi32(s[0], s[1]);
            const __m512i a2 = _mm512_unpacklo_epi32(s[2], s[3]), a3 = _mm512_unpackhi_epi32(s[2], s[3]);
            t[4 * h + 0] = _mm512_unpacklo_epi64(a0, a2);
            t[4 * h + 1] = _mm512_unpackhi_epi64(a0, a2);
            t[4 * h + 2] = _mm512_unpacklo_epi64(a1, a3);
            t[4 * h + 3] = _mm512_unpackhi_epi64(a1, a3);
        }
        add_turned_block<NC>(t, wd, xq, xd, xs, b, acc);
    }
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) _mm512_storeu_ps(out + c * kQ8GemvMr, acc[c]);
}

// q8_gemv_turned over weights turned at load: the registers the turning
// above makes are loaded as they are (eight 64-byte loads a block, the bytes
// already w + 128) and the scales in one load, so a block is its dot
// instructions and little else; the group's bytes are one run, the next
// group and the one three on fetched as above. Each value is q8_gemv_turned's
// (and the portable kernel's) to the bit, for any count of columns.
template <int NC>
void q8r_gemv(const std::byte* group, const std::int8_t* const* xq, const float* const* xd,
              const std::int32_t* const* xs, std::int64_t nblk, float* out) {
    __m512 acc[NC];
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) acc[c] = _mm512_setzero_ps();
    const char* base = reinterpret_cast<const char*>(group);
    const std::size_t group_bytes = static_cast<std::size_t>(nblk) * kTurnBlockBytes;
    const char* next = base + group_bytes;
    const std::size_t chunk = kTurnBlockBytes;
    for (std::int64_t b = 0; b < nblk; ++b) {
        prefetch_share<true>(next, group_bytes, chunk, b, nblk);
        const char* blk = base + b * static_cast<std::ptrdiff_t>(kTurnBlockBytes);
        const __m512 wd = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk)));
        __m512i t[8];
#pragma GCC unroll 8
        for (int g = 0; g < 8; ++g) t[g] = _mm512_loadu_si512(blk + 32 + 64 * g);
        add_turned_block<NC>(t, wd, xq, xd, xs, b, acc);
    }
#pragma GCC unroll 4
    for (int c = 0; c < NC; ++c) _mm512_storeu_ps(out + c * kTurnRows, acc[c]);
}

void q8r_gemv_v(const std::byte* group, const std::int8_t* const* xq, const float* const* xd,
                const std::int32_t* const* xs, int nc, std::int64_t nblk, float* out) {
    with_count<4>(nc, [&]<int NC>() { q8r_gemv<NC>(group, xq, xd, xs, nblk, out); });
}

template <bool Vnni>
void q8_gemv_v(const BlockQ8_0* w, std::size_t row_bytes, int mr, const std::int8_t* const* xq,
               const float* const* xd, const std::int32_t* const* xs, int nc, std::int64_t nblk, float* out) {
    if (Vnni && nc >= 2 && mr == kQ8GemvMr) {
        with_count<4>(nc, [&]<int NC>() { q8_gemv_turned<NC>(w, row_bytes, xq, xd, xs, nblk, out); });
        return;
    }
    // Missing rows repeat the last one; their sums land in lanes nobody reads.
    const BlockQ8_0* rows[kQ8GemvMr];
    for (int i = 0; i < kQ8GemvMr; ++i) {
        rows[i] = reinterpret_cast<const BlockQ8_0*>(reinterpret_cast<const std::byte*>(w) +
                                                     (i < mr ? i : mr - 1) * row_bytes);
    }
    with_count<4>(nc, [&]<int NC>() { q8_gemv_rows<NC, Vnni>(rows, row_bytes, xq, xd, nblk, out); });
}

// The transposed tile store with its additions on masked moves: a column's
// values go out eight rows a store (the last piece in one store of its
// rows) and its bias and residual come in loads of as many lanes, where AVX2
// takes short pieces in 4-, 2- and 1-lane parts. Eight columns at a time take
// all their row pieces before the next eight, so a column's line is written
// through while it is in L1 however tall the tile (a group of tiles is
// stored as one). Each element meets the same single add, max and add as in
// the AVX2 kernel and the separate passes, so the values are theirs to the bit.
void store_tile_finish_v(const float* t, int mr, int nr, int nc, float* c, std::size_t ldc, const float* bias,
                         bool relu, const float* residual) {
    const bool has_bias = bias != nullptr;
    int j0 = 0;
    if (mr > 1) {
        for (; j0 + 8 <= nc; j0 += 8) {
            for (int i0 = 0; i0 < mr; i0 += 8) {
                const int rows = std::min(8, mr - i0);
                const auto m = static_cast<__mmask8>((1u << rows) - 1);
                __m256 r[8];
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i)
                    r[i] = i < rows ? _mm256_loadu_ps(t + (i0 + i) * nr + j0) : _mm256_setzero_ps();
                transpose8(r);
                const __m256 bv = has_bias ? _mm256_maskz_loadu_ps(m, bias + i0) : _mm256_setzero_ps();
#pragma GCC unroll 8
                for (int j = 0; j < 8; ++j) {
                    const std::size_t at = static_cast<std::size_t>(j0 + j) * ldc + static_cast<std::size_t>(i0);
                    __m256 v = r[j];
                    if (has_bias) v = _mm256_add_ps(v, bv);
                    if (relu) v = _mm256_max_ps(v, _mm256_setzero_ps());
                    if (residual != nullptr) v = _mm256_add_ps(v, _mm256_maskz_loadu_ps(m, residual + at));
                    _mm256_mask_storeu_ps(c + at, m, v);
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

void store_tile_v(const float* t, int mr, int nr, int nc, float* c, std::size_t ldc) {
    store_tile_finish_v(t, mr, nr, nc, c, ldc, nullptr, false, nullptr);
}

// Attention's four-key kernels on 512-bit registers, to the bit the AVX2 ones:
// one register per key holds, in its low half, the AVX2 kernel's first sum and,
// in its high half, its second, so every lane does the same multiply-adds in
// the same order with half the instructions; the four keys' horizontal sums
// then run side by side in the AVX2 kernel's tree. Lengths that are not a
// multiple of 8 end in a scalar tail, left to the AVX2 kernel itself.
void dot4_f16_f32_v(const std::uint16_t* const* a, const float* b, std::int64_t n, float* out) {
    if (n % 8 != 0) {
        avx2()->dot4_f16_f32(a, b, n, out);
        return;
    }
    __m512 s[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) s[r] = _mm512_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 bv = _mm512_loadu_ps(b + i);
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            const __m512 av = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[r] + i)));
            s[r] = _mm512_fmadd_ps(av, bv, s[r]);
        }
    }
    if (i < n) {  // eight left: the first sums only
        const __m512 bv = _mm512_castps256_ps512(_mm256_loadu_ps(b + i));
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            const __m512 av = _mm512_castps256_ps512(
                _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a[r] + i))));
            s[r] = _mm512_mask3_fmadd_ps(av, bv, s[r], 0x00FF);
        }
    }
    __m256 t[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r)
        t[r] = _mm256_add_ps(_mm512_castps512_ps256(s[r]), _mm512_extractf32x8_ps(s[r], 1));
    // 128-bit lane r of u: key r's low and high quarters added (the tree's first step).
    const __m512 z01 = _mm512_insertf32x8(_mm512_castps256_ps512(t[0]), t[1], 1);
    const __m512 z23 = _mm512_insertf32x8(_mm512_castps256_ps512(t[2]), t[3], 1);
    const __m512 u =
        _mm512_add_ps(_mm512_shuffle_f32x4(z01, z23, 0x88), _mm512_shuffle_f32x4(z01, z23, 0xDD));
    const __m512 v = _mm512_add_ps(u, _mm512_movehdup_ps(u));
    const __m512 w = _mm512_add_ps(v, _mm512_permute_ps(v, _MM_SHUFFLE(3, 2, 3, 2)));
    const __m512i first_lanes = _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512 firsts = _mm512_permutexvar_ps(first_lanes, w);
    _mm_storeu_ps(out, _mm512_castps512_ps128(firsts));
}

// Four axpy_f16 in a row, y kept in registers between them, sixteen lanes at a
// time: each element meets the four rows in the AVX2 kernel's order.
void axpy4_f16_v(float* y, const std::uint16_t* const* x, const float* s, std::int64_t n) {
    if (n % 16 != 0) {
        avx2()->axpy4_f16(y, x, s, n);
        return;
    }
    const __m512 a0 = _mm512_set1_ps(s[0]), a1 = _mm512_set1_ps(s[1]), a2 = _mm512_set1_ps(s[2]),
                 a3 = _mm512_set1_ps(s[3]);
    for (std::int64_t i = 0; i < n; i += 16) {
        auto row = [&](int r) {
            return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[r] + i)));
        };
        __m512 v = _mm512_loadu_ps(y + i);
        v = _mm512_fmadd_ps(a0, row(0), v);
        v = _mm512_fmadd_ps(a1, row(1), v);
        v = _mm512_fmadd_ps(a2, row(2), v);
        v = _mm512_fmadd_ps(a3, row(3), v);
        _mm512_storeu_ps(y + i, v);
    }
}

// The four-query value sums on 512-bit registers: 64 lanes of all four sums
// (16 registers) over every row in one pass, so each row is read once, in
// order, however far apart rows lie. Each lane's multiply-adds are the AVX2
// kernel's, in the same order; widths that are not a multiple of 64 are left
// to it.
void axpy_f16_rows_x4_v(float* const* y, const std::uint16_t* x, std::size_t stride, const float* const* s,
                        std::int64_t rows, std::int64_t n) {
    if (n % 64 != 0) {
        avx2()->axpy_f16_rows_x4(y, x, stride, s, rows, n);
        return;
    }
    for (std::int64_t i = 0; i < n; i += 64) {
        __m512 a[4][4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
#pragma GCC unroll 4
            for (int l = 0; l < 4; ++l) a[c][l] = _mm512_loadu_ps(y[c] + i + 16 * l);
        }
        for (std::int64_t j = 0; j < rows; ++j) {
            const std::uint16_t* row = x + static_cast<std::size_t>(j) * stride + i;
            __m512 xv[4];
#pragma GCC unroll 4
            for (int l = 0; l < 4; ++l)
                xv[l] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16 * l)));
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) {
                const float w = s[c][j];
                if (w == 0.0f) continue;
                const __m512 wv = _mm512_set1_ps(w);
#pragma GCC unroll 4
                for (int l = 0; l < 4; ++l) a[c][l] = _mm512_fmadd_ps(wv, xv[l], a[c][l]);
            }
        }
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
#pragma GCC unroll 4
            for (int l = 0; l < 4; ++l) _mm512_storeu_ps(y[c] + i + 16 * l, a[c][l]);
        }
    }
}

// The sixteen sums' horizontal reductions side by side through the AVX2
// four-key kernel's tree (halves added, quarters added, then pairs): element
// r of the result is s[r]'s score.
inline __m512 tree16(const __m512 s[16]) {
    // Halves: t[p] holds sums 2p and 2p + 1, each its two halves added.
    __m512 t[8];
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p)
        t[p] = _mm512_add_ps(_mm512_shuffle_f32x4(s[2 * p], s[2 * p + 1], 0x44),
                             _mm512_shuffle_f32x4(s[2 * p], s[2 * p + 1], 0xEE));
    // Quarters: 128-bit lane r of u[q] is sum 4q + r's low and high quarters added.
    __m512 w[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        const __m512 u = _mm512_add_ps(_mm512_shuffle_f32x4(t[2 * q], t[2 * q + 1], 0x88),
                                       _mm512_shuffle_f32x4(t[2 * q], t[2 * q + 1], 0xDD));
        const __m512 v = _mm512_add_ps(u, _mm512_movehdup_ps(u));
        w[q] = _mm512_add_ps(v, _mm512_permute_ps(v, _MM_SHUFFLE(3, 2, 3, 2)));
    }
    // Sum 4q + r's score is element 4r of w[q].
    const __m512i firsts = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512 lo = _mm512_permutex2var_ps(w[0], firsts, w[1]);
    const __m512 hi = _mm512_permutex2var_ps(w[2], firsts, w[3]);
    return _mm512_insertf32x8(lo, _mm512_castps512_ps256(hi), 1);
}

// A query's scores sixteen keys at a time on 512-bit registers, to the bit
// the AVX2 kernels': a key's register holds the one-key kernel's first sum in
// its low half and its second in its high half, as in the four-key kernel,
// and the sixteen keys' horizontal sums run side by side through that
// kernel's tree (halves added, quarters added, then pairs), so the query's
// loads and the tree's shuffles are shared by sixteen keys, with one call
// for the whole head. Lengths that are not a multiple of 16, and the last
// keys short of sixteen, go four keys at a time and then one.
void dot_f16_rows_v(const std::uint16_t* x, std::size_t stride, const float* b, std::int64_t rows, std::int64_t n,
                    float* out) {
    std::int64_t j = 0;
    if (n % 16 == 0) {
        for (; j + 16 <= rows; j += 16) {
            const std::uint16_t* key = x + static_cast<std::size_t>(j) * stride;
            __m512 s[16];
#pragma GCC unroll 16
            for (int r = 0; r < 16; ++r) s[r] = _mm512_setzero_ps();
            for (std::int64_t i = 0; i < n; i += 16) {
                const __m512 bv = _mm512_loadu_ps(b + i);
#pragma GCC unroll 16
                for (int r = 0; r < 16; ++r) {
                    const __m512 av = _mm512_cvtph_ps(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + r * stride + i)));
                    s[r] = _mm512_fmadd_ps(av, bv, s[r]);
                }
            }
            _mm512_storeu_ps(out + j, tree16(s));
        }
    }
    for (; j + 4 <= rows; j += 4) {
        const std::uint16_t* four[4];
        for (int r = 0; r < 4; ++r) four[r] = x + static_cast<std::size_t>(j + r) * stride;
        dot4_f16_f32_v(four, b, n, out + j);
    }
    for (; j < rows; ++j) out[j] = avx2()->dot_f16_f32(x + static_cast<std::size_t>(j) * stride, b, n);
}

// Four queries' scores four keys at a time: the sixteen sums of a pass are
// those of four keys by four queries, each the one-key kernel's multiply-adds
// in its order, and they go through the same tree as sixteen keys of one
// query, so each key is read and converted once for the four queries and
// every score is still the one-key kernel's to the bit. Keys short of four,
// and lengths that are not a multiple of 16, go a query at a time.
void dot_f16_rows_x4_v(const std::uint16_t* x, std::size_t stride, const float* const* b, std::int64_t rows,
                       std::int64_t n, float* const* out) {
    std::int64_t j = 0;
    if (n % 16 == 0) {
        for (; j + 4 <= rows; j += 4) {
            const std::uint16_t* key = x + static_cast<std::size_t>(j) * stride;
            __m512 s[16];  // s[4 * r + c]: key j + r, query c
#pragma GCC unroll 16
            for (int r = 0; r < 16; ++r) s[r] = _mm512_setzero_ps();
            for (std::int64_t i = 0; i < n; i += 16) {
                __m512 bv[4];
#pragma GCC unroll 4
                for (int c = 0; c < 4; ++c) bv[c] = _mm512_loadu_ps(b[c] + i);
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r) {
                    const __m512 av = _mm512_cvtph_ps(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + r * stride + i)));
#pragma GCC unroll 4
                    for (int c = 0; c < 4; ++c) s[4 * r + c] = _mm512_fmadd_ps(av, bv[c], s[4 * r + c]);
                }
            }
            alignas(64) float scores[16];
            _mm512_store_ps(scores, tree16(s));
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r) {
#pragma GCC unroll 4
                for (int c = 0; c < 4; ++c) out[c][j + r] = scores[4 * r + c];
            }
        }
    }
    if (j < rows) {
        for (int c = 0; c < 4; ++c)
            dot_f16_rows_v(x + static_cast<std::size_t>(j) * stride, stride, b[c], rows - j, n, out[c] + j);
    }
}

// A narrow f32 product's group of rows against four columns, three rows to
// each load of the columns. A row alone read its four columns' piece from L1
// once for every piece of its own, four times the bytes of the row, and that
// held it to about three quarters of the rate a plain read of the rows
// reaches from memory. Three rows share each load of the columns' sixteen
// floats. Each column's sum of a row is the 256-bit kernel's: its eight-lane
// sums s0, s1 (elements 0-15 of each step of 32) in one register and s2, s3 in
// another, added as that kernel adds them, so every value is dot_f32's to the
// bit. Rows read side by side left the hardware's own fetching behind (at
// less than half the rate), so each row asks for the row six on (two triples
// ahead, past the group into the next one) into L2 as it goes. Long rows go a
// piece of k at a time (kDotPiece) as in the 256-bit kernel, the sums kept
// per row between pieces.
constexpr int kDotAheadRows = 6;

template <int R>
[[gnu::always_inline]] inline void dot_rows_piece(const float* a, std::size_t lda, const float* const* b,
                                                  std::int64_t k0, std::int64_t k1, __m512 (&s)[R][4][2]) {
    const float* ahead = a + kDotAheadRows * lda;
    for (std::int64_t i = k0; i < k1; i += 32) {
#pragma GCC unroll 3
        for (int r = 0; r < R; ++r) {
            const char* line = reinterpret_cast<const char*>(ahead + r * lda + i);
            _mm_prefetch(line, _MM_HINT_T1);
            _mm_prefetch(line + 64, _MM_HINT_T1);
        }
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            __m512 x0 = _mm512_loadu_ps(b[0] + i + 16 * h), x1 = _mm512_loadu_ps(b[1] + i + 16 * h);
            __m512 x2 = _mm512_loadu_ps(b[2] + i + 16 * h), x3 = _mm512_loadu_ps(b[3] + i + 16 * h);
            // Held in registers, so the rows do not each load them again.
            __asm__("" : "+v"(x0), "+v"(x1), "+v"(x2), "+v"(x3));
#pragma GCC unroll 3
            for (int r = 0; r < R; ++r) {
                const __m512 av = _mm512_loadu_ps(a + r * lda + i + 16 * h);
                s[r][0][h] = _mm512_fmadd_ps(av, x0, s[r][0][h]);
                s[r][1][h] = _mm512_fmadd_ps(av, x1, s[r][1][h]);
                s[r][2][h] = _mm512_fmadd_ps(av, x2, s[r][2][h]);
                s[r][3][h] = _mm512_fmadd_ps(av, x3, s[r][3][h]);
            }
        }
    }
}

// Rows r0 .. r0 + R over the piece k0 .. k1 of n; `slots` holds each row's
// sums between pieces.
template <int R>
void dot_rows_group(const float* a, std::size_t lda, int r0, const float* const* b, std::int64_t n,
                    std::int64_t k0, std::int64_t k1, __m512* slots, float* out) {
    __m512 s[R][4][2];
#pragma GCC unroll 3
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h)
                s[r][c][h] = k0 == 0 ? _mm512_setzero_ps() : _mm512_load_ps(slots + (r0 + r) * 8 + 2 * c + h);
        }
    }
    dot_rows_piece<R>(a + static_cast<std::size_t>(r0) * lda, lda, b, k0, k1, s);
#pragma GCC unroll 3
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            if (k1 == n) {
                auto halves = [](__m512 v) {
                    return _mm256_add_ps(_mm512_castps512_ps256(v), _mm512_extractf32x8_ps(v, 1));
                };
                out[4 * (r0 + r) + c] = hsum(_mm256_add_ps(halves(s[r][c][0]), halves(s[r][c][1])));
            } else {
#pragma GCC unroll 2
                for (int h = 0; h < 2; ++h) _mm512_store_ps(slots + (r0 + r) * 8 + 2 * c + h, s[r][c][h]);
            }
        }
    }
}

void dot_f32_x4_rows_v(const float* a, std::size_t lda, int rows, const float* const* b, std::int64_t n,
                       float* out) {
    if (n % 32 != 0) {
        avx2()->dot_f32_x4_rows(a, lda, rows, b, n, out);
        return;
    }
    __m512 slots[kDotRowsMax * 8];
    for (std::int64_t k0 = 0; k0 < n; k0 += kDotPiece) {
        const std::int64_t k1 = std::min(n, k0 + kDotPiece);
        int r0 = 0;
        for (; r0 + 3 <= rows; r0 += 3) dot_rows_group<3>(a, lda, r0, b, n, k0, k1, slots, out);
        if (rows - r0 == 2) dot_rows_group<2>(a, lda, r0, b, n, k0, k1, slots, out);
        if (rows - r0 == 1) dot_rows_group<1>(a, lda, r0, b, n, k0, k1, slots, out);
    }
}

Table make_table(bool vnni) {
    Table t = *avx2();
    t.name = vnni ? "avx512" : "avx512bw";
    t.gemm_mr = kMr;
    t.gemm_nr = kNr;
    t.gemm_tile = gemm_tile_v;
    t.store_tile = store_tile_v;
    t.store_tile_finish = store_tile_finish_v;
    t.dot4_f16_f32 = dot4_f16_f32_v;
    t.axpy4_f16 = axpy4_f16_v;
    t.axpy_f16_rows_x4 = axpy_f16_rows_x4_v;
    t.dot_f16_rows = dot_f16_rows_v;
    t.dot_f16_rows_x4 = dot_f16_rows_x4_v;
    t.dot_f32_x4_rows = dot_f32_x4_rows_v;
    t.q8_mr = kQ8Mr;
    t.q8_nr = kQ8Nr;
    t.q8_gemv_mr = kQ8GemvMr;
    if (vnni) {
        t.q8_gemv = q8_gemv_v<true>;
        t.q8_tile = q8_tile_v;
        t.q8_exact = false;
        t.q8r_tile = q8r_tile_v;
        t.q8r_gemv = q8r_gemv_v;
    } else {
        t.q8_gemv = q8_gemv_v<false>;
        t.q8_tile = q8_tile_bw_v;
        t.q8_exact = true;
    }
    return t;
}

}  // namespace

const Table* avx512_table(bool vnni) {
    static const Table with_vnni = make_table(true);
    static const Table without = make_table(false);
    return vnni ? &with_vnni : &without;
}

}  // namespace mt::kernels
