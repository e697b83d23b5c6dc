// Helpers shared by the tensor tests: leaves over test-owned memory, element
// access through any strides, and runs on every kernel table this CPU has.
#pragma once

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "tensor/executor.hpp"
#include "tensor/graph.hpp"
#include "tensor/kernels.hpp"

namespace mt::test {

// Owns the memory behind the leaves it makes, so a Host must outlive every graph that reads them.
// The seed is fixed, so the values a test draws depend only on the order of its calls to random.
struct Host {
    // Buffers are only appended and never resized, so pointers handed out by alloc stay valid
    // until the Host is destroyed.
    std::deque<std::vector<std::byte>> keep;
    std::mt19937 rng{42};

    std::vector<float> random(std::int64_t n, float lo = -1.0f, float hi = 1.0f) {
        std::uniform_real_distribution<float> d(lo, hi);
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float& x : v) x = d(rng);
        return v;
    }

    std::byte* alloc(std::size_t n) {
        // The 64 spare bytes cover the largest shift below, which is 63, so n usable bytes always
        // remain. The vector also zero-fills the buffer.
        keep.emplace_back(n + 64);
        std::byte* p = keep.back().data();
        // Rounds up to a 64-byte boundary: an address with remainder 16 moves by 48, and the outer
        // modulo turns a shift of 64 into 0 for an address already aligned.
        return p + (64 - reinterpret_cast<std::uintptr_t>(p) % 64) % 64;
    }

    // A contiguous leaf of `type` holding `values` (row-major, innermost first).
    Tensor* leaf(Graph& g, DType type, std::initializer_list<std::int64_t> ne,
                 const std::vector<float>& values) {
        // Describing the shape first gives the byte size and row stride needed before there is any
        // memory to point the real leaf at.
        const Tensor shape = describe(type, std::span<const std::int64_t>(ne.begin(), ne.size()));
        std::byte* base = alloc(shape.nbytes());
        const std::int64_t n = shape.ne[0];
        for (std::int64_t r = 0; r < shape.nrows(); ++r) {
            // values must hold at least n * nrows floats, as rows are read back to back.
            const float* x = values.data() + r * n;
            std::byte* out = base + static_cast<std::size_t>(r) * shape.nb[1];
            // Quantised types skip this loop, because their elements share blocks and have no byte
            // address of their own; the whole row is encoded after it.
            for (std::int64_t i = 0; i < n && !is_quantised(type); ++i) {
                switch (type) {
                    case DType::F32:
                        std::memcpy(out + 4 * i, x + i, 4);
                        break;
                    case DType::F16: {
                        const std::uint16_t h = f32_to_f16(x[i]);
                        std::memcpy(out + 2 * i, &h, 2);
                        break;
                    }
                    case DType::BF16: {
                        const std::uint16_t h = f32_to_bf16(x[i]);
                        std::memcpy(out + 2 * i, &h, 2);
                        break;
                    }
                    case DType::I32: {
                        // The cast truncates towards zero, so 2.9 is stored as 2 and -2.9 as -2.
                        const auto v = static_cast<std::int32_t>(x[i]);
                        std::memcpy(out + 4 * i, &v, 4);
                        break;
                    }
                    case DType::I64: {
                        const auto v = static_cast<std::int64_t>(x[i]);
                        std::memcpy(out + 8 * i, &v, 8);
                        break;
                    }
                    default:
                        break;
                }
            }
            if (type == DType::Q8_0) quantise_q8_0(x, reinterpret_cast<BlockQ8_0*>(out), n);
            if (type == DType::Q4_0) quantise_q4_0(x, reinterpret_cast<BlockQ4_0*>(out), n);
        }
        return g.leaf(type, ne, base);
    }
};

// Element (i0..i3) of t as f32 through its strides; quantised rows are decoded.
inline float at(const Tensor& t, std::int64_t i0, std::int64_t i1 = 0, std::int64_t i2 = 0,
                std::int64_t i3 = 0) {
    const std::byte* row = t.bytes() + i1 * t.nb[1] + i2 * t.nb[2] + i3 * t.nb[3];
    if (is_quantised(t.type)) {
        std::vector<float> tmp(static_cast<std::size_t>(t.ne[0]));
        // Decoding goes through the scalar table whichever table a test is exercising, so that the
        // readings do not vary with it.
        kernels::to_f32(kernels::scalar(), t.type, row, tmp.data(), t.ne[0]);
        return tmp[static_cast<std::size_t>(i0)];
    }
    const std::byte* p = row + i0 * t.nb[0];
    switch (t.type) {
        case DType::F32: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case DType::F16:
        case DType::BF16: {
            std::uint16_t h;
            std::memcpy(&h, p, 2);
            return t.type == DType::F16 ? f16_to_f32(h) : bf16_to_f32(h);
        }
        case DType::I32: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return static_cast<float>(v);
        }
        case DType::I64: {
            std::int64_t v;
            std::memcpy(&v, p, 8);
            // A float holds integers exactly only up to 2^24, so 16777217 reads back as 16777216.
            return static_cast<float>(v);
        }
        default:
            return 0.0f;
    }
}

// Calls fn once per kernel table this CPU runs (scalar first), with its name.
inline void for_each_table(const std::function<void(const kernels::Table&)>& fn) {
    for (const kernels::Table* t : kernels::available()) fn(*t);
}

// i0 runs fastest, the same order in which leaf consumes its values, so a counter bumped in fn
// matches their flat index: with ne {2, 3}, call 5 is (1, 2). A zero dimension gives no calls.
inline void for_each_index(
    const Tensor& t, const std::function<void(std::int64_t, std::int64_t, std::int64_t, std::int64_t)>& fn) {
    for (std::int64_t i3 = 0; i3 < t.ne[3]; ++i3)
        for (std::int64_t i2 = 0; i2 < t.ne[2]; ++i2)
            for (std::int64_t i1 = 0; i1 < t.ne[1]; ++i1)
                for (std::int64_t i0 = 0; i0 < t.ne[0]; ++i0) fn(i0, i1, i2, i3);
}

}  // namespace mt::test
