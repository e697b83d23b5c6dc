/*
 * Turns extents and strides into the sizes, layout checks and text that describe a tensor, without
 * reading the memory behind it. Extents run innermost first and strides count bytes, with nb[0]
 * spanning a whole block for quantised types. Row sizes come from the type table, so block formats
 * and plain ones share one path.
 */
#include "tensor/tensor.hpp"

namespace mt {

const char* op_name(Op op) {
    switch (op) {
        case Op::None:
            return "none";
        case Op::View:
            return "view";
        case Op::GetRows:
            return "get_rows";
        case Op::Add:
            return "add";
        case Op::Mul:
            return "mul";
        case Op::Scale:
            return "scale";
        case Op::Norm:
            return "norm";
        case Op::MulMat:
            return "mul_mat";
        case Op::SoftMax:
            return "soft_max";
        case Op::Log:
            return "log";
        case Op::Relu:
            return "relu";
        case Op::Gelu:
            return "gelu";
        case Op::Argmax:
            return "argmax";
        case Op::TopK:
            return "top_k";
        case Op::LogSoftMaxTopK:
            return "log_soft_max_top_k";
        case Op::SetRows:
            return "set_rows";
        case Op::MoveRows:
            return "move_rows";
        case Op::FlashAttn:
            return "flash_attn";
        case Op::Cpy:
            return "cpy";
    }
    return "?";
}

// Measures the span, gaps between rows included: F32 [4, 3] with nb[1] = 32 gives 16 + 2 * 32 =
// 80. The zero test comes first because an extent of 0 would make ne - 1 negative and wrap in the
// cast.
std::size_t Tensor::nbytes() const {
    if (nelements() == 0) return 0;
    std::size_t bytes = row_size();
    for (int d = 1; d < kMaxDims; ++d) bytes += static_cast<std::size_t>(ne[d] - 1) * nb[d];
    return bytes;
}

// Only trailing ones are dropped: [4, 1, 3, 1] has 3 dimensions.
int Tensor::n_dims() const {
    for (int d = kMaxDims - 1; d > 0; --d) {
        if (ne[d] != 1) return d + 1;
    }
    return 1;
}

bool Tensor::is_contiguous() const {
    std::size_t expect = element_stride();
    if (nb[0] != expect) return false;
    expect = row_size();
    for (int d = 1; d < kMaxDims; ++d) {
        // The stride of an extent of 1 is never stepped over, so any value there is accepted.
        if (ne[d] != 1 && nb[d] != expect) return false;
        expect *= static_cast<std::size_t>(ne[d]);
    }
    return true;
}

void set_contiguous_strides(Tensor& t) {
    t.nb[0] = t.element_stride();
    // Not nb[0] * ne[0]: for a quantised type nb[0] covers a block of elements.
    t.nb[1] = row_bytes(t.type, t.ne[0]);
    for (int d = 2; d < kMaxDims; ++d) t.nb[d] = t.nb[d - 1] * static_cast<std::size_t>(t.ne[d - 1]);
}

Tensor describe(DType type, std::span<const std::int64_t> ne) {
    Tensor t;
    t.type = type;
    // Missing extents stay 1; those beyond kMaxDims are ignored.
    for (std::size_t d = 0; d < ne.size() && d < kMaxDims; ++d) t.ne[d] = ne[d];
    set_contiguous_strides(t);
    return t;
}

bool same_shape(const Tensor& a, const Tensor& b) { return a.ne == b.ne; }

std::string shape_text(const Tensor& t) {
    std::string out = "[";
    for (int d = 0; d < t.n_dims(); ++d) {
        if (d) out += ", ";
        out += std::to_string(t.ne[d]);
    }
    return out + "]";
}

}  // namespace mt
