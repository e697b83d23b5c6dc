// One table of operation cases shared by the tests (every SIMD table against the
// scalar one, within the case's tolerance) and the benchmarks (timing them).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tensor/graph.hpp"

namespace mt::cases {

enum class Family : std::uint8_t { MulMat, SoftMax, FlashAttn, Norm, Gelu, Log, Add, GetRows, TopK, Cast };

struct OpCase {
    const char* name;
    Family family;
    DType type;               // weight / key / source type
    std::int64_t d0, d1, d2;  // family-specific extents
    double tolerance;         // max |simd - scalar| / (|scalar| + 1)
    bool large;               // a benchmark shape (tests run it too, once)
};

std::span<const OpCase> all();
// Floating-point operations of one run (products: 2 k m n).
double flops(const OpCase& c);

// Inputs built once from a fixed seed, kept alive for the graph's runs.
struct Prepared {
    std::vector<std::vector<std::byte>> buffers;
    Tensor* out = nullptr;
};
// Builds the case into g; the output is marked and its f32/i32 values are read
// with read_output after a run.
Prepared build(const OpCase& c, Graph& g, std::uint32_t seed = 1);
std::vector<float> read_output(const Tensor& out);

}  // namespace mt::cases
