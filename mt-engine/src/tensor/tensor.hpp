// A tensor of up to four dimensions: element counts (innermost first) and byte
// strides over memory the tensor does not own (a mapped file, a state buffer, or
// a graph's arena).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tensor/types.hpp"

namespace mt {

inline constexpr int kMaxDims = 4;

enum class Op : std::uint8_t {
    None,  // a leaf: weights, state, or a graph input
    View,  // reshape, permute, views: shares its source's memory
    GetRows,
    Add,
    Mul,
    Scale,
    Norm,
    MulMat,
    SoftMax,
    Log,
    Relu,
    Gelu,
    Argmax,
    TopK,
    LogSoftMaxTopK,
    SetRows,
    MoveRows,
    FlashAttn,
    Cpy,  // converting copy into another tensor (also cont and cast)
};

const char* op_name(Op op);

struct Tensor {
    DType type = DType::F32;
    std::array<std::int64_t, kMaxDims> ne{1, 1, 1, 1};
    std::array<std::size_t, kMaxDims> nb{};
    Op op = Op::None;
    std::array<Tensor*, 4> src{};
    Tensor* view_src = nullptr;  // the tensor whose memory a view shares
    std::size_t view_offset = 0;
    void* data = nullptr;
    float fparam = 0.0f;
    std::int64_t iparam = 0;
    // MulMat only: the layer norm (eps in fparam) with this gain and shift that
    // the product applies to each column of src[1] as it reads it
    // (Graph::norm_linear); null for a plain product.
    std::array<Tensor*, 2> column_norm{};
    bool is_output = false;
    std::int32_t index = -1;  // position in its graph, -1 outside any graph
    std::string name;

    std::int64_t nelements() const { return ne[0] * ne[1] * ne[2] * ne[3]; }
    std::int64_t nrows() const { return ne[1] * ne[2] * ne[3]; }
    // Bytes from the first to one past the last element (views included).
    std::size_t nbytes() const;
    // Count of dimensions, trailing extents of 1 not counted (at least 1).
    int n_dims() const;
    bool is_contiguous() const;
    bool rows_contiguous() const { return nb[0] == element_stride(); }
    std::size_t element_stride() const {
        return is_quantised(type) ? type_info(type).block_bytes : element_bytes(type);
    }
    std::size_t row_size() const { return row_bytes(type, ne[0]); }

    std::byte* bytes() const { return static_cast<std::byte*>(data); }
    template <typename T>
    T* ptr(std::int64_t i1 = 0, std::int64_t i2 = 0, std::int64_t i3 = 0) const {
        return reinterpret_cast<T*>(bytes() + i1 * nb[1] + i2 * nb[2] + i3 * nb[3]);
    }
};

// A contiguous description of the given type and extents (no data).
Tensor describe(DType type, std::span<const std::int64_t> ne);
// Fills nb for a contiguous layout of t.type and t.ne.
void set_contiguous_strides(Tensor& t);
bool same_shape(const Tensor& a, const Tensor& b);
std::string shape_text(const Tensor& t);  // "[4, 3]" over n_dims extents

}  // namespace mt
