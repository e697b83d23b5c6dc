// The inner loops of the tensor layer, one table per instruction set. Every
// entry of a SIMD table has a scalar twin in the portable table; the table is
// chosen once from the CPU's features (MT_KERNELS=scalar|avx2|avx512 forces one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tensor/types.hpp"

namespace mt::kernels {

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
    void (*scale_f32)(float* y, const float* x, float s, std::int64_t n);        // y = s * x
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
    // columns and acc a tile buffer, both 64-byte aligned.
    int gemm_mr;
    int gemm_nr;
    void (*gemm_tile)(const float* w, std::size_t ldw, int mr, const float* xp, std::int64_t k, float* acc,
                      bool accumulate);
};

const Table& scalar();
const Table* avx2();    // null when the CPU lacks AVX2, FMA or F16C
const Table* avx512();  // null when the CPU lacks AVX-512 F/BW/VL/DQ
const Table& best();    // the table the engine uses
// Every table this CPU can run, scalar first (tests compare each to scalar).
std::vector<const Table*> available();

// Row of any float-like type to f32 (n elements; quantised rows hold n / 32 blocks).
void to_f32(const Table& k, DType type, const void* row, float* out, std::int64_t n);

// Built per instruction set; null when that file was compiled without support.
const Table* avx2_table();
const Table* avx512_table();

}  // namespace mt::kernels
