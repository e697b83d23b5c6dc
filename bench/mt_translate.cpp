// Translation throughput of the engine against PyTorch eager mode on the same
// synthetic model, weights and beam search: 64 sources of 30 tokens, beam 4,
// batch 16. Prints output tokens per second, peak memory, the median latency
// of one 20-token sentence, and both engines' token counts.
// The compute bound (cbound s) is the least time of the run's products at the
// cores' measured peak (compute_peak.hpp); "mt x" and "torch x" are each
// engine's median time over it, so "torch x" is also the largest ratio over
// the peer that any engine computing the same products exactly can reach.
// Each engine run measures the peak and bandwidth just before it; the bounds
// printed are the medians of the runs', as the times are.
//
// Usage: mt_translate [--large | --large-only] [--threads N[,N...]] [--types f32,f16,q8_0]
//                     [--attention auto|fused|unfused] [--runs 3] [--no-peer]
// Each row runs both engines --runs times and prints the best and the median.
// Models are generated once into $TMPDIR/mt_translate_bench.
#include <sys/resource.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arg_list.hpp"
#include "compute_peak.hpp"
#include "gguf.hpp"
#include "model.hpp"
#include "modules.hpp"
#include "search.hpp"
#include "session.hpp"
#include "tensor/kernels.hpp"

namespace fs = std::filesystem;

namespace {

struct Size {
    const char* name;
    int d, layers, heads, ffn, vocab;
};

constexpr Size kSmall{"d512-6+6", 512, 6, 8, 2048, 32000};
constexpr Size kLarge{"d1024-12+12", 1024, 12, 16, 4096, 64000};
constexpr int kSources = 64, kSourceLen = 30, kBeam = 4, kBatch = 16, kLatencyLen = 20;
constexpr std::int32_t kStart = 2, kEos = 2, kPad = 1;

class Rng {
public:
    explicit Rng(std::uint64_t s) : s_(s * 0x9E3779B97F4A7C15ull + 7) {}
    float uniform(float a) {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return a * (static_cast<float>((s_ >> 40) & 0xFFFFFF) / 8388608.0f - 1.0f);
    }
    std::uint64_t next() {
        uniform(1.0f);
        return s_;
    }

private:
    std::uint64_t s_;
};

void add(mt::gguf::Writer& w, Rng& rng, const std::string& name, std::vector<std::int64_t> ne, float scale,
         float center, mt::DType type, std::int64_t quiet_row = -1) {
    std::int64_t n = 1;
    for (auto e : ne) n *= e;
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& x : v) x = center + rng.uniform(scale);
    // A row kept near zero: its token's logit stays near the bias, so random
    // weights never make it the best choice.
    if (quiet_row >= 0) {
        for (std::int64_t i = 0; i < ne[0]; ++i) v[static_cast<std::size_t>(quiet_row * ne[0] + i)] *= 0.01f;
    }
    std::vector<std::byte> bytes;
    if (type == mt::DType::F32 || ne.size() == 1) {
        bytes.resize(v.size() * 4);
        std::memcpy(bytes.data(), v.data(), bytes.size());
        type = mt::DType::F32;
    } else if (type == mt::DType::F16) {
        std::vector<std::uint16_t> h(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) h[i] = mt::f32_to_f16(v[i]);
        bytes.resize(h.size() * 2);
        std::memcpy(bytes.data(), h.data(), bytes.size());
    } else {
        std::vector<mt::BlockQ8_0> q(v.size() / 32);
        mt::quantise_q8_0(v.data(), q.data(), n);
        bytes.resize(q.size() * sizeof(mt::BlockQ8_0));
        std::memcpy(bytes.data(), q.data(), bytes.size());
    }
    w.add_tensor(name, type, ne, bytes);
}

void generate(const fs::path& path, const Size& s, mt::DType type) {
    mt::gguf::Writer w;
    Rng rng(42);
    auto u = [&](const char* k, int v) { w.set(k, mt::gguf::Value::u32(static_cast<std::uint32_t>(v))); };
    w.set("general.architecture", mt::gguf::Value::string("m2m100"));
    u("mt.d_model", s.d);
    u("mt.enc.n_layer", s.layers);
    u("mt.dec.n_layer", s.layers);
    u("mt.enc.n_head", s.heads);
    u("mt.dec.n_head", s.heads);
    u("mt.enc.d_ffn", s.ffn);
    u("mt.dec.d_ffn", s.ffn);
    u("mt.max_positions", 1024);
    u("mt.padding_idx", 1);
    u("mt.pad_id", kPad);
    u("mt.bos_id", 0);
    u("mt.eos_id", kEos);
    u("mt.vocab_size", s.vocab);
    u("mt.decoder_start_id", kStart);
    w.set("mt.embed_scale", mt::gguf::Value::f32(std::sqrt(static_cast<float>(s.d))));
    w.set("mt.norm_eps", mt::gguf::Value::f32(1e-5f));
    const float ws = 1.7f / std::sqrt(static_cast<float>(s.d)),
                fs2 = 1.7f / std::sqrt(static_cast<float>(s.ffn));
    // The end token's embedding (also its output row) is quiet so that every
    // output runs to the length limit: equal work in both engines, and the
    // larger model's random weights do not end every sentence at once.
    add(w, rng, "tok_embd.weight", {s.d, s.vocab}, 0.1f, 0.0f, type, kEos);
    auto norm = [&](const std::string& n) {
        add(w, rng, n + ".weight", {s.d}, 0.2f, 1.0f, type);
        add(w, rng, n + ".bias", {s.d}, 0.1f, 0.0f, type);
    };
    auto lin = [&](const std::string& n, int in, int out, float sc) {
        add(w, rng, n + ".weight", {in, out}, sc, 0.0f, type);
        add(w, rng, n + ".bias", {out}, 0.1f, 0.0f, type);
    };
    auto attn = [&](const std::string& l, const std::string& a) {
        norm(l + a + "_norm");
        for (const char* x : {"q", "k", "v", "o"}) lin(l + a + "_" + x, s.d, s.d, ws);
    };
    auto ffn = [&](const std::string& l) {
        norm(l + "ffn_norm");
        lin(l + "ffn_up", s.d, s.ffn, ws);
        lin(l + "ffn_down", s.ffn, s.d, fs2);
    };
    for (int i = 0; i < s.layers; ++i) {
        const std::string l = "enc." + std::to_string(i) + ".";
        attn(l, "attn");
        ffn(l);
    }
    for (int i = 0; i < s.layers; ++i) {
        const std::string l = "dec." + std::to_string(i) + ".";
        attn(l, "attn");
        attn(l, "cross");
        ffn(l);
    }
    norm("enc.out_norm");
    norm("dec.out_norm");
    w.write(path);
}

std::vector<std::vector<std::int32_t>> sources(int count, int len, int vocab, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<std::vector<std::int32_t>> out(static_cast<std::size_t>(count));
    for (auto& s : out) {
        for (int i = 0; i < len - 1; ++i)
            s.push_back(4 + static_cast<std::int32_t>(rng.next() % std::uint64_t(vocab - 4)));
        s.push_back(kEos);
    }
    return out;
}

std::string json_list(const std::vector<std::vector<std::int32_t>>& lists) {
    std::string out = "[";
    for (std::size_t i = 0; i < lists.size(); ++i) {
        out += i ? ",[" : "[";
        for (std::size_t j = 0; j < lists[i].size(); ++j) out += (j ? "," : "") + std::to_string(lists[i][j]);
        out += "]";
    }
    return out + "]";
}

double field(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return NAN;
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

// A string value of a flat JSON object (no escapes inside: the peer's own text).
std::string text_field(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\": \"");
    if (at == std::string::npos) return "?";
    const std::size_t from = at + key.size() + 5;
    return json.substr(from, json.find('"', from) - from);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Bytes one decoder step reads from the weights: every decoder layer but the
// cross-attention keys and values (read once, by the encoder), and the output
// projection. The encoder's bytes are read once per sentence.
std::size_t bytes_of(const mt::Linear& l) { return l.weight->nbytes() + l.bias->nbytes(); }

std::size_t step_weight_bytes(const mt::Model& model, const mt::Route& route) {
    std::size_t n = route.output->nbytes();
    for (const mt::DecoderLayer& l : model.weights.decoder) {
        for (const mt::Linear* x :
             {&l.self_attn.norm, &l.self_attn.q, &l.self_attn.k, &l.self_attn.v, &l.self_attn.o,
              &l.cross_attn.norm, &l.cross_attn.q, &l.cross_attn.o, &l.ffn.norm, &l.ffn.up, &l.ffn.down})
            n += bytes_of(*x);
    }
    return n;
}

std::size_t encoder_weight_bytes(const mt::Model& model, const mt::Route& route) {
    std::size_t n = 0;
    for (const mt::EncoderLayer* l : route.encoder) {
        for (const mt::Linear* x : {&l->self_attn.norm, &l->self_attn.q, &l->self_attn.k, &l->self_attn.v,
                                    &l->self_attn.o, &l->ffn.norm, &l->ffn.up, &l->ffn.down})
            n += bytes_of(*x);
    }
    for (const mt::DecoderLayer& l : model.weights.decoder)
        n += bytes_of(l.cross_attn.k) + bytes_of(l.cross_attn.v);
    return n;
}

// Read bandwidth of `threads` threads on the cores this process runs on: each
// sums its share of a buffer far larger than the caches; best of 5 passes, GB/s.
double read_bandwidth(int threads) {
    constexpr std::size_t kBytes = std::size_t(512) << 20;
    const std::size_t n = kBytes / sizeof(std::uint64_t);
    std::vector<std::uint64_t> buf(n, 1);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(threads));
    double best = 0.0;
    for (int pass = 0; pass < 5; ++pass) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                const std::size_t b = n * t / threads, e = n * (t + 1) / threads;
                std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                for (std::size_t i = b; i + 4 <= e; i += 4) {
                    a0 += buf[i];
                    a1 += buf[i + 1];
                    a2 += buf[i + 2];
                    a3 += buf[i + 3];
                }
                sums[static_cast<std::size_t>(t)] = a0 + a1 + a2 + a3;
            });
        }
        for (auto& th : pool) th.join();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, static_cast<double>(kBytes) / s / 1e9);
    }
    std::uint64_t all = 0;
    for (auto v : sums) all += v;
    if (all != n / 4 * 4)
        std::fprintf(stderr, "bandwidth pass summed %llu\n", static_cast<unsigned long long>(all));
    return best;
}

// Multiply-adds of the throughput run's products, counted from the model's
// shapes: the linear layers (weights of the file's type: 8-bit ones run in
// integers) and attention's own products over the caches (floats in every
// type). Every slot of every beam is computed at every step, as both engines
// do, and a group takes as many steps as its longest output.
struct Work {
    double linear = 0.0, attention = 0.0;
};

Work product_work(const mt::Hparams& h, const std::vector<std::vector<std::int32_t>>& results, int batch,
                  int beam, int source_len) {
    const double d = h.d_model, L = source_len, el = h.enc_n_layer, dl = h.dec_n_layer;
    Work w;
    for (std::size_t at = 0; at < results.size(); at += static_cast<std::size_t>(batch)) {
        const std::size_t end = std::min(results.size(), at + static_cast<std::size_t>(batch));
        std::size_t steps = 0;
        for (std::size_t i = at; i < end; ++i) steps = std::max(steps, results[i].size());
        const double n = static_cast<double>(end - at), slots = n * beam;
        // Encoder (once per source) and the cross-attention keys and values.
        w.linear += n * L * (el * (4 * d * d + 2 * d * h.enc_d_ffn) + dl * 2 * d * d);
        w.attention += n * el * 2 * d * L * L;
        for (std::size_t t = 1; t <= steps; ++t) {
            w.linear += slots * (dl * (6 * d * d + 2 * d * h.dec_d_ffn) + d * h.vocab_size);
            w.attention += slots * dl * 2 * d * (static_cast<double>(t) + L);
        }
    }
    return w;
}

// Child mode: load, translate, print one JSON object (peak memory is this process's).
int run_engine(const fs::path& model_path, const fs::path& job_dir, int threads, int flash) {
    mt::LoadParams params;
    params.n_threads = threads;
    params.flash_attention = flash;
    mt::Model model({model_path}, params);
    const int vocab = model.hparams.vocab_size;
    const auto srcs = sources(kSources, kSourceLen, vocab, 1);
    const std::int64_t cap = std::int64_t(model.hparams.max_positions) - model.hparams.padding_idx - 1;
    const std::int32_t limit = mt::output_limit(kSourceLen, 2.0f, 10, 512, cap);
    const std::int32_t lat_limit = mt::output_limit(kLatencyLen, 2.0f, 10, 512, cap);
    const auto lat_src = sources(1, kLatencyLen, vocab, 2)[0];
    mt::Session session(model);
    {
        auto flat = [](const std::vector<std::int32_t>& v) {
            const std::string l = json_list({v});
            return l.substr(1, l.size() - 2);
        };
        std::ofstream job(job_dir / "job.json");
        job << "{\"sources\":" << json_list(srcs)
            << ",\"limits\":" << flat(std::vector<std::int32_t>(kSources, limit)) << ",\"beam\":" << kBeam
            << ",\"batch\":" << kBatch << ",\"latency_source\":" << flat(lat_src)
            << ",\"latency_limit\":" << lat_limit << ",\"start\":" << kStart << ",\"eos\":" << kEos
            << ",\"pad\":" << kPad
            << ",\"half_cache\":" << (session.cache_type() == mt::DType::F16 ? "true" : "false") << "}";
    }
    const mt::Route route = model.route("", "");
    mt::SearchConfig cfg;
    cfg.beam = kBeam;
    cfg.start_id = kStart;
    cfg.eos_id = kEos;
    cfg.pad_id = kPad;
    std::vector<std::vector<std::int32_t>> results;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    for (int at = 0; at < kSources; at += kBatch) {
        std::vector<std::vector<std::int32_t>> group(srcs.begin() + at, srcs.begin() + at + kBatch);
        auto r = mt::search(session, route, group, std::vector<std::int32_t>(kBatch, limit), cfg);
        results.insert(results.end(), r.begin(), r.end());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The run's processor time over its threads: on a loaded machine, the time
    // the cores actually gave it (waits that spin count, preemption does not).
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    const double cpu_seconds = (cpu(after) - cpu(before)) / threads;
    std::vector<double> lat;
    for (int i = 0; i < 5; ++i) {
        const auto s0 = std::chrono::steady_clock::now();
        mt::search(session, route, {lat_src}, {lat_limit}, cfg);
        lat.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count());
    }
    std::sort(lat.begin(), lat.end());
    std::size_t tokens = 0;
    for (const auto& r : results) tokens += r.size();
    std::ofstream(job_dir / "engine_tokens.json") << json_list(results);
    rusage ru{};  // before the bandwidth pass's buffer
    getrusage(RUSAGE_SELF, &ru);
    // The one-sentence bound: the weights each of its steps reads, and the
    // encoder's once, at the bandwidth these cores reach.
    const double gbps = read_bandwidth(threads);
    // The compute bound: the least time of the same products at the measured
    // peak of these cores (F32 multiply-adds, or 8-bit ones for 8-bit weights).
    const Work work = product_work(model.hparams, results, kBatch, kBeam, kSourceLen);
    const double f32_flops = ovisto::bench::peak_f32_flops(threads);
    const double int8_macs = ovisto::bench::peak_int8_macs(threads);
    // The same with the sign step an exact product of signed weights by signed
    // activations needs on AVX2 (no dot-product instructions).
    const double signed_macs = ovisto::bench::peak_int8_macs(threads, true);
    const mt::DType wtype = model.weights.decoder.front().ffn.up.weight->type;
    const bool int8 = wtype == mt::DType::Q8_0 || wtype == mt::DType::Q8_0_R16;
    auto least = [&](double int8_rate) {
        return (int8 ? work.linear / int8_rate : 2 * work.linear / f32_flops) + 2 * work.attention / f32_flops;
    };
    const double least_s = least(int8_macs), least_signed_s = least(signed_macs);
    const double step_mb = static_cast<double>(step_weight_bytes(model, route)) / 1e6;
    // The throughput run's own bandwidth bound: every group reads the encoder's
    // weights once and the step's at each of its steps.
    double run_mb = 0.0;
    for (std::size_t at = 0; at < results.size(); at += kBatch) {
        std::size_t steps = 0;
        for (std::size_t i = at; i < std::min(results.size(), at + kBatch); ++i)
            steps = std::max(steps, results[i].size());
        run_mb += static_cast<double>(encoder_weight_bytes(model, route)) / 1e6 + static_cast<double>(steps) * step_mb;
    }
    const double bound_ms =
        (static_cast<double>(encoder_weight_bytes(model, route)) / 1e6 + lat_limit * step_mb) /
        gbps;  // MB over GB/s: ms

    std::printf(
        "{\"tokens\":%zu,\"seconds\":%.4f,\"latency_ms\":%.3f,\"peak_rss_kb\":%ld,\"encode_ms\":%.1f,"
        "\"decode_ms\":%.1f,\"attention\": \"%s\",\"bandwidth_gbps\":%.1f,\"step_weights_mb\":%.1f,"
        "\"latency_bound_ms\":%.1f,\"product_gflop\":%.1f,\"attention_gflop\":%.1f,\"peak_f32_gflops\":%.1f,"
        "\"peak_int8_gmacs\":%.1f,\"peak_int8_signed_gmacs\":%.1f,\"compute_bound_s\":%.3f,"
        "\"compute_bound_signed_s\":%.3f,\"bandwidth_bound_s\":%.3f,\"cpu_seconds\":%.4f}\n",
        tokens, seconds, lat[2], ru.ru_maxrss, session.encode_ms, session.decode_ms,
        model.flash_attention ? "fused" : "unfused", gbps, step_mb, bound_ms, 2 * work.linear / 1e9,
        2 * work.attention / 1e9, f32_flops / 1e9, int8_macs / 1e9, signed_macs / 1e9, least_s, least_signed_s,
        run_mb / 1e3 / gbps, cpu_seconds);
    return 0;
}

std::string capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

std::string cpu_flags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0) {
            std::string out;
            for (const char* f : {"avx2", "fma", "f16c", "avx512f", "avx512bw", "avx512_vnni", "avx_vnni"}) {
                if (line.find(std::string(" ") + f + " ") != std::string::npos) out += std::string(f) + " ";
            }
            return out;
        }
    }
    return "?";
}

struct Figures {
    std::vector<double> seconds, latency;
    // Each run's bounds, from the peak and bandwidth it measured just before: the host's speed
    // moves them from run to run as it moves the times, so both are taken by their medians.
    std::vector<double> compute_bound, latency_bound;
    std::string last;  // the last run's JSON
    bool ran() const { return !seconds.empty(); }
};

double min_of(std::vector<double> v) { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void add_run(Figures& f, const std::string& json) {
    const double s = field(json, "seconds"), l = field(json, "latency_ms");
    if (std::isnan(s) || std::isnan(field(json, "tokens"))) return;
    f.seconds.push_back(s);
    f.latency.push_back(l);
    f.compute_bound.push_back(field(json, "compute_bound_s"));
    f.latency_bound.push_back(field(json, "latency_bound_ms"));
    f.last = json;
}

}  // namespace

using ovisto::bench::int_list;

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--engine")
        return run_engine(argv[2], argv[3], std::atoi(argv[4]), argc >= 6 ? std::atoi(argv[5]) : 0);
    bool large = false, large_only = false, peer = true;
    std::vector<int> thread_counts{4};
    int runs = 3;
    int flash = 0;
    std::string types = "f32,f16,q8_0";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--large") large = true;
        if (a == "--large-only") large = large_only = true;
        if (a == "--threads" && i + 1 < argc) thread_counts = int_list(argv[++i]);
        if (a == "--types" && i + 1 < argc) types = argv[++i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (a == "--no-peer") peer = false;
        // The attention path: the engine's automatic choice, or forced off or on.
        if (a == "--attention" && i + 1 < argc) {
            const std::string v = argv[++i];
            flash = v == "unfused" ? 1 : v == "fused" ? 2 : 0;
        }
    }
    std::string counts;
    for (int t : thread_counts) counts += (counts.empty() ? "" : ",") + std::to_string(t);
    std::printf("nproc %u, SIMD: %s, kernels %s, threads %s, %d runs of each side\n",
                std::thread::hardware_concurrency(), cpu_flags().c_str(), mt::kernels::best().name,
                counts.c_str(), runs);
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char load[128] = {};
        if (std::fgets(load, sizeof load, f)) std::printf("load average: %s", load);
        std::fclose(f);
    }
    std::printf("%d sources of %d tokens, beam %d, batch %d; latency: one %d-token sentence, median of 5\n",
                kSources, kSourceLen, kBeam, kBatch, kLatencyLen);
    std::printf("tok/s and latency: best and median of %d runs; ratios of the medians; bounds: the median of "
                "each run's own\n\n", runs);
    std::fflush(stdout);
    const fs::path dir = fs::temp_directory_path() / "mt_translate_bench";
    fs::create_directories(dir);
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<Size> sizes;
    if (!large_only) sizes.push_back(kSmall);
    if (large) sizes.push_back(kLarge);
    std::vector<std::string> table;
    char line[512];
    std::snprintf(line, sizeof line, "%-3s %-12s %-5s | %15s %15s %7s | %15s %15s %7s %8s %7s | %8s %6s %7s | %6s %6s | %6s %6s | %s",
                  "thr", "model", "type", "mt tok/s", "torch tok/s", "ratio", "mt lat ms", "torch lat ms", "ratio",
                  "bound ms", "x bound", "cbound s", "mt x", "torch x", "mt tok", "torch", "mt MB", "torch",
                  "tokens equal");
    table.push_back(line);
    for (int threads : thread_counts) {
        for (const Size& s : sizes) {
            for (const auto& [tname, type] : {std::pair{"f32", mt::DType::F32}, std::pair{"f16", mt::DType::F16},
                                              std::pair{"q8_0", mt::DType::Q8_0}}) {
                if (types.find(tname) == std::string::npos) continue;
                const fs::path model = dir / (std::string(s.name) + "-" + tname + ".gguf");
                if (!fs::exists(model)) generate(model, s, type);
                Figures mt, torch;
                bool same = true, engine_steady = true, peer_compared = false;
                std::string first_tokens;
                for (int run = 0; run < runs; ++run) {
                    const std::string mt_json =
                        capture(self + " --engine " + model.string() + " " + dir.string() + " " +
                                std::to_string(threads) + " " + std::to_string(flash));
                    std::printf("%d %-12s %-5s   engine: %s", threads, s.name, tname, mt_json.c_str());
                    std::fflush(stdout);
                    add_run(mt, mt_json);
                    const std::string tokens = read_all(dir / "engine_tokens.json");
                    if (run == 0) first_tokens = tokens;
                    engine_steady = engine_steady && tokens == first_tokens;
                    if (!peer) continue;
                    // A peer that fails leaves no tokens behind to be compared.
                    fs::remove(dir / "torch_tokens.json");
                    const std::string torch_json =
                        capture("/usr/bin/python3 " MT_TORCH_TRANSLATE " " + model.string() + " " +
                                (dir / "job.json").string() + " " + std::to_string(threads) + " " +
                                (dir / "torch_tokens.json").string());
                    add_run(torch, torch_json);
                    if (!fs::exists(dir / "torch_tokens.json")) continue;
                    peer_compared = true;
                    same = same && tokens == capture("/usr/bin/python3 -c \"import json,sys; "
                                                     "print(json.dumps(json.load(open('" +
                                                     (dir / "torch_tokens.json").string() +
                                                     "')), separators=(',', ':')), end='')\"");
                }
                const double mt_tokens = field(mt.last, "tokens"), torch_tokens = field(torch.last, "tokens");
                const double mt_best = mt_tokens / min_of(mt.seconds), mt_med = mt_tokens / median_of(mt.seconds);
                const double t_best = torch_tokens / min_of(torch.seconds),
                             t_med = torch_tokens / median_of(torch.seconds);
                const double mt_lat = median_of(mt.latency), t_lat = median_of(torch.latency);
                const double bound = median_of(mt.latency_bound);
                const double cbound = median_of(mt.compute_bound);
                const char* verdict = !engine_steady   ? "engine runs differ"
                                      : !peer_compared ? "no peer"
                                      : same           ? "yes"
                                                       : "NO";
                std::snprintf(line, sizeof line,
                              "%-3d %-12s %-5s | %7.1f %7.1f %7.1f %7.1f %6.2fx | %7.1f %7.1f %7.1f %7.1f "
                              "%6.2fx %8.1f %6.2fx | %8.2f %5.2fx %6.2fx | %6.0f %6.0f | %6.0f %6.0f | %s",
                              threads, s.name, tname, mt_best, mt_med, t_best, t_med, mt_med / t_med,
                              min_of(mt.latency), mt_lat, min_of(torch.latency), t_lat, t_lat / mt_lat, bound,
                              mt_lat / bound, cbound, median_of(mt.seconds) / cbound,
                              median_of(torch.seconds) / cbound, mt_tokens,
                              torch_tokens, field(mt.last, "peak_rss_kb") / 1024,
                              field(torch.last, "peak_rss_kb") / 1024, verdict);
                table.push_back(line);
                std::printf("%s\n", line);
                const std::string peer_text =
                    !peer ? "not run (--no-peer)"
                    : torch.ran()
                        ? text_field(torch.last, "peer")
                        : "did not run (its error is above; scripts/bench-deps.sh installs PyTorch on OpenBLAS)";
                std::snprintf(line, sizeof line, "%-3d %-12s %-5s   peer: %s; engine attention %s", threads,
                              s.name, tname, peer_text.c_str(), text_field(mt.last, "attention").c_str());
                table.push_back(line);
                std::printf("%s\n", line);
                std::fflush(stdout);
            }
        }
    }
    std::printf("\n");
    for (const std::string& l : table) std::printf("%s\n", l.c_str());
    return 0;
}
