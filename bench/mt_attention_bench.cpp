// The engine's two attention paths on the CPU, side by side at the shapes a
// translation runs: the decoder's self-attention over its cache at a position,
// its cross-attention over the encoded source, and the encoder's
// self-attention, for model widths of 512 and 1024 (heads of 64) and a range of
// lengths, 16 sentences times beam 4. The unfused path multiplies the scores
// out, takes their softmax and multiplies the values, over caches of f32; the
// fused one does it row by row over caches of half precision. Prints the
// best and median of 3 timed loops of each, their ratio, the faster path and
// the path the engine's automatic setting takes for that width: the table the
// automatic setting is read from.
//
// Usage: mt_attention_bench [--threads N[,N...]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arg_list.hpp"
#include "model.hpp"
#include "tensor/executor.hpp"
#include "tensor/graph.hpp"
#include "tensor/kernels.hpp"

namespace {

constexpr std::int64_t kHead = 64, kSentences = 16, kBeam = 4;

enum class Kind { Self, Cross, Encoder };

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Self:
            return "dec self";
        case Kind::Cross:
            return "dec cross";
        case Kind::Encoder:
            return "enc self";
    }
    return "?";
}

struct Buffers {
    std::vector<std::vector<std::byte>> blocks;
    std::mt19937 rng{7};
    void* random(mt::DType type, std::int64_t n) {
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<std::byte> bytes(static_cast<std::size_t>(n) * mt::element_bytes(type));
        for (std::int64_t i = 0; i < n; ++i) {
            const float v = u(rng);
            if (type == mt::DType::F16) {
                const std::uint16_t h = mt::f32_to_f16(v);
                std::memcpy(bytes.data() + i * 2, &h, 2);
            } else {
                std::memcpy(bytes.data() + i * 4, &v, 4);
            }
        }
        blocks.push_back(std::move(bytes));
        return blocks.back().data();
    }
};

mt::Tensor* attend(mt::Graph& g, bool fused, mt::Tensor* q, mt::Tensor* k, mt::Tensor* v) {
    const float scale = 1.0f / std::sqrt(static_cast<float>(kHead));
    if (fused) {
        if (k->type != mt::DType::F16) k = g.cast(k, mt::DType::F16);
        if (v->type != mt::DType::F16) v = g.cast(v, mt::DType::F16);
        return g.flash_attn(q, k, v, nullptr, scale);
    }
    mt::Tensor* scores = g.soft_max(g.mul_mat(k, q), nullptr, scale);
    mt::Tensor* a = g.mul_mat(g.permute(v, 1, 0, 2, 3), scores);
    return g.cont(g.permute(a, 0, 2, 1, 3));
}

// One attention of the given kind as the session builds it, its caches in the
// type that path keeps them in.
void build(mt::Graph& g, Buffers& buf, Kind kind, bool fused, std::int64_t d, std::int64_t len) {
    const std::int64_t heads = d / kHead, H = kSentences * kBeam, N = kSentences;
    const mt::DType cache = fused ? mt::DType::F16 : mt::DType::F32;
    const std::size_t es = mt::element_bytes(cache);
    mt::Tensor* out = nullptr;
    if (kind == Kind::Self || kind == Kind::Cross) {
        const std::int64_t rows = kind == Kind::Self ? H : N;
        // The cache is sized for a longer run than this position, as the session's is.
        const std::int64_t cap = kind == Kind::Self ? len + len / 2 + 16 : len;
        mt::Tensor* kst = g.leaf(cache, {d, cap, rows}, buf.random(cache, d * cap * rows));
        mt::Tensor* vst = g.leaf(cache, {d, cap, rows}, buf.random(cache, d * cap * rows));
        auto past = [&](mt::Tensor* state) {
            mt::Tensor* view = g.view(state, {kHead, heads, len, rows},
                                      {kHead * es, std::size_t(d) * es, std::size_t(cap * d) * es}, 0);
            return g.permute(view, 0, 2, 1, 3);
        };
        const std::int64_t qn = kind == Kind::Self ? 1 : kBeam;
        mt::Tensor* qx = g.leaf(mt::DType::F32, {d, qn, rows}, buf.random(mt::DType::F32, d * qn * rows));
        mt::Tensor* q = g.permute(g.reshape(qx, {kHead, heads, qn, rows}), 0, 2, 1, 3);
        out = attend(g, fused, q, past(kst), past(vst));
    } else {
        auto split = [&] {
            mt::Tensor* x = g.leaf(mt::DType::F32, {d, len, N}, buf.random(mt::DType::F32, d * len * N));
            return g.permute(g.reshape(x, {kHead, heads, len, N}), 0, 2, 1, 3);
        };
        mt::Tensor* q = split();
        mt::Tensor* k = split();
        out = attend(g, fused, q, k, split());
    }
    g.output(out);
}

struct Timing {
    double best_us, median_us;
};

// Best and median of 3 timed loops of at least 50 ms each, microseconds per run.
Timing time_graph(mt::Graph& g, mt::Executor& ex) {
    for (int i = 0; i < 3; ++i) ex.run(g);
    std::vector<double> per;
    for (int rep = 0; rep < 3; ++rep) {
        int runs = 0;
        const auto t0 = std::chrono::steady_clock::now();
        double s = 0.0;
        do {
            ex.run(g);
            ++runs;
            s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (s < 0.05 || runs < 5);
        per.push_back(s / runs * 1e6);
    }
    std::sort(per.begin(), per.end());
    return {per[0], per[1]};
}

}  // namespace

using ovisto::bench::int_list;

int main(int argc, char** argv) {
    std::vector<int> thread_counts{1, 4};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--threads" && i + 1 < argc) thread_counts = int_list(argv[++i]);
    }
    std::printf("nproc %u, kernels %s; %lld sentences x beam %lld, heads of %lld; best / median of 3, us\n",
                std::thread::hardware_concurrency(), mt::kernels::best().name, static_cast<long long>(kSentences),
                static_cast<long long>(kBeam), static_cast<long long>(kHead));
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char load[128] = {};
        if (std::fgets(load, sizeof load, f)) std::printf("load average: %s", load);
        std::fclose(f);
    }
    std::printf("%-3s %-9s %5s %5s | %10s %10s | %10s %10s | %12s %-8s %s\n", "thr", "attention", "width", "len",
                "unfused", "median", "fused", "median", "fused/unf.", "faster", "automatic");
    for (int threads : thread_counts) {
        mt::Executor ex(threads);
        for (std::int64_t d : {512, 1024}) {
            for (Kind kind : {Kind::Self, Kind::Cross, Kind::Encoder}) {
                for (std::int64_t len : {8, 32, 64, 128, 256}) {
                    if (kind != Kind::Self && len > 128) continue;
                    Timing t[2];
                    for (int fused = 0; fused < 2; ++fused) {
                        Buffers buf;
                        mt::Graph g;
                        build(g, buf, kind, fused != 0, d, len);
                        t[fused] = time_graph(g, ex);
                    }
                    const double ratio = t[1].median_us / t[0].median_us;
                    const bool automatic = mt::fused_attention_on_cpu(static_cast<std::int32_t>(d));
                    std::printf("%-3d %-9s %5lld %5lld | %10.1f %10.1f | %10.1f %10.1f | %11.2fx %-8s %s\n",
                                threads, kind_name(kind), static_cast<long long>(d), static_cast<long long>(len),
                                t[0].best_us, t[0].median_us, t[1].best_us, t[1].median_us, ratio,
                                ratio < 1.0 ? "fused" : "unfused", automatic ? "fused" : "unfused");
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
