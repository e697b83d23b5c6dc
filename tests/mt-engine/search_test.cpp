// Greedy and beam search against the numpy reference, and the search's edges.
#include "search.hpp"

#include <gtest/gtest.h>

#include "error.hpp"
#include "model_fixture.hpp"
#include "reference.hpp"
#include "support/temp_dir.hpp"

namespace mt {
namespace {

using nlohmann::json;

class SearchTest : public test::SharedModels<SearchTest> {
protected:
};

// One model and search setting. lengths and limits run in parallel, one entry per source, and
// lengths leaves out the language token that may be added in front.
struct SearchCase {
    const char* name;
    bool modular;
    const char* activation;
    int beam;
    float length_penalty;
    float eos_boost;
    std::vector<int> lengths;
    std::vector<std::int32_t> limits;
};

// Runs the same weights, sources and settings through search() and the reference and compares the
// token lists exactly, with no tolerance. Sources are batched together, so padding takes part
// wherever the lengths differ.
TEST_F(SearchTest, GreedyAndBeamMatchTheReferenceTokenForToken) {
    const SearchCase cases[] = {
        {"m2m100 greedy", false, "relu", 1, 1.0f, 2.5f, {5, 3, 6}, {12, 9, 14}},
        {"m2m100 beam 4", false, "gelu", 4, 1.0f, 2.5f, {5, 3, 6}, {12, 9, 14}},
        {"m2m100 beam 4 unpadded", false, "relu", 4, 0.6f, 3.0f, {4, 4}, {10, 10}},
        {"modular greedy", true, "gelu", 1, 1.0f, 2.5f, {4, 6, 2}, {11, 13, 7}},
        {"modular beam 4", true, "relu", 4, 1.0f, 2.5f, {4, 6, 2}, {11, 13, 7}},
        {"modular beam 2", true, "gelu", 2, 1.3f, 3.0f, {3, 3}, {9, 9}},
    };
    // Goes up by one per case, so the cases use different seeds, 70 to 75, for model and sources.
    std::uint64_t seed = 70;
    int finished_early = 0;
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ModelSpec spec;
        spec.activation = c.activation;
        spec.seed = seed++;
        spec.eos_boost = c.eos_boost;
        test::Built b = models_->build(c.modular, spec);
        const Direction dir = resolve(*b.model, c.modular ? "eng_Latn" : "eng_Latn", "uzn_Latn");
        auto sources = test::Models::random_sources(c.lengths, b.vocab, spec.seed);
        if (!c.modular) {
            // Search takes the source as given and adds no language token, so it is put in here. A
            // length of 5 becomes 6.
            for (auto& s : sources) s.insert(s.begin(), b.lang_ids.at("eng_Latn"));
        }
        // Start, end, pad and forced ids come from the direction; only beam and length penalty are
        // set by the case. The request below reads the ids from this same config, so both sides
        // agree on them.
        SearchConfig cfg = dir.config;
        cfg.beam = c.beam;
        cfg.length_penalty = c.length_penalty;
        Session session(*b.model);
        const auto got = search(session, dir.route, sources, c.limits, cfg);

        json req = b.request();
        json task = {{"kind", "search"},
                     {"sources", sources},
                     {"limits", c.limits},
                     {"beam", c.beam},
                     {"length_penalty", c.length_penalty},
                     {"start", cfg.start_id},
                     {"eos", cfg.eos_id},
                     {"pad", cfg.pad_id}};
        task["forced"] = cfg.forced_first ? json(*cfg.forced_first) : json(nullptr);
        req["tasks"].push_back(task);
        const json reply = test::run_reference(dir_->path(), req);
        // Stops here when the reference failed and sent back an empty array, before reply[0] is
        // read.
        ASSERT_EQ(reply.size(), 1u);
        ASSERT_EQ(got.size(), sources.size());
        for (std::size_t s = 0; s < sources.size(); ++s) {
            EXPECT_EQ(got[s], reply[0][s].get<std::vector<std::int32_t>>()) << "source " << s;
            // The limit counts the forced token too, but the end token is never part of the
            // output.
            EXPECT_LE(static_cast<std::int64_t>(got[s].size()), c.limits[s]);
            EXPECT_EQ(std::count(got[s].begin(), got[s].end(), cfg.eos_id), 0);
            if (cfg.forced_first) {
                ASSERT_FALSE(got[s].empty());
                EXPECT_EQ(got[s][0], *cfg.forced_first);
            }
            // An output below its limit can only have stopped at an end token.
            if (static_cast<std::int64_t>(got[s].size()) < c.limits[s]) ++finished_early;
        }
    }
    // Some hypotheses end with the end token, so those paths are compared too.
    EXPECT_GT(finished_early, 0);
}

TEST_F(SearchTest, Edges) {
    test::ModelSpec spec;
    spec.seed = 90;
    test::Built b = models_->build(false, spec);
    const Direction dir = resolve(*b.model, "eng_Latn", "rus_Cyrl");
    Session session(*b.model);
    SearchConfig cfg = dir.config;
    EXPECT_TRUE(search(session, dir.route, {}, {}, cfg).empty());
    try {
        // One source with no limit: the two lists must have the same size.
        search(session, dir.route, {{5, 6}}, {}, cfg);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "length limits do not match sources");
    }
    // A limit of 1 leaves the forced token alone, after the position-0 step only.
    for (int beam : {1, 4}) {
        cfg.beam = beam;
        const std::int64_t before = session.graphs_run();
        const auto r = search(session, dir.route, {{5, 6, 7}}, {1}, cfg);
        EXPECT_EQ(r, (std::vector<std::vector<std::int32_t>>{{b.lang_ids.at("rus_Cyrl")}}));
        EXPECT_EQ(session.graphs_run(), before + 2);  // encode and the forced step
    }
    // Beam 1 never reorders: one encode, the forced step and one graph per step.
    cfg.beam = 1;
    const std::int64_t before = session.graphs_run();
    const auto r = search(session, dir.route, {{5, 6, 7}}, {6}, cfg);
    // Encode and the forced step make 2 graphs, and each further token takes one. The step that
    // picks the end token also runs but adds nothing to the output, hence the extra 1. Six tokens
    // give 2 + 5 = 7 graphs; four tokens give 2 + 3 + 1 = 6.
    EXPECT_EQ(session.graphs_run(),
              before + 2 + static_cast<std::int64_t>(r[0].size()) - 1 + (r[0].size() < 6 ? 1 : 0));
}

TEST_F(SearchTest, AnEndTokenAtTheFirstStepGivesTheForcedTokenAlone) {
    test::ModelSpec spec;
    spec.seed = 91;
    spec.eos_boost = 40.0f;  // the end token wins every step
    test::Built b = models_->build(false, spec);
    const Direction dir = resolve(*b.model, "eng_Latn", "uzn_Latn");
    Session session(*b.model);
    for (int beam : {1, 3}) {
        SearchConfig cfg = dir.config;
        cfg.beam = beam;
        EXPECT_EQ(search(session, dir.route, {{4, 5, 6}}, {8}, cfg),
                  (std::vector<std::vector<std::int32_t>>{{b.lang_ids.at("uzn_Latn")}}));
        // The rest relies on greedy choice, where the first token is simply the best one at
        // position 0.
        if (beam != 1) continue;
        // Greedy without a forced token: make the first choice the end token.
        cfg.forced_first.reset();
        const auto first = search(session, dir.route, {{4, 5, 6}}, {8}, cfg);
        ASSERT_FALSE(first[0].empty());
        // The token that greedy just chose first is now declared the end token. Weights and source
        // are unchanged, so it is chosen again at once and the output is empty.
        cfg.eos_id = first[0][0];
        EXPECT_EQ(search(session, dir.route, {{4, 5, 6}}, {8}, cfg),
                  (std::vector<std::vector<std::int32_t>>{{}}));
    }
}

// The limit is length times factor plus extra, held between 1 and the smaller of the two caps.
// Batches take source indices from longest to shortest, so sources of similar length share a
// batch.
TEST(SearchLimits, OutputLimitAndBatchPlan) {
    // max_positions 1024, padding_idx 1: a position cap of 1022.
    EXPECT_EQ(output_limit(300, 2.0f, 10, 512, 1022), 512);
    // 3 * 2 + 10 = 16 is under both caps; in the next line the position cap of 12 cuts it.
    EXPECT_EQ(output_limit(3, 2.0f, 10, 512, 1022), 16);
    EXPECT_EQ(output_limit(3, 2.0f, 10, 512, 12), 12);
    // The formula gives -5, but a limit is at least 1.
    EXPECT_EQ(output_limit(0, 0.0f, -5, 512, 1022), 1);
    EXPECT_EQ(output_limit(1000, 1e30f, 10, 512, 1022), 512);  // no integer overflow
    // 2000 + 2147483647 does not fit in 32 bits, so the sum must not be formed in an int before it
    // is capped.
    EXPECT_EQ(output_limit(1000, 2.0f, 2147483647, 2147483647, 1022), 1022);
    // NaN falls back to the cap of 100, whereas a negative result, 4 * -3 + 10 = -2, becomes 1.
    EXPECT_EQ(output_limit(4, std::numeric_limits<float>::quiet_NaN(), 10, 100, 1022), 100);
    EXPECT_EQ(output_limit(4, -3.0f, 10, 100, 1022), 1);

    // Both sources of length 9 lead, in their original order, followed by 5 and 3. A batch size of
    // 0 below acts as 1.
    EXPECT_EQ(plan_batches({5, 9, 9, 3}, 2), (std::vector<std::vector<std::size_t>>{{1, 2}, {0, 3}}));
    EXPECT_EQ(plan_batches({5, 9, 9, 3}, 0), (std::vector<std::vector<std::size_t>>{{1}, {2}, {0}, {3}}));
    EXPECT_EQ(plan_batches({2, 2, 7}, 8), (std::vector<std::vector<std::size_t>>{{2, 0, 1}}));
    EXPECT_TRUE(plan_batches({}, 8).empty());
}

}  // namespace
}  // namespace mt
