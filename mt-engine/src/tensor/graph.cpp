/*
 * Builds compute graphs without computing anything: each operation checks its operands' types and
 * shapes, describes its result in a Tensor and appends it through add_node, and Executor::run
 * later computes the nodes in that order. An operand must therefore exist before the node that
 * reads it. Operations that write into an existing tensor return a view over it, so the result
 * shares the destination's memory. The linear and normalisation builders pack extra operands into
 * the slots of one node when their layout allows, and otherwise chain separate nodes. A shape or
 * type that does not fit ends in fail().
 */
#include "tensor/graph.hpp"

#include <cstring>
#include <string>

#include "error.hpp"

namespace mt {

namespace {

std::string op_shape_error(const char* op, const Tensor& a, const Tensor& b) {
    return std::string(op) + ": shapes " + shape_text(a) + " and " + shape_text(b) + " do not fit";
}

// The message is an ordinary argument, so it is put together even when the check holds; it must
// not touch anything that only the check makes valid.
void require(bool ok, const std::string& message) {
    if (!ok) fail(message);
}

bool float_like(DType t) { return t == DType::F32 || t == DType::F16 || t == DType::BF16; }

// b repeats to a's shape when each extent of b divides a's.
bool can_repeat(const Tensor& b, const Tensor& a) {
    // For example, b [512, 1] and b [256, 1] both repeat to a [512, 7], while b [3, 1] does not,
    // as 512 % 3 is 2. The zero test comes first because a remainder by zero is undefined.
    for (int d = 0; d < kMaxDims; ++d) {
        if (b.ne[d] == 0 || a.ne[d] % b.ne[d] != 0) return false;
    }
    return true;
}

}  // namespace

// The 256 only sizes the pointer list up front; the limit that add_node enforces is max_nodes.
Graph::Graph(std::size_t max_nodes) : max_nodes_(max_nodes) { nodes_.reserve(256); }

// The index alone proves nothing, since a tensor of another graph can carry one that is in range
// here; comparing the pointer in that slot settles it.
bool Graph::owns(const Tensor* t) const {
    return t != nullptr && t->index >= 0 && static_cast<std::size_t>(t->index) < nodes_.size() &&
           nodes_[static_cast<std::size_t>(t->index)] == t;
}

// The one way into the graph. It hands out the address of the element in storage_, and other nodes
// keep that address as operand or view source, so elements must stay where they are as storage_
// grows.
Tensor* Graph::add_node(Tensor t) {
    if (nodes_.size() >= max_nodes_) {
        fail("graph needs more than " + std::to_string(max_nodes_) + " nodes");
    }
    // Overwrites whatever index came along when t was copied from another tensor.
    t.index = static_cast<std::int32_t>(nodes_.size());
    storage_.push_back(std::move(t));
    Tensor* node = &storage_.back();
    nodes_.push_back(node);
    // Decided now, because Executor::run fills in data later: the flag still tells that the arena
    // must supply this node's memory when the same graph is planned again. Views and leaves with
    // data bring their own.
    planned_.push_back(node->view_src == nullptr && node->data == nullptr);
    return node;
}

Tensor* Graph::input(DType type, std::initializer_list<std::int64_t> ne) {
    Tensor t = describe(type, std::span<const std::int64_t>(ne.begin(), ne.size()));
    return add_node(std::move(t));
}

// Inputs have no memory until a run, so the bytes are kept in an Upload and copied in once the
// arena is laid out; the caller's buffer may go right after this call. As a run sets data, the
// first check also means that inputs are set before it.
void Graph::set_input(Tensor* t, const void* bytes, std::size_t size) {
    require(owns(t) && t->op == Op::None && t->data == nullptr, "set_input: not an input of this graph");
    require(size == t->nbytes(),
            "set_input: " + std::to_string(size) + " bytes for an input of " + std::to_string(t->nbytes()));
    Upload up{t, std::vector<std::byte>(size)};
    // An empty input may come with a null pointer, which memcpy must not be given.
    if (size) std::memcpy(up.bytes.data(), bytes, size);
    uploads_.push_back(std::move(up));
}

// The caller keeps ownership of data, which must stay valid for as long as the graph runs. With
// null data the node would be the same as an input and get arena memory.
Tensor* Graph::leaf(DType type, std::initializer_list<std::int64_t> ne, void* data) {
    Tensor t = describe(type, std::span<const std::int64_t>(ne.begin(), ne.size()));
    t.data = data;
    return add_node(std::move(t));
}

// The mark makes Executor::plan hold the memory to the end, also when t is a view of it; without
// it, later nodes may be placed over the values once their last reader has run.
Tensor* Graph::output(Tensor* t) {
    t->is_output = true;
    return t;
}

// nb holds the strides from dimension 1 up, one fewer than ne, as the stride of dimension 0 is
// taken from a. The offset counts from the start of a, which may itself be a view.
Tensor* Graph::view(Tensor* a, std::initializer_list<std::int64_t> ne, std::initializer_list<std::size_t> nb,
                    std::size_t offset) {
    require(ne.size() >= 1 && ne.size() <= kMaxDims && nb.size() + 1 == ne.size(), "view: bad rank");
    Tensor t;
    t.type = a->type;
    t.op = Op::View;
    t.src[0] = a;
    t.view_src = a;
    t.view_offset = offset;
    std::size_t d = 0;
    for (std::int64_t e : ne) t.ne[d++] = e;
    t.nb[0] = a->nb[0];
    d = 1;
    for (std::size_t s : nb) t.nb[d++] = s;
    // Dimensions past the given rank take a contiguous stride.
    for (; d < kMaxDims; ++d) t.nb[d] = t.nb[d - 1] * static_cast<std::size_t>(t.ne[d - 1]);
    // Bounds the view by the bytes a itself spans, not by the whole buffer under it.
    require(offset + t.nbytes() <= a->nbytes(), "view: exceeds its source " + shape_text(*a));
    return add_node(std::move(t));
}

Tensor* Graph::reshape(Tensor* a, std::initializer_list<std::int64_t> ne) {
    // The new shape gets packed strides from describe(), which would address the wrong elements if
    // a had gaps or permuted dimensions.
    require(a->is_contiguous(), "reshape: source is not contiguous");
    Tensor t = describe(a->type, std::span<const std::int64_t>(ne.begin(), ne.size()));
    require(t.nelements() == a->nelements(), "reshape: " + shape_text(*a) + " has a different size");
    t.op = Op::View;
    t.src[0] = a;
    t.view_src = a;
    return add_node(std::move(t));
}

// axN names the place that dimension N of a moves to, not the one it is taken from: axes 1, 2, 0,
// 3 turn [2, 3, 5, 1] into [5, 2, 3, 1]. Only extents and strides change places; no data moves.
Tensor* Graph::permute(Tensor* a, int ax0, int ax1, int ax2, int ax3) {
    const int axes[4] = {ax0, ax1, ax2, ax3};
    bool seen[4] = {};
    for (int ax : axes) {
        require(ax >= 0 && ax < 4 && !seen[ax], "permute: axes must be a permutation of 0..3");
        seen[ax] = true;
    }
    // The copy supplies type, extents and strides; memory, output mark and name belong to a and
    // are reset below.
    Tensor t = *a;
    t.op = Op::View;
    t.src = {a, nullptr, nullptr, nullptr};
    t.view_src = a;
    t.view_offset = 0;
    t.data = nullptr;
    t.is_output = false;
    t.name.clear();
    for (int d = 0; d < 4; ++d) {
        t.ne[axes[d]] = a->ne[d];
        t.nb[axes[d]] = a->nb[d];
    }
    // Quantised elements are stored in blocks along dimension 0, so that dimension has to stay in
    // place.
    require(!is_quantised(a->type) || axes[0] == 0, "permute: quantised rows cannot be split");
    return add_node(std::move(t));
}

// A cast to the same type still makes a new node with packed strides, which is what makes a
// permuted tensor contiguous.
Tensor* Graph::cont(Tensor* a) { return cast(a, a->type); }

// Integers pass only when the type stays the same; float and quantised types convert among each
// other. The result has memory of its own, unlike that of cpy.
Tensor* Graph::cast(Tensor* a, DType type) {
    require(a->type == type ||
                ((float_like(type) || is_quantised(type)) && (float_like(a->type) || is_quantised(a->type))),
            std::string("cast: ") + type_name(a->type) + " to " + type_name(type) + " is not supported");
    require(!is_quantised(type) || a->ne[0] % kQuantBlock == 0, "cast: rows are not whole blocks");
    Tensor t = describe(type, a->ne);
    t.op = Op::Cpy;
    t.src[0] = a;
    return add_node(std::move(t));
}

Tensor* Graph::cpy(Tensor* src, Tensor* dst) {
    // Only the element counts have to agree, so the shapes may differ; the result takes the shape
    // of dst.
    require(src->nelements() == dst->nelements(), op_shape_error("cpy", *src, *dst));
    require(
        src->type == dst->type || ((float_like(dst->type) || is_quantised(dst->type)) &&
                                   (float_like(src->type) || is_quantised(src->type))),
        std::string("cpy: ") + type_name(src->type) + " to " + type_name(dst->type) + " is not supported");
    Tensor t = *dst;
    t.op = Op::Cpy;
    t.src = {src, dst, nullptr, nullptr};
    // Being a view of dst, the node gets no arena memory and its writes land in dst.
    t.view_src = dst;
    t.view_offset = 0;
    t.data = nullptr;
    t.is_output = false;
    t.index = -1;
    t.name.clear();
    return add_node(std::move(t));
}

// Each index picks a row of a, and the shape of the indices follows the row length: a [512, 1000]
// with rows [7, 3] gives f32 [512, 7, 3]. The index values are not checked here; one out of range
// is raised by Executor::run.
Tensor* Graph::get_rows(Tensor* a, Tensor* rows) {
    require(rows->type == DType::I32 || rows->type == DType::I64, "get_rows: indices must be i32 or i64");
    require(rows->ne[3] == 1, "get_rows: indices have at most three dimensions");
    require(rows->ne[1] % a->ne[2] == 0 && rows->ne[2] % a->ne[3] == 0,
            op_shape_error("get_rows", *a, *rows));
    require(a->type != DType::I32 && a->type != DType::I64, "get_rows: source must be a float type");
    const std::int64_t ne[4] = {a->ne[0], rows->ne[0], rows->ne[1], rows->ne[2]};
    Tensor t = describe(DType::F32, ne);
    t.op = Op::GetRows;
    t.src = {a, rows, nullptr, nullptr};
    return add_node(std::move(t));
}

Tensor* Graph::binary(Op op, Tensor* a, Tensor* b) {
    require(a->type == DType::F32, std::string(op_name(op)) + ": first operand must be f32");
    require(float_like(b->type), std::string(op_name(op)) + ": second operand must be a float type");
    // Only b is repeated, so the operands cannot be swapped freely: the larger one goes first and
    // gives the result its shape.
    require(can_repeat(*b, *a), op_shape_error(op_name(op), *a, *b));
    Tensor t = describe(DType::F32, a->ne);
    t.op = op;
    t.src = {a, b, nullptr, nullptr};
    return add_node(std::move(t));
}

Tensor* Graph::add(Tensor* a, Tensor* b) { return binary(Op::Add, a, b); }
Tensor* Graph::mul(Tensor* a, Tensor* b) { return binary(Op::Mul, a, b); }

Tensor* Graph::unary(Op op, Tensor* a) {
    require(a->type == DType::F32, std::string(op_name(op)) + ": operand must be f32");
    Tensor t = describe(DType::F32, a->ne);
    t.op = op;
    t.src[0] = a;
    return add_node(std::move(t));
}

Tensor* Graph::scale(Tensor* a, float s) {
    Tensor* t = unary(Op::Scale, a);
    t->fparam = s;
    return t;
}

Tensor* Graph::norm(Tensor* a, float eps) {
    Tensor* t = unary(Op::Norm, a);
    t->fparam = eps;
    return t;
}

Tensor* Graph::log(Tensor* a) { return unary(Op::Log, a); }
Tensor* Graph::relu(Tensor* a) { return unary(Op::Relu, a); }
Tensor* Graph::gelu(Tensor* a) { return unary(Op::Gelu, a); }

Tensor* Graph::mul_mat(Tensor* a, Tensor* b) {
    require(a->type != DType::I32 && a->type != DType::I64, "mul_mat: weight must be a float type");
    require(b->type == DType::F32, "mul_mat: second operand must be f32");
    require(a->ne[0] == b->ne[0] && b->ne[2] % a->ne[2] == 0 && b->ne[3] % a->ne[3] == 0,
            op_shape_error("mul_mat", *a, *b));
    // Rows of adjacent elements, or a plain-typed weight seen transposed.
    require(a->rows_contiguous() || (!is_quantised(a->type) && a->nb[1] == element_bytes(a->type)),
            "mul_mat: weight rows must be contiguous");
    // Rows of a meet rows of b, which must be equally long: a [512, 2048] with b [512, 7] gives
    // [2048, 7]. In the two outer dimensions a is reused when b has a multiple of its extent.
    const std::int64_t ne[4] = {a->ne[1], b->ne[1], b->ne[2], b->ne[3]};
    Tensor t = describe(DType::F32, ne);
    t.op = Op::MulMat;
    t.src = {a, b, nullptr, nullptr};
    return add_node(std::move(t));
}

namespace {

// False for null, so callers with an optional vector test for null themselves.
bool plain_vector(const Tensor* v, std::int64_t n) {
    return v != nullptr && v->type == DType::F32 && v->n_dims() == 1 && v->ne[0] == n && v->nb[0] == 4;
}

}  // namespace

// Product, then bias, then relu, then residual. Both additions go into the product node or neither
// does, and an absent one never stands in the way.
Tensor* Graph::linear(Tensor* w, Tensor* x, Tensor* bias, Tensor* residual, bool relu) {
    Tensor* t = mul_mat(w, x);
    const bool fuse_bias = bias == nullptr || plain_vector(bias, t->ne[0]);
    const bool fuse_residual = residual == nullptr || (residual->type == DType::F32 &&
                                                       residual->ne == t->ne && residual->is_contiguous());
    if (fuse_bias && fuse_residual) {
        t->src[2] = bias;
        t->src[3] = residual;
        t->iparam = relu ? 1 : 0;
        return t;
    }
    // The residual comes after the relu and is not clipped by it: a product of -3 with bias 1 and
    // residual 5 goes -2, 0, 5.
    if (bias != nullptr) t = add(t, bias);
    if (relu) t = this->relu(t);
    return residual != nullptr ? add(t, residual) : t;
}

// Both weight and bias must be given; their layout only decides whether they ride in the norm's
// free slots or become a mul and an add.
Tensor* Graph::layer_norm(Tensor* a, float eps, Tensor* weight, Tensor* bias) {
    Tensor* t = norm(a, eps);
    if (plain_vector(weight, a->ne[0]) && plain_vector(bias, a->ne[0])) {
        t->src[1] = weight;
        t->src[2] = bias;
        return t;
    }
    return add(mul(t, weight), bias);
}

bool Graph::norm_goes_inside(const Tensor* w, const Tensor* x, const Tensor* gain, const Tensor* shift,
                             const Tensor* bias, const Tensor* residual) {
    // Only where the product reads its columns as plain f32 rows on its
    // narrow path: a wide one packs its columns in a phase of its own anyway.
    const bool inside = x->type == DType::F32 && x->nb[0] == 4 && x->nrows() <= kNormedColumnsMax &&
                        w->rows_contiguous() && plain_vector(gain, x->ne[0]) && plain_vector(shift, x->ne[0]);
    // And where the additions go inside the product too (as linear() decides).
    const std::array<std::int64_t, kMaxDims> out{w->ne[1], x->ne[1], x->ne[2], x->ne[3]};
    // These tests have to stay the same as the ones in linear(), because norm_linear relies on
    // linear() returning the product node itself; `out` is the shape mul_mat would give.
    const bool additions = (bias == nullptr || plain_vector(bias, w->ne[1])) &&
                           (residual == nullptr || (residual->type == DType::F32 && residual->ne == out &&
                                                    residual->is_contiguous()));
    return inside && additions;
}

Tensor* Graph::norm_linear(Tensor* w, Tensor* x, float eps, Tensor* gain, Tensor* shift, Tensor* bias,
                           Tensor* residual, bool relu) {
    if (!norm_goes_inside(w, x, gain, shift, bias, residual))
        return linear(w, layer_norm(x, eps, gain, shift), bias, residual, relu);
    Tensor* t = linear(w, x, bias, residual, relu);
    // Safe to set only on a product, which norm_goes_inside has ensured; after a fallback in
    // linear(), t would be an add or relu node. Executor::plan looks for last uses in src alone,
    // so gain and shift need memory outside the arena, as leaves have.
    t->column_norm = {gain, shift};
    t->fparam = eps;
    return t;
}

Tensor* Graph::soft_max(Tensor* a, Tensor* mask, float scale) {
    require(a->type == DType::F32, "soft_max: operand must be f32");
    if (mask != nullptr) {
        require(mask->type == DType::F32 || mask->type == DType::F16, "soft_max: mask must be f32 or f16");
        // The mask may have more rows than a, and its outer dimensions repeat over those of a.
        require(mask->ne[0] == a->ne[0] && mask->ne[1] >= a->ne[1] && a->ne[2] % mask->ne[2] == 0 &&
                    a->ne[3] % mask->ne[3] == 0,
                op_shape_error("soft_max", *a, *mask));
    }
    Tensor t = describe(DType::F32, a->ne);
    t.op = Op::SoftMax;
    t.src = {a, mask, nullptr, nullptr};
    t.fparam = scale;
    return add_node(std::move(t));
}

Tensor* Graph::argmax(Tensor* a) {
    require(a->type == DType::F32, "argmax: operand must be f32");
    // Dimension 0 is reduced away and the others move down: [1000, 7] gives 7 ids.
    const std::int64_t ne[4] = {a->ne[1], a->ne[2], a->ne[3], 1};
    Tensor t = describe(DType::I32, ne);
    t.op = Op::Argmax;
    t.src[0] = a;
    return add_node(std::move(t));
}

Tensor* Graph::top_k(Tensor* a, int k) {
    require(a->type == DType::F32, "top_k: operand must be f32");
    require(k >= 1 && k <= a->ne[0],
            "top_k: k = " + std::to_string(k) + " outside 1.." + std::to_string(a->ne[0]));
    const std::int64_t ne[4] = {k, a->ne[1], a->ne[2], a->ne[3]};
    Tensor t = describe(DType::I32, ne);
    t.op = Op::TopK;
    t.src[0] = a;
    t.iparam = k;
    return add_node(std::move(t));
}

Tensor* Graph::log_soft_max_top_k(Tensor* a, int k) {
    require(a->type == DType::F32, "log_soft_max_top_k: operand must be f32");
    require(k >= 1 && k <= a->ne[0],
            "log_soft_max_top_k: k = " + std::to_string(k) + " outside 1.." + std::to_string(a->ne[0]));
    // Ids share the f32 result with the values, and f32 holds whole numbers exactly only up to
    // 2^24: 2^24 + 1 would round to 2^24.
    require(a->ne[0] <= (std::int64_t(1) << 24), "log_soft_max_top_k: rows longer than 2^24");
    // Each row has k values followed by their k ids, hence twice k.
    const std::int64_t ne[4] = {2 * std::int64_t(k), a->ne[1], a->ne[2], a->ne[3]};
    Tensor t = describe(DType::F32, ne);
    t.op = Op::LogSoftMaxTopK;
    t.src[0] = a;
    t.iparam = k;
    return add_node(std::move(t));
}

// Writes row i of src to the row of dst that rows[i] names and returns a view of the whole dst.
// With dst [64, 256, 8, 4], src [64, 1, 8, 4] and a single index, one position is written for all
// 8 x 4 outer slices, as the index repeats over them.
Tensor* Graph::set_rows(Tensor* dst, Tensor* src, Tensor* rows) {
    require(rows->type == DType::I64, "set_rows: indices must be i64");
    require(float_like(dst->type) && src->type == DType::F32, "set_rows: f32 rows into a float tensor");
    require(src->ne[0] == dst->ne[0] && src->ne[2] == dst->ne[2] && src->ne[3] == dst->ne[3] &&
                rows->ne[0] == src->ne[1] && src->ne[2] % rows->ne[1] == 0 && src->ne[3] % rows->ne[2] == 0,
            op_shape_error("set_rows", *dst, *src));
    require(dst->rows_contiguous(), "set_rows: destination rows must be contiguous");
    Tensor t = *dst;
    t.op = Op::SetRows;
    t.src = {src, rows, dst, nullptr};
    t.view_src = dst;
    t.view_offset = 0;
    t.data = nullptr;
    t.is_output = false;
    t.name.clear();
    return add_node(std::move(t));
}

// Moves rows within dst itself, so the result is a view of it. Only the shape of the plan is
// checked here, not its entries. The spare rows are optional and need the row length of dst, but
// may be of another float type.
Tensor* Graph::move_rows(Tensor* dst, Tensor* plan, Tensor* spare, int waves) {
    require(plan->type == DType::I64 && plan->ne[0] == 3 && plan->ne[2] == 1 && plan->ne[3] == 1,
            "move_rows: the plan must be i64 [3, moves]");
    require(float_like(dst->type) && dst->ne[2] == 1 && dst->ne[3] == 1 && dst->rows_contiguous(),
            "move_rows: rows of a two-dimensional float tensor");
    require(spare == nullptr || (float_like(spare->type) && spare->ne[0] == dst->ne[0] && spare->ne[2] == 1 &&
                                 spare->ne[3] == 1),
            "move_rows: spare rows must match the destination's");
    require(waves >= 0, "move_rows: negative wave count");
    Tensor t = *dst;
    t.op = Op::MoveRows;
    t.src = {plan, spare, dst, nullptr};
    t.view_src = dst;
    t.view_offset = 0;
    t.data = nullptr;
    t.is_output = false;
    t.iparam = waves;
    t.name.clear();
    return add_node(std::move(t));
}

Tensor* Graph::flash_attn(Tensor* q, Tensor* k, Tensor* v, Tensor* mask, float scale) {
    require(q->type == DType::F32, "flash_attn: queries must be f32");
    require((k->type == DType::F16 || k->type == DType::F32) && v->type == k->type,
            "flash_attn: keys and values must both be f16 or f32");
    // Queries may have a multiple of the keys' heads and sequences, so several hypotheses can read
    // the keys and values of one source.
    require(q->ne[0] == k->ne[0] && k->ne[1] == v->ne[1] && k->ne[2] == v->ne[2] &&
                q->ne[2] % k->ne[2] == 0 && q->ne[3] % k->ne[3] == 0 && k->ne[3] == v->ne[3],
            op_shape_error("flash_attn", *q, *k));
    require(q->rows_contiguous() && k->rows_contiguous() && v->rows_contiguous(),
            "flash_attn: rows must be contiguous");
    if (mask != nullptr) {
        require(mask->type == DType::F32 || mask->type == DType::F16, "flash_attn: mask must be f32 or f16");
        require(mask->ne[0] == k->ne[1] && mask->ne[1] >= q->ne[1] && q->ne[2] % mask->ne[2] == 0 &&
                    q->ne[3] % mask->ne[3] == 0,
                op_shape_error("flash_attn", *q, *mask));
    }
    // Heads come before tokens in the result, so the heads of a token lie side by side: q [64, 7,
    // 8, 4] with 64-wide values gives [64, 8, 7, 4], which reshapes to [512, 7, 4] without a copy.
    const std::int64_t ne[4] = {v->ne[0], q->ne[2], q->ne[1], q->ne[3]};
    Tensor t = describe(DType::F32, ne);
    t.op = Op::FlashAttn;
    t.src = {q, k, v, mask};
    t.fparam = scale;
    return add_node(std::move(t));
}

}  // namespace mt
