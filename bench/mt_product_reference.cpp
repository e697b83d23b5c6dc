// What the products of a translation run reach on this machine: the engine's
// product against OpenBLAS's sgemm on the exact shapes of a run (the decoder
// step's 64 columns, the encoder's 480), with the weights streaming from memory
// as in a run: each shape has enough copies of its weights to pass the caches,
// and one pass multiplies every copy once, in turn. Both sides read the same
// buffers in the same process, are timed the same way (passes of at least
// 0.3 s, best and median of 3) on the cores the process is pinned to, and are
// shown as a share of those cores' peak measured in the same run. The engine's
// 8-bit products are shown against the 8-bit dot-product peak.
//
// Usage: mt_product_reference [--threads 1,4] [--large] [--no-openblas] [--cached] [--only TEXT]
// --only: the shapes whose name holds TEXT. --cached: one copy of each shape's weights, for the same products from the caches.
// OpenBLAS is opened at run time (libopenblas.so.0); OPENBLAS_CORETYPE picks
// its kernel as usual. Run under taskset on the benchmark cores.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arg_list.hpp"
#include "compute_peak.hpp"
#include "tensor/executor.hpp"
#include "tensor/kernels.hpp"

namespace {

struct Shape {
    const char* what;
    std::int64_t m, k, n;  // weight rows, their length, activation columns
};

// d512-6+6 and d1024-12+12 of mt_translate: beam 4 over 16 sources decodes 64
// columns a step; the encoder reads 16 sources of 30 tokens.
const Shape kSmall[] = {
    {"output projection", 32000, 512, 64}, {"ffn up", 2048, 512, 64}, {"ffn down", 512, 2048, 64},
    {"self q,k,v", 1536, 512, 64},         {"d x d (o, cross q)", 512, 512, 64},
    {"enc q,k,v", 1536, 512, 480},         {"enc ffn up", 2048, 512, 480},
    {"enc ffn down", 512, 2048, 480},      {"enc d x d", 512, 512, 480},
};
const Shape kLarge[] = {
    {"output projection", 64000, 1024, 64}, {"ffn up", 4096, 1024, 64}, {"ffn down", 1024, 4096, 64},
    {"self q,k,v", 3072, 1024, 64},         {"d x d (o, cross q)", 1024, 1024, 64},
    {"enc ffn up", 4096, 1024, 480},        {"enc d x d", 1024, 1024, 480},
};

// Every shape's copies together are at least this large: several times the
// last-level cache, so no copy is still cached when its turn comes again.
std::size_t g_stream_bytes = std::size_t(256) << 20;

class Rng {
public:
    float next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return static_cast<float>((s_ >> 40) & 0xFFFFFF) / 8388608.0f - 1.0f;
    }

private:
    std::uint64_t s_ = 0x9E3779B97F4A7C15ull;
};

struct Aligned {
    std::byte* p = nullptr;
    explicit Aligned(std::size_t n) : p(static_cast<std::byte*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {}
    ~Aligned() { std::free(p); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
};

struct Rate {
    double best = 0.0, median = 0.0;
};

// Passes of `pass` (which does `ops` operations) for at least 0.3 s, three
// times: the best and the median rate.
template <typename Fn>
Rate time_passes(double ops, Fn&& pass) {
    pass();
    std::vector<double> rates;
    for (int rep = 0; rep < 3; ++rep) {
        int passes = 0;
        const auto t0 = std::chrono::steady_clock::now();
        double s = 0.0;
        do {
            pass();
            ++passes;
            s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (s < 0.3 || passes < 3);
        rates.push_back(ops * passes / s);
    }
    std::sort(rates.begin(), rates.end());
    return {rates.back(), rates[1]};
}

// sgemm and its thread count, from the shared library.
struct OpenBlas {
    using Sgemm = void (*)(int, int, int, int, int, int, float, const float*, int, const float*, int, float,
                           float*, int);
    Sgemm sgemm = nullptr;
    void (*set_threads)(int) = nullptr;
    char* (*corename)() = nullptr;
    explicit OpenBlas(bool wanted) {
        if (!wanted) return;
        void* lib = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return;
        sgemm = reinterpret_cast<Sgemm>(dlsym(lib, "cblas_sgemm"));
        set_threads = reinterpret_cast<void (*)(int)>(dlsym(lib, "openblas_set_num_threads"));
        corename = reinterpret_cast<char* (*)()>(dlsym(lib, "openblas_get_corename"));
        if (set_threads == nullptr) sgemm = nullptr;
    }
    bool ready() const { return sgemm != nullptr; }
};

constexpr int kRowMajor = 101, kNoTrans = 111, kTrans = 112;

// Lets the other side's pool go idle before a side is timed: both pools spin
// for a while after their last work.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> thread_counts{1, 4};
    bool large = false, openblas_wanted = true;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) thread_counts = ovisto::bench::int_list(argv[++i]);
        if (a == "--large") large = true;
        if (a == "--no-openblas") openblas_wanted = false;
        if (a == "--cached") g_stream_bytes = 0;
        if (a == "--only" && i + 1 < argc) only = argv[++i];
    }
    OpenBlas blas(openblas_wanted);
    std::printf("kernels %s; OpenBLAS %s (core %s)\n", mt::kernels::best().name,
                blas.ready() ? "loaded" : "not loaded", blas.corename != nullptr ? blas.corename() : "?");
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char load[128] = {};
        if (std::fgets(load, sizeof load, f)) std::printf("load average: %s", load);
        std::fclose(f);
    }
    if (g_stream_bytes == 0) {
        std::printf("weights cached: one copy per shape\n");
    } else {
        std::printf("weights streaming: at least %zu MB of copies per shape, each used once a pass\n",
                    g_stream_bytes >> 20);
    }
    std::printf("GFLOP/s (8-bit: GMAC/s) best / median of 3; %% of the peak measured in this run\n\n");
    std::printf("%-3s %-20s %-17s %5s | %6s %15s %6s | %15s %6s | %6s %15s %6s\n", "thr", "product", "m x k x n",
                "copies", "peak", "ours f32", "%", "openblas", "%", "i8 pk", "ours q8_0", "%");
    std::vector<Shape> shapes(std::begin(kSmall), std::end(kSmall));
    if (large) shapes.insert(shapes.end(), std::begin(kLarge), std::end(kLarge));
    for (int threads : thread_counts) {
        const double peak = ovisto::bench::peak_f32_flops(threads);
        const double peak_i8 = ovisto::bench::peak_int8_macs(threads);
        mt::Executor ex(threads);
        if (blas.ready()) blas.set_threads(threads);
        for (const Shape& s : shapes) {
            if (std::string(s.what).find(only) == std::string::npos) continue;
            const std::size_t f32_bytes = static_cast<std::size_t>(s.m * s.k) * 4;
            const std::size_t copies = std::max<std::size_t>(1, (g_stream_bytes + f32_bytes - 1) / f32_bytes);
            const double flops = 2.0 * static_cast<double>(s.m * s.k * s.n) * static_cast<double>(copies);
            Rng rng;
            Aligned x(static_cast<std::size_t>(s.k * s.n) * 4);
            auto* xf = reinterpret_cast<float*>(x.p);
            for (std::int64_t i = 0; i < s.k * s.n; ++i) xf[i] = rng.next();
            Rate ours, theirs, ours_q8;
            // The engine's product over every copy of a shape's weights (of `type`, `bytes` a copy)
            // with the same columns, one graph a pass.
            const auto time_ours = [&](mt::DType type, std::byte* w, std::size_t bytes, std::size_t n,
                                       double ops) {
                mt::Graph g;
                mt::Tensor* xt = g.leaf(mt::DType::F32, {s.k, s.n}, x.p);
                for (std::size_t c = 0; c < n; ++c) g.mul_mat(g.leaf(type, {s.k, s.m}, w + c * bytes), xt);
                settle();
                return time_passes(ops, [&] { ex.run(g); });
            };
            {
                Aligned w(f32_bytes * copies);
                auto* wf = reinterpret_cast<float*>(w.p);
                // One matrix of values, copied: a copy only has to be somewhere else.
                for (std::size_t i = 0; i < f32_bytes / 4; ++i) wf[i] = 0.05f * rng.next();
                for (std::size_t c = 1; c < copies; ++c) std::memcpy(w.p + c * f32_bytes, w.p, f32_bytes);
                ours = time_ours(mt::DType::F32, w.p, f32_bytes, copies, flops);
                if (blas.ready()) {
                    Aligned out(static_cast<std::size_t>(s.m * s.n) * 4);
                    auto* of = reinterpret_cast<float*>(out.p);
                    settle();
                    // out[n][m] = x[n][:] . w[m][:], the engine's layout.
                    theirs = time_passes(flops, [&] {
                        for (std::size_t c = 0; c < copies; ++c) {
                            blas.sgemm(kRowMajor, kNoTrans, kTrans, static_cast<int>(s.n), static_cast<int>(s.m),
                                       static_cast<int>(s.k), 1.0f, xf, static_cast<int>(s.k),
                                       wf + c * f32_bytes / 4, static_cast<int>(s.k), 0.0f, of,
                                       static_cast<int>(s.m));
                        }
                    });
                }
            }
            {
                const std::size_t q_bytes = static_cast<std::size_t>(s.m * s.k / 32) * sizeof(mt::BlockQ8_0);
                const std::size_t q_copies = std::max<std::size_t>(1, (g_stream_bytes + q_bytes - 1) / q_bytes);
                Aligned w(q_bytes * q_copies);
                std::vector<float> row(static_cast<std::size_t>(s.k));
                for (std::size_t r = 0; r < static_cast<std::size_t>(s.m); ++r) {
                    for (float& v : row) v = 0.05f * rng.next();
                    mt::quantise_q8_0(row.data(),
                                      reinterpret_cast<mt::BlockQ8_0*>(w.p) + r * static_cast<std::size_t>(s.k / 32),
                                      s.k);
                }
                for (std::size_t c = 1; c < q_copies; ++c) std::memcpy(w.p + c * q_bytes, w.p, q_bytes);
                ours_q8 = time_ours(mt::DType::Q8_0, w.p, q_bytes, q_copies,
                                    static_cast<double>(s.m * s.k * s.n) * static_cast<double>(q_copies));
            }
            char shape[32];
            std::snprintf(shape, sizeof shape, "%lldx%lldx%lld", static_cast<long long>(s.m),
                          static_cast<long long>(s.k), static_cast<long long>(s.n));
            std::printf("%-3d %-20s %-17s %5zu | %6.0f %7.1f %7.1f %5.1f%% | %7.1f %7.1f %5.1f%% | %6.0f %7.1f %7.1f "
                        "%5.1f%%\n",
                        threads, s.what, shape, copies, peak / 1e9, ours.best / 1e9, ours.median / 1e9,
                        100.0 * ours.median / peak, theirs.best / 1e9, theirs.median / 1e9,
                        100.0 * theirs.median / peak, peak_i8 / 1e9, ours_q8.best / 1e9, ours_q8.median / 1e9,
                        100.0 * ours_q8.median / peak_i8);
            std::fflush(stdout);
        }
    }
    return 0;
}
