// Weights by name and shape, placed by mapping the files or by copying.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <iterator>

#include "error.hpp"
#include "tensor/executor.hpp"
#include "tensor/graph.hpp"
#include "tensor/kernels.hpp"
#include "tensor_loader.hpp"

namespace mt {
namespace {

namespace fs = std::filesystem;

// Runs fn and hands back the text of the Error it throws, or an empty string when it throws
// nothing, so comparing the result with a message fails both for a silent success and for a
// changed wording. An exception of another type is not caught here and fails the test by itself.
std::string error(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

class LoaderTest : public ::testing::Test {
protected:
    // Each test works in a directory named after itself and emptied before it starts, so a file
    // left by an earlier run is not picked up. Nothing removes the directory afterwards.
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("loader_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // T is the stored form of the data and has to agree with type, which nothing here checks:
    // float for F32, std::uint16_t for F16, BlockQ8_0 for Q8_0. The shape counts elements while
    // the data goes to the writer as raw bytes, so a 64 by 5 Q8_0 tensor comes with 10 blocks of
    // 32.
    template <typename T>
    void add(gguf::Writer& w, const std::string& name, DType type, std::vector<std::int64_t> ne,
             const std::vector<T>& data) {
        w.add_tensor(name, type, ne, std::as_bytes(std::span<const T>(data)));
    }
    fs::path dir_;
};

TEST_F(LoaderTest, ShapesAreCheckedAsStored) {
    gguf::Writer w;
    // Stored as {512, 1} and asked for below as {512}: a trailing size of 1 does not make a shape
    // different, while the 512 by 2 tensor, with the same first size, has to be refused.
    add<float>(w, "ok.bias", DType::F32, {512, 1}, std::vector<float>(512));
    add<float>(w, "wide.bias", DType::F32, {512, 2}, std::vector<float>(1024));
    add<float>(w, "q.weight", DType::F32, {512, 256}, std::vector<float>(512 * 256));
    const fs::path p = dir_ / "m.gguf";
    w.write(p);
    Bundle b({p});
    WeightStore store;
    TensorLoader loader(b, store);
    // The first request makes the store's entry and the second, by the same name, returns the same
    // pointer without adding another, so parts of a model that share a weight share one tensor.
    Tensor* t = loader.require("ok.bias", {512});
    EXPECT_EQ(loader.require("ok.bias", {512}), t);
    EXPECT_EQ(store.tensors.size(), 1u);
    EXPECT_EQ(error([&] { loader.require("wide.bias", {512}); }),
              "tensor 'wide.bias' has shape [512, 2], expected [512]");
    EXPECT_EQ(error([&] {
                  loader.require("q.weight", {512, 512});
              }),
              "tensor 'q.weight' has shape [512, 256], expected [512, 512]");
    EXPECT_EQ(error([&] { loader.require("nope", {}); }), "missing tensor 'nope'");
    // With none of its names present, first_of reports the first of the list; with a later one
    // present it returns that one, here the tensor already loaded. A caller that can do without a
    // weight uses optional, which answers null instead of throwing.
    EXPECT_EQ(error([&] { loader.first_of({"a", "b"}); }), "missing tensor 'a'");
    EXPECT_EQ(loader.first_of({"a", "ok.bias"}), t);
    EXPECT_EQ(loader.optional("a"), nullptr);
}

TEST_F(LoaderTest, LayerNamesComposeForBothNamingSets) {
    // The two widths differ so that feed-forward matrices asked for with their sizes swapped would
    // fail the shape check.
    const std::int64_t d = 8, inner = 16;
    gguf::Writer m;
    auto vec = [&](const std::string& name, std::int64_t n) {
        add<float>(m, name, DType::F32, {n}, std::vector<float>(std::size_t(n), 1.0f));
    };
    auto mat = [&](const std::string& name, std::int64_t n, std::int64_t k) {
        add<float>(m, name, DType::F32, {n, k}, std::vector<float>(std::size_t(n * k), 1.0f));
    };
    const std::string layer = "core.dec.1.";
    for (const char* attn : {"self_attn", "cross_attn"}) {
        vec(layer + attn + "_norm.weight", d);
        vec(layer + attn + "_norm.bias", d);
        for (const char* x : {"q", "k", "v", "o"}) {
            mat(layer + attn + "." + x + ".weight", d, d);
            vec(layer + attn + "." + x + ".bias", d);
        }
    }
    vec(layer + "ffn_norm.weight", d);
    vec(layer + "ffn_norm.bias", d);
    // The two feed-forward matrices mirror each other: fc1 goes from d to inner and fc2 from inner
    // back to d, and the loader returns them as up and down.
    mat(layer + "ffn.fc1.weight", d, inner);
    vec(layer + "ffn.fc1.bias", inner);
    mat(layer + "ffn.fc2.weight", inner, d);
    vec(layer + "ffn.fc2.bias", d);
    const fs::path p = dir_ / "core.gguf";
    m.write(p);
    Bundle b({p});
    WeightStore store;
    TensorLoader loader(b, store);
    // The layer is composed from names and shapes alone; the weights' data is read only after
    // place below.
    const DecoderLayer dl = loader.decoder_layer(layer, modular::naming(), {d, inner});
    EXPECT_EQ(dl.cross_attn.k.bias->name, "core.dec.1.cross_attn.k.bias");
    EXPECT_EQ(dl.cross_attn.norm.weight->name, "core.dec.1.cross_attn_norm.weight");
    EXPECT_EQ(dl.ffn.up.weight->ne[1], inner);
    // Each attention has 2 norm tensors and 4 projections of a weight and a bias, 10 in all, so
    // two make 20; the feed-forward adds a norm and two linear layers, 6 more. A name composed
    // wrongly would throw before this, a tensor counted twice would show here.
    EXPECT_EQ(loader.size(), 26u);
    loader.place(true);
    // Every tensor was written full of ones, so this shows that the data is in reach after place,
    // not which tensor it came from; the names above cover that.
    EXPECT_EQ(static_cast<const float*>(dl.ffn.down.weight->data)[3], 1.0f);
    EXPECT_EQ(m2m100_naming().cross_attn, "cross");
}

TEST_F(LoaderTest, MappedAndCopiedPlacementGiveTheSameWeights) {
    // 64 by 5 gives 320 values in 10 blocks. The row width has to be a multiple of 32 so that no
    // block spans two rows, and five rows are too few to be turned, so both placements keep the
    // plain layout.
    const std::int64_t k = 64, n = 5;
    std::vector<float> wf(std::size_t(k * n));
    for (std::size_t i = 0; i < wf.size(); ++i) wf[i] = float(i % 13) - 6.0f;
    std::vector<BlockQ8_0> wq(std::size_t(k * n / 32));
    quantise_q8_0(wf.data(), wq.data(), k * n);
    gguf::Writer w;
    add<BlockQ8_0>(w, "proj.weight", DType::Q8_0, {k, n}, wq);
    const fs::path p = dir_ / "q.gguf";
    w.write(p);
    // The mapped pass fills entry 0 and the copied pass entry 1. Each pass opens its own bundle
    // and store, so nothing placed by the first can serve the second.
    std::vector<float> results[2];
    for (bool map : {true, false}) {
        Bundle b({p});
        WeightStore store;
        TensorLoader loader(b, store);
        Tensor* weight = loader.require("proj.weight", {k, n});
        loader.place(map);
        EXPECT_EQ(store.maps.size(), map ? 1u : 0u);
        EXPECT_EQ(store.buffers.size(), map ? 0u : 1u);
        // A mapped weight points into the file's mapping itself: its address lies from base up to,
        // not including, base plus the mapping's size.
        if (map) {
            const auto* base = store.maps[0]->data();
            EXPECT_GE(static_cast<const std::byte*>(weight->data), base);
            EXPECT_LT(static_cast<const std::byte*>(weight->data), base + store.maps[0]->size());
        }
        // The placed weight drives a product directly.
        Graph g;
        // An input of ones makes each output the sum of one row of weights.
        std::vector<float> x(std::size_t(k), 1.0f);
        Tensor* in = g.input(DType::F32, {k, 1});
        g.set_input(in, std::span<const float>(x));
        Tensor* out = g.output(g.mul_mat(weight, in));
        Executor ex(2);
        ex.run(g);
        // The values are copied out here because the graph, the executor and the store all end
        // with this pass.
        results[map ? 0 : 1].assign(static_cast<float*>(out->data), static_cast<float*>(out->data) + n);
    }
    EXPECT_EQ(results[0], results[1]);
    double want = 0;
    // The first row holds 64 values that cycle through -6 to 6. Four full cycles of 13 add to 0
    // and the twelve values left, -6 to 5, add to -6, so want is -6; the tolerance of 0.5 is for
    // the rounding of the weights to 8 bits.
    for (std::int64_t i = 0; i < k; ++i) want += wf[std::size_t(i)];
    EXPECT_NEAR(results[0][0], want, 0.5);
}

// Block weights of whole 16-row groups are turned in place when the kernels
// in use have the turned products, others are left as they are; the turning
// stays in this process (the file is byte for byte what was written, so the
// next load reads plain rows again), and either placement gives the same
// products as before it.
TEST_F(LoaderTest, BlockWeightsAreTurnedInMemoryAndNeverInTheFile) {
    // The first tensor has two full groups of rows, the second fewer rows than one group.
    const std::int64_t k = 64, whole = 2 * kTurnRows, part = 5;
    auto quantised = [&](std::int64_t rows, float shift) {
        std::vector<float> wf(std::size_t(k * rows));
        for (std::size_t i = 0; i < wf.size(); ++i) wf[i] = float((i * 7) % 13) - 6.0f + shift;
        std::vector<BlockQ8_0> wq(std::size_t(k * rows / 32));
        quantise_q8_0(wf.data(), wq.data(), k * rows);
        return wq;
    };
    gguf::Writer w;
    add<BlockQ8_0>(w, "groups.weight", DType::Q8_0, {k, whole}, quantised(whole, 0.25f));
    add<BlockQ8_0>(w, "rest.weight", DType::Q8_0, {k, part}, quantised(part, -0.5f));
    const fs::path p = dir_ / "turn.gguf";
    w.write(p);
    auto file_bytes = [&] {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string written = file_bytes();
    // Turning is expected only if the best table on this machine has both the wide and the narrow
    // turned product, so the expected type follows the processor the test runs on.
    const bool turns = kernels::best().q8r_tile != nullptr && kernels::best().q8r_gemv != nullptr;
    std::vector<float> results[3];
    for (int run = 0; run < 3; ++run) {
        // Runs 0 and 2 map the file and run 1 copies it. Run 2 is there to load again after a
        // mapped run has turned its rows: had the turning reached the file, these rows would be
        // turned twice and its results would differ from run 0.
        const bool map = run != 1;
        Bundle b({p});
        WeightStore store;
        TensorLoader loader(b, store);
        Tensor* groups = loader.require("groups.weight", {k, whole});
        Tensor* rest = loader.require("rest.weight", {k, part});
        loader.place(map);
        EXPECT_EQ(groups->type, turns ? DType::Q8_0_R16 : DType::Q8_0) << "run " << run;
        EXPECT_EQ(rest->type, DType::Q8_0) << "a tensor of a partial group is never turned";
        Graph g;
        std::vector<float> x(std::size_t(2 * k));
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(i % 5) - 2.0f;
        Tensor* in = g.input(DType::F32, {k, 2});
        g.set_input(in, std::span<const float>(x));
        Tensor* a = g.output(g.mul_mat(groups, in));
        Tensor* c = g.output(g.mul_mat(rest, in));
        Executor ex(2);
        ex.run(g);
        // The values of the full groups come first, then those of the partial one, with two
        // columns of input each.
        results[run].assign(static_cast<float*>(a->data), static_cast<float*>(a->data) + 2 * whole);
        results[run].insert(results[run].end(), static_cast<float*>(c->data), static_cast<float*>(c->data) + 2 * part);
        EXPECT_EQ(file_bytes(), written) << "run " << run << " wrote to the file";
        if (map) {
            // The mapping is left read-only once the weights are turned.
            std::ifstream maps("/proc/self/maps");
            // Counts the mappings of the file that were found, so that the check of permissions
            // cannot pass by matching no line at all.
            int seen = 0;
            for (std::string line; std::getline(maps, line);) {
                // The kernel lists the resolved path at the end of the line, so a temporary
                // directory reached through a symbolic link has to be made canonical before the
                // comparison.
                if (!line.ends_with(fs::canonical(p).string())) continue;
                ++seen;
                std::istringstream fields(line);
                std::string range, perms;
                fields >> range >> perms;
                // Read-only and private: on a private mapping, what a process writes goes to its
                // own copy of the page and not to the file.
                EXPECT_EQ(perms, "r--p") << "run " << run << ": " << line;
            }
            EXPECT_GT(seen, 0) << "run " << run;
        }
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
}

// An attention's q, k and v become one product where their six tensors lie
// together in one stretch (as an exporter writes them, one after the other):
// laid again side by side in this process's memory, never in the file, each
// keeping its values, and the one product is the three products bit for bit.
// Another tensor inside the stretch, or weights of another type, keep them
// apart.
TEST_F(LoaderTest, AttentionProjectionsLyingTogetherBecomeOneProduct) {
    const std::int64_t d = 64;
    struct Case {
        const char* name;
        std::vector<const char*> order;  // the file's order of the projections
        DType type;
        bool fused;
    };
    const Case cases[] = {
        {"together", {"q", "k", "v", "o"}, DType::F32, true},
        {"output projection inside", {"q", "o", "k", "v"}, DType::F32, false},
        {"half weights", {"q", "k", "v", "o"}, DType::F16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gguf::Writer w;
        add<float>(w, "l.attn_norm.weight", DType::F32, {d}, std::vector<float>(std::size_t(d), 1.0f));
        add<float>(w, "l.attn_norm.bias", DType::F32, {d}, std::vector<float>(std::size_t(d), 0.0f));
        std::map<std::string, std::vector<float>> written;
        // Each projection is written with values 0.25 above the one before it, so q, k and v
        // differ and laying them down in the wrong order would be noticed.
        float shift = 0.0f;
        for (const char* proj : c.order) {
            std::vector<float> wv(static_cast<std::size_t>(d * d));
            std::vector<float> bv(static_cast<std::size_t>(d));
            for (std::size_t i = 0; i < wv.size(); ++i) wv[i] = float((i * 7 + 3) % 17) / 8.0f - 1.0f + shift;
            for (std::size_t i = 0; i < bv.size(); ++i) bv[i] = float(i % 5) - 2.0f + shift;
            shift += 0.25f;
            const std::string base = std::string("l.attn_") + proj;
            if (c.type == DType::F16) {
                std::vector<std::uint16_t> h(wv.size());
                for (std::size_t i = 0; i < wv.size(); ++i) h[i] = f32_to_f16(wv[i]);
                add<std::uint16_t>(w, base + ".weight", DType::F16, {d, d}, h);
            } else {
                add<float>(w, base + ".weight", DType::F32, {d, d}, wv);
            }
            add<float>(w, base + ".bias", DType::F32, {d}, bv);
            // Kept under the full tensor name, which the loaded tensors carry too, so the lookup
            // below does not depend on the file's order.
            written[base + ".weight"] = wv;
            written[base + ".bias"] = bv;
        }
        const fs::path p = dir_ / "attn.gguf";
        w.write(p);
        std::ifstream in(p, std::ios::binary);
        const std::string file(std::istreambuf_iterator<char>(in), {});
        for (bool map : {true, false}) {
            SCOPED_TRACE(map ? "mapped" : "copied");
            Bundle b({p});
            WeightStore store;
            TensorLoader loader(b, store);
            const Attention at = loader.attention("l.", "attn", m2m100_naming(), d);
            loader.place(map);
            // Asked after place, which is when the tensors get their final addresses. It has to
            // stop the case on a mismatch, because the block below reads the joined tensors.
            ASSERT_EQ(at.fused(), c.fused);
            // Each projection still holds what was written, wherever it lies now.
            for (const Linear* l : {&at.q, &at.k, &at.v, &at.o}) {
                // Half weights cannot be read through a float pointer, so for them only the
                // biases, which are F32 in every case, are compared.
                if (c.type == DType::F32) {
                    const auto* wd = static_cast<const float*>(l->weight->data);
                    EXPECT_EQ(std::vector<float>(wd, wd + d * d), written[l->weight->name]) << l->weight->name;
                }
                const auto* bd = static_cast<const float*>(l->bias->data);
                EXPECT_EQ(std::vector<float>(bd, bd + d), written[l->bias->name]) << l->bias->name;
            }
            if (c.fused) {
                // The joined weight keeps the input width and stacks the rows of the three: 64 by
                // 192, with a bias of 192.
                EXPECT_EQ(at.qkv.weight->ne[0], d);
                EXPECT_EQ(at.qkv.weight->ne[1], 3 * d);
                EXPECT_EQ(at.qkv.bias->ne[0], 3 * d);
                const std::int64_t tokens = 7;
                std::vector<float> x(std::size_t(d * tokens));
                for (std::size_t i = 0; i < x.size(); ++i) x[i] = float((i * 5) % 11) / 4.0f - 1.25f;
                Graph g;
                Tensor* in_x = g.input(DType::F32, {d, tokens});
                g.set_input(in_x, std::span<const float>(x));
                Tensor* one = g.output(g.linear(at.qkv.weight, in_x, at.qkv.bias));
                Tensor* apart[3];
                int i = 0;
                for (const Linear* l : {&at.q, &at.k, &at.v})
                    apart[i++] = g.output(g.linear(l->weight, in_x, l->bias));
                Executor ex(2);
                ex.run(g);
                for (std::int64_t t = 0; t < tokens; ++t) {
                    for (int part = 0; part < 3; ++part) {
                        // A token's output in the one product is q's part, then k's, then v's.
                        // Token 2 of part 1 starts at 2 * 192 + 64 = 448 there, and at 2 * 64 =
                        // 128 in k's own product.
                        const float* got = static_cast<const float*>(one->data) + t * 3 * d + part * d;
                        const float* want = static_cast<const float*>(apart[part]->data) + t * d;
                        EXPECT_EQ(std::vector<float>(got, got + d), std::vector<float>(want, want + d))
                            << "token " << t << " part " << part;
                    }
                }
            }
            std::ifstream again(p, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), file) << "the file was written";
            if (map) {
                std::ifstream maps("/proc/self/maps");
                for (std::string line; std::getline(maps, line);) {
                    if (line.ends_with(fs::canonical(p).string())) {
                        std::istringstream fields(line);
                        std::string range, perms;
                        fields >> range >> perms;
                        EXPECT_EQ(perms, "r--p") << line;
                    }
                }
            }
        }
    }
}

TEST_F(LoaderTest, DataCutOffAfterOpeningFailsInBothPlacements) {
    gguf::Writer w;
    add<float>(w, "a.weight", DType::F32, {16}, std::vector<float>(16, 1.0f));
    // This tensor takes 1024 bytes, of which the cut below leaves 100, while the header and the
    // tensor before it stay whole.
    add<float>(w, "z.weight", DType::F32, {256}, std::vector<float>(256, 2.0f));
    const fs::path p = dir_ / "cut.gguf";
    w.write(p);
    for (bool map : {true, false}) {
        Bundle b({p});
        WeightStore store;
        TensorLoader loader(b, store);
        loader.require("a.weight", {16});
        loader.require("z.weight", {256});
        const TensorEntry& z = *b.find("z.weight");
        // The file is cut after the bundle has read its header, so opening succeeds and the loss
        // can only be found by place.
        fs::resize_file(p, z.offset + 100);
        // Mapping compares the tensor's end with the size of the file, while copying finds out
        // when the read comes back short, hence the two messages.
        EXPECT_EQ(error([&] { loader.place(map); }),
                  map ? "tensor 'z.weight' exceeds its file" : "short read for tensor z.weight");
        // The whole file is written again, since the next pass would otherwise open the one cut
        // here.
        w.write(p);
    }
}

}  // namespace
}  // namespace mt
