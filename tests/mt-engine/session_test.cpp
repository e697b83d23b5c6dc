// The session's encoder state and decoder steps against the numpy reference,
// cache growth, reordering and the session's errors.
#include "session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "error.hpp"
#include "model_fixture.hpp"
#include "reference.hpp"
#include "support/temp_dir.hpp"
#include "tokenizer.hpp"

namespace mt {
namespace {

using test::error_of;

using nlohmann::json;
namespace fs = std::filesystem;

// Reads element i of a cache as float, counting through the flat data. A type other than F32 is
// taken to be half precision, so quantised tensors must not be passed.
float cache_value(const Tensor& t, std::size_t i) {
    if (t.type == DType::F32) return static_cast<const float*>(t.data)[i];
    return f16_to_f32(static_cast<const std::uint16_t*>(t.data)[i]);
}

class SessionTest : public test::SharedModels<SessionTest> {
protected:
    using Built = test::Built;
    // Sets the flash attention setting explicitly both ways, 2 or 0, so a case never depends on
    // the default.
    static Built build(bool modular, const test::ModelSpec& spec, bool flash = false) {
        LoadParams params;
        params.flash_attention = flash ? 2 : 0;
        return models_->build(modular, spec, params);
    }
    static std::vector<std::vector<std::int32_t>> random_sources(const std::vector<int>& lengths, int vocab,
                                                                 std::uint64_t seed) {
        return test::Models::random_sources(lengths, vocab, seed);
    }
    static json request(const Built& b) { return b.request(); }
};

// One model variant to hold against the reference. The tolerance is the largest absolute
// difference allowed, and it applies to encoder state and log-probabilities alike; reduced
// precision gets a wider one.
struct AgreementCase {
    const char* name;
    bool modular;
    const char* activation;
    DType type;
    bool flash;
    std::vector<int> lengths;  // equal lengths: an unpadded batch
    float tolerance;
};

// Encodes a batch, feeds fixed tokens step by step and compares with the reference. The reference
// decodes each source by itself, so agreement also shows that padding and batch neighbours have no
// influence on a source.
TEST_F(SessionTest, EncoderStateAndStepLogProbabilitiesMatchTheReference) {
    const AgreementCase cases[] = {
        {"m2m100 relu padded", false, "relu", DType::F32, false, {5, 3, 4}, 1e-4f},
        {"m2m100 gelu unpadded", false, "gelu", DType::F32, false, {4, 4}, 1e-4f},
        {"modular relu padded", true, "relu", DType::F32, false, {3, 5}, 1e-4f},
        {"modular gelu unpadded", true, "gelu", DType::F32, false, {4, 4}, 1e-4f},
        {"m2m100 f16 weights", false, "relu", DType::F16, false, {5, 2}, 3e-3f},
        // Q8_0 products quantise the activations to 8 bits as well.
        {"modular q8_0 weights", true, "gelu", DType::Q8_0, false, {3, 5}, 8e-2f},
        {"m2m100 flash attention", false, "gelu", DType::F32, true, {5, 3}, 3e-3f},
    };
    std::uint64_t seed = 3;
    for (const AgreementCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ModelSpec spec;
        spec.activation = c.activation;
        spec.type = c.type;
        spec.seed = seed++;
        // Q8_0 stores values in blocks of 32, so the row lengths have to be multiples of 32.
        if (c.type == DType::Q8_0) {
            spec.d_model = 32;
            spec.ffn = 64;
        }
        Built b = build(c.modular, spec, c.flash);
        const Route route = b.model->route(b.source, b.target);
        auto sources = random_sources(c.lengths, b.vocab, spec.seed);
        const int steps = 26;  // past the first capacity, so one growth is covered
        Session session(*b.model);
        // One hypothesis per source, so hypothesis s is source s in the step loop below.
        session.encode(route, sources, 1, 40);
        bool any_shorter = false;
        for (const auto& s : sources)
            any_shorter = any_shorter || s.size() < sources[0].size() || s.size() < sources.back().size();
        EXPECT_EQ(session.padded(), any_shorter);

        // Teacher-forced decoder inputs: the start id, then random tokens.
        std::vector<std::vector<std::int32_t>> inputs =
            random_sources(std::vector<int>(sources.size(), steps), b.vocab, spec.seed + 99);
        // The first input must be the id that decoding starts from, 0 for a modular model and 3
        // otherwise. Fixing the later inputs keeps one differing choice from sending the two sides
        // down different paths.
        for (auto& in : inputs) in[0] = c.modular ? 0 : 3;

        json req = request(b);
        // Task 0 covers the encoder state of all sources; task 1 + s holds the steps of source s.
        // The replies are indexed in the same order.
        req["tasks"].push_back({{"kind", "encode"}, {"sources", sources}});
        for (std::size_t s = 0; s < sources.size(); ++s) {
            req["tasks"].push_back({{"kind", "steps"}, {"source", sources[s]}, {"inputs", inputs[s]}});
        }
        const json reply = test::run_reference(dir_->path(), req);
        ASSERT_EQ(reply.size(), 1 + sources.size());

        // The source dimension of the cache, which is the longest length in the batch. Source s,
        // position j starts at row s * L + j: with L = 5, position 2 of source 1 is row 7.
        const std::size_t L = session.cross_state().keys[0].ne[1];
        const std::size_t d = static_cast<std::size_t>(spec.d_model);
        float worst = 0.0f;
        for (std::size_t s = 0; s < sources.size(); ++s) {
            for (std::size_t l = 0; l < b.model->weights.decoder.size(); ++l) {
                for (int kv = 0; kv < 2; ++kv) {
                    const Tensor& t =
                        kv == 0 ? session.cross_state().keys[l] : session.cross_state().values[l];
                    const json& ref = reply[0][s][l][kv];
                    // Stops at the source's real length, because the rows after it are padding and
                    // have no counterpart in the reference.
                    for (std::size_t j = 0; j < sources[s].size(); ++j) {
                        for (std::size_t e = 0; e < d; ++e) {
                            const float got = cache_value(t, (s * L + j) * d + e);
                            worst = std::max(worst, std::fabs(got - ref[j][e].get<float>()));
                        }
                    }
                }
            }
        }
        EXPECT_LT(worst, c.tolerance) << "encoder state";

        const int V = b.vocab;
        // Asking for as many candidates as there are vocabulary entries returns the whole
        // distribution, so no token escapes the comparison.
        session.reserve_step(StepOutput::TopK, V);
        StepResult r;
        float worst_step = 0.0f;
        for (int p = 0; p < steps; ++p) {
            std::vector<std::int32_t> tokens;
            for (const auto& in : inputs) tokens.push_back(in[static_cast<std::size_t>(p)]);
            session.step(tokens, StepOutput::TopK, V, r);
            ASSERT_EQ(r.ids.size(), sources.size() * static_cast<std::size_t>(V));
            for (std::size_t s = 0; s < sources.size(); ++s) {
                const json& ref = reply[1 + s][p];
                for (int c2 = 0; c2 < V; ++c2) {
                    const std::size_t at = s * static_cast<std::size_t>(V) + static_cast<std::size_t>(c2);
                    // Candidates arrive sorted by score, so the id at this place selects the
                    // reference value; the place itself does not.
                    const json& want = ref[static_cast<std::size_t>(r.ids[at])];
                    // JSON has no infinity, so null stands for a token that is ruled out. It must
                    // be exactly minus infinity here and is kept out of the worst difference,
                    // which it would spoil.
                    if (want.is_null()) {
                        EXPECT_EQ(r.values[at], -std::numeric_limits<float>::infinity());
                    } else {
                        worst_step = std::max(worst_step, std::fabs(r.values[at] - want.get<float>()));
                    }
                }
                // Best first.
                for (int c2 = 1; c2 < V; ++c2) {
                    // Search can take the first candidate as the best only if this order holds.
                    ASSERT_GE(r.values[s * V + c2 - 1], r.values[s * V + c2]);
                }
            }
        }
        EXPECT_LT(worst_step, c.tolerance) << "step log-probabilities";
        EXPECT_GT(session.capacity(), 23);  // grew once on the way
    }
}

// Self-attention takes q, k and v from one product where the file keeps them
// together, and from three where another tensor lies between them: the two
// give the same encoder state and the same steps, bit for bit.
TEST_F(SessionTest, OneProductForQKAndVGivesWhatThreeGive) {
    for (bool modular : {false, true}) {
        SCOPED_TRACE(modular ? "modular" : "m2m100");
        std::vector<float> outputs[2];
        for (bool apart : {false, true}) {
            test::ModelSpec spec;
            spec.seed = 77;
            spec.projections_apart = apart;
            Built b = build(modular, spec);
            const Attention& at = b.model->weights.decoder[0].self_attn;
            // Makes sure the two builds really take different paths; otherwise the final
            // comparison would hold one path against itself.
            ASSERT_EQ(at.fused(), !apart);
            const Route route = modular ? b.model->route(b.source, b.target) : b.model->route("", "");
            Session session(*b.model);
            session.encode(route, random_sources({5, 3}, b.vocab, 9), 2, 12);
            std::vector<float>& out = outputs[apart ? 1 : 0];
            for (const Tensor& t : session.cross_state().keys)
                for (std::size_t i = 0; i < static_cast<std::size_t>(t.nelements()); ++i)
                    out.push_back(cache_value(t, i));
            session.reserve_step(StepOutput::TopK, 4);
            StepResult r;
            // Two sources with two hypotheses each need four tokens per step.
            std::vector<std::int32_t> tokens(4, 5);
            for (int p = 0; p < 6; ++p) {
                session.step(tokens, StepOutput::TopK, 4, r);
                out.insert(out.end(), r.values.begin(), r.values.end());
                // Each hypothesis has 4 candidates, best first, so i * 4 is its top one. Feeding
                // it back carries a difference in one step into the steps that follow.
                for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = r.ids[i * 4];
            }
        }
        // Exact equality on floats is intended: a rounding difference would mean that the two ways
        // do not compute the same thing.
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

TEST_F(SessionTest, CapacityGrowsByHalfAtLeastSixteen) {
    test::ModelSpec spec;
    // The table has to be large enough for the 200 target positions asked for below.
    spec.max_positions = 256;
    spec.seed = 40;
    Built b = build(false, spec);
    const Route route = b.model->route("", "");
    Session session(*b.model);
    const auto sources = random_sources({10, 7}, b.vocab, 1);
    session.encode(route, sources, 2, 200);
    EXPECT_EQ(session.capacity(), 31);
    StepResult r;
    std::vector<std::int32_t> tokens(4, 5);
    std::vector<int> seen;
    for (int p = 0; p < 48; ++p) {
        session.step(tokens, StepOutput::None, 0, r);
        // Notes a capacity only when it changes, so the list shows the growth steps and not one
        // entry per token.
        if (seen.empty() || seen.back() != session.capacity()) seen.push_back(session.capacity());
    }
    // Half of 31 is 15, below the minimum, so 16 is added: 47. Half of 47 is 23, which gives 70.
    // The 48th step is the first that no longer fits in 47.
    EXPECT_EQ(seen, (std::vector<int>{31, 47, 70}));

    // A new encode starts the decoder state afresh. The small limit of 20 holds the capacity down,
    // where the previous encode began at 31.
    session.encode(route, sources, 1, 20);
    EXPECT_EQ(session.capacity(), 20);
    tokens.assign(2, 5);
    for (int p = 0; p < 20; ++p) session.step(tokens, StepOutput::None, 0, r);
    EXPECT_EQ(session.capacity(), 20);
    // All 20 positions are used and the limit forbids growth, so step 21 must fail and not write
    // past the cache.
    EXPECT_EQ(error_of([&] { session.step(tokens, StepOutput::None, 0, r); }), "decoder state is full");
}

TEST_F(SessionTest, ReorderAndErrors) {
    test::ModelSpec spec;
    spec.seed = 41;
    Built b = build(true, spec);
    const Route route = b.model->route("eng_Latn", "uzn_Latn");
    Session session(*b.model);
    const auto sources = random_sources({4, 4}, b.vocab, 2);
    session.encode(route, sources, 2, 10);
    EXPECT_FALSE(session.padded());
    StepResult r;
    const std::int64_t before = session.graphs_run();
    // Two reasons to skip the work meet here. The call after the step repeats the identity order
    // with history present, and the graph count there shows that it is still free.
    session.reorder({0, 1, 2, 3});  // nothing run yet and identity: no graph
    session.step({7, 7, 7, 7}, StepOutput::Argmax, 1, r);
    session.reorder({0, 1, 2, 3});
    EXPECT_EQ(session.graphs_run(), before + 1);
    // Hypotheses 0, 2 and 3 get another parent, and all the moves together cost a single graph.
    session.reorder({1, 1, 3, 2});
    EXPECT_EQ(session.graphs_run(), before + 2);

    // The session holds two sources with two hypotheses each, so it expects 4 entries. The parent
    // list below is held to the same count.
    EXPECT_EQ(error_of([&] {
                  session.step({1, 2}, StepOutput::Argmax, 1, r);
              }),
              "token count does not match hypotheses");
    EXPECT_EQ(error_of([&] { session.reorder({0}); }), "parent count does not match hypotheses");
    // The position table has max_positions - padding_idx - 1 = 62 usable positions.
    EXPECT_EQ(error_of([&] { session.encode(route, random_sources({63}, b.vocab, 3), 1, 10); }),
              "sequence exceeds the model's position limit");
    // The limit applies to the target length as well as to the source. The encode after this one
    // uses 62 for both and must succeed, which fixes the boundary exactly.
    EXPECT_EQ(error_of([&] { session.encode(route, sources, 1, 63); }),
              "sequence exceeds the model's position limit");
    session.encode(route, random_sources({62}, b.vocab, 3), 1, 62);

    // The start vector is fed at position 0 whatever tokens are passed.
    session.encode(route, sources, 1, 4);
    session.reserve_step(StepOutput::Argmax, 1);
    StepResult a, c;
    // The two runs differ only in the tokens given at position 0. Equal ids show that the modular
    // route's start vector took their place; at a later position the tokens would count.
    session.step({5, 9}, StepOutput::Argmax, 1, a);
    session.encode(route, sources, 1, 4);
    session.step({11, 13}, StepOutput::Argmax, 1, c);
    EXPECT_EQ(a.ids, c.ids);
}

// After a reorder every hypothesis holds exactly the history its parent held:
// moves that fan out, chains, and cycles that trade histories, on f32 and on
// half-precision caches.
TEST_F(SessionTest, ReorderGivesEachHypothesisItsParentsHistory) {
    // Entry h names the parent whose history hypothesis h takes over. In {1, 0, 2, 3, 5, 4},
    // copying row 1 over row 0 first would destroy what row 1 still has to read, so cycles need
    // the old contents kept somewhere.
    const std::vector<std::vector<std::int32_t>> parents = {
        {0, 0, 2, 3, 4, 5},  // one move
        {1, 1, 1, 3, 3, 3},  // fan-out from rows that keep their own
        {1, 0, 2, 3, 5, 4},  // two swaps
        {1, 2, 0, 4, 5, 3},  // two three-cycles
        {5, 0, 1, 2, 3, 4},  // one rotation of every row
        {1, 0, 0, 2, 2, 1},  // a swap whose rows are also read elsewhere
    };
    test::ModelSpec spec;
    spec.seed = 42;
    for (const bool flash : {false, true}) {
        Built b = build(false, spec, flash);
        const Route route = b.model->route("", "");
        Session session(*b.model);
        for (const auto& order : parents) {
            SCOPED_TRACE(::testing::PrintToString(order) + (flash ? " half caches" : " f32 caches"));
            // Encoding again for each order clears what the previous reorder left. Three sources
            // with two hypotheses each give the 6 rows that the orders assume.
            session.encode(route, random_sources({4, 3, 5}, b.vocab, 7), 2, 12);
            StepResult r;
            for (int p = 0; p < 3; ++p) {
                std::vector<std::int32_t> tokens;
                // Yields 18 different tokens: 5, 6, 7 for hypothesis 0, 8, 9, 10 for hypothesis 1,
                // and so on up to 22. With shared tokens two histories could be equal and a wrong
                // parent would go unnoticed.
                for (int h = 0; h < 6; ++h) tokens.push_back(5 + 3 * h + p);
                session.step(tokens, StepOutput::None, 0, r);
            }
            const std::size_t d = static_cast<std::size_t>(spec.d_model);
            const std::size_t cap = static_cast<std::size_t>(session.capacity());
            // A hypothesis's history: each head's first `position` rows of its
            // block of [head size, capacity, heads].
            const std::size_t heads = static_cast<std::size_t>(session.self_state().keys[0].ne[2]);
            const std::size_t hd = d / heads, position = static_cast<std::size_t>(session.position());
            // The offsets below are right only for this layout, so it is asserted before they are
            // used.
            ASSERT_EQ(static_cast<std::size_t>(session.self_state().keys[0].ne[0]), hd);
            ASSERT_EQ(static_cast<std::size_t>(session.self_state().keys[0].ne[1]), cap);
            std::vector<std::size_t> history;  // offsets within a hypothesis's block
            // Heads lie one after another, each with room for cap rows, so the filled rows are not
            // contiguous. With a capacity of 10 and a head size of 4, head 1, row 2, element 3 is
            // at (10 + 2) * 4 + 3 = 51.
            for (std::size_t head = 0; head < heads; ++head)
                for (std::size_t row = 0; row < position; ++row)
                    for (std::size_t e = 0; e < hd; ++e) history.push_back((head * cap + row) * hd + e);
            std::vector<std::vector<float>> before;
            // Called once before and once after the reorder, so the check reads the tensors the
            // session holds at that moment. Keys and values alternate by layer, in the same order
            // both times.
            auto states = [&] {
                std::vector<const Tensor*> all;
                for (std::size_t l = 0; l < session.self_state().keys.size(); ++l) {
                    all.push_back(&session.self_state().keys[l]);
                    all.push_back(&session.self_state().values[l]);
                }
                return all;
            };
            for (const Tensor* t : states()) {
                // The values are copied because the pointers refer to live caches that the reorder
                // changes. Places outside the history stay 0 and are not read later.
                std::vector<float> v(6 * cap * d);
                for (std::size_t h = 0; h < 6; ++h)
                    for (const std::size_t e : history) v[h * cap * d + e] = cache_value(*t, h * cap * d + e);
                before.push_back(std::move(v));
            }
            session.reorder(order);
            const auto after = states();
            for (std::size_t st = 0; st < after.size(); ++st) {
                for (std::size_t h = 0; h < 6; ++h) {
                    const std::size_t from = static_cast<std::size_t>(order[h]);
                    for (const std::size_t e : history) {
                        // Rows are moved, not recomputed, so they must be equal bit for bit in
                        // half precision too. The right side reads the parent's block from the
                        // copy, the left side the hypothesis's own block. Rows past the position
                        // are not compared.
                        ASSERT_EQ(cache_value(*after[st], h * cap * d + e), before[st][from * cap * d + e])
                            << "state " << st << " hypothesis " << h << " element " << e;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace mt
