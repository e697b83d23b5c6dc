// Matrix products of the engine at its typical shapes, on 1 and 4 threads, and
// the same products in PyTorch (on OpenBLAS) in the same run, as ratios. Both
// sides report the best and the median of 3 repetitions of a timed loop; the
// ratios are of the medians.
// The cases come from the tensor layer's shared case table.
//
//   mt_matmul_bench [--no-torch] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "tensor/executor.hpp"
#include "tensor/kernels.hpp"
#include "tensor/op_cases.hpp"

namespace {

// Names one measurement in both result maps. The name is the case name alone, without the thread
// suffix or what the library appends, so that main can rebuild it from a type and a shape; the map
// orders by name, then threads.
struct Key {
    std::string name;
    int threads;
    bool operator<(const Key& o) const { return std::tie(name, threads) < std::tie(o.name, o.threads); }
};
// Collector fills both maps while the benchmarks run and main reads them afterwards. Looking up a
// missing key with [] gives 0.0, which the final table takes as "not measured".
std::map<Key, double> g_gflops;       // median of the repetitions
std::map<Key, double> g_gflops_best;  // best of them

void run_case(benchmark::State& state, const mt::cases::OpCase* c, int threads) {
    mt::Graph g;
    mt::cases::Prepared p = mt::cases::build(*c, g);
    mt::Executor ex(threads);
    // One untimed run, so that whatever only the first pass costs stays out of the loop.
    ex.run(g);
    for (auto _ : state) {
        ex.run(g);
        benchmark::DoNotOptimize(p.out->data);
    }
    // Work of all iterations in units of 1e9 operations; kIsRate then divides it by the elapsed
    // time. With 2e9 operations a run, 50 iterations in 0.5 s give 100 / 0.5 = 200 GFLOP/s.
    const double gflops = mt::cases::flops(*c) * static_cast<double>(state.iterations()) / 1e9;
    state.counters["GFLOP/s"] = benchmark::Counter(gflops, benchmark::Counter::kIsRate);
}

class Collector : public benchmark::ConsoleReporter {
public:
    // Single repetitions only feed the best figure and are not printed; the aggregates are
    // printed, and the median among them is kept for the ratios.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            const auto it = r.counters.find("GFLOP/s");
            const std::string name = r.benchmark_name();
            if (it == r.counters.end() || name.find("threads:") == std::string::npos) continue;
            // "mul_mat_f32_X/threads:4/..." gives the name before the first slash and the 4 after
            // "threads:", which is 8 characters long; stoi stops at the next slash, so suffixes do
            // no harm.
            const Key key{name.substr(0, name.find('/')), std::stoi(name.substr(name.find("threads:") + 8))};
            if (r.run_type != Run::RT_Aggregate) {
                // A new entry starts at 0.0, so the first repetition replaces it.
                g_gflops_best[key] = std::max(g_gflops_best[key], it->second.value);
                continue;
            }
            shown.push_back(r);
            if (r.aggregate_name == "median") g_gflops[key] = it->second.value;
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
};

// The SIMD flags of the first CPU, as the kernel reports them.
std::string cpu_flags() {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen("/proc/cpuinfo", "r"), &std::fclose);
    if (!f) return "?";
    char line[8192];
    while (std::fgets(line, sizeof line, f.get())) {
        const std::string_view l(line);
        if (!l.starts_with("flags")) continue;
        std::string out;
        // pos stands on the separator before a word, here the blank after the colon, so each word
        // starts at pos + 1. At the closing newline the word is empty and matches nothing.
        std::size_t pos = l.find(':') + 1;
        while (pos < l.size()) {
            const std::size_t end = std::min(l.find_first_of(" \n", pos + 1), l.size());
            const std::string_view flag = l.substr(pos + 1, end - pos - 1);
            if (flag.starts_with("avx") || flag == "fma" || flag == "f16c" || flag.starts_with("sse4")) {
                out += std::string(flag) + " ";
            }
            pos = end;
        }
        return out;
    }
    return "?";
}

// One peer process per thread count; the script sizes every pool it can start
// (PyTorch's, OpenBLAS's) to that count and reports how it is configured.
std::string run_torch(const std::vector<const mt::cases::OpCase*>& shapes, int threads) {
    const std::string n = std::to_string(threads);
    // MT_TORCH_SCRIPT has to be a string literal set by the build, since it is joined to its
    // neighbours here. Each shape adds three arguments in the order d1, d0, d2, which main
    // searches for as m, k, n.
    std::string cmd = "/usr/bin/python3 " MT_TORCH_SCRIPT " " + n;
    for (const auto* c : shapes) {
        cmd += " " + std::to_string(c->d1) + " " + std::to_string(c->d0) + " " + std::to_string(c->d2);
    }
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), &pclose);
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe.get())) out += buf;
    return out;
}

// Reads "key": number after the given position of a flat JSON text.
double json_number(const std::string& text, std::size_t from, const std::string& key) {
    // The closing quote is part of the search, so "f32" does not match "f32_best". The 4 skips two
    // quotes, the colon and the blank; a key that is not found gives 0.0.
    const auto at = text.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return 0.0;
    return std::stod(text.substr(at + key.size() + 4));
}

}  // namespace

int main(int argc, char** argv) {
    bool torch = true;
    // Keeps argv[0], because Initialize expects the program name first.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--no-torch") {
            torch = false;
        } else {
            args.push_back(argv[i]);
        }
    }
    std::printf("nproc %u, cpu flags: %s\nkernels: %s, threads: 1 and 4\n",
                std::thread::hardware_concurrency(), cpu_flags().c_str(), mt::kernels::best().name);
    // Ratios only mean something on an otherwise idle machine: say how busy it was.
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char load[128] = {};
        if (std::fgets(load, sizeof load, f)) std::printf("load average: %s", load);
        std::fclose(f);
    }
    std::vector<const mt::cases::OpCase*> shapes;
    // The registered benchmarks and shapes keep pointers to these cases, so the table must outlive
    // this loop.
    for (const mt::cases::OpCase& c : mt::cases::all()) {
        if (!c.large) continue;
        for (int threads : {1, 4}) {
            // The thread count goes into the name because Collector reads it back from there. Real
            // time is needed for the rate: the main thread's processor time would leave out work
            // done on other threads.
            benchmark::RegisterBenchmark(
                (std::string(c.name) + "/threads:" + std::to_string(threads)).c_str(), run_case, &c, threads)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.1)
                ->Repetitions(3)
                ->UseRealTime();
        }
        // One f32 product stands for its shape; the final table finds the other types by name.
        if (c.family == mt::cases::Family::MulMat && c.type == mt::DType::F32) shapes.push_back(&c);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!torch) return 0;

    // Started after our own benchmarks end, so the two sides do not compete for cores. The result
    // is two JSON texts end to end, hence the plain text searches below.
    const std::string json = run_torch(shapes, 1) + run_torch(shapes, 4);
    if (json.empty() || json.find("\"error\"") != std::string::npos) {
        std::printf("\nPyTorch comparison refused or unavailable: %s\n(run scripts/bench-deps.sh)\n",
                    json.c_str());
        return 1;
    }
    std::printf("\nPyTorch on %s\n", json.substr(0, json.find("\"results\"")).c_str());
    for (std::size_t at = json.find("\"peer\": \""); at != std::string::npos;
         at = json.find("\"peer\": \"", at + 1)) {
        const std::size_t from = at + 9;
        std::printf("peer: %s\n", json.substr(from, json.find('"', from) - from).c_str());
    }
    std::printf("GFLOP/s, best / median of 3; ratios of the medians\n");
    std::printf("%-30s %7s %15s %15s %8s %10s %15s\n", "product", "threads", "ours", "torch f32", "ratio",
                "vs our f32", "torch int8");
    for (const auto* c : shapes) {
        for (int threads : {1, 4}) {
            std::size_t at = 0;
            // Must match the script's field order and spacing exactly, with the figures following
            // in the same record.
            const std::string needle =
                "\"m\": " + std::to_string(c->d1) + ", \"k\": " + std::to_string(c->d0) +
                ", \"n\": " + std::to_string(c->d2) + ", \"threads\": " + std::to_string(threads);
            at = json.find(needle);
            if (at == std::string::npos) continue;
            const double torch_f32 = json_number(json, at, "f32");
            const double torch_i8 = json_number(json, at, "int8_dynamic");
            const double torch_f32_best = json_number(json, at, "f32_best");
            const double torch_i8_best = json_number(json, at, "int8_dynamic_best");
            // The shape is what follows the last underscore, so it may hold none itself:
            // "mul_mat_f32_X" gives "X", from which "mul_mat_q8_0_X" is built below.
            const std::string shape = std::string(c->name).substr(std::string(c->name).rfind('_') + 1);
            const double ours_f32 = g_gflops[{c->name, threads}];
            for (const char* type : {"f32", "f16", "q8_0"}) {
                const std::string name = std::string("mul_mat_") + type + "_" + shape;
                const double ours = g_gflops[{name, threads}];
                // Skips a type with no median, for instance one left out by a benchmark filter.
                if (ours == 0.0) continue;
                // Above 1 means ours is faster: 150 against 120 prints 1.25x. The PyTorch figures
                // repeat on each type's row, and its int8 result enters no ratio.
                std::printf("%-30s %7d %7.1f %7.1f %7.1f %7.1f %7.2fx %9.2fx %7.1f %7.1f\n", name.c_str(), threads,
                            g_gflops_best[{name, threads}], ours, torch_f32_best, torch_f32, ours / torch_f32,
                            ours / ours_f32, torch_i8_best, torch_i8);
            }
        }
    }
    return 0;
}
