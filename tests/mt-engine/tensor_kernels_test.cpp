// Every SIMD table this CPU runs must agree with the scalar twin on the shared
// case table, within each case's tolerance.
#include <gtest/gtest.h>

#include <cmath>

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

TEST(TensorKernels, ThreadCountDoesNotChangeResults) {
    for (const mt::cases::OpCase& c : mt::cases::all()) {
        if (c.large) continue;
        const auto one = run_case(c, mt::kernels::best(), 1);
        const auto many = run_case(c, mt::kernels::best(), 5);
        EXPECT_EQ(one, many) << c.name;
    }
}

}  // namespace
