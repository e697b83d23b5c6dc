// Every operation against a naive loop in double precision on random inputs,
// through every kernel table, with non-contiguous views and broadcasting.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <limits>
#include <numeric>

#include "error.hpp"
#include "tensor_test_util.hpp"

namespace mt {
namespace {

using test::at;
using test::for_each_index;
using test::Host;

constexpr float kInf = std::numeric_limits<float>::infinity();

// |got - want| <= rel * scale + abs, scale defaulting to |want|.
::testing::AssertionResult close(double got, double want, double rel, double scale = -1.0,
                                 double abs = 1e-6) {
    // Equal infinities have to be accepted before the subtraction, because infinity minus infinity
    // is NaN and no comparison with NaN holds. For the same reason a NaN result fails the test
    // below.
    if (std::isinf(want) && got == want) return ::testing::AssertionSuccess();
    // A negative scale stands for |want|. Sums whose terms may cancel pass their own scale, or a
    // scale of 0 and the whole tolerance as abs. With want 100 and rel 1e-3 the slack is 0.1 plus
    // abs.
    const double s = scale < 0 ? std::fabs(want) : scale;
    if (std::fabs(got - want) <= rel * s + abs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs " << want << " (tolerance " << rel * s + abs << ")";
}

// --- matrix product

// Turns a leaf of 8-bit blocks, `rows` by `k`, into groups of 16 rows, as placing a model does.
void turn_leaf(Tensor* w, std::int64_t rows, std::int64_t k) {
    // Room for one group of rows, which turn_q8_0 needs while it rearranges the group in place.
    std::vector<std::byte> scratch(kTurnRows * w->nb[1]);
    // Goes group by group, so rows has to be a multiple of kTurnRows: with 20 rows the second step
    // would reach past the end of the leaf.
    for (std::int64_t r = 0; r < rows; r += kTurnRows)
        turn_q8_0(w->bytes() + r * static_cast<std::int64_t>(w->nb[1]), k / kQuantBlock, scratch.data());
    // The type tells readers how the bytes lie, so it changes together with them; the leaf must
    // not be turned a second time.
    w->type = DType::Q8_0_R16;
}

// The weight has the shape [k, m, a2], the input [k, n, b2, b3] and the product [m, n, b2, b3],
// with k the width that is summed over. a2 has to divide b2. If both flags for the weight were
// set, the transposed one would win.
struct MulMatCase {
    const char* name;
    DType type;
    std::int64_t k, m, n, a2, b2, b3;
    bool b_permuted;    // b seen through a permuted view (rows not adjacent)
    bool b_transposed;  // b's elements strided (nb0 != 4)
    bool a_permuted;    // weight seen through a permuted view
    bool a_transposed;  // weight seen transposed (attention's values over the cache)
};

// Block types come with a k that is a multiple of 32 and are not seen through a permuted or
// transposed weight. Many of the row counts are odd, such as 37, 19 or 21, so that the last tile
// of rows is a partial one.
const MulMatCase kMulMat[] = {
    {"f32_gemv", DType::F32, 64, 9, 3, 1, 1, 1, false, false, false, false},
    {"f32_tile_edges", DType::F32, 300, 37, 19, 1, 1, 1, false, false, false, false},
    {"f32_batched_broadcast", DType::F32, 32, 12, 10, 1, 3, 2, false, false, false, false},
    {"f32_grouped", DType::F32, 40, 8, 6, 2, 4, 1, false, false, false, false},
    {"f32_permuted_b", DType::F32, 48, 11, 9, 1, 3, 1, true, false, false, false},
    {"f32_transposed_b", DType::F32, 24, 7, 13, 1, 1, 1, false, true, false, false},
    {"f32_permuted_a", DType::F32, 16, 10, 7, 3, 3, 1, false, false, true, false},
    {"f16", DType::F16, 130, 21, 17, 1, 1, 1, false, false, false, false},
    {"f16_gemv", DType::F16, 64, 33, 2, 1, 1, 1, false, false, false, false},
    {"bf16", DType::BF16, 96, 14, 8, 1, 2, 1, false, false, false, false},
    {"q8_0", DType::Q8_0, 288, 25, 40, 1, 1, 1, false, false, false, false},
    {"q8_0_gemv", DType::Q8_0, 544, 19, 4, 1, 1, 1, false, false, false, false},
    {"q4_0", DType::Q4_0, 320, 23, 33, 1, 2, 1, false, false, false, false},
    {"q4_0_gemv", DType::Q4_0, 64, 5, 1, 1, 1, 1, false, false, false, false},
    // Narrow block products over strided columns and over batches that do not
    // flatten (each thread quantises the batch it is on).
    {"q8_0_gemv_strided_columns", DType::Q8_0, 96, 21, 3, 1, 1, 1, false, true, false, false},
    {"q4_0_gemv_permuted_batches", DType::Q4_0, 128, 27, 2, 1, 3, 1, true, false, false, false},
    {"q8_0_gemv_one_block", DType::Q8_0, 32, 9, 4, 1, 1, 1, false, false, false, false},
    // One weight over many single-column batches (a decoder step's hypotheses).
    {"f32_shared_weight_single_columns", DType::F32, 64, 19, 1, 1, 37, 1, false, false, false, false},
    {"q8_0_shared_weight_single_columns", DType::Q8_0, 96, 13, 1, 1, 45, 1, false, false, false, false},
    {"f16_shared_weight_two_dims", DType::F16, 32, 9, 2, 1, 5, 3, false, false, false, false},
    {"f32_transposed_a", DType::F32, 23, 17, 3, 2, 4, 1, false, false, false, true},
    {"f16_transposed_a", DType::F16, 40, 12, 1, 3, 6, 1, false, false, false, true},
};

TEST(TensorOps, MulMatMatchesNaiveProduct) {
    for (const MulMatCase& c : kMulMat) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(c.name) + " on " + table.name);
            Host h;
            Graph g;
            Tensor* a;
            if (c.a_transposed) {
                // Stored as [m, k, a2], so that the transposed view has the [k, m, a2] the product
                // wants with its elements strided.
                a = g.transpose(h.leaf(g, c.type, {c.m, c.k, c.a2}, h.random(c.k * c.m * c.a2)));
            } else if (c.a_permuted) {
                // Stored as [k, a2, m]; swapping the middle axes gives [k, m, a2], whose rows are
                // a2 rows apart in memory.
                a = g.permute(h.leaf(g, c.type, {c.k, c.a2, c.m}, h.random(c.k * c.m * c.a2)), 0, 2, 1, 3);
            } else {
                a = h.leaf(g, c.type, {c.k, c.m, c.a2}, h.random(c.k * c.m * c.a2));
            }
            Tensor* b;
            if (c.b_permuted) {
                b = g.permute(
                    h.leaf(g, DType::F32, {c.k, c.b2, c.n, c.b3}, h.random(c.k * c.n * c.b2 * c.b3)), 0, 2, 1,
                    3);
            } else if (c.b_transposed) {
                // Leaves b2 and b3 out, so a case that sets b_transposed must have both at 1, as
                // the two in the table do.
                b = g.transpose(h.leaf(g, DType::F32, {c.n, c.k}, h.random(c.k * c.n)));
            } else {
                b = h.leaf(g, DType::F32, {c.k, c.n, c.b2, c.b3}, h.random(c.k * c.n * c.b2 * c.b3));
            }
            Tensor* out = g.output(g.mul_mat(a, b));
            ASSERT_EQ(out->ne[0], c.m);
            ASSERT_EQ(out->ne[1], c.n);
            // Passing a table makes the executor use it in place of its own choice, which is how
            // kernels other than the best ones get tested.
            Executor ex(3, &table);
            ex.run(g);
            // Block weights run on activations quantised per block of 32 where
            // the table has the integer tile: allow that error, sum |w| *
            // max|x in block| / 254, on top of the f32 one.
            const bool integer = is_quantised(c.type) && table.q8_nr > 0;
            for_each_index(*out, [&](std::int64_t m, std::int64_t n, std::int64_t i2, std::int64_t i3) {
                double want = 0.0, scale = 0.0, quant = 0.0;
                // Finds the weight batch that serves this input batch. With 4 input batches over 2
                // weight batches each serves two neighbours, so i2 = 3 gives 3 / 2 = 1.
                const std::int64_t a2 = i2 / (b->ne[2] / a->ne[2]), a3 = i3 / (b->ne[3] / a->ne[3]);
                // Walks k in steps of 32 because the rounding error depends on the largest input
                // of each block. Eight bits give a step of max / 127 and an error of at most half
                // of it, max / 254, per value; weights adding up to 10 against a maximum of 1
                // allow about 0.04.
                for (std::int64_t p0 = 0; p0 < c.k; p0 += 32) {
                    double wsum = 0.0, xmax = 0.0;
                    for (std::int64_t p = p0; p < std::min(c.k, p0 + 32); ++p) {
                        // The weights are read back from the stored tensor, so what was lost in
                        // quantising them is in the reference as well and needs no tolerance.
                        const double wv = at(*a, p, m, a2, a3), xv = at(*b, p, n, i2, i3);
                        want += wv * xv;
                        scale += std::fabs(wv * xv);
                        wsum += std::fabs(wv);
                        xmax = std::max(xmax, std::fabs(xv));
                    }
                    quant += wsum * xmax / 254.0;
                }
                // Relative to the sum of the absolute terms and not to the result, which may be
                // close to zero when large terms cancel.
                const double tol = 1e-5 * scale + (integer ? quant : 0.0) + 1e-6;
                // With rel and scale at 0, tol is the whole allowance.
                ASSERT_TRUE(close(at(*out, m, n, i2, i3), want, 0.0, 0.0, tol))
                    << m << "," << n << "," << i2 << "," << i3;
            });
        });
    }
}

// Block weights turned at load per 16 rows run through every table (those
// without the turned kernels turn rows back first) to the same values, to the
// bit, as the plain weights on that table: narrow products of one to four
// columns, wide ones, and embedding rows taken from either group's edges.
TEST(TensorOps, TurnedBlockWeightsGiveThePlainWeightsValues) {
    // Three groups of 16 rows, each row three blocks wide.
    constexpr std::int64_t k = 96, m = 48;
    test::for_each_table([&](const kernels::Table& table) {
        for (const std::int64_t n : {1, 3, 4, 40}) {
            SCOPED_TRACE(std::string(table.name) + " n " + std::to_string(n));
            Host h;
            // Drawn once, outside the loop, so that the plain and the turned pass work on the same
            // numbers.
            const std::vector<float> av = h.random(k * m), bv = h.random(k * n);
            std::vector<float> results[2];
            // The flag is also the index: results[0] is plain and results[1] is turned.
            for (const bool turn : {false, true}) {
                Graph g;
                Tensor* a = h.leaf(g, DType::Q8_0, {k, m}, av);
                if (turn) turn_leaf(a, m, k);
                Tensor* b = h.leaf(g, DType::F32, {k, n}, bv);
                // The first and last row of group 0, the first of group 1 and the last of group 2,
                // where a wrong step between groups or within one would show.
                Tensor* ids = h.leaf(g, DType::I32, {4}, {0, 15, 16, 47});
                Tensor* prod = g.output(g.mul_mat(a, b));
                Tensor* rows = g.output(g.get_rows(a, ids));
                Executor ex(3, &table);
                ex.run(g);
                // Product values go in first and embedding values after them, which is what lets
                // the message below tell them apart: with 3 columns the first 3 * 48 = 144 entries
                // belong to the product.
                for (std::int64_t c = 0; c < n; ++c)
                    for (std::int64_t i = 0; i < m; ++i) results[turn].push_back(static_cast<float>(at(*prod, i, c)));
                for (std::int64_t r = 0; r < 4; ++r)
                    for (std::int64_t i = 0; i < k; ++i) results[turn].push_back(static_cast<float>(at(*rows, i, r)));
            }
            ASSERT_EQ(results[1].size(), results[0].size());
            // Compared as bits, so that a zero of the other sign counts as a difference.
            for (std::size_t i = 0; i < results[0].size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(results[1][i]), std::bit_cast<std::uint32_t>(results[0][i]))
                    << (i < static_cast<std::size_t>(n * m) ? "product " : "embedding row value ") << i;
        }
    });
}

// A product's rows are shared out in parts of unequal size, however many
// threads claim them: every row must be computed once and only once for any
// count of rows against any count of parts. Each result is compared with a
// naive sum, and with one thread's to the bit (the split never changes a
// value), over row counts below, at and past the tile heights and the part
// counts, on the wide and the narrow paths of f32 and block weights, plain
// and turned as a model places them (whole groups of 16 rows only).
TEST(TensorOps, MulMatCoversEveryRowOnAnyThreadCount) {
    // Neighbouring counts such as 5, 6, 7 and 47, 48, 49 catch a last tile that is short by one
    // row or holds a single one.
    const std::int64_t rows[] = {1, 5, 6, 7, 13, 16, 17, 47, 48, 49, 97, 193, 389, 400};
    struct Shape {
        DType type;
        std::int64_t k, n;
        bool turned = false;
    };
    // k of 300: two slices of k, the second added onto the first.
    const Shape shapes[] = {{DType::F32, 40, 70},       {DType::F32, 300, 70},
                            {DType::F32, 40, 3},        {DType::Q8_0, 64, 37},
                            {DType::Q8_0, 64, 2},       {DType::Q8_0, 64, 37, true},
                            {DType::Q8_0, 64, 2, true}};
    for (const Shape& s : shapes) {
        for (const std::int64_t m : rows) {
            // Of the counts above this leaves 16, 48 and 400 for the turned shapes.
            if (s.turned && m % kTurnRows != 0) continue;
            test::for_each_table([&](const kernels::Table& table) {
                SCOPED_TRACE(std::string(type_name(s.type)) + (s.turned ? " turned" : "") + " k " +
                             std::to_string(s.k) + " m " + std::to_string(m) + " n " + std::to_string(s.n) + " on " +
                             table.name);
                Host h;
                const std::vector<float> av = h.random(s.k * m), bv = h.random(s.k * s.n);
                // The weights as the product sees them (blocks decoded), before any turning.
                std::vector<double> wv(static_cast<std::size_t>(s.k * m));
                {
                    // This graph is never run: it only holds a leaf whose decoded values are
                    // copied out in plain row order.
                    Graph g;
                    const Tensor* a = h.leaf(g, s.type, {s.k, m}, av);
                    for (std::int64_t i = 0; i < m; ++i)
                        for (std::int64_t p = 0; p < s.k; ++p) wv[static_cast<std::size_t>(i * s.k + p)] = at(*a, p, i);
                }
                std::vector<float> first;
                // One thread has to come first, since its result is checked against the naive sum
                // and then serves as the reference for the other counts.
                for (const int threads : {1, 2, 3, 4, 7}) {
                    Graph g;
                    Tensor* a = h.leaf(g, s.type, {s.k, m}, av);
                    if (s.turned) turn_leaf(a, m, s.k);
                    Tensor* b = h.leaf(g, DType::F32, {s.k, s.n}, bv);
                    Tensor* out = g.output(g.mul_mat(a, b));
                    Executor ex(threads, &table);
                    ex.run(g);
                    // Laid out column after column, m values each.
                    std::vector<float> got(static_cast<std::size_t>(m * s.n));
                    for (std::int64_t n = 0; n < s.n; ++n)
                        for (std::int64_t i = 0; i < m; ++i)
                            got[static_cast<std::size_t>(n * m + i)] = static_cast<float>(at(*out, i, n, 0, 0));
                    if (threads == 1) {
                        first = got;
                        for (std::int64_t n = 0; n < s.n; ++n) {
                            for (std::int64_t i = 0; i < m; ++i) {
                                double want = 0.0, scale = 0.0;
                                for (std::int64_t p = 0; p < s.k; ++p) {
                                    const double w = wv[static_cast<std::size_t>(i * s.k + p)], x = at(*b, p, n, 0, 0);
                                    want += w * x;
                                    scale += std::fabs(w * x);
                                }
                                // Block weights may meet activations quantised to 8 bits.
                                const double tol = (s.type == DType::F32 ? 1e-5 : 2e-2) * scale + 1e-6;
                                ASSERT_TRUE(close(got[static_cast<std::size_t>(n * m + i)], want, 0.0, 0.0, tol))
                                    << "row " << i << " column " << n;
                            }
                        }
                        continue;
                    }
                    // The layout is undone for the message: with m = 5, entry 13 is row 13 % 5 = 3
                    // of column 13 / 5 = 2.
                    for (std::size_t e = 0; e < got.size(); ++e) {
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[e]), std::bit_cast<std::uint32_t>(first[e]))
                            << threads << " threads, row " << e % m << " column " << e / m;
                    }
                }
            });
        }
    }
}

// A linear layer's bias, relu and residual made inside the product give the
// very values of the separate nodes (the engine's tokens must not move), on
// every path of the product, and fall back to separate nodes where the operands
// are not plain f32.
struct LinearCase {
    const char* name;
    DType type;
    // The weight is [k, m], the input [k, n, b2], the bias has m values and the residual the
    // product's shape [m, n, b2].
    std::int64_t k, m, n, b2;
    bool relu, residual;
    DType bias_type;  // not f32: the additions stay separate nodes
    // The weight is then stored as [m, k, b2] and seen transposed, with one weight for each batch
    // instead of one for all.
    bool a_transposed;
    bool turned = false;  // block weights turned per group of rows, as at load
};

// Each addition is tried on narrow and on wide products, because the two take different paths. The
// last case has f32 weights and an f16 bias, the operand that keeps the additions out of the
// product.
const LinearCase kLinear[] = {
    {"f32_gemv_bias", DType::F32, 64, 37, 3, 1, false, false, DType::F32, false},
    {"f32_gemv_residual", DType::F32, 64, 37, 4, 2, false, true, DType::F32, false},
    {"f32_tiles_relu", DType::F32, 300, 37, 19, 1, true, false, DType::F32, false},
    {"f32_tiles_residual", DType::F32, 96, 45, 70, 1, false, true, DType::F32, false},
    {"f32_step_columns", DType::F32, 64, 19, 1, 37, false, true, DType::F32, false},
    {"f16_tiles_relu_residual", DType::F16, 130, 21, 17, 1, true, true, DType::F32, false},
    {"q8_0_tiles", DType::Q8_0, 288, 25, 40, 1, true, true, DType::F32, false},
    {"q8_0_gemv", DType::Q8_0, 96, 13, 1, 45, false, true, DType::F32, false},
    {"f32_gemv_relu_residual", DType::F32, 64, 37, 4, 1, true, true, DType::F32, false},
    {"q8_0_gemv_relu_residual", DType::Q8_0, 96, 21, 3, 1, true, true, DType::F32, false},
    {"q8_0_turned_gemv_relu_residual", DType::Q8_0, 96, 48, 4, 1, true, true, DType::F32, false, true},
    {"f32_transposed_weight", DType::F32, 23, 17, 3, 4, false, true, DType::F32, true},
    {"f16_bias_separate", DType::F32, 40, 12, 9, 1, true, true, DType::F16, false},
};

TEST(TensorOps, LinearAdditionsInsideTheProductEqualSeparateNodes) {
    for (const LinearCase& c : kLinear) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(c.name) + " on " + table.name);
            Host h;
            // Only the transposed cases need weights for every batch; the others share a single
            // one.
            const auto wv = h.random(c.k * c.m * (c.a_transposed ? c.b2 : 1));
            const auto xv = h.random(c.k * c.n * c.b2);
            const auto bv = h.random(c.m);
            const auto rv = h.random(c.m * c.n * c.b2);
            std::vector<float> got, want;
            std::size_t fused_nodes = 0, plain_nodes = 0;
            // The same values go through both forms: first the one call that may join everything,
            // then the chain of nodes it stands for.
            for (const bool fused : {true, false}) {
                Graph g;
                Tensor* w = c.a_transposed ? g.transpose(h.leaf(g, c.type, {c.m, c.k, c.b2}, wv))
                                           : h.leaf(g, c.type, {c.k, c.m}, wv);
                if (c.turned) turn_leaf(w, c.m, c.k);
                Tensor* x = h.leaf(g, DType::F32, {c.k, c.n, c.b2}, xv);
                Tensor* bias = h.leaf(g, c.bias_type, {c.m}, bv);
                Tensor* res = c.residual ? h.leaf(g, DType::F32, {c.m, c.n, c.b2}, rv) : nullptr;
                Tensor* out;
                if (fused) {
                    out = g.linear(w, x, bias, res, c.relu);
                } else {
                    // The order matters: the bias goes in before relu and the residual after it.
                    // With a product of -3, a bias of 1 and a residual of 5 this gives 0 + 5 = 5,
                    // whereas relu applied last would give 3.
                    out = g.add(g.mul_mat(w, x), bias);
                    if (c.relu) out = g.relu(out);
                    if (res != nullptr) out = g.add(out, res);
                }
                g.output(out);
                (fused ? fused_nodes : plain_nodes) = g.size();
                Executor ex(3, &table);
                ex.run(g);
                auto& dst = fused ? got : want;
                for_each_index(*out, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2, std::int64_t i3) {
                    dst.push_back(at(*out, i0, i1, i2, i3));
                });
            }
            ASSERT_EQ(got.size(), want.size());
            // Exact equality without a tolerance, which still lets a zero of either sign pass for
            // the other.
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "element " << i;
            // Equal values alone would not show that anything was joined, so the node counts are
            // compared too: fewer when the bias is f32, the same when the additions had to stay
            // separate.
            if (c.bias_type == DType::F32) {
                EXPECT_LT(fused_nodes, plain_nodes);
            } else {
                EXPECT_EQ(fused_nodes, plain_nodes);
            }
        });
    }
}

// A product that normalises its own columns (a decoder step's few) gives the
// very values of the norm node and the product after it, on the narrow paths
// of every weight type and kernel table, with the additions inside it and on
// any thread count (every thread makes the columns it needs); more columns
// than that keep the norm node, and a graph that folded it has fewer nodes.
struct NormLinearCase {
    const char* name;
    DType type;
    // n columns in each of b2 batches; the product n * b2 is what decides whether the norm is
    // folded in.
    std::int64_t k, m, n, b2;  // b2: batches of columns (a step's hypotheses)
    bool relu, residual, turned;
    // Whether norm_linear is expected to build fewer nodes than the norm followed by the linear
    // layer.
    bool folded;
};

// The cases that fold have n * b2 from 1 to 4, whether as columns of one batch or as batches of
// one column; those with 5 and 40 columns keep the norm node.
const NormLinearCase kNormLinear[] = {
    {"f32_one_column", DType::F32, 64, 37, 1, 1, false, false, false, true},
    {"f32_four_columns_residual", DType::F32, 96, 45, 4, 1, false, true, false, true},
    {"f32_hypotheses_relu", DType::F32, 64, 19, 1, 3, true, true, false, true},
    {"f16_two_columns", DType::F16, 130, 21, 2, 1, true, false, false, true},
    {"q8_0_four_columns", DType::Q8_0, 288, 25, 4, 1, true, true, false, true},
    {"q8_0_hypotheses", DType::Q8_0, 96, 13, 1, 4, false, true, false, true},
    {"q8_0_turned", DType::Q8_0, 96, 48, 3, 1, false, true, true, true},
    {"q4_0_two_columns", DType::Q4_0, 64, 9, 2, 1, false, false, false, true},
    {"f32_five_columns_keep_the_node", DType::F32, 64, 37, 5, 1, false, true, false, false},
    {"q8_0_wide_keeps_the_node", DType::Q8_0, 96, 13, 40, 1, true, false, false, false},
};

TEST(TensorOps, NormInsideTheProductEqualsTheNormNode) {
    for (const NormLinearCase& c : kNormLinear) {
        // With one thread all normalised columns are made in one place; with three, several
        // threads may need the same column and have to arrive at the same bits.
        for (const int threads : {1, 3}) {
            test::for_each_table([&](const kernels::Table& table) {
                SCOPED_TRACE(std::string(c.name) + " on " + table.name + ", threads " + std::to_string(threads));
                Host h;
                const auto wv = h.random(c.k * c.m);
                // A wider range than the other inputs get, so that the norm has a real spread to
                // take out. Its gains below lie around 1, from 0.5 to 1.5.
                const auto xv = h.random(c.k * c.n * c.b2, -3.0f, 3.0f);
                const auto gv = h.random(c.k, 0.5f, 1.5f);
                const auto sv = h.random(c.k);
                const auto bv = h.random(c.m);
                const auto rv = h.random(c.m * c.n * c.b2);
                std::vector<float> got, want;
                std::size_t inside_nodes = 0, plain_nodes = 0;
                for (const bool inside : {true, false}) {
                    Graph g;
                    Tensor* w = h.leaf(g, c.type, {c.k, c.m}, wv);
                    if (c.turned) turn_leaf(w, c.m, c.k);
                    Tensor* x = h.leaf(g, DType::F32, {c.k, c.n, c.b2}, xv);
                    // gain and shift belong to the norm and have the input's width k, while bias
                    // belongs to the product and has its m rows.
                    Tensor* gain = h.leaf(g, DType::F32, {c.k}, gv);
                    Tensor* shift = h.leaf(g, DType::F32, {c.k}, sv);
                    Tensor* bias = h.leaf(g, DType::F32, {c.m}, bv);
                    Tensor* res = c.residual ? h.leaf(g, DType::F32, {c.m, c.n, c.b2}, rv) : nullptr;
                    // Both sides leave bias, relu and residual to the same linear step, so that
                    // the place of the norm is the one thing that differs.
                    Tensor* out = inside ? g.norm_linear(w, x, 1e-5f, gain, shift, bias, res, c.relu)
                                         : g.linear(w, g.layer_norm(x, 1e-5f, gain, shift), bias, res, c.relu);
                    g.output(out);
                    (inside ? inside_nodes : plain_nodes) = g.size();
                    Executor ex(threads, &table);
                    ex.run(g);
                    for_each_index(*out, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2, std::int64_t i3) {
                        (inside ? got : want).push_back(at(*out, i0, i1, i2, i3));
                    });
                }
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                        << "element " << i;
                // The values would agree even if nothing were ever folded; this is the check that
                // folding takes place where it should and stops where the columns are too many.
                if (c.folded) {
                    EXPECT_LT(inside_nodes, plain_nodes);
                } else {
                    EXPECT_EQ(inside_nodes, plain_nodes);
                }
            });
        }
    }
}

TEST(TensorOps, LayerNormInOnePassEqualsSeparateNodes) {
    // An f16 gain has to give the same values as the separate nodes too, whichever way layer_norm
    // builds it.
    for (const DType gain_type : {DType::F32, DType::F16}) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(table.name) + (gain_type == DType::F32 ? " f32 gain" : " f16 gain"));
            Host h;
            // Rows of 67 values are eight times 8 and 3 more, so a kernel that works on eight
            // floats at a time is left with a tail.
            const auto xv = h.random(67 * 5 * 2, -3.0f, 3.0f);
            const auto wv = h.random(67, 0.5f, 1.5f);
            const auto bv = h.random(67);
            std::vector<float> got, want;
            for (const bool fused : {true, false}) {
                Graph g;
                Tensor* x = h.leaf(g, DType::F32, {67, 5, 2}, xv);
                Tensor* w = h.leaf(g, gain_type, {67}, wv);
                Tensor* b = h.leaf(g, DType::F32, {67}, bv);
                Tensor* out =
                    g.output(fused ? g.layer_norm(x, 1e-5f, w, b) : g.add(g.mul(g.norm(x, 1e-5f), w), b));
                Executor ex(2, &table);
                ex.run(g);
                for_each_index(*out, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2, std::int64_t i3) {
                    (fused ? got : want).push_back(at(*out, i0, i1, i2, i3));
                });
            }
            // No tolerance: the single pass has to round at the same points as norm, mul and add
            // one after the other.
            ASSERT_EQ(got, want);
        });
    }
}

// --- element-wise with broadcasting

struct BinaryCase {
    const char* name;
    Op op;
    // The result has a's shape, and b is repeated along each axis to fill it, so every size of b
    // has to divide a's.
    std::array<std::int64_t, 4> a, b;
    DType b_type;
    bool a_transposed;
};

// The case mul_repeat_dim0 repeats b's 4 values three times along a row of 12, and its single
// third-axis entry twice; the others repeat whole rows or a single value, or do not repeat.
const BinaryCase kBinary[] = {
    {"add_same", Op::Add, {37, 5, 1, 1}, {37, 5, 1, 1}, DType::F32, false},
    {"add_bias", Op::Add, {37, 5, 3, 1}, {37, 1, 1, 1}, DType::F32, false},
    {"mul_scalar", Op::Mul, {16, 4, 1, 1}, {1, 1, 1, 1}, DType::F32, false},
    {"mul_repeat_dim0", Op::Mul, {12, 3, 2, 2}, {4, 3, 1, 2}, DType::F32, false},
    {"add_f16_operand", Op::Add, {20, 6, 1, 1}, {20, 1, 1, 1}, DType::F16, false},
    {"mul_transposed_a", Op::Mul, {9, 14, 1, 1}, {9, 1, 1, 1}, DType::F32, true},
};

TEST(TensorOps, AddAndMulBroadcast) {
    for (const BinaryCase& c : kBinary) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(c.name) + " on " + table.name);
            Host h;
            Graph g;
            const std::int64_t na = c.a[0] * c.a[1] * c.a[2] * c.a[3];
            // For the transposed case the first two sizes are swapped in storage, so the view has
            // the shape of the case but its neighbours in a row are not adjacent in memory.
            Tensor* a =
                c.a_transposed
                    ? g.transpose(h.leaf(g, DType::F32, {c.a[1], c.a[0], c.a[2], c.a[3]}, h.random(na)))
                    : h.leaf(g, DType::F32, {c.a[0], c.a[1], c.a[2], c.a[3]}, h.random(na));
            Tensor* b = h.leaf(g, c.b_type, {c.b[0], c.b[1], c.b[2], c.b[3]},
                               h.random(c.b[0] * c.b[1] * c.b[2] * c.b[3]));
            Tensor* out = g.output(c.op == Op::Add ? g.add(a, b) : g.mul(a, b));
            Executor ex(2, &table);
            ex.run(g);
            for_each_index(*out, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2, std::int64_t i3) {
                const double x = at(*a, i0, i1, i2, i3);
                // Repeating means wrapping the index: with 4 values in b, element 9 of a row meets
                // 9 % 4 = 1.
                const double y = at(*b, i0 % b->ne[0], i1 % b->ne[1], i2 % b->ne[2], i3 % b->ne[3]);
                ASSERT_TRUE(close(at(*out, i0, i1, i2, i3), c.op == Op::Add ? x + y : x * y, 1e-6));
            });
        });
    }
}

TEST(TensorOps, BroadcastThatDoesNotDivideIsRefused) {
    Host h;
    Graph g;
    Tensor* a = h.leaf(g, DType::F32, {6, 4}, h.random(24));
    Tensor* b = h.leaf(g, DType::F32, {4, 4}, h.random(16));
    // 4 does not divide 6. The refusal comes while the graph is built, before there is an
    // executor.
    EXPECT_THROW(g.add(a, b), Error);
}

// --- unary and row operations

struct UnaryCase {
    const char* name;
    Op op;
    // The range the inputs are drawn from; it has to lie in the operation's domain, which is why
    // the case for log starts just above zero.
    float lo, hi;
    double tolerance;
};

// A tolerance of 0 still leaves the small absolute slack that close adds by default.
const UnaryCase kUnary[] = {
    {"scale", Op::Scale, -4, 4, 1e-6}, {"norm", Op::Norm, -2, 7, 1e-5}, {"log", Op::Log, 1e-7f, 30, 1e-6},
    {"relu", Op::Relu, -3, 3, 0},      {"gelu", Op::Gelu, -9, 9, 1e-5},
};

// Works out one element in double precision. mean and var are those of the element's row and
// matter to Norm alone.
double reference_unary(Op op, double x, double mean, double var) {
    switch (op) {
        case Op::Scale:
            // The factor has to be the one the test hands to g.scale.
            return x * 0.75;
        case Op::Norm:
            // The small constant is added to the variance under the root, and has to match the one
            // passed to g.norm.
            return (x - mean) / std::sqrt(var + 1e-5);
        case Op::Log:
            return std::log(x);
        case Op::Relu:
            return x > 0 ? x : 0;
        case Op::Gelu:
            // The exact form, x times the normal distribution function. erfc keeps its precision
            // for large negative x, where 1 + erf would cancel to nothing.
            return 0.5 * x * std::erfc(-x / std::sqrt(2.0));
        default:
            return 0;
    }
}

TEST(TensorOps, UnaryOperationsMatchReference) {
    for (const UnaryCase& c : kUnary) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(c.name) + " on " + table.name);
            Host h;
            // The view below swaps the first two axes of a 45 by 67 leaf, so a row has 67 elements
            // that lie 45 floats apart.
            Graph g;
            // Through a permuted view, so rows are gathered with strides.
            Tensor* a =
                g.permute(h.leaf(g, DType::F32, {45, 67, 3}, h.random(45 * 67 * 3, c.lo, c.hi)), 1, 0, 2, 3);
            Tensor* out;
            switch (c.op) {
                case Op::Scale:
                    out = g.scale(a, 0.75f);
                    break;
                case Op::Norm:
                    out = g.norm(a, 1e-5f);
                    break;
                case Op::Log:
                    out = g.log(a);
                    break;
                case Op::Relu:
                    out = g.relu(a);
                    break;
                // Gelu is the one operation of the table that lands here; one added to kUnary
                // needs a case of its own both here and in reference_unary.
                default:
                    out = g.gelu(a);
                    break;
            }
            g.output(out);
            Executor ex(4, &table);
            ex.run(g);
            for (std::int64_t i2 = 0; i2 < a->ne[2]; ++i2) {
                for (std::int64_t i1 = 0; i1 < a->ne[1]; ++i1) {
                    // Worked out for every operation although just the norm uses them. The
                    // variance divides by the count and not by the count less one.
                    double mean = 0, var = 0;
                    for (std::int64_t i = 0; i < a->ne[0]; ++i) mean += at(*a, i, i1, i2);
                    mean /= double(a->ne[0]);
                    for (std::int64_t i = 0; i < a->ne[0]; ++i) var += std::pow(at(*a, i, i1, i2) - mean, 2);
                    var /= double(a->ne[0]);
                    for (std::int64_t i = 0; i < a->ne[0]; ++i) {
                        const double want = reference_unary(c.op, at(*a, i, i1, i2), mean, var);
                        ASSERT_TRUE(close(at(*out, i, i1, i2), want, c.tolerance))
                            << i << "," << i1 << "," << i2;
                    }
                }
            }
        });
    }
}

TEST(TensorOps, LogOfZeroIsMinusInfinity) {
    test::for_each_table([&](const kernels::Table& table) {
        Host h;
        Graph g;
        // Zeros stand at the start, in the middle and at the end of 11 values, so that on a kernel
        // eight floats wide both the full vector and the tail meet one.
        Tensor* out = g.output(g.log(h.leaf(g, DType::F32, {11}, {0, 1, 0.5f, 0, 1e-30f, 2, 3, 4, 5, 6, 0})));
        Executor ex(1, &table);
        ex.run(g);
        EXPECT_EQ(at(*out, 0), -kInf) << table.name;
        EXPECT_EQ(at(*out, 10), -kInf) << table.name;
        // 1e-30 is tiny but still a normal float with a finite log, about -69.08, and must not be
        // taken for zero.
        EXPECT_NEAR(at(*out, 4), std::log(1e-30), 1e-4) << table.name;
    });
}

// --- softmax with mask and scale

struct SoftMaxCase {
    const char* name;
    // The scores are [n, rows, heads, batch]. A mask has one layer per batch that all heads share.
    std::int64_t n, rows, heads, batch;
    DType mask_type;  // F32/F16, or I32 meaning no mask
    bool fully_masked_row;
};

const SoftMaxCase kSoftMax[] = {
    {"no_mask", 33, 7, 2, 1, DType::I32, false},
    {"f32_mask", 20, 5, 3, 2, DType::F32, false},
    {"f16_mask_with_dead_row", 64, 9, 2, 3, DType::F16, true},
};

TEST(TensorOps, SoftMaxWithMaskAndScale) {
    for (const SoftMaxCase& c : kSoftMax) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(c.name) + " on " + table.name);
            Host h;
            Graph g;
            Tensor* a = h.leaf(g, DType::F32, {c.n, c.rows, c.heads, c.batch},
                               h.random(c.n * c.rows * c.heads * c.batch, -6, 6));
            Tensor* mask = nullptr;
            if (c.mask_type != DType::I32) {
                // Two rows more than the scores have; the softmax has to ignore them but still
                // step over them to find the next batch.
                std::vector<float> m(static_cast<std::size_t>(c.n * (c.rows + 2) * c.batch), 0.0f);
                for (std::int64_t b = 0; b < c.batch; ++b)
                    for (std::int64_t r = 0; r < c.rows + 2; ++r)
                        for (std::int64_t i = 0; i < c.n; ++i) {
                            // Hides a tail of keys whose length changes with the batch and the
                            // row: with n = 20, b = 1 and r = 2 the keys from 16 on are hidden.
                            // The optional dead row hides all of them.
                            const bool dead = (i >= c.n - 1 - b - r % 3) || (c.fully_masked_row && r == 2);
                            m[static_cast<std::size_t>((b * (c.rows + 2) + r) * c.n + i)] =
                                dead ? -kInf : 0.0f;
                        }
                mask = h.leaf(g, c.mask_type, {c.n, c.rows + 2, 1, c.batch},
                              m);  // taller than needed, as padded masks are
            }
            // The scale applies to the scores before the mask is added, as in the reference below.
            Tensor* out = g.output(g.soft_max(a, mask, 0.3f));
            Executor ex(3, &table);
            ex.run(g);
            for (std::int64_t b = 0; b < c.batch; ++b)
                for (std::int64_t hd = 0; hd < c.heads; ++hd)
                    for (std::int64_t r = 0; r < c.rows; ++r) {
                        std::vector<double> v(static_cast<std::size_t>(c.n));
                        double max = -INFINITY;
                        for (std::int64_t i = 0; i < c.n; ++i) {
                            v[i] = 0.3 * at(*a, i, r, hd, b) + (mask ? at(*mask, i, r, 0, b) : 0.0);
                            // The largest score is taken off before the exponentials, which keeps
                            // them at 1 or less and changes no quotient.
                            max = std::max(max, v[i]);
                        }
                        double sum = 0;
                        // x refers into v, so the scores are replaced by their exponentials here.
                        // In a fully hidden row the maximum is -inf, and subtracting it would give
                        // NaN, so the terms are set to 0.
                        for (double& x : v) sum += (x = std::isinf(max) ? 0.0 : std::exp(x - max));
                        for (std::int64_t i = 0; i < c.n; ++i) {
                            // A fully hidden row has a sum of 0 and is expected to come out as
                            // zeros, not as NaN.
                            const double want = sum > 0 ? v[i] / sum : 0.0;
                            ASSERT_TRUE(close(at(*out, i, r, hd, b), want, 1e-5))
                                << i << "," << r << "," << hd << "," << b;
                        }
                    }
        });
    }
}

// --- argmax and top-k

// Unscaled and unmasked, the softmax takes its exponentials from the row itself
// (the output distribution of every decoder step); that gives the values of the
// pass through a scaled copy, to the bit, on every table.
TEST(TensorOps, UnscaledSoftMaxEqualsTheScaledPass) {
    // Widths below eight floats, exactly eight, a multiple of eight (1000 = 125 * 8) and ones with
    // a remainder (37 and 32003), so that both full vectors and tails are compared.
    const std::int64_t widths[] = {1, 7, 8, 37, 1000, 32003};
    for (const std::int64_t n : widths) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::to_string(n) + " on " + table.name);
            Host h;
            const auto values = h.random(n * 3, -20, 20);
            std::vector<float> results[2];
            // Pass 0 has no mask and pass 1 a mask of zeros; the scale is 1 in both, so the two
            // should agree mathematically and are held to agree exactly.
            for (int zero_mask = 0; zero_mask < 2; ++zero_mask) {
                Graph g;
                Tensor* a = h.leaf(g, DType::F32, {n, 3}, values);
                // A mask of zeros adds nothing but takes the scaled pass.
                Tensor* mask = zero_mask ? h.leaf(g, DType::F32, {n, 3}, std::vector<float>(n * 3, 0.0f)) : nullptr;
                Tensor* out = g.output(g.soft_max(a, mask, 1.0f));
                Executor ex(2, &table);
                ex.run(g);
                for (std::int64_t r = 0; r < 3; ++r)
                    for (std::int64_t i = 0; i < n; ++i) results[zero_mask].push_back(at(*out, i, r, 0, 0));
            }
            EXPECT_EQ(results[0], results[1]);
        });
    }
}

TEST(TensorOps, ArgmaxAndTopKOrderBestFirstLowerIndexOnTies) {
    test::for_each_table([&](const kernels::Table& table) {
        Host h;
        Graph g;
        // Drawn from -5 to 5, so that the 9, 8 and 7 planted below are sure to be the largest of
        // their rows.
        std::vector<float> v = h.random(300 * 4, -5, 5);
        v[17] = 9.0f;                      // row 0: a clear winner
        v[300 + 5] = v[300 + 250] = 8.0f;  // row 1: a tie, the lower index wins
        v[600 + 299] = 7.0f;               // row 2: at the end
        // No winner is planted in this row; it is checked through its top five alone.
        v[900 + 3] = -kInf;                // row 3: -inf never wins
        Tensor* a = h.leaf(g, DType::F32, {300, 4}, v);
        Tensor* best = g.output(g.argmax(a));
        Tensor* top = g.output(g.top_k(a, 5));
        Executor ex(2, &table);
        ex.run(g);
        EXPECT_EQ(at(*best, 0), 17);
        EXPECT_EQ(at(*best, 1), 5);
        EXPECT_EQ(at(*best, 2), 299);
        for (std::int64_t r = 0; r < 4; ++r) {
            std::vector<int> order(300);
            std::iota(order.begin(), order.end(), 0);
            // A stable sort of ascending indices leaves equal values in index order, which is the
            // rule for ties: in row 1 the first two ranks are 5 and then 250.
            std::stable_sort(order.begin(), order.end(),
                             [&](int x, int y) { return v[r * 300 + x] > v[r * 300 + y]; });
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(at(*top, i, r), order[i]) << table.name << " row " << r << " rank " << i;
        }
    });
}

// The decoder's choice from the logits in one node gives the indices and the
// values of top_k(log(soft_max(x))) and a gather from it, to the bit, on every
// table: rows with near-ties and exact ties around the k-th entry, with
// probabilities that vanish or fall below the normal range, -inf, NaN and
// +inf, at widths with and without a vector tail.
TEST(TensorOps, LogSoftMaxTopKIsTheThreeNodes) {
    struct Row {
        const char* name;
        // Gives the logit of column i; rows with random parts draw them from the generator that is
        // passed in.
        std::function<float(std::int64_t i, std::mt19937& rng)> logit;
    };
    std::uniform_real_distribution<float> wide(-20.0f, 20.0f), unit(0.0f, 1.0f);
    // The constants aim at the limits of a float. Two logits of 0 share nearly all the
    // probability, so -95 gives about e^-95 / 2 = 3e-42, below the smallest normal number of
    // 1.2e-38, and -86 gives about 2e-38, just above it. A logit of -200 vanishes to 0.
    const Row rows[] = {
        {"random", [&](std::int64_t, std::mt19937& r) { return wide(r); }},
        // Logits a few units in the last place apart around the top: their
        // probabilities (and logs) meet or nearly meet.
        {"near ties", [&](std::int64_t i, std::mt19937& r) {
             // Every fifth logit is the float next to 3, above or below it as the random target
             // falls, plus 0, 2e-7 or 4e-7, where neighbouring floats are about 2.4e-7 apart. The
             // others lie between -50 and -10, far from the top.
             return i % 5 == 0 ? std::nextafter(3.0f, 4.0f * unit(r)) + (i % 3) * 2e-7f : wide(r) - 30.0f;
         }},
        {"exact ties", [&](std::int64_t i, std::mt19937& r) { return i % 3 == 0 ? 1.5f : wide(r) - 25.0f; }},
        {"one left, the rest vanish", [&](std::int64_t i, std::mt19937&) { return i == 4 ? 0.0f : -200.0f; }},
        {"subnormal probabilities", [&](std::int64_t i, std::mt19937&) { return i < 2 ? 0.0f : -95.0f - i % 3; }},
        {"near the smallest normal", [&](std::int64_t i, std::mt19937&) { return i < 2 ? 0.0f : -86.0f - (i % 7) * 0.01f; }},
        {"all -inf", [&](std::int64_t, std::mt19937&) { return -kInf; }},
        {"some -inf", [&](std::int64_t i, std::mt19937& r) { return i % 2 ? -kInf : wide(r); }},
        {"a NaN", [&](std::int64_t i, std::mt19937& r) { return i == 3 ? std::nanf("") : wide(r); }},
        {"+inf", [&](std::int64_t i, std::mt19937& r) { return i == 5 || i == 9 ? kInf : wide(r); }},
    };
    auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    // 13 and 37 leave a tail after vectors of eight, 32000 does not.
    for (const std::int64_t n : {std::int64_t(13), std::int64_t(37), std::int64_t(32000)}) {
        for (const int k : {1, 8}) {
            test::for_each_table([&](const kernels::Table& table) {
                SCOPED_TRACE(std::to_string(n) + " wide, k " + std::to_string(k) + ", " + table.name);
                const std::int64_t R = std::size(rows);
                // Seeded afresh for each table, so all of them see the same logits for a given
                // width.
                std::mt19937 rng(11);
                std::vector<float> v(static_cast<std::size_t>(n * R));
                for (std::int64_t r = 0; r < R; ++r)
                    for (std::int64_t i = 0; i < n; ++i) v[r * n + i] = rows[r].logit(i, rng);
                Host h;
                Graph g;
                Tensor* a = h.leaf(g, DType::F32, {n, R}, v);
                // The long way round, one node after the other, is the reference for the joined
                // node.
                Tensor* logp = g.log(g.soft_max(a, nullptr, 1.0f));
                Tensor* ids = g.output(g.top_k(logp, k));
                // get_rows gathers whole rows, so each log probability is made a row of one
                // element: the view is [1, n, R] with a step of one float between cells and n
                // floats between rows. Index i of batch r then picks cell i of row r.
                Tensor* cells = g.view(logp, {1, n, R}, {sizeof(float), std::size_t(n) * sizeof(float)}, 0);
                Tensor* values = g.output(g.get_rows(cells, ids));
                // A row of this output carries 2 * k numbers, the k values first and their k
                // indices after them.
                Tensor* fused = g.output(g.log_soft_max_top_k(a, k));
                Executor ex(2, &table);
                ex.run(g);
                for (std::int64_t r = 0; r < R; ++r) {
                    for (int i = 0; i < k; ++i) {
                        EXPECT_EQ(at(*fused, k + i, r), at(*ids, i, r)) << rows[r].name << ", rank " << i;
                        // Compared as bits because some rows hold NaN, which is not equal to
                        // itself, and so that the last place counts as well.
                        EXPECT_EQ(bits(at(*fused, i, r)), bits(at(*values, 0, i, r))) << rows[r].name << ", rank " << i;
                    }
                }
            });
        }
    }
}

// What the node above leans on: the log kernels stay within 1e-4 of the log
// over the normal floats (their error sits far inside its 1e-3 margin).
TEST(TensorOps, LogKernelsStayNearTheLogOverNormalNumbers) {
    // Steps through the bit patterns of the positive normal floats, which rise with the value. A
    // stride of 997 gives about 8400 samples between one power of two and the next and about 2.1
    // million in all.
    std::vector<float> x;
    for (std::uint32_t b = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::min());
         b < std::bit_cast<std::uint32_t>(kInf); b += 997)
        x.push_back(std::bit_cast<float>(b));
    std::vector<float> y(x.size());
    for (const kernels::Table* t : kernels::available()) {
        // Calls the kernel directly, without a graph, over the whole array at once.
        t->log_f32(y.data(), x.data(), static_cast<std::int64_t>(x.size()));
        double worst = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
            worst = std::max(worst, std::fabs(y[i] - std::log(static_cast<double>(x[i]))));
        EXPECT_LT(worst, 1e-4) << t->name;
    }
}

// --- gathers and scatters

struct GetRowsCase {
    const char* name;
    DType type;
    DType index_type;
    std::array<std::int64_t, 3> table;  // ne0, rows, batch
    std::array<std::int64_t, 2> rows;   // per batch, batches
};

// The batched case has a table for each batch of indices, while the broadcast case has one table
// that serves four batches.
const GetRowsCase kGetRows[] = {
    {"f32_i32", DType::F32, DType::I32, {12, 9, 1}, {5, 1}},
    {"f16_i64", DType::F16, DType::I64, {8, 6, 1}, {7, 1}},
    {"bf16_batched", DType::BF16, DType::I32, {10, 5, 3}, {4, 3}},
    {"q8_0_broadcast_table", DType::Q8_0, DType::I32, {64, 7, 1}, {3, 4}},
    {"q4_0", DType::Q4_0, DType::I64, {96, 11, 1}, {6, 1}},
};

TEST(TensorOps, GetRowsGathersAnyFloatType) {
    for (const GetRowsCase& c : kGetRows) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(c.name) + " on " + table.name);
            Host h;
            Graph g;
            Tensor* src = h.leaf(g, c.type, {c.table[0], c.table[1], c.table[2]},
                                 h.random(c.table[0] * c.table[1] * c.table[2]));
            // Kept as floats because leaf takes its values that way, whatever the tensor's type.
            // The rule (i * 5 + 3) % 6 gives 3, 2, 1, 0, 5, 4, 3 for seven indices: out of order,
            // with a row taken twice, and never out of range.
            std::vector<float> idx;
            for (std::int64_t i = 0; i < c.rows[0] * c.rows[1]; ++i)
                idx.push_back(float((i * 5 + 3) % c.table[1]));
            Tensor* rows = h.leaf(g, c.index_type, {c.rows[0], c.rows[1]}, idx);
            Tensor* out = g.output(g.get_rows(src, rows));
            Executor ex(2, &table);
            ex.run(g);
            ASSERT_EQ(out->ne[1], c.rows[0]);
            for_each_index(*out, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2, std::int64_t) {
                const auto r = static_cast<std::int64_t>(at(*rows, i1, i2));
                // Equality is exact even for block types, since both sides decode the same stored
                // row. The batch index wraps, so a single table answers for all batches.
                ASSERT_EQ(at(*out, i0, i1, i2), at(*src, i0, r, i2 % src->ne[2]));
            });
        });
    }
}

TEST(TensorOps, GetRowsOutOfRangeFailsCleanly) {
    Host h;
    Graph g;
    Tensor* src = h.leaf(g, DType::F32, {4, 3}, h.random(12));
    // The table has rows 0 to 2; the first index is valid and the second is the first one past the
    // end.
    Tensor* rows = h.leaf(g, DType::I32, {2}, {1, 3});
    // Building succeeds, because the indices are data and are looked at when the graph runs.
    g.output(g.get_rows(src, rows));
    Executor ex(2);
    try {
        // The run uses two threads, and the error has to arrive as an exception in the caller
        // whichever of them meets the bad index.
        ex.run(g);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "get_rows: row 3 outside 0..2");
    }
}

TEST(TensorOps, SetRowsWritesConvertedRowsInPlace) {
    for (DType type : {DType::F32, DType::F16, DType::BF16}) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(type_name(type)) + " on " + table.name);
            Host h;
            Graph g;
            // A cache of 10 positions for 3 hypotheses; write positions 4 and 7 of each.
            Tensor* cache = h.leaf(g, type, {8, 10, 3}, std::vector<float>(240, 0.5f));
            // Two rows for each of the three hypotheses. The list of positions has no batch of its
            // own and holds for all three.
            Tensor* src = h.leaf(g, DType::F32, {8, 2, 3}, h.random(48));
            Tensor* rows = h.leaf(g, DType::I64, {2}, {4, 7});
            Tensor* out = g.output(g.set_rows(cache, src, rows));
            Executor ex(3, &table);
            ex.run(g);
            // The node's result is the cache itself and not a copy, so a later read of the cache
            // sees the rows.
            EXPECT_EQ(out->data, cache->data);
            // F32 rows have to arrive unchanged. The other tolerances lie a little above the
            // rounding of each type, about 2^-11 for F16 and 2^-8 for BF16.
            const double tol = type == DType::F32 ? 0 : type == DType::F16 ? 1e-3 : 8e-3;
            for (std::int64_t hyp = 0; hyp < 3; ++hyp)
                for (std::int64_t pos = 0; pos < 10; ++pos)
                    for (std::int64_t i = 0; i < 8; ++i) {
                        // Position 4 holds the source's first row and 7 its second; the rest must
                        // keep the 0.5 they were filled with, a value all three types hold
                        // exactly.
                        const double want = pos == 4   ? at(*src, i, 0, hyp)
                                            : pos == 7 ? at(*src, i, 1, hyp)
                                                       : 0.5;
                        ASSERT_TRUE(close(at(*cache, i, pos, hyp), want, tol, -1, 0))
                            << hyp << "," << pos << "," << i;
                    }
        });
    }
}

TEST(TensorOps, SetRowsOutOfRangeFailsCleanly) {
    Host h;
    Graph g;
    Tensor* cache = h.leaf(g, DType::F16, {4, 3}, std::vector<float>(12, 0.0f));
    // Position 3 is one past the cache's last. The node is not marked as an output and nothing
    // reads it, yet the run has to execute it, since its effect is the write.
    g.set_rows(cache, h.leaf(g, DType::F32, {4, 1}, h.random(4)), h.leaf(g, DType::I64, {1}, {3}));
    Executor ex(1);
    EXPECT_THROW(ex.run(g), Error);
}

// --- copies, casts and layout

TEST(TensorOps, CastsRoundTripWithinTheTypesPrecision) {
    struct Case {
        DType type;
        double tolerance;  // relative, against the absolute maximum of the row for block types
    };
    // For block types the error is measured against 3, the largest value drawn: Q8_0 may be off by
    // 3 / 127, about 0.024, and Q4_0 by 3 / 7, about 0.43. For F16 the value itself is the
    // measure, so 2 may be off by 0.002.
    for (const Case& c : {Case{DType::F16, 1e-3}, Case{DType::BF16, 8e-3}, Case{DType::Q8_0, 1.0 / 127},
                          Case{DType::Q4_0, 1.0 / 7}}) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(type_name(c.type)) + " on " + table.name);
            Host h;
            Graph g;
            Tensor* a = h.leaf(g, DType::F32, {64, 5}, h.random(320, -3, 3));
            // The inner cast stores the values in the type under test and the outer one brings
            // them back, so both directions are covered.
            Tensor* back = g.output(g.cast(g.cast(a, c.type), DType::F32));
            Executor ex(2, &table);
            ex.run(g);
            for_each_index(*a, [&](std::int64_t i0, std::int64_t i1, std::int64_t, std::int64_t) {
                // A block shares one scale, so a small value beside a large one carries the large
                // one's error and cannot be judged by its own size.
                const double scale = is_quantised(c.type) ? 3.0 : std::fabs(at(*a, i0, i1));
                ASSERT_TRUE(close(at(*back, i0, i1), at(*a, i0, i1), c.tolerance, scale, 1e-7));
            });
        });
    }
}

TEST(TensorOps, ContOfPermutedViewAndCpyIntoView) {
    Host h;
    Graph g;
    Tensor* a = h.leaf(g, DType::F32, {3, 4, 5}, h.random(60));
    Tensor* p = g.permute(a, 2, 0, 1, 3);  // -> [4, 5, 3]
    // Writes the strided view out in the view's own order into adjacent memory.
    Tensor* c = g.output(g.cont(p));
    Tensor* f16 = h.leaf(g, DType::F16, {4, 5, 3}, std::vector<float>(60, 0.0f));
    // Copies through the view and converts to half on the way. The targets of both copies are
    // leaves whose memory the test reads directly, so neither node is marked as an output.
    g.cpy(p, f16);
    Tensor* dst = h.leaf(g, DType::F32, {6, 10}, std::vector<float>(60, 0.0f));
    g.cpy(a, dst);  // same count, other shape: element order kept
    Executor ex(2);
    ex.run(g);
    ASSERT_TRUE(c->is_contiguous());
    // The permutation sent a's first axis to the third place, its second to the first and its
    // third to the second, hence the index order on the right.
    for_each_index(*c, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2, std::int64_t) {
        EXPECT_EQ(at(*c, i0, i1, i2), at(*a, i2, i0, i1));
        EXPECT_NEAR(at(*f16, i0, i1, i2), at(*a, i2, i0, i1), 1e-3);
    });
    // The e-th element of both in storage order: for e = 25 that is (1, 4) in the 6 by 10 target
    // and (1, 0, 2) in the 3 by 4 by 5 source, as 1 + 0 * 3 + 2 * 12 = 25.
    for (int e = 0; e < 60; ++e) EXPECT_EQ(at(*dst, e % 6, e / 6), at(*a, e % 3, (e / 3) % 4, e / 12));
}

// --- attention

struct AttnCase {
    const char* name;
    DType kv_type;
    // d is the width of one head, nq and nk count queries and keys, and kv_heads has to divide
    // heads.
    std::int64_t d, nq, nk, heads, kv_heads, batch;
    bool masked;
};

// In the grouped case 8 query heads share 2 heads of keys and values, four to each.
const AttnCase kAttn[] = {
    {"f16_masked", DType::F16, 32, 5, 17, 4, 4, 2, true},
    {"f32_plain", DType::F32, 16, 3, 9, 2, 2, 1, false},
    {"f16_grouped_heads", DType::F16, 64, 1, 40, 8, 2, 3, true},
};

// Queries that share their keys and values (a source's beams, a sentence's
// tokens) are worked out together; each result is, to the bit, what the
// query gets alone, on every table, with a mask that hides some keys from
// some queries and all keys from one, and query counts that leave groups of
// one to four.
TEST(TensorOps, FlashAttentionOfQueriesTogetherIsEachQueryAlone) {
    const std::int64_t d = 64, nk = 37, heads = 2;
    // Seven queries make one group of four and one of three if they are taken four at a time; one
    // and three leave a group that is not full.
    for (const std::int64_t nq : {std::int64_t(1), std::int64_t(3), std::int64_t(4), std::int64_t(7)}) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::to_string(nq) + " queries on " + table.name);
            Host h;
            const auto qv = h.random(d * nq * heads);
            const auto kv = h.random(d * nk * heads), vv = h.random(d * nk * heads);
            // Query 1 sees no key at all, and the others miss every fifth key, each starting at a
            // different one, so queries worked out together cannot share one mask row.
            std::vector<float> mv(static_cast<std::size_t>(nk * nq), 0.0f);
            for (std::int64_t i = 0; i < nq; ++i)
                for (std::int64_t j = 0; j < nk; ++j)
                    if (i == 1 || (j + i) % 5 == 0) mv[i * nk + j] = -kInf;
            // Runs the attention for count queries from first on, with all keys and values, and
            // returns the results.
            auto run = [&](std::int64_t first, std::int64_t count) {
                Graph g;
                std::vector<float> qs;
                // The queries lie head after head, so the chosen range has to be cut out of each
                // head. With 7 queries, query 2 of head 1 starts at (1 * 7 + 2) * 64 = 576.
                for (std::int64_t hh = 0; hh < heads; ++hh)
                    for (std::int64_t i = first; i < first + count; ++i)
                        qs.insert(qs.end(), qv.begin() + (hh * nq + i) * d, qv.begin() + (hh * nq + i + 1) * d);
                Tensor* q = h.leaf(g, DType::F32, {d, count, heads, 1}, qs);
                Tensor* k = h.leaf(g, DType::F16, {d, nk, heads, 1}, kv);
                Tensor* v = h.leaf(g, DType::F16, {d, nk, heads, 1}, vv);
                Tensor* m = h.leaf(g, DType::F32, {nk, count},
                                   std::vector<float>(mv.begin() + first * nk, mv.begin() + (first + count) * nk));
                Tensor* out = g.output(g.flash_attn(q, k, v, m, 0.125f));
                Executor ex(1, &table);
                ex.run(g);
                std::vector<float> r;
                // Read out query by query and then by head, so that single runs laid end to end
                // have the order of the run with all queries.
                for (std::int64_t i = 0; i < count; ++i)
                    for (std::int64_t hh = 0; hh < heads; ++hh)
                        for (std::int64_t e = 0; e < d; ++e) r.push_back(at(*out, e, hh, i, 0));
                return r;
            };
            const std::vector<float> together = run(0, nq);
            std::vector<float> alone;
            for (std::int64_t i = 0; i < nq; ++i) {
                const std::vector<float> one = run(i, 1);
                alone.insert(alone.end(), one.begin(), one.end());
            }
            // NaN differs from itself, so this also requires an ordinary number for the query that
            // sees no key.
            EXPECT_EQ(together, alone);
        });
    }
}

TEST(TensorOps, FlashAttentionMatchesSoftmaxAttention) {
    for (const AttnCase& c : kAttn) {
        test::for_each_table([&](const kernels::Table& table) {
            SCOPED_TRACE(std::string(c.name) + " on " + table.name);
            Host h;
            Graph g;
            // q as the session builds it: projected [d, heads, nq, batch], permuted to [d, nq, heads, batch].
            Tensor* q = g.permute(h.leaf(g, DType::F32, {c.d, c.heads, c.nq, c.batch},
                                         h.random(c.d * c.heads * c.nq * c.batch)),
                                  0, 2, 1, 3);
            Tensor* k = h.leaf(g, c.kv_type, {c.d, c.nk, c.kv_heads, c.batch},
                               h.random(c.d * c.nk * c.kv_heads * c.batch));
            Tensor* v = h.leaf(g, c.kv_type, {c.d, c.nk, c.kv_heads, c.batch},
                               h.random(c.d * c.nk * c.kv_heads * c.batch));
            Tensor* mask = nullptr;
            if (c.masked) {
                std::vector<float> m(static_cast<std::size_t>(c.nk * c.nq * c.batch), 0.0f);
                // Hides the last 2 + b keys of each batch: with 17 keys, batch 1 loses 14, 15 and
                // 16. At least one key is left everywhere, so the reference needs no rule for a
                // row without keys.
                for (std::int64_t b = 0; b < c.batch; ++b)
                    for (std::int64_t i = 0; i < c.nq; ++i)
                        for (std::int64_t j = c.nk - 2 - b; j < c.nk; ++j)
                            m[static_cast<std::size_t>((b * c.nq + i) * c.nk + j)] = -kInf;
                mask = h.leaf(g, DType::F16, {c.nk, c.nq, 1, c.batch}, m);
            }
            const float scale = 1.0f / std::sqrt(float(c.d));
            Tensor* out = g.output(g.flash_attn(q, k, v, mask, scale));
            // The result has heads before queries, the other way round from q, so that the heads
            // of a query lie next to each other.
            ASSERT_EQ(out->ne[1], c.heads);
            ASSERT_EQ(out->ne[2], c.nq);
            Executor ex(3, &table);
            ex.run(g);
            for (std::int64_t b = 0; b < c.batch; ++b)
                for (std::int64_t hd = 0; hd < c.heads; ++hd)
                    for (std::int64_t i = 0; i < c.nq; ++i) {
                        // Finds the key head that a query head shares: with 8 over 2, four query
                        // heads go to each, and head 5 uses 5 / 4 = 1.
                        const std::int64_t kh = hd / (c.heads / c.kv_heads);
                        std::vector<double> w(static_cast<std::size_t>(c.nk));
                        double max = -INFINITY, sum = 0;
                        for (std::int64_t j = 0; j < c.nk; ++j) {
                            double s = 0;
                            for (std::int64_t e = 0; e < c.d; ++e)
                                s += double(at(*q, e, i, hd, b)) * at(*k, e, j, kh, b);
                            // The scale applies to the dot product alone and the mask is added
                            // after it, so -inf stays -inf.
                            w[j] = s * scale + (mask ? at(*mask, j, i, 0, b) : 0.0);
                            max = std::max(max, w[j]);
                        }
                        // Exponentials are taken relative to the largest score, which leaves the
                        // weights unchanged and keeps a large score from overflowing.
                        for (double& x : w) sum += (x = std::exp(x - max));
                        for (std::int64_t e = 0; e < c.d; ++e) {
                            double want = 0;
                            for (std::int64_t j = 0; j < c.nk; ++j) want += w[j] / sum * at(*v, e, j, kh, b);
                            ASSERT_TRUE(close(at(*out, e, hd, i, b), want, 1e-5, -1, 1e-6))
                                << e << "," << hd << "," << i << "," << b;
                        }
                    }
        });
    }
}

// --- graphs and planning

TEST(TensorGraph, NodeBudgetIsEnforced) {
    Graph g;
    Tensor* x = g.input(DType::F32, {4});
    try {
        // Each relu adds one node, so the limit is met inside this loop, while the graph is built
        // and before anything runs.
        for (int i = 0; i < 9000; ++i) x = g.relu(x);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "graph needs more than 8192 nodes");
    }
    // The node that was refused is not counted: the graph stays at exactly the limit.
    EXPECT_EQ(g.size(), 8192u);
}

// Tasks that need nothing of each other run back to back with one wait after
// them (a step's q, k and v products, its two cache writes); a task that reads
// what one of them writes, writes where one reads (a buffer the planner hands
// on), or lays out its scratch differently waits for them. Each graph's values
// are a one-thread run's to the bit.
TEST(TensorGraph, IndependentTasksShareOneWait) {
    constexpr std::int64_t k = 64, n = 4;
    struct Case {
        const char* name;
        // Builds the nodes of a case from the four weights and the input and returns the tensors
        // to compare, which the loop marks as outputs.
        std::function<std::vector<Tensor*>(Graph&, std::vector<Tensor*>&, Tensor*)> build;
        std::size_t waits;
    };
    const Case cases[] = {
        {"three products of one input",
         [](Graph& g, std::vector<Tensor*>& w, Tensor* x) {
             // All three read x and write separate results, so no task has to see another
             // finished.
             return std::vector<Tensor*>{g.mul_mat(w[0], x), g.mul_mat(w[1], x), g.mul_mat(w[2], x)};
         },
         1},
        {"a chain of products",
         [](Graph& g, std::vector<Tensor*>& w, Tensor* x) {
             // Each product reads the one before it, so nothing can share a wait.
             Tensor* a = g.mul_mat(w[0], x);
             Tensor* b = g.mul_mat(w[1], a);
             return std::vector<Tensor*>{g.mul_mat(w[2], b)};
         },
         3},
        {"the second of two reads the first",
         [](Graph& g, std::vector<Tensor*>& w, Tensor* x) {
             // The two products go together in the first wait, and the sum, which reads a, needs
             // the second.
             Tensor* a = g.mul_mat(w[0], x);
             return std::vector<Tensor*>{a, g.mul_mat(w[1], x), g.add(a, x)};
         },
         2},
        {"a buffer freed by one product written by the next node",
         [](Graph& g, std::vector<Tensor*>& w, Tensor* x) {
             // Three waits: the scaling, then a, which reads y, and then b. b does not use a's
             // result but is given the buffer that a is still reading, so it must not start early.
             Tensor* y = g.scale(x, 0.5f);
             Tensor* a = g.mul_mat(w[0], y);  // y's last reader: its buffer goes to the next node
             Tensor* b = g.mul_mat(w[1], x);
             return std::vector<Tensor*>{a, b};
         },
         3},
        {"products of different weights' shapes",
         [](Graph& g, std::vector<Tensor*>& w, Tensor* x) {
             // The fourth weight has twice the rows, which gives its product another scratch
             // layout, so the two cannot share a wait although neither needs the other.
             return std::vector<Tensor*>{g.mul_mat(w[0], x), g.mul_mat(w[3], x)};
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        const auto xv = h.random(k * n);
        std::vector<std::vector<float>> wv;
        for (int i = 0; i < 4; ++i) wv.push_back(h.random(k * (i == 3 ? 2 * k : k)));
        std::vector<float> results[2];
        std::size_t waits = 0;
        // The run on one thread gives the values to match; the waits are taken from the run on
        // four.
        for (const int threads : {1, 4}) {
            Graph g;
            std::vector<Tensor*> w;
            for (int i = 0; i < 4; ++i) w.push_back(h.leaf(g, DType::F32, {k, i == 3 ? 2 * k : k}, wv[i]));
            Tensor* x = h.leaf(g, DType::F32, {k, n}, xv);
            std::vector<Tensor*> outs = c.build(g, w, x);
            // Marked before the run, so that the planner keeps these buffers until they are read
            // below.
            for (Tensor* o : outs) g.output(o);
            Executor ex(threads);
            ex.run(g);
            if (threads == 4) waits = ex.waits();
            for (Tensor* o : outs) {
                for_each_index(*o, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2, std::int64_t i3) {
                    results[threads == 4].push_back(at(*o, i0, i1, i2, i3));
                });
            }
        }
        EXPECT_EQ(waits, c.waits);
        ASSERT_EQ(results[0].size(), results[1].size());
        for (std::size_t i = 0; i < results[0].size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(results[0][i]), std::bit_cast<std::uint32_t>(results[1][i]))
                << "element " << i;
    }
}

TEST(TensorGraph, PlannerReusesBuffersAndReserveAvoidsGrowth) {
    // A chain of 100 scalings in which each result has one reader and just the last is an output,
    // so a buffer is free again one step after it was written.
    auto build = [](Graph& g, std::vector<float>& in) {
        Tensor* x = g.input(DType::F32, {1024});
        g.set_input(x, std::span<const float>(in));
        Tensor* y = x;
        for (int i = 0; i < 100; ++i) y = g.scale(y, 1.01f);
        return g.output(y);
    };
    std::vector<float> in(1024, 1.0f);
    Executor ex(2);
    Graph g1;
    build(g1, in);
    const GraphPlan plan = ex.plan(g1);
    // 101 tensors of 4 KiB each fit in a handful of slots.
    EXPECT_LE(plan.arena_bytes, 3u * 4096u);
    // Reserves for the first graph but runs a second one of the same shape: the arena belongs to
    // the executor and has to fit any graph that needs no more.
    ex.reserve(g1);
    const std::size_t reserved = ex.arena_bytes();
    Graph g2;
    Tensor* out = build(g2, in);
    ex.run(g2);
    EXPECT_EQ(ex.arena_bytes(), reserved);
    // About 2.7048, which shows that reusing the buffers did not spoil a value still in use.
    EXPECT_NEAR(at(*out, 7), std::pow(1.01, 100), 1e-4);
}

TEST(TensorGraph, OutputsSurviveLaterNodes) {
    Graph g;
    std::vector<float> in = {1, -2, 3, -4};
    Tensor* x = g.input(DType::F32, {4});
    g.set_input(x, std::span<const float>(in));
    // An output with a reader right after it. Without the mark its buffer could go to a later node
    // once that reader is done.
    Tensor* kept = g.output(g.relu(x));
    Tensor* y = g.scale(kept, 2.0f);
    for (int i = 0; i < 10; ++i) y = g.scale(y, 2.0f);
    g.output(y);
    Executor ex(1);
    ex.run(g);
    EXPECT_EQ(at(*kept, 0), 1.0f);
    EXPECT_EQ(at(*kept, 1), 0.0f);
    EXPECT_EQ(at(*kept, 2), 3.0f);
    // One doubling of kept and ten more make 2^11 = 2048.
    EXPECT_EQ(at(*y, 2), 3.0f * 2048);
}

TEST(TensorGraph, ShapeErrorsAreClean) {
    Host h;
    Graph g;
    Tensor* a = h.leaf(g, DType::F32, {8, 4}, h.random(32));
    Tensor* b = h.leaf(g, DType::F32, {6, 4}, h.random(24));
    // Each call breaks one rule: widths of 8 and 6 in a product, 32 elements reshaped to 30, a
    // view of 5 rows where there are 4, the best 9 of 8, and an axis named twice. All are refused
    // while building, and the graph takes further calls after each.
    EXPECT_THROW(g.mul_mat(a, b), Error);
    EXPECT_THROW(g.reshape(a, {5, 6}), Error);
    EXPECT_THROW(g.view(a, {8, 5}, {32}, 0), Error);
    EXPECT_THROW(g.top_k(a, 9), Error);
    EXPECT_THROW(g.permute(a, 0, 0, 1, 2), Error);
}

// --- element conversions

TEST(TensorTypes, HalfConversionsAreExactAndKernelsAgree) {
    // Goes through all 65536 patterns, so subnormals, both zeros and both infinities are included.
    for (std::uint32_t bits = 0; bits < 0x10000; ++bits) {
        const auto h = static_cast<std::uint16_t>(bits);
        const float f = f16_to_f32(h);
        // A NaN may come back with other bits, so these patterns are left out.
        if (std::isnan(f)) continue;
        ASSERT_EQ(f32_to_f16(f), h) << bits;
    }
    Host host;
    // The range goes past 65504, the largest finite half, so that some values overflow.
    std::vector<float> v = host.random(4096, -70000, 70000);
    // Values at the edges of the type: 1e-8 is too small for any half but zero, 6.1e-5 lies just
    // below the smallest normal one, 65519 still rounds to 65504, and 65520 is the midpoint from
    // which rounding goes to infinity.
    for (float extra : {1e-8f, -3e-6f, 6.1e-5f, 65519.0f, 65520.0f, -1e9f, 0.0f, -0.0f}) v.push_back(extra);
    // Fills up to 4112 values, which is 257 * 16, so the edge values above also go through full
    // vectors of up to sixteen.
    v.resize(4112, 0.33333f);
    std::vector<std::uint16_t> want(v.size()), got(v.size());
    // The scalar kernel is the reference, and the others have to match it bit for bit.
    kernels::scalar().f32_to_f16(v.data(), want.data(), std::int64_t(v.size()));
    for (const kernels::Table* t : kernels::available()) {
        t->f32_to_f16(v.data(), got.data(), std::int64_t(v.size()));
        EXPECT_EQ(got, want) << t->name;
    }
    // The value is 1 + 2^-8, halfway between 0x3f80 (1) and 0x3f81 (1 + 2^-7); the even pattern is
    // the lower one.
    EXPECT_EQ(f32_to_bf16(1.00390625f), 0x3f80);  // a tie rounds to even
    // The value is 1 + 3 * 2^-8, halfway between 0x3f81 and 0x3f82, and here the even pattern is
    // the upper one, so simply cutting off the low bits would fail.
    EXPECT_EQ(f32_to_bf16(1.01171875f), 0x3f82);
}

}  // namespace
}  // namespace mt
