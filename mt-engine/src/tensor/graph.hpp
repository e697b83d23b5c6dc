// A computation built per call: nodes are created in order (every source before
// its consumers), planned over one reusable arena, and run by an Executor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <vector>

#include "tensor/tensor.hpp"

namespace mt {

inline constexpr std::size_t kMaxGraphNodes = 8192;

class Graph {
public:
    explicit Graph(std::size_t max_nodes = kMaxGraphNodes);
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    std::size_t size() const { return nodes_.size(); }
    std::size_t max_nodes() const { return max_nodes_; }
    const std::vector<Tensor*>& nodes() const { return nodes_; }
    bool owns(const Tensor* t) const;
    // Whether node i gets memory from the planner (inputs and computed nodes).
    bool planned(std::size_t i) const { return planned_[i]; }

    // Leaves. An input's memory is planned and filled with the bytes given
    // (copied now, uploaded at run time).
    Tensor* input(DType type, std::initializer_list<std::int64_t> ne);
    void set_input(Tensor* t, const void* bytes, std::size_t size);
    template <typename T>
    void set_input(Tensor* t, std::span<const T> values) {
        set_input(t, values.data(), values.size_bytes());
    }
    // Outside memory (weights, caches): not planned, not owned.
    Tensor* leaf(DType type, std::initializer_list<std::int64_t> ne, void* data);
    Tensor* output(Tensor* t);  // kept alive to the end of the run

    // Views share their source's memory.
    Tensor* view(Tensor* a, std::initializer_list<std::int64_t> ne, std::initializer_list<std::size_t> nb,
                 std::size_t offset);
    Tensor* reshape(Tensor* a, std::initializer_list<std::int64_t> ne);  // a must be contiguous
    Tensor* permute(Tensor* a, int ax0, int ax1, int ax2, int ax3);      // source dim d goes to axd
    Tensor* transpose(Tensor* a) { return permute(a, 1, 0, 2, 3); }

    // Copies: cont keeps the type, cast converts, cpy writes into dst (returns a view of dst).
    Tensor* cont(Tensor* a);
    Tensor* cast(Tensor* a, DType type);
    Tensor* cpy(Tensor* src, Tensor* dst);

    Tensor* get_rows(Tensor* a, Tensor* rows);  // rows: i32 or i64
    Tensor* add(Tensor* a, Tensor* b);          // b broadcast over a
    Tensor* mul(Tensor* a, Tensor* b);
    Tensor* scale(Tensor* a, float s);
    Tensor* norm(Tensor* a, float eps);  // (x - mean) / sqrt(var + eps) over dim 0
    // [k, m, ...] x [k, n, ...] -> [m, n, ...]: each output is a dot product of a
    // row of a (the weight, as GGUF stores it) and a row of b; a broadcasts over b.
    Tensor* mul_mat(Tensor* a, Tensor* b);
    // mul_mat(w, x) + bias, then relu when asked, then + residual. The sums are
    // made in the product's own pass over its output when bias is a plain f32
    // vector of the output's rows and residual a contiguous f32 tensor of the
    // output's shape, as separate nodes otherwise: the same values either way.
    // bias and residual may be null.
    Tensor* linear(Tensor* w, Tensor* x, Tensor* bias, Tensor* residual = nullptr, bool relu = false);
    // norm(a, eps) * weight + bias in one pass over each row when both are plain
    // f32 vectors of a row's length, as separate nodes otherwise.
    Tensor* layer_norm(Tensor* a, float eps, Tensor* weight, Tensor* bias);
    // linear(w, layer_norm(x, eps, gain, shift), bias, residual, relu). A
    // product of at most kNormedColumnsMax columns (a decoder step's) normalises
    // them itself as it reads them, each thread the columns it needs, so the
    // norm has no node and no wait of its own: the same values either way.
    Tensor* norm_linear(Tensor* w, Tensor* x, float eps, Tensor* gain, Tensor* shift, Tensor* bias,
                        Tensor* residual = nullptr, bool relu = false);
    static constexpr std::int64_t kNormedColumnsMax = 4;
    // Whether norm_linear(w, x, ...) with these operands makes the norm inside
    // the product (rather than as a node of its own).
    static bool norm_goes_inside(const Tensor* w, const Tensor* x, const Tensor* gain, const Tensor* shift,
                                 const Tensor* bias, const Tensor* residual = nullptr);
    Tensor* soft_max(Tensor* a, Tensor* mask, float scale);  // softmax(a * scale + mask) over dim 0
    Tensor* log(Tensor* a);
    Tensor* relu(Tensor* a);
    Tensor* gelu(Tensor* a);
    Tensor* argmax(Tensor* a);                                 // i32 [ne1, ne2, ne3]
    Tensor* top_k(Tensor* a, int k);                           // i32 [k, ne1, ne2, ne3], best first
    // top_k(log(soft_max(a, null, 1)), k) and those k values, in one node that
    // takes the scale and the log only where the choice can fall: f32
    // [2k, ne1, ne2, ne3], each row the k values best first, then their
    // indices (exact in f32: a row is at most 2^24 long). The same indices
    // and values as the three nodes.
    Tensor* log_soft_max_top_k(Tensor* a, int k);
    Tensor* set_rows(Tensor* dst, Tensor* src, Tensor* rows);  // rows: i64; returns a view of dst
    // Copies whole rows of dst over other rows of dst, each once and in place:
    // plan is i64 [3, moves], each column (to, from, wave). The waves run in
    // order, the moves of one wave in parallel; a row is overwritten only in a
    // wave after every move reading it. from < 0 reads row -from - 1 of spare
    // (rows gathered from dst before, which breaks cycles); spare may be null.
    // Returns a view of dst.
    Tensor* move_rows(Tensor* dst, Tensor* plan, Tensor* spare, int waves);
    // q [d, nq, h, b] f32; k [d, nk, hk, b]; v [dv, nk, hk, b]; mask [nk, >=nq, ., .] or null.
    // Result [dv, h, nq, b], accumulated in f32.
    Tensor* flash_attn(Tensor* q, Tensor* k, Tensor* v, Tensor* mask, float scale);

    struct Upload {
        Tensor* tensor;
        std::vector<std::byte> bytes;
    };
    const std::vector<Upload>& uploads() const { return uploads_; }

private:
    Tensor* add_node(Tensor t);
    Tensor* unary(Op op, Tensor* a);
    Tensor* binary(Op op, Tensor* a, Tensor* b);

    std::size_t max_nodes_;
    std::deque<Tensor> storage_;
    std::vector<Tensor*> nodes_;
    std::vector<Upload> uploads_;
    std::vector<bool> planned_;
};

}  // namespace mt
