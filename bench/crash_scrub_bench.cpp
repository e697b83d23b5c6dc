// Cost of the crash report privacy pass on a full-size log tail (64 KiB of log lines with
// addresses, tokens and passwords), against RE2 running the same four patterns in their
// ASCII form, as a regular-expression library would; compare the two rows.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <cstdio>
#include <string>
#include <thread>

#include "core/crash/crash.hpp"

namespace {

const std::string& log_tail() {
    static const std::string text = [] {
        const std::string unit =
            "1700000000 INFO screen editor\n"
            "1700000001 ERROR job failed: network error: request to https://api.example.uz failed\n"
            "1700000002 WARN upload by alice.smith@example.com with Authorization: Bearer abcDEF.123-xyz\n"
            "1700000003 INFO opened /home/alice/Documents/report.docx password=hunter2&next=1\n"
            "1700000004 INFO token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJl seen\n";
        std::string out;
        while (out.size() < 65536) out += unit;
        return out;
    }();
    return text;
}

void BM_scrub(benchmark::State& state) {
    const std::optional<std::string> home = "/home/alice";
    for (auto _ : state) benchmark::DoNotOptimize(ovisto::scrub(log_tail(), home));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log_tail().size()));
}

void BM_re2_peer(benchmark::State& state) {
    static const RE2 home(RE2::QuoteMeta("/home/alice"));
    static const RE2 email("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}");
    static const RE2 bearer("(?i)\\bbearer\\s+[A-Za-z0-9._~+/=-]+");
    static const RE2 secret(
        "(?i)\\b(token|key|secret|password|passwd|api[_-]?key|authorization)(\\s*[=:]\\s*)[^\\s&,;]+");
    static const RE2 jwt("\\beyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]*");
    for (auto _ : state) {
        std::string s = log_tail();
        RE2::GlobalReplace(&s, home, "~");
        RE2::GlobalReplace(&s, bearer, "[redacted]");
        RE2::GlobalReplace(&s, jwt, "[redacted]");
        RE2::GlobalReplace(&s, secret, "\\1\\2[redacted]");
        RE2::GlobalReplace(&s, email, "[email]");
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log_tail().size()));
}

BENCHMARK(BM_scrub)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_re2_peer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf("nproc %u, simd: none used, threads: 1\n", std::thread::hardware_concurrency());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
