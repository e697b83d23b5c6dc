// The arithmetic peak of the cores a benchmark runs on, measured rather than
// taken from a data sheet: register-only loops of independent multiply-adds,
// one per thread, all threads at once. A product's least time is its operation
// count over these rates; no engine computing the same products exactly can
// beat it. Each rate is the fastest form of the instructions this CPU has
// (AVX2, AVX-512, dot-product instructions): a wider unit that runs at its full
// width raises the bound, one that splits its registers in two does not lower
// it. Built through function attributes and entered only when the CPU has
// them (the build itself targets the baseline ISA).
#pragma once

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace ovisto::bench {

inline bool has_avx2_fma() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
inline bool has_avx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }
inline bool has_avx512_vnni() { return has_avx512() && __builtin_cpu_supports("avx512vnni"); }
// AVX-VNNI (the VEX form on 256-bit registers): CPUID leaf 7.1 EAX bit 4.
inline bool has_avx_vnni() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(7), "c"(1));
    return has_avx2_fma() && (eax & (1u << 4)) != 0;
}

// 12 independent FMA chains of 8 lanes: more than latency (4-5 cycles) times
// pipes (2) on any AVX2 core, so only the FMA pipes limit the loop.
__attribute__((target("avx2,fma"))) inline float fma_chains(std::int64_t iters, float seed) {
    constexpr int kChains = 12;
    __m256 a[kChains];
    for (int c = 0; c < kChains; ++c) a[c] = _mm256_set1_ps(seed + static_cast<float>(c));
    const __m256 m = _mm256_set1_ps(0.9999999f), b = _mm256_set1_ps(1e-7f);
    for (std::int64_t i = 0; i < iters; ++i) {
#pragma GCC unroll 12
        for (int c = 0; c < kChains; ++c) a[c] = _mm256_fmadd_ps(a[c], m, b);
    }
    __m256 s = a[0];
    for (int c = 1; c < kChains; ++c) s = _mm256_add_ps(s, a[c]);
    alignas(32) float out[8];
    _mm256_store_ps(out, s);
    return out[0];
}

// The same on 512-bit registers: 12 chains of 16 lanes.
__attribute__((target("avx512f"))) inline float fma_chains512(std::int64_t iters, float seed) {
    constexpr int kChains = 12;
    __m512 a[kChains];
    for (int c = 0; c < kChains; ++c) a[c] = _mm512_set1_ps(seed + static_cast<float>(c));
    const __m512 m = _mm512_set1_ps(0.9999999f), b = _mm512_set1_ps(1e-7f);
    for (std::int64_t i = 0; i < iters; ++i) {
#pragma GCC unroll 12
        for (int c = 0; c < kChains; ++c) a[c] = _mm512_fmadd_ps(a[c], m, b);
    }
    __m512 s = a[0];
    for (int c = 1; c < kChains; ++c) s = _mm512_add_ps(s, a[c]);
    alignas(64) float out[16];
    _mm512_store_ps(out, s);
    return out[0];
}

// The shortest exact 8-bit dot product AVX2 has: unsigned x signed bytes into
// 16-bit pairs (vpmaddubsw), widened to 32 bits (vpmaddwd by ones), added;
// 32 multiply-adds per three instructions, four independent sums. `Signed`
// adds the step a product of two signed vectors needs on top: vpmaddubsw
// takes one side unsigned, so |w| goes there and w's sign moves onto x
// (vpsignb) first. Written in asm: the compiler's register allocation of the
// same loop spills a sum and measures its own moves rather than the core.
#define MT_PEAK_SETUP                         \
    "vmovdqa   (%[in]), %%ymm0\n\t"            \
    "vmovdqa 32(%[in]), %%ymm1\n\t"            \
    "vmovdqa 64(%[in]), %%ymm2\n\t"            \
    "vmovdqa 96(%[in]), %%ymm3\n\t"            \
    "vpcmpeqw %%ymm14, %%ymm14, %%ymm14\n\t"   \
    "vpsrlw $15, %%ymm14, %%ymm14\n\t"         \
    "vpxor %%ymm8, %%ymm8, %%ymm8\n\t"         \
    "vpxor %%ymm9, %%ymm9, %%ymm9\n\t"         \
    "vpxor %%ymm10, %%ymm10, %%ymm10\n\t"      \
    "vpxor %%ymm11, %%ymm11, %%ymm11\n\t"      \
    "1:\n\t"
#define MT_PEAK_SUMS                          \
    "vpmaddwd %%ymm14, %%ymm4, %%ymm4\n\t"     \
    "vpmaddwd %%ymm14, %%ymm5, %%ymm5\n\t"     \
    "vpmaddwd %%ymm14, %%ymm6, %%ymm6\n\t"     \
    "vpmaddwd %%ymm14, %%ymm7, %%ymm7\n\t"     \
    "vpaddd %%ymm4, %%ymm8, %%ymm8\n\t"        \
    "vpaddd %%ymm5, %%ymm9, %%ymm9\n\t"        \
    "vpaddd %%ymm6, %%ymm10, %%ymm10\n\t"      \
    "vpaddd %%ymm7, %%ymm11, %%ymm11\n\t"      \
    "dec %[n]\n\t"                             \
    "jnz 1b\n\t"                               \
    "vpaddd %%ymm8, %%ymm9, %%ymm8\n\t"        \
    "vpaddd %%ymm10, %%ymm11, %%ymm10\n\t"     \
    "vpaddd %%ymm8, %%ymm10, %%ymm8\n\t"       \
    "vmovdqa %%ymm8, (%[out])\n\t"             \
    "vzeroupper\n\t"
#define MT_PEAK_OPERANDS                                                                                    \
    : [n] "+r"(iters) : [in] "r"(in), [out] "r"(out)                                                        \
    : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", \
      "xmm14", "memory", "cc"

template <bool Signed>
std::int32_t int8_chains(std::int64_t iters, int seed) {
    alignas(32) std::int8_t in[4][32];
    for (int r = 0; r < 4; ++r)
        for (int e = 0; e < 32; ++e) in[r][e] = static_cast<std::int8_t>(seed + r + e);
    alignas(32) std::int32_t out[8];
    if constexpr (Signed) {
        __asm__ volatile(MT_PEAK_SETUP
                         "vpsignb %%ymm0, %%ymm1, %%ymm4\n\t"
                         "vpsignb %%ymm0, %%ymm2, %%ymm5\n\t"
                         "vpsignb %%ymm0, %%ymm3, %%ymm6\n\t"
                         "vpsignb %%ymm1, %%ymm3, %%ymm7\n\t"
                         "vpmaddubsw %%ymm4, %%ymm0, %%ymm4\n\t"
                         "vpmaddubsw %%ymm5, %%ymm0, %%ymm5\n\t"
                         "vpmaddubsw %%ymm6, %%ymm0, %%ymm6\n\t"
                         "vpmaddubsw %%ymm7, %%ymm1, %%ymm7\n\t" MT_PEAK_SUMS MT_PEAK_OPERANDS);
    } else {
        __asm__ volatile(MT_PEAK_SETUP
                         "vpmaddubsw %%ymm1, %%ymm0, %%ymm4\n\t"
                         "vpmaddubsw %%ymm2, %%ymm0, %%ymm5\n\t"
                         "vpmaddubsw %%ymm3, %%ymm0, %%ymm6\n\t"
                         "vpmaddubsw %%ymm3, %%ymm1, %%ymm7\n\t" MT_PEAK_SUMS MT_PEAK_OPERANDS);
    }
    return out[0];
}
#undef MT_PEAK_SETUP
#undef MT_PEAK_SUMS
#undef MT_PEAK_OPERANDS

// The AVX-512BW form of the same: 64 multiply-adds per three instructions.
// It has no byte sign instruction; `Signed` takes the sign of w as a mask
// and picks x or -x by it (a blend per product, -x made once for all rows).
template <bool Signed>
__attribute__((target("avx512f,avx512bw"))) std::int32_t int8_chains512(std::int64_t iters, int seed) {
    alignas(64) std::int8_t in[4][64];
    for (int r = 0; r < 4; ++r)
        for (int e = 0; e < 64; ++e) in[r][e] = static_cast<std::int8_t>(seed + r + e);
    alignas(64) std::int32_t out[16];
#define MT_PEAK512_SETUP                                 \
    "vmovdqa64   (%[in]), %%zmm0\n\t"                    \
    "vmovdqa64 64(%[in]), %%zmm1\n\t"                    \
    "vmovdqa64 128(%[in]), %%zmm2\n\t"                   \
    "vmovdqa64 192(%[in]), %%zmm3\n\t"                   \
    "vpternlogd $0xff, %%zmm14, %%zmm14, %%zmm14\n\t"     \
    "vpsrlw $15, %%zmm14, %%zmm14\n\t"                    \
    "vpxord %%zmm15, %%zmm15, %%zmm15\n\t"                \
    "vpsubb %%zmm2, %%zmm15, %%zmm12\n\t"                 \
    "vpsubb %%zmm3, %%zmm15, %%zmm13\n\t"                 \
    "vpmovb2m %%zmm1, %%k1\n\t"                           \
    "vpxord %%zmm8, %%zmm8, %%zmm8\n\t"                   \
    "vpxord %%zmm9, %%zmm9, %%zmm9\n\t"                   \
    "vpxord %%zmm10, %%zmm10, %%zmm10\n\t"                \
    "vpxord %%zmm11, %%zmm11, %%zmm11\n\t"                \
    "1:\n\t"
#define MT_PEAK512_SUMS                                  \
    "vpmaddwd %%zmm14, %%zmm4, %%zmm4\n\t"                \
    "vpmaddwd %%zmm14, %%zmm5, %%zmm5\n\t"                \
    "vpmaddwd %%zmm14, %%zmm6, %%zmm6\n\t"                \
    "vpmaddwd %%zmm14, %%zmm7, %%zmm7\n\t"                \
    "vpaddd %%zmm4, %%zmm8, %%zmm8\n\t"                   \
    "vpaddd %%zmm5, %%zmm9, %%zmm9\n\t"                   \
    "vpaddd %%zmm6, %%zmm10, %%zmm10\n\t"                 \
    "vpaddd %%zmm7, %%zmm11, %%zmm11\n\t"                 \
    "dec %[n]\n\t"                                        \
    "jnz 1b\n\t"                                          \
    "vpaddd %%zmm8, %%zmm9, %%zmm8\n\t"                   \
    "vpaddd %%zmm10, %%zmm11, %%zmm10\n\t"                \
    "vpaddd %%zmm8, %%zmm10, %%zmm8\n\t"                  \
    "vmovdqa64 %%zmm8, (%[out])\n\t"                      \
    "vzeroupper\n\t"
#define MT_PEAK512_OPERANDS                                                                                  \
    : [n] "+r"(iters) : [in] "r"(in), [out] "r"(out)                                                         \
    : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",  \
      "xmm12", "xmm13", "xmm14", "xmm15", "k1", "memory", "cc"
    if constexpr (Signed) {
        __asm__ volatile(MT_PEAK512_SETUP
                         "vpblendmb %%zmm12, %%zmm2, %%zmm4%{%%k1%}\n\t"
                         "vpblendmb %%zmm13, %%zmm3, %%zmm5%{%%k1%}\n\t"
                         "vpblendmb %%zmm12, %%zmm2, %%zmm6%{%%k1%}\n\t"
                         "vpblendmb %%zmm13, %%zmm3, %%zmm7%{%%k1%}\n\t"
                         "vpmaddubsw %%zmm4, %%zmm0, %%zmm4\n\t"
                         "vpmaddubsw %%zmm5, %%zmm0, %%zmm5\n\t"
                         "vpmaddubsw %%zmm6, %%zmm1, %%zmm6\n\t"
                         "vpmaddubsw %%zmm7, %%zmm1, %%zmm7\n\t" MT_PEAK512_SUMS MT_PEAK512_OPERANDS);
    } else {
        __asm__ volatile(MT_PEAK512_SETUP
                         "vpmaddubsw %%zmm1, %%zmm0, %%zmm4\n\t"
                         "vpmaddubsw %%zmm2, %%zmm0, %%zmm5\n\t"
                         "vpmaddubsw %%zmm3, %%zmm0, %%zmm6\n\t"
                         "vpmaddubsw %%zmm3, %%zmm1, %%zmm7\n\t" MT_PEAK512_SUMS MT_PEAK512_OPERANDS);
    }
#undef MT_PEAK512_SETUP
#undef MT_PEAK512_SUMS
#undef MT_PEAK512_OPERANDS
    return out[0];
}

// Dot-product instructions: one instruction takes 4 multiply-adds a lane into
// its sum; 8 independent sums (latency 5 times 2 pipes at most). `Wide`: the
// 512-bit AVX-512 VNNI form, else the 256-bit AVX-VNNI one.
template <bool Wide>
std::int32_t vnni_chains(std::int64_t iters, int seed) {
    alignas(64) std::int8_t in[2][64];
    for (int r = 0; r < 2; ++r)
        for (int e = 0; e < 64; ++e) in[r][e] = static_cast<std::int8_t>(seed + r + e);
    alignas(64) std::int32_t out[16];
    if constexpr (Wide) {
        __asm__ volatile(
            "vmovdqa64   (%[in]), %%zmm0\n\t"
            "vmovdqa64 64(%[in]), %%zmm1\n\t"
            "vpxord %%zmm8, %%zmm8, %%zmm8\n\t"
            "vpxord %%zmm9, %%zmm9, %%zmm9\n\t"
            "vpxord %%zmm10, %%zmm10, %%zmm10\n\t"
            "vpxord %%zmm11, %%zmm11, %%zmm11\n\t"
            "vpxord %%zmm12, %%zmm12, %%zmm12\n\t"
            "vpxord %%zmm13, %%zmm13, %%zmm13\n\t"
            "vpxord %%zmm14, %%zmm14, %%zmm14\n\t"
            "vpxord %%zmm15, %%zmm15, %%zmm15\n\t"
            "1:\n\t"
            "vpdpbusd %%zmm1, %%zmm0, %%zmm8\n\t"
            "vpdpbusd %%zmm1, %%zmm0, %%zmm9\n\t"
            "vpdpbusd %%zmm1, %%zmm0, %%zmm10\n\t"
            "vpdpbusd %%zmm1, %%zmm0, %%zmm11\n\t"
            "vpdpbusd %%zmm1, %%zmm0, %%zmm12\n\t"
            "vpdpbusd %%zmm1, %%zmm0, %%zmm13\n\t"
            "vpdpbusd %%zmm1, %%zmm0, %%zmm14\n\t"
            "vpdpbusd %%zmm1, %%zmm0, %%zmm15\n\t"
            "dec %[n]\n\t"
            "jnz 1b\n\t"
            "vpaddd %%zmm8, %%zmm9, %%zmm8\n\t"
            "vpaddd %%zmm10, %%zmm11, %%zmm10\n\t"
            "vpaddd %%zmm12, %%zmm13, %%zmm12\n\t"
            "vpaddd %%zmm14, %%zmm15, %%zmm14\n\t"
            "vpaddd %%zmm8, %%zmm10, %%zmm8\n\t"
            "vpaddd %%zmm12, %%zmm14, %%zmm12\n\t"
            "vpaddd %%zmm8, %%zmm12, %%zmm8\n\t"
            "vmovdqa64 %%zmm8, (%[out])\n\t"
            "vzeroupper\n\t"
            : [n] "+r"(iters)
            : [in] "r"(in), [out] "r"(out)
            : "xmm0", "xmm1", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory",
              "cc");
    } else {
        __asm__ volatile(
            "vmovdqa   (%[in]), %%ymm0\n\t"
            "vmovdqa 64(%[in]), %%ymm1\n\t"
            "vpxor %%ymm8, %%ymm8, %%ymm8\n\t"
            "vpxor %%ymm9, %%ymm9, %%ymm9\n\t"
            "vpxor %%ymm10, %%ymm10, %%ymm10\n\t"
            "vpxor %%ymm11, %%ymm11, %%ymm11\n\t"
            "vpxor %%ymm12, %%ymm12, %%ymm12\n\t"
            "vpxor %%ymm13, %%ymm13, %%ymm13\n\t"
            "vpxor %%ymm14, %%ymm14, %%ymm14\n\t"
            "vpxor %%ymm15, %%ymm15, %%ymm15\n\t"
            "1:\n\t"
            "%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm8\n\t"
            "%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm9\n\t"
            "%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm10\n\t"
            "%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm11\n\t"
            "%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm12\n\t"
            "%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm13\n\t"
            "%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm14\n\t"
            "%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm15\n\t"
            "dec %[n]\n\t"
            "jnz 1b\n\t"
            "vpaddd %%ymm8, %%ymm9, %%ymm8\n\t"
            "vpaddd %%ymm10, %%ymm11, %%ymm10\n\t"
            "vpaddd %%ymm12, %%ymm13, %%ymm12\n\t"
            "vpaddd %%ymm14, %%ymm15, %%ymm14\n\t"
            "vpaddd %%ymm8, %%ymm10, %%ymm8\n\t"
            "vpaddd %%ymm12, %%ymm14, %%ymm12\n\t"
            "vpaddd %%ymm8, %%ymm12, %%ymm8\n\t"
            "vmovdqa %%ymm8, (%[out])\n\t"
            "vzeroupper\n\t"
            : [n] "+r"(iters)
            : [in] "r"(in), [out] "r"(out)
            : "xmm0", "xmm1", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory",
              "cc");
    }
    return out[0];
}

// Operations per second of `threads` threads running `body(iters, thread)`,
// each doing `ops_per_iter` operations an iteration, all at once: each thread
// is pinned to its own core of the process's set and times 20 short chunks,
// and the rate is the sum of each thread's best chunk. Slices that other
// processes or the hypervisor take from a core drop out, so the rate is what
// the cores do when they run, the right side to err on for a least time.
template <typename Body>
double peak_rate(int threads, std::int64_t iters, double ops_per_iter, Body body) {
    std::vector<int> cpus;
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &mask)) cpus.push_back(c);
    }
    std::vector<double> best(static_cast<std::size_t>(threads)), sink(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const auto at = static_cast<std::size_t>(t);
            if (!cpus.empty()) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpus[at % cpus.size()], &one);
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            }
            for (int chunk = 0; chunk < 20; ++chunk) {
                const auto t0 = std::chrono::steady_clock::now();
                sink[at] += static_cast<double>(body(iters, t));
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                best[at] = std::max(best[at], ops_per_iter * static_cast<double>(iters) / s);
            }
        });
    }
    for (auto& th : pool) th.join();
    double rate = 0.0;
    for (const double r : best) rate += r;
    if (std::isnan(sink[0])) rate = -rate;  // keeps the sums alive; never true for these seeds
    return rate;
}

// F32 flops per second (a multiply-add counts two) of `threads` cores, the
// faster of the 256- and 512-bit forms; NaN without AVX2 + FMA.
inline double peak_f32_flops(int threads) {
    if (!has_avx2_fma()) return NAN;
    double rate = peak_rate(threads, 1'500'000, 12 * 8 * 2,
                            [](std::int64_t n, int t) { return fma_chains(n, 1.0f + static_cast<float>(t)); });
    if (__builtin_cpu_supports("avx512f")) {
        rate = std::max(rate, peak_rate(threads, 1'000'000, 12 * 16 * 2, [](std::int64_t n, int t) {
                            return fma_chains512(n, 1.0f + static_cast<float>(t));
                        }));
    }
    return rate;
}

// 8-bit multiply-adds per second of `threads` cores (with `sign`, of two
// signed vectors), the fastest form this CPU has: dot-product instructions
// where present (they take signed weights as offset bytes, no sign step),
// else byte-pair multiply-adds on the widest registers; NaN without AVX2.
inline double peak_int8_macs(int threads, bool sign = false) {
    if (!has_avx2_fma()) return NAN;
    double rate = sign ? peak_rate(threads, 1'500'000, 4 * 32, [](std::int64_t n, int t) { return int8_chains<true>(n, 3 + t); })
                       : peak_rate(threads, 2'000'000, 4 * 32, [](std::int64_t n, int t) { return int8_chains<false>(n, 3 + t); });
    if (has_avx512()) {
        rate = std::max(rate, sign ? peak_rate(threads, 1'000'000, 4 * 64, [](std::int64_t n, int t) { return int8_chains512<true>(n, 3 + t); })
                                   : peak_rate(threads, 1'000'000, 4 * 64, [](std::int64_t n, int t) { return int8_chains512<false>(n, 3 + t); }));
    }
    if (has_avx512_vnni()) {
        rate = std::max(rate, peak_rate(threads, 1'000'000, 8 * 64, [](std::int64_t n, int t) { return vnni_chains<true>(n, 3 + t); }));
    } else if (has_avx_vnni()) {
        rate = std::max(rate, peak_rate(threads, 1'000'000, 8 * 32, [](std::int64_t n, int t) { return vnni_chains<false>(n, 3 + t); }));
    }
    return rate;
}

}  // namespace ovisto::bench
