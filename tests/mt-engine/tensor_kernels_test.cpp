// Every SIMD table this CPU runs must agree with the scalar twin on the shared
// case table, within each case's tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "tensor/executor.hpp"
#include "tensor/kernels.hpp"
#include "tensor/op_cases.hpp"

namespace {

std::vector<float> run_case(const mt::cases::OpCase& c, const mt::kernels::Table& table, int threads) {
    mt::Graph g;
    mt::cases::Prepared p = mt::cases::build(c, g);
    mt::Executor ex(threads, &table);
    ex.run(g);
    return mt::cases::read_output(*p.out);
}

TEST(TensorKernels, SimdTablesMatchScalarOnEveryCase) {
    const auto tables = mt::kernels::available();
    if (tables.size() == 1) GTEST_SKIP() << "this CPU runs only the scalar kernels";
    for (const mt::cases::OpCase& c : mt::cases::all()) {
        const std::vector<float> want = run_case(c, mt::kernels::scalar(), 3);
        for (const mt::kernels::Table* t : tables) {
            if (t == &mt::kernels::scalar()) continue;
            const std::vector<float> got = run_case(c, *t, 3);
            ASSERT_EQ(got.size(), want.size()) << c.name;
            double worst = 0.0;
            std::size_t at = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (std::isinf(want[i]) && got[i] == want[i]) continue;
                const double err = std::fabs(double(got[i]) - want[i]) / (std::fabs(want[i]) + 1.0);
                if (!(err <= worst)) {
                    worst = err;
                    at = i;
                }
            }
            // A table without the integer tile runs block products in f32 on the
            // dequantised weights; against the integer twin that differs by the
            // activations' 8-bit quantisation, about K * max|x| / 254 at worst.
            const bool block_product = c.family == mt::cases::Family::MulMat && mt::is_quantised(c.type);
            const bool same_path = (t->q8_nr > 0) == (mt::kernels::scalar().q8_nr > 0);
            const double tolerance = block_product && !same_path ? 0.25 : c.tolerance;
            EXPECT_LE(worst, tolerance)
                << c.name << " on " << t->name << " at " << at << ": " << got[at] << " vs " << want[at];
        }
    }
}

// Four half-precision key rows of length n, with a row of f32 values and one to add into,
// drawn from -2 to 2 in that order, as the attention kernels meet them.
struct AttentionRows {
    std::vector<std::uint16_t> rows[4];
    std::vector<float> b, y0;
    const std::uint16_t* ptrs[4];
};

AttentionRows attention_rows(std::mt19937& rng, std::int64_t n) {
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    AttentionRows a;
    for (auto& r : a.rows) {
        for (std::int64_t i = 0; i < n; ++i) r.push_back(mt::f32_to_f16(u(rng)));
    }
    a.b.resize(static_cast<std::size_t>(n));
    a.y0.resize(static_cast<std::size_t>(n));
    for (auto& v : a.b) v = u(rng);
    for (auto& v : a.y0) v = u(rng);
    for (int r = 0; r < 4; ++r) a.ptrs[r] = a.rows[r].data();
    return a;
}

// The four-key attention kernels and the four-column dots (half and f32 rows) give,
// on every table, the one-key (one-column) kernels' results to the bit (the
// engine's tokens must not move), over lengths with and without a tail past
// the vector width.
TEST(TensorKernels, FourKeyAttentionKernelsEqualOneKeyKernels) {
    std::mt19937 rng(3);
    for (const std::int64_t n : {0, 3, 8, 16, 24, 64, 67, 128}) {
        const AttentionRows a = attention_rows(rng, n);
        const std::vector<float>& b = a.b;
        const std::vector<float>& y0 = a.y0;
        const float s[4] = {0.5f, -1.25f, 3.0e-3f, 0.75f};
        const std::uint16_t* const* ptrs = a.ptrs;
        for (const mt::kernels::Table* t : mt::kernels::available()) {
            SCOPED_TRACE(std::string(t->name) + " n " + std::to_string(n));
            float four[4];
            t->dot4_f16_f32(ptrs, b.data(), n, four);
            for (int r = 0; r < 4; ++r) EXPECT_EQ(four[r], t->dot_f16_f32(ptrs[r], b.data(), n)) << "row " << r;
            const float* cols[4] = {b.data(), y0.data(), b.data(), y0.data()};
            t->dot_f16_f32_x4(ptrs[1], cols, n, four);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(four[c], t->dot_f16_f32(ptrs[1], cols[c], n)) << "column " << c;
            t->dot_f32_x4(b.data(), cols, n, four);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(four[c], t->dot_f32(b.data(), cols[c], n)) << "f32 column " << c;
            std::vector<float> one = y0, all = y0;
            for (int r = 0; r < 4; ++r) t->axpy_f16(one.data(), ptrs[r], s[r], n);
            t->axpy4_f16(all.data(), ptrs, s, n);
            EXPECT_EQ(all, one);
        }
    }
}

// A query's scores over a whole head of keys are, on every table, the
// one-key kernel's for each key to the bit: key counts below, at and past
// the sixteen a wide pass takes, rows at a stride or packed, lengths with and
// without a tail past the vector width.
TEST(TensorKernels, HeadScoresEqualOneKeyKernels) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const std::int64_t n : {0, 8, 16, 24, 64, 67}) {
        for (const std::int64_t rows : {0, 1, 5, 16, 17, 37}) {
            for (const std::size_t stride : {static_cast<std::size_t>(n), static_cast<std::size_t>(n + 8)}) {
                std::vector<std::uint16_t> x(stride * static_cast<std::size_t>(rows) + 1);
                for (auto& h : x) h = mt::f32_to_f16(u(rng));
                std::vector<float> b(static_cast<std::size_t>(n));
                for (auto& f : b) f = u(rng);
                for (const mt::kernels::Table* t : mt::kernels::available()) {
                    SCOPED_TRACE(std::string(t->name) + " n " + std::to_string(n) + " rows " + std::to_string(rows) +
                                 " stride " + std::to_string(stride));
                    std::vector<float> got(static_cast<std::size_t>(rows) + 1, -7.0f);
                    t->dot_f16_rows(x.data(), stride, b.data(), rows, n, got.data());
                    for (std::int64_t j = 0; j < rows; ++j)
                        ASSERT_EQ(got[j], t->dot_f16_f32(x.data() + j * stride, b.data(), n)) << "key " << j;
                    EXPECT_EQ(got[rows], -7.0f) << "written past the last key";
                }
            }
        }
    }
}

// Four queries' scores over the same keys are, on every table, each query's
// one-key scores to the bit: key counts below, at and past the four a pass
// takes, rows at a stride or packed, lengths that take the four-query pass and
// lengths that go a query at a time, and nothing written past the last key.
TEST(TensorKernels, FourQueryScoresEqualOneKeyKernels) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const std::int64_t n : {0, 8, 16, 48, 64, 67}) {
        for (const std::int64_t rows : {0, 1, 3, 4, 5, 16, 30, 37}) {
            for (const std::size_t stride : {static_cast<std::size_t>(n), static_cast<std::size_t>(n + 8)}) {
                std::vector<std::uint16_t> x(stride * static_cast<std::size_t>(rows) + 1);
                for (auto& h : x) h = mt::f32_to_f16(u(rng));
                std::vector<float> b(4 * static_cast<std::size_t>(n));
                for (auto& f : b) f = u(rng);
                const float* queries[4];
                for (int c = 0; c < 4; ++c) queries[c] = b.data() + c * n;
                for (const mt::kernels::Table* t : mt::kernels::available()) {
                    SCOPED_TRACE(std::string(t->name) + " n " + std::to_string(n) + " rows " + std::to_string(rows) +
                                 " stride " + std::to_string(stride));
                    std::vector<std::vector<float>> got(4, std::vector<float>(static_cast<std::size_t>(rows) + 1, -7.0f));
                    float* outs[4];
                    for (int c = 0; c < 4; ++c) outs[c] = got[c].data();
                    t->dot_f16_rows_x4(x.data(), stride, queries, rows, n, outs);
                    for (int c = 0; c < 4; ++c) {
                        for (std::int64_t j = 0; j < rows; ++j) {
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[c][j]),
                                      std::bit_cast<std::uint32_t>(t->dot_f16_f32(x.data() + j * stride, queries[c], n)))
                                << "query " << c << " key " << j;
                        }
                        EXPECT_EQ(got[c][rows], -7.0f) << "query " << c << " written past the last key";
                    }
                }
            }
        }
    }
}

// A group of rows of a narrow f32 product against four columns is, on every
// table, each row's own dot_f32 per column to the bit: rows short enough to
// go whole and long ones taken a piece of k at a time (one piece and a bit,
// several pieces, the last one short), lengths that are not a multiple of
// 32, one row to a full group (threes and the one or two left over), rows
// packed or at a stride.
TEST(TensorKernels, NarrowProductRowGroupsEqualEachRowsDots) {
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const std::int64_t n : {8, 64, 1000, 1024, 1056, 2048, 2056, 3104}) {
        std::vector<float> cols(static_cast<std::size_t>(4 * n));
        for (auto& f : cols) f = u(rng);
        const float* b[4] = {cols.data(), cols.data() + n, cols.data() + 2 * n, cols.data() + 3 * n};
        for (const int rows : {1, 2, 5, mt::kernels::kDotRowsMax}) {
            for (const std::size_t lda : {static_cast<std::size_t>(n), static_cast<std::size_t>(n + 8)}) {
                std::vector<float> a(lda * static_cast<std::size_t>(rows));
                for (auto& f : a) f = u(rng);
                for (const mt::kernels::Table* t : mt::kernels::available()) {
                    SCOPED_TRACE(std::string(t->name) + " n " + std::to_string(n) + " rows " + std::to_string(rows) +
                                 " lda " + std::to_string(lda));
                    std::vector<float> got(static_cast<std::size_t>(4 * rows) + 1, -7.0f);
                    t->dot_f32_x4_rows(a.data(), lda, rows, b, n, got.data());
                    for (int r = 0; r < rows; ++r)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_EQ(got[static_cast<std::size_t>(4 * r + c)],
                                      t->dot_f32(a.data() + static_cast<std::size_t>(r) * lda, b[c], n))
                                << "row " << r << " column " << c;
                    EXPECT_EQ(got.back(), -7.0f) << "written past the last row";
                }
            }
        }
    }
}

// Four queries' weighted values over shared rows are each query's axpy_f16
// chain over the rows whose weight is not zero, to the bit, on every table:
// rows at a stride, zero weights scattered (a query with none at all), and
// lengths of one and several vector steps with and without a half step.
TEST(TensorKernels, FourQueryValueSumsEqualEachQuerysOwn) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const std::int64_t n : {8, 16, 24, 64, 72, 128}) {
        for (const std::int64_t rows : {1, 5, 33}) {
            const std::size_t stride = static_cast<std::size_t>(n + 8);
            std::vector<std::uint16_t> x(stride * static_cast<std::size_t>(rows));
            for (auto& h : x) h = mt::f32_to_f16(u(rng));
            std::vector<float> w[4];
            for (int c = 0; c < 4; ++c) {
                w[c].resize(static_cast<std::size_t>(rows));
                for (auto& f : w[c]) f = c == 3 || rng() % 4 == 0 ? 0.0f : u(rng);
            }
            std::vector<float> y0(static_cast<std::size_t>(n));
            for (auto& f : y0) f = u(rng);
            for (const mt::kernels::Table* t : mt::kernels::available()) {
                SCOPED_TRACE(std::string(t->name) + " n " + std::to_string(n) + " rows " + std::to_string(rows));
                std::vector<float> got[4], want[4];
                float* ys[4];
                const float* ws[4];
                for (int c = 0; c < 4; ++c) {
                    got[c] = want[c] = y0;
                    ys[c] = got[c].data();
                    ws[c] = w[c].data();
                    for (std::int64_t j = 0; j < rows; ++j)
                        if (w[c][j] != 0.0f) t->axpy_f16(want[c].data(), x.data() + j * stride, w[c][j], n);
                }
                t->axpy_f16_rows_x4(ys, x.data(), stride, ws, rows, n);
                for (int c = 0; c < 4; ++c) EXPECT_EQ(got[c], want[c]) << "query " << c;
            }
        }
    }
}

// The 512-bit attention kernels do the AVX2 kernels' arithmetic in the same
// order, so a CPU with AVX-512 translates to the same tokens as one without.
TEST(TensorKernels, WideAttentionKernelsEqualTheAvx2Ones) {
    const mt::kernels::Table* narrow = mt::kernels::avx2();
    const mt::kernels::Table* wide = mt::kernels::avx512();
    if (narrow == nullptr || wide == nullptr) GTEST_SKIP() << "this CPU lacks AVX2 or AVX-512";
    std::mt19937 rng(5);
    for (const std::int64_t n : {0, 5, 8, 16, 24, 40, 64, 67, 128}) {
        SCOPED_TRACE("n " + std::to_string(n));
        const AttentionRows a = attention_rows(rng, n);
        const std::vector<float>& b = a.b;
        const std::vector<float>& y0 = a.y0;
        const float s[4] = {0.25f, -1.5f, 7.0e-3f, 1.75f};
        const std::uint16_t* const* ptrs = a.ptrs;
        float want[4], got[4];
        narrow->dot4_f16_f32(ptrs, b.data(), n, want);
        wide->dot4_f16_f32(ptrs, b.data(), n, got);
        for (int r = 0; r < 4; ++r) EXPECT_EQ(got[r], want[r]) << "row " << r;
        std::vector<float> y_want = y0, y_got = y0;
        narrow->axpy4_f16(y_want.data(), ptrs, s, n);
        wide->axpy4_f16(y_got.data(), ptrs, s, n);
        EXPECT_EQ(y_got, y_want);
    }
}

// The top-k scan finds, on every table, the first value above the threshold,
// wherever it lies against the vector width, and never a NaN.
TEST(TensorKernels, FirstAboveFindsTheFirstGreaterValue) {
    struct Case {
        std::int64_t n, at;  // at: where a value above 1 sits (-1: nowhere)
        bool nan_before;
    };
    const Case cases[] = {{0, -1, false},   {7, -1, false},  {7, 6, false},   {8, 0, false},  {31, 30, true},
                          {32, 31, false},  {33, 32, true},  {100, 37, true}, {100, -1, true}, {1000, 999, false},
                          {1000, 512, true}};
    const float nan = std::nanf("");
    for (const Case& c : cases) {
        std::vector<float> x(static_cast<std::size_t>(c.n), 0.5f);
        // A value equal to the threshold is not above it.
        if (c.n > 1) x[1] = 1.0f;
        if (c.nan_before) {
            for (std::int64_t i = 2; i < (c.at >= 0 ? c.at : c.n); i += 5) x[static_cast<std::size_t>(i)] = nan;
        }
        if (c.at >= 0) x[static_cast<std::size_t>(c.at)] = 2.0f;
        const std::int64_t want = c.at >= 0 && !(c.at == 1) ? c.at : c.n;
        for (const mt::kernels::Table* t : mt::kernels::available()) {
            SCOPED_TRACE(std::string(t->name) + " n " + std::to_string(c.n) + " at " + std::to_string(c.at));
            EXPECT_EQ(t->first_above(x.data(), c.n, 1.0f), want);
        }
    }
}

// The integer block products. Weights take every byte value (-128 included:
// it has no positive int8, so the sign trick must keep |w| on the unsigned
// side) and activations the full +-127, the worst case for 16-bit pair sums.
// With unit scales every step is an integer below 2^24, so every table's tile
// and narrow kernel must give the exact integer dot; with real scales the
// narrow kernel must give, on every table, the documented block-ordered float
// sum to the bit, and so must the tiles that say they are exact (those without
// fused multiply-adds); the others stay within the rounding of a fused
// multiply-add per block.
TEST(TensorKernels, IntegerBlockProductsAreExact) {
    constexpr std::int64_t kBlocks = 7, kRows = 16, kCols = 4;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(-128, 127), q(-127, 127);
    std::uniform_real_distribution<float> u(0.01f, 2.0f);
    for (const bool unit : {true, false}) {
        std::vector<mt::BlockQ8_0> w(kRows * kBlocks);
        for (std::size_t i = 0; i < w.size(); ++i) {
            w[i].d = mt::f32_to_f16(unit ? 1.0f : u(rng));
            for (auto& v : w[i].qs) v = static_cast<std::int8_t>(byte(rng));
        }
        for (int e = 0; e < 32; ++e) w[0].qs[e] = -128;  // row 0, block 0: all -128 against +-127
        std::vector<std::int8_t> xq(kCols * kBlocks * 32);
        std::vector<float> xd(kCols * kBlocks);
        for (auto& v : xq) v = static_cast<std::int8_t>(q(rng));
        for (int e = 0; e < 32; ++e) xq[e] = static_cast<std::int8_t>(e % 2 ? 127 : -127);
        for (auto& v : xd) v = unit ? 1.0f : u(rng);
        // The reference: exact integer dots, then the float steps in block order.
        auto want = [&](std::int64_t i, std::int64_t c) {
            float sum = 0.0f;
            for (std::int64_t b = 0; b < kBlocks; ++b) {
                std::int64_t dot = 0;
                for (int e = 0; e < 32; ++e)
                    dot += std::int64_t(w[i * kBlocks + b].qs[e]) * xq[(c * kBlocks + b) * 32 + e];
                const float scale = xd[c * kBlocks + b] * mt::f16_to_f32(w[i * kBlocks + b].d);
                const volatile float term = static_cast<float>(dot) * scale;
                sum += term;
            }
            return sum;
        };
        for (const mt::kernels::Table* t : mt::kernels::available()) {
            SCOPED_TRACE(std::string(t->name) + (unit ? " unit scales" : " real scales"));
            if (t->q8_gemv != nullptr) {
                // Each column's 128 * block sums, as quantise_column leaves them.
                std::vector<std::int32_t> xs(kCols * kBlocks, 0);
                for (std::int64_t c = 0; c < kCols; ++c) {
                    for (std::int64_t b = 0; b < kBlocks; ++b) {
                        for (int e = 0; e < 32; ++e) xs[c * kBlocks + b] += 128 * xq[(c * kBlocks + b) * 32 + e];
                    }
                }
                const std::int8_t* cols[kCols];
                const float* scales[kCols];
                const std::int32_t* sums[kCols];
                for (std::int64_t c = 0; c < kCols; ++c) {
                    cols[c] = xq.data() + c * kBlocks * 32;
                    scales[c] = xd.data() + c * kBlocks;
                    sums[c] = xs.data() + c * kBlocks;
                }
                for (const int mr : {t->q8_gemv_mr, 3}) {
                    for (int nc = 1; nc <= kCols; ++nc) {
                        std::vector<float> out(static_cast<std::size_t>(kCols * t->q8_gemv_mr), -1.0f);
                        t->q8_gemv(w.data(), kBlocks * sizeof(mt::BlockQ8_0), std::min<int>(mr, kRows), cols, scales,
                                   sums, nc, kBlocks, out.data());
                        for (int c = 0; c < nc; ++c) {
                            for (int i = 0; i < std::min<int>(mr, kRows); ++i)
                                EXPECT_EQ(out[c * t->q8_gemv_mr + i], want(i, c)) << "narrow row " << i << " col " << c;
                        }
                    }
                }
            }
            if (t->q8_nr == 0) continue;
            // The tile's panel: [block][k/4][column][4 bytes], scales and
            // 128 * sums per [block][column]; columns past kCols empty.
            const int nr = t->q8_nr, mr = std::min<int>(t->q8_mr, kRows);
            std::vector<std::int8_t> panel(kBlocks * 32 * nr + 64);
            std::vector<float> pd(kBlocks * nr + 16);
            std::vector<std::int32_t> ps(kBlocks * nr + 16);
            auto align = [](auto* p) { return reinterpret_cast<decltype(p)>((reinterpret_cast<std::uintptr_t>(p) + 63) & ~std::uintptr_t(63)); };
            std::int8_t* xp = align(panel.data());
            float* dp = align(pd.data());
            std::int32_t* sp = align(ps.data());
            for (std::int64_t b = 0; b < kBlocks; ++b) {
                for (int j = 0; j < nr; ++j) {
                    std::int32_t sum = 0;
                    for (int e = 0; e < 32; ++e) {
                        const std::int8_t v = j < kCols ? xq[(j * kBlocks + b) * 32 + e] : 0;
                        xp[b * 32 * nr + (e / 4) * nr * 4 + j * 4 + e % 4] = v;
                        sum += v;
                    }
                    dp[b * nr + j] = j < kCols ? xd[j * kBlocks + b] : 0.0f;
                    sp[b * nr + j] = 128 * sum;
                }
            }
            std::vector<float> tile(static_cast<std::size_t>(t->q8_mr * nr) + 16);
            float* acc = align(tile.data());
            const bool plain = t->q8_exact;
            // Every row count a tile is called with (the last rows of a weight
            // take the shorter ones), each row against its own weights.
            for (int rows = mr; rows >= 1; --rows) {
                std::fill(tile.begin(), tile.end(), -1.0f);
                t->q8_tile(w.data(), kBlocks * sizeof(mt::BlockQ8_0), rows, xp, dp, sp, kBlocks, acc);
                for (int i = 0; i < rows; ++i) {
                    for (int c = 0; c < kCols; ++c) {
                        const float got = acc[i * nr + c], ref = want(i, c);
                        if (unit || plain) {
                            EXPECT_EQ(got, ref) << rows << "-row tile, row " << i << " col " << c;
                        } else {
                            EXPECT_NEAR(got, ref, 1e-6 * (std::fabs(ref) + 1.0) * kBlocks)
                                << rows << "-row tile, row " << i << " col " << c;
                        }
                    }
                }
            }
        }
    }
}

// Weights turned per 16 rows: every row turns back to its own blocks, and on
// each table that has the turned products they give what the same table's
// plain kernels give over the plain rows, to the bit (so a model's outputs do
// not move when its weights are turned), and the narrow one also the portable
// kernel's. Two groups, every byte value, unit and real scales; narrow
// products over each group for every column count, tiles of every height
// starting anywhere, across the groups' border included.
TEST(TensorKernels, TurnedBlockProductsEqualThePlainOnes) {
    constexpr std::int64_t kRows = 2 * mt::kTurnRows, kCols = 4;
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> byte(-128, 127), q(-127, 127);
    std::uniform_real_distribution<float> u(0.01f, 2.0f);
    for (const std::int64_t blocks : {1, 7}) {
        for (const bool unit : {true, false}) {
            SCOPED_TRACE(std::to_string(blocks) + (unit ? " blocks, unit scales" : " blocks, real scales"));
            const std::size_t rb = static_cast<std::size_t>(blocks) * sizeof(mt::BlockQ8_0);
            std::vector<mt::BlockQ8_0> w(static_cast<std::size_t>(kRows * blocks));
            for (auto& blk : w) {
                blk.d = mt::f32_to_f16(unit ? 1.0f : u(rng));
                for (auto& v : blk.qs) v = static_cast<std::int8_t>(byte(rng));
            }
            for (int e = 0; e < 32; ++e) w[static_cast<std::size_t>(17 * blocks)].qs[e] = -128;
            std::vector<std::byte> turned(kRows * rb), scratch(mt::kTurnRows * rb);
            std::memcpy(turned.data(), w.data(), turned.size());
            for (std::int64_t g = 0; g < kRows; g += mt::kTurnRows)
                mt::turn_q8_0(turned.data() + g * rb, blocks, scratch.data());
            ASSERT_NE(std::memcmp(turned.data(), w.data(), turned.size()), 0) << "nothing was turned";
            for (std::int64_t m = 0; m < kRows; ++m) {
                std::vector<mt::BlockQ8_0> back(static_cast<std::size_t>(blocks));
                mt::unturn_q8_0_row(mt::turned_group(turned.data(), rb, m), static_cast<int>(m % mt::kTurnRows), blocks,
                                    back.data());
                ASSERT_EQ(std::memcmp(back.data(), w.data() + m * blocks, rb), 0) << "row " << m << " turned back";
            }
            // Narrow columns as quantise_column leaves them.
            std::vector<std::int8_t> xq(kCols * blocks * 32);
            std::vector<float> xd(kCols * blocks);
            std::vector<std::int32_t> xs(kCols * blocks, 0);
            for (auto& v : xq) v = static_cast<std::int8_t>(q(rng));
            for (auto& v : xd) v = unit ? 1.0f : u(rng);
            for (std::size_t i = 0; i < xq.size(); ++i) xs[i / 32] += 128 * xq[i];
            const std::int8_t* cols[kCols];
            const float* scales[kCols];
            const std::int32_t* sums[kCols];
            for (std::int64_t c = 0; c < kCols; ++c) {
                cols[c] = xq.data() + c * blocks * 32;
                scales[c] = xd.data() + c * blocks;
                sums[c] = xs.data() + c * blocks;
            }
            // A table's plain narrow kernel over 16 rows from row m0, in its own row groups.
            auto plain_gemv = [&](const mt::kernels::Table& t, std::int64_t m0, int nc) {
                std::vector<float> out(static_cast<std::size_t>(kCols * mt::kTurnRows));
                std::vector<float> part(static_cast<std::size_t>(kCols * t.q8_gemv_mr));
                for (int h = 0; h < mt::kTurnRows; h += t.q8_gemv_mr) {
                    const int rows = std::min<int>(t.q8_gemv_mr, mt::kTurnRows - h);
                    t.q8_gemv(w.data() + (m0 + h) * blocks, rb, rows, cols, scales, sums, nc, blocks, part.data());
                    for (int c = 0; c < nc; ++c)
                        for (int i = 0; i < rows; ++i) out[c * mt::kTurnRows + h + i] = part[c * t.q8_gemv_mr + i];
                }
                return out;
            };
            for (const mt::kernels::Table* t : mt::kernels::available()) {
                if (t->q8r_gemv == nullptr || t->q8r_tile == nullptr) continue;
                SCOPED_TRACE(t->name);
                for (std::int64_t g = 0; g < kRows; g += mt::kTurnRows) {
                    for (int nc = 1; nc <= kCols; ++nc) {
                        std::vector<float> got(static_cast<std::size_t>(kCols * mt::kTurnRows), -1.0f);
                        t->q8r_gemv(turned.data() + g * rb, cols, scales, sums, nc, blocks, got.data());
                        const std::vector<float> same = plain_gemv(*t, g, nc), portable =
                                                                                   plain_gemv(mt::kernels::scalar(), g, nc);
                        for (int c = 0; c < nc; ++c) {
                            for (int i = 0; i < mt::kTurnRows; ++i) {
                                const std::size_t at = static_cast<std::size_t>(c * mt::kTurnRows + i);
                                ASSERT_EQ(got[at], same[at]) << "narrow row " << g + i << " col " << c;
                                ASSERT_EQ(got[at], portable[at]) << "narrow row " << g + i << " col " << c;
                            }
                        }
                    }
                }
                // The tile's panel: [block][k/4][column][4 bytes], scales and sums per [block][column].
                const int nr = t->q8_nr;
                std::vector<std::int8_t> panel(static_cast<std::size_t>(blocks * 32 * nr) + 64);
                std::vector<float> pd(static_cast<std::size_t>(blocks * nr) + 16), tile_got, tile_want;
                std::vector<std::int32_t> ps(static_cast<std::size_t>(blocks * nr) + 16);
                auto align = [](auto* p) {
                    return reinterpret_cast<decltype(p)>((reinterpret_cast<std::uintptr_t>(p) + 63) & ~std::uintptr_t(63));
                };
                std::int8_t* xp = align(panel.data());
                float* dp = align(pd.data());
                std::int32_t* sp = align(ps.data());
                for (std::int64_t b = 0; b < blocks; ++b) {
                    for (int j = 0; j < nr; ++j) {
                        std::int32_t sum = 0;
                        for (int e = 0; e < 32; ++e) {
                            const std::int8_t v = static_cast<std::int8_t>(q(rng));
                            xp[b * 32 * nr + (e / 4) * nr * 4 + j * 4 + e % 4] = v;
                            sum += v;
                        }
                        dp[b * nr + j] = unit ? 1.0f : u(rng);
                        sp[b * nr + j] = 128 * sum;
                    }
                }
                tile_got.resize(static_cast<std::size_t>(t->q8_mr * nr) + 16);
                tile_want.resize(tile_got.size());
                float* got = align(tile_got.data());
                float* want = align(tile_want.data());
                for (const std::int64_t m0 : {std::int64_t(0), std::int64_t(5), std::int64_t(12), std::int64_t(15),
                                              std::int64_t(26)}) {
                    for (int rows = 1; rows <= t->q8_mr && m0 + rows <= kRows; ++rows) {
                        t->q8r_tile(turned.data(), rb, m0, rows, xp, dp, sp, blocks, got);
                        t->q8_tile(w.data() + m0 * blocks, rb, rows, xp, dp, sp, blocks, want);
                        for (int i = 0; i < rows; ++i)
                            for (int c = 0; c < nr; ++c)
                                ASSERT_EQ(got[i * nr + c], want[i * nr + c])
                                    << rows << "-row tile from row " << m0 << ", row " << i << " col " << c;
                    }
                }
            }
        }
    }
}

// The f32 product tile for every row count it is called with (the last rows
// of a weight take the shorter ones), fresh and accumulating, near the exact
// sums on every table; and the transposed store of every tile shape, which
// only moves values, to the bit.
TEST(TensorKernels, ProductTilesForEveryRowCount) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    constexpr std::int64_t kK = 37;
    for (const mt::kernels::Table* t : mt::kernels::available()) {
        const int mr = t->gemm_mr, nr = t->gemm_nr;
        SCOPED_TRACE(std::string(t->name) + " tile " + std::to_string(mr) + "x" + std::to_string(nr));
        std::vector<float> w(static_cast<std::size_t>(mr * kK));
        for (auto& v : w) v = u(rng);
        std::vector<float> panel(static_cast<std::size_t>(kK * nr) + 16), tile(static_cast<std::size_t>(mr * nr) + 16);
        auto align = [](float* p) {
            return reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(p) + 63) & ~std::uintptr_t(63));
        };
        float* xp = align(panel.data());
        float* acc = align(tile.data());
        for (std::int64_t i = 0; i < kK * nr; ++i) xp[i] = u(rng);
        for (int rows = mr; rows >= 1; --rows) {
            for (const bool accumulate : {false, true}) {
                for (int i = 0; i < mr * nr; ++i) acc[i] = 0.5f;
                t->gemm_tile(w.data(), kK, rows, xp, kK, acc, accumulate, {});
                for (int i = 0; i < rows; ++i) {
                    for (int j = 0; j < nr; ++j) {
                        double want = accumulate ? 0.5 : 0.0;
                        for (std::int64_t p = 0; p < kK; ++p) want += double(w[i * kK + p]) * xp[p * nr + j];
                        EXPECT_NEAR(acc[i * nr + j], want, 1e-5) << rows << "-row tile, row " << i << " col " << j;
                    }
                }
                // Fetching the next tile's weights meanwhile (here all of w from
                // each row's start: more lines than steps) changes nothing.
                const std::vector<float> plain(acc, acc + mr * nr);
                for (int i = 0; i < mr * nr; ++i) acc[i] = 0.5f;
                const mt::kernels::Ahead ahead{reinterpret_cast<const std::byte*>(w.data()), 0,
                                               w.size() * sizeof(float), rows};
                t->gemm_tile(w.data(), kK, rows, xp, kK, acc, accumulate, ahead);
                EXPECT_EQ(std::memcmp(acc, plain.data(), plain.size() * sizeof(float)), 0) << rows << "-row tile";
            }
        }
        std::vector<float> out(static_cast<std::size_t>(nr * (mr + 3)));
        for (int i = 0; i < mr * nr; ++i) acc[i] = u(rng);
        for (int rows = 1; rows <= mr; ++rows) {
            for (int nc = 1; nc <= nr; ++nc) {
                std::fill(out.begin(), out.end(), -7.0f);
                const std::size_t ldc = static_cast<std::size_t>(mr + 3);
                t->store_tile(acc, rows, nr, nc, out.data(), ldc);
                for (int j = 0; j < nr; ++j) {
                    for (std::size_t i = 0; i < ldc; ++i) {
                        const float want = j < nc && i < static_cast<std::size_t>(rows) ? acc[i * nr + j] : -7.0f;
                        ASSERT_EQ(out[j * ldc + i], want) << rows << " rows, " << nc << " columns, at " << i << "," << j;
                    }
                }
            }
        }
    }
}

// The store with a linear layer's additions gives, to the bit, the plain
// store followed by the table's own add_scalar_f32, relu_f32 and add_f32
// passes (bias and relu along the tile's rows before it, the residual after),
// for both tile shapes of every table, every row and column count, each
// combination of the three, over values holding -0, NaN and infinities;
// around the written elements nothing changes. Products store a run of
// consecutive tiles as one tall tile, so heights up to eight tiles' rows are
// among the cases, and without additions the store is checked against the
// tile's values themselves.
TEST(TensorKernels, FinishingStoreIsTheSeparatePasses) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    const float specials[] = {-0.0f, 0.0f, std::nanf(""), INFINITY, -INFINITY, -1e-30f};
    auto bits = [](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    for (const mt::kernels::Table* t : mt::kernels::available()) {
        for (const auto& [mr, nr] : {std::pair{t->gemm_mr, t->gemm_nr}, std::pair{t->q8_mr, t->q8_nr}}) {
            if (nr == 0) continue;
            SCOPED_TRACE(std::string(t->name) + " tile " + std::to_string(mr) + "x" + std::to_string(nr));
            const int tall = 8 * mr;
            const std::size_t ldc = static_cast<std::size_t>(tall + 3);
            std::vector<float> tile(static_cast<std::size_t>(tall * nr)), bias(static_cast<std::size_t>(tall)),
                residual(static_cast<std::size_t>(nr) * ldc);
            for (auto* v : {&tile, &bias, &residual})
                for (float& x : *v) x = rng() % 7 == 0 ? specials[rng() % std::size(specials)] : u(rng);
            std::vector<int> heights;
            for (int rows = 1; rows <= mr; ++rows) heights.push_back(rows);
            for (const int rows : {mr + 1, 2 * mr, 3 * mr + 2, tall - 1, tall}) heights.push_back(rows);
            for (const int rows : heights) {
                for (const int nc : {1, 7, nr}) {
                    for (int with = 0; with < 8; ++with) {
                        const bool has_bias = with & 1, relu = with & 2, has_residual = with & 4;
                        std::vector<float> want(residual.size() + 8, -7.0f), got(want);
                        std::vector<float> rowwise(tile);
                        for (int i = 0; i < rows; ++i) {
                            float* row = rowwise.data() + i * nr;
                            if (has_bias) t->add_scalar_f32(row, row, bias[i], nc);
                            if (relu) t->relu_f32(row, row, nc);
                        }
                        t->store_tile(rowwise.data(), rows, nr, nc, want.data(), ldc);
                        if (has_residual) {
                            for (int j = 0; j < nc; ++j)
                                t->add_f32(want.data() + j * ldc, want.data() + j * ldc, residual.data() + j * ldc, rows);
                        }
                        t->store_tile_finish(tile.data(), rows, nr, nc, got.data(), ldc, has_bias ? bias.data() : nullptr,
                                             relu, has_residual ? residual.data() : nullptr);
                        for (std::size_t e = 0; e < want.size(); ++e)
                            ASSERT_EQ(bits(got[e]), bits(want[e]))
                                << rows << " rows, " << nc << " columns, bias " << has_bias << " relu " << relu
                                << " residual " << has_residual << ", element " << e;
                        if (with != 0) continue;
                        for (int j = 0; j < nc; ++j) {
                            for (int i = 0; i < rows; ++i)
                                ASSERT_EQ(bits(got[j * ldc + i]), bits(tile[i * nr + j]))
                                    << rows << " rows, " << nc << " columns, at " << i << "," << j;
                        }
                    }
                }
            }
        }
    }
}

TEST(TensorKernels, ThreadCountDoesNotChangeResults) {
    for (const mt::cases::OpCase& c : mt::cases::all()) {
        if (c.large) continue;
        const auto one = run_case(c, mt::kernels::best(), 1);
        const auto many = run_case(c, mt::kernels::best(), 5);
        EXPECT_EQ(one, many) << c.name;
    }
}

}  // namespace
