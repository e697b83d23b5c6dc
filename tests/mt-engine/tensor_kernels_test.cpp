// Every SIMD table this CPU runs must agree with the scalar twin on the shared
// case table, within each case's tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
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

// The four-key attention kernels and the four-column dots (half and f32 rows) give,
// on every table, the one-key (one-column) kernels' results to the bit (the
// engine's tokens must not move), over lengths with and without a tail past
// the vector width.
TEST(TensorKernels, FourKeyAttentionKernelsEqualOneKeyKernels) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (const std::int64_t n : {0, 3, 8, 16, 24, 64, 67, 128}) {
        std::vector<std::uint16_t> rows[4];
        for (auto& r : rows) {
            for (std::int64_t i = 0; i < n; ++i) r.push_back(mt::f32_to_f16(u(rng)));
        }
        std::vector<float> b(static_cast<std::size_t>(n)), y0(static_cast<std::size_t>(n));
        for (auto& v : b) v = u(rng);
        for (auto& v : y0) v = u(rng);
        const float s[4] = {0.5f, -1.25f, 3.0e-3f, 0.75f};
        const std::uint16_t* ptrs[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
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

TEST(TensorKernels, ThreadCountDoesNotChangeResults) {
    for (const mt::cases::OpCase& c : mt::cases::all()) {
        if (c.large) continue;
        const auto one = run_case(c, mt::kernels::best(), 1);
        const auto many = run_case(c, mt::kernels::best(), 5);
        EXPECT_EQ(one, many) << c.name;
    }
}

}  // namespace
